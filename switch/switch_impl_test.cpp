// The hub: every waiting element in one pass, discarded notifications after a logout until the next
// request, the session cases (login failure before and after completion, completion, kick-out,
// users' changes), the offline-file cases and the chat records they leave, the group message with
// its pictures (distinct channel ids in one microsecond), the waiting transfers, and the release
// that builds no media hub it does not have. The thread: it wakes on a post, on Wake and on
// release while the manual clock stands still, and otherwise waits without a deadline (on a bus
// without signal, its poll); logout's 1000 ms wait runs on that clock.
#include "switch_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "c2s_file_manager.h"
#include "litesql/testing/outside_connection.h"
#include "offline_file_sessions_impl.h"
#include "peerworks/peerworks.h"
#include "platform/clock.h"
#include "platform/path_text.h"
#include "public/bus_codes.h"
#include "public/md5_checksum.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "public/text_join.h"
#include "public/time_helpers.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/chat_record.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/net_status_cache.h"
#include "switch/testing/switch_test_support.h"
#include "switch_context.h"
#include "uplinker/c2s_commands.h"

namespace velotrix::testing {
namespace {

class SwitchFixtureTest : public SwitchFixture {};

class SwitchHubTest : public SwitchFixture {
 protected:
  SwitchHubTest() : hub_(new CSwitch(Links())) {}
  ~SwitchHubTest() override {
    if (hub_ != nullptr) hub_->Release();
  }

  // Passes until the request queue is empty and no session is ending: the clock moves to the
  // end of each wait of a log-out or exit.
  void RunUntilIdle() {
    hub_->Pass();
    while (hub_->IsEndingSession()) {
      const uint64_t deadline = hub_->SessionEndDeadline();
      const uint64_t now = platform::MonotonicMicros();
      if (deadline > now) clock_.Advance(deadline - now);
      hub_->Pass();
    }
    EXPECT_FALSE(HasRequests());
  }
  bool HasRequests() {
    // The bus has no peek: count by draining into a copy and putting the elements back.
    std::vector<BusElement> elements = TakeRequests();
    for (const BusElement& element : elements) bus_.Post(element.type, element.data);
    return !elements.empty();
  }
  static std::string LoginFailure(int code) {
    cache::Msg failure;
    failure.set_type(code);
    failure.set_data("refused");
    return pb::Serialize(failure);
  }
  int NetStatus() { return caches_->GetNetStatusCache()->GetNetStatus(); }
  void ReleaseHub() {
    hub_->Release();
    hub_ = nullptr;
  }

  using Key = OfflineFileSessions::Key;
  // Transfers through the file server, a user's and a group's each way, and their records on the
  // blackboard under `record`.
  const std::vector<Key> uploads_ = {{kTransferOfflineFile, 2002, 60},
                                     {kTransferGroupFile, 7001, 61}};
  const std::vector<Key> downloads_ = {{kTransferOfflineFile, 2002, 62},
                                       {kTransferGroupFile, 7001, 63}};
  void RecordServerTransfers(const FileChannelRecord& record) {
    ICacheP2P* p2p = caches_->GetCacheP2P();
    for (const Key& key : uploads_) p2p->SetServerUpload(key.kind, key.id, key.channelId, record);
    for (const Key& key : downloads_) {
      p2p->SetServerDownload(key.kind, key.id, key.channelId, record);
    }
  }

  CSwitch* hub_;
};

// A serialized msg.p2p.FilePathInfo.
std::string FilePath(uint32_t id, uint32_t channelId, const std::string& path) {
  msg::p2p::FilePathInfo info;
  info.set_userid(id);
  info.set_filechannelid(channelId);
  info.set_filepath(path);
  return pb::Serialize(info);
}

TEST_F(SwitchHubTest, PassTakesEveryWaitingElementInOrder) {
  EXPECT_EQ(hub_->Pass(), 0);
  for (const char* data : {"1", "2", "3"}) bus_.Post(UIREQ_LOOPBACK, data);
  EXPECT_EQ(hub_->Pass(), 3);
  EXPECT_EQ(TakeResults(),
            (std::vector<BusElement>{
                {UICODE_LOOPBACK, "1"}, {UICODE_LOOPBACK, "2"}, {UICODE_LOOPBACK, "3"}}));
}

TEST_F(SwitchHubTest, LogoutDropsNotificationsUntilTheNextRequest) {
  bus_.Post(UIREQ_LOGOUT, "bye");
  bus_.Post(SRVNOTE_MESSAGE, "stale");
  bus_.Post(P2PEVT_FILE_RECV_STARTED, "stale");
  bus_.Post(300, "stale");
  // Taken during the log-out's wait: it runs once the log-out is done.
  bus_.Post(UIREQ_LOOPBACK, "during");
  EXPECT_EQ(hub_->Pass(), 5);
  EXPECT_TRUE(hub_->IsEndingSession());
  EXPECT_TRUE(TakeResults().empty());
  RunUntilIdle();
  EXPECT_EQ(TakeResults(),
            (std::vector<BusElement>{{UICODE_LOGOUT_DONE, "bye"}, {UICODE_LOOPBACK, "during"}}));
  EXPECT_FALSE(hub_->IsDroppingNotifications());

  hub_->Wake();
  bus_.Post(UIREQ_LOGOUT, "again");
  RunUntilIdle();
  bus_.Post(SRVNOTE_RECONNECTED, "stale");
  bus_.Post(UIREQ_LOOPBACK, "after");  // a request: notifications flow again
  bus_.Post(SRVNOTE_RECONNECTED, "");
  RunUntilIdle();
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LOGOUT_DONE, "again"},
                                                    {UICODE_LOOPBACK, "after"},
                                                    {UICODE_RECONNECTED, ""}}));
  // No logout command: the connection just closes.
  EXPECT_TRUE(connection_.Requests().empty());
  EXPECT_EQ(connection_.Calls(), (std::vector<std::string>{"Disconnect", "SetStopFlag 0",
                                                           "Disconnect", "SetStopFlag 0"}));
  EXPECT_EQ(logOutReleases_, 2);
  EXPECT_EQ(NetStatus(), 0);
  EXPECT_TRUE(hub_->IsLoggedOut());
}

TEST_F(SwitchHubTest, ExitAnswersWithEmptyData) {
  caches_->GetNetStatusCache()->SetNetStatus(2);
  bus_.Post(UIREQ_EXIT, "ignored");
  RunUntilIdle();
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_EXIT_DONE, ""}}));
  EXPECT_EQ(connection_.Calls(),
            (std::vector<std::string>{"Disconnect", "DropHeldMessages", "SetStopFlag 0"}));
  EXPECT_EQ(logOutReleases_, 1);
  EXPECT_EQ(NetStatus(), 0);
}

TEST_F(SwitchHubTest, LoginFailureBeforeCompletionClosesUnlessItAsksForAssociation) {
  const struct {
    int code;
    std::vector<std::string> calls;
    int releases;
  } kCases[] = {
      {13, {"StopWatchdog"}, 0},  // left open for UIREQ_LOGIN_IGNORE_ASSOCIATION
      {2, {"Disconnect", "SetStopFlag 0", "StopWatchdog"}, 1},
      {29, {"Disconnect", "SetStopFlag 0", "StopWatchdog"}, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    connection_.Clear();
    logOutReleases_ = 0;
    bus_.Post(SRVNOTE_LOGIN_FAILED, LoginFailure(c.code));
    RunUntilIdle();
    EXPECT_EQ(connection_.Calls(), c.calls);
    EXPECT_EQ(logOutReleases_, c.releases);
    EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LOGIN_STATE, LoginFailure(c.code)}}));
  }
  connection_.Clear();
  bus_.Post(UIREQ_LOGIN_IGNORE_ASSOCIATION, "login");
  RunUntilIdle();
  EXPECT_EQ(connection_.Calls(), std::vector<std::string>{"StartWatchdog"});
  EXPECT_EQ(connection_.Requests(),
            (std::vector<SentRequest>{{C2S_LOGIN_IGNORE_ASSOCIATION, "login"}}));
}

TEST_F(SwitchHubTest, CompletedLoginSetsTheStatusBuildsTheMediaHubAndLaterFailuresGoOffline) {
  bus_.Post(SRVNOTE_LOGIN_COMPLETE, "<src=GROUP>");
  RunUntilIdle();
  EXPECT_FALSE(hub_->IsLoggedOut());
  EXPECT_EQ(NetStatus(), 2);
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LOGIN_STATE, "<src=GROUP>"}}));
  EXPECT_TRUE(peerworks_.IsHubBuilt());

  bus_.Post(SRVNOTE_LOGIN_FAILED, LoginFailure(2));
  RunUntilIdle();
  EXPECT_EQ(connection_.Calls(), (std::vector<std::string>{"GoOffline", "StopWatchdog"}));
  EXPECT_EQ(logOutReleases_, 0);
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LOGIN_STATE, LoginFailure(2)}}));
}

TEST_F(SwitchHubTest, ReleaseStopsTheMediaHubOnlyWhenOneMayExist) {
  ReleaseHub();
  // The user's messages still set aside are told as not sent first.
  EXPECT_EQ(connection_.Calls(), (std::vector<std::string>{"DropHeldMessages", "Release"}));
  EXPECT_TRUE(peerworks_.Log().empty());  // nothing built just to be stopped

  hub_ = new CSwitch(Links());
  bus_.Post(SRVNOTE_LOGIN_COMPLETE, "");
  RunUntilIdle();
  ReleaseHub();
  EXPECT_EQ(peerworks_.LogLines("McuMgr.Release"), std::vector<std::string>{"McuMgr.Release"});
  EXPECT_FALSE(peerworks_.IsHubBuilt());
}

