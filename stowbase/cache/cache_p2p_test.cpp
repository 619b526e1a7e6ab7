#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "cache/cache_p2p_impl.h"
#include "platform/clock.h"
#include "stowbase/testing/contact_cache_test_support.h"

namespace velotrix {
namespace {

class CacheP2PTest : public ::testing::Test {
 protected:
  CacheP2PTest() : links_(std::make_shared<testing::FakeCacheLinks>()), p2p_(links_) {}

  P2PLinkParams Params(int peer, uint32_t publicIp, uint16_t publicPort) {
    P2PLinkParams params;
    params.peerId = peer;
    params.publicIp = publicIp;
    params.publicPort = publicPort;
    params.privateIp = 0x0A000001;
    params.privatePort = 4000;
    params.upnp = 1;
    return params;
  }

  // An offer with `peer`, audio, the user's id above every peer's of these tests: a received
  // offer that crosses the user's stands.
  OfferTaken Offer(int peer, bool made, int ownId = 100000) {
    return p2p_.OfferCall(peer, made, /*isVideo=*/false, ownId);
  }

  std::shared_ptr<testing::FakeCacheLinks> links_;
  CCacheP2P p2p_;
};

TEST_F(CacheP2PTest, CallReadsCreateAZeroRecord) {
  CallInfo call;
  call.startTime = 9;
  p2p_.GetCallInfo(7, &call);
  EXPECT_EQ(call.startTime, 0u);
  EXPECT_EQ(call.local.audioChannelId, 0u);

  platform::ManualClock clock;
  platform::ScopedClock scoped(&clock);
  McuCallInfo info;
  info.audioChannelId = 11;
  info.videoChannelId = 12;
  info.callType = 1;
  p2p_.SetCallChannelIds(7, info);
  p2p_.SetLocalMcuInfo(7, info);
  McuAddress relay{1, 2, 3, 4000};
  p2p_.SetPeerAudioMcu(7, relay);
  EXPECT_EQ(p2p_.MarkCallStart(7).startTime, 1700000000u);
  clock.AdvanceMs(65000);
  EXPECT_EQ(p2p_.MarkCallEnd(7).endTime, 1700000065u);

  McuCallInfo ids;
  ids.callType = 2;
  p2p_.GetCallChannelIds(7, &ids);
  EXPECT_EQ(ids.audioChannelId, 11u);
  EXPECT_EQ(ids.callType, 2);  // the rest of the output untouched
  McuCallInfo peer;
  p2p_.GetPeerMcuInfo(7, &peer);
  EXPECT_EQ(peer.audioMcuIp2, 3u);
  EXPECT_EQ(peer.audioMcuPort, 4000);
  EXPECT_EQ(peer.videoMcuPort, 0);

  p2p_.RemoveCall(7);
  p2p_.GetCallInfo(7, &call);
  EXPECT_EQ(call.endTime, 0u);
}

// Each end of a call against each phase it may find: a hang-up of either side ends the call in
// every phase, the Switch's own end (a stall, the peer gone) the user's offer or a running call,
// a rejection the other side's offer, and only the first end counts.
TEST_F(CacheP2PTest, CallEndsOnlyAtItsFirstEndOfAFittingKind) {
  enum class Start { kMade, kReceived, kReceivedShown, kRunning };
  const struct {
    Start start;
    CallEndKind kind;
    CallEnd end;
  } kCases[] = {
      {Start::kMade, CallEndKind::kHangUp, CallEnd::kFirst},
      {Start::kMade, CallEndKind::kLost, CallEnd::kFirst},
      {Start::kMade, CallEndKind::kPeerReject, CallEnd::kFirst},
      {Start::kMade, CallEndKind::kPeerHangUp, CallEnd::kFirst},
      {Start::kMade, CallEndKind::kReject, CallEnd::kOtherCall},
      {Start::kReceived, CallEndKind::kPeerHangUp, CallEnd::kFirstUnshown},
      {Start::kReceived, CallEndKind::kReject, CallEnd::kFirstUnshown},
      {Start::kReceived, CallEndKind::kHangUp, CallEnd::kFirstUnshown},
      {Start::kReceived, CallEndKind::kLost, CallEnd::kOtherCall},
      {Start::kReceived, CallEndKind::kPeerReject, CallEnd::kOtherCall},
      {Start::kReceivedShown, CallEndKind::kPeerHangUp, CallEnd::kFirst},
      {Start::kReceivedShown, CallEndKind::kReject, CallEnd::kFirst},
      {Start::kReceivedShown, CallEndKind::kHangUp, CallEnd::kFirst},
      {Start::kRunning, CallEndKind::kHangUp, CallEnd::kFirst},
      {Start::kRunning, CallEndKind::kLost, CallEnd::kFirst},
      {Start::kRunning, CallEndKind::kPeerHangUp, CallEnd::kFirst},
      {Start::kRunning, CallEndKind::kReject, CallEnd::kOtherCall},
      {Start::kRunning, CallEndKind::kPeerReject, CallEnd::kOtherCall},
  };
  constexpr CallEndKind kAllKinds[] = {CallEndKind::kHangUp, CallEndKind::kReject,
                                       CallEndKind::kPeerHangUp, CallEndKind::kPeerReject,
                                       CallEndKind::kLost};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << "start " << static_cast<int>(c.start) << ", end " << static_cast<int>(c.kind));
    Offer(7, /*made=*/c.start == Start::kMade);
    if (c.start == Start::kReceivedShown) {
      ASSERT_TRUE(p2p_.ShowReceivedOffer(7).show);
    }
    if (c.start == Start::kRunning) p2p_.AnswerCall(7);
    EXPECT_EQ(p2p_.EndCall(7, c.kind).end, c.end);
    if (c.end == CallEnd::kOtherCall) continue;
    for (CallEndKind later : kAllKinds) {
      EXPECT_EQ(p2p_.EndCall(7, later).end, CallEnd::kEndedBefore);
    }
    EXPECT_FALSE(p2p_.ShowReceivedOffer(7).show);
  }
}

