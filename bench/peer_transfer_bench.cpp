// A file of 4 MiB sent peer to peer over loopback: direct, through the reliable datagram layer
// (one 4096-byte block asked for at a time, each cut into four chunks), with 0% and 2% of the
// datagrams lost by the fault shim on both sides; beside the same file written over one plain
// Sockyard TCP connection in 4096-byte messages, and pulled over it block by block as the peers
// do. Bytes per second is the file's bytes; real clock. The peer transfer's time runs from the
// receiver's first block request to the whole file; its set-up is the counter setup_ms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/wait_until.h"
#include "public/bus_codes.h"
#include "sockyard/sockyard.h"
#include "testing/loopback_pair.h"
#include "testing/peer_pair.h"

namespace {

using namespace velotrix;
using namespace velotrix::peerworks;
using namespace velotrix::peerworks::testing;

constexpr size_t kFileBytes = 4 << 20;
constexpr uint32_t kSender = 5;
constexpr uint32_t kReceiver = 77;
constexpr auto kStallLimit = std::chrono::seconds(600);

bool Await(const std::function<bool()>& condition) {
  return velotrix::testing::WaitUntil(condition, kStallLimit);
}

void PeerTransfer(benchmark::State& state) {
  velotrix::testing::ScopedTempHome home;
  const std::string source = home.Path() + "/source";
  WritePatternFile(source, kFileBytes, 1);
  LoopbackPeerOptions options;
  if (state.range(0) > 0) {
    FaultPlan plan;
    plan.dropPercent = static_cast<int>(state.range(0));
    options.faults = plan;
  }
  LoopbackPeer sender(kSender, 0, options);
  LoopbackPeer receiver(kReceiver, 0, options);
  FakeSwitch fakeSwitch(sender.Switched(), receiver.Switched());
  fakeSwitch.afterProbe = [](SwitchedPeer& prober, SwitchedPeer& probed) {
    Await([&] { return prober.blackboard->IsLinkReached(static_cast<int>(probed.userId)); });
  };
  int round = 0;
  double setupMs = 0;
  for (auto _ : state) {
    const std::string target = home.Path() + "/target-" + std::to_string(round++);
    const size_t started = receiver.Env().Bus().Count(P2PEVT_FILE_RECV_STARTED);
    const auto begin = std::chrono::steady_clock::now();
    ILocalFileChannel* local =
        MakeLocalFileChannel(sender.Hub(), sender.Registry(), kReceiver, 0, P2P_FILE_USER);
    local->OpenFile(SystemPath(source));
    FileChannelRecord record;
    record.channelId = local->GetChannelID();
    record.fileLength = local->GetFileSize();
    record.fileName = "source";
    record.localPath = SystemPath(target);
    record.type = P2P_FILE_USER;
    receiver.Env().P2P().SetIncomingChannel(kSender, static_cast<int>(record.channelId), record);
    IRemoteFileChannel* remote = MakeRemoteFileChannel(receiver.Hub(), receiver.Registry(), kSender,
                                                       record.channelId, P2P_FILE_USER);
    remote->Start();
    const uint32_t channel = record.channelId;
    // The set-up (direct-link exchange, the receiver's connect on its next timer second) is
    // counted apart; the time measured runs from the first block request to the whole file.
    if (!Await([&] {
          fakeSwitch.Step();
          return receiver.Env().Bus().Count(P2PEVT_FILE_RECV_STARTED) > started;
        })) {
      state.SkipWithError("the transfer did not start");
      break;
    }
    const auto connected = std::chrono::steady_clock::now();
    if (!Await([&] {
          fakeSwitch.Step();
          return fakeSwitch.IsReceived(channel);
        })) {
      state.SkipWithError("the transfer stalled");
      break;
    }
    const auto done = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(done - connected).count());
    setupMs += std::chrono::duration<double, std::milli>(connected - begin).count();
    // The sender reports its end once its last block has left; the next round waits for it.
    Await([&] {
      fakeSwitch.Step();
      return fakeSwitch.IsSent(channel);
    });
  }
  state.counters["setup_ms"] =
      setupMs / std::max<double>(1, static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
  if (sender.Shim() != nullptr) {
    const FaultCounts counts = sender.Shim()->Counts();
    state.counters["sent"] = static_cast<double>(counts.sent);
    state.counters["lost"] = static_cast<double>(counts.dropped);
  }
  sender.ReleaseChannels(kReceiver);
  receiver.ReleaseChannels(kSender);
}
BENCHMARK(PeerTransfer)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// The far end of the plain TCP transfers: takes the greeting, counts the bytes it gets, and in
// pull mode answers each 8-byte request with a 4096-byte block.
class TcpSink final : public ITcpServerNotify, public ITcpSessionNotify {
 public:
  explicit TcpSink(bool serveBlocks) : serveBlocks_(serveBlocks) {}
  bool OnReceive(ITcpSession* session, uint32_t code, const char*, int) override {
    std::lock_guard<std::mutex> guard(lock_);
    session_ = session;
    session->SetNotify(this);
    const std::string reply("\0\0\0\1\0\0\0\0", 8);
    session->Send(reply.data(), 8, true);
    return true;
  }
  bool OnReceive(const char* data, int length) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (serveBlocks_) {
      session_->Send(block_.data(), static_cast<int>(block_.size()), false);
    } else {
      bytes_ += static_cast<size_t>(length);
      changed_.notify_all();
    }
    return true;
  }
  bool WaitBytes(size_t bytes) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, kStallLimit, [&] { return bytes_ >= bytes; });
  }
  void Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    bytes_ = 0;
  }

 private:
  const bool serveBlocks_;
  std::mutex lock_;
  std::condition_variable changed_;
  ITcpSession* session_ = nullptr;
  size_t bytes_ = 0;
  const std::string block_ = std::string(8 + 4096, 'b');
};

