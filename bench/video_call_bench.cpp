// One video call over loopback: the camera stand-in makes 30 frames/s of 10 KiB for five seconds
// on one peer, the other peer plays them; direct, through the reliable datagram layer, with 0% and
// 2% of the datagrams lost by the fault shim on both sides. Reports the frames per second
// delivered, the capture-to-play latency (median and 99th percentile) and the process's CPU time
// per delivered frame (both peers, every thread). Real clock.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "av_channel_impl.h"
#include "bench_main.h"
#include "media/media_ledger.h"
#include "peerworks/testing/loopback_pair.h"
#include "platform/testing/wait_until.h"
#include "short_run.h"

namespace {

using namespace velotrix;
using namespace velotrix::peerworks;
using namespace velotrix::peerworks::testing;

constexpr uint32_t kCaller = 5;
constexpr uint32_t kCallee = 77;
constexpr int kFramesPerSecond = 30;
constexpr int kFrameBytes = 10 * 1024;
// A full run captures 150 frames, five seconds at 30 a second; a short run captures 30, one
// second.
const uint32_t kFrames = static_cast<uint32_t>(bench::FullOrShort(150, 30));
constexpr auto kStallLimit = std::chrono::seconds(600);

bool Await(const std::function<bool()>& condition) {
  return velotrix::testing::WaitUntil(condition, kStallLimit);
}

// User and system time are summed from whole seconds and microseconds, so 1 s and 500000 us give
// 1.5. The total runs from the start of the process, so only the difference of two readings is
// useful.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void VideoCall(benchmark::State& state) {
  LoopbackPeerOptions options;
  // Argument 0 leaves the options without a fault plan; argument 2 gives both peers a plan that
  // drops 2 percent.
  if (state.range(0) > 0) {
    FaultPlan plan;
    plan.dropPercent = static_cast<int>(state.range(0));
    options.faults = plan;
  }
  LoopbackPeer caller(kCaller, 0, options);
  LoopbackPeer callee(kCallee, 0, options);
  FakeSwitch fakeSwitch(caller.Switched(), callee.Switched());
  fakeSwitch.afterProbe = [](SwitchedPeer& prober, SwitchedPeer& probed) {
    Await([&] { return prober.blackboard->IsLinkReached(static_cast<int>(probed.userId)); });
  };
  // These totals run over every iteration, so the counters at the end describe all the calls
  // together.
  std::vector<uint64_t> latencies;
  uint64_t played = 0;
  uint64_t captured = 0;
  double seconds = 0;
  double cpu = 0;
  for (auto _ : state) {
    // The wait below looks at streams[0] and the totals add every record, so records of an earlier
    // call must be gone first.
    media::ResetLedger();
    media::CaptureSettings settings;
    settings.videoFramesPerSecond = kFramesPerSecond;
    settings.videoFrameLength = kFrameBytes;
    settings.maxFrames = kFrames;
    media::SetCaptureSettings(settings);
    // The caller's channel comes first because the callee's is built from the channel ids in its
    // run info.
    auto* local = static_cast<CLocalAVChannel*>(
        MakeLocalAVChannel(caller.Hub(), caller.Registry(), kCallee, CALL_TYPE_VIDEO));
    McuCallInfo info;
    local->GetRunInfo(&info);
    auto* remote = static_cast<CRemoteAVChannel*>(
        MakeRemoteAVChannel(callee.Hub(), callee.Registry(), info.videoChannelId,
                            info.audioChannelId, kCaller, CALL_TYPE_VIDEO));
    local->Start();
    remote->Start(nullptr);
    // The condition also does work: each check steps the switch, which carries the connection
    // forward.
    if (!Await([&] {
          fakeSwitch.Step();
          return local->Video().IsAnySinkEnabled();
        })) {
      state.SkipWithError("the call did not connect");
      break;
    }
    // Both readings start after the connection stands, so setup counts neither as call time nor as
    // CPU time.
    const double cpuBefore = CpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    local->OpenVideoCapture(nullptr);
    // The camera's five seconds, and what is still on the way then.
    Await([&] {
      // The wait ends when each captured frame is accounted for: 147 played and 3 lost complete a
      // call of 150. Waiting for played alone would stall whenever a frame is lost.
      fakeSwitch.Step();
      const std::vector<media::StreamRecord> streams = media::GetStreams();
      return !streams.empty() && streams[0].captured == kFrames &&
             streams[0].played + streams[0].lost >= streams[0].captured;
    });
    const auto end = std::chrono::steady_clock::now();
    cpu += CpuSeconds() - cpuBefore;
    const double elapsed = std::chrono::duration<double>(end - begin).count();
    seconds += elapsed;
    state.SetIterationTime(elapsed);
    for (const media::StreamRecord& record : media::GetStreams()) {
      played += record.played;
      captured += record.captured;
      latencies.insert(latencies.end(), record.latenciesMicros.begin(),
                       record.latenciesMicros.end());
    }
    caller.Registry().RemoveLocalAVChannel(kCallee);
    callee.Registry().RemoveRemoteAVChannel(kCaller);
  }
  media::SetCaptureSettings({});
  std::sort(latencies.begin(), latencies.end());
  // Takes a sample by rank from the sorted list and turns microseconds into milliseconds. With 150
  // samples the median is index 75 and p = 0.99 gives index 148; the clamp keeps p = 1 inside the
  // list.
  auto percentile = [&](double p) {
    if (latencies.empty()) return 0.0;
    const size_t index = std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()));
    return static_cast<double>(latencies[index]) / 1000.0;
  };
  state.counters["delivered_fps"] = seconds > 0 ? static_cast<double>(played) / seconds : 0;
  state.counters["captured"] = static_cast<double>(captured);
  state.counters["played"] = static_cast<double>(played);
  state.counters["latency_median_ms"] = percentile(0.5);
  state.counters["latency_p99_ms"] = percentile(0.99);
  // CPU seconds become microseconds per played frame: 0.6 s over 300 frames is 2000. With nothing
  // played the counter is 0, not a division by zero.
  state.counters["cpu_us_per_frame"] = played > 0 ? cpu * 1e6 / static_cast<double>(played) : 0;
}
BENCHMARK(VideoCall)
    ->Arg(0)
    ->Arg(2)
    ->Iterations(bench::FullOrShort(2, 1))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

VELOTRIX_BENCHMARK_MAIN();
