// The user-interface request handler on the real bus and caches: every forwarded request becomes
// its one server command with the data unchanged; the login stores the pending records or reports
// a failed start; status changes swap 2 and 3; the saved login keeps a password holding "&"; the
// work after login fetches in the order given; chat pictures are offered once per peer; transfers
// that are cancelled or rejected leave what the user sees consistent; the requests that only
// touch the caches (version, presence, head images, local deletion, emoticons, a group's leave
// words) change what they name, and a shake is recorded, sent and dates the contact.
#include "ui_request_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/text_join.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/chat_record.h"
#include "stowbase/emotion_show.h"
#include "stowbase/friend_info.h"
#include "stowbase/last_login.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/net_status_cache.h"
#include "stowbase/renewer.h"
#include "switch/testing/switch_test_support.h"
#include "uplinker/c2s_commands.h"

namespace velotrix::testing {
namespace {

// Runs each request through a real handler on the fixture's bus and caches, then reads the effects
// where they come out: server commands and connection calls from connection_, results from
// TakeResults, notes put on the request bus from TakeRequests, and channel operations from
// peerworks_. Tests that loop over cases clear the recorders in each pass, so that a whole-vector
// comparison also catches an extra or repeated effect.
class UIRequestHandlerTest : public SwitchFixture {
 protected:
  // A new handler for each request works because the handler holds nothing but the context
  // pointer; whatever must last between two requests lives in the caches, the connection or the
  // channel registry. The index follows the handler's contract, type - 1. The outcome is dropped
  // here, so a test about the outcome has to call the handler itself.
  void Handle(int type, const std::string& data) {
    CUIRequestHandler handler(&Context());
    handler.Handle(type, data, type - 1);
  }
  // The status is in the user interface's numbering when this is sent as a request:
  // LoginRequest(2) ends up as 3 in the caches. Tests that place it straight into the connection
  // as the saved login use 1, which is the same number on both sides.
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
  // A contact of contact group 0 in the contact cache.
  void AddContact(int userId) {
    // The rest of the record keeps its defaults, so a head image, a chat time or a deleted mark
    // that a test finds later was put there by the request under test or by the test's own setup.
    FriendInfo contact;
    contact.userId = userId;
    contact.groupId = 0;
    caches_->GetCacheFriend()->AddOrUpdateFriend(contact, false);
  }
  // Reads the login the connection keeps for a later reconnect. Handlers that change one field
  // must write the whole message back, which is why tests also look at the user name: it would be
  // lost if the message were built anew.
  msg::ui::Login StoredLogin() {
    msg::ui::Login login;
    pb::Parse(connection_.GetLoginRequest(), &login);
    return login;
  }
  // A picture file in the home, as the user interface names it (UTF-8 path text with "\").
  std::string Picture(const std::string& name) {
    // The content "png" is three bytes long, and that length is what a file offer must carry. The
    // write is checked with EXPECT because a GoogleTest ASSERT returns without a value and so
    // cannot stand in a function that returns a string.
    const std::string native = home_.Join(name);
    EXPECT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(native), "png",
                                         platform::NewEntries::kOwnerWritesOnly)
                    .ok());
    return TextOf(native);
  }
  // A native path as the user interface names it.
  static std::string TextOf(std::string native) {
    // Every separator is replaced, the leading one included, so "/tmp/a.png" becomes "\tmp\a.png".
    // The argument is taken by value, so the caller's native path stays usable for file system
    // calls.
    for (char& c : native) {
      if (c == '/') c = '\\';
    }
    return native;
  }
};

// The requests forwarded as one server command each, with the data unchanged: the mapping the
// system must have.
struct ForwardedRequest {
  // The key of a row: a request appears once, while a command may appear in several rows.
  int request;
  int command;
};
// Two commands are reached by two requests each: C2S_GET_USERINFO and C2S_GROUP_DELETE_GROUP also
// have an _ALT request. The table serves two tests, one for the command and its data, one for the
// outcome kForwarded, so a new forwarded request needs a row here to satisfy both. Call offers and
// refusals are listed as well: the handler follows them in the cache, but with no crossing call
// they still go on unchanged.
constexpr ForwardedRequest kForwarded[] = {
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

// The requests of the range without a case in this handler: 80 to 82 have no name; the others
// are the hub's own.
constexpr int kRequestsWithoutACase[] = {80,
                                         81,
                                         82,
                                         UIREQ_LOGOUT,
                                         UIREQ_EXIT,
                                         UIREQ_LOGIN_IGNORE_ASSOCIATION,
                                         UIREQ_SEND_GROUP_MESSAGE,
                                         UIREQ_OFFLINE_UPLOAD,
                                         UIREQ_SEND_FILE_OFFLINE_INSTEAD,
                                         UIREQ_OFFLINE_DOWNLOAD,
                                         UIREQ_CANCEL_OFFLINE_UPLOAD,
                                         UIREQ_CANCEL_OFFLINE_DOWNLOAD};

// Each row must give exactly one command and nothing else: no call on the connection, no result
// for the user interface and no note on the request bus. A handler that parses the data and
// serializes it again would fail, since the bytes are not a valid message or number.
TEST_F(UIRequestHandlerTest, EveryForwardedRequestSendsItsCommandWithTheDataUnchanged) {
  for (const auto& c : kForwarded) {
    SCOPED_TRACE(c.request);
    connection_.Clear();
    // Bytes of every value, a NUL among them: the data is passed on as it stands.
    const std::string data = std::string("data\0\xFF", 6) + std::to_string(c.request);
    // The data is six fixed bytes, four letters, a NUL and 0xFF, followed by the request's number.
    // The explicit length 6 keeps the string constructor from stopping at the NUL, and the number
    // makes each row's payload different from the one before.
    Handle(c.request, data);
    EXPECT_EQ(connection_.Requests(), (std::vector<SentRequest>{{c.command, data}}));
    EXPECT_TRUE(connection_.Calls().empty());
    EXPECT_TRUE(TakeResults().empty());
    EXPECT_TRUE(TakeRequests().empty());
  }
  // Checked once after the loop: the channel log is not cleared between rows, so an operation
  // caused by any row would still be in it.
  EXPECT_TRUE(peerworks_.Log().empty());
}

// A request added to the range without a case, or forwarded without a line in the table above,
// fails here.
TEST_F(UIRequestHandlerTest, EveryRequestOfTheRangeIsForwardedHandledOrListedWithoutACase) {
  // The data is empty for each type, so the handlers must also cope with a request that holds no
  // number and no message fields. The loop shares one set of caches, and earlier types may have
  // changed them; only the outcome is compared, which must not depend on that.
  for (int type = kFirstUiRequest; type <= kLastUiRequest; ++type) {
    SCOPED_TRACE(type);
    const bool forwarded = std::ranges::any_of(
        kForwarded, [&](const ForwardedRequest& c) { return c.request == type; });
    const bool withoutACase =
        std::ranges::find(kRequestsWithoutACase, type) != std::end(kRequestsWithoutACase);
    // Called directly rather than through the fixture's Handle, which drops the outcome.
    CUIRequestHandler handler(&Context());
    // A type in neither table must report kHandled, so a request that loses its case shows up as
    // kNoCase here. Being in the forwarding table is tested first and would win if a type stood in
    // both.
    EXPECT_EQ(handler.Handle(type, "", type - 1), forwarded      ? HandlerOutcome::kForwarded
                                                  : withoutACase ? HandlerOutcome::kNoCase
                                                                 : HandlerOutcome::kHandled);
  }
}

// The hub's own requests are in the list too: should one get this far, it must not be acted on a
// second time. No result is posted either, so the user interface sees nothing of it from this
// handler.
TEST_F(UIRequestHandlerTest, RequestsWithoutACaseAreConsumedWithoutEffect) {
  for (int type : kRequestsWithoutACase) {
    SCOPED_TRACE(type);
    Handle(type, "x");
    EXPECT_TRUE(connection_.Requests().empty());
    EXPECT_TRUE(connection_.Calls().empty());
    EXPECT_TRUE(TakeResults().empty());
    EXPECT_TRUE(TakeRequests().empty());
  }
}

// The result carries the request's own bytes, not a new serialization, so the user interface gets
// back exactly the login it asked for.
TEST_F(UIRequestHandlerTest, LoginThatCannotStartReturnsTheRequest) {
  connection_.SetConnectResult(false);
  const std::string request = LoginRequest(1);
  Handle(UIREQ_LOGIN, request);
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LOGIN_START_FAILED, request}}));
  LoginUserRecord account;
  caches_->GetLoginUserCache()->GetLoginUser(account);
  // A start that fails must leave no pending account: an account record with a name would look
  // like a login under way.
  EXPECT_EQ(account.userName, "");
}

