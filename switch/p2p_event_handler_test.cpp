// The peer-to-peer event handler: the signalling events become their commands (probing the peer
// first where the exchange says so, and repeating the last step only while the link is pending);
// finished transfers leave a chat record for files, none for chat pictures.
#include "p2p_event_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "peerworks/peerworks.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/chat_record.h"
#include "switch/testing/switch_test_support.h"
#include "uplinker/c2s_commands.h"

namespace velotrix::testing {
namespace {

class P2PEventHandlerTest : public SwitchFixture {
 protected:
  void Handle(int type, const std::string& data) {
    CP2PEventHandler handler(&Context());
    handler.Handle(type, data);
  }
};

// The events sent on as one signalling command each, with the data unchanged (`probes`: the
// peer's addresses are probed once more first): the mapping the system must have.
struct SignalEvent {
  int event;
  int command;
  bool probes;
};
constexpr SignalEvent kSignals[] = {
    {P2PEVT_AUDIO_RELAY_CHANGED, C2S_USER_DATA_AUDIO_MCU_CHANGE, false},
    {P2PEVT_VIDEO_RELAY_CHANGED, C2S_USER_DATA_VIDEO_MCU_CHANGE, false},
    {P2PEVT_RESERVED_222, C2S_USER_DATA_FILE_SDP, false},
    {P2PEVT_FILE_RECV_NO_ROUTE, C2S_USER_DATA_FILE_ACK, false},
    {P2PEVT_FILE_SEND_RELAY_READY, C2S_USER_DATA_FILE_SDP, false},
    {P2PEVT_P2P_START, C2S_USER_DATA_P2P_START, false},
    {P2PEVT_GOT_P2P_START, C2S_USER_DATA_P2P_START_ACK, true},
    {P2PEVT_GOT_P2P_START_ACK, C2S_USER_DATA_P2P_CMD, true},
    {P2PEVT_GOT_P2P_CMD, C2S_USER_DATA_P2P_CMD_ACK, true},
    {P2PEVT_GOT_P2P_FETCH, C2S_USER_DATA_P2P_FETCH_ACK, false},
};

// The events without a case in this handler: 234 is not used, P2PEVT_PEER_FREE is the hub's.
constexpr int kEventsWithoutACase[] = {234, P2PEVT_PEER_FREE};

// A code added to the range, or to our failure events, without a case fails here, as does a
// signal sent on without a line in the table above.
TEST_F(P2PEventHandlerTest, EveryEventIsForwardedHandledOrListedWithoutACase) {
  std::vector<int> events;
  for (int type = kFirstP2PEvent; type <= kLastP2PEvent; ++type) events.push_back(type);
  events.insert(events.end(), std::begin(kOwnP2PEvents), std::end(kOwnP2PEvents));
  for (int type : events) {
    SCOPED_TRACE(type);
    const bool forwarded =
        std::ranges::any_of(kSignals, [&](const SignalEvent& c) { return c.event == type; });
    const bool withoutACase =
        std::ranges::find(kEventsWithoutACase, type) != std::end(kEventsWithoutACase);
    CP2PEventHandler handler(&Context());
    EXPECT_EQ(handler.Handle(type, ""), forwarded      ? HandlerOutcome::kForwarded
                                        : withoutACase ? HandlerOutcome::kNoCase
                                                       : HandlerOutcome::kHandled);
  }
}

TEST_F(P2PEventHandlerTest, SignallingEventsBecomeTheirCommands) {
  for (const auto& c : kSignals) {
    SCOPED_TRACE(c.event);
    connection_.Clear();
    peerworks_.ClearLog();
    Handle(c.event, "2002");
    EXPECT_EQ(connection_.Requests(), (std::vector<SentRequest>{{c.command, "2002"}}));
    EXPECT_EQ(
        peerworks_.LogLines("McuMgr.ProbePeer"),
        c.probes ? std::vector<std::string>{"McuMgr.ProbePeer 2002"} : std::vector<std::string>{});
  }
}

TEST_F(P2PEventHandlerTest, LastStepRepeatsOnlyWhileTheLinkIsPending) {
  P2PLinkParams link;
  link.peerId = 2002;
  caches_->GetCacheP2P()->SetLinkState(link);
  Handle(P2PEVT_GOT_P2P_CMD_ACK, "2002");
  EXPECT_EQ(connection_.Requests(), (std::vector<SentRequest>{{C2S_USER_DATA_P2P_CMD, "2002"}}));

  connection_.Clear();
  caches_->GetCacheP2P()->SetLinkReached(2002, 0, 0);
  Handle(P2PEVT_GOT_P2P_CMD_ACK, "2002");
  EXPECT_TRUE(connection_.Requests().empty());
  EXPECT_EQ(peerworks_.LogLines("McuMgr.ProbePeer").size(), 2u);  // probed both times
}

TEST_F(P2PEventHandlerTest, EventsPassedToTheUserInterface) {
  Handle(P2PEVT_RESERVED_220, "a");
  Handle(P2PEVT_RESERVED_221, "b");
  Handle(P2PEVT_FILE_RECV_STARTED, FileKey(9, 2002, 1));
  EXPECT_EQ(TakeResults(),
            (std::vector<BusElement>{{UICODE_RESERVED_114, "a"},
                                     {UICODE_RESERVED_115, "b"},
                                     {UICODE_FILE_RECV_STARTED, FileKey(9, 2002, 1)}}));
}

TEST_F(P2PEventHandlerTest, ReceivedPictureWritesNoRecordAndSendsNoFileDone) {
  LogIn(1001);
  FileChannelRecord picture;
  picture.channelId = 9;
  picture.type = 2;
  caches_->GetCacheP2P()->SetIncomingChannel(2002, 9, picture);
  peerworks_.CreateRemoteFileChannel(2002, 9, 2);
  const int nextId = caches_->GetChatRecord()->NextChatMsgId();

  Handle(P2PEVT_FILE_RECV_DONE, FileKey(9, 2002, 2));
  EXPECT_EQ(TakeResults(),
            (std::vector<BusElement>{{UICODE_CHAT_IMAGE_RECEIVED, FileKey(9, 2002, 2)}}));
  EXPECT_TRUE(connection_.Requests().empty());
  EXPECT_EQ(peerworks_.CountRemoteFileChannels(2002), 0);
  EXPECT_EQ(caches_->GetChatRecord()->NextChatMsgId(), nextId + 1);  // no id was taken
  EXPECT_EQ(TakeRequests(), (std::vector<BusElement>{{SRVNOTE_RECENT_CONTACT_UPDATED, "2002"}}));
}

TEST_F(P2PEventHandlerTest, ReceivedFileIsRecordedAndConfirmedToThePeer) {
  LogIn(1001);
  FileChannelRecord file;
  file.channelId = 9;
  file.type = 1;
  file.localPath = "\\home\\a\\in\\report.pdf";
  caches_->GetCacheP2P()->SetIncomingChannel(2002, 9, file);
  const int nextId = caches_->GetChatRecord()->NextChatMsgId();

  Handle(P2PEVT_FILE_RECV_DONE, FileKey(9, 2002, 1));
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_FILE_RECEIVED, FileKey(9, 2002, 1)}}));
  EXPECT_EQ(connection_.Requests(),
            (std::vector<SentRequest>{{C2S_USER_DATA_FILE_DONE, FileKey(9, 2002, 1)}}));
  EXPECT_EQ(caches_->GetChatRecord()->NextChatMsgId(), nextId + 2);  // one record in between
}

