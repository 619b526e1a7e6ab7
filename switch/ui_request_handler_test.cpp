// The user-interface request handler on the real bus and caches: every forwarded request becomes
// its one server command with the data unchanged; the login stores the pending records or reports
// a failed start; status changes swap 2 and 3; the saved login keeps a password holding "&"; the
// work after login fetches in the order given; chat pictures are offered once per peer; transfers
// that are cancelled or rejected leave what the user sees consistent.
#include "ui_request_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/friend_info.h"
#include "stowbase/last_login.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/net_status_cache.h"
#include "switch/testing/switch_test_support.h"
#include "uplinker/c2s_commands.h"

namespace velotrix::testing {
namespace {

class UIRequestHandlerTest : public SwitchFixture {
 protected:
  void Handle(int type, const std::string& data) {
    CUIRequestHandler handler(&Context());
    handler.Handle(type, data, type - 1);
  }
  static std::string LoginRequest(int status, const std::string& password = "secret") {
    msg::ui::Login login;
    login.set_domain("trade.example");
    login.set_platformtype(1);
    login.set_status(status);
    login.set_username("alice");
    login.set_userpass(password);
    login.set_autologin(true);
    login.set_rememberpassword(true);
    return pb::Serialize(login);
  }
  msg::ui::Login StoredLogin() {
    msg::ui::Login login;
    pb::Parse(connection_.GetLoginRequest(), &login);
    return login;
  }
  // A picture file in the home, as the user interface names it (UTF-8 path text with "\").
  std::string Picture(const std::string& name) {
    const std::string native = home_.Join(name);
    EXPECT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(native), "png").ok());
    return TextOf(native);
  }
  // A native path as the user interface names it.
  static std::string TextOf(std::string native) {
    for (char& c : native) {
      if (c == '/') c = '\\';
    }
    return native;
  }
};

