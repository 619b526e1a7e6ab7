// The relay fall-back rule that both sides of a channel follow, the sender notify towards its
// relays and the receiver notify towards the peer's: which transport a relay connection takes,
// and what the once-a-second check does with the connection a side holds. Pure functions of what
// the side knows; any thread.
#pragma once

namespace velotrix::peerworks {

// The channels of a call (audio, video; not a file transfer) share what their relay connections
// learn.
bool IsCallMedia(int mediaType);

// What a side knows when it makes a relay connection.
struct RelayTransportFacts {
  int mediaType = 0;
  bool isTcpTurn = false;          // the side's own turn (its alternation or transport flag)
  int proxyType = 0;               // the configured proxy; 0: none
  bool callUdpUnanswered = false;  // a channel of the call found the UDP relay unanswered
};

// TCP on the side's own turn, behind any proxy, and for a call channel once the call's UDP relay
// went unanswered (so that the call waits for an unanswered UDP relay once); else UDP.
bool RelayUsesTcp(const RelayTransportFacts& facts);

// What the check finds of the connection a side holds (a relay one, or a direct receiver).
struct RelayConnectionFacts {
  int mediaType = 0;
  bool isUdpRelay = false;         // a UDP connection to a relay
  bool isAnswered = false;         // its far end answered
  bool hasFailed = false;          // it reports itself disconnected or dead
  bool callUdpUnanswered = false;  // a channel of the call found the UDP relay unanswered
};

enum class RelayStep {
  kKeep,       // the connection stays
  kSameRelay,  // released and made again to the same relay, by TCP (RelayUsesTcp)
  kFallBack,   // released and replaced as the side falls back (the next relay, or direct again)
};

struct RelayCheck {
  RelayStep step = RelayStep::kKeep;
  // The side notes the call's UDP relay unanswered (CallFacts) before it falls back.
  bool notesCallUdpUnanswered = false;
};

// A failed connection falls back; a call channel's unanswered UDP relay connection that failed
// tells the call. A live one stays, unless it is a call channel's unanswered UDP relay connection
// and another channel of the call found the UDP relay unanswered meanwhile: the same relay by TCP
// at once, rather than a wait of its own.
RelayCheck CheckRelayConnection(const RelayConnectionFacts& facts);

}  // namespace velotrix::peerworks
