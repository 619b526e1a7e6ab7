// GUID texts of received chat messages, and the memory of the ones accepted lately. A message the
// server numbers gets a GUID named after what it is, so that the same message handed over again
// (after a kill, a log-out, a lost connection) gets the same GUID and is recognised as a copy.
// MessageGuidOf is a pure function; RecentGuids is used by one thread at a time.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>

namespace velotrix {

class C2SPacket;

// The GUID of a chat message ("MESSAGE" or "FETCH_LEAVEWORD") that carries the server's
// "messageid": a name-based (MD5, version 3) UUID over the sender, the receiver, the server's
// number, the sender's time and the message's text and pictures, in the 36-character upper-case
// form of NewGuidText. Empty when the packet has no "messageid". The text and time take part
// because a server may give a number out again (it counts from 1 after a restart): only the very
// same message gets the same GUID.
std::string MessageGuidOf(const C2SPacket& packet);

// The GUIDs of the last kCapacity messages accepted, oldest forgotten first. They cover what
// still waits in the write queue (whose bound is below kCapacity), which the store cannot be
// asked about yet.
class RecentGuids {
 public:
  static constexpr size_t kCapacity = 8192;

  bool Contains(const std::string& guid) const { return known_.count(guid) != 0; }
  void Add(const std::string& guid);

 private:
  std::deque<std::string> order_;  // oldest first; the same texts as known_
  std::unordered_set<std::string> known_;
};

}  // namespace velotrix