TEST_F(SwitchHubTest, ElementsOutsideTheRangesAreConsumedWithoutEffect) {
  for (int type : {0, 107, 108, 216, 217, 80, 81, 82, 188, 234, -5}) {
    bus_.Post(type, "x");
  }
  RunUntilIdle();
  EXPECT_FALSE(HasRequests());
  EXPECT_TRUE(TakeResults().empty());
  EXPECT_TRUE(connection_.Requests().empty());
  EXPECT_TRUE(connection_.Calls().empty());
}

TEST_F(SwitchHubTest, SessionNoticesReachTheUserInterface) {
  bus_.Post(SRVNOTE_CONNECT_TEST_OK, "ok");
  bus_.Post(SRVNOTE_CONNECT_TEST_FAILED, "no");
  bus_.Post(SRVNOTE_OFFLINE_SHORT, "x");
  bus_.Post(SRVNOTE_RESERVED_186, "x");
  bus_.Post(SRVNOTE_OFFLINE_LONG, "x");
  bus_.Post(SRVNOTE_KICK_OUT, "trade.example");
  RunUntilIdle();
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_CONNECT_TEST_OK, "ok"},
                                                    {UICODE_CONNECT_TEST_FAILED, "no"},
                                                    {UICODE_OFFLINE_SHORT, ""},
                                                    {UICODE_OWN_INFO_CHANGED, ""},
                                                    {UICODE_KICK_OUT, "trade.example"}}));
  EXPECT_EQ(connection_.Calls(), (std::vector<std::string>{"GoOffline", "GoOffline"}));
}

TEST_F(SwitchHubTest, UserChangesAreToldAsOwnOrAsAFriends) {
  LogIn(1001);
  bus_.Post(SRVNOTE_USER_CHANGED, "1001");
  bus_.Post(SRVNOTE_USER_CHANGED, "2002");
  RunUntilIdle();
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_OWN_INFO_CHANGED, "1001"},
                                                    {UICODE_FRIEND_INFO_CHANGED, "2002"}}));
}

TEST_F(SwitchHubTest, FriendReportedOfflineLosesItsCallAndTransfersOnline) {
  LogIn(1001);
  for (int status : {1, 0}) {
    SCOPED_TRACE(status);
    FriendInfo peer;
    peer.userId = 2002;
    peer.groupId = 0;
    peer.onlineStatus = status;
    caches_->GetCacheFriend()->AddOrUpdateFriend(peer, false);
    peerworks_.CreateRemoteAVChannel(20, 21, 2002, CALL_TYPE_AUDIO);
    peerworks_.CreateLocalFileChannel(2002, 9, 1);
    bus_.Post(SRVNOTE_USER_CHANGED, "2002");
    RunUntilIdle();
    const std::vector<BusElement> results = TakeResults();
    const bool hungUp =
        std::ranges::find(results, BusElement{UICODE_AUDIO_CALL_HANGUP, "2002"}) != results.end();
    // Only the offline notice ends them; the line of the friend's change comes either way.
    EXPECT_EQ(hungUp, status == 0);
    EXPECT_EQ(peerworks_.CountLocalFileChannels(2002), status == 0 ? 0 : 1);
    EXPECT_NE(std::ranges::find(results, BusElement{UICODE_FRIEND_INFO_CHANGED, "2002"}),
              results.end());
    peerworks_.RemoveRemoteAVChannel(2002);
    peerworks_.RemoveLocalFileChannels(2002);
  }
}

TEST_F(SwitchHubTest, GroupPicturesGetDistinctChannelsInOneMicrosecond) {
  LogIn(1001);
  files_.FailToOpen("\\gone.png");
  msg::ui::MyGroupChatMessage message;
  message.set_groupid(7001);
  message.set_msg("hi all");
  message.set_timeclient(1700000100);
  message.set_picname("\\p\\a.png*\\p\\b.png*\\gone.png**");
  bus_.Post(UIREQ_SEND_GROUP_MESSAGE, pb::Serialize(message));
  RunUntilIdle();  // the manual clock stands still between the uploads

  std::set<uint32_t> channels;
  for (const RecordingFileSessions::Call& call : files_.Calls()) {
    EXPECT_EQ(call.operation, "StartUpload");
    EXPECT_EQ(call.kind, 4);
    EXPECT_EQ(call.id1, 7001u);
    channels.insert(call.id2);
  }
  EXPECT_EQ(channels.size(), 3u);
  ASSERT_EQ(connection_.Commands(), std::vector<int>{C2S_GROUP_MSG});
  msg::ui::MyGroupChatMessage sent;
  pb::Parse(connection_.Requests()[0].payload, &sent);
  EXPECT_EQ(sent.picname(), "a.png*b.png*");  // the picture that did not open is left out
  EXPECT_EQ(sent.msg(), "hi all");
  // ... and its upload failed.
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_OFFLINE_UPLOAD_FAILED,
                                                     FileKey(files_.Calls()[2].id2, 7001, 4)}}));
}

TEST_F(SwitchHubTest, GroupMessageWithoutPicturesStartsNoUpload) {
  LogIn(1001);
  msg::ui::MyGroupChatMessage message;
  message.set_groupid(7001);
  message.set_msg("plain");
  bus_.Post(UIREQ_SEND_GROUP_MESSAGE, pb::Serialize(message));
  RunUntilIdle();
  EXPECT_TRUE(files_.Calls().empty());
  ASSERT_EQ(connection_.Commands(), std::vector<int>{C2S_GROUP_MSG});
  msg::ui::MyGroupChatMessage sent;
  pb::Parse(connection_.Requests()[0].payload, &sent);
  EXPECT_EQ(sent.picname(), "");
}

TEST_F(SwitchHubTest, GroupMessageDatesTheOwnMemberRecordOnlyWhenTheGroupListsTheUser) {
  LogIn(1001);
  GroupMemberInfo self;
  self.groupId = 7001;
  self.userId = 1001;
  caches_->GetCacheMyGroup()->AddOrUpdateGroupMember(self);
  for (int groupId : {7001, 7002}) {
    msg::ui::MyGroupChatMessage message;
    message.set_groupid(groupId);
    message.set_msg("hello");
    message.set_timeclient(1700000100);
    bus_.Post(UIREQ_SEND_GROUP_MESSAGE, pb::Serialize(message));
  }
  RunUntilIdle();
  GroupMemberInfo member;
  ASSERT_NE(caches_->GetCacheMyGroup()->GetGroupMember(7001, 1001, &member), 0);
  EXPECT_EQ(member.lastChatTime, "1700000100");
  // No record is made up for a group that does not list the user, nor one of no group at all.
  EXPECT_EQ(caches_->GetCacheMyGroup()->GetGroupMember(7002, 1001, &member), 0);
  EXPECT_EQ(caches_->GetCacheMyGroup()->GetGroupMember(0, 0, &member), 0);
}

TEST_F(SwitchHubTest, OfflineUploadRequestsReachTheSessions) {
  LogIn(1001);
  msg::p2p::FilePathInfo upload;
  upload.set_userid(2002);
  upload.set_filechannelid(55);
  upload.set_filepath("\\docs\\plan.txt");
  bus_.Post(UIREQ_OFFLINE_UPLOAD, pb::Serialize(upload));
  bus_.Post(UIREQ_SEND_FILE_OFFLINE_INSTEAD, pb::Serialize(upload));
  msg::p2p::FileTransData block;
  block.set_channelid(55);
  block.set_userid(2002);
  block.set_data(std::string("\0\0\0\0\0\x10\0\0", 8) + "tail");
  block.set_datalen(8);  // the declared length cuts the bytes
  block.set_type(3);
  bus_.Post(SRVNOTE_UPLOAD_DATA, pb::Serialize(block));
  block.set_datalen(100);  // and never reaches past them
  bus_.Post(SRVNOTE_UPLOAD_DATA, pb::Serialize(block));
  bus_.Post(SRVNOTE_UPLOAD_DIGESTED, FileKey(55, 2002, 3));
  RunUntilIdle();

  const std::vector<RecordingFileSessions::Call> calls = files_.Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].operation, "StartUpload");
  EXPECT_EQ(calls[0].kind, 3);
  EXPECT_EQ(calls[0].id2, 55u);
  EXPECT_EQ(calls[0].text, "\\docs\\plan.txt");
  EXPECT_EQ(calls[1].operation, "StartUpload");
  EXPECT_EQ(calls[2].text, std::string("\0\0\0\0\0\x10\0\0", 8));
  EXPECT_EQ(calls[3].text.size(), 12u);
  EXPECT_EQ(calls[4].operation, "OnUploadDigested");
  EXPECT_EQ(std::make_tuple(calls[4].kind, calls[4].id1, calls[4].id2),
            std::make_tuple(3, 2002u, 55u));
  // The offline copy replaces the peer-to-peer offer, which is cancelled first.
  EXPECT_EQ(
      connection_.Requests(),
      (std::vector<SentRequest>{{C2S_USER_DATA_FILE_CANCEL_FOR_OFFLINE, FileKey(55, 2002, 1)}}));
}

TEST_F(SwitchHubTest, FinishedUploadOfAGroupFileIsToldWithItsPathAndForgetsItsRecord) {
  LogIn(1001);
  FileChannelRecord upload;
  upload.channelId = 66;
  upload.fileName = "g.png";
  upload.localPath = "\\p\\g.png";
  caches_->GetCacheP2P()->SetServerUpload(4, 7001, 66, upload);
  caches_->GetCacheP2P()->SetServerUpload(3, 2002, 67, upload);
  bus_.Post(SRVNOTE_UPLOAD_OVER, FileKey(66, 7001, 4));
  bus_.Post(SRVNOTE_UPLOAD_OVER, FileKey(67, 2002, 3));
  RunUntilIdle();
  // Both are told; only the user's upload updates the recent contacts (through the queue).
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{
                               {UICODE_GROUP_FILE_UPLOAD_DONE, FilePath(7001, 66, "\\p\\g.png")},
                               {UICODE_OFFLINE_UPLOAD_DONE, FileKey(67, 2002, 3)},
                               {UICODE_RECENT_CONTACT_UPDATED, "2002"}}));
  EXPECT_EQ(files_.Operations(), (std::vector<std::string>{"RemoveUpload", "RemoveUpload"}));
  EXPECT_EQ(files_.Calls()[0].text, "1");  // finished
  FileChannelRecord left;
  caches_->GetCacheP2P()->GetServerUpload(4, 7001, 66, &left);
  EXPECT_EQ(left.fileName, "");  // the record went; reading it made an empty one
}