// The user's side ends a call, and the user calls the peer again at once. The peer may have ended
// that call on its own at the same moment, and its hang-up then comes after the new offer went
// out: it ends nothing of the new offer. Any other word of the peer's first says no such hang-up
// is on its way, and a hang-up then ends the offer.
TEST_F(CacheP2PTest, PeersHangUpOfTheCallTheUserEndedLeavesTheNextOffer) {
  enum class Between { kNothing, kPeersHangUp, kPeersOffer };
  const struct {
    const char* name;
    bool running;      // the ended call ran; else the user declined the peer's offer
    CallEndKind kind;  // the user's side's end of it
    Between between;   // what came of the peer's before the new offer
    bool answered;     // the peer answered the new offer before the hang-up came
    CallEnd hangUp;    // what the peer's hang-up, behind the new offer, finds
  } kCases[] = {
      {"hung up", true, CallEndKind::kHangUp, Between::kNothing, false, CallEnd::kOtherCall},
      {"stall", true, CallEndKind::kLost, Between::kNothing, false, CallEnd::kOtherCall},
      {"declined", false, CallEndKind::kReject, Between::kNothing, false, CallEnd::kOtherCall},
      {"its hang-up came first", true, CallEndKind::kHangUp, Between::kPeersHangUp, false,
       CallEnd::kFirst},
      {"its offer came between", true, CallEndKind::kLost, Between::kPeersOffer, false,
       CallEnd::kFirst},
      {"it answered the new offer", true, CallEndKind::kLost, Between::kNothing, true,
       CallEnd::kFirst},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CCacheP2P p2p(links_);
    p2p.OfferCall(7, /*made=*/c.running, /*isVideo=*/false, 100000);
    if (c.running) {
      ASSERT_TRUE(p2p.AnswerCall(7));
    } else {
      ASSERT_TRUE(p2p.ShowReceivedOffer(7).show);
    }
    ASSERT_EQ(p2p.EndCall(7, c.kind).end, CallEnd::kFirst);
    if (c.between == Between::kPeersHangUp) {
      EXPECT_EQ(p2p.EndCall(7, CallEndKind::kPeerHangUp).end, CallEnd::kEndedBefore);
    }
    if (c.between == Between::kPeersOffer) {
      p2p.OfferCall(7, /*made=*/false, /*isVideo=*/false, 100000);
      ASSERT_EQ(p2p.EndCall(7, CallEndKind::kReject).end, CallEnd::kFirstUnshown);
      // Its offer ended by the user's side too: its withdrawal may cross that, once.
      EXPECT_EQ(p2p.EndCall(7, CallEndKind::kPeerHangUp).end, CallEnd::kEndedBefore);
    }
    ASSERT_EQ(p2p.OfferCall(7, /*made=*/true, /*isVideo=*/false, 100000), OfferTaken::kFollowed);
    if (c.answered) {
      ASSERT_TRUE(p2p.AnswerCall(7));
    }
    EXPECT_EQ(p2p.EndCall(7, CallEndKind::kPeerHangUp).end, c.hangUp);
    // Once: the peer's next hang-up ends the new call.
    if (c.hangUp == CallEnd::kOtherCall) {
      EXPECT_EQ(p2p.EndCall(7, CallEndKind::kPeerHangUp).end, CallEnd::kFirst);
    }
  }
}

