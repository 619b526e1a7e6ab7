/*
 * Encodes each packet into a frame before taking the lock, then hands it to the connection either
 * from the pushing thread (MaybeSendNow) or from the worker (SendNext). Both paths claim
 * isSending_ under the lock, release the lock for the call, and settle the frame's fate under it
 * again. The clearCount_ they copied beforehand tells PutBackLocked whether the queue was cleared
 * during the call. Entries with a notice, the user's messages, can also move to held_, or leave
 * their notice in dropped_.
 */
#include "c2s_send_queue.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <utility>

#include "uplinker/c2s_commands.h"

namespace velotrix {

C2SSendQueue::C2SSendQueue(C2SLink* owner, ICacheData* caches, const FrameKey& key)
    : owner_(owner), encoder_(caches), key_(key) {}

// Once shut down, it returns before the signal, so a late push does not wake the worker.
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

void C2SSendQueue::PushUserMessage(int command, const std::string& payload, UnsentNotice notice) {
  C2SPacket packet;
  encoder_.Encode(packet, command, payload);
  Entry entry;
  EncodeFrame(packet, key_, &entry.frame);
  entry.notice = std::move(notice);
  {
    CAutoLock guard(&lock_);
    if (isShutDown_) return;
    // The user's messages go in the order typed: one typed while held ones wait is held behind
    // them, and goes when they go.
    if (!held_.empty()) {
      // No signal here: the worker does not send from held_. ResumeHeld or DropHeld signals when
      // these entries are queued.
      held_.push_back(std::move(entry));
      return;
    }
  }
  if (!MaybeSendNow(&entry)) Append(std::move(entry));
}

void C2SSendQueue::PushPacket(const C2SPacket& packet) {
  Entry entry;
  EncodeFrame(packet, key_, &entry.frame);
  if (!MaybeSendNow(&entry)) Append(std::move(entry));
}

// True means the entry has been dealt with, whatever became of it; callers append only on false.
bool C2SSendQueue::MaybeSendNow(Entry* entry) {
  const std::string& frame = entry->frame;
  // What SendNext would drop goes no further.
  if (frame.empty() || frame.size() > INT_MAX) {
    CAutoLock guard(&lock_);
    NoteDroppedLocked(entry);
    return true;
  }
  uint64_t clearCount;
  {
    CAutoLock guard(&lock_);
    if (isShutDown_) return true;
    // Tested and claimed under one hold of the lock, so two threads cannot both find the
    // connection free.
    if (isSending_ || !entries_.empty()) return false;
    isSending_ = true;
    // A copy, because the entry still needs its own notice if it is put back or dropped.
    sendingNotice_ = entry->notice;
    clearCount = clearCount_;
  }
  // Called without the lock, so other threads can push, clear or list notices while the connection
  // works.
  const SendResult result = owner_->SendFrameNow(frame.data(), static_cast<int>(frame.size()));
  bool wakeWorker;
  {
    CAutoLock guard(&lock_);
    isSending_ = false;
    sendingNotice_.reset();
    if (result == SendResult::kConnectionDown || result == SendResult::kBusy) {
      (void)PutBackLocked(std::move(*entry), clearCount);
    } else if (result == SendResult::kRefused) {
      NoteDroppedLocked(entry);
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
    // With the login put in front, at most one login is queued and it stands first; PutBackLocked
    // relies on this and looks only at the front. The connection number must not be 0, which marks
    // every other packet.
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
    sendingNotice_ = entry.notice;
  }
  const std::string& frame = entry.frame;
  // An empty or oversized frame keeps this value and is dropped just like one the connection
  // refuses.
  SendResult result = SendResult::kRefused;
  if (!frame.empty() && frame.size() <= INT_MAX) {
    result = owner_->SendFrame(frame.data(), static_cast<int>(frame.size()), entry.loginOf);
  }
  // Held until the return, so ending the send and putting the frame back are one step; otherwise a
  // later packet could slip out ahead of it.
  CAutoLock guard(&lock_);
  isSending_ = false;
  sendingNotice_.reset();
  switch (result) {
    case SendResult::kSent:
      return Outcome::kSent;
    case SendResult::kRefused:
    case SendResult::kStale:
      NoteDroppedLocked(&entry);
      return Outcome::kDropped;
    case SendResult::kBusy:
      // kDropped is also the outcome when PutBackLocked moves a user's message to held_, so the
      // message itself is not lost then.
      return PutBackLocked(std::move(entry), clearCount) ? Outcome::kFull : Outcome::kDropped;
    case SendResult::kConnectionDown:
      break;
  }
  return PutBackLocked(std::move(entry), clearCount) ? Outcome::kWaitsForLink : Outcome::kDropped;
}

bool C2SSendQueue::PutBackLocked(Entry entry, uint64_t clearCount) {
  if (isShutDown_) return false;
  if (clearCount_ != clearCount) {
    // Taken before the Clear, so older than what it set aside.
    if (!entry.notice) return false;
    // For example, if x was held before the Clear and the Clear added y, heldBeforeClear_ is 1 and
    // the returning message m lands between them: x, m, y.
    held_.insert(
        held_.begin() + static_cast<std::ptrdiff_t>(std::min(heldBeforeClear_, held_.size())),
        std::move(entry));
    // The message now stands among those set aside, so the count DropHeld goes by must include it.
    ++setAside_;
    return false;
  }
  // A new connection's login may have arrived meanwhile: it stays first, and a login of the
  // connection that just failed is not needed any more.
  const bool loginFirst = !entries_.empty() && entries_.front().loginOf != 0;
  if (entry.loginOf != 0 && loginFirst) return false;
  entries_.insert(loginFirst ? entries_.begin() + 1 : entries_.begin(), std::move(entry));
  return true;
}

void C2SSendQueue::Clear() {
  CAutoLock guard(&lock_);
  // Read before the loop adds to held_, as it marks where a message now under way belongs.
  heldBeforeClear_ = held_.size();
  for (Entry& entry : entries_) {
    if (entry.notice) held_.push_back(std::move(entry));
  }
  entries_.clear();
  // Those typed behind the held ones belong to the session that ends too.
  setAside_ = held_.size();
  // Tells a send under way that its frame must not return to entries_.
  ++clearCount_;
}

// Held messages go behind packets queued since the Clear: with P queued and x, y held, the order
// becomes P, x, y.
void C2SSendQueue::ResumeHeld() {
  {
    CAutoLock guard(&lock_);
    if (held_.empty() || isShutDown_) return;
    for (Entry& entry : held_) entries_.push_back(std::move(entry));
    held_.clear();
    heldBeforeClear_ = 0;
    setAside_ = 0;
  }
  signal_.Notify();
}

std::vector<UnsentNotice> C2SSendQueue::DropHeld() {
  std::vector<UnsentNotice> notices;
  bool queued = false;
  {
    CAutoLock guard(&lock_);
    // With x, y set aside and z typed later, setAside_ is 2: the notices of x and y are returned
    // and z is queued.
    const size_t dropped = std::min(setAside_, held_.size());
    notices.reserve(dropped);
    // Every held entry has a notice, since PushUserMessage sets one and Clear and PutBackLocked
    // check for it; the dereference depends on that.
    for (size_t i = 0; i < dropped; ++i) notices.push_back(std::move(*held_[i].notice));
    if (!isShutDown_) {
      for (size_t i = dropped; i < held_.size(); ++i) entries_.push_back(std::move(held_[i]));
      queued = held_.size() > dropped;
    }
    held_.clear();
    heldBeforeClear_ = 0;
    setAside_ = 0;
  }
  if (queued) signal_.Notify();
  return notices;
}

std::vector<UnsentNotice> C2SSendQueue::HeldNotices() {
  CAutoLock guard(&lock_);
  std::vector<UnsentNotice> notices;
  notices.reserve(held_.size());
  for (const Entry& entry : held_) notices.push_back(*entry.notice);
  return notices;
}

// Read under one hold of the lock, so a message changing place is neither missed nor named twice.
// The one under way is in neither list; sendingNotice_ stands for it.
std::vector<UnsentNotice> C2SSendQueue::UnsentNotices() {
  CAutoLock guard(&lock_);
  std::vector<UnsentNotice> notices;
  for (const Entry& entry : held_) notices.push_back(*entry.notice);
  if (sendingNotice_) notices.push_back(*sendingNotice_);
  for (const Entry& entry : entries_) {
    if (entry.notice) notices.push_back(*entry.notice);
  }
  return notices;
}

// Does not signal: a worker blocked in WaitUntil needs Wake or its deadline. Notices already in
// dropped_ stay for TakeDropped.
void C2SSendQueue::Shutdown() {
  CAutoLock guard(&lock_);
  entries_.clear();
  held_.clear();
  heldBeforeClear_ = 0;
  setAside_ = 0;
  ++clearCount_;
  isShutDown_ = true;
}

void C2SSendQueue::NoteDroppedLocked(Entry* entry) {
  if (entry->notice) dropped_.push_back(std::move(*entry->notice));
}

std::vector<UnsentNotice> C2SSendQueue::TakeDropped() {
  CAutoLock guard(&lock_);
  // Leaves dropped_ empty, so each notice is handed out once.
  return std::exchange(dropped_, {});
}

size_t C2SSendQueue::HeldCount() {
  CAutoLock guard(&lock_);
  return held_.size();
}

size_t C2SSendQueue::Count() {
  CAutoLock guard(&lock_);
  return entries_.size();
}

// With A being handed over and B queued, Count gives 1 and this gives 2.
size_t C2SSendQueue::Unsent() {
  CAutoLock guard(&lock_);
  // A frame under way, from a pusher or from SendNext, counts until the library has it or it is
  // back in the list.
  return entries_.size() + (isSending_ ? 1 : 0);
}

}  // namespace velotrix
