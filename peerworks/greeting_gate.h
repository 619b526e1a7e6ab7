// GreetingGate: how often the hub's TCP listener takes a file receiver's greeting from one
// address. A greeting that names no channel of the peer at that address is wrong; after three
// wrong ones within 10 s an address is slowed for the next 60 s: its wrong greetings are looked at
// at most once a second. A greeting that names a live channel of the peer at that address is
// always taken, so nobody who shares the peer's address shuts the peer out by sending wrong ids.
// Relay servers' addresses, which many users share, are never counted. Times are milliseconds of
// the monotonic clock (64-bit, never wraps), passed in. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace velotrix {

class GreetingGate {
 public:
  static constexpr uint64_t kWrongWindowMs = 10000;
  static constexpr uint32_t kWrongLimit = 3;
  static constexpr uint64_t kSlowForMs = 60000;
  static constexpr uint64_t kSlowIntervalMs = 1000;
  // Addresses followed at once; past it the quiet ones are forgotten, then the oldest.
  static constexpr size_t kMaxAddresses = 4096;

  // Whether a greeting from `address` is looked at now. `namesPeerChannel`: it names a live
  // channel whose peer is at `address`; such a greeting is always taken and counts for nothing.
  // Otherwise false only for an address that is slowed down and had one looked at less than a
  // second ago; looking at one counts towards that second.
  bool MayGreet(uint32_t address, bool namesPeerChannel, uint64_t nowMs);
  // The greeting from `address` named a wrong channel.
  void NoteWrong(uint32_t address, uint64_t nowMs);
  // Whether `address` is slowed down now.
  bool IsSlowed(uint32_t address, uint64_t nowMs);
  // Addresses followed now.
  size_t Size();

 private:
  struct Entry {
    uint32_t wrongCount = 0;  // wrong greetings within the window that starts at wrongSinceMs
    uint64_t wrongSinceMs = 0;
    uint64_t lastWrongMs = 0;  // the newest wrong greeting; orders eviction
    bool isSlowed = false;
    uint64_t slowedSinceMs = 0;  // the last wrong greeting that kept it slowed
    bool hasTaken = false;
    uint64_t lastTakenMs = 0;  // while slowed
  };
  static bool IsSlowedEntry(const Entry& entry, uint64_t nowMs);
  void MakeRoom(uint64_t nowMs) VELOTRIX_REQUIRES(lock_);

  platform::Mutex lock_;
  std::map<uint32_t, Entry> entries_ VELOTRIX_GUARDED_BY(lock_);
};

}  // namespace velotrix