TEST_F(P2PEventHandlerTest, SentEventWithoutARecordOnlyRemovesTheChannel) {
  peerworks_.CreateLocalFileChannel(2002, 9, 1);
  Handle(P2PEVT_FILE_SEND_DONE, FileKey(9, 2002, 1));
  EXPECT_TRUE(TakeResults().empty());
  EXPECT_TRUE(connection_.Requests().empty());
  EXPECT_EQ(peerworks_.CountLocalFileChannels(2002), 0);
}

TEST_F(P2PEventHandlerTest, SentFileIsRecordedAndReported) {
  LogIn(1001);
  FileChannelRecord file;
  file.channelId = 9;
  file.type = 1;
  file.fileName = "report.pdf";
  caches_->GetCacheP2P()->SetOutgoingChannel(2002, 9, file);
  Handle(P2PEVT_FILE_SEND_DONE, FileKey(9, 2002, 1));
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_FILE_SENT, FileKey(9, 2002, 1)}}));
  EXPECT_EQ(connection_.Commands(), std::vector<int>{C2S_USER_DATA_FILE_DONE});
  EXPECT_FALSE(caches_->GetCacheP2P()->HasOutgoingChannel(2002, 9));
}

// The data of a failure event: cache.Msg {reason, key}.
std::string Failure(int reason, const std::string& key) {
  cache::Msg failure;
  failure.set_type(reason);
  failure.set_data(key);
  return pb::Serialize(failure);
}