// The callback plays the server's answer arriving while Connect is still running: it stores the
// user's id and number before the handler goes on. The name from the request and the number from
// the answer must both be there at the end, so the handler may not put a blank account record over
// what the answer stored.
TEST_F(UIRequestHandlerTest, ServersAnswerBeforeTheLoginCallReturnsKeepsTheAccountsNumber) {
  connection_.SetOnConnect([this] {
    FriendInfo self;
    self.userId = 1001;
    self.userNum = "1001";
    caches_->GetLoginUserCache()->SetSelfInfo(self);
  });
  Handle(UIREQ_LOGIN, LoginRequest(2));
  LoginUserRecord account;
  caches_->GetLoginUserCache()->GetLoginUser(account);
  EXPECT_EQ(account.userName, "alice");
  EXPECT_EQ(account.userID, 1001);
  EXPECT_EQ(account.userNum, "1001");
}

// The name, password and status are recorded as soon as the connection attempt starts, before any
// answer from the server, and in two places: the account of the login user cache and the last
// login record. Both must hold the converted status. A start that succeeds posts no result of its
// own.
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
  // In spite of its name this call fills the record it is given: `last` is empty before it, and
  // the stored user name is read from it afterwards.
  caches_->GetLastLogin()->UpdateLastLogin(last);
  EXPECT_EQ(last.userName, "alice");
  EXPECT_EQ(last.status, 3);
  EXPECT_TRUE(last.rememberPassword);
}

// The request's number is converted once, and the converted one goes both to the server and into
// the saved login: "2" is sent as "3" and stored as 3, while "1" and "4" stay as they are. What
// happens to the connection depends on the net status alone: none at 2, a restart of the watchdog
// and a cleared offline state at 3, and at 1 the same two steps after GoOffline.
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
    // The saved login is set anew in each pass because only its status may change: a status left
    // over from the row before would hide a missing update, and the user name shows that the other
    // fields survive the rewrite.
    connection_.SetLoginRequest(LoginRequest(1));
    caches_->GetNetStatusCache()->SetNetStatus(c.netStatus);
    Handle(UIREQ_SET_STATUS, c.status);
    EXPECT_EQ(connection_.Requests(), (std::vector<SentRequest>{{C2S_UPDATE_USER_STATUS, c.sent}}));
    EXPECT_EQ(StoredLogin().status(), c.stored);
    EXPECT_EQ(StoredLogin().username(), "alice");
    EXPECT_EQ(connection_.Calls(), c.calls);
  }
}

// Zero is the one status that is not forwarded. The session goes down, the own record is set to 0
// and an empty UICODE_OWN_INFO_CHANGED tells the user interface to look at it again.
TEST_F(UIRequestHandlerTest, SetStatusZeroGoesOfflineWithoutTellingTheServer) {
  // The second argument is the online status the session starts with, so the 0 read at the end can
  // only come from the request.
  LogIn(1001, 1);
  Handle(UIREQ_SET_STATUS, "0");
  EXPECT_TRUE(connection_.Requests().empty());
  EXPECT_EQ(connection_.Calls(), std::vector<std::string>{"GoOffline"});
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_OWN_INFO_CHANGED, ""}}));
  FriendInfo self;
  caches_->GetLoginUserCache()->GetSelfInfo(self);
  EXPECT_EQ(self.onlineStatus, 0);
}

// For "pa&ss&2" the last "&" is at index 5: the password is the five characters before it, and the
// 2 after it is stored as 3. A split at the first "&" would give the password "pa" and a status
// text of "ss&2". The four GBK bytes are not valid UTF-8, so a conversion or a check on the way
// would show up as well.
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
    // The saved password is "old" beforehand, so the rows that expect an empty password prove that
    // it was overwritten and not merely left unset.
    connection_.SetLoginRequest(LoginRequest(1, "old"));
    Handle(UIREQ_UPDATE_SAVED_LOGIN, c.text);
    EXPECT_EQ(StoredLogin().userpass(), c.password);
    EXPECT_EQ(StoredLogin().status(), c.status);
    EXPECT_EQ(StoredLogin().username(), "alice");
    // The order matters: GoOffline ends the session that used the former login, and ClearOffline
    // comes after it. The watchdog is not restarted here, unlike with a status change on an
    // offline session.
    EXPECT_EQ(connection_.Calls(), (std::vector<std::string>{"GoOffline", "ClearOffline"}));
  }
}