TEST_F(SwitchHubTest, OfflineFilesAreOfferedToTheUserAndGroupFilesFetchedAtOnce) {
  bus_.Post(SRVNOTE_OFFLINE_FILE, FileKey(70, 2002, 3));
  bus_.Post(SRVNOTE_OFFLINE_FILE, FileKey(71, 7001, 4));
  bus_.Post(SRVNOTE_DOWNLOAD_REQ_ERROR, FileKey(72, 2002, 3));
  bus_.Post(SRVNOTE_DOWNLOAD_OVER, FileKey(71, 7001, 4));
  RunUntilIdle();
  EXPECT_EQ(TakeResults(),
            (std::vector<BusElement>{{UICODE_OFFLINE_FILE_OFFERED, FileKey(70, 2002, 3)},
                                     {UICODE_OFFLINE_DOWNLOAD_FAILED, FileKey(72, 2002, 3)},
                                     {UICODE_GROUP_FILE_DOWNLOAD_DONE, FileKey(71, 7001, 4)}}));
  EXPECT_EQ(files_.Operations(),
            (std::vector<std::string>{"CreateDownload", "RemoveDownload", "RemoveDownload"}));
}

TEST_F(SwitchHubTest, DownloadIsReportedDoneOnlyWhenItsSessionEndsComplete) {
  LogIn(1001);
  FileChannelRecord offer;
  offer.fileName = "r.bin";
  // Where the session moved it: beside a file that stood at the target.
  offer.localPath = "\\in\\r (1).bin";
  caches_->GetCacheP2P()->SetServerDownload(3, 2002, 80, offer);
  using End = OfflineFileSessions::DownloadEnd;
  // The session's own notice, the server's echo of it, and one of a stopped session: one done
  // notice and one round of the contact steps (its chat record), not two.
  files_.SetDownloadEnds({End::kComplete, End::kNoSession, End::kStopped});
  bus_.Post(SRVNOTE_DOWNLOAD_OVER, FileKey(80, 2002, 3));
  bus_.Post(SRVNOTE_DOWNLOAD_OVER, FileKey(80, 2002, 3));
  bus_.Post(SRVNOTE_DOWNLOAD_OVER, FileKey(81, 2002, 3));
  RunUntilIdle();
  // The path the file took follows its done notice.
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{
                               {UICODE_OFFLINE_DOWNLOAD_DONE, FileKey(80, 2002, 3)},
                               {UICODE_OFFLINE_FILE_SAVED, FilePath(2002, 80, "\\in\\r (1).bin")},
                               {UICODE_OFFLINE_DOWNLOAD_FAILED, FileKey(81, 2002, 3)},
                               {UICODE_RECENT_CONTACT_UPDATED, "2002"}}));
}

TEST_F(SwitchHubTest, DownloadThatCannotStartIsReportedAsFailed) {
  LogIn(1001);
  files_.FailDownloadStarts();
  msg::p2p::FilePathInfo download;
  download.set_userid(2002);
  download.set_filechannelid(82);
  download.set_filepath("\\in\\x.bin");
  bus_.Post(UIREQ_OFFLINE_DOWNLOAD, pb::Serialize(download));
  bus_.Post(SRVNOTE_OFFLINE_FILE, FileKey(83, 7001, 4));
  RunUntilIdle();
  EXPECT_EQ(TakeResults(),
            (std::vector<BusElement>{{UICODE_OFFLINE_DOWNLOAD_FAILED, FileKey(82, 2002, 3)},
                                     {UICODE_OFFLINE_DOWNLOAD_FAILED, FileKey(83, 7001, 4)}}));
  // A user's file is created and started once, with the chosen path.
  EXPECT_EQ(files_.Operations(),
            (std::vector<std::string>{"CreateDownload", "StartDownload", "CreateDownload"}));
  EXPECT_EQ(files_.Calls()[1].text, "\\in\\x.bin");
}

// cache.Msg {reason, key}: the data of a failure with its reason.
std::string FailureOf(int reason, const std::string& key) {
  cache::Msg failure;
  failure.set_type(reason);
  failure.set_data(key);
  return pb::Serialize(failure);
}

TEST_F(SwitchHubTest, DownloadThatFailsOrWhoseOfferIsReplacedIsToldWithItsReason) {
  LogIn(1001);
  ICacheP2P* p2p = caches_->GetCacheP2P();
  FileChannelRecord offer;
  offer.channelId = 91;
  offer.fileName = "r.bin";
  p2p->SetServerDownload(3, 2002, 91, offer);
  offer.channelId = 92;
  p2p->SetServerDownload(4, 7001, 92, offer);
  bus_.Post(SRVNOTE_DOWNLOAD_FAILED, FailureOf(FILE_FAILURE_STALLED, FileKey(90, 2002, 3)));
  bus_.Post(SRVNOTE_DOWNLOAD_CHECK, FileKey(90, 2002, 3));
  bus_.Post(SRVNOTE_OFFLINE_FILE_REPLACED, FileKey(91, 2002, 3));
  bus_.Post(SRVNOTE_OFFLINE_FILE_REPLACED, FileKey(92, 7001, 4));
  bus_.Post(SRVNOTE_OFFLINE_FILE_REPLACED, FileKey(91, 2002, 3));  // gone already
  RunUntilIdle();
  EXPECT_EQ(
      TakeResults(),
      (std::vector<BusElement>{
          {UICODE_OFFLINE_DOWNLOAD_FAILED, FileKey(90, 2002, 3)},
          {UICODE_OFFLINE_DOWNLOAD_FAILURE, FailureOf(FILE_FAILURE_STALLED, FileKey(90, 2002, 3))},
          {UICODE_OFFLINE_DOWNLOAD_FAILED, FileKey(91, 2002, 3)},
          {UICODE_OFFLINE_DOWNLOAD_FAILURE,
           FailureOf(FILE_FAILURE_OFFER_REPLACED, FileKey(91, 2002, 3))},
          {UICODE_OFFLINE_DOWNLOAD_FAILED, FileKey(92, 7001, 4)},
          {UICODE_OFFLINE_DOWNLOAD_FAILURE,
           FailureOf(FILE_FAILURE_OFFER_REPLACED, FileKey(92, 7001, 4))}}));
  EXPECT_EQ(files_.Operations(), (std::vector<std::string>{"RemoveDownload", "OnDownloadCheck",
                                                           "DropOffer", "DropOffer"}));
  // The replaced offers are forgotten.
  for (const auto& [kind, id, channel] :
       {std::tuple<short, int, int>{3, 2002, 91}, {4, 7001, 92}}) {
    p2p->GetServerDownload(kind, id, channel, &offer);
    EXPECT_EQ(offer.fileName, "") << channel;
  }
}

// A log-out and the exit: the session's end, and the result that ends it.
struct SessionEndCase {
  int request;
  int done;
};

class SessionEndTest : public SwitchHubTest,
                       public ::testing::WithParamInterface<SessionEndCase> {};

// Every transfer the end cuts short fails once, before the end is told: offline uploads and
// downloads (with the download's reason; a user's offer stays for the next login), and peer files
// either way: an offer not accepted yet is withdrawn from its peer while the connection is still
// open, a file under way is not cancelled (its peer fails it on the server's notice that this side
// went offline). The failures the transfers post themselves meanwhile are dropped.
TEST_P(SessionEndTest, EveryTransferItCutsShortFailsOnce) {
  LogIn(1001);
  bus_.Post(SRVNOTE_LOGIN_COMPLETE, "");
  RunUntilIdle();
  (void)TakeResults();
  ICacheP2P* p2p = caches_->GetCacheP2P();
  FileChannelRecord record;
  record.fileName = "kept.bin";
  record.type = 1;
  RecordServerTransfers(record);
  files_.SetOpenTransfers(uploads_, downloads_);
  p2p->SetOutgoingChannel(2002, 9, record);
  peerworks_.CreateLocalFileChannel(2002, 9, 1);
  p2p->SetIncomingChannel(3003, 10, record);
  peerworks_.CreateRemoteFileChannel(3003, 10, 1);
  connection_.HoldSentMarks(true);

  bus_.Post(GetParam().request, "");
  bus_.Post(SRVNOTE_DOWNLOAD_FAILED, FailureOf(FILE_FAILURE_STALLED, FileKey(62, 2002, 3)));
  bus_.Post(P2PEVT_FILE_SEND_FAILED, FailureOf(FILE_FAILURE_STALLED, FileKey(9, 2002, 1)));
  hub_->Pass();
  // The offer is withdrawn before the connection closes; the file coming in is not cancelled.
  EXPECT_EQ(connection_.Requests(),
            (std::vector<SentRequest>{{C2S_USER_DATA_FILE_CANCEL, FileKey(9, 2002, 1)}}));
  const std::vector<std::string> calls = connection_.Calls();
  EXPECT_EQ(std::ranges::find(calls, "Disconnect"), calls.end());
  // The user's offer stays, to be taken again; the group's file comes with its next offer. (The
  // blackboard goes with the caches at the end.)
  p2p->GetServerDownload(kTransferOfflineFile, 2002, 62, &record);
  EXPECT_EQ(record.fileName, "kept.bin");
  p2p->GetServerDownload(kTransferGroupFile, 7001, 63, &record);
  EXPECT_EQ(record.fileName, "");
  RunUntilIdle();

  EXPECT_EQ(
      TakeResults(),
      (std::vector<BusElement>{
          {UICODE_OFFLINE_UPLOAD_FAILED, FileKey(60, 2002, 3)},
          {UICODE_OFFLINE_UPLOAD_FAILED, FileKey(61, 7001, 4)},
          {UICODE_OFFLINE_DOWNLOAD_FAILED, FileKey(62, 2002, 3)},
          {UICODE_OFFLINE_DOWNLOAD_FAILURE,
           FailureOf(FILE_FAILURE_SESSION_ENDED, FileKey(62, 2002, 3))},
          {UICODE_OFFLINE_DOWNLOAD_FAILED, FileKey(63, 7001, 4)},
          {UICODE_OFFLINE_DOWNLOAD_FAILURE,
           FailureOf(FILE_FAILURE_SESSION_ENDED, FileKey(63, 7001, 4))},
          {UICODE_FILE_SEND_FAILED, FailureOf(FILE_FAILURE_SESSION_ENDED, FileKey(9, 2002, 1))},
          {UICODE_FILE_CANCEL, FileKey(9, 2002, 1)},
          {UICODE_FILE_RECV_FAILED, FailureOf(FILE_FAILURE_SESSION_ENDED, FileKey(10, 3003, 1))},
          {UICODE_FILE_CANCEL, FileKey(10, 3003, 1)},
          {GetParam().done, ""}}));
  EXPECT_EQ(files_.Operations(),
            (std::vector<std::string>{"RemoveUpload", "RemoveUpload", "RemoveDownload",
                                      "RemoveDownload", "RemoveAll"}));
  EXPECT_EQ(files_.Calls()[0].text, "0");  // unfinished: no offer of it
  EXPECT_TRUE(peerworks_.FileChannelPeers().empty());
}