TEST_F(P2PEventHandlerTest, FailedTransferEndsItsSideAndIsCancelledForThePeerAndTheUser) {
  LogIn(1001);
  FileChannelRecord file;
  file.channelId = 9;
  file.type = 1;
  file.fileName = "report.pdf";
  struct Case {
    int event;
    int reason;
    int shown;
  };
  const Case cases[] = {
      {P2PEVT_FILE_SEND_FAILED, FILE_FAILURE_STALLED, UICODE_FILE_SEND_FAILED},
      {P2PEVT_FILE_SEND_FAILED, FILE_FAILURE_PAST_END, UICODE_FILE_SEND_FAILED},
      {P2PEVT_FILE_RECV_FAILED, FILE_FAILURE_SHORT_BLOCK, UICODE_FILE_RECV_FAILED},
      {P2PEVT_FILE_RECV_FAILED, FILE_FAILURE_WRITE, UICODE_FILE_RECV_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    connection_.Clear();
    ICacheP2P* p2p = caches_->GetCacheP2P();
    const bool send = c.event == P2PEVT_FILE_SEND_FAILED;
    if (send) {
      p2p->SetOutgoingChannel(2002, 9, file);
      peerworks_.CreateLocalFileChannel(2002, 9, 1);
    } else {
      p2p->SetIncomingChannel(2002, 9, file);
      peerworks_.CreateRemoteFileChannel(2002, 9, 1);
    }
    const int nextId = caches_->GetChatRecord()->NextChatMsgId();
    const std::string failed = Failure(c.reason, FileKey(9, 2002, 1));
    Handle(c.event, failed);
    // Our code with its reason, then the cancel a user interface of the known codes ends on.
    EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{c.shown, failed},
                                                      {UICODE_FILE_CANCEL, FileKey(9, 2002, 1)}}));
    // The peer is told as by a user's cancel, and nothing else: no "file_done", no record.
    EXPECT_EQ(connection_.Requests(),
              (std::vector<SentRequest>{{C2S_USER_DATA_FILE_CANCEL, FileKey(9, 2002, 1)}}));
    EXPECT_EQ(caches_->GetChatRecord()->NextChatMsgId(), nextId + 1);
    EXPECT_FALSE(p2p->HasOutgoingChannel(2002, 9));
    EXPECT_FALSE(p2p->HasIncomingChannel(2002, 9));
    EXPECT_EQ(peerworks_.CountLocalFileChannels(2002), 0);
    EXPECT_EQ(peerworks_.CountRemoteFileChannels(2002), 0);
  }
  EXPECT_TRUE(TakeRequests().empty());
}

