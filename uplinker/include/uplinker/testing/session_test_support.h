// Test vocabulary of the server session: a recording bus, a cache root with the sub-caches the
// session reads, a network that records what the session asks of Sockyard, a recording packet
// dispatcher and a clock whose only sleeper is the session's worker, so a test can advance time
// one worker pass at a time. Each is safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "c2s_response_decoder.h"
#include "network_access.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/testing/wait_until.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/cache_sys.h"
#include "stowbase/message_pump.h"
#include "stowbase/net_status_cache.h"
#include "stowbase/null_cache_p2p.h"
#include "stowbase/proxy_info.h"
#include "stowbase/testing/null_cache_data.h"
#include "stowbase/testing/null_cache_sys.h"
#include "stowbase/testing/null_proxy_info.h"
#include "uplinker/wire/c2s_packet.h"

namespace velotrix::testing {

class FakeBus final : public IMessagePump {
 public:
  struct Element {
    int queue;  // BUS_QUEUE_UI or BUS_QUEUE_SWITCH
    int type;
    std::string data;
  };

  void PostToUI(int type, const std::string& data) override;
  void PostNumber(int type, uint32_t value) override;
  void Post(int type, const std::string& data) override;
  bool PopUI(std::string*) override { return false; }
  bool Pop(std::string*) override { return false; }
  void Release() override {}

  std::vector<Element> Elements();
  // Elements of this type on the request queue.
  int Count(int type);
  std::vector<std::string> DataOf(int type);

 private:
  platform::Mutex lock_;
  std::vector<Element> elements_ VELOTRIX_GUARDED_BY(lock_);
};

class FakeCaches final : public NullCacheData,
                         public INetStatusCache,
                         public NullProxyInfo,
                         public NullCacheSys,
                         public NullCacheP2P {
 public:
  void ReleaseAll() override {}
  void ReleaseLogOut() override {}
  int StartDBThreads() override { return 1; }
  void CloseAllDBs() override {}
  ICacheFriend* GetCacheFriend() override { return nullptr; }
  ICacheMyGroup* GetCacheMyGroup() override { return nullptr; }
  IBulletinMsg* GetBulletinMsg() override { return nullptr; }
  IChatRecord* GetChatRecord() override { return nullptr; }
  ICacheMyGroupMsg* GetCacheMyGroupMsg() override { return nullptr; }
  INetStatusCache* GetNetStatusCache() override { return this; }
  IProxyInfo* GetProxyInfo() override { return this; }
  ICacheSys* GetCacheSys() override { return this; }
  ICacheP2P* GetCacheP2P() override { return this; }
  void SetFetchingFriends(bool fetching) override { fetchingFriends = fetching; }

  int GetNetStatus() override { return netStatus; }
  void SetNetStatus(const int& status) override { netStatus = status; }
  void GetProxy(ProxyRecord& out) override;
  void GetServer(ServerRecord& out) override;
  void SetLocalIp(int ip) override { localIp = ip; }
  void SetServerUploadText(short kind, int id, int channelId, const std::string& name) override;

  void SetServer(const std::string& host, uint16_t port);
  void SetProxy(const ProxyRecord& proxy);
  // (kind, id, channel, name) of every SetServerUploadText.
  std::vector<std::string> UploadTexts();

  std::atomic<int> netStatus{0};
  std::atomic<int> localIp{0};
  std::atomic<bool> fetchingFriends{true};

 private:
  platform::Mutex lock_;
  ServerRecord server_ VELOTRIX_GUARDED_BY(lock_);
  ProxyRecord proxy_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<std::string> uploadTexts_ VELOTRIX_GUARDED_BY(lock_);
};

// Sockyard behind a recorder: every client made and every message the session hands it.
class FakeNetwork final : public NetworkAccess {
 public:
  struct ClientArgs {
    std::string host;
    uint16_t port;
    int proxyType;
    std::string proxyHost;
    uint16_t proxyPort;
    std::string proxyUser;
    std::string proxyPassword;
  };
  struct Sent {
    int client;  // index into Clients()
    std::string bytes;
    bool isControl;
    uint64_t atMicros;       // process clock
    std::thread::id thread;  // the thread that handed it over
  };

  ITcpClient* CreateTcpClient(ITcpClientNotify* notify, const std::string& host, uint16_t port,
                              int proxyType, const std::string& proxyHost, uint16_t proxyPort,
                              const std::string& proxyUser,
                              const std::string& proxyPassword) override;
  bool IsNetworkAlive() override {
    if (onAliveCheck) onAliveCheck();
    return alive;
  }