INSTANTIATE_TEST_SUITE_P(LogoutAndExit, SessionEndTest,
                         ::testing::Values(SessionEndCase{UIREQ_LOGOUT, UICODE_LOGOUT_DONE},
                                           SessionEndCase{UIREQ_EXIT, UICODE_EXIT_DONE}));

// The hub over the real offline file sessions, whose file digests the test holds: the hub's
// passes end while a digest runs.
class DigestHubTest : public SwitchHubTest {
 protected:
  DigestHubTest() : manager_(FileLinks()), sessions_(&manager_) {
    ReleaseHub();
    SwitchLinks links = Links();
    links.fileSessions = &sessions_;
    hub_ = new CSwitch(links);
    LogIn(1001);
    bus_.Post(SRVNOTE_LOGIN_COMPLETE, "");
    RunUntilIdle();
    (void)TakeResults();
  }
  ~DigestHubTest() override { ReleaseHub(); }

  FileSessionLinks FileLinks() {
    FileSessionLinks links;
    links.bus = &bus_;
    links.caches = caches_.get();
    links.connection = [this] { return static_cast<IC2SConnection*>(&connection_); };
    links.digest = digest_.Function();
    return links;
  }
  // fsend: an offline file for `peerId` on `channelId`.
  void SendOffline(uint32_t peerId, uint32_t channelId, const std::string& path) {
    bus_.Post(UIREQ_OFFLINE_UPLOAD, FilePath(peerId, channelId, path));
  }
  // gfsend: a group message whose picture is the file.
  void SendToGroup(uint32_t groupId, const std::string& path) {
    msg::ui::MyGroupChatMessage message;
    message.set_groupid(groupId);
    message.set_msg("see the file");
    message.set_timeclient(1700000200);
    message.set_picname(path + "*");
    bus_.Post(UIREQ_SEND_GROUP_MESSAGE, pb::Serialize(message));
  }
  std::string MakeFile(const std::string& name, const std::string& content) {
    std::ofstream(home_.Join(name), std::ios::binary) << content;
    std::string path = home_.Join(name);
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
  std::vector<std::string> PacketCommands() {
    std::vector<std::string> commands;
    for (const C2SPacket& packet : connection_.Packets()) commands.push_back(packet.GetCmd());
    return commands;
  }

  HeldDigest digest_;
  CC2SFileManager manager_;
  FileManagerSessions sessions_;
};

class DigestSessionEndTest : public DigestHubTest,
                             public ::testing::WithParamInterface<SessionEndCase> {};

// A log-out or the exit while the digests of an fsend and a gfsend run: the hub goes on, each
// upload is cut and told once (the group's file as its message not sent), no "UPLOAD_REQ" goes,
// and the digests stop with the session's end.
TEST_P(DigestSessionEndTest, SessionEndDuringDigestsTellsEachCutUploadOnceAndSendsNoRequest) {
  const std::string path = MakeFile("big.bin", "0123456789");
  SendOffline(2002, 60, path);
  SendToGroup(7001, path);
  RunUntilIdle();
  ASSERT_TRUE(digest_.WaitUntilStarted(2));
  EXPECT_EQ(connection_.Commands(), std::vector<int>{C2S_GROUP_MSG});
  EXPECT_TRUE(connection_.Packets().empty());
  connection_.MarkAllWritten();

  bus_.Post(GetParam().request, "");
  RunUntilIdle();
  const std::vector<BusElement> results = TakeResults();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].type, UICODE_MESSAGE_NOT_SENT);
  EXPECT_EQ(results[1], (BusElement{UICODE_OFFLINE_UPLOAD_FAILED, FileKey(60, 2002, 3)}));
  EXPECT_EQ(results[2], (BusElement{GetParam().done, ""}));
  EXPECT_EQ(digest_.Stopped(), 2);
  EXPECT_TRUE(sessions_.OpenUploads().empty());
  EXPECT_TRUE(connection_.Packets().empty());

  digest_.Release();
  RunUntilIdle();
  EXPECT_TRUE(TakeResults().empty());
  EXPECT_TRUE(connection_.Packets().empty());
}

INSTANTIATE_TEST_SUITE_P(LogoutAndExit, DigestSessionEndTest,
                         ::testing::Values(SessionEndCase{UIREQ_LOGOUT, UICODE_LOGOUT_DONE},
                                           SessionEndCase{UIREQ_EXIT, UICODE_EXIT_DONE}));

// A cancel while the digest runs records the file it cancelled and tells the server nothing; a
// file sent again meanwhile goes up once its own digest is taken.
TEST_F(DigestHubTest, CancelDuringTheDigestRecordsTheFileAndTheFileSentAgainGoesUp) {
  const std::string path = MakeFile("plan.txt", "abc");
  SendOffline(2002, 60, path);
  RunUntilIdle();
  ASSERT_TRUE(digest_.WaitUntilStarted(1));
  (void)TakeStoredChats();
  bus_.Post(UIREQ_CANCEL_OFFLINE_UPLOAD, FileKey(60, 2002, 3));
  RunUntilIdle();
  EXPECT_EQ(digest_.Stopped(), 1);
  const std::vector<ChatMsgInfo> stored = TakeStoredChats();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].handleType, ChatHandleType::kCancelledBySender);
  EXPECT_EQ(stored[0].msg, "plan.txt");
  EXPECT_EQ(stored[0].fileSize, 3);
  EXPECT_TRUE(connection_.Packets().empty());
  (void)TakeResults();  // the recent contacts follow

  SendOffline(2002, 61, path);
  RunUntilIdle();
  digest_.Release();
  ASSERT_TRUE(testing::WaitUntil([&] { return HasRequests(); }));
  RunUntilIdle();
  ASSERT_EQ(PacketCommands(), std::vector<std::string>{"UPLOAD_REQ"});
  EXPECT_EQ(connection_.Packets()[0].GetUInt("channelid"), 61u);
  EXPECT_EQ(connection_.Packets()[0].GetString("filemd5"), UnicodeToUtf8(GetBufferMD5("abc", 3)));
  EXPECT_EQ(TakeResults(), std::vector<BusElement>{});
}

// A logout first sends the acknowledgements of what the chat store was given (they come before its
// mark), then waits for the connection's mark (all written); it drops every other notification
// and keeps the requests of the user interface for after it. Without the marks it closes at the
// end of the wait.
TEST_F(SwitchHubTest, LogoutSendsTheAcknowledgementsOfStoredMessagesFirst) {
  struct Case {
    const char* name;
    bool storedInTime;
    bool sentInTime;
  };
  const Case cases[] = {
      {"stored and written in time", true, true},
      {"store too slow", false, true},
      {"connection too slow", true, false},
  };
  int ends = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogIn(1001);
    bus_.Post(SRVNOTE_LOGIN_COMPLETE, "");
    RunUntilIdle();
    (void)TakeResults();
    connection_.Clear();
    connection_.HoldSentMarks(!c.sentInTime);
    const std::string mark = std::to_string(++ends);
    const uint64_t start = platform::MonotonicMicros();
    bus_.Post(UIREQ_LOGOUT, "bye");
    bus_.Post(SRVNOTE_MESSAGE_NEEDS_REPLY, "5");
    bus_.Post(SRVNOTE_MESSAGE, "dropped");
    bus_.Post(SWITCH_MARK_STORED, "stale");  // another end's: no effect
    // The store's writer posts the mark once what it was given is stored; an acknowledgement after
    // it is dropped with every other notification, one taken during the wait is sent.
    if (c.storedInTime) bus_.Post(SWITCH_MARK_STORED, mark);
    bus_.Post(SRVNOTE_MESSAGE_NEEDS_REPLY, "6");
    bus_.Post(UIREQ_LOOPBACK, "waiting");
    RunUntilIdle();
    const uint64_t waitedMs = (platform::MonotonicMicros() - start) / 1000;

    EXPECT_EQ(connection_.Commands(), c.storedInTime ? std::vector<int>{C2S_MESSAGE_REPLY}
                                                     : std::vector<int>(2, C2S_MESSAGE_REPLY));
    EXPECT_EQ(connection_.Calls(),
              c.storedInTime
                  ? (std::vector<std::string>{"PostWhenSent", "Disconnect", "SetStopFlag 0"})
                  : (std::vector<std::string>{"Disconnect", "SetStopFlag 0"}));
    // Each mark ends its wait at once; without one the wait lasts its whole length, which takes
    // the place of the log-out's own.
    const uint64_t expectedMs =
        c.storedInTime && c.sentInTime
            ? CSwitch::kLogoutWaitMs
            : std::max(CSwitch::kAcknowledgementWaitMs, CSwitch::kLogoutWaitMs);
    EXPECT_EQ(waitedMs, expectedMs);
    EXPECT_EQ(TakeResults(),
              (std::vector<BusElement>{{UICODE_LOGOUT_DONE, "bye"}, {UICODE_LOOPBACK, "waiting"}}));
    EXPECT_TRUE(hub_->IsLoggedOut());
  }
}