// With no group in the cache, the steps made for each group fall away and four commands with empty
// data remain. The whole list is compared, so their order is part of what is required.
TEST_F(UIRequestHandlerTest, LoadAfterLoginWithoutGroupsSendsFourFetches) {
  LogIn(1001);
  Handle(UIREQ_LOAD_AFTER_LOGIN, "");
  EXPECT_EQ(connection_.Requests(), (std::vector<SentRequest>{{C2S_FETCH_BULLETIN, ""},
                                                              {C2S_GROUP_FETCH_BULLETIN, ""},
                                                              {C2S_FETCH_LEAVEWORD, ""},
                                                              {C2S_GET_OFFLINE_FILE, ""}}));
  // Besides sending the fetches, the request must leave the database threads running.
  EXPECT_TRUE(AreDBThreadsStarted(*caches_));
}

TEST_F(UIRequestHandlerTest, LoadAfterLoginFetchesEachGroupsMembersAndLeaveWords) {
  LogIn(1001);
  // Added in descending order on purpose: the commands must come out in ascending order of group
  // id, 7001 before 7002, whatever the order of insertion.
  for (int groupId : {7002, 7001}) {
    MyGroupInfo group;
    group.groupId = groupId;
    group.groupName = JoinText("g", groupId);
    caches_->GetCacheMyGroup()->AddOrUpdateMyGroup(group);
  }
  Handle(UIREQ_LOAD_AFTER_LOGIN, "");
  // The work for each group is split in two: the member lists follow the first bulletin fetch, and
  // the leave words come at the very end, after the offline files. One loop doing both for a group
  // would break this order.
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
  // In the list each path is followed by "*", the last one included. The handler opens each path,
  // offers the file, and puts the bare file name in its place, so two full paths become
  // "a.png*b.png*" in the message the peer gets; the sender's folders do not leave the machine.
  message.set_picname(Picture("a.png") + "*" + Picture("b.png") + "*");
  Handle(UIREQ_SEND_MESSAGE, pb::Serialize(message));

  const std::vector<SentRequest> sent = connection_.Requests();
  // An ASSERT, because the checks below index three elements. The offers come before the message
  // that names the pictures.
  ASSERT_EQ(sent.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i].command, C2S_USER_DATA_FILE_REQUEST);
    msg::p2p::FileChannelInfo offer;
    pb::Parse(sent[i].payload, &offer);
    EXPECT_EQ(offer.filename(), i == 0 ? "a.png" : "b.png");
    // The length is read from the file: three bytes for "png". Type 2 marks a picture in a chat; a
    // file sent by UIREQ_SEND_FILE has type 1, the last part of its key.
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
  // Both channels are still registered after the send, since the peer has yet to fetch the
  // pictures.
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
  // Both recorders are emptied between the two sends, so the single command and the single release
  // counted below belong to the second one.
  connection_.Clear();
  peerworks_.ClearLog();

  Handle(UIREQ_SEND_MESSAGE, pb::Serialize(message));
  // The only command is the message itself, with no second C2S_USER_DATA_FILE_REQUEST, but the
  // picture is still named in it, because the peer needs the name to show the picture it was
  // offered before.
  ASSERT_EQ(connection_.Commands(), std::vector<int>{C2S_MESSAGE});
  msg::ui::Message forwarded;
  pb::Parse(connection_.Requests()[0].payload, &forwarded);
  EXPECT_EQ(forwarded.picname(), "a.png*");
  // The second channel leaves through the registry, released once; the first stays.
  EXPECT_EQ(peerworks_.CountLocalFileChannels(2002), 1);
  EXPECT_EQ(peerworks_.LogLines("LocalFile.Release").size(), 1u);
}

// The file is examined before anything is set up. A failure therefore leaves no command, no
// channel and no outgoing record that would have to be undone, and the user interface gets one
// result with the reason.
TEST_F(UIRequestHandlerTest, FileThatCannotBeSentIsNotOfferedAndTheUserIsTold) {
  LogIn(1001);
  const std::string big = home_.Join("big");
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(big), "",
                                       platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  // The size is 4294967296, one more than an unsigned 32-bit number can hold. A length cut to 32
  // bits would read as 0 and let the file pass as an empty one.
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
    // The result carries the reason as its type and the transfer's key as its data: channel 77,
    // user 2002, type 1. The channel id is the one the user interface chose in its request, so it
    // can find the transfer that failed.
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
  // A picture that cannot be read does not hold back the message, unlike a file transfer, which
  // ends there. The user is told of the failure and the text still goes out.
  message.set_userid(2002);
  message.set_picname(TextOf(home_.Join("gone.png")) + "*");
  Handle(UIREQ_SEND_MESSAGE, pb::Serialize(message));
  EXPECT_EQ(connection_.Commands(), std::vector<int>{C2S_MESSAGE});
  const std::vector<BusElement> results = TakeResults();
  // Only the first result is compared: others may follow it, such as the stranger who becomes
  // visible through the message.
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results[0].type, UICODE_FILE_OFFER_FAILED);
  EXPECT_EQ(peerworks_.CountLocalFileChannels(2002), 0);
}

// The cache is no condition for telling the peer, whose side may still hold the transfer. The key
// is passed on unchanged and the contact still counts as a recent one, while the channel registry
// is left alone.
TEST_F(UIRequestHandlerTest, CancelOfAnUnknownTransferStillTellsThePeer) {
  LogIn(1001);
  // FileKey takes the channel id first, then the user, then the type. The cache methods take the
  // user before the channel, so the two orders are easily confused.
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
  // Makes sure that the send left a record; without this check the expectation that it is gone
  // after the cancellation could pass for the wrong reason.
  ASSERT_TRUE(caches_->GetCacheP2P()->HasOutgoingChannel(2002, 77));
  connection_.Clear();

  // This request uses the same removal as a plain cancellation and differs in the command sent.
  // The cache record and the channel are held in separate places, so both have to go.
  Handle(UIREQ_CANCEL_FILE_FOR_OFFLINE, FileKey(77, 2002, 1));
  EXPECT_EQ(connection_.Commands(), std::vector<int>{C2S_USER_DATA_FILE_CANCEL_FOR_OFFLINE});
  EXPECT_FALSE(caches_->GetCacheP2P()->HasOutgoingChannel(2002, 77));
  EXPECT_EQ(peerworks_.CountLocalFileChannels(2002), 0);
}

