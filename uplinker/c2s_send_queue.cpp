#include "c2s_send_queue.h"

#include <climits>
#include <utility>

#include "uplinker/c2s_commands.h"

namespace velotrix {

C2SSendQueue::C2SSendQueue(C2SLink* owner, ICacheData* caches, const FrameKey& key)
    : owner_(owner), encoder_(caches), key_(key) {}

void C2SSendQueue::Append(Entry entry) {
  {
    CAutoLock guard(&lock_);
    if (isShutDown_) return;
    entries_.push_back(std::move(entry));
  }
  signal_.Notify();
}

void C2SSendQueue::PushRequest(int command, const std::string& payload) {
  C2SPacket packet;
  encoder_.Encode(packet, command, payload);
  PushPacket(packet);
}

void C2SSendQueue::PushPacket(const C2SPacket& packet) {
  Entry entry;
  EncodeFrame(packet, key_, &entry.frame);
  Append(std::move(entry));
}

void C2SSendQueue::PushSessionLogin(const std::string& loginRequest, uint64_t connection) {
  C2SPacket packet;
  encoder_.Encode(packet, C2S_LOGIN, loginRequest);
  Entry login;
  EncodeFrame(packet, key_, &login.frame);
  login.loginOf = connection;
  {
    CAutoLock guard(&lock_);
    if (isShutDown_) return;
    std::erase_if(entries_, [](const Entry& entry) { return entry.loginOf != 0; });
    entries_.push_front(std::move(login));
  }
  signal_.Notify();
}

C2SSendQueue::Outcome C2SSendQueue::SendNext() {
  Entry entry;
  uint64_t clearCount;
  {
    CAutoLock guard(&lock_);
    if (entries_.empty()) return Outcome::kEmpty;
    entry = std::move(entries_.front());
    entries_.pop_front();
    clearCount = clearCount_;
    ++sending_;
  }
  // The packet counts as unsent (Unsent) until the library has it or it is back in the list.
  struct SendingEnd {
    ~SendingEnd() {
      CAutoLock guard(&queue->lock_);
      --queue->sending_;
    }
    C2SSendQueue* queue;
  } sendingEnd{this};
  const std::string& frame = entry.frame;
  if (frame.empty() || frame.size() > INT_MAX) return Outcome::kDropped;
  Outcome kept = Outcome::kKept;
  switch (owner_->SendFrame(frame.data(), static_cast<int>(frame.size()), entry.loginOf)) {
    case SendResult::kSent:
      return Outcome::kSent;
    case SendResult::kRefused:
    case SendResult::kStale:
      return Outcome::kDropped;
    case SendResult::kBusy:
      kept = Outcome::kFull;
      break;
    case SendResult::kConnectionDown:
      break;
  }
  CAutoLock guard(&lock_);
  if (clearCount_ != clearCount || isShutDown_) return Outcome::kDropped;
  // A new connection's login may have arrived meanwhile: it stays first, and a login of the
  // connection that just failed is not needed any more.
  const bool loginFirst = !entries_.empty() && entries_.front().loginOf != 0;
  if (entry.loginOf != 0 && loginFirst) return Outcome::kDropped;
  entries_.insert(loginFirst ? entries_.begin() + 1 : entries_.begin(), std::move(entry));
  return kept;
}

void C2SSendQueue::Clear() {
  CAutoLock guard(&lock_);
  entries_.clear();
  ++clearCount_;
}

void C2SSendQueue::Shutdown() {
  CAutoLock guard(&lock_);
  entries_.clear();
  ++clearCount_;
  isShutDown_ = true;
}

size_t C2SSendQueue::Count() {
  CAutoLock guard(&lock_);
  return entries_.size();
}

size_t C2SSendQueue::Unsent() {
  CAutoLock guard(&lock_);
  return entries_.size() + sending_;
}

}  // namespace velotrix
