// The response handlers' share of the receive thread: one frame of a chat MESSAGE and one of a
// USER_ITEM descrambled and parsed alone, side by side with the same frame parsed and dispatched
// on the real caches and bus (a logged-in account, writer threads running, a fresh
// VELOTRIX_HOME). Items per second are frames per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_main.h"
#include "c2s_response_decoder.h"
#include "platform/testing/scoped_temp_home.h"
#include "stowbase/cache_data.h"
#include "stowbase/entry_points.h"
#include "stowbase/message_pump.h"
#include "uplinker/wire/c2s_frame.h"
#include "uplinker/wire/c2s_packet.h"

namespace {

using velotrix::C2SPacket;

velotrix::FrameKey BenchKey() {
  return velotrix::FrameKey::FromText("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345").value();
}

// A chat message from a friend as the server relays it (about 1 KiB).
C2SPacket MessagePacket() {
  C2SPacket packet("IM", "MESSAGE", 2002, 1001);
  std::string text;
  while (text.size() < 800) text += "Price for 500 units > 200 USD, delivery in 14 days. ";
  packet.SetString("msg", text);
  packet.SetString("fontface", "SimSun");
  packet.SetInt("fontsize", 10);
  packet.SetInt("fontcolor", 0);
  packet.SetInt("fontflag", 0);
  packet.SetInt("piccount", 0);
  packet.SetUInt("timeclient", 1700000000u);
  packet.SetInt("messagetype", 1);
  packet.SetUInt("messageid", 77);
  return packet;
}

// One contact of the contact list.
C2SPacket UserItemPacket() {
  C2SPacket packet("IM", "USER_ITEM", 1001, 1001);
  packet.SetUInt("userid", 2002);
  packet.SetString("usernum", "2002");
  packet.SetString("username", "bob");
  packet.SetString("nickname", "Bob the trader");
  packet.SetString("domain", "trade.example");
  packet.SetInt("userface", 5);
  packet.SetInt("status", 1);
  packet.SetInt("logintype", 0);
  packet.SetInt("groupid", 0);
  packet.SetString("remark", "Bobby");
  return packet;
}

// The process's caches and bus with a logged-in account and its friend.
class Account {
 public:
  Account() {
    caches_ = velotrix::GetCacheDataInstance();
    bus_ = velotrix::GetMessagePumpInstance();
    decoder_ = std::make_unique<velotrix::C2SResponseDecoder>(bus_, caches_);
    C2SPacket self;
    self.ParseText("<cmd=LOCAL_USER_INFO><src=IM><userid=1001><usernum=1001><username=alice>");
    decoder_->Dispatch(self);
    decoder_->Dispatch(UserItemPacket());
    caches_->StartDBThreads();
    Drain();
  }
  ~Account() {
    decoder_.reset();
    velotrix::ReleaseCacheDataInstance();
    velotrix::ReleaseDatatoDBInstance();
    velotrix::ReleaseMessagePumpInstance();
  }

  velotrix::C2SResponseDecoder& Decoder() { return *decoder_; }
  // What the Switch would take off the bus.
  void Drain() {
    std::string element;
    while (bus_->Pop(&element)) {
    }
    while (bus_->PopUI(&element)) {
    }
  }

 private:
  velotrix::testing::ScopedTempHome home_;
  velotrix::ICacheData* caches_ = nullptr;
  velotrix::IMessagePump* bus_ = nullptr;
  std::unique_ptr<velotrix::C2SResponseDecoder> decoder_;
};

void ParseOnly(benchmark::State& state, const C2SPacket& packet) {
  const velotrix::FrameKey key = BenchKey();
  const std::string frame = velotrix::EncodeFrame(packet, key);
  for (auto _ : state) {
    const C2SPacket parsed = velotrix::DecodeFrame(frame.data(), frame.size(), key);
    benchmark::DoNotOptimize(parsed.KeyCount());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}

void ParseAndDispatch(benchmark::State& state, const C2SPacket& packet) {
  Account account;
  const velotrix::FrameKey key = BenchKey();
  const std::string frame = velotrix::EncodeFrame(packet, key);
  int64_t sinceDrain = 0;
  for (auto _ : state) {
    const C2SPacket parsed = velotrix::DecodeFrame(frame.data(), frame.size(), key);
    account.Decoder().Dispatch(parsed);
    if (++sinceDrain == 256) {
      state.PauseTiming();
      account.Drain();
      sinceDrain = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MessageParseOnly(benchmark::State& state) { ParseOnly(state, MessagePacket()); }
void BM_MessageParseAndDispatch(benchmark::State& state) {
  ParseAndDispatch(state, MessagePacket());
}
void BM_UserItemParseOnly(benchmark::State& state) { ParseOnly(state, UserItemPacket()); }
void BM_UserItemParseAndDispatch(benchmark::State& state) {
  ParseAndDispatch(state, UserItemPacket());
}

BENCHMARK(BM_MessageParseOnly);
// Bounded: every message stays in the chat cache's unread list and the write queue.
BENCHMARK(BM_MessageParseAndDispatch)->Iterations(20000);
BENCHMARK(BM_UserItemParseOnly);
BENCHMARK(BM_UserItemParseAndDispatch)->Iterations(20000);

}  // namespace

VELOTRIX_BENCHMARK_MAIN();