// Unlike the cancellation of a peer-to-peer transfer, a rejection needs the offer in the cache:
// without it no command is sent, no file operation is made and the contact is not dated.
TEST_F(UIRequestHandlerTest, RejectOfAnUnknownOfflineFileDoesNothing) {
  LogIn(1001);
  Handle(UIREQ_REJECT_OFFLINE_FILE, FileKey(88, 2002, 3));
  EXPECT_TRUE(connection_.Requests().empty());
  EXPECT_TRUE(files_.Calls().empty());
  EXPECT_TRUE(TakeRequests().empty());
  EXPECT_TRUE(TakeResults().empty());
}

TEST_F(UIRequestHandlerTest, RejectOfAnOfflineFileDropsItsDownloadAndTellsTheServer) {
  LogIn(1001);
  FileChannelRecord offer;
  offer.channelId = 88;
  offer.fileName = "big.zip";
  // Arguments here run type, user, channel: the reverse of FileKey(88, 2002, 3), which names the
  // same offer.
  caches_->GetCacheP2P()->SetServerDownload(3, 2002, 88, offer);
  Handle(UIREQ_REJECT_OFFLINE_FILE, FileKey(88, 2002, 3));
  // The offer is dropped on the file side as well as in the cache, and only that one operation may
  // be made; no download is started or cancelled.
  EXPECT_EQ(files_.Operations(), std::vector<std::string>{"DropOffer"});
  EXPECT_EQ(connection_.Requests(),
            (std::vector<SentRequest>{{C2S_REJECT_OFFLINE_FILE, FileKey(88, 2002, 3)}}));
  EXPECT_EQ(TakeRequests(), (std::vector<BusElement>{{SRVNOTE_RECENT_CONTACT_UPDATED, "2002"}}));
}

TEST_F(UIRequestHandlerTest, AcceptedAudioCallStartsTheLocalChannel) {
  LogIn(1001);
  // Puts the peer's offer into the cache. An answer is only followed while its offer stands, so
  // without this line the request would go no further and no channel would be made.
  OfferedBy(2002);
  Handle(UIREQ_AUDIO_CALL_ACCEPT, "2002");
  // Accepting sends two commands in this order: the acceptance, then the run item. On this side
  // the channel is created, started and only then told to open the audio capture.
  EXPECT_EQ(connection_.Requests(),
            (std::vector<SentRequest>{{C2S_USER_DATA_AUDIO_CALL_ACCEPT, "2002"},
                                      {C2S_USER_DATA_RUN_ITEM_AUDIO, "2002"}}));
  EXPECT_EQ(peerworks_.Log(),
            (std::vector<std::string>{"CreateLocalAVChannel 2002 2", "LocalAV.Start 2002",
                                      "LocalAV.OpenAudioCapture 2002"}));
  CallInfo call;
  caches_->GetCacheP2P()->GetCallInfo(2002, &call);
  // A start time other than 0 marks the call as running; the length recorded at hang-up is counted
  // from it.
  EXPECT_NE(call.startTime, 0u);
}

TEST_F(UIRequestHandlerTest, HangUpRemovesTheCallAndItsChannels) {
  LogIn(1001);
  OfferedBy(2002);
  Handle(UIREQ_AUDIO_CALL_ACCEPT, "2002");
  // The log is emptied after the call was set up, so it holds only what the hang-up does. The
  // channel must be released exactly once and can no longer be found afterwards.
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
  OfferedBy(2002);
  Handle(UIREQ_AUDIO_CALL_ACCEPT, "2002");
  peerworks_.ClearLog();
  Handle(UIREQ_DISABLE_LOCAL_AUDIO, "2002");
  Handle(UIREQ_ENABLE_LOCAL_VIDEO, "2002");
  Handle(UIREQ_ENABLE_REMOTE_AUDIO, "2002");  // no remote channel
  // The last digit is 1 for on and 0 for off. Accepting the call made a local channel only, so the
  // switch for the remote audio adds no line and, above all, creates no channel. The video switch
  // is passed on although this is an audio call.
  EXPECT_EQ(peerworks_.Log(),
            (std::vector<std::string>{"LocalAV.EnableAudio 2002 0", "LocalAV.EnableVideo 2002 1"}));
}

// The three echoes differ: the first gives its data back, the second gives back empty data
// whatever it was sent, and the third also sends C2S_SET_USERFACE. That last one shares its
// command with UIREQ_SET_USERFACE, which posts no result.
TEST_F(UIRequestHandlerTest, EchoesReturnTheRequestsData) {
  Handle(UIREQ_LOOPBACK, "ping");
  Handle(UIREQ_EMPTY_LOOPBACK, "ignored");
  Handle(UIREQ_SET_USERFACE_ECHO, "face");
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LOOPBACK, "ping"},
                                                    {UICODE_EMPTY_LOOPBACK, ""},
                                                    {UICODE_USERFACE_SENDING, "face"}}));
  EXPECT_EQ(connection_.Requests(), (std::vector<SentRequest>{{C2S_SET_USERFACE, "face"}}));
}

TEST_F(UIRequestHandlerTest, VersionIsStoredForTheUpdater) {
  Handle(UIREQ_SET_VERSION, "2.0.31.7");
  std::string version;
  caches_->GetRenewer()->GetVersion(version);
  EXPECT_EQ(version, "2.0.31.7");
  // Stored in sys.db: a new process reads it back.
  MakeCaches();
  // Emptied before the second read, so that the text from the first cannot stand in for the stored
  // one.
  version.clear();
  caches_->GetRenewer()->GetVersion(version);
  EXPECT_EQ(version, "2.0.31.7");
  EXPECT_TRUE(connection_.Requests().empty());
  EXPECT_TRUE(TakeResults().empty());
}

// Compare status 0, which also sets the own status to 0 and posts UICODE_OWN_INFO_CHANGED. This
// request does neither and ignores its data.
TEST_F(UIRequestHandlerTest, GoOfflineOnlyTakesTheSessionOffline) {
  LogIn(1001, 1);
  Handle(UIREQ_GO_OFFLINE, "ignored");
  EXPECT_EQ(connection_.Calls(), std::vector<std::string>{"GoOffline"});
  EXPECT_TRUE(connection_.Requests().empty());
  EXPECT_TRUE(TakeResults().empty());
  FriendInfo self;
  caches_->GetLoginUserCache()->GetSelfInfo(self);
  EXPECT_EQ(self.onlineStatus, 1);  // the presence is the status request's matter
}