// Lost with its remote channel, or with only the own end made (the peer's call information never
// came): the call's kind is the channel's, as the channel factory records it.
TEST_F(P2PEventHandlerTest, CallWhosePeerVanishedEndsAsAHangUp) {
  for (int callType : {CALL_TYPE_AUDIO, CALL_TYPE_VIDEO}) {
    for (bool ownEndOnly : {false, true}) {
      SCOPED_TRACE(::testing::Message() << callType << (ownEndOnly ? ", own end only" : ""));
      Handle(P2PEVT_CALL_PEER_LOST, "2002");  // no call: nothing
      EXPECT_TRUE(TakeResults().empty());
      EXPECT_TRUE(TakeRequests().empty());
      connection_.Clear();
      if (ownEndOnly) {
        peerworks_.CreateLocalAVChannel(2002, callType);
        McuCallInfo own;
        own.callType = static_cast<uint16_t>(callType);
        caches_->GetCacheP2P()->SetLocalMcuInfo(2002, own);
      } else {
        peerworks_.CreateRemoteAVChannel(20, 21, 2002, callType);
      }
      Handle(P2PEVT_CALL_PEER_LOST, "2002");
      const bool video = callType == CALL_TYPE_VIDEO;
      EXPECT_EQ(TakeResults(),
                (std::vector<BusElement>{
                    {video ? UICODE_HANGUP_AVCALL : UICODE_AUDIO_CALL_HANGUP, "2002"}}));
      // Ended as the user's own hang-up: the peer is told, and the call's channels go.
      EXPECT_EQ(connection_.Commands(),
                std::vector<int>{video ? C2S_HANGUP_AVCALL : C2S_USER_DATA_AUDIO_CALL_HANGUP});
      EXPECT_EQ(peerworks_.FindRemoteAVChannel(2002), nullptr);
      EXPECT_EQ(peerworks_.FindLocalAVChannel(2002), nullptr);
      EXPECT_EQ(TakeRequests(),
                (std::vector<BusElement>{{SRVNOTE_RECENT_CONTACT_UPDATED, "2002"}}));
    }
  }
}

TEST_F(P2PEventHandlerTest, PeerOfflineEndsItsCallAsAHangUpAndFailsItsTransfers) {
  LogIn(1001);
  FileChannelRecord file;
  file.type = 1;
  ICacheP2P* p2p = caches_->GetCacheP2P();
  p2p->SetOutgoingChannel(2002, 9, file);
  peerworks_.CreateLocalFileChannel(2002, 9, 1);
  p2p->SetIncomingChannel(2002, 10, file);
  peerworks_.CreateRemoteFileChannel(2002, 10, 1);
  peerworks_.CreateLocalFileChannel(3003, 11, 1);  // another peer's: untouched
  peerworks_.CreateLocalAVChannel(2002, CALL_TYPE_AUDIO);
  peerworks_.CreateRemoteAVChannel(20, 21, 2002, CALL_TYPE_VIDEO);
  CP2PEventHandler handler(&Context());
  handler.OnPeerOffline(2002);
  const std::string sent = Failure(FILE_FAILURE_PEER_OFFLINE, FileKey(9, 2002, 1));
  const std::string received = Failure(FILE_FAILURE_PEER_OFFLINE, FileKey(10, 2002, 1));
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_HANGUP_AVCALL, "2002"},
                                                    {UICODE_FILE_SEND_FAILED, sent},
                                                    {UICODE_FILE_CANCEL, FileKey(9, 2002, 1)},
                                                    {UICODE_FILE_RECV_FAILED, received},
                                                    {UICODE_FILE_CANCEL, FileKey(10, 2002, 1)}}));
  // The call ends as the user's own hang-up, once the transfers failed: the server and the peer
  // are told, its channels go.
  EXPECT_EQ(TakeRequests(), (std::vector<BusElement>{{SRVNOTE_RECENT_CONTACT_UPDATED, "2002"}}));
  EXPECT_EQ(connection_.Requests(),
            (std::vector<SentRequest>{{C2S_USER_DATA_FILE_CANCEL, FileKey(9, 2002, 1)},
                                      {C2S_USER_DATA_FILE_CANCEL, FileKey(10, 2002, 1)},
                                      {C2S_HANGUP_AVCALL, "2002"}}));
  EXPECT_EQ(peerworks_.FindLocalAVChannel(2002), nullptr);
  EXPECT_EQ(peerworks_.FindRemoteAVChannel(2002), nullptr);
  EXPECT_EQ(peerworks_.CountLocalFileChannels(2002), 0);
  EXPECT_EQ(peerworks_.CountRemoteFileChannels(2002), 0);
  EXPECT_EQ(peerworks_.CountLocalFileChannels(3003), 1);

  // A call of which only the own side runs yet takes its type from the peer's run information.
  peerworks_.CreateLocalAVChannel(2002, CALL_TYPE_AUDIO);
  connection_.Clear();
  handler.OnPeerOffline(2002);
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_AUDIO_CALL_HANGUP, "2002"}}));
  EXPECT_EQ(connection_.Commands(), std::vector<int>{C2S_USER_DATA_AUDIO_CALL_HANGUP});
  EXPECT_EQ(TakeRequests(), (std::vector<BusElement>{{SRVNOTE_RECENT_CONTACT_UPDATED, "2002"}}));
  // Nothing with the peer: nothing happens.
  connection_.Clear();
  handler.OnPeerOffline(2002);
  EXPECT_TRUE(TakeResults().empty());
  EXPECT_TRUE(TakeRequests().empty());
  EXPECT_TRUE(connection_.Requests().empty());
}