TEST_F(UIRequestHandlerTest, EveryForwardedRequestSendsItsCommandWithTheDataUnchanged) {
  const struct {
    int request;
    int command;
  } kForwarded[] = {
      {UIREQ_ACCOUNT_ASS, C2S_ACCOUNT_ASS},
      {UIREQ_ASS_ACCOUNT, C2S_ASS_ACCOUNT},
      {UIREQ_ADD_NOTACTIVEUSER, C2S_ADD_NOTACTIVEUSER},
      {UIREQ_ADD_FRIEND_CHECK, C2S_ADD_FRIEND_CHECK},
      {UIREQ_ADD_FRIEND, C2S_ADD_FRIEND},
      {UIREQ_ADD_FRIEND_AGREE, C2S_ADD_FRIEND_AGREE},
      {UIREQ_DELETE_FRIEND, C2S_DELETE_FRIEND},
      {UIREQ_DELETE_BADUSER, C2S_DELETE_BADUSER},
      {UIREQ_UPDATE_FRIEND_GROUP, C2S_UPDATE_FRIEND_GROUP},
      {UIREQ_DELETE_FRIEND_STRANGER, C2S_DELETE_FRIEND_STRANGER},
      {UIREQ_ADD_BADUSER, C2S_ADD_BADUSER},
      {UIREQ_STRANGER_TO_BADUSER, C2S_STRANGER_TO_BADUSER},
      {UIREQ_BADUSER_TO_STRANGER, C2S_BADUSER_TO_STRANGER},
      {UIREQ_UPDATE_NICK_NAME, C2S_UPDATE_NICK_NAME},
      {UIREQ_GET_USERINFO, C2S_GET_USERINFO},
      {UIREQ_ACCEPT_FRIEND, C2S_ACCEPT_FRIEND},
      {UIREQ_REJECT_FRIEND, C2S_REJECT_FRIEND},
      {UIREQ_DEL_RECENT_USER, C2S_DEL_RECENT_USER},
      {UIREQ_ADD_GROUP, C2S_ADD_GROUP},
      {UIREQ_DELETE_GROUP, C2S_DELETE_GROUP},
      {UIREQ_UPDATE_GROUP, C2S_UPDATE_GROUP},
      {UIREQ_KEY_INPUT, C2S_USER_DATA_KEY_INPUT},
      {UIREQ_FETCH_LEAVEWORD, C2S_FETCH_LEAVEWORD},
      {UIREQ_SET_USERSETTINGS, C2S_SET_USERSETTINGS},
      {UIREQ_SET_THEME, C2S_SET_THEME},
      {UIREQ_UPDATE_USER_STATUS, C2S_UPDATE_USER_STATUS},
      {UIREQ_SET_INFO, C2S_SET_INFO},
      {UIREQ_SET_USERFACE, C2S_SET_USERFACE},
      {UIREQ_GET_USERINFO_ALT, C2S_GET_USERINFO},
      {UIREQ_GET_USERINFO_BY_DOMAIN, C2S_GET_USERINFO_BY_DOMAIN},
      {UIREQ_AUDIO_CALL_REQUEST, C2S_USER_DATA_AUDIO_CALL_REQUEST},
      {UIREQ_AUDIO_CALL_REJECT, C2S_USER_DATA_AUDIO_CALL_REJECT},
      {UIREQ_PUT_AVCALL, C2S_PUT_AVCALL},
      {UIREQ_REJECT_AVCALL, C2S_REJECT_AVCALL},
      {UIREQ_APPLY_JOIN_GROUP, C2S_APPLY_JOIN_GROUP},
      {UIREQ_APPLY_JOIN_GROUP_VALIDATION, C2S_APPLY_JOIN_GROUP_VALIDATION},
      {UIREQ_ACCEPT_JOIN_GROUP, C2S_ACCEPT_JOIN_GROUP},
      {UIREQ_REJECT_JOIN_GROUP, C2S_REJECT_JOIN_GROUP},
      {UIREQ_EXIT_GROUP, C2S_EXIT_GROUP},
      {UIREQ_GET_GROUP_INFO, C2S_GET_GROUP_INFO},
      {UIREQ_GROUP_ADD_GROUP, C2S_GROUP_ADD_GROUP},
      {UIREQ_ADD_GROUP_MEMBER, C2S_ADD_GROUP_MEMBER},
      {UIREQ_ACCEPT_ADD_GROUP_MEMBER, C2S_ACCEPT_ADD_GROUP_MEMBER},
      {UIREQ_REJECT_ADD_GROUP_MEMBER, C2S_REJECT_ADD_GROUP_MEMBER},
      {UIREQ_MODIFY_GROUP, C2S_MODIFY_GROUP},
      {UIREQ_MODIFY_GROUP_EXT, C2S_MODIFY_GROUP_EXT},
      {UIREQ_SET_GROUP_MEMBER_NICKNAME, C2S_SET_GROUP_MEMBER_NICKNAME},
      {UIREQ_GET_MEMBER_LEVEL, C2S_GET_MEMBER_LEVEL},
      {UIREQ_GROUP_DELETE_GROUP, C2S_GROUP_DELETE_GROUP},
      {UIREQ_DELETE_GROUP_MEMBER, C2S_DELETE_GROUP_MEMBER},
      {UIREQ_GROUP_DELETE_GROUP_ALT, C2S_GROUP_DELETE_GROUP},
      {UIREQ_GET_UPMAPNUM, C2S_GET_UPMAPNUM},
      {UIREQ_GROUP_MEMBER_STATUS, C2S_GROUP_MEMBER_STATUS},
      {UIREQ_GET_GROUP_INFO_BY_NUM, C2S_GET_GROUP_INFO_BY_NUM},
      {UIREQ_ADD_GROUP_MANAGER, C2S_ADD_GROUP_MANAGER},
      {UIREQ_DEL_GROUP_MANAGER, C2S_DEL_GROUP_MANAGER},
  };
  for (const auto& c : kForwarded) {
    SCOPED_TRACE(c.request);
    connection_.Clear();
    // Bytes of every value, a NUL among them: the data is passed on as it stands.
    const std::string data = std::string("data\0\xFF", 6) + std::to_string(c.request);
    Handle(c.request, data);
    EXPECT_EQ(connection_.Requests(), (std::vector<SentRequest>{{c.command, data}}));
    EXPECT_TRUE(connection_.Calls().empty());
    EXPECT_TRUE(TakeResults().empty());
    EXPECT_TRUE(TakeRequests().empty());
  }
  EXPECT_TRUE(peerworks_.Log().empty());
}

TEST_F(UIRequestHandlerTest, RequestsWithoutACaseAreConsumedWithoutEffect) {
  // 80 to 82 are unnamed; the others are the hub's own cases.
  for (int type : {80, 81, 82, UIREQ_LOGOUT, UIREQ_EXIT, UIREQ_LOGIN_IGNORE_ASSOCIATION,
                   UIREQ_OFFLINE_UPLOAD, UIREQ_SEND_GROUP_MESSAGE}) {
    SCOPED_TRACE(type);
    Handle(type, "x");
    EXPECT_TRUE(connection_.Requests().empty());
    EXPECT_TRUE(connection_.Calls().empty());
    EXPECT_TRUE(TakeResults().empty());
    EXPECT_TRUE(TakeRequests().empty());
  }
}