TEST_F(UIRequestHandlerTest, ResetOwnStatusShowsTheUserOfflineWithoutTellingTheServer) {
  LogIn(1001, 3);
  // The user's own presence is held twice, in the login user cache and as an entry of the contact
  // cache. The entry is added here so that the test can see both being reset; clearing only one
  // would show the user as online in one place and offline in the other.
  FriendInfo own;
  own.userId = 1001;
  own.onlineStatus = 3;
  caches_->GetCacheFriend()->AddOrUpdateFriend(own, false);
  ASSERT_TRUE(caches_->GetCacheFriend()->IsOnline(1001));
  Handle(UIREQ_RESET_OWN_STATUS, "");
  FriendInfo self;
  caches_->GetLoginUserCache()->GetSelfInfo(self);
  EXPECT_EQ(self.onlineStatus, 0);
  EXPECT_FALSE(caches_->GetCacheFriend()->IsOnline(1001));
  EXPECT_TRUE(connection_.Requests().empty());
  EXPECT_TRUE(connection_.Calls().empty());
  EXPECT_TRUE(TakeResults().empty());
}

TEST_F(UIRequestHandlerTest, ClearedHeadImageLeavesTheContactWithoutOne) {
  LogIn(1001);
  AddContact(2002);
  // All four parts of the image are set first, each to a value other than its default, so every
  // one of them has to be cleared. The contact itself must remain a friend.
  caches_->GetCacheFriend()->SetHeadImage(2002, 99, "face.png", "md5", "file-7");
  Handle(UIREQ_CLEAR_HEAD_IMAGE, "2002");
  const FriendInfo cleared = caches_->GetCacheFriend()->GetFriendInfo(2002);
  EXPECT_EQ(cleared.sysImage, 0);
  EXPECT_EQ(cleared.image, "");
  EXPECT_EQ(cleared.imageMd5, "");
  EXPECT_EQ(cleared.imageFileId, "");
  EXPECT_TRUE(caches_->GetCacheFriend()->IsFriend(2002));
  EXPECT_TRUE(TakeResults().empty());
}

TEST_F(UIRequestHandlerTest, ContactDeletedLocallyLosesItsUnreadMessagesAndIsTold) {
  LogIn(1001);
  AddContact(2002);
  ChatMsgInfo unread;
  unread.msgType = CHATMSG_TEXT;
  unread.msgGuid = "unread-1";
  unread.fromUid = 2002;
  unread.toUid = 1001;
  unread.timeClient = 1700000000;
  caches_->GetChatRecord()->AddChatMessage(unread);
  // The unread message is counted under its sender, 2002. This check makes the later count of 0
  // the work of the deletion.
  ASSERT_EQ(caches_->GetChatRecord()->GetUnreadCountMap().count(2002), 1u);

  Handle(UIREQ_DELETE_CONTACT_LOCAL, "2002");
  EXPECT_FALSE(caches_->GetCacheFriend()->IsFriend(2002));
  // The record is not erased: it can still be read and carries isDeleted, while IsFriend no longer
  // counts it.
  EXPECT_TRUE(caches_->GetCacheFriend()->GetFriendInfo(2002).isDeleted);
  EXPECT_EQ(caches_->GetChatRecord()->GetUnreadCountMap().count(2002), 0u);
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_CONTACT_DELETED_LOCAL, "2002"}}));
  // Nothing goes to the server: the contact is deleted here only.
  EXPECT_TRUE(connection_.Requests().empty());
}

TEST_F(UIRequestHandlerTest, AddedEmotionIsKeptUnderItsTypeAndIdAndStored) {
  LogIn(1001);
  std::string folder;
  // The folder comes as path text that ends with a separator, since the file name is appended
  // directly. For the same reason PathText takes the result as it stands, without FromNative.
  caches_->GetLoginUserCache()->GetUserEmotionFolder(folder);
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText(folder + "wave.gif"), "gif",
                                       platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  msg::ui::EmotionAdd emotion;
  emotion.set_emotionid(1004);
  emotion.set_emotiontype(2);
  emotion.set_emotionmd5("0123456789abcdef");
  emotion.set_emotionname("wave.gif");
  Handle(UIREQ_ADD_EMOTION, pb::Serialize(emotion));
  EXPECT_TRUE(caches_->GetEmotionShow()->HasEmotionMd5("0123456789abcdef"));
  EXPECT_TRUE(TakeResults().empty());
  EXPECT_TRUE(connection_.Requests().empty());

  // Stored in user.db: a new cache reads it back and hands out the next id after it.
  caches_->ReleaseEmotionShow();
  const std::map<int, std::map<int, EmotionInfo>> all = caches_->GetEmotionShow()->GetAllEmotions();
  // Both counts are asserted before at() is used, which would throw on a missing key. The outer
  // key is the emotion's type, the inner one its id.
  ASSERT_EQ(all.count(2), 1u);
  ASSERT_EQ(all.at(2).count(1004), 1u);
  EXPECT_EQ(all.at(2).at(1004).emotionMd5, "0123456789abcdef");
  EXPECT_EQ(all.at(2).at(1004).emotionName, "wave.gif");
  EXPECT_EQ(caches_->GetEmotionShow()->NextEmotionId(2), 1005);
}

TEST_F(UIRequestHandlerTest, ShakeIsRecordedAndSentAndUpdatesTheRecentContacts) {
  LogIn(1001);
  AddContact(2002);
  (void)TakeStoredChats();
  // A shake has no text, so its record has an empty message and is recognised by its type alone.
  // The record is stored as read, with a new GUID, and its time also becomes the contact's last
  // chat time.
  Handle(UIREQ_SHAKE, "2002");
  EXPECT_EQ(connection_.Requests(), (std::vector<SentRequest>{{C2S_USER_DATA_SHAKE, "2002"}}));
  EXPECT_EQ(TakeRequests(), (std::vector<BusElement>{{SRVNOTE_RECENT_CONTACT_UPDATED, "2002"}}));
  const std::vector<ChatMsgInfo> stored = TakeStoredChats();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].msgType, CHATMSG_SHAKE);
  EXPECT_EQ(stored[0].fromUid, 1001);
  EXPECT_EQ(stored[0].toUid, 2002);
  EXPECT_EQ(stored[0].timeClient, 1700000000);  // the server's time
  EXPECT_EQ(stored[0].msg, "");
  EXPECT_TRUE(stored[0].isRead);
  EXPECT_FALSE(stored[0].msgGuid.empty());
  EXPECT_TRUE(caches_->GetCacheFriend()->IsRecentContact(2002));
  EXPECT_EQ(caches_->GetCacheFriend()->GetFriendInfo(2002).lastChatTime, 1700000000);
}

