// The login of an account with 2,000 contacts and 200 groups of 500 members through
// velotrix-server on loopback: the real connection, caches and bus in this process, the server's
// own code in-process on its own thread. One iteration is one login in a fresh VELOTRIX_HOME,
// timed from LOGIN queued to the login-complete notification; the counters say where the time
// goes: milliseconds from the start until the own data, the accepted login, the end of the
// contact list and the end (ms_done, ms_to_), and the time the receive thread spent in the
// response handlers in all and by command (ms_handlers_all, ms_in, commands above 1 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench_main.h"
#include "c2s_connection_impl.h"
#include "c2s_response_decoder.h"
#include "network_access.h"
#include "platform/testing/scoped_temp_home.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "server_double/velotrix_server.h"
#include "short_run.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_sys.h"
#include "stowbase/entry_points.h"
#include "stowbase/message_pump.h"
#include "uplinker/c2s_commands.h"

namespace {

using Clock = std::chrono::steady_clock;
// Both ends get this same text: the server as options.frameKey, the connection through
// FrameKey::FromText.
constexpr char kKey[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
// A short run has a tenth of each size: 200 contacts, 20 groups of 50 members and a pool of 300
// accounts.
const int kContacts = static_cast<int>(velotrix::bench::FullOrShort(2000, 200));
const int kGroups = static_cast<int>(velotrix::bench::FullOrShort(200, 20));
const int kMembersPerGroup = static_cast<int>(velotrix::bench::FullOrShort(500, 50));
// Must be at least kContacts, because contact i refers to account 10000 + i and only ids below
// 10000 + kPool are seeded. It must also be at least kMembersPerGroup - 1, or the modulo in Seed
// would repeat a member within a group.
const int kPool = static_cast<int>(
    velotrix::bench::FullOrShort(3000, 300));  // accounts besides the one logging in

std::string Seed() {
  std::string seed = "user id=1 name=alice password=pw\n";
  for (int i = 0; i < kPool; ++i) {
    seed += "user id=" + std::to_string(10000 + i) + " name=u" + std::to_string(i) +
            " password=x nickname=\"Trader " + std::to_string(i) + "\"\n";
  }
  for (int i = 0; i < kContacts; ++i) {
    seed += "contact owner=1 user=" + std::to_string(10000 + i) +
            " group=" + std::to_string(i % 10) + "\n";
  }
  // Starts at 1: contacts with i % 10 == 0 are put in group 0, for which no contactgroup line is
  // written.
  for (int g = 1; g < 10; ++g) {
    seed +=
        "contactgroup owner=1 id=" + std::to_string(g) + " name=Group" + std::to_string(g) + "\n";
  }
  for (int g = 0; g < kGroups; ++g) {
    // The account that logs in is a member of each group, so the loop starts at 1 and adds 499
    // others. Group 2 gets 10027 to 10525; in group 199 the offsets run from 2588 to 3086 and wrap
    // at 3000, ending with 10086.
    std::string members = "1";
    for (int m = 1; m < kMembersPerGroup; ++m) {
      members += ',';
      members += std::to_string(10000 + (g * 13 + m) % kPool);
    }
    seed += "group id=" + std::to_string(5000 + g) + " name=G" + std::to_string(g) +
            " creator=1 members=" + members + "\n";
  }
  return seed;
}

// The real decoder, timed per command on the receive thread.
class TimingDispatcher final : public velotrix::PacketDispatcher {
 public:
  TimingDispatcher(velotrix::IMessagePump* bus, velotrix::ICacheData* caches)
      : decoder_(bus, caches) {}
  // Times are measured from `origin`.
  void SetOrigin(Clock::time_point origin) { origin_ = origin; }
  void Dispatch(const velotrix::C2SPacket& packet) override {
    const Clock::time_point start = Clock::now();
    decoder_.Dispatch(packet);
    const Clock::time_point end = Clock::now();
    const std::string name = packet.GetSrc() + " " + packet.GetCmd();
    // Taken only after both clock readings, so neither waiting for the lock nor the bookkeeping
    // counts as handler time. Two packets of one command that take 3 and 4 ms and end at 50 and 80
    // ms leave a total of 7 and a last end of 80.
    std::lock_guard<std::mutex> guard(lock_);
    msByCommand_[name] += std::chrono::duration<double, std::milli>(end - start).count();
    lastEndMs_[name] = std::chrono::duration<double, std::milli>(end - origin_).count();
  }
  std::map<std::string, double> Totals() {
    // The copy is made under the lock, so the benchmark thread can walk through it while the
    // receive thread goes on recording.
    std::lock_guard<std::mutex> guard(lock_);
    return msByCommand_;
  }
  // When the last packet of each command had been handled.
  std::map<std::string, double> LastEnds() {
    std::lock_guard<std::mutex> guard(lock_);
    return lastEndMs_;
  }

 private:
  velotrix::C2SResponseDecoder decoder_;
  std::mutex lock_;
  std::map<std::string, double> msByCommand_;
  std::map<std::string, double> lastEndMs_;
  Clock::time_point origin_;
};

void BM_LoginWith2000ContactsAnd200Groups(benchmark::State& state) {
  setenv("VELOTRIX_NETWORK_ALIVE", "1", 1);
  velotrix::server::ServerOptions options;
  options.seed = *velotrix::server::ParseSeed(Seed());
  options.frameKey = kKey;
  auto started = velotrix::server::VelotrixServer::Start(std::move(options));
  if (!started) {
    state.SkipWithError(started.message().c_str());
    return;
  }
  // One server serves all iterations, so its start and the parsing of the seed are paid once and
  // lie outside the measured logins.
  std::unique_ptr<velotrix::server::VelotrixServer> server = std::move(*started);

  std::map<std::string, double> sums;
  for (auto _ : state) {
    // Declared first in the body, so it exists before the caches and the bus are fetched and goes
    // away last, after the releases at the bottom.
    velotrix::testing::ScopedTempHome home;
    velotrix::ICacheData* caches = velotrix::GetCacheDataInstance();
    velotrix::IMessagePump* bus = velotrix::GetMessagePumpInstance();
    caches->GetCacheSys()->SetServer("127.0.0.1", server->Port());
    TimingDispatcher dispatcher(bus, caches);
    velotrix::C2SConnectionLinks links;
    links.bus = bus;
    links.caches = caches;
    links.network = &velotrix::NetworkAccess::Process();
    links.dispatcher = &dispatcher;
    auto* connection =
        new velotrix::C2SConnection(links, velotrix::FrameKey::FromText(kKey).value());

    msg::ui::Login login;
    login.set_username("alice");
    login.set_userpass("pw");
    login.set_status(1);
    const Clock::time_point start = Clock::now();
    // Has to precede Connect: origin_ isn't guarded by the lock, and the receive thread reads it
    // as soon as packets arrive.
    dispatcher.SetOrigin(start);
    connection->Connect(velotrix::pb::Serialize(login));
    double ownData = 0;
    double accepted = 0;
    bool complete = false;
    while (!complete) {
      std::string bytes;
      if (!bus->Pop(&bytes)) {
        // An empty bus is polled again after at least 200 microseconds, so a notification may be
        // noticed that much late; this is the grain of the times taken below.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      cache::Msg element;
      (void)velotrix::pb::Parse(bytes, &element);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      switch (element.type()) {
        case velotrix::SRVNOTE_LOCAL_USER_INFO:
          connection->StopWatchdog();
          ownData = ms;
          break;
        case velotrix::SRVNOTE_LOGIN_ACCEPTED:
          accepted = ms;
          // The rest of the login hangs on these five requests, which the loop sends itself once
          // the login is accepted, each with an empty body.
          for (int command : {velotrix::C2S_GET_USERSETTINGS, velotrix::C2S_FETCH_GROUP_LIST,
                              velotrix::C2S_FETCH_FRIEND_LIST, velotrix::C2S_FETCH_RECENT_LIST,
                              velotrix::C2S_GROUP_FETCH_GROUP_LIST}) {
            connection->SendRequest(command, std::string());
          }
          break;
        case velotrix::SRVNOTE_LOGIN_COMPLETE:
          // Manual time is given in seconds, hence the division. Setup before the start and the
          // releases after the loop don't count.
          state.SetIterationTime(ms / 1000);
          sums["ms_total"] += ms;
          complete = true;
          break;
        case velotrix::SRVNOTE_LOGIN_FAILED:
          state.SkipWithError("login failed");
          // Ends only the polling, so the releases below still run after a failed login;
          // SkipWithError then ends the benchmark loop.
          complete = true;
          break;
        default:
          break;
      }
    }
    sums["ms_to_own_data"] += ownData;
    sums["ms_to_accepted"] += accepted;
    double handlers = 0;
    for (const auto& [command, ms] : dispatcher.Totals()) {
      handlers += ms;
      // The threshold applies to each login separately. A command with 0.6 ms in one login and 1.4
      // ms in the next adds just the 1.4 here, while ms_handlers_all gets both.
      if (ms >= 1) sums["ms_in " + command] += ms;
    }
    for (const auto& [command, ms] : dispatcher.LastEnds()) {
      if (command == "IM LOCAL_USER_INFO" || command == "IM FETCH_FRIEND_END" ||
          command == "GROUP FETCH_GROUP_END") {
        sums["ms_done " + command] += ms;
      }
    }
    sums["ms_handlers_all"] += handlers;
    // The connection goes first, as it was handed pointers to the bus, the caches and the local
    // dispatcher. With the instances released too, the next iteration fetches them again under its
    // own home.
    connection->Release();
    velotrix::ReleaseCacheDataInstance();
    velotrix::ReleaseDatatoDBInstance();
    velotrix::ReleaseMessagePumpInstance();
  }
  // The sums cover all logins, so dividing by the iterations makes each counter a mean per login.
  for (const auto& [name, sum] : sums) {
    state.counters[name] = sum / static_cast<double>(state.iterations());
  }
}
// Without UseManualTime the value from SetIterationTime would be ignored. The iteration count is
// fixed, five or one in a short run, as each iteration is a whole login with its setup.
BENCHMARK(BM_LoginWith2000ContactsAnd200Groups)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(velotrix::bench::FullOrShort(5, 1));

}  // namespace

VELOTRIX_BENCHMARK_MAIN();