// The log-out's wait counts from its request: a store that takes part of it does not add to it,
// yet the caches stay until it is over, and the connection closes once the store is done.
TEST_F(SwitchHubTest, LogoutWaitCountsFromTheRequestWhateverTheStoreTook) {
  LogIn(1001);
  bus_.Post(SRVNOTE_LOGIN_COMPLETE, "");
  RunUntilIdle();
  (void)TakeResults();
  connection_.Clear();
  logOutReleases_ = 0;
  const uint64_t start = platform::MonotonicMicros();
  bus_.Post(UIREQ_LOGOUT, "bye");
  hub_->Pass();
  clock_.AdvanceMs(CSwitch::kLogoutWaitMs - 300);
  hub_->Pass();
  EXPECT_EQ(connection_.Calls(), std::vector<std::string>{});  // still storing
  bus_.Post(SWITCH_MARK_STORED, "1");
  hub_->Pass();
  EXPECT_EQ(connection_.Calls(),
            (std::vector<std::string>{"PostWhenSent", "Disconnect", "SetStopFlag 0"}));
  EXPECT_EQ(hub_->SessionEndDeadline(), start + uint64_t{CSwitch::kLogoutWaitMs} * 1000);
  clock_.AdvanceMs(299);
  hub_->Pass();
  EXPECT_EQ(logOutReleases_, 0);
  EXPECT_TRUE(TakeResults().empty());
  clock_.AdvanceMs(1);
  hub_->Pass();
  EXPECT_EQ(logOutReleases_, 1);
  EXPECT_FALSE(hub_->IsEndingSession());
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LOGOUT_DONE, "bye"}}));
}

// The user's messages the connection has not written when a log-out closes it go as soon as the
// next login of the same account is accepted (before the rest of the login); the log-out tells
// how many wait, and for whom. An exit tells each as not sent; another account's login gives them
// up and tells it their count alone.
TEST_F(SwitchHubTest, UnsentMessagesWaitForTheSameAccountOrAreToldAsNotSent) {
  // The user interface's request after a log-out lets notifications through again.
  const auto completeLogin = [this](int userId) {
    LogIn(userId);
    bus_.Post(UIREQ_LOOPBACK, "");
    bus_.Post(SRVNOTE_LOGIN_ACCEPTED, "");
    RunUntilIdle();
    EXPECT_EQ(connection_.HeldMessages(), 0u);
    bus_.Post(SRVNOTE_LOGIN_COMPLETE, "");
    RunUntilIdle();
    (void)TakeResults();
  };
  const auto send = [this](const std::string& text) {
    msg::ui::Message message;
    message.set_userid(2002);
    message.set_msg(text);
    message.set_timeclient(1700000100);
    bus_.Post(UIREQ_SEND_MESSAGE, pb::Serialize(message));
  };
  const auto notSent = [](const std::vector<BusElement>& results) {
    std::vector<std::string> texts;
    for (const BusElement& result : results) {
      if (result.type != UICODE_MESSAGE_NOT_SENT) continue;
      msg::sw::UnsentMessage message;
      EXPECT_TRUE(pb::Parse(result.data, &message));
      EXPECT_EQ(message.userid(), 2002);
      EXPECT_EQ(message.groupid(), 0);
      EXPECT_EQ(message.msgguid().size(), 36u);
      texts.push_back(message.msg());
    }
    return texts;
  };

  const auto held = [](const std::vector<BusElement>& results, int code) {
    std::vector<std::string> told;
    for (const BusElement& result : results) {
      if (result.type != code) continue;
      msg::sw::HeldForNextLogin message;
      EXPECT_TRUE(pb::Parse(result.data, &message));
      std::string text = JoinText("count ", message.unsentcount());
      for (const auto& recipient : message.unsent()) {
        text +=
            JoinText(" to ", recipient.userid(), "/", recipient.groupid(), " x", recipient.count());
      }
      told.push_back(text);
    }
    return told;
  };

  completeLogin(1001);
  send("one");
  send("two");
  bus_.Post(UIREQ_LOGOUT, "");
  RunUntilIdle();
  EXPECT_EQ(connection_.HeldMessages(), 2u);
  std::vector<BusElement> results = TakeResults();
  EXPECT_EQ(held(results, UICODE_HELD_FOR_NEXT_LOGIN),
            std::vector<std::string>{"count 0 to 2002/0 x2"});
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back().type, UICODE_LOGOUT_DONE);
  completeLogin(1001);
  EXPECT_EQ(connection_.HeldMessages(), 0u);
  EXPECT_EQ(connection_.UnwrittenMessages(), 2u);  // queued again, to go now

  bus_.Post(UIREQ_LOGOUT, "");
  RunUntilIdle();
  connection_.Clear();
  LogIn(1002);
  bus_.Post(UIREQ_LOOPBACK, "");
  bus_.Post(SRVNOTE_LOGIN_ACCEPTED, "");
  bus_.Post(SRVNOTE_LOGIN_COMPLETE, "");
  RunUntilIdle();
  EXPECT_EQ(connection_.Calls(), std::vector<std::string>{"DropHeldMessages"});
  results = TakeResults();
  EXPECT_EQ(notSent(results), std::vector<std::string>{});
  EXPECT_EQ(held(results, UICODE_HELD_GIVEN_UP), std::vector<std::string>{"count 2"});
  EXPECT_EQ(connection_.UnwrittenMessages(), 0u);

  send("three");
  bus_.Post(UIREQ_EXIT, "");
  RunUntilIdle();
  results = TakeResults();
  EXPECT_EQ(notSent(results), std::vector<std::string>{"three"});
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back().type, UICODE_EXIT_DONE);
}

// A message told as not sent leaves history by its GUID. One set aside at a log-out leaves it at
// the log-out, while its own account's store is open, and is stored again, the same record, when
// it goes after that account's next login; one told at another account's login or at an exit is
// not in history either. Each log-out writes what was queued.
TEST_F(SwitchHubTest, RecordsOfMessagesThatDoNotLeaveLeaveHistory) {
  const auto completeLogin = [this](int userId) {
    LogIn(userId);
    bus_.Post(UIREQ_LOOPBACK, "");
    bus_.Post(SRVNOTE_LOGIN_ACCEPTED, "");
    bus_.Post(SRVNOTE_LOGIN_COMPLETE, "");
    RunUntilIdle();
  };
  const auto logOut = [this] {
    bus_.Post(UIREQ_LOGOUT, "");
    RunUntilIdle();
  };
  const auto sendBoth = [this](const std::string& text, const std::string& groupText) {
    msg::ui::Message message;
    message.set_userid(2002);
    message.set_msg(text);
    message.set_fontface("Serif");
    message.set_timeclient(1700000100);
    bus_.Post(UIREQ_SEND_MESSAGE, pb::Serialize(message));
    msg::ui::MyGroupChatMessage group;
    group.set_groupid(7001);
    group.set_msg(groupText);
    group.set_fontface("Sans");
    group.set_timeclient(1700000100);
    bus_.Post(UIREQ_SEND_GROUP_MESSAGE, pb::Serialize(group));
    RunUntilIdle();
  };
  // The texts Alice's files hold, read while she is logged in: her messages to 2002, then to
  // the group, each stored as sent.
  const auto stored = [this] {
    std::vector<std::string> texts;
    std::vector<ChatMsgInfo> chats;
    caches_->GetChatRecord()->GetContactChatMessages(2002, chats);
    for (const ChatMsgInfo& chat : chats) {
      texts.push_back(chat.msg);
      EXPECT_EQ(chat.fromUid, 1001);
      EXPECT_EQ(chat.fontFace, "Serif");
      EXPECT_TRUE(chat.isRead);
    }
    std::vector<HistoryRecord> group;
    caches_->GetCacheMyGroupMsg()->GetGroupMessages(7001, group);
    for (const HistoryRecord& row : group) {
      texts.push_back(row.msg);
      EXPECT_EQ(row.fromUid, 1001);
      EXPECT_EQ(row.fontFace, "Sans");
    }
    return texts;
  };
  const auto toldTexts = [this] {
    std::vector<std::string> texts;
    for (const BusElement& result : TakeResults()) {
      msg::sw::UnsentMessage message;
      if (result.type == UICODE_MESSAGE_NOT_SENT && pb::Parse(result.data, &message)) {
        texts.push_back(message.msg());
      }
    }
    return texts;
  };
  const std::vector<std::string> held = {"held", "group held"};

  completeLogin(1001);
  sendBoth("held", "group held");
  logOut();
  completeLogin(1001);  // they go: stored again, but not written yet
  EXPECT_TRUE(stored().empty());
  connection_.MarkAllWritten();
  logOut();
  completeLogin(1001);
  EXPECT_EQ(stored(), held);
  EXPECT_TRUE(toldTexts().empty());

  sendBoth("given up", "group given up");
  logOut();
  completeLogin(1002);
  EXPECT_TRUE(toldTexts().empty()) << "another account sees nothing of them";
  logOut();
  completeLogin(1001);
  EXPECT_EQ(stored(), held);

  sendBoth("at exit", "group at exit");
  bus_.Post(UIREQ_EXIT, "");
  RunUntilIdle();
  EXPECT_EQ(toldTexts(), (std::vector<std::string>{"at exit", "group at exit"}));
  completeLogin(1001);
  EXPECT_EQ(stored(), held);
}

