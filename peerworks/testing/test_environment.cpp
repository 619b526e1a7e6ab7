#include "peerworks/testing/test_environment.h"

#include <algorithm>

#include "public/number_text.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/testing/factory.h"

namespace velotrix::peerworks::testing {

void RecordingBus::PostToUI(int type, const std::string& data) {
  CAutoLock guard(&lock_);
  messages_.push_back({BUS_QUEUE_UI, type, data});
}

void RecordingBus::PostNumber(int type, uint32_t value) {
  CAutoLock guard(&lock_);
  messages_.push_back({BUS_QUEUE_SWITCH, type, NumberToText(value)});
}

void RecordingBus::Post(int type, const std::string& data) {
  CAutoLock guard(&lock_);
  messages_.push_back({BUS_QUEUE_SWITCH, type, data});
}

namespace {

// Moves the cursor past messages of the other queue as well, which loses nothing because that
// queue has its own cursor. With UI, Switch, UI in the list, the second PopUI skips index 1 and
// leaves its cursor at 3. The caller holds the bus's lock.
bool PopQueue(std::vector<BusMessage>& messages, size_t* cursor, int queue, std::string* out) {
  while (*cursor < messages.size()) {
    const BusMessage& message = messages[(*cursor)++];
    if (message.queue != queue) continue;
    cache::Msg element;
    element.set_type(message.type);
    element.set_data(message.data);
    *out = pb::Serialize(element);
    return true;
  }
  return false;
}

}  // namespace

bool RecordingBus::PopUI(std::string* out) {
  CAutoLock guard(&lock_);
  return out != nullptr && PopQueue(messages_, &poppedUi_, BUS_QUEUE_UI, out);
}

bool RecordingBus::Pop(std::string* out) {
  CAutoLock guard(&lock_);
  return out != nullptr && PopQueue(messages_, &popped_, BUS_QUEUE_SWITCH, out);
}

std::vector<BusMessage> RecordingBus::Messages() {
  CAutoLock guard(&lock_);
  return messages_;
}

std::vector<BusMessage> RecordingBus::TakeNew() {
  CAutoLock guard(&lock_);
  std::vector<BusMessage> fresh(messages_.begin() + static_cast<std::ptrdiff_t>(taken_),
                                messages_.end());
  taken_ = messages_.size();
  return fresh;
}

size_t RecordingBus::Count(int type) {
  CAutoLock guard(&lock_);
  // Counts over both queues, popped and taken messages included.
  return static_cast<size_t>(std::count_if(messages_.begin(), messages_.end(),
                                           [&](const BusMessage& m) { return m.type == type; }));
}

TestEnvironment::TestEnvironment(NetworkFactory& network, uint32_t userId)
    : network_(&network), userId_(userId), blackboard_(velotrix::testing::NewPeerBlackboard([this] {
        return transferMax_.load(std::memory_order_relaxed);
      })) {}

ProxyRecord TestEnvironment::Proxy() {
  CAutoLock guard(&lock_);
  return proxy_;
}

SystemSettingRecord TestEnvironment::SystemSetting() {
  CAutoLock guard(&lock_);
  return setting_;
}

Result<std::string> TestEnvironment::GuardFolder() {
  CAutoLock guard(&lock_);
  if (guardFolder_.empty()) return Result<std::string>::Error("no guard folder");
  return guardFolder_;
}

void TestEnvironment::SetProxy(const ProxyRecord& proxy) {
  CAutoLock guard(&lock_);
  proxy_ = proxy;
}

void TestEnvironment::SetSystemSetting(const SystemSettingRecord& setting) {
  CAutoLock guard(&lock_);
  setting_ = setting;
}

void TestEnvironment::SetGuardFolder(const std::string& folder) {
  CAutoLock guard(&lock_);
  guardFolder_ = folder;
}

size_t PendingTransfers(ICacheP2P& blackboard, uint32_t peer) {
  std::vector<PendingTransfer> waiting;
  PendingTransfer transfer;
  // Emptied first and refilled afterwards, as queueing inside this loop would keep it supplied.
  // Between the two loops the peer's queue is empty for other threads too.
  while (blackboard.PopPendingTransfer(static_cast<int>(peer), &transfer) != 0) {
    waiting.push_back(transfer);
  }
  for (const PendingTransfer& entry : waiting) {
    blackboard.QueuePendingTransfer(static_cast<int>(peer), entry);
  }
  return waiting.size();
}

bool HoldsNoSlot(TestEnvironment& env, uint32_t peer) {
  // Finds the number of held slots through the limit: with none held, 0 counts as reached and 1
  // does not, whereas one held slot would reach 1 as well. The limit is left at 1.
  env.SetTransferMax(0);
  const bool atLeastZero = env.P2P().IsTransferLimitReached(static_cast<int>(peer));
  env.SetTransferMax(1);
  return atLeastZero && !env.P2P().IsTransferLimitReached(static_cast<int>(peer));
}

}  // namespace velotrix::peerworks::testing
