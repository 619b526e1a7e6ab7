// Client-server frames: a 1 KiB chat packet encoded, scrambled, descrambled and parsed back, one
// frame per item, beside two floors: the copying and scrambling a round trip cannot avoid, and a
// plain memcpy of the same frame bytes. Items per second are frames per second; the round trip's
// time over the copy-and-scramble floor's is the codec's overhead, read within one run (goal: at
// most 3x). The round trip reuses one frame buffer and one packet, as the send queue and the
// receiver do; the fresh round trip allocates both per frame, as the one-shot calls do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_main.h"
#include "uplinker/wire/c2s_frame.h"
#include "uplinker/wire/c2s_packet.h"

namespace {

// A chat message as the request encoder builds it, with a text that makes the frame about 1 KiB.
velotrix::C2SPacket ChatPacket() {
  velotrix::C2SPacket packet("IM", "MESSAGE", 4000000001u, 4000000002u);
  std::string text;
  while (text.size() < 800) text += "Price for 500 units > 200 USD, delivery in 14 days. ";
  packet.SetString("msg", text);
  packet.SetString("fontface", "SimSun");
  packet.SetInt("fontsize", 10);
  packet.SetInt("fontcolor", 0);
  packet.SetInt("fontflag", 0);
  packet.SetInt("piccount", 2);
  packet.SetString("picname",
                   "{8C1E4F2A-1B2C-4D5E-8F90-A1B2C3D4E5F6}.jpg*"
                   "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}.png*");
  packet.SetUInt("timeclient", 1700000000u);
  packet.SetInt("messagetype", 0);
  packet.SetInt("to", 0);
  return packet;
}

// A key of the bench's own; the deployment's comes from velotrix.conf.
velotrix::FrameKey BenchKey() {
  return velotrix::FrameKey::FromText("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345").value();
}

void BM_ChatFrameRoundTrip(benchmark::State& state) {
  const velotrix::C2SPacket packet = ChatPacket();
  const velotrix::FrameKey key = BenchKey();
  std::string frame;
  velotrix::C2SPacket back;
  for (auto _ : state) {
    velotrix::EncodeFrame(packet, key, &frame);
    velotrix::DecodeFrame(frame.data(), frame.size(), key, &back);
    benchmark::DoNotOptimize(back.GetCmd());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(BM_ChatFrameRoundTrip);

void BM_ChatFrameRoundTripFresh(benchmark::State& state) {
  const velotrix::C2SPacket packet = ChatPacket();
  const velotrix::FrameKey key = BenchKey();
  size_t frameLength = 0;
  for (auto _ : state) {
    const std::string frame = velotrix::EncodeFrame(packet, key);
    const velotrix::C2SPacket back = velotrix::DecodeFrame(frame.data(), frame.size(), key);
    benchmark::DoNotOptimize(back.GetCmd());
    frameLength = frame.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frameLength));
  state.counters["frame_bytes"] = static_cast<double>(frameLength);
}
BENCHMARK(BM_ChatFrameRoundTripFresh);

// The floor of a round trip: the sender's frame is built (one allocation and copy of its bytes) and
// scrambled, the receiver takes its private copy and descrambles it.
void BM_ChatFrameCopyAndScramble(benchmark::State& state) {
  const std::string frame = velotrix::EncodeFrame(ChatPacket(), BenchKey());
  const velotrix::FrameKey key = BenchKey();
  for (auto _ : state) {
    std::string sent(frame);
    key.Scramble(sent.data(), sent.size());
    std::string received(sent);
    key.Scramble(received.data(), received.size());
    benchmark::DoNotOptimize(received.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(BM_ChatFrameCopyAndScramble);

// Copying the same frame bytes once.
void BM_ChatFrameMemcpy(benchmark::State& state) {
  const std::string frame = velotrix::EncodeFrame(ChatPacket(), BenchKey());
  std::vector<char> target(frame.size());
  for (auto _ : state) {
    std::memcpy(target.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(BM_ChatFrameMemcpy);

}  // namespace

VELOTRIX_BENCHMARK_MAIN();