// A session's end and the server's loss cut the transfers short: the offer the peer has not
// answered (9), the one it accepted before a block was asked for (10), the one whose blocks flow
// (11) and the file coming in (12). The session's end fails them all but sends a cancel only to
// withdraw the offer: a transfer under way fails on the peer's side by the server's notice that
// this side went offline, never by what looks like the user's cancel. The server's loss fails only
// what is under way, the cancels queued for the connection's return; the offer stays for an answer.
TEST_F(P2PEventHandlerTest, SessionEndAndServerLossFailWhatTheyCutShort) {
  const struct {
    const char* what;
    bool isSessionEnd;
    int reason;
    std::vector<uint32_t> failedSent;
    std::vector<uint32_t> cancelled;
  } kCases[] = {
      {"session end", true, FILE_FAILURE_SESSION_ENDED, {9, 10, 11}, {9}},
      {"server lost", false, FILE_FAILURE_SERVER_LOST, {10, 11}, {10, 11, 12}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    LogIn(1001);
    connection_.Clear();
    FileChannelRecord file;
    file.type = 1;
    ICacheP2P* p2p = caches_->GetCacheP2P();
    for (uint32_t channel : {9u, 10u, 11u}) {
      p2p->SetOutgoingChannel(2002, static_cast<int>(channel), file);
      peerworks_.CreateLocalFileChannel(2002, channel, 1);
    }
    Context().MarkOfferAccepted(2002, 10);
    p2p->CountTransfer(2002, 11, /*outgoing=*/true, /*start=*/true);
    p2p->SetIncomingChannel(2002, 12, file);
    peerworks_.CreateRemoteFileChannel(2002, 12, 1);

    CP2PEventHandler handler(&Context());
    if (c.isSessionEnd) {
      handler.OnSessionEnd();
    } else {
      handler.OnConnectionLost();
    }
    std::vector<BusElement> results;
    for (uint32_t channel : c.failedSent) {
      results.push_back({UICODE_FILE_SEND_FAILED, Failure(c.reason, FileKey(channel, 2002, 1))});
      results.push_back({UICODE_FILE_CANCEL, FileKey(channel, 2002, 1)});
    }
    results.push_back({UICODE_FILE_RECV_FAILED, Failure(c.reason, FileKey(12, 2002, 1))});
    results.push_back({UICODE_FILE_CANCEL, FileKey(12, 2002, 1)});
    EXPECT_EQ(TakeResults(), results);
    std::vector<SentRequest> cancels;
    for (uint32_t channel : c.cancelled) {
      cancels.push_back({C2S_USER_DATA_FILE_CANCEL, FileKey(channel, 2002, 1)});
    }
    EXPECT_EQ(connection_.Requests(), cancels);
    // What failed is gone; the offer the server's loss left stays, and only it.
    EXPECT_EQ(peerworks_.CountLocalFileChannels(2002), c.isSessionEnd ? 0 : 1);
    EXPECT_EQ(p2p->HasOutgoingChannel(2002, 9), !c.isSessionEnd);
    EXPECT_EQ(peerworks_.CountRemoteFileChannels(2002), 0);
    EXPECT_FALSE(Context().IsOfferAccepted(2002, 10));
    p2p->RemoveOutgoingChannel(2002, 9);
    peerworks_.RemoveLocalFileChannels(2002);
  }
}

TEST_F(P2PEventHandlerTest, UnusedAndHubEventsDoNothingHere) {
  for (int type : kEventsWithoutACase) {
    Handle(type, "2002");
  }
  EXPECT_TRUE(TakeResults().empty());
  EXPECT_TRUE(TakeRequests().empty());
  EXPECT_TRUE(connection_.Requests().empty());
  EXPECT_TRUE(peerworks_.Log().empty());
}

}  // namespace
}  // namespace velotrix::testing
