#include "greeting_gate.h"

namespace velotrix {

bool GreetingGate::IsSlowedEntry(const Entry& entry, uint32_t nowMs) {
  return entry.isSlowed && nowMs - entry.slowedSinceMs < kSlowForMs;
}

bool GreetingGate::MayGreet(uint32_t address, uint32_t nowMs) {
  CAutoLock guard(&lock_);
  auto it = entries_.find(address);
  if (it == entries_.end() || !IsSlowedEntry(it->second, nowMs)) return true;
  Entry& entry = it->second;
  if (entry.hasTaken && nowMs - entry.lastTakenMs < kSlowIntervalMs) return false;
  entry.hasTaken = true;
  entry.lastTakenMs = nowMs;
  return true;
}

void GreetingGate::NoteWrong(uint32_t address, uint32_t nowMs) {
  CAutoLock guard(&lock_);
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    if (entries_.size() >= kMaxAddresses) ForgetQuiet(nowMs);
    // Still full of slowed addresses: the oldest entry makes room.
    if (entries_.size() >= kMaxAddresses) entries_.erase(entries_.begin());
    it = entries_.emplace(address, Entry{}).first;
  }
  Entry& entry = it->second;
  if (entry.wrongCount == 0 || nowMs - entry.wrongSinceMs >= kWrongWindowMs) {
    entry.wrongCount = 0;
    entry.wrongSinceMs = nowMs;
  }
  ++entry.wrongCount;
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

bool GreetingGate::IsSlowed(uint32_t address, uint32_t nowMs) {
  CAutoLock guard(&lock_);
  auto it = entries_.find(address);
  return it != entries_.end() && IsSlowedEntry(it->second, nowMs);
}

void GreetingGate::ForgetQuiet(uint32_t nowMs) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    const bool windowOver = nowMs - it->second.wrongSinceMs >= kWrongWindowMs;
    if (windowOver && !IsSlowedEntry(it->second, nowMs)) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace velotrix