// The third case has the id 4294968297, which is 1001 once cut to 32 bits. The contact cache works
// with the cut id, so the entry for 1001 changes, but whether the user is the own account must be
// decided on all 64 bits: the login records stay without an image.
TEST_F(UIRequestHandlerTest, ReadyHeadImageOfTheOwnAccountAlsoGoesToTheLoginRecords) {
  const int64_t kOwn = 1001;
  const struct {
    int64_t userId;
    bool own;
  } kCases[] = {
      {kOwn, true},
      {2002, false},
      {(int64_t{1} << 32) | kOwn, false},  // the own id in its low half only
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.userId);
    // Caches and login are made anew for each case; otherwise the image that the first case puts
    // into the login user cache would still be there when the later ones expect none.
    MakeCaches();
    LogIn(static_cast<int>(kOwn));
    const int userId = static_cast<int>(static_cast<uint32_t>(c.userId));
    AddContact(userId);
    // SetUserText returns true when it notes a new fetch and false while the same text is already
    // waiting for that user. The same call thus serves twice: here to begin the fetch, further
    // down to show that the request ended it.
    ASSERT_TRUE(caches_->GetCacheFriend()->SetUserText(userId, "file-9"));  // being fetched
    msg::ui::UseerImage image;
    image.set_imgmd5("md5-9");
    image.set_fileid("file-9");
    image.set_userface(99);
    image.set_userid(c.userId);
    Handle(UIREQ_HEAD_IMAGE_READY, pb::Serialize(image));

    const FriendInfo user = caches_->GetCacheFriend()->GetFriendInfo(userId);
    EXPECT_EQ(user.sysImage, 99);
    EXPECT_EQ(user.image, "file-9");
    EXPECT_EQ(user.imageMd5, "md5-9");
    EXPECT_EQ(user.imageFileId, "file-9");
    // The fetch is over: the same text may be fetched again.
    EXPECT_TRUE(caches_->GetCacheFriend()->SetUserText(userId, "file-9"));
    FriendInfo self;
    caches_->GetLoginUserCache()->GetSelfInfo(self);
    EXPECT_EQ(self.image, c.own ? "file-9" : "");
    EXPECT_EQ(self.sysImage, c.own ? 99 : 0);
    PlatformLoginRecord last;
    caches_->GetLastLogin()->UpdateLastLogin(last);
    EXPECT_EQ(last.image, c.own ? "file-9" : "");
    // The result names the user by the full 64-bit id, "4294968297" in the third case, and not by
    // the cut one.
    EXPECT_EQ(TakeResults(),
              (std::vector<BusElement>{{UICODE_USER_FACE_CHANGED, std::to_string(c.userId)}}));
  }
}

// Nothing but the pending fetch may change: no image is stored for the user and no result is
// posted, unlike with UIREQ_HEAD_IMAGE_READY.
TEST_F(UIRequestHandlerTest, HeadImagePathOnlyEndsItsFetch) {
  LogIn(1001);
  ICacheFriend* friends = caches_->GetCacheFriend();
  ASSERT_TRUE(friends->SetUserText(2002, "file-1"));
  ASSERT_TRUE(friends->SetUserText(3003, "file-2"));
  msg::ui::UseerImage image;
  image.set_fileid("file-1");
  image.set_userid(2002);
  Handle(UIREQ_HEAD_IMAGE_PATH, pb::Serialize(image));
  image.set_userid(3003);  // another text is waiting for this user: it stays
  Handle(UIREQ_HEAD_IMAGE_PATH, pb::Serialize(image));
  // The first user waited for "file-1" and was told of "file-1", so a new fetch can be noted. The
  // second waits for "file-2" but was told of "file-1": the mark stays, and the call returns
  // false.
  EXPECT_TRUE(friends->SetUserText(2002, "file-1"));
  EXPECT_FALSE(friends->SetUserText(3003, "file-2"));
  EXPECT_EQ(friends->GetFriendInfo(2002).image, "");
  EXPECT_TRUE(TakeResults().empty());
}

TEST_F(UIRequestHandlerTest, MemberHeadImageReachesEveryGroupListingTheMember) {
  LogIn(1001);
  ICacheMyGroup* groups = caches_->GetCacheMyGroup();
  for (int groupId : {7001, 7002}) {
    GroupMemberInfo member;
    member.groupId = groupId;
    member.userId = 2002;
    groups->AddOrUpdateGroupMember(member);
  }
  ASSERT_TRUE(caches_->GetCacheFriend()->SetUserText(2002, "file-3"));
  // Only the file id and the user are set. The 99 expected as headerId below therefore is not
  // taken from the request's userface field.
  msg::ui::UseerImage image;
  image.set_fileid("file-3");
  image.set_userid(2002);
  const std::string data = pb::Serialize(image);
  Handle(UIREQ_MEMBER_HEAD_IMAGE_READY, data);
  for (int groupId : {7001, 7002}) {
    GroupMemberInfo member;
    // GetGroupMember returns 0 when the group does not list the user, so the record is asserted to
    // be there before its fields are read.
    ASSERT_NE(groups->GetGroupMember(groupId, 2002, &member), 0);
    EXPECT_EQ(member.headerImage, "file-3") << groupId;
    EXPECT_EQ(member.headerId, 99) << groupId;
  }
  EXPECT_TRUE(caches_->GetCacheFriend()->SetUserText(2002, "file-3"));
  // One result covers both groups, and it carries the request's whole data, where the contact's
  // variant sends only the user id as text.
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_MEMBER_FACE_CHANGED, data}}));
}