TEST_F(UIRequestHandlerTest, LoginThatCannotStartReturnsTheRequest) {
  connection_.SetConnectResult(false);
  const std::string request = LoginRequest(1);
  Handle(UIREQ_LOGIN, request);
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LOGIN_START_FAILED, request}}));
  LoginUserRecord account;
  caches_->GetLoginUserCache()->GetLoginUser(account);
  EXPECT_EQ(account.userName, "");
}

TEST_F(UIRequestHandlerTest, LoginUnderWayStoresThePendingRecordsWithTheServersStatus) {
  Handle(UIREQ_LOGIN, LoginRequest(2));
  EXPECT_EQ(connection_.Calls(), std::vector<std::string>{"Connect"});
  EXPECT_TRUE(TakeResults().empty());
  LoginUserRecord account;
  caches_->GetLoginUserCache()->GetLoginUser(account);
  EXPECT_EQ(account.userName, "alice");
  EXPECT_EQ(account.password, "secret");
  EXPECT_EQ(account.platformType, 1);
  EXPECT_EQ(account.status, 3);  // the user interface's 2 is the server's 3
  EXPECT_TRUE(account.savePassword);
  PlatformLoginRecord last;
  caches_->GetLastLogin()->UpdateLastLogin(last);
  EXPECT_EQ(last.userName, "alice");
  EXPECT_EQ(last.status, 3);
  EXPECT_TRUE(last.rememberPassword);
}

TEST_F(UIRequestHandlerTest, SetStatusSwapsTwoAndThreeAndReconnectsAnOfflineSession) {
  const struct {
    const char* status;
    int netStatus;
    const char* sent;
    int stored;
    std::vector<std::string> calls;
  } kCases[] = {
      {"2", 2, "3", 3, {}},
      {"3", 2, "2", 2, {}},
      {"1", 3, "1", 1, {"StartWatchdog", "ClearOffline"}},
      {"4", 1, "4", 4, {"GoOffline", "StartWatchdog", "ClearOffline"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    connection_.Clear();
    connection_.SetLoginRequest(LoginRequest(1));
    caches_->GetNetStatusCache()->SetNetStatus(c.netStatus);
    Handle(UIREQ_SET_STATUS, c.status);
    EXPECT_EQ(connection_.Requests(), (std::vector<SentRequest>{{C2S_UPDATE_USER_STATUS, c.sent}}));
    EXPECT_EQ(StoredLogin().status(), c.stored);
    EXPECT_EQ(StoredLogin().username(), "alice");
    EXPECT_EQ(connection_.Calls(), c.calls);
  }
}

TEST_F(UIRequestHandlerTest, SetStatusZeroGoesOfflineWithoutTellingTheServer) {
  LogIn(1001, 1);
  Handle(UIREQ_SET_STATUS, "0");
  EXPECT_TRUE(connection_.Requests().empty());
  EXPECT_EQ(connection_.Calls(), std::vector<std::string>{"GoOffline"});
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_OWN_INFO_CHANGED, ""}}));
  FriendInfo self;
  caches_->GetLoginUserCache()->GetSelfInfo(self);
  EXPECT_EQ(self.onlineStatus, 0);
}

TEST_F(UIRequestHandlerTest, SavedLoginIsSplitAtTheLastAmpersand) {
  const struct {
    std::string text;
    std::string password;
    int status;
  } kCases[] = {
      {"pa&ss&2", "pa&ss", 3},  // a password may hold "&"; the status digits never do
      {"secret&3", "secret", 2},
      {"&1", "", 1},
      {"4", "", 4},                                   // no "&": all of it is the status
      {"\xC4\xE3\xBA\xC3&1", "\xC4\xE3\xBA\xC3", 1},  // GBK bytes pass unchanged
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    connection_.Clear();
    connection_.SetLoginRequest(LoginRequest(1, "old"));
    Handle(UIREQ_UPDATE_SAVED_LOGIN, c.text);
    EXPECT_EQ(StoredLogin().userpass(), c.password);
    EXPECT_EQ(StoredLogin().status(), c.status);
    EXPECT_EQ(StoredLogin().username(), "alice");
    EXPECT_EQ(connection_.Calls(), (std::vector<std::string>{"GoOffline", "ClearOffline"}));
  }
}

