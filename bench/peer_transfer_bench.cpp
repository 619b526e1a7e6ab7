// A file sent peer to peer over loopback, beside what the same loopback carries without the
// protocol: a plain UDP blast of datagrams of the size the peers send (a 10-byte header and a
// 1052-byte chunk; each counts its 1040 payload bytes) and a plain TCP copy of the same bytes
// (4096-byte messages over one Sockyard connection).
//
// PeerTransfer/route/loss/MB: route 0 direct; through the stand-in server's relay (the direct path
// made to fail): 1 both legs UDP, 2 both legs TCP, 3 a TCP sender and a UDP receiver, 4 a UDP
// sender and a TCP receiver, 5 both legs TCP through a SOCKS5 proxy (microsocks; a configured
// proxy makes both peers take TCP at once). loss: percent of datagrams the fault shim loses on both
// sides. The time runs from the receiver's first block request to the whole file; the set-up (the
// direct-link exchange, the fall-back to the relay) is the counter setup_ms. cpu_ms_per_MB is the
// process's CPU time over the timed part per MB of file: both peers (and the relay) run in this
// process. A sender takes TCP from its file transport setting; a receiver only after its UDP relay
// receiver was given up, so the routes with a TCP receiver keep its datagrams from the relay and
// run on a clock ten times faster than real (the 30 s of that wait pass in 3 s); their transfer
// time is still measured on the real clock, and TCP legs have no time-outs of their own.
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only for medians.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "bench_main.h"
#include "peerworks/testing/loopback_pair.h"
#include "peerworks/testing/peer_pair.h"
#include "peerworks/testing/proxy_process.h"
#include "peerworks/testing/scaled_clock.h"
#include "plain_tcp_copy.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/wait_until.h"
#include "public/bus_codes.h"
#include "server_double/relay.h"
#include "short_run.h"
#include "sockyard/sockyard.h"

