// The relay fall-back rule both sides of a channel follow: the transport a relay connection takes,
// and the step the once-a-second check takes with the connection a side holds.
#include "relay_fall_back.h"

#include <gtest/gtest.h>

#include "peerworks/wire/datagram.h"

namespace velotrix::peerworks {
namespace {

constexpr int kAudio = P2P_MEDIA_AUDIO;
constexpr int kVideo = P2P_MEDIA_VIDEO;
constexpr int kFile = P2P_MEDIA_FILE;

TEST(RelayFallBack, TcpOnTheSidesTurnBehindAProxyAndForACallWhoseUdpRelayWentUnanswered) {
  struct Case {
    const char* name;
    RelayTransportFacts facts;  // media type, TCP turn, proxy type, call's UDP relay unanswered
    bool usesTcp;
  };
  const Case cases[] = {
      {"call, UDP turn", {kAudio, false, 0, false}, false},
      {"call, TCP turn", {kAudio, true, 0, false}, true},
      {"call behind an HTTP proxy", {kVideo, false, 1, false}, true},
      {"audio call, its UDP relay unanswered", {kAudio, false, 0, true}, true},
      {"video call, its UDP relay unanswered", {kVideo, false, 0, true}, true},
      {"file beside a call whose UDP relay went unanswered", {kFile, false, 0, true}, false},
      {"file, TCP turn", {kFile, true, 0, false}, true},
      {"file behind a SOCKS5 proxy", {kFile, false, 3, false}, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RelayUsesTcp(row.facts), row.usesTcp);
  }
}

TEST(RelayFallBack, CheckKeepsTakesTheSameRelayByTcpOrFallsBack) {
  // The facts: media type, UDP relay, answered, failed, and whether the call knows (another of
  // its channels found the UDP relay unanswered).
  struct Case {
    const char* name;
    RelayConnectionFacts facts;
    RelayStep step;
    bool notesCallUdpUnanswered;
  };
  constexpr RelayStep kKeep = RelayStep::kKeep;
  constexpr RelayStep kSameRelay = RelayStep::kSameRelay;
  constexpr RelayStep kFallBack = RelayStep::kFallBack;
  const Case cases[] = {
      {"answered UDP relay", {kAudio, true, true, false, true}, kKeep, false},
      {"UDP relay waiting", {kAudio, true, false, false, false}, kKeep, false},
      {"UDP relay waiting, call knows", {kAudio, true, false, false, true}, kSameRelay, false},
      {"video, UDP waiting, call knows", {kVideo, true, false, false, true}, kSameRelay, false},
      {"TCP or direct, call knows", {kAudio, false, false, false, true}, kKeep, false},
      {"file, UDP waiting, call knows", {kFile, true, false, false, true}, kKeep, false},
      {"UDP relay failed unanswered", {kAudio, true, false, true, false}, kFallBack, true},
      {"the same, call knew", {kAudio, true, false, true, true}, kFallBack, true},
      {"UDP relay failed after answer", {kAudio, true, true, true, false}, kFallBack, false},
      {"TCP or direct failed", {kAudio, false, false, true, false}, kFallBack, false},
      {"file, UDP failed unanswered", {kFile, true, false, true, false}, kFallBack, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const RelayCheck check = CheckRelayConnection(row.facts);
    EXPECT_EQ(check.step, row.step);
    EXPECT_EQ(check.notesCallUdpUnanswered, row.notesCallUdpUnanswered);
  }
}

}  // namespace
}  // namespace velotrix::peerworks