// The return value tells whether a flag is recorded for the group at all, and the flag itself
// comes through the pointer. Before the request there is none; afterwards there is one, and it is
// false.
TEST_F(UIRequestHandlerTest, LeaveWordsOfAGroupAreFetchedWithItsFlagCleared) {
  LogIn(1001);
  ICacheMyGroupMsg* groupMsgs = caches_->GetCacheMyGroupMsg();
  bool flag = true;
  ASSERT_FALSE(groupMsgs->GetGroupNotifyFlag(7001, &flag));
  Handle(UIREQ_GET_LEAVE_WORD_GROUP, "7001");
  EXPECT_EQ(connection_.Requests(), (std::vector<SentRequest>{{C2S_GET_LEAVE_WORD_GROUP, "7001"}}));
  // Set to true again so that the false read below must have been written by the call.
  flag = true;
  EXPECT_TRUE(groupMsgs->GetGroupNotifyFlag(7001, &flag));
  EXPECT_FALSE(flag);
  EXPECT_TRUE(TakeResults().empty());
}

TEST_F(UIRequestHandlerTest, EveryMediaSwitchReachesItsChannel) {
  // Both channels are made directly, with no call in the cache: a media switch looks only for the
  // channel. Having both sides present also shows a request that reaches the wrong one.
  peerworks_.CreateLocalAVChannel(2002, CALL_TYPE_VIDEO);
  peerworks_.CreateRemoteAVChannel(11, 12, 2002, CALL_TYPE_VIDEO);
  peerworks_.ClearLog();
  const struct {
    int request;
    const char* line;
  } kSwitches[] = {
      {UIREQ_ENABLE_LOCAL_AUDIO, "LocalAV.EnableAudio 2002 1"},
      {UIREQ_DISABLE_LOCAL_AUDIO, "LocalAV.EnableAudio 2002 0"},
      {UIREQ_ENABLE_REMOTE_AUDIO, "RemoteAV.EnableAudio 2002 1"},
      {UIREQ_DISABLE_REMOTE_AUDIO, "RemoteAV.EnableAudio 2002 0"},
      {UIREQ_ENABLE_LOCAL_VIDEO, "LocalAV.EnableVideo 2002 1"},
      {UIREQ_DISABLE_LOCAL_VIDEO, "LocalAV.EnableVideo 2002 0"},
      {UIREQ_ENABLE_REMOTE_VIDEO, "RemoteAV.EnableVideo 2002 1"},
      {UIREQ_DISABLE_REMOTE_VIDEO, "RemoteAV.EnableVideo 2002 0"},
  };
  for (const auto& c : kSwitches) {
    SCOPED_TRACE(c.request);
    peerworks_.ClearLog();
    Handle(c.request, "2002");
    EXPECT_EQ(peerworks_.Log(), std::vector<std::string>{c.line});
  }
  // The media switches act on this side's channels alone, so the server is told nothing.
  EXPECT_TRUE(connection_.Requests().empty());
}

TEST_F(UIRequestHandlerTest, AcceptedVideoCallAndItsRunItemStartTheCall) {
  const struct {
    int request;
    std::vector<int> commands;
  } kCases[] = {
      {UIREQ_ACCEPT_AVCALL, {C2S_ACCEPT_AVCALL, C2S_USER_DATA_RUN_ITEM_VIDEO}},
      {UIREQ_SEND_VIDEO_RUN_ITEM, {C2S_USER_DATA_RUN_ITEM_VIDEO}},
  };
  // Accepting sends the answer and the run item together; the separate request sends the run item
  // alone. Either way the call must have a start time afterwards.
  LogIn(1001);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.request);
    connection_.Clear();
    // Removes the call left by the pass before, whose start time would otherwise satisfy the check
    // at the end and whose state could stand in the way of a new offer.
    caches_->GetCacheP2P()->RemoveCall(2002);
    OfferedBy(2002, /*isVideo=*/true);
    // The run item is the caller's, once the peer answered: the call runs.
    if (c.request == UIREQ_SEND_VIDEO_RUN_ITEM) {
      ASSERT_TRUE(caches_->GetCacheP2P()->AnswerCall(2002));
    }
    Handle(c.request, "2002");
    EXPECT_EQ(connection_.Commands(), c.commands);
    for (const SentRequest& sent : connection_.Requests()) EXPECT_EQ(sent.payload, "2002");
    CallInfo call;
    caches_->GetCacheP2P()->GetCallInfo(2002, &call);
    EXPECT_NE(call.startTime, 0u);
  }
}

// What differs between the two requests is the command, the type of the chat record and the
// removal of the video windows. How the call ended follows from the start time alone, for audio
// and video alike.
TEST_F(UIRequestHandlerTest, HungUpCallIsRecordedWithItsLengthOrAsNeverStarted) {
  const struct {
    int request;
    bool started;
    int command;
    int msgType;
    ChatHandleType handleType;
    int chatTime;
  } kCases[] = {
      {UIREQ_AUDIO_CALL_HANGUP, true, C2S_USER_DATA_AUDIO_CALL_HANGUP, CHATMSG_P2P_CALL,
       ChatHandleType::kEndedAfterStart, 42},
      {UIREQ_HANGUP_AVCALL, true, C2S_HANGUP_AVCALL, CHATMSG_AVCALL,
       ChatHandleType::kEndedAfterStart, 42},
      {UIREQ_AUDIO_CALL_HANGUP, false, C2S_USER_DATA_AUDIO_CALL_HANGUP, CHATMSG_P2P_CALL,
       ChatHandleType::kEndedBeforeStart, 0},
      {UIREQ_HANGUP_AVCALL, false, C2S_HANGUP_AVCALL, CHATMSG_AVCALL,
       ChatHandleType::kEndedBeforeStart, 0},
  };
  LogIn(1001);
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.request) + (c.started ? " started" : " never started"));
    connection_.Clear();
    peerworks_.ClearLog();
    (void)TakeStoredChats();
    (void)TakeRequests();
    McuCallInfo channels;
    channels.audioChannelId = 21;
    channels.videoChannelId = 22;
    caches_->GetCacheP2P()->SetCallChannelIds(2002, channels);
    if (c.started) {
      caches_->GetCacheP2P()->MarkCallStart(2002);
      // The clock moves 42000 milliseconds on, which must be recorded as a chatTime of 42 seconds.
      // A call without a start time is recorded with 0.
      clock_.AdvanceMs(42000);
    }
    Handle(c.request, "2002");
    EXPECT_EQ(connection_.Commands(), std::vector<int>{c.command});
    const std::vector<ChatMsgInfo> stored = TakeStoredChats();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].msgType, c.msgType);
    EXPECT_EQ(stored[0].handleType, c.handleType);
    EXPECT_EQ(stored[0].chatTime, c.chatTime);
    EXPECT_EQ(stored[0].toUid, 2002);
    EXPECT_EQ(stored[0].fromUid, 1001);
    // A video call's windows go with it; the call's record is gone.
    EXPECT_EQ(peerworks_.LogLines("Registry.RemoveVideoWindow"),
              c.request == UIREQ_HANGUP_AVCALL
                  ? (std::vector<std::string>{"Registry.RemoveVideoWindow 21",
                                              "Registry.RemoveVideoWindow 22"})
                  : std::vector<std::string>{});
    CallInfo call;
    caches_->GetCacheP2P()->GetCallInfo(2002, &call);
    EXPECT_EQ(call.startTime, 0u);
    EXPECT_EQ(TakeRequests(), (std::vector<BusElement>{{SRVNOTE_RECENT_CONTACT_UPDATED, "2002"}}));
  }
}