namespace {

using namespace velotrix;
using namespace velotrix::peerworks;
using namespace velotrix::peerworks::testing;

constexpr size_t kMegabyte = 1000 * 1000;
constexpr uint32_t kSender = 5;
constexpr uint32_t kReceiver = 77;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr auto kStallLimit = std::chrono::seconds(900);
// The datagram of a chunk: a sink's 10-byte header and a full chunk of 12 + 1040 bytes.
constexpr int kDatagramBytes = 10 + 12 + 1040;
constexpr int kPayloadBytes = 1040;

bool Await(const std::function<bool()>& condition) {
  return velotrix::testing::WaitUntil(condition, kStallLimit);
}

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

enum Route {
  kDirect,
  kUdpRelay,
  kTcpRelay,
  kTcpSenderUdpReceiver,
  kUdpSenderTcpReceiver,
  kTcpRelayThroughProxy
};

void PeerTransfer(benchmark::State& state) {
  const auto route = static_cast<Route>(state.range(0));
  const bool viaRelay = route != kDirect;
  const bool tcpSender = route == kTcpRelay || route == kTcpSenderUdpReceiver;
  const bool tcpReceiver = route == kTcpRelay || route == kUdpSenderTcpReceiver;
  ScaledClock scaled(10);
  std::optional<platform::ScopedClock> clockScope;
  if (tcpReceiver) clockScope.emplace(&scaled);
  const int lossPercent = static_cast<int>(state.range(1));
  const size_t fileBytes = static_cast<size_t>(state.range(2)) * kMegabyte;
  velotrix::testing::ScopedTempHome home;
  const std::string source = home.Path() + "/source";
  WritePatternFile(source, fileBytes, 1);
  std::unique_ptr<server::MediaRelay> relay;
  uint16_t relayPort = 0;
  if (viaRelay) {
    Result<std::unique_ptr<server::MediaRelay>> started = server::MediaRelay::Start({});
    if (!started.ok()) {
      state.SkipWithError(started.message().c_str());
      return;
    }
    relay = std::move(*started);
    relayPort = relay->Port();
  }
  LoopbackPeerOptions options;
  if (lossPercent > 0 || viaRelay) {
    FaultPlan plan;
    plan.dropPercent = lossPercent;
    // Through the relay: no probe gets through, so the direct link fails.
    if (viaRelay) {
      plan.blackhole = [](const std::string& bytes, uint32_t, uint16_t) {
        return !bytes.empty() && (bytes[0] == P2P_KIND_PROBE || bytes[0] == P2P_KIND_PROBE_REPLY);
      };
    }
    options.faults = plan;
  }
  ProxyProcess proxy;
  if (route == kTcpRelayThroughProxy) {
    const std::string program = FindProgram("microsocks");
    if (program.empty() || !proxy.StartSocks5(program)) {
      state.SkipWithError("no SOCKS5 proxy (microsocks)");
      return;
    }
    options.proxy.type = 3;
    options.proxy.host = "127.0.0.1";
    options.proxy.port = proxy.port();
  }
  LoopbackPeerOptions senderOptions = options;
  if (tcpSender) senderOptions.setting.dataMTType = 1;
  LoopbackPeer sender(kSender, relayPort, senderOptions);
  if (options.faults) options.faults->seed = 2;  // the other side's losses are others
  if (tcpReceiver) {
    // No file datagram of the receiver reaches the relay: its UDP relay receiver is given up.
    options.faults->blackhole = [relayPort](const std::string& bytes, uint32_t, uint16_t port) {
      return !bytes.empty() && (bytes[0] == P2P_KIND_PROBE || bytes[0] == P2P_KIND_PROBE_REPLY ||
                                (port == relayPort && bytes[0] == P2P_KIND_FILE));
    };
  }
  LoopbackPeer receiver(kReceiver, relayPort, options);
  FakeSwitch fakeSwitch(sender.Switched(), receiver.Switched());
  if (!viaRelay) {
    fakeSwitch.afterProbe = [](SwitchedPeer& prober, SwitchedPeer& probed) {
      Await([&] { return prober.blackboard->IsLinkReached(static_cast<int>(probed.userId)); });
    };
  }
  int round = 0;
  double setupMs = 0;
  double cpuSeconds = 0;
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
    sender.Env().P2P().SetOutgoingChannel(kReceiver, static_cast<int>(record.channelId), record);
    receiver.Env().P2P().SetIncomingChannel(kSender, static_cast<int>(record.channelId), record);
    IRemoteFileChannel* remote = MakeRemoteFileChannel(receiver.Hub(), receiver.Registry(), kSender,
                                                       record.channelId, P2P_FILE_USER);
    local->Connect();
    remote->Start();
    const uint32_t channel = record.channelId;
    if (!Await([&] {
          fakeSwitch.Step();
          return receiver.Env().Bus().Count(P2PEVT_FILE_RECV_STARTED) > started;
        })) {
      state.SkipWithError("the transfer did not start");
      break;
    }
    const auto connected = std::chrono::steady_clock::now();
    const double cpuBefore = CpuSeconds();
    if (!Await([&] {
          fakeSwitch.Step();
          return fakeSwitch.IsReceived(channel) || fakeSwitch.ReceiveFailure(channel) != 0;
        }) ||
        !fakeSwitch.IsReceived(channel)) {
      state.SkipWithError("the transfer stalled or failed");
      break;
    }
    const auto done = std::chrono::steady_clock::now();
    cpuSeconds += CpuSeconds() - cpuBefore;
    state.SetIterationTime(std::chrono::duration<double>(done - connected).count());
    setupMs += std::chrono::duration<double, std::milli>(connected - begin).count();
    if (std::filesystem::file_size(target) != fileBytes) {
      state.SkipWithError("the file arrived with another size");
      break;
    }
    // The sender reports its end once its last block has left; the next round waits for it.
    Await([&] {
      fakeSwitch.Step();
      return fakeSwitch.IsSent(channel) || fakeSwitch.SendFailure(channel) != 0;
    });
    std::filesystem::remove(target);
  }
  const double rounds = std::max<double>(1, static_cast<double>(state.iterations()));
  state.counters["setup_ms"] = setupMs / rounds;
  state.counters["cpu_ms_per_MB"] =
      cpuSeconds * 1000 / (rounds * static_cast<double>(fileBytes) / kMegabyte);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileBytes));
  if (sender.Shim() != nullptr) {
    const FaultCounts counts = sender.Shim()->Counts();
    state.counters["sent"] = static_cast<double>(counts.sent);
    state.counters["lost"] = static_cast<double>(counts.dropped);
  }
  sender.ReleaseChannels(kReceiver);
  receiver.ReleaseChannels(kSender);
}
// Direct and through the UDP relay, 100 MB; the routes with TCP legs, 10 MB; the loss table,
// direct: 1, 2 and 5% on 100 MB, 20% on 10 MB.
BENCHMARK(PeerTransfer)
    ->ArgNames({"route", "loss", "MB"})
    ->Args({kDirect, 0, bench::FullOrShort(100, 4)})
    ->Args({kUdpRelay, 0, bench::FullOrShort(100, 4)})
    ->Args({kTcpRelay, 0, bench::FullOrShort(10, 1)})
    ->Args({kTcpSenderUdpReceiver, 0, bench::FullOrShort(10, 1)})
    ->Args({kUdpSenderTcpReceiver, 0, bench::FullOrShort(10, 1)})
    ->Args({kTcpRelayThroughProxy, 0, bench::FullOrShort(10, 1)})
    ->Args({kDirect, 1, bench::FullOrShort(100, 4)})
    ->Args({kDirect, 2, bench::FullOrShort(100, 4)})
    ->Args({kDirect, 5, bench::FullOrShort(100, 4)})
    ->Args({kDirect, 0, bench::FullOrShort(10, 1)})
    ->Args({kDirect, 20, bench::FullOrShort(10, 1)})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The far end of the UDP blast: counts the datagrams and their payload.