  std::vector<ClientArgs> Clients();
  std::vector<Sent> Sends();
  // Sends of one byte (keep-alives).
  int KeepAlives();
  // Clients made and not yet released.
  int LiveClients() { return liveClients; }
  // The newest client made reports itself closed (the far end has gone), or has been released (the
  // connection releases a client it finds closed at once) or was never made.
  bool NewestClientClosed();
  // What Sockyard itself still holds to send on the newest client not yet released (without
  // pendingData). A message leaves this count once its write has completed, which may be after
  // the server has read it.
  int LibraryPendingData();

  std::atomic<bool> alive{true};
  std::atomic<bool> refuseClients{false};  // CreateTcpClient records the call and returns null
  std::atomic<int> pendingData{0};         // added to what HasPendingData reports
  std::atomic<int> liveClients{0};
  // Called first by each IsNetworkAlive, on the asking thread (the session asks before most of
  // what it does). Set before the session's threads start.
  std::function<void()> onAliveCheck;

 private:
  class Client;
  void RecordSend(int client, const char* data, int length, bool isControl);

  platform::Mutex lock_;
  std::vector<ClientArgs> clients_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<Sent> sends_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<Client*> live_ VELOTRIX_GUARDED_BY(lock_);  // in order of creation
};

class RecordingDispatcher final : public PacketDispatcher {
 public:
  void Dispatch(const C2SPacket& packet) override;
  std::vector<C2SPacket> Packets();
  // "src cmd" of every packet.
  std::vector<std::string> Names();
  bool WaitForCmd(const std::string& cmd);

 private:
  platform::Mutex lock_;
  std::vector<C2SPacket> packets_ VELOTRIX_GUARDED_BY(lock_);
};

// A manual clock whose sleeps are counted, those that work cuts short among them, and so are waits
// without a deadline: the session's worker is the one thread that does either on it (the timer
// thread waits with deadlines only), so a test can advance time and wait until the worker has made
// its passes and sleeps again. The worker may also be awake when time moves (work woke it in real
// time, or it has not slept yet): it is waited for then too, as it may have read the time before.
class StepClock final : public platform::Clock {
 public:
  uint64_t MonotonicMicros() override { return manual_.MonotonicMicros(); }
  int64_t WallMicros() override { return manual_.WallMicros(); }
  void SleepMicros(uint64_t micros) override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 uint64_t deadlineMicros, const std::function<bool()>& ready) override;
  bool SleepUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  uint64_t deadlineMicros, const std::function<bool()>& ready) override;

  uint32_t NowMs() { return static_cast<uint32_t>(manual_.MonotonicMicros() / 1000); }
  // Whether the worker runs (it may be awake between its sleeps); without it, a worker that is
  // not asleep is taken for none. Set before the worker starts.
  void FollowWorker(std::function<bool()> isRunning) { isWorkerRunning_ = std::move(isRunning); }
  // Each wake of a sleeper is delayed this long in real time before it returns to its caller,
  // as a loaded machine may hold a woken thread; 0 by default. Set before the worker starts.
  void DelayWakes(std::chrono::microseconds delay) { wakeDelay_ = delay; }
  // Moves time on, lets the timer queue run what became due and, when that ends the worker's
  // sleep or the worker is awake, waits until it sleeps in a sleep that the new time does not end.
  void AdvanceMs(uint64_t ms);
  // Waits until the worker sleeps; false after 10 s of real time.
  bool WaitForSleeper();
  // Moves time on without waiting for anything.
  void Tick(uint64_t ms) { manual_.Advance(ms * 1000); }

 private:
  void BeginSleep(uint64_t deadlineMicros) VELOTRIX_REQUIRES(lock_);
  void EndSleep() VELOTRIX_REQUIRES(lock_);
  // The injected delay of a wake (DelayWakes), outside lock_.
  void HoldWake() const;
  bool IsWorkerRunning() const { return isWorkerRunning_ && isWorkerRunning_(); }

  platform::ManualClock manual_;
  platform::Mutex lock_;
  std::condition_variable changed_;
  int sleeping_ VELOTRIX_GUARDED_BY(lock_) = 0;
  uint64_t sleeps_ VELOTRIX_GUARDED_BY(lock_) = 0;        // sleeps begun
  uint64_t wakeAtMicros_ VELOTRIX_GUARDED_BY(lock_) = 0;  // deadline of the sleep under way
  std::function<bool()> isWorkerRunning_;
  std::chrono::microseconds wakeDelay_{0};
};

}  // namespace velotrix::testing
