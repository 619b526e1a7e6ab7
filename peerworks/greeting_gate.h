// GreetingGate: how often the hub's TCP listener takes a file receiver's greeting from one
// address. A greeting that names no channel of the peer at that address is wrong; after three
// wrong ones within 10 s an address is taken at most once a second for the next 60 s, so that
// nobody guesses a channel id quickly, while the real peer on that address still gets through.
// Relay servers' addresses, which many users share, are never counted. Times are the 32-bit
// millisecond clock's, passed in. Safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/thread_annotations.h"
#include "public/crit_sec.h"

namespace velotrix {

class GreetingGate {
 public:
  static constexpr uint32_t kWrongWindowMs = 10000;
  static constexpr uint32_t kWrongLimit = 3;
  static constexpr uint32_t kSlowForMs = 60000;
  static constexpr uint32_t kSlowIntervalMs = 1000;
  // Addresses followed at once; past it the quiet ones are forgotten first.
  static constexpr size_t kMaxAddresses = 4096;

  // Whether a greeting from `address` is looked at now: false only for an address that is slowed
  // down and had one taken less than a second ago. Taking one counts towards that second.
  bool MayGreet(uint32_t address, uint32_t nowMs);
  // The greeting from `address` named a wrong channel.
  void NoteWrong(uint32_t address, uint32_t nowMs);
  // Whether `address` is slowed down now.
  bool IsSlowed(uint32_t address, uint32_t nowMs);

 private:
  struct Entry {
    uint32_t wrongCount = 0;  // wrong greetings within the window that starts at wrongSinceMs
    uint32_t wrongSinceMs = 0;
    bool isSlowed = false;
    uint32_t slowedSinceMs = 0;  // the last wrong greeting that kept it slowed
    bool hasTaken = false;
    uint32_t lastTakenMs = 0;  // while slowed
  };
  static bool IsSlowedEntry(const Entry& entry, uint32_t nowMs);
  void ForgetQuiet(uint32_t nowMs) VELOTRIX_REQUIRES(lock_);

  CCritSec lock_;
  std::map<uint32_t, Entry> entries_ VELOTRIX_GUARDED_BY(lock_);
};

}  // namespace velotrix