TEST_F(UIRequestHandlerTest, LoadAfterLoginWithoutGroupsSendsFourFetches) {
  LogIn(1001);
  Handle(UIREQ_LOAD_AFTER_LOGIN, "");
  EXPECT_EQ(connection_.Requests(), (std::vector<SentRequest>{{C2S_FETCH_BULLETIN, ""},
                                                              {C2S_GROUP_FETCH_BULLETIN, ""},
                                                              {C2S_FETCH_LEAVEWORD, ""},
                                                              {C2S_GET_OFFLINE_FILE, ""}}));
  EXPECT_TRUE(caches_->AreDBThreadsStarted());
}

TEST_F(UIRequestHandlerTest, LoadAfterLoginFetchesEachGroupsMembersAndLeaveWords) {
  LogIn(1001);
  for (int groupId : {7002, 7001}) {
    MyGroupInfo group;
    group.groupId = groupId;
    group.groupName = "g" + std::to_string(groupId);
    caches_->GetCacheMyGroup()->AddOrUpdateMyGroup(group);
  }
  Handle(UIREQ_LOAD_AFTER_LOGIN, "");
  EXPECT_EQ(connection_.Requests(), (std::vector<SentRequest>{
                                        {C2S_FETCH_BULLETIN, ""},
                                        {C2S_FETCH_GROUP_MEMBER_LIST, "7001"},
                                        {C2S_FETCH_GROUP_MEMBER_LIST, "7002"},
                                        {C2S_GROUP_FETCH_BULLETIN, ""},
                                        {C2S_FETCH_LEAVEWORD, ""},
                                        {C2S_GET_OFFLINE_FILE, ""},
                                        {C2S_GET_LEAVE_WORD_GROUP, "7001"},
                                        {C2S_GET_LEAVE_WORD_GROUP, "7002"},
                                    }));
  EXPECT_TRUE(caches_->GetCacheMyGroup()->IsGroupMarked(7001));
}

TEST_F(UIRequestHandlerTest, SentMessageOffersEachPictureAndListsItsName) {
  LogIn(1001);
  msg::ui::Message message;
  message.set_userid(2002);
  message.set_msg("look");
  message.set_timeclient(1700000050);
  message.set_picname(Picture("a.png") + "*" + Picture("b.png") + "*");
  Handle(UIREQ_SEND_MESSAGE, pb::Serialize(message));

  const std::vector<SentRequest> sent = connection_.Requests();
  ASSERT_EQ(sent.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i].command, C2S_USER_DATA_FILE_REQUEST);
    msg::p2p::FileChannelInfo offer;
    pb::Parse(sent[i].payload, &offer);
    EXPECT_EQ(offer.filename(), i == 0 ? "a.png" : "b.png");
    EXPECT_EQ(offer.filelength(), 3);
    EXPECT_EQ(offer.touid(), 2002);
    EXPECT_EQ(offer.type(), 2);
  }
  EXPECT_EQ(sent[2].command, C2S_MESSAGE);
  msg::ui::Message forwarded;
  pb::Parse(sent[2].payload, &forwarded);
  EXPECT_EQ(forwarded.picname(), "a.png*b.png*");
  EXPECT_EQ(forwarded.msg(), "look");
  EXPECT_EQ(peerworks_.LogLines("CreateLocalFileChannel").size(), 2u);
  EXPECT_EQ(peerworks_.CountLocalFileChannels(2002), 2);
  // The recent contact steps, and a stranger that becomes visible.
  EXPECT_EQ(TakeRequests(), (std::vector<BusElement>{{SRVNOTE_RECENT_CONTACT_UPDATED, "2002"}}));
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_STRANGER_SHOWN, "2002"}}));
}

TEST_F(UIRequestHandlerTest, PictureOfferedAlreadyIsNotOfferedAgainAndLeavesNoChannel) {
  LogIn(1001);
  msg::ui::Message message;
  message.set_userid(2002);
  message.set_picname(Picture("a.png") + "*");
  Handle(UIREQ_SEND_MESSAGE, pb::Serialize(message));
  connection_.Clear();
  peerworks_.ClearLog();

  Handle(UIREQ_SEND_MESSAGE, pb::Serialize(message));
  ASSERT_EQ(connection_.Commands(), std::vector<int>{C2S_MESSAGE});
  msg::ui::Message forwarded;
  pb::Parse(connection_.Requests()[0].payload, &forwarded);
  EXPECT_EQ(forwarded.picname(), "a.png*");
  // The second channel leaves through the registry, released once; the first stays.
  EXPECT_EQ(peerworks_.CountLocalFileChannels(2002), 1);
  EXPECT_EQ(peerworks_.LogLines("LocalFile.Release").size(), 1u);
}

