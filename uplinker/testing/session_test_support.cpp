/*
 * Stands in for the surroundings of a session under test: a bus, caches and a dispatcher that
 * record what they are given, a network that wraps real TCP clients, and a clock that moves only
 * when told to. The recorders guard their lists with a lock and return copies, so a test can look
 * while other threads still write. StepClock keeps count of the sleeps it serves, which lets
 * AdvanceMs move time and then wait in real time until the worker has reacted and gone back to
 * sleep.
 */
#include "uplinker/testing/session_test_support.h"

#include <chrono>
#include <thread>

#include "platform/timer_queue.h"
#include "platform/work_signal.h"

namespace velotrix::testing {

// FakeBus

void FakeBus::PostToUI(int type, const std::string& data) {
  platform::MutexLock guard(&lock_);
  elements_.push_back({BUS_QUEUE_UI, type, data});
}

// Takes no lock itself, since Post takes it.
void FakeBus::PostNumber(int type, uint32_t value) { Post(type, std::to_string(value)); }

void FakeBus::Post(int type, const std::string& data) {
  platform::MutexLock guard(&lock_);
  elements_.push_back({BUS_QUEUE_SWITCH, type, data});
}

std::vector<FakeBus::Element> FakeBus::Elements() {
  platform::MutexLock guard(&lock_);
  return elements_;
}

// Counts through DataOf, so elements posted to the UI queue are left out.
int FakeBus::Count(int type) { return static_cast<int>(DataOf(type).size()); }

std::vector<std::string> FakeBus::DataOf(int type) {
  platform::MutexLock guard(&lock_);
  std::vector<std::string> data;
  for (const Element& e : elements_) {
    if (e.queue == BUS_QUEUE_SWITCH && e.type == type) data.push_back(e.data);
  }
  return data;
}

// FakeCaches

void FakeCaches::GetProxy(ProxyRecord& out) {
  platform::MutexLock guard(&lock_);
  out = proxy_;
}

void FakeCaches::GetServer(ServerRecord& out) {
  platform::MutexLock guard(&lock_);
  out = server_;
}

void FakeCaches::SetServerUploadText(short kind, int id, int channelId, const std::string& name) {
  platform::MutexLock guard(&lock_);
  // One line per call, the fields parted by spaces: kind 1, id 7, channel 3 and name "a.png" give
  // "1 7 3 a.png".
  uploadTexts_.push_back(std::to_string(kind) + " " + std::to_string(id) + " " +
                         std::to_string(channelId) + " " + name);
}

void FakeCaches::SetServer(const std::string& host, uint16_t port) {
  platform::MutexLock guard(&lock_);
  server_.host = host;
  server_.port = port;
}

void FakeCaches::SetProxy(const ProxyRecord& proxy) {
  platform::MutexLock guard(&lock_);
  proxy_ = proxy;
}

std::vector<std::string> FakeCaches::UploadTexts() {
  platform::MutexLock guard(&lock_);
  return uploadTexts_;
}

// FakeNetwork

class FakeNetwork::Client final : public ITcpClient {
 public:
  Client(FakeNetwork* owner, int index, ITcpClient* inner)
      : owner_(owner), index_(index), inner_(inner) {}

  bool IsClosed() override { return inner_->IsClosed(); }
  void Release() override {
    {
      // Leaves live_ before the inner client is released: NewestClientClosed and
      // LibraryPendingData call through live_ under this same lock, and would otherwise reach a
      // client that is gone.
      platform::MutexLock guard(&owner_->lock_);
      std::erase(owner_->live_, this);
    }
    inner_->Release();
    --owner_->liveClients;
    delete this;
  }
  bool Send(const char* data, int length, bool isControl) override {
    const bool sent = inner_->Send(data, length, isControl);
    // Only sends the inner client accepted are recorded, and only after it returns, so the other
    // end may have the bytes before Sends() lists them.
    if (sent) owner_->RecordSend(index_, data, length, isControl);
    return sent;
  }
  // Adds the test's pendingData to the real figure to feign a backlog: 2 really pending and
  // pendingData 5 give 7 here, while LibraryPendingData still gives 2.
  int HasPendingData() override { return inner_->HasPendingData() + owner_->pendingData; }
  int LibraryPendingData() { return inner_->HasPendingData(); }
  int Index() const { return index_; }
  uint32_t GetLocalIp() override { return inner_->GetLocalIp(); }
  uint32_t GetRemoteIp() override { return inner_->GetRemoteIp(); }
  void ClearSendQueue() override { inner_->ClearSendQueue(); }

