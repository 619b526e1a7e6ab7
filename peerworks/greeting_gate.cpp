#include "greeting_gate.h"

namespace velotrix {

bool GreetingGate::IsSlowedEntry(const Entry& entry, uint64_t nowMs) {
  return entry.isSlowed && nowMs - entry.slowedSinceMs < kSlowForMs;
}

bool GreetingGate::MayGreet(uint32_t address, bool namesPeerChannel, uint64_t nowMs) {
  // The peer's own greeting takes no share of the second, so wrong ones sent from its address
  // never hold it back.
  if (namesPeerChannel) return true;
  platform::MutexLock guard(&lock_);
  auto it = entries_.find(address);
  if (it == entries_.end() || !IsSlowedEntry(it->second, nowMs)) return true;
  Entry& entry = it->second;
  if (entry.hasTaken && nowMs - entry.lastTakenMs < kSlowIntervalMs) return false;
  entry.hasTaken = true;
  entry.lastTakenMs = nowMs;
  return true;
}

void GreetingGate::NoteWrong(uint32_t address, uint64_t nowMs) {
  platform::MutexLock guard(&lock_);
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    if (entries_.size() >= kMaxAddresses) MakeRoom(nowMs);
    it = entries_.emplace(address, Entry{}).first;
  }
  Entry& entry = it->second;
  if (entry.wrongCount == 0 || nowMs - entry.wrongSinceMs >= kWrongWindowMs) {
    entry.wrongCount = 0;
    entry.wrongSinceMs = nowMs;
  }
  ++entry.wrongCount;
  entry.lastWrongMs = nowMs;
  // Every wrong greeting of a run keeps the address slowed for a full minute after it.
  if (entry.wrongCount >= kWrongLimit || IsSlowedEntry(entry, nowMs)) {
    // The greeting that starts the slowing down is this second's.
    if (!IsSlowedEntry(entry, nowMs)) {
      entry.hasTaken = true;
      entry.lastTakenMs = nowMs;
    }
    entry.isSlowed = true;
    entry.slowedSinceMs = nowMs;
  }
}

bool GreetingGate::IsSlowed(uint32_t address, uint64_t nowMs) {
  platform::MutexLock guard(&lock_);
  auto it = entries_.find(address);
  return it != entries_.end() && IsSlowedEntry(it->second, nowMs);
}

size_t GreetingGate::Size() {
  platform::MutexLock guard(&lock_);
  return entries_.size();
}

void GreetingGate::MakeRoom(uint64_t nowMs) {
  // Quiet entries first: their window is over and they are not slowed.
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end();) {
    const bool windowOver = nowMs - it->second.wrongSinceMs >= kWrongWindowMs;
    if (windowOver && !IsSlowedEntry(it->second, nowMs)) {
      it = entries_.erase(it);
      continue;
    }
    if (oldest == entries_.end() || it->second.lastWrongMs < oldest->second.lastWrongMs) {
      oldest = it;
    }
    ++it;
  }
  // Still full of busy addresses: the one whose last wrong greeting is oldest makes room.
  if (entries_.size() >= kMaxAddresses && oldest != entries_.end()) entries_.erase(oldest);
}

}  // namespace velotrix