// The user's messages not written to the server are named by their records' GUIDs, in the order of
// the requests, with the request's data given back: queued, held over a log-out, queued again at
// the next login; none once written.
TEST_F(SwitchHubTest, UnsentMessagesAreNamedByTheirRecordsUntilWritten) {
  const auto completeLogin = [this] {
    LogIn(1001);
    bus_.Post(UIREQ_LOOPBACK, "");
    bus_.Post(SRVNOTE_LOGIN_ACCEPTED, "");
    bus_.Post(SRVNOTE_LOGIN_COMPLETE, "");
    RunUntilIdle();
    (void)TakeResults();
  };
  // The answer to a request `data`, as its GUIDs; the request's data must come back.
  const auto unsent = [this](const std::string& data) {
    bus_.Post(UIREQ_UNSENT_MESSAGES, data);
    RunUntilIdle();
    std::vector<std::string> guids;
    int answers = 0;
    for (const BusElement& result : TakeResults()) {
      if (result.type != UICODE_UNSENT_MESSAGES) continue;
      ++answers;
      msg::sw::UnsentMessages answer;
      EXPECT_TRUE(pb::Parse(result.data, &answer));
      EXPECT_EQ(answer.request(), data);
      guids.assign(answer.msgguid().begin(), answer.msgguid().end());
    }
    EXPECT_EQ(answers, 1);
    return guids;
  };
  completeLogin();
  msg::ui::Message message;
  message.set_userid(2002);
  message.set_msg("one");
  message.set_timeclient(1700000100);
  bus_.Post(UIREQ_SEND_MESSAGE, pb::Serialize(message));
  msg::ui::MyGroupChatMessage group;
  group.set_groupid(7001);
  group.set_msg("group one");
  group.set_timeclient(1700000100);
  bus_.Post(UIREQ_SEND_GROUP_MESSAGE, pb::Serialize(group));
  const std::vector<std::string> guids = unsent("history read 1");
  const std::vector<ChatMsgInfo> chats = TakeStoredChats();
  ASSERT_EQ(chats.size(), 1u);
  ASSERT_EQ(guids.size(), 2u);
  EXPECT_EQ(guids[0], chats[0].msgGuid);
  EXPECT_EQ(guids[1].size(), 36u);  // the group record's, made by the hub

  bus_.Post(UIREQ_LOGOUT, "");
  RunUntilIdle();
  EXPECT_EQ(unsent("held"), guids);
  completeLogin();
  EXPECT_EQ(unsent("queued again"), guids);
  connection_.MarkAllWritten();
  EXPECT_EQ(unsent("written"), std::vector<std::string>{});
}

// Removing the record of a message that did not leave only queues its delete, behind the record's
// own store: a delete at once would wait on the dispatch thread for a file another program holds,
// seconds per message, at the end of a session that must end within a few.
TEST_F(SwitchFixtureTest, RecordOfAMessageNotSentLeavesWithoutWaitingForALockedFile) {
  LogIn(1001);
  // MsgDB.db and groupmsg.db are made.
  (void)caches_->GetChatRecord();
  int32_t count = -1;
  EXPECT_TRUE(caches_->GetCacheMyGroupMsg()->CountGroupHistory(7001, &count));
  std::string folder;
  caches_->GetUserDataDir(folder);
  litesql::testing::StoreLock msgLock;
  litesql::testing::StoreLock groupLock;
  for (const auto& [lock, file] :
       {std::pair{&msgLock, "\\MsgDB.db"}, std::pair{&groupLock, "\\groupmsg.db"}}) {
    Result<std::string> native = platform::PathText(folder + file).ToNative();
    ASSERT_TRUE(native.ok()) << native.message();
    ASSERT_EQ(lock->Acquire(*native, 0), "");
  }
  (void)TakeResults();

  const uint64_t before = platform::MonotonicMicros();
  Context().TellNotSent(detail::UnsentNoticeOf("one-guid", 2002, 0, "one", 1700000100));
  Context().TellNotSent(detail::UnsentNoticeOf("group-guid", 0, 7001, "group", 1700000100));
  EXPECT_EQ(platform::MonotonicMicros(), before) << "waited for the locked files";
  EXPECT_EQ(TakeResults().size(), 2u);
  // Each names its message, should the end of the session give it up.
  const std::string when = UnicodeToUtf8(FormatTimestamp(1700000100));
  const TakenWrite chat = writeQueues_->TakeMessageWrite();
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat.Item().type, DBW_DELETE_CHAT_MSG);
  EXPECT_EQ(chat.Item().data, "one-guid");
  EXPECT_EQ(chat.Item().label, "to 2002 at " + when);
  const TakenWrite group = writeQueues_->TakeGroupMessageWrite();
  ASSERT_TRUE(group);
  EXPECT_EQ(group.Item().type, DBW_DELETE_GROUP_MSG);
  EXPECT_EQ(group.Item().data, "group-guid");
  EXPECT_EQ(group.Item().label, "to group 7001 at " + when);
}

// A group message whose pictures are still on their way when a log-out ends their uploads will
// never show them: it is told as not sent, once; one whose upload finished is not.
TEST_F(SwitchHubTest, GroupMessageWhosePictureUploadsTheLogoutEndsIsToldOnce) {
  LogIn(1001);
  bus_.Post(SRVNOTE_LOGIN_COMPLETE, "");
  RunUntilIdle();
  const auto sendGroup = [this](const std::string& text, const std::string& pictures) {
    msg::ui::MyGroupChatMessage message;
    message.set_groupid(7001);
    message.set_msg(text);
    message.set_timeclient(1700000200);
    message.set_picname(pictures);
    bus_.Post(UIREQ_SEND_GROUP_MESSAGE, pb::Serialize(message));
    RunUntilIdle();
  };
  sendGroup("pictures", "C:\\a.jpg*C:\\b.jpg*");
  sendGroup("done", "C:\\c.jpg*");
  std::vector<OfflineFileSessions::Key> uploads;
  for (const RecordingFileSessions::Call& call : files_.Calls()) {
    if (call.operation == "StartUpload") {
      uploads.push_back({static_cast<int16_t>(call.kind), call.id1, call.id2});
    }
  }
  ASSERT_EQ(uploads.size(), 3u);
  files_.SetOpenTransfers(uploads, {});
  bus_.Post(SRVNOTE_UPLOAD_OVER, FileKey(uploads[2].channelId, 7001, kTransferGroupFile));
  RunUntilIdle();
  connection_.MarkAllWritten();
  (void)TakeResults();

  bus_.Post(UIREQ_LOGOUT, "");
  RunUntilIdle();
  const std::vector<BusElement> results = TakeResults();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].type, UICODE_MESSAGE_NOT_SENT);
  msg::sw::UnsentMessage told;
  ASSERT_TRUE(pb::Parse(results[0].data, &told));
  EXPECT_EQ(told.groupid(), 7001);
  EXPECT_EQ(told.userid(), 0);
  EXPECT_EQ(told.msg(), "pictures");
  EXPECT_EQ(results[1].type, UICODE_LOGOUT_DONE);
}

TEST_F(SwitchHubTest, LostConnectionEndsOpenTransfersAsFailedAndTheNewLoginStartsNone) {
  LogIn(1001);
  ICacheP2P* p2p = caches_->GetCacheP2P();
  const std::vector<Key>& uploads = uploads_;
  const std::vector<Key>& downloads = downloads_;
  FileChannelRecord record;
  record.fileName = "kept.bin";
  RecordServerTransfers(record);
  // The records a failure keeps: a user's offer, to be accepted again; the others go.
  auto kept = [&] {
    std::vector<std::string> names;
    for (const Key& key : uploads) {
      p2p->GetServerUpload(key.kind, key.id, key.channelId, &record);
      names.push_back(record.fileName);
    }
    for (const Key& key : downloads) {
      p2p->GetServerDownload(key.kind, key.id, key.channelId, &record);
      names.push_back(record.fileName);
    }
    return names;
  };
  // A peer file coming in fails with the server's loss too.
  FileChannelRecord peerFile;
  peerFile.type = 1;
  p2p->SetIncomingChannel(3003, 10, peerFile);
  peerworks_.CreateRemoteFileChannel(3003, 10, 1);
  const std::vector<BusElement> failures = {
      {UICODE_OFFLINE_UPLOAD_FAILED, FileKey(60, 2002, 3)},
      {UICODE_OFFLINE_UPLOAD_FAILED, FileKey(61, 7001, 4)},
      {UICODE_OFFLINE_DOWNLOAD_FAILED, FileKey(62, 2002, 3)},
      {UICODE_OFFLINE_DOWNLOAD_FAILED, FileKey(63, 7001, 4)},
      {UICODE_FILE_RECV_FAILED, FailureOf(FILE_FAILURE_SERVER_LOST, FileKey(10, 3003, 1))},
      {UICODE_FILE_CANCEL, FileKey(10, 3003, 1)}};
  const std::vector<std::string> removals = {"RemoveUpload", "RemoveUpload", "RemoveDownload",
                                             "RemoveDownload"};

  files_.SetOpenTransfers(uploads, downloads);
  bus_.Post(SRVNOTE_CONNECTION_LOST, "");
  RunUntilIdle();
  EXPECT_EQ(TakeResults(), failures);
  EXPECT_EQ(peerworks_.CountRemoteFileChannels(3003), 0);
  EXPECT_EQ(files_.Operations(), removals);
  EXPECT_EQ(files_.Calls()[0].text, "0");  // unfinished: no offer of it
  EXPECT_EQ(kept(), (std::vector<std::string>{"", "", "kept.bin", ""}));

  // A transfer the user starts after the loss belongs to the login repeated later: it goes on.
  files_.SetOpenTransfers(uploads, downloads);
  cache::Msg accepted;
  bus_.Post(SRVNOTE_RELOGIN_ACCEPTED, pb::Serialize(accepted));
  RunUntilIdle();
  EXPECT_EQ(files_.Operations(), removals);
}