TEST_F(CacheP2PTest, OfferIsShownOnceWhileItWaitsAndAPeerWithoutOfferIsNotFollowed) {
  EXPECT_TRUE(p2p_.ShowReceivedOffer(7).show);
  EXPECT_EQ(p2p_.EndCall(7, CallEndKind::kPeerHangUp).end, CallEnd::kFirst);
  EXPECT_EQ(p2p_.EndCall(7, CallEndKind::kHangUp).end, CallEnd::kFirst);

  Offer(7, /*made=*/false);
  EXPECT_TRUE(p2p_.ShowReceivedOffer(7).show);
  EXPECT_FALSE(p2p_.ShowReceivedOffer(7).show);
  // The user's offer made after it was shown, even of the smaller id, yields to it: the user
  // interface shows the peer's as the call that stands.
  EXPECT_EQ(Offer(7, /*made=*/true, /*ownId=*/1), OfferTaken::kYields);
  EXPECT_FALSE(p2p_.ShowReceivedOffer(7).show);
  // The call records come and go beside it.
  p2p_.MarkCallStart(7);
  p2p_.RemoveCall(7);
  p2p_.AnswerCall(7);
  EXPECT_EQ(p2p_.EndCall(7, CallEndKind::kPeerHangUp).end, CallEnd::kFirst);
  // Answering an ended call does not start it again.
  p2p_.AnswerCall(7);
  EXPECT_EQ(p2p_.EndCall(7, CallEndKind::kHangUp).end, CallEnd::kEndedBefore);
}

// An end tells in the same step how the call's record tells of it: a first hang-up of a started
// call its seconds (and the call's end time is set), every other first end no length.
TEST_F(CacheP2PTest, EndCallGivesTheRecordOfTheEnd) {
  platform::ManualClock clock;
  platform::ScopedClock scoped(&clock);
  enum class Start { kNone, kMade, kReceived, kRunning, kRunningStarted };
  const struct {
    const char* name;
    Start start;
    CallEndKind kind;
    CallEnd end;
    ChatHandleType handleType;
    int32_t seconds;
  } kCases[] = {
      {"started running call", Start::kRunningStarted, CallEndKind::kHangUp, CallEnd::kFirst,
       ChatHandleType::kEndedAfterStart, 65},
      {"peer ends it", Start::kRunningStarted, CallEndKind::kPeerHangUp, CallEnd::kFirst,
       ChatHandleType::kEndedAfterStart, 65},
      {"answered, not started", Start::kRunning, CallEndKind::kHangUp, CallEnd::kFirst,
       ChatHandleType::kEndedBeforeStart, 0},
      {"offer withdrawn", Start::kMade, CallEndKind::kHangUp, CallEnd::kFirst,
       ChatHandleType::kEndedBeforeStart, 0},
      {"offer declined", Start::kMade, CallEndKind::kPeerReject, CallEnd::kFirst,
       ChatHandleType::kRejected, 0},
      {"offer unshown, withdrawn", Start::kReceived, CallEndKind::kPeerHangUp,
       CallEnd::kFirstUnshown, ChatHandleType::kEndedBeforeStart, 0},
      {"not followed, started", Start::kNone, CallEndKind::kPeerHangUp, CallEnd::kFirst,
       ChatHandleType::kEndedAfterStart, 65},
  };
  int peer = 100;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ++peer;
    if (c.start != Start::kNone) Offer(peer, /*made=*/c.start != Start::kReceived);
    if (c.start == Start::kRunning || c.start == Start::kRunningStarted) p2p_.AnswerCall(peer);
    if (c.start == Start::kRunningStarted || c.start == Start::kNone) p2p_.MarkCallStart(peer);
    clock.AdvanceMs(65000);
    const CallEndResult ended = p2p_.EndCall(peer, c.kind);
    EXPECT_EQ(ended.end, c.end);
    EXPECT_EQ(ended.handleType, c.handleType);
    EXPECT_EQ(ended.seconds, c.seconds);
    CallInfo call;
    p2p_.GetCallInfo(peer, &call);
    if (c.handleType == ChatHandleType::kEndedAfterStart) {
      EXPECT_EQ(call.endTime - call.startTime, 65u);
    }
    // A late end finds no record to make.
    EXPECT_TRUE(IsLateCallEnd(p2p_.EndCall(peer, c.kind).end) || c.start == Start::kNone);
  }
}

