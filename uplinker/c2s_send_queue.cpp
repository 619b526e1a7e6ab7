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
  if (!MaybeSendNow(&entry)) Append(std::move(entry));
}

bool C2SSendQueue::MaybeSendNow(Entry* entry) {
  const std::string& frame = entry->frame;
  // What SendNext would drop goes no further.
  if (frame.empty() || frame.size() > INT_MAX) return true;
  uint64_t clearCount;
  {
    CAutoLock guard(&lock_);
    if (isShutDown_) return true;
    if (isSending_ || !entries_.empty()) return false;
    isSending_ = true;
    clearCount = clearCount_;
  }
  const SendResult result = owner_->SendFrameNow(frame.data(), static_cast<int>(frame.size()));
  bool wakeWorker;
  {
    CAutoLock guard(&lock_);
    isSending_ = false;
    if (result == SendResult::kConnectionDown || result == SendResult::kBusy) {
      (void)PutBackLocked(std::move(*entry), clearCount);
    }
    // The worker may have found this send under way and left what was pushed meanwhile.
    wakeWorker = !entries_.empty();
  }
  if (wakeWorker) signal_.Notify();
  return true;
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
    // A pusher's frame under way goes first; the pusher signals once it is done.
    if (entries_.empty() || isSending_) return Outcome::kEmpty;
    entry = std::move(entries_.front());
    entries_.pop_front();
    clearCount = clearCount_;
    isSending_ = true;
  }
  const std::string& frame = entry.frame;
  SendResult result = SendResult::kRefused;
  if (!frame.empty() && frame.size() <= INT_MAX) {
    result = owner_->SendFrame(frame.data(), static_cast<int>(frame.size()), entry.loginOf);
  }
  CAutoLock guard(&lock_);
  isSending_ = false;
  switch (result) {
    case SendResult::kSent:
      return Outcome::kSent;
    case SendResult::kRefused:
    case SendResult::kStale:
      return Outcome::kDropped;
    case SendResult::kBusy:
      return PutBackLocked(std::move(entry), clearCount) ? Outcome::kFull : Outcome::kDropped;
    case SendResult::kConnectionDown:
      break;
  }
  return PutBackLocked(std::move(entry), clearCount) ? Outcome::kKept : Outcome::kDropped;
}

bool C2SSendQueue::PutBackLocked(Entry entry, uint64_t clearCount) {
  if (clearCount_ != clearCount || isShutDown_) return false;
  // A new connection's login may have arrived meanwhile: it stays first, and a login of the
  // connection that just failed is not needed any more.
  const bool loginFirst = !entries_.empty() && entries_.front().loginOf != 0;
  if (entry.loginOf != 0 && loginFirst) return false;
  entries_.insert(loginFirst ? entries_.begin() + 1 : entries_.begin(), std::move(entry));
  return true;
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

}  // namespace velotrix