// A file the file server refuses ("UPLOAD_REQ" with "errcode" "error") ends as a lost connection
// ends it, told once; a refusal of an upload that is not open changes nothing.
TEST_F(SwitchHubTest, UploadTheFileServerRefusesEndsAsFailedOnce) {
  LogIn(1001);
  ICacheP2P* p2p = caches_->GetCacheP2P();
  using Key = OfflineFileSessions::Key;
  const std::vector<Key> uploads = {{kTransferOfflineFile, 9999, 70},
                                    {kTransferGroupFile, 7001, 71}};
  FileChannelRecord record;
  record.fileName = "f.bin";
  for (const Key& key : uploads) p2p->SetServerUpload(key.kind, key.id, key.channelId, record);
  files_.SetOpenTransfers(uploads, {});

  bus_.Post(SRVNOTE_UPLOAD_REQ, FileKey(70, 9999, 3));  // an answer that asks for no block
  bus_.Post(SRVNOTE_UPLOAD_REQ_ERROR, FileKey(70, 9999, 3));
  bus_.Post(SRVNOTE_UPLOAD_REQ_ERROR, FileKey(70, 9999, 3));  // repeated
  bus_.Post(SRVNOTE_UPLOAD_REQ_ERROR, FileKey(72, 9999, 3));  // none open
  bus_.Post(SRVNOTE_UPLOAD_REQ_ERROR, FileKey(71, 7001, 4));
  RunUntilIdle();
  EXPECT_EQ(TakeResults(),
            (std::vector<BusElement>{{UICODE_OFFLINE_UPLOAD_FAILED, FileKey(70, 9999, 3)},
                                     {UICODE_OFFLINE_UPLOAD_FAILED, FileKey(71, 7001, 4)}}));
  const std::vector<RecordingFileSessions::Call> calls = files_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].operation, "RemoveUpload");
    EXPECT_EQ(calls[i].kind, uploads[i].kind);
    EXPECT_EQ(calls[i].id1, uploads[i].id);
    EXPECT_EQ(calls[i].id2, uploads[i].channelId);
    EXPECT_EQ(calls[i].text, "0");  // unfinished: no offer of it
    p2p->GetServerUpload(uploads[i].kind, uploads[i].id, uploads[i].channelId, &record);
    EXPECT_EQ(record.fileName, "");  // the record went
  }
  EXPECT_TRUE(files_.OpenUploads().empty());
}

// The login's fetches of kept messages that the server never ends are given up by the hub's
// own pass once they brought nothing for the bound, with its end naming them; the end of the
// session ends them too, and nothing of them is told after it.
TEST_F(SwitchHubTest, LoginFetchesTheServerNeverEndsAreGivenUpAtTheBoundOrByTheLogOut) {
  LogIn(1001);
  bus_.Post(UIREQ_LOAD_AFTER_LOGIN, "");
  RunUntilIdle();
  TakeResults();
  clock_.AdvanceMs(kLoginFetchSilenceMs - 1);
  RunUntilIdle();
  EXPECT_EQ(TakeResults(), std::vector<BusElement>{});
  clock_.AdvanceMs(1);
  RunUntilIdle();
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LOGIN_FETCH_ENDED, "one-to-one"}}));

  bus_.Post(UIREQ_LOAD_AFTER_LOGIN, "");
  bus_.Post(UIREQ_LOGOUT, "bye");
  RunUntilIdle();
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LOGOUT_DONE, "bye"}}));
  clock_.AdvanceMs(kLoginFetchSilenceMs);
  RunUntilIdle();
  EXPECT_EQ(TakeResults(), std::vector<BusElement>{});
}

TEST_F(SwitchHubTest, FreedPeerResumesItsOldestWaitingTransfer) {
  bus_.Post(P2PEVT_PEER_FREE, "2002");  // nothing waits
  RunUntilIdle();
  EXPECT_TRUE(peerworks_.Log().empty());
  EXPECT_TRUE(files_.Calls().empty());

  peerworks_.CreateLocalFileChannel(2002, 31, 1);
  peerworks_.ClearLog();
  caches_->GetCacheP2P()->QueuePendingTransfer(2002, {2002, 31, 1});
  caches_->GetCacheP2P()->QueuePendingTransfer(2002, {2002, 32, 3});
  bus_.Post(P2PEVT_PEER_FREE, "2002");
  bus_.Post(P2PEVT_PEER_FREE, "2002");
  RunUntilIdle();
  EXPECT_EQ(peerworks_.Log(), std::vector<std::string>{"LocalFile.Resume 31"});
  ASSERT_EQ(files_.Operations(), std::vector<std::string>{"ResumeUserUpload"});
  EXPECT_EQ(files_.Calls()[0].id2, 32u);
}

TEST_F(SwitchHubTest, FileServersDownloadAnswersReachTheSessions) {
  bus_.Post(SRVNOTE_DOWNLOAD_REQ, FileKey(84, 7001, 4));
  msg::p2p::FileTransData block;
  block.set_channelid(85);
  block.set_userid(2002);
  block.set_type(3);
  block.set_data("abcdefgh");
  block.set_datalen(5);  // the declared length cuts the bytes
  bus_.Post(SRVNOTE_DOWNLOAD_DATA, pb::Serialize(block));
  RunUntilIdle();
  const std::vector<RecordingFileSessions::Call> calls = files_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, "OnDownloadAccepted");
  EXPECT_EQ(calls[0].kind, 4);
  EXPECT_EQ(calls[0].id1, 7001u);
  EXPECT_EQ(calls[0].id2, 84u);
  EXPECT_EQ(calls[1].operation, "OnDownloadBlock");
  EXPECT_EQ(calls[1].kind, 3);
  EXPECT_EQ(calls[1].id1, 2002u);
  EXPECT_EQ(calls[1].id2, 85u);
  EXPECT_EQ(calls[1].text, "abcde");
  EXPECT_TRUE(TakeResults().empty());
}

TEST_F(SwitchHubTest, EndedOfflineTransfersLeaveTheirChatRecordByHandlingState) {
  using End = OfflineFileSessions::DownloadEnd;
  const struct {
    const char* name;
    int type;  // what the hub takes
    bool upload;
    bool readyDownload;
    ChatHandleType handleType;
    int chatTime;
    const char* msg;
  } kCases[] = {
      // The upload's position; the download's readiness (1 or 0), not its position.
      {"upload cancelled", UIREQ_CANCEL_OFFLINE_UPLOAD, true, false,
       ChatHandleType::kCancelledBySender, 4096, "plan.txt"},
      {"download cancelled, ready", UIREQ_CANCEL_OFFLINE_DOWNLOAD, false, true,
       ChatHandleType::kOfflineDownloadCancelled, 1, "plan.txt"},
      {"download cancelled before it was ready", UIREQ_CANCEL_OFFLINE_DOWNLOAD, false, false,
       ChatHandleType::kOfflineDownloadCancelled, 0, "plan.txt"},
      // A finished download names the file after its local path, not its offered name.
      {"download finished", SRVNOTE_DOWNLOAD_OVER, false, false, ChatHandleType::kReceived, 4096,
       "saved as.txt"},
      {"upload finished", SRVNOTE_UPLOAD_OVER, true, false, ChatHandleType::kSent, 4096,
       "plan.txt"},
  };
  LogIn(1001);
  uint32_t channelId = 90;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ++channelId;
    FileChannelRecord transfer;
    transfer.channelId = channelId;
    transfer.fileName = "plan.txt";
    transfer.fileLength = 10000;
    transfer.position = 4096;
    transfer.localPath = "\\in\\saved as.txt";
    transfer.isExe = !c.upload;
    ICacheP2P* p2p = caches_->GetCacheP2P();
    if (c.upload) {
      p2p->SetServerUpload(3, 2002, channelId, transfer);
    } else {
      p2p->SetServerDownload(3, 2002, channelId, transfer);
      if (c.readyDownload) p2p->SetServerDownloadPath(3, 2002, channelId, transfer.localPath);
    }
    files_.SetDownloadEnds({End::kComplete});
    (void)TakeStoredChats();
    bus_.Post(c.type, FileKey(channelId, 2002, 3));
    RunUntilIdle();

    const std::vector<ChatMsgInfo> stored = TakeStoredChats();
    ASSERT_EQ(stored.size(), 1u);
    const ChatMsgInfo& record = stored[0];
    EXPECT_EQ(record.msgType, CHATMSG_OFFLINE_FILE);
    EXPECT_EQ(record.handleType, c.handleType);
    EXPECT_EQ(record.chatTime, c.chatTime);
    EXPECT_EQ(record.msg, c.msg);
    EXPECT_EQ(record.filePath, "\\in\\saved as.txt");
    EXPECT_EQ(record.fileSize, 10000);
    EXPECT_EQ(record.fileId, static_cast<int32_t>(channelId));
    EXPECT_EQ(record.fromUid, 1001);
    EXPECT_EQ(record.toUid, 2002);
    EXPECT_EQ(record.timeClient, 1700000000);  // the server's time
    EXPECT_TRUE(record.isRead);
    EXPECT_EQ(record.isExe, c.handleType == ChatHandleType::kReceived);
    EXPECT_TRUE(std::regex_match(record.msgGuid,
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                            "[0-9A-F]{12}")))
        << record.msgGuid;
    // The transfer's record is gone with it.
    FileChannelRecord left;
    if (c.upload) {
      p2p->GetServerUpload(3, 2002, channelId, &left);
    } else {
      p2p->GetServerDownload(3, 2002, channelId, &left);
    }
    EXPECT_EQ(left.fileName, "");
    // The recent contacts follow, through the request queue.
    std::vector<BusElement> results = TakeResults();
    EXPECT_FALSE(results.empty());
    EXPECT_EQ(results.back(), (BusElement{UICODE_RECENT_CONTACT_UPDATED, "2002"}));
  }
}