 private:
  FakeNetwork* const owner_;
  const int index_;
  ITcpClient* const inner_;
};

ITcpClient* FakeNetwork::CreateTcpClient(ITcpClientNotify* notify, const std::string& host,
                                         uint16_t port, int proxyType, const std::string& proxyHost,
                                         uint16_t proxyPort, const std::string& proxyUser,
                                         const std::string& proxyPassword) {
  const ClientArgs args{host, port, proxyType, proxyHost, proxyPort, proxyUser, proxyPassword};
  ITcpClient* inner = nullptr;
  if (!refuseClients) {
    inner = ::CreateTcpClient(notify, host, port, proxyType, proxyHost, proxyPort, proxyUser,
                              proxyPassword);
  }
  // Recorded and listed in one hold of the lock: the newest client made is the newest live one
  // until it goes.
  platform::MutexLock guard(&lock_);
  // Refused and failed attempts are recorded too and use up an index, so an index is a position in
  // clients_, not in live_.
  const int index = static_cast<int>(clients_.size());
  clients_.push_back(args);
  if (inner == nullptr) return nullptr;
  ++liveClients;
  auto* client = new Client(this, index, inner);
  live_.push_back(client);
  return client;
}

// False before the first attempt. If client 0 is live and attempt 1 was refused, clients_ holds 2
// entries and the last live index is 0, not 1, so the newest counts as closed.
bool FakeNetwork::NewestClientClosed() {
  platform::MutexLock guard(&lock_);
  if (clients_.empty()) return false;
  // Live clients are kept in order of creation: the newest made is the last, unless it has gone.
  if (live_.empty() || live_.back()->Index() != static_cast<int>(clients_.size()) - 1) return true;
  return live_.back()->IsClosed();
}

int FakeNetwork::LibraryPendingData() {
  platform::MutexLock guard(&lock_);
  return live_.empty() ? 0 : live_.back()->LibraryPendingData();
}

void FakeNetwork::RecordSend(int client, const char* data, int length, bool isControl) {
  platform::MutexLock guard(&lock_);
  // Runs on the thread that called Send, so the thread id is the sender's; the time is the
  // platform clock's, not necessarily real time.
  sends_.push_back({client, std::string(data, length), isControl, platform::MonotonicMicros(),
                    std::this_thread::get_id()});
}

std::vector<FakeNetwork::ClientArgs> FakeNetwork::Clients() {
  platform::MutexLock guard(&lock_);
  return clients_;
}

std::vector<FakeNetwork::Sent> FakeNetwork::Sends() {
  platform::MutexLock guard(&lock_);
  return sends_;
}

int FakeNetwork::KeepAlives() {
  int count = 0;
  // A keep-alive is recognised by its length alone: every recorded send of exactly one byte adds
  // 1.
  for (const Sent& sent : Sends()) count += sent.bytes.size() == 1;
  return count;
}

// RecordingDispatcher

void RecordingDispatcher::Dispatch(const C2SPacket& packet) {
  platform::MutexLock guard(&lock_);
  packets_.push_back(packet);
}

std::vector<C2SPacket> RecordingDispatcher::Packets() {
  platform::MutexLock guard(&lock_);
  return packets_;
}

std::vector<std::string> RecordingDispatcher::Names() {
  std::vector<std::string> names;
  for (const C2SPacket& p : Packets()) names.push_back(p.GetSrc() + " " + p.GetCmd());
  return names;
}

bool RecordingDispatcher::WaitForCmd(const std::string& cmd) {
  // Looks through all packets so far on each check, so one that arrived before the call counts as
  // well.
  return WaitUntil([&] {
    for (const C2SPacket& p : Packets()) {
      if (p.GetCmd() == cmd) return true;
    }
    return false;
  });
}

// StepClock

void StepClock::BeginSleep(uint64_t deadlineMicros) {
  // Callers hold lock_. sleeping_ is how many sleep now, while sleeps_ only grows, so a new sleep
  // can be told from an old one. wakeAtMicros_ belongs to the latest sleep and means something
  // only while sleeping_ is above zero.
  ++sleeping_;
  ++sleeps_;
  wakeAtMicros_ = deadlineMicros;
  changed_.notify_all();
}

void StepClock::EndSleep() {
  --sleeping_;
  changed_.notify_all();
}

// Delays a woken thread in real time, whatever the manual clock says. Called after lock_ is
// released, so AdvanceMs and WaitForSleeper are not blocked by the delay.
void StepClock::HoldWake() const {
  if (wakeDelay_.count() > 0) std::this_thread::sleep_for(wakeDelay_);
}

void StepClock::SleepMicros(uint64_t micros) {
  {
    platform::MutexLock lock(&lock_);
    const uint64_t deadline = manual_.MonotonicMicros() + micros;
    BeginSleep(deadline);
    // A private condition: only the manual clock's advance ends this sleep.
    std::condition_variable sleepCv;
    manual_.WaitUntil(lock.Native(), sleepCv, deadline, [] { return false; });
    EndSleep();
  }
  HoldWake();
}

bool StepClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          uint64_t deadlineMicros, const std::function<bool()>& ready) {
  // Only a wait without a deadline that really has to block is counted as a sleep; the others go
  // straight to the manual clock. SleepUntil, by contrast, counts sleeps with deadlines too.
  if (deadlineMicros != platform::kNoDeadline || ready()) {
    return manual_.WaitUntil(lock, cv, deadlineMicros, ready);
  }
  {
    // Held for the bookkeeping only: keeping lock_ through the wait below would shut out
    // AdvanceMs, the very call that moves the clock.
    platform::MutexLock guard(&lock_);
    BeginSleep(deadlineMicros);
  }
  const bool result = manual_.WaitUntil(lock, cv, deadlineMicros, ready);
  {
    platform::MutexLock guard(&lock_);
    EndSleep();
  }
  HoldWake();
  return result;
}