class TcpSource final : public ITcpClientNotify {
 public:
  void OnConnect() override {}
  bool OnConnectReply(uint32_t, const char*, int) override {
    std::lock_guard<std::mutex> guard(lock_);
    ready_ = true;
    changed_.notify_all();
    return true;
  }
  bool OnReceive(const char*, int length) override {
    std::lock_guard<std::mutex> guard(lock_);
    ++blocks_;
    changed_.notify_all();
    return true;
  }
  bool WaitReady() {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, kStallLimit, [&] { return ready_; });
  }
  bool WaitBlocks(size_t blocks) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, kStallLimit, [&] { return blocks_ >= blocks; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool ready_ = false;
  size_t blocks_ = 0;
};

// Arg 0: the whole file written as a stream of 4096-byte messages. Arg 1: pulled block by
// block, one request and one block at a time, as the peers' protocol does.
void PlainTcpTransfer(benchmark::State& state) {
  const bool pull = state.range(0) == 1;
  TcpSink sink(pull);
  uint16_t port = 0;
  ITcpServer* server = nullptr;
  for (uint16_t candidate = 42000; server == nullptr && candidate < 42100; ++candidate) {
    server = CreateTcpServer(&sink, candidate);
    port = candidate;
  }
  if (server == nullptr) {
    state.SkipWithError("no free port");
    return;
  }
  TcpSource source;
  ITcpClient* client = CreateTcpClient(&source, "127.0.0.1", port, 0, "", 0, "", "");
  const std::string greeting("\0\0\0\1\0\0\0\0", 8);
  while (client != nullptr && !client->Send(greeting.data(), 8, true) && !client->IsClosed()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (client == nullptr || !source.WaitReady()) {
    state.SkipWithError("no connection");
    return;
  }
  const std::string block(4096, 'a');
  const std::string request(8, 'r');
  size_t pulled = 0;
  for (auto _ : state) {
    if (pull) {
      for (size_t i = 0; i < kFileBytes / 4096; ++i) {
        client->Send(request.data(), 8, false);
        if (!source.WaitBlocks(++pulled)) {
          state.SkipWithError("stalled");
          break;
        }
      }
    } else {
      sink.Reset();
      for (size_t sent = 0; sent < kFileBytes; sent += block.size()) {
        while (client->HasPendingData() > 256) std::this_thread::yield();
        client->Send(block.data(), static_cast<int>(block.size()), false);
      }
      if (!sink.WaitBytes(kFileBytes)) {
        state.SkipWithError("stalled");
        break;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
  client->Release();
  server->Release();
}
BENCHMARK(PlainTcpTransfer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