TEST_F(UIRequestHandlerTest, FileThatCannotBeSentIsNotOfferedAndTheUserIsTold) {
  LogIn(1001);
  const std::string big = home_.Join("big");
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(big), "").ok());
  std::filesystem::resize_file(big, uint64_t{1} << 32);  // sparse: takes no space
  struct Case {
    const char* name;
    std::string path;
    int reason;
  };
  const Case cases[] = {
      {"missing", TextOf(home_.Join("missing")), FILE_FAILURE_MISSING},
      {"a folder", TextOf(home_.Path()), FILE_FAILURE_FOLDER},
      {"4 GiB", TextOf(big), FILE_FAILURE_TOO_LARGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msg::p2p::FilePathInfo send;
    send.set_userid(2002);
    send.set_filechannelid(77);
    send.set_filepath(c.path);
    Handle(UIREQ_SEND_FILE, pb::Serialize(send));
    cache::Msg failure;
    failure.set_type(c.reason);
    failure.set_data(FileKey(77, 2002, 1));
    EXPECT_EQ(TakeResults(),
              (std::vector<BusElement>{{UICODE_FILE_OFFER_FAILED, pb::Serialize(failure)}}));
    EXPECT_TRUE(connection_.Requests().empty());
    EXPECT_TRUE(peerworks_.LogLines("CreateLocalFileChannel").empty());
    EXPECT_FALSE(caches_->GetCacheP2P()->HasOutgoingChannel(2002, 77));
  }

  // A picture that is gone: the message names it and nothing is offered.
  msg::ui::Message message;
  message.set_userid(2002);
  message.set_picname(TextOf(home_.Join("gone.png")) + "*");
  Handle(UIREQ_SEND_MESSAGE, pb::Serialize(message));
  EXPECT_EQ(connection_.Commands(), std::vector<int>{C2S_MESSAGE});
  const std::vector<BusElement> results = TakeResults();
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results[0].type, UICODE_FILE_OFFER_FAILED);
  EXPECT_EQ(peerworks_.CountLocalFileChannels(2002), 0);
}

TEST_F(UIRequestHandlerTest, CancelOfAnUnknownTransferStillTellsThePeer) {
  LogIn(1001);
  Handle(UIREQ_CANCEL_FILE, FileKey(77, 2002, 1));
  EXPECT_EQ(connection_.Requests(),
            (std::vector<SentRequest>{{C2S_USER_DATA_FILE_CANCEL, FileKey(77, 2002, 1)}}));
  EXPECT_EQ(TakeRequests(), (std::vector<BusElement>{{SRVNOTE_RECENT_CONTACT_UPDATED, "2002"}}));
  EXPECT_TRUE(peerworks_.LogLines("Registry").empty());
}

TEST_F(UIRequestHandlerTest, CancelOfAnOutgoingFileRemovesItsRecordAndChannel) {
  LogIn(1001);
  msg::p2p::FilePathInfo send;
  send.set_userid(2002);
  send.set_filechannelid(77);
  send.set_filepath(Picture("report.pdf"));
  Handle(UIREQ_SEND_FILE, pb::Serialize(send));
  ASSERT_TRUE(caches_->GetCacheP2P()->HasOutgoingChannel(2002, 77));
  connection_.Clear();

  Handle(UIREQ_CANCEL_FILE_FOR_OFFLINE, FileKey(77, 2002, 1));
  EXPECT_EQ(connection_.Commands(), std::vector<int>{C2S_USER_DATA_FILE_CANCEL_FOR_OFFLINE});
  EXPECT_FALSE(caches_->GetCacheP2P()->HasOutgoingChannel(2002, 77));
  EXPECT_EQ(peerworks_.CountLocalFileChannels(2002), 0);
}