class UdpCounter final : public IUdpClientNotify {
 public:
  void OnReceive(const char*, int length, uint32_t, uint16_t) override {
    if (length == kDatagramBytes) received_.fetch_add(1, std::memory_order_release);
  }
  uint64_t Received() const { return received_.load(std::memory_order_acquire); }

 private:
  std::atomic<uint64_t> received_{0};
};

// As many datagrams as the file has chunks, from one socket to another as fast as the far end
// takes them: at most 64 on the way (68 KB), so that the socket's receive buffer never overflows.
void PlainUdpBlast(benchmark::State& state) {
  const size_t fileBytes = static_cast<size_t>(state.range(0)) * kMegabyte;
  const uint64_t datagrams = (fileBytes + kPayloadBytes - 1) / kPayloadBytes;
  UdpCounter counter;
  IUdpClient* far = CreateUdpClient(&counter, 0);
  UdpCounter unused;
  IUdpClient* near = CreateUdpClient(&unused, 0);
  if (far == nullptr || near == nullptr) {
    state.SkipWithError("no socket");
    return;
  }
  const std::string datagram(kDatagramBytes, 'u');
  uint64_t sent = 0;
  double cpuSeconds = 0;
  for (auto _ : state) {
    const uint64_t base = counter.Received();
    const auto begin = std::chrono::steady_clock::now();
    const double cpuBefore = CpuSeconds();
    for (uint64_t i = 0; i < datagrams; ++i) {
      while (sent - counter.Received() >= 64) std::this_thread::yield();
      near->SendTo(datagram.data(), kDatagramBytes, kLoopback, far->GetLocalPort());
      ++sent;
    }
    if (!Await([&] { return counter.Received() >= base + datagrams; })) {
      state.SkipWithError("datagrams were lost");
      break;
    }
    cpuSeconds += CpuSeconds() - cpuBefore;
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  const double rounds = std::max<double>(1, static_cast<double>(state.iterations()));
  state.counters["cpu_ms_per_MB"] =
      cpuSeconds * 1000 / (rounds * static_cast<double>(fileBytes) / kMegabyte);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * datagrams * kPayloadBytes));
  near->Release();
  far->Release();
}
BENCHMARK(PlainUdpBlast)
    ->ArgNames({"MB"})
    ->Arg(bench::FullOrShort(100, 4))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// Copy: the whole file written as a stream of 4096-byte messages. Pull: block by block, one
// request and one block at a time, as the peers' protocol did with one request open.
void PlainTcpTransfer(benchmark::State& state) {
  const size_t fileBytes = static_cast<size_t>(state.range(1)) * kMegabyte;
  velotrix::bench::PlainTcpCopy copy(
      state.range(0) == 1, 42000,
      std::chrono::duration_cast<std::chrono::milliseconds>(kStallLimit));
  if (!copy.error().empty()) {
    state.SkipWithError(copy.error().c_str());
    return;
  }
  double cpuSeconds = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const double cpuBefore = CpuSeconds();
    if (!copy.Copy(fileBytes)) {
      state.SkipWithError("stalled");
      break;
    }
    cpuSeconds += CpuSeconds() - cpuBefore;
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  const double rounds = std::max<double>(1, static_cast<double>(state.iterations()));
  state.counters["cpu_ms_per_MB"] =
      cpuSeconds * 1000 / (rounds * static_cast<double>(fileBytes) / kMegabyte);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (fileBytes / 4096 * 4096)));
}
BENCHMARK(PlainTcpTransfer)
    ->ArgNames({"pull", "MB"})
    ->Args({0, bench::FullOrShort(100, 4)})
    ->Args({1, bench::FullOrShort(10, 1)})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

VELOTRIX_BENCHMARK_MAIN();
