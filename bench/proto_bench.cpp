// Serialize and parse of a chat message (msg.ui.Message with 200 characters of text) through the
// helper that every library uses. Items per second are messages per second.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_main.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"

namespace {

msg::ui::Message ChatMessage() {
  msg::ui::Message m;
  m.set_userid(4000000001);
  m.set_msg(std::string(200, 'x'));
  m.set_fontface("SimSun");
  m.set_timeclient(1700000000);
  m.set_fontcolor(0x00FF00);
  m.set_fontflag(1);
  m.set_fontsize(10);
  m.set_piccount(0);
  m.set_picname(" ");
  m.set_messagetype(msg::ui::Message::CHATMSG_TEXT);
  return m;
}

void BM_SerializeChatMessage(benchmark::State& state) {
  const msg::ui::Message m = ChatMessage();
  for (auto _ : state) {
    std::string bytes = velotrix::pb::Serialize(m);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerializeChatMessage);

void BM_ParseChatMessage(benchmark::State& state) {
  const std::string bytes = velotrix::pb::Serialize(ChatMessage());
  for (auto _ : state) {
    msg::ui::Message m;  // consumers build a fresh message for each element
    bool ok = velotrix::pb::Parse(bytes, &m);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ParseChatMessage);

}  // namespace

VELOTRIX_BENCHMARK_MAIN();