// A manual clock that counts sleeps, those that work cuts short among them, and waits without a
// deadline (the timer thread waits only with one, which is not counted): in these tests only the
// hub's thread is counted.
class WaitCountingClock final : public platform::Clock {
 public:
  uint64_t MonotonicMicros() override { return inner_.MonotonicMicros(); }
  int64_t WallMicros() override { return inner_.WallMicros(); }
  void SleepMicros(uint64_t micros) override {
    Counted counted(this);
    inner_.SleepMicros(micros);
  }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 uint64_t deadlineMicros, const std::function<bool()>& ready) override {
    if (deadlineMicros != platform::kNoDeadline || ready()) {
      return inner_.WaitUntil(lock, cv, deadlineMicros, ready);
    }
    Counted counted(this);
    return inner_.WaitUntil(lock, cv, deadlineMicros, ready);
  }
  bool SleepUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  uint64_t deadlineMicros, const std::function<bool()>& ready) override {
    if (ready()) return true;  // no sleep at all
    Counted counted(this);
    return inner_.SleepUntil(lock, cv, deadlineMicros, ready);
  }
  void AdvanceMs(uint64_t ms) { inner_.Advance(ms * 1000); }
  void SetAutoAdvance(bool on) { inner_.SetAutoAdvance(on); }
  // Threads sleeping now; sleeps begun so far.
  int Waiting() const { return waiting_.load(); }
  int Waits() const { return waits_.load(); }

 private:
  struct Counted {
    explicit Counted(WaitCountingClock* clock) : clock(clock) {
      ++clock->waits_;
      ++clock->waiting_;
    }
    ~Counted() { --clock->waiting_; }
    WaitCountingClock* clock;
  };

  platform::ManualClock inner_;
  std::atomic<int> waiting_{0};
  std::atomic<int> waits_{0};
};

// The hub's own thread on a clock that moves only when the test moves it.
class SwitchThreadTest : public SwitchFixture {
 protected:
  SwitchThreadTest() : scope_(&clock_) {}
  ~SwitchThreadTest() override {
    if (hub_ == nullptr) return;
    // A logout's sleep under way ends, and so does every later one.
    clock_.SetAutoAdvance(true);
    clock_.AdvanceMs(CSwitch::kLogoutWaitMs);
    hub_->Release();
  }

  void StartHub() {
    hub_ = new CSwitch(Links());
    ASSERT_TRUE(hub_->Start());
  }
  // The hub's thread sleeps on the clock.
  bool HubWaits() {
    return WaitUntil([this] { return clock_.Waiting() == 1; });
  }
  // Collects results until there are `count`; false when they do not come.
  bool CollectResults(size_t count, std::vector<BusElement>* results) {
    return WaitUntil([&] {
      for (const BusElement& element : TakeResults()) results->push_back(element);
      return results->size() >= count;
    });
  }

  WaitCountingClock clock_;
  platform::ScopedClock scope_;
  CSwitch* hub_ = nullptr;
};

TEST_F(SwitchThreadTest, PostsAreHandledAtOnceInOrderWhileTheClockStandsStill) {
  StartHub();
  ASSERT_TRUE(HubWaits());
  const uint64_t startMicros = clock_.MonotonicMicros();
  for (const char* data : {"1", "2", "3"}) bus_.Post(UIREQ_LOOPBACK, data);
  std::vector<BusElement> results;
  ASSERT_TRUE(CollectResults(3, &results));
  EXPECT_EQ(results, (std::vector<BusElement>{
                         {UICODE_LOOPBACK, "1"}, {UICODE_LOOPBACK, "2"}, {UICODE_LOOPBACK, "3"}}));
  EXPECT_EQ(clock_.MonotonicMicros(), startMicros);
}

// Idle, the hub makes no pass however far the clock moves.
TEST_F(SwitchThreadTest, WithoutWorkTheHubWaitsWithoutADeadline) {
  StartHub();
  ASSERT_TRUE(HubWaits());
  const int waits = clock_.Waits();
  for (int hour = 0; hour < 24; ++hour) clock_.AdvanceMs(3600 * 1000);
  bus_.Post(UIREQ_LOOPBACK, "after a day");
  std::vector<BusElement> results;
  ASSERT_TRUE(CollectResults(1, &results));
  ASSERT_TRUE(WaitUntil([&] { return clock_.Waits() == waits + 1 && clock_.Waiting() == 1; }));
  EXPECT_EQ(clock_.Waits(), waits + 1) << "the hub woke without work";
}

TEST_F(SwitchThreadTest, WakeAndReleaseEndTheWaitWhileTheClockStandsStill) {
  StartHub();
  ASSERT_TRUE(HubWaits());
  const int waits = clock_.Waits();
  hub_->Wake();
  ASSERT_TRUE(WaitUntil([&] { return clock_.Waits() > waits && clock_.Waiting() == 1; }));

  std::atomic<bool> released{false};
  std::thread releasing([&] {
    hub_->Release();
    released = true;
  });
  const bool releasedAtOnce = WaitUntil([&] { return released.load(); });
  EXPECT_TRUE(releasedAtOnce);
  while (!released) clock_.AdvanceMs(10);  // lets a hung release end
  releasing.join();
  hub_ = nullptr;
}

// Producers on several threads post while the hub takes: every element is handled once, and those
// of each producer in the order it posted them. A post whose wake-up were lost would leave the hub
// waiting on a clock that never moves.
TEST_F(SwitchThreadTest, ConcurrentPostsAreEachHandledOnceInTheirProducersOrder) {
  StartHub();
  ASSERT_TRUE(HubWaits());
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 300;
  std::vector<std::thread> producers;
  for (int producer = 0; producer < kProducers; ++producer) {
    producers.emplace_back([this, producer] {
      for (int seq = 0; seq < kPerProducer; ++seq) {
        bus_.Post(UIREQ_LOOPBACK, std::to_string(producer) + ":" + std::to_string(seq));
      }
    });
  }
  for (std::thread& producer : producers) producer.join();
  std::vector<BusElement> results;
  ASSERT_TRUE(CollectResults(kProducers * kPerProducer, &results));
  ASSERT_EQ(results.size(), size_t{kProducers * kPerProducer});
  std::vector<int> nextSeq(kProducers, 0);
  for (const BusElement& element : results) {
    const size_t colon = element.data.find(':');
    const int producer = std::stoi(element.data.substr(0, colon));
    ASSERT_EQ(element.data.substr(colon + 1), std::to_string(nextSeq[producer]++));
  }
}

// On a bus that has no signal the hub sees a post at its next look, at most the waiter's poll
// later, and Release still ends its wait at once.
TEST_F(SwitchThreadTest, OnABusWithoutSignalPostsWaitForThePoll) {
  class UnsignalledBus final : public IMessagePump {
   public:
    explicit UnsignalledBus(IMessagePump& inner) : inner_(inner) {}
    void PostToUI(int type, const std::string& data) override { inner_.PostToUI(type, data); }
    void PostNumber(int type, uint32_t value) override { inner_.PostNumber(type, value); }
    void Post(int type, const std::string& data) override { inner_.Post(type, data); }
    bool PopUI(std::string* out) override { return inner_.PopUI(out); }
    bool Pop(std::string* out) override { return inner_.Pop(out); }
    void Release() override {}

   private:
    IMessagePump& inner_;
  } bus(bus_);
  SwitchLinks links = Links();
  links.bus = &bus;
  hub_ = new CSwitch(links);
  ASSERT_TRUE(hub_->Start());
  ASSERT_TRUE(HubWaits());
  const int waits = clock_.Waits();
  bus.Post(UIREQ_LOOPBACK, "1");
  clock_.AdvanceMs(BusWaiter::kUnsignalledPollMs);
  std::vector<BusElement> results;
  ASSERT_TRUE(CollectResults(1, &results));
  EXPECT_EQ(results, (std::vector<BusElement>{{UICODE_LOOPBACK, "1"}}));
  ASSERT_TRUE(WaitUntil([&] { return clock_.Waits() > waits && clock_.Waiting() == 1; }));

  std::atomic<bool> released{false};
  std::thread releasing([&] {
    hub_->Release();
    released = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return released.load(); }));
  while (!released) clock_.AdvanceMs(10);  // lets a hung release end
  releasing.join();
  hub_ = nullptr;
}

TEST_F(SwitchThreadTest, LogoutWaitsOneSecondBeforeReleasingTheCaches) {
  StartHub();
  ASSERT_TRUE(HubWaits());
  bus_.Post(UIREQ_LOGOUT, "");
  ASSERT_TRUE(WaitUntil([this] { return !connection_.Calls().empty(); }));
  ASSERT_TRUE(HubWaits());  // in logout's wait
  clock_.AdvanceMs(CSwitch::kLogoutWaitMs - 1);
  ASSERT_TRUE(HubWaits());
  EXPECT_EQ(logOutReleases_, 0);
  EXPECT_TRUE(TakeResults().empty());
  clock_.AdvanceMs(1);
  ASSERT_TRUE(WaitUntil([this] { return logOutReleases_ == 1; }));
  std::vector<BusElement> results;
  ASSERT_TRUE(CollectResults(1, &results));
  EXPECT_EQ(results, (std::vector<BusElement>{{UICODE_LOGOUT_DONE, ""}}));
}

}  // namespace
}  // namespace velotrix::testing
