// Packet buffers: write, then read back, 1 million mixed fields (u8, u16, u32, a short string,
// in turn). Items per second are fields per second.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_main.h"
#include "public/data_packet.h"

namespace {

// Keep this a multiple of 4: the loops handle four fields per step, here 250,000 steps, while the
// item counts use this number as it stands.
constexpr int kFields = 1000000;

// The read benchmarks extract in this same order of types, so a change here must be made in both
// of them too.
void WriteFields(velotrix::CDataOutPacket& packet) {
  for (int i = 0; i < kFields; i += 4) {
    // The casts keep only the low bits: at i = 300 this writes 44.
    packet.WriteU8(static_cast<uint8_t>(i));
    packet.WriteU16(static_cast<uint16_t>(i));
    packet.WriteU32(static_cast<uint32_t>(i));
    packet.WriteString("fromuid=4000000001");
  }
}

void BM_PacketWrite(benchmark::State& state) {
  for (auto _ : state) {
    velotrix::CDataOutPacket packet(true, 1024);
    WriteFields(packet);
    benchmark::DoNotOptimize(packet.GetBuffer());
  }
  state.SetItemsProcessed(state.iterations() * kFields);
}
BENCHMARK(BM_PacketWrite)->Unit(benchmark::kMillisecond);

void BM_PacketRead(benchmark::State& state) {
  // Filled once before the loop, so only the reading is timed.
  velotrix::CDataOutPacket packet(true, 1024);
  WriteFields(packet);
  for (auto _ : state) {
    velotrix::CDataInPacket in(packet.GetBuffer(), packet.GetLength());
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    const char* text;
    for (int i = 0; i < kFields; i += 4) {
      in >> u8 >> u16 >> u32 >> text;
      benchmark::DoNotOptimize(text);
    }
    if (in.Failed()) state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(state.iterations() * kFields);
}
BENCHMARK(BM_PacketRead)->Unit(benchmark::kMillisecond);

// Differs from BM_PacketRead in taking the text into a std::string instead of a const char*;
// comparing the two shows what that costs.
void BM_PacketReadIntoStrings(benchmark::State& state) {
  velotrix::CDataOutPacket packet(true, 1024);
  WriteFields(packet);
  for (auto _ : state) {
    velotrix::CDataInPacket in(packet.GetBuffer(), packet.GetLength());
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    // One string serves a whole pass, not one per field.
    std::string text;
    for (int i = 0; i < kFields; i += 4) {
      in >> u8 >> u16 >> u32 >> text;
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kFields);
}
BENCHMARK(BM_PacketReadIntoStrings)->Unit(benchmark::kMillisecond);

}  // namespace

VELOTRIX_BENCHMARK_MAIN();