TEST_F(UIRequestHandlerTest, AcceptedFileIsReceivedIntoTheChosenPath) {
  LogIn(1001);
  FileChannelRecord offer;
  offer.type = 1;
  offer.fileName = "report.pdf";
  // The cached offer is what the acceptance builds on: the request names only user, channel and
  // path, while the type 1 used to create the channel below comes from this record.
  caches_->GetCacheP2P()->SetIncomingChannel(2002, 9, offer);
  msg::p2p::FilePathInfo accept;
  accept.set_userid(2002);
  accept.set_filechannelid(9);
  accept.set_filepath("\\home\\b\\in\\report.pdf");
  Handle(UIREQ_ACCEPT_FILE, pb::Serialize(accept));
  FileChannelRecord incoming;
  caches_->GetCacheP2P()->GetIncomingChannel(2002, 9, &incoming);
  EXPECT_EQ(incoming.localPath, "\\home\\b\\in\\report.pdf");
  EXPECT_EQ(peerworks_.Log(),
            (std::vector<std::string>{"CreateRemoteFileChannel 2002 9 1", "RemoteFile.Start 9"}));
  // The peer gets the key alone; the path chosen for the file is kept in the cache record and is
  // not sent.
  EXPECT_EQ(connection_.Requests(),
            (std::vector<SentRequest>{{C2S_USER_DATA_FILE_ACCEPT, FileKey(9, 2002, 1)}}));
}

TEST_F(UIRequestHandlerTest, EndedTransferIsRecordedByWhoEndedItAndForgotten) {
  // The ending is worked out from three things: the request, the side that sends the file, and
  // whether the peer had been ready. A cancelled transfer keeps the 1500 bytes it had reached in
  // chatTime, the field that holds seconds for a call, while a rejected offer records 0 even
  // though the position is the same.
  const struct {
    const char* name;
    int request;
    bool outgoing;
    bool ready;
    ChatHandleType handleType;
    int chatTime;
    int command;
  } kCases[] = {
      {"rejected offer", UIREQ_REJECT_FILE, false, false, ChatHandleType::kRejected, 0,
       C2S_USER_DATA_FILE_REJECT},
      {"own send cancelled after the peer was ready", UIREQ_CANCEL_FILE, true, true,
       ChatHandleType::kCancelledBySender, 1500, C2S_USER_DATA_FILE_CANCEL},
      {"own send cancelled before", UIREQ_CANCEL_FILE, true, false,
       ChatHandleType::kEndedBeforeStart, 1500, C2S_USER_DATA_FILE_CANCEL},
      {"receipt cancelled", UIREQ_CANCEL_FILE_FOR_OFFLINE, false, false,
       ChatHandleType::kCancelledByReceiver, 1500, C2S_USER_DATA_FILE_CANCEL_FOR_OFFLINE},
  };
  LogIn(1001);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    connection_.Clear();
    (void)TakeStoredChats();
    (void)TakeRequests();
    FileChannelRecord transfer;
    transfer.type = 1;
    transfer.fileName = "report.pdf";
    transfer.fileLength = 5000;
    transfer.position = 1500;
    transfer.localPath = "\\home\\a\\report.pdf";
    ICacheP2P* p2p = caches_->GetCacheP2P();
    if (c.outgoing) {
      p2p->SetOutgoingChannel(2002, 9, transfer);
      peerworks_.CreateLocalFileChannel(2002, 9, 1);
      // The address has only default values: that one has been recorded for the transfer is what
      // makes the peer count as ready, and it turns kEndedBeforeStart into kCancelledBySender.
      if (c.ready) p2p->SetOutgoingChannelAddress(2002, 9, PeerAddress{});
    } else {
      p2p->SetIncomingChannel(2002, 9, transfer);
      peerworks_.CreateRemoteFileChannel(2002, 9, 1);
    }
    Handle(c.request, FileKey(9, 2002, 1));
    EXPECT_EQ(connection_.Requests(), (std::vector<SentRequest>{{c.command, FileKey(9, 2002, 1)}}));
    const std::vector<ChatMsgInfo> stored = TakeStoredChats();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].msgType, CHATMSG_P2P_FILE);
    EXPECT_EQ(stored[0].handleType, c.handleType);
    EXPECT_EQ(stored[0].chatTime, c.chatTime);
    // Name, size and path are copied from the cache record, which the request deletes, so the chat
    // record has to be built before the transfer is forgotten.
    EXPECT_EQ(stored[0].msg, "report.pdf");
    EXPECT_EQ(stored[0].fileId, 9);
    EXPECT_EQ(stored[0].fileSize, 5000);
    EXPECT_EQ(stored[0].filePath, "\\home\\a\\report.pdf");
    EXPECT_EQ(stored[0].toUid, 2002);
    EXPECT_EQ(stored[0].timeClient, 1700000000);
    // Both directions are checked in every case. The cache record and the channel were created
    // separately above, and neither may outlive the transfer.
    EXPECT_FALSE(p2p->HasOutgoingChannel(2002, 9));
    EXPECT_FALSE(p2p->HasIncomingChannel(2002, 9));
    EXPECT_EQ(peerworks_.CountLocalFileChannels(2002), 0);
    EXPECT_EQ(peerworks_.CountRemoteFileChannels(2002), 0);
    EXPECT_EQ(TakeRequests(), (std::vector<BusElement>{{SRVNOTE_RECENT_CONTACT_UPDATED, "2002"}}));
  }
}

}  // namespace
}  // namespace velotrix::testing