TEST_F(UIRequestHandlerTest, RejectOfAnUnknownOfflineFileDoesNothing) {
  LogIn(1001);
  Handle(UIREQ_REJECT_OFFLINE_FILE, FileKey(88, 2002, 3));
  EXPECT_TRUE(connection_.Requests().empty());
  EXPECT_TRUE(files_.Calls().empty());
  EXPECT_TRUE(TakeRequests().empty());
  EXPECT_TRUE(TakeResults().empty());
}

TEST_F(UIRequestHandlerTest, RejectOfAnOfflineFileStopsItsDownloadAndTellsTheServer) {
  LogIn(1001);
  FileChannelRecord offer;
  offer.channelId = 88;
  offer.fileName = "big.zip";
  caches_->GetCacheP2P()->SetServerDownload(3, 2002, 88, offer);
  Handle(UIREQ_REJECT_OFFLINE_FILE, FileKey(88, 2002, 3));
  EXPECT_EQ(files_.Operations(), std::vector<std::string>{"RemoveDownload"});
  EXPECT_EQ(connection_.Requests(),
            (std::vector<SentRequest>{{C2S_REJECT_OFFLINE_FILE, FileKey(88, 2002, 3)}}));
  EXPECT_EQ(TakeRequests(), (std::vector<BusElement>{{SRVNOTE_RECENT_CONTACT_UPDATED, "2002"}}));
}

TEST_F(UIRequestHandlerTest, AcceptedAudioCallStartsTheLocalChannel) {
  LogIn(1001);
  Handle(UIREQ_AUDIO_CALL_ACCEPT, "2002");
  EXPECT_EQ(connection_.Requests(),
            (std::vector<SentRequest>{{C2S_USER_DATA_AUDIO_CALL_ACCEPT, "2002"},
                                      {C2S_USER_DATA_RUN_ITEM_AUDIO, "2002"}}));
  EXPECT_EQ(peerworks_.Log(),
            (std::vector<std::string>{"CreateLocalAVChannel 2002 2", "LocalAV.Start 2002",
                                      "LocalAV.OpenAudioCapture 2002"}));
  CallInfo call;
  caches_->GetCacheP2P()->GetCallInfo(2002, &call);
  EXPECT_NE(call.startTime, 0u);
}

TEST_F(UIRequestHandlerTest, HangUpRemovesTheCallAndItsChannels) {
  LogIn(1001);
  Handle(UIREQ_AUDIO_CALL_ACCEPT, "2002");
  peerworks_.ClearLog();
  connection_.Clear();
  Handle(UIREQ_AUDIO_CALL_HANGUP, "2002");
  EXPECT_EQ(connection_.Commands(), std::vector<int>{C2S_USER_DATA_AUDIO_CALL_HANGUP});
  EXPECT_EQ(peerworks_.LogLines("LocalAV.Release"),
            std::vector<std::string>{"LocalAV.Release 2002"});
  EXPECT_EQ(peerworks_.FindLocalAVChannel(2002), nullptr);
  EXPECT_EQ(TakeRequests(), (std::vector<BusElement>{{SRVNOTE_RECENT_CONTACT_UPDATED, "2002"}}));
}

TEST_F(UIRequestHandlerTest, MediaSwitchesActOnlyOnChannelsThatExist) {
  Handle(UIREQ_DISABLE_LOCAL_AUDIO, "2002");  // no channel: nothing
  Handle(UIREQ_AUDIO_CALL_ACCEPT, "2002");
  peerworks_.ClearLog();
  Handle(UIREQ_DISABLE_LOCAL_AUDIO, "2002");
  Handle(UIREQ_ENABLE_LOCAL_VIDEO, "2002");
  Handle(UIREQ_ENABLE_REMOTE_AUDIO, "2002");  // no remote channel
  EXPECT_EQ(peerworks_.Log(),
            (std::vector<std::string>{"LocalAV.EnableAudio 2002 0", "LocalAV.EnableVideo 2002 1"}));
}

TEST_F(UIRequestHandlerTest, EchoesReturnTheRequestsData) {
  Handle(UIREQ_LOOPBACK, "ping");
  Handle(UIREQ_EMPTY_LOOPBACK, "ignored");
  Handle(UIREQ_SET_USERFACE_ECHO, "face");
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LOOPBACK, "ping"},
                                                    {UICODE_EMPTY_LOOPBACK, ""},
                                                    {UICODE_USERFACE_SENDING, "face"}}));
  EXPECT_EQ(connection_.Requests(), (std::vector<SentRequest>{{C2S_SET_USERFACE, "face"}}));
}

}  // namespace
}  // namespace velotrix::testing