bool StepClock::SleepUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           uint64_t deadlineMicros, const std::function<bool()>& ready) {
  if (ready()) return true;  // no sleep at all
  {
    platform::MutexLock guard(&lock_);
    BeginSleep(deadlineMicros);
  }
  const bool result = manual_.SleepUntil(lock, cv, deadlineMicros, ready);
  {
    platform::MutexLock guard(&lock_);
    EndSleep();
  }
  HoldWake();
  return result;
}

// Moves the clock and returns once the worker has settled. With the time at 1000000 and a sleep
// due at 1040000, 50 ms reaches 1050000, so the worker wakes and its next sleep is awaited; 30 ms
// reaches only 1030000, and the call returns without waiting for it.
void StepClock::AdvanceMs(uint64_t ms) {
  uint64_t before;
  bool wakesWorker;
  {
    platform::MutexLock guard(&lock_);
    before = sleeps_;
    // An awake worker passes once more before it sleeps, and that pass may have read the time
    // before it moved: its next sleep is waited for as a woken one's is.
    wakesWorker =
        sleeping_ > 0 ? manual_.MonotonicMicros() + ms * 1000 >= wakeAtMicros_ : IsWorkerRunning();
  }
  // Done without lock_, which woken sleepers need for EndSleep.
  manual_.Advance(ms * 1000);
  platform::TimerQueue::Instance().WaitUntilIdle();
  if (!wakesWorker) return;
  // A sleep whose deadline has passed already ends at once: the worker passes again after it.
  // The worker's end is no change of the clock's, so it is looked at every millisecond.
  const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
  platform::MutexLock lock(&lock_);
  while (std::chrono::steady_clock::now() < limit) {
    const bool asleep =
        lock.WaitFor(changed_, std::chrono::milliseconds(1), [&]() VELOTRIX_REQUIRES(lock_) {
          // All three are needed: a sleep begun since the advance, still going on, and due later
          // than now. A sleep due exactly now does not count, as it ends at once.
          return sleeps_ > before && sleeping_ > 0 && wakeAtMicros_ > manual_.MonotonicMicros();
        });
    // A stopped worker will never sleep again, so waiting ends here too. After kWaitLimit the loop
    // gives up without reporting it.
    if (asleep || !IsWorkerRunning()) return;
  }
}

// Returns at once if a thread is asleep already, and false if none is within kWaitLimit of real
// time.
bool StepClock::WaitForSleeper() {
  platform::MutexLock lock(&lock_);
  return lock.WaitFor(changed_, kWaitLimit,
                      [&]() VELOTRIX_REQUIRES(lock_) { return sleeping_ > 0; });
}

}  // namespace velotrix::testing