// Two users call each other at once, in each order the two offers can reach the blackboard: the
// smaller id's offer stands on both sides. The user's offer that yields is not sent, or, sent
// already, withdrawn once when the peer's is shown (also when that one ended on its way); the
// peer's that yields is dropped. A peer's offer shown before the user's call reached the
// blackboard stands over it whatever the ids: the user interface shows it as the call that stands.
TEST_F(CacheP2PTest, CrossingOffersLeaveTheSmallerIdsOfferStanding) {
  constexpr int kPeer = 2002;
  const struct {
    const char* name;
    int ownId;
    bool madeFirst;
    bool peerEndsBeforeShown;
    bool shownBeforeMade;  // the peer's offer in and shown before the user's
    OfferTaken made;
    OfferTaken received;
    bool show;
    bool withdrawOwn;
  } kCases[] = {
      {"own offer out, own stands", 1001, true, false, false, OfferTaken::kFollowed,
       OfferTaken::kYields, false, false},
      {"own offer out, peer's stands", 3003, true, false, false, OfferTaken::kFollowed,
       OfferTaken::kFollowed, true, true},
      {"own offer out, peer's stands and ends unshown", 3003, true, true, false,
       OfferTaken::kFollowed, OfferTaken::kFollowed, false, true},
      {"peer's offer in, own stands", 1001, false, false, false, OfferTaken::kFollowed,
       OfferTaken::kFollowed, false, false},
      {"peer's offer in, peer's stands", 3003, false, false, false, OfferTaken::kYields,
       OfferTaken::kFollowed, true, false},
      {"peer's offer in and shown, own would stand", 1001, false, false, true, OfferTaken::kYields,
       OfferTaken::kFollowed, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CCacheP2P p2p(links_);
    OfferTaken made;
    OfferTaken received;
    ReceivedOffer shownFirst;
    if (c.madeFirst) {
      made = p2p.OfferCall(kPeer, /*made=*/true, /*isVideo=*/true, c.ownId);
      received = p2p.OfferCall(kPeer, /*made=*/false, /*isVideo=*/false, c.ownId);
    } else {
      received = p2p.OfferCall(kPeer, /*made=*/false, /*isVideo=*/false, c.ownId);
      if (c.shownBeforeMade) shownFirst = p2p.ShowReceivedOffer(kPeer);
      made = p2p.OfferCall(kPeer, /*made=*/true, /*isVideo=*/true, c.ownId);
    }
    EXPECT_EQ(made, c.made);
    EXPECT_EQ(received, c.received);
    if (c.peerEndsBeforeShown) {
      EXPECT_EQ(p2p.EndCall(kPeer, CallEndKind::kPeerHangUp).end, CallEnd::kFirstUnshown);
    }
    const ReceivedOffer offer = c.shownBeforeMade ? shownFirst : p2p.ShowReceivedOffer(kPeer);
    EXPECT_EQ(offer.show, c.show);
    EXPECT_EQ(offer.withdrawOwn, c.withdrawOwn);
    EXPECT_TRUE(!offer.withdrawOwn || offer.ownIsVideo);  // the user's offer was the video one
    EXPECT_FALSE(p2p.ShowReceivedOffer(kPeer).withdrawOwn);
    // The offer that stands is the one answered: the peer's withdrawal of its own, which yielded,
    // ends nothing here; a second hang-up of the peer's would end it.
    const bool ownStands = c.ownId < kPeer && !c.shownBeforeMade;
    if (ownStands) {
      EXPECT_EQ(p2p.EndCall(kPeer, CallEndKind::kPeerHangUp).end, CallEnd::kOtherCall);
    }
    EXPECT_EQ(p2p.AnswerCall(kPeer), !c.peerEndsBeforeShown);
    EXPECT_EQ(p2p.IsCallRunning(kPeer), !c.peerEndsBeforeShown);
  }
}

// The receive thread's end of a call (the peer's hang-up) and the Switch's (a stall) at once:
// exactly one of them is the first, every time.
TEST_F(CacheP2PTest, TwoEndsAtOnceHaveOneFirst) {
  constexpr int kCalls = 500;
  for (int call = 0; call < kCalls; ++call) {
    Offer(7, /*made=*/true);
    p2p_.AnswerCall(7);
    std::atomic<int> firsts{0};
    std::atomic<bool> go{false};
    auto end = [&](CallEndKind kind) {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      if (p2p_.EndCall(7, kind).end == CallEnd::kFirst)
        firsts.fetch_add(1, std::memory_order_relaxed);
    };
    std::thread peer(end, CallEndKind::kPeerHangUp);
    std::thread own(end, CallEndKind::kHangUp);
    go.store(true, std::memory_order_release);
    peer.join();
    own.join();
    ASSERT_EQ(firsts.load(), 1) << "call " << call;
  }
}

TEST_F(CacheP2PTest, OtherKindsShareOneTableForUploadsAndDownloads) {
  FileChannelRecord record;
  record.fileName = "group.doc";
  p2p_.SetServerUpload(kTransferGroupFile, 900, 1, record);
  FileChannelRecord read;
  p2p_.GetServerDownload(kTransferGroupFile, 900, 1, &read);
  EXPECT_EQ(read.fileName, "group.doc");
  p2p_.SetServerDownloadPath(kTransferGroupFile, 900, 1, "/tmp/g");
  p2p_.GetServerUpload(kTransferGroupFile, 900, 1, &read);
  EXPECT_TRUE(read.ready);

  // Kind 3 keeps uploads and downloads apart.
  record.fileMd5 = "0cc175b9c0f1b6a831c399e269772661";
  p2p_.SetServerUpload(kTransferOfflineFile, 5, 1, record);
  p2p_.GetServerDownload(kTransferOfflineFile, 5, 1, &read);
  EXPECT_EQ(read.fileName, "");
  EXPECT_FALSE(p2p_.IsServerDownloadReady(5, 1));  // the read created it, not ready
  p2p_.SetServerDownloadPath(kTransferOfflineFile, 5, 1, "/tmp/a");
  EXPECT_TRUE(p2p_.IsServerDownloadReady(5, 1));
  p2p_.RemoveServerDownload(kTransferOfflineFile, 5, 1);
  EXPECT_FALSE(p2p_.IsServerDownloadReady(5, 1));
  p2p_.SetServerUploadText(kTransferOfflineFile, 5, 1, "srv>1");
  p2p_.SetServerUploadProgress(kTransferOfflineFile, 5, 1, 4096, 12.5f);
  p2p_.GetServerUpload(kTransferOfflineFile, 5, 1, &read);
  EXPECT_EQ(read.localFileName, "srv>1");
  EXPECT_EQ(read.fileMd5, record.fileMd5);  // the upload session reads its checksum back
  EXPECT_EQ(read.position, 4096u);
  EXPECT_EQ(read.rate, 12.5f);  // a fraction of a KB/s is kept
}

TEST_F(CacheP2PTest, OfferedDownloadIsFoundByItsSenderNameSizeAndTime) {
  FileChannelRecord offer;
  offer.localFileName = "f7.dat";
  offer.offerFrom = 2002;
  offer.fileLength = 100;
  offer.offerTime = 1600000000;
  p2p_.SetServerDownload(kTransferOfflineFile, 2002, 40, offer);
  offer.offerFrom = 2003;
  p2p_.SetServerDownload(kTransferGroupFile, 77, 41, offer);
  FileChannelRecord upload;  // the own group upload of that name, offered by nobody
  upload.localFileName = "f8.dat";
  p2p_.SetServerUpload(kTransferGroupFile, 77, 42, upload);
  const struct {
    const char* name;
    short kind;
    int id;
    uint32_t from;
    const char* serverName;
    uint32_t size;
    uint32_t time;
    int channel;
    std::vector<int> replaced;
  } cases[] = {
      {"the same user offer", 3, 2002, 2002, "f7.dat", 100, 1600000000, 40, {}},
      {"the same group offer", 4, 77, 2003, "f7.dat", 100, 1600000000, 41, {}},
      {"another size", 3, 2002, 2002, "f7.dat", 101, 1600000000, 0, {40}},
      {"another time", 4, 77, 2003, "f7.dat", 100, 1600000001, 0, {41}},
      {"another file", 3, 2002, 2002, "f9.dat", 100, 1600000000, 0, {}},
      {"another sender", 4, 77, 2002, "f7.dat", 100, 1600000000, 0, {}},
      {"another group", 4, 78, 2003, "f7.dat", 100, 1600000000, 0, {}},
      {"an upload", 4, 77, 0, "f8.dat", 0, 0, 0, {}},
      {"no name", 3, 2002, 2002, "", 100, 1600000000, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileChannelRecord again;
    again.offerFrom = c.from;
    again.localFileName = c.serverName;
    again.fileLength = c.size;
    again.offerTime = c.time;
    std::vector<int> replaced = {99};
    EXPECT_EQ(p2p_.FindServerDownload(c.kind, c.id, again, &replaced), c.channel);
    EXPECT_EQ(replaced, c.replaced);
  }
}

TEST_F(CacheP2PTest, PeerChannels) {
  FileChannelRecord offer;
  offer.fileName = "a.txt";
  p2p_.SetOutgoingChannel(3, 10, offer);
  EXPECT_TRUE(p2p_.IsFileOffered(3, "a.txt"));
  EXPECT_FALSE(p2p_.IsFileOffered(3, "b.txt"));
  EXPECT_FALSE(p2p_.IsOutgoingChannelReady(3, 10));
  p2p_.SetOutgoingChannelAddress(3, 10, PeerAddress{1, 2, 3, 80});
  EXPECT_TRUE(p2p_.IsOutgoingChannelReady(3, 10));
  EXPECT_FALSE(p2p_.HasIncomingChannel(3, 10));
  p2p_.SetIncomingChannel(3, 11, offer);
  EXPECT_FALSE(p2p_.IsIncomingChannelReady(3, 11));
  p2p_.SetIncomingChannelPath(3, 11, "/home/a/a.txt");
  EXPECT_TRUE(p2p_.IsIncomingChannelReady(3, 11));
  p2p_.RemoveOutgoingChannels(3);
  EXPECT_FALSE(p2p_.HasOutgoingChannel(3, 10));
  p2p_.RemoveIncomingChannel(3, 11);
  EXPECT_FALSE(p2p_.HasIncomingChannel(3, 11));
}

TEST_F(CacheP2PTest, TransferSlotsAndPendingQueue) {
  links_->transferMax = 5;
  EXPECT_FALSE(p2p_.IsTransferLimitReached(4));
  for (int channel = 1; channel <= 5; ++channel) p2p_.CountTransfer(4, channel, true, true);
  EXPECT_TRUE(p2p_.IsTransferLimitReached(4));
  EXPECT_TRUE(p2p_.IsOutgoingChannelReady(4, 3));  // the slot marks the channel ready
  p2p_.CountTransfer(4, 5, true, false);
  EXPECT_FALSE(p2p_.IsTransferLimitReached(4));
  p2p_.CountTransfer(6, 1, false, false);  // never counted: stays without a count
  links_->transferMax = 0;
  EXPECT_FALSE(p2p_.IsTransferLimitReached(6));
  p2p_.CountTransfer(6, 1, false, true);  // an offline upload: the user upload table
  FileChannelRecord upload;
  p2p_.GetServerUpload(kTransferOfflineFile, 6, 1, &upload);
  EXPECT_TRUE(upload.ready);

  p2p_.QueuePendingTransfer(4, PendingTransfer{4, 7, kTransferPeerFile});
  p2p_.QueuePendingTransfer(4, PendingTransfer{4, 8, kTransferOfflineFile});
  p2p_.QueuePendingTransfer(4, PendingTransfer{4, 9, kTransferPeerFile});
  p2p_.RemovePendingTransfer(4, 8, kTransferPeerFile);  // kind differs: stays
  p2p_.RemovePendingTransfer(4, 9, kTransferPeerFile);
  PendingTransfer next;
  ASSERT_EQ(p2p_.PopPendingTransfer(4, &next), 1);
  EXPECT_EQ(next.channelId, 7);
  ASSERT_EQ(p2p_.PopPendingTransfer(4, &next), 1);
  EXPECT_EQ(next.channelId, 8);
  EXPECT_EQ(p2p_.PopPendingTransfer(4, &next), 0);
}

TEST_F(CacheP2PTest, LinkStatesAndProbeRounds) {
  EXPECT_FALSE(p2p_.IsLinkReached(9));
  EXPECT_FALSE(p2p_.IsLinkFailed(9));
  EXPECT_FALSE(p2p_.IsLinkPending(9));
  EXPECT_FALSE(p2p_.CountLinkProbe(9, nullptr));

  p2p_.SetLinkState(Params(9, 0xC0A80001, 5000));
  EXPECT_TRUE(p2p_.IsLinkPending(9));
  P2PLinkState link;
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(p2p_.CountLinkProbe(9, &link));
    EXPECT_EQ(link.probeCount, round);
    EXPECT_EQ(link.state, kLinkPending);
  }
  ASSERT_TRUE(p2p_.CountLinkProbe(9, &link));  // the fourth round gives the link up
  EXPECT_EQ(link.state, kLinkFailed);
  EXPECT_TRUE(p2p_.IsLinkFailed(9));

  p2p_.SetLinkReached(9, 0x01020304, 7000);  // another address: the port stays
  ASSERT_TRUE(p2p_.GetLinkState(9, &link));
  EXPECT_EQ(link.state, kLinkReached);
  EXPECT_EQ(link.publicPort, 5000);
  p2p_.SetLinkReached(9, static_cast<int>(0xC0A80001), 7001);
  ASSERT_TRUE(p2p_.GetLinkState(9, &link));
  EXPECT_EQ(link.publicPort, 7001);
  ASSERT_TRUE(p2p_.CountLinkProbe(9, &link));  // a reached link stays reached
  EXPECT_EQ(link.state, kLinkReached);

  for (int round = 0; round < 300; ++round) p2p_.CountLinkProbe(9, &link);
  EXPECT_EQ(link.probeCount, 255);  // never wraps back to "no probes"
  p2p_.ResetLinkState(9);
  ASSERT_TRUE(p2p_.GetLinkState(9, &link));
  EXPECT_EQ(link.probeCount, 0);
  EXPECT_EQ(link.state, kLinkPending);
  p2p_.SetLinkFailed(9);
  EXPECT_TRUE(p2p_.IsLinkFailed(9));
  p2p_.ClearLinkStates2();
  EXPECT_FALSE(p2p_.GetLinkState(9, &link));
}

TEST_F(CacheP2PTest, RelayServersWrapAround) {
  McuServerInfo server;
  EXPECT_EQ(p2p_.GetFirstMcuServer(&server), -1);
  EXPECT_EQ(p2p_.GetNextMcuServer(0, &server), static_cast<unsigned>(-1));
  p2p_.SetMcuServers(McuServerInfo{1, 0, 0, 10});
  p2p_.SetMcuServers(McuServerInfo{2, 0, 0, 20});
  EXPECT_EQ(p2p_.GetFirstMcuServer(&server), 0);
  EXPECT_EQ(server.ip0, 1u);
  EXPECT_EQ(p2p_.GetNextMcuServer(0, &server), 1u);
  EXPECT_EQ(server.port, 20);
  EXPECT_EQ(p2p_.GetNextMcuServer(1, &server), 0u);
  EXPECT_EQ(server.port, 10);
}

TEST_F(CacheP2PTest, NatData) {
  EXPECT_EQ(p2p_.GetNatInfo().natIp, 0u);
  p2p_.SetNatAddress2(static_cast<int>(0xC0000201), static_cast<short>(60000));
  p2p_.SetLocalIp(0x7F000001);
  p2p_.SetLocalUdpPort(5000);
  p2p_.SetNatType(2);
  const NatInfo nat = p2p_.GetNatInfo();
  EXPECT_EQ(nat.natIp, 0xC0000201u);
  EXPECT_EQ(nat.natUdpPort, 60000);
  EXPECT_EQ(nat.localIp, 0x7F000001u);
  EXPECT_EQ(p2p_.GetNatType(), 2);
  EXPECT_FALSE(p2p_.GetUpnpFlag());
}

// The server library, the Switch, the peer-to-peer hub and a channel thread at once, on a few
// peers. Run under ThreadSanitizer this finds any unguarded access; here it also checks that the
// balanced transfer counts come back to zero and that no probe count wrapped.
TEST_F(CacheP2PTest, FourThreadsAtOnce) {
  links_->transferMax = 3;
  constexpr int kPeers = 4;
  constexpr int kSteps = 4000;
  auto worker = [this](unsigned seed) {
    std::mt19937 random(seed);
    for (int step = 0; step < kSteps; ++step) {
      const int peer = static_cast<int>(random() % kPeers);
      const int channel = static_cast<int>(random() % 3);
      P2PLinkState link;
      FileChannelRecord record;
      PendingTransfer pending;
      CallInfo call;
      McuServerInfo relay;
      switch (random() % 12) {
        case 0:
          p2p_.SetLinkState(Params(peer, 0x01010101, 4000));
          break;
        case 1:
          p2p_.CountLinkProbe(peer, &link);
          break;
        case 2:
          p2p_.SetLinkReached(peer, 0x01010101, 4001);
          break;
        case 3:
          p2p_.GetLinkState(peer, &link);
          p2p_.IsLinkFailed(peer);
          break;
        case 4:
          // A started transfer always ends on the same thread, so the counts balance.
          p2p_.CountTransfer(peer, channel, true, true);
          p2p_.IsTransferLimitReached(peer);
          p2p_.CountTransfer(peer, channel, true, false);
          break;
        case 5:
          p2p_.QueuePendingTransfer(peer, PendingTransfer{peer, channel, kTransferPeerFile});
          p2p_.PopPendingTransfer(peer, &pending);
          break;
        case 6:
          p2p_.SetOutgoingChannelProgress(peer, channel, step, 10);
          p2p_.GetOutgoingChannel(peer, channel, &record);
          p2p_.IsFileOffered(peer, "x");
          break;
        case 7:
          p2p_.SetServerUploadProgress(kTransferOfflineFile, peer, channel, step, 1);
          p2p_.GetServerDownload(kTransferGroupFile, peer, channel, &record);
          break;
        case 8:
          p2p_.MarkCallStart(peer);
          p2p_.GetCallInfo(peer, &call);
          break;
        case 9:
          p2p_.RemoveCall(peer);
          p2p_.RemoveOutgoingChannel(peer, channel);
          break;
        case 10:
          p2p_.SetNatAddress(step, static_cast<short>(step));
          p2p_.GetNatInfo();
          break;
        case 11:
          if (step % 50 == 0) p2p_.SetMcuServers(McuServerInfo{1, 2, 3, 4});
          p2p_.GetNextMcuServer(static_cast<unsigned>(step % 7), &relay);
          break;
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned seed = 1; seed <= 4; ++seed) threads.emplace_back(worker, seed);
  for (std::thread& thread : threads) thread.join();

  links_->transferMax = 1;
  for (int peer = 0; peer < kPeers; ++peer) {
    EXPECT_FALSE(p2p_.IsTransferLimitReached(peer)) << peer;
    P2PLinkState link;
    if (p2p_.GetLinkState(peer, &link)) {
      EXPECT_LE(link.state, kLinkFailed);
    }
  }
}

}  // namespace
}  // namespace velotrix
