// The server notification handler on the real bus and caches: the notifications passed to the user
// interface carry their data byte for byte; the fetches after a login go out in order; the
// automatic reply answers only while away or busy, never another automatic reply; bulletins and
// group notices by type; a chat picture offered by a peer is taken only when it is one, small
// enough and safely named, and one already present counts as received; an accepted audio call
// starts the local channel and a relay change reaches the peer's remote channel.
#include "server_notify_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/work_signal.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "public/text_join.h"
#include "stowbase/bulletin_msg.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/cache_person_set.h"
#include "stowbase/chat_record.h"
#include "stowbase/friend_info.h"
#include "stowbase/group_records.h"
#include "stowbase/login_user_cache.h"
#include "switch/testing/switch_test_support.h"
#include "switch_context.h"
#include "ui_request_handler.h"
#include "uplinker/c2s_commands.h"

namespace velotrix::testing {
namespace {

// Every test runs on the fixture's one context: the handler reads and writes the caches, the
// recording connection and the recording peer-to-peer channels, and the tests look at those.
// TakeResults and TakeRequests hand out what was posted and empty it, so a result can be expected
// once only; the connection and the channel log keep what they hold until they are cleared.
class ServerNotifyHandlerTest : public SwitchFixture {
 protected:
  // A new handler is made for each notification, so whatever one notification leaves for the next
  // has to go through the context. The outcome is dropped here; the test that compares outcomes
  // builds its own handler.
  void Handle(int type, const std::string& data) {
    CServerNotifyHandler handler(&Context());
    handler.Handle(type, data);
  }
  // The sender id is 64 bits wide so that ids beyond a signed 32-bit number can be tried. The type
  // is cast to the enum unchecked, so a test can pass the bare number that the server would send.
  static std::string Message(int64_t senderId, int messageType, const std::string& text) {
    msg::ui::Message message;
    message.set_userid(senderId);
    message.set_msg(text);
    message.set_messagetype(static_cast<msg::ui::Message::MSGTYPE_e>(messageType));
    return pb::Serialize(message);
  }
  // Everything but the type, the sender and the group is fixed, the time and the msgid of 5
  // included. Notices of one table therefore differ by type alone, and each stored type is still
  // expected to add a bulletin of its own.
  static std::string Notice(int type, int64_t fromId = 2002, int groupId = 7001) {
    msg::ui::SystemMsg notice;
    notice.set_fromuid(fromId);
    notice.set_fromusername("bob");
    notice.set_groupid(groupId);
    notice.set_msg("hello");
    notice.set_time("1700000000");
    notice.set_type(type);
    notice.set_msgid(5);
    notice.set_groupname("traders");
    return pb::Serialize(notice);
  }
  // A picture offer of the peer as the server side stores it.
  void Offer(uint32_t channelId, const std::string& name, uint32_t length, uint32_t type) {
    // The offer has to be in the cache before SRVNOTE_FILE_REQUEST is handled: the notification
    // carries only the channel, the peer and the type, so the name and the length the handler
    // judges by can come from this record alone.
    FileChannelRecord offer;
    offer.channelId = channelId;
    offer.fileName = name;
    offer.fileLength = length;
    offer.type = type;
    caches_->GetCacheP2P()->SetIncomingChannel(2002, static_cast<int>(channelId), offer);
  }
  // File names are appended to the result directly, so the folder is expected to end with its
  // separator. An empty folder is reported here, as it would otherwise turn the expected paths
  // into bare file names.
  std::string ImageFolder() {
    std::string folder;
    caches_->GetLoginUserCache()->GetUserImageFolder(folder);
    EXPECT_FALSE(folder.empty());
    return folder;
  }
};

// The notifications passed on to the user interface as one result code, and those answered with
// one server command, each with the data unchanged: the mapping the system must have.
struct PassedOnNotification {
  int notification;
  int resultCode;
};
// The table is read twice: for the result code with its data, and for the kForwarded outcome. A
// row is right only where a single result is the whole effect on a context with no call open. The
// two call offers fit because they end an earlier call only if there is one.
constexpr PassedOnNotification kPassedOn[] = {
    {SRVNOTE_RECONNECTED, UICODE_RECONNECTED},
    {SRVNOTE_SET_USERSETTINGS, UICODE_USERSETTINGS_CHANGED},
    {SRVNOTE_CONTACT_GROUP_ITEM, UICODE_CONTACT_GROUP_ITEM},
    {SRVNOTE_CONTACT_GROUP_DELETED, UICODE_CONTACT_GROUP_DELETED},
    {SRVNOTE_USERINFO_UPDATED, UICODE_USERINFO_UPDATED},
    {SRVNOTE_USER_IMAGE, UICODE_USER_IMAGE},
    {SRVNOTE_SET_USERFACE, UICODE_SET_USERFACE},
    {SRVNOTE_SET_THEME, UICODE_SET_THEME},
    {SRVNOTE_UPDATE_NICK_NAME, UICODE_UPDATE_NICK_NAME},
    {SRVNOTE_ADD_BADUSER, UICODE_ADD_BADUSER},
    {SRVNOTE_STRANGER_TO_BADUSER, UICODE_STRANGER_TO_BADUSER},
    {SRVNOTE_DELETE_FRIEND_STRANGER, UICODE_DELETE_FRIEND_STRANGER},
    {SRVNOTE_DEL_RECENT_USER, UICODE_DEL_RECENT_USER},
    {SRVNOTE_UPDATE_FRIEND_GROUP, UICODE_UPDATE_FRIEND_GROUP},
    {SRVNOTE_ACCOUNT_ASSOCIATE_RESULT, UICODE_ACCOUNT_ASSOCIATE_RESULT},
    {SRVNOTE_ASS_DOMAIN_KEY, UICODE_ASS_DOMAIN_KEY},
    {SRVNOTE_ADD_NOTACTIVEUSER, UICODE_ADD_NOTACTIVEUSER},
    {SRVNOTE_ADD_FRIEND_RULE_OPEN, UICODE_ADD_FRIEND_RULE_OPEN},
    {SRVNOTE_ADD_FRIEND_RULE_VALIDATE, UICODE_ADD_FRIEND_RULE_VALIDATE},
    {SRVNOTE_ADD_FRIEND_RULE_REFUSE, UICODE_ADD_FRIEND_RULE_REFUSE},
    {SRVNOTE_BULLETIN_TYPE8, UICODE_BULLETIN_TYPE8},
    {SRVNOTE_BULLETIN_TYPE9, UICODE_BULLETIN_TYPE9},
    {SRVNOTE_KEY_INPUT, UICODE_KEY_INPUT},
    {SRVNOTE_SHAKE, UICODE_SHAKE},
    {SRVNOTE_RESERVED_147, UICODE_RESERVED_52},
    {SRVNOTE_PUT_AVCALL, UICODE_PUT_AVCALL},
    {SRVNOTE_REJECT_AVCALL, UICODE_REJECT_AVCALL},
    {SRVNOTE_AUDIO_CALL_REQUEST, UICODE_AUDIO_CALL_REQUEST},
    {SRVNOTE_AUDIO_CALL_REJECT, UICODE_AUDIO_CALL_REJECT},
    {SRVNOTE_USER_STATUS, UICODE_USER_STATUS},
    {SRVNOTE_GET_MEMBER_LEVEL, UICODE_MEMBER_LEVEL},
    {SRVNOTE_MYGROUP_ITEM, UICODE_MYGROUP_ITEM},
    {SRVNOTE_MYGROUP_INFO, UICODE_MYGROUP_INFO},
    {SRVNOTE_GROUP_MEMBER_ITEM, UICODE_GROUP_MEMBER_ITEM},
    {SRVNOTE_DELETE_GROUP_MEMBER, UICODE_DELETE_GROUP_MEMBER},
    {SRVNOTE_GROUP_MSG, UICODE_GROUP_MSG},
    {SRVNOTE_APPLY_JOIN_GROUP, UICODE_APPLY_JOIN_GROUP},
    {SRVNOTE_ACCEPT_JOIN_GROUP, UICODE_ACCEPT_JOIN_GROUP},
    {SRVNOTE_ADD_GROUP_MEMBER, UICODE_ADD_GROUP_MEMBER},
    {SRVNOTE_EXIT_GROUP, UICODE_EXIT_GROUP},
    {SRVNOTE_GET_UPMAPNUM, UICODE_UPMAPNUM},
    {SRVNOTE_GROUP_MEMBER_IMAGE, UICODE_GROUP_MEMBER_IMAGE},
    {SRVNOTE_GROUP_MEMBER_STATUS, UICODE_GROUP_MEMBER_STATUS},
    {SRVNOTE_ADD_GROUP_MANAGER, UICODE_ADD_GROUP_MANAGER},
    {SRVNOTE_ADD_GROUP_MANAGER_REFUSED, UICODE_ADD_GROUP_MANAGER_REFUSED},
    {SRVNOTE_DEL_GROUP_MANAGER, UICODE_DEL_GROUP_MANAGER},
    {SRVNOTE_JOIN_GROUP_ACCEPTED, UICODE_JOIN_GROUP_ACCEPTED},
    {SRVNOTE_JOIN_GROUP_REJECTED, UICODE_JOIN_GROUP_REJECTED},
    {SRVNOTE_ACCEPT_ADD_GROUP_MEMBER, UICODE_ACCEPT_ADD_GROUP_MEMBER},
    {SRVNOTE_FETCH_GROUP_MEMBER_LIST_END, UICODE_GROUP_MEMBER_LIST_END},
};
struct AnsweredNotification {
  int notification;
  int command;
};
// The data of the notification becomes the payload of the command, and the user interface hears
// nothing. These rows count as forwarded just like those of kPassedOn, since the handler reports
// kForwarded for both.
constexpr AnsweredNotification kAnswered[] = {
    {SRVNOTE_NEED_USERINFO, C2S_GET_USERINFO},
    {SRVNOTE_MESSAGE_NEEDS_REPLY, C2S_MESSAGE_REPLY},
    {SRVNOTE_SEND_MESSAGE, C2S_MESSAGE},
    {SRVNOTE_HAS_BULLETIN, C2S_FETCH_BULLETIN},
    {SRVNOTE_GROUP_HAS_BULLETIN, C2S_GROUP_FETCH_BULLETIN},
};

// The notifications without a case in this handler: the unused values of the range, then the
// hub's own (our codes of the family among them).
constexpr int kNotificationsWithoutACase[] = {135,
                                              151,
                                              152,
                                              159,
                                              161,
                                              180,
                                              181,
                                              184,
                                              188,
                                              SRVNOTE_LOGIN_FAILED,
                                              SRVNOTE_CONNECT_TEST_OK,
                                              SRVNOTE_CONNECT_TEST_FAILED,
                                              SRVNOTE_LOGIN_COMPLETE,
                                              SRVNOTE_UPLOAD_DATA,
                                              SRVNOTE_UPLOAD_OVER,
                                              SRVNOTE_DOWNLOAD_REQ,
                                              SRVNOTE_DOWNLOAD_REQ_ERROR,
                                              SRVNOTE_DOWNLOAD_DATA,
                                              SRVNOTE_DOWNLOAD_OVER,
                                              SRVNOTE_OFFLINE_FILE,
                                              SRVNOTE_OFFLINE_SHORT,
                                              SRVNOTE_RESERVED_186,
                                              SRVNOTE_OFFLINE_LONG,
                                              SRVNOTE_KICK_OUT,
                                              SRVNOTE_USER_CHANGED,
                                              SRVNOTE_CONNECTION_LOST,
                                              SRVNOTE_DOWNLOAD_FAILED,
                                              SRVNOTE_DOWNLOAD_CHECK,
                                              SRVNOTE_OFFLINE_FILE_REPLACED,
                                              SRVNOTE_UPLOAD_REQ_ERROR,
                                              SRVNOTE_UPLOAD_DIGESTED};

TEST_F(ServerNotifyHandlerTest, PassedOnNotificationsCarryTheirDataByteForByte) {
  for (const auto& c : kPassedOn) {
    SCOPED_TRACE(c.notification);
    // The length of 3 is given explicitly because the literal holds a zero byte, at which the
    // constructor would otherwise stop after "n". A handler that passed the data on as a C string
    // would lose the rest in the same way, and 0x80 alone is not valid UTF-8, so a text conversion
    // would show too. The number at the end makes each row's data different.
    const std::string data = std::string("n\0\x80", 3) + std::to_string(c.notification);
    Handle(c.notification, data);
    // The whole list is compared, so a second result for the same notification fails as well as a
    // wrong code.
    EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{c.resultCode, data}}));
    EXPECT_TRUE(TakeRequests().empty());
  }
  // Nothing clears the connection during the loop, so this one check after it covers all the rows.
  EXPECT_TRUE(connection_.Requests().empty());
  EXPECT_TRUE(connection_.Calls().empty());
}

TEST_F(ServerNotifyHandlerTest, SomeNotificationsAreAnsweredWithOneCommand) {
  for (const auto& c : kAnswered) {
    SCOPED_TRACE(c.notification);
    // The connection keeps its requests, and the comparison below is with the complete list, so
    // the request of the previous row has to go first.
    connection_.Clear();
    Handle(c.notification, JoinText("d", c.notification));
    EXPECT_EQ(connection_.Requests(),
              (std::vector<SentRequest>{{c.command, JoinText("d", c.notification)}}));
    EXPECT_TRUE(TakeResults().empty());
  }
}

// Every code the hub hands to this handler: the range, then our own codes of the family.
std::vector<int> EveryNotification() {
  // Both ends of the range are included. Codes outside the range are reached only through
  // kOwnServerNotes, so a new one has to be added there to be covered by the test below.
  std::vector<int> types;
  for (int type = kFirstServerNote; type <= kLastServerNote; ++type) types.push_back(type);
  types.insert(types.end(), std::begin(kOwnServerNotes), std::end(kOwnServerNotes));
  return types;
}

// A notification added to the range or to our own without a case, or passed on or answered
// without a line in the tables above, fails here.
TEST_F(ServerNotifyHandlerTest, EveryNotificationIsForwardedHandledOrListedWithoutACase) {
  // All the notifications go to one context, without a login and with empty data. Cases that read
  // a peer id, a group id or a file key from their data must therefore cope with an empty string
  // and still return their usual outcome.
  for (int type : EveryNotification()) {
    SCOPED_TRACE(type);
    const bool forwarded =
        std::ranges::any_of(
            kPassedOn, [&](const PassedOnNotification& c) { return c.notification == type; }) ||
        std::ranges::any_of(kAnswered,
                            [&](const AnsweredNotification& c) { return c.notification == type; });
    // A type found in none of the three lists is expected to be kHandled, which is how
    // notifications with work of their own, such as SRVNOTE_BULLETIN, pass without a line in any
    // table.
    const bool withoutACase =
        std::ranges::find(kNotificationsWithoutACase, type) != std::end(kNotificationsWithoutACase);
    CServerNotifyHandler handler(&Context());
    EXPECT_EQ(handler.Handle(type, ""), forwarded      ? HandlerOutcome::kForwarded
                                        : withoutACase ? HandlerOutcome::kNoCase
                                                       : HandlerOutcome::kHandled);
  }
}

TEST_F(ServerNotifyHandlerTest, ValuesWithoutACaseAreConsumedWithoutEffect) {
  for (int type : kNotificationsWithoutACase) {
    SCOPED_TRACE(type);
    // The data is a well-formed file key, so a case that did read it would have something to act
    // on, and its effect would show in one of the checks below.
    Handle(type, FileKey(1, 2, 3));
    EXPECT_TRUE(TakeResults().empty());
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_TRUE(connection_.Requests().empty());
  }
}

TEST_F(ServerNotifyHandlerTest, FirstLoginAcceptedFetchesTheListsInOrder) {
  LogIn(1001);
  Handle(SRVNOTE_LOGIN_ACCEPTED, "ok");
  // The comparison is with the full ordered list, so a changed order fails like a missing request.
  // Kept messages are not among these: the first login asks for them later, when the user
  // interface sends UIREQ_LOAD_AFTER_LOGIN.
  EXPECT_EQ(connection_.Requests(), (std::vector<SentRequest>{{C2S_GET_USERSETTINGS, ""},
                                                              {C2S_FETCH_GROUP_LIST, ""},
                                                              {C2S_FETCH_FRIEND_LIST, ""},
                                                              {C2S_FETCH_RECENT_LIST, ""},
                                                              {C2S_GROUP_FETCH_GROUP_LIST, ""}}));
  EXPECT_TRUE(TakeResults().empty());
}

TEST_F(ServerNotifyHandlerTest, ReloginFetchesAgainAndSendsTheOwnStatusInTheServersNumbering) {
  LogIn(1001, /*onlineStatus=*/2);  // away, as the user interface numbers it
  Handle(SRVNOTE_RELOGIN_ACCEPTED, "ok");
  // The status 2 given at the login goes out as "3", last of all. The list has no
  // C2S_GET_LEAVE_WORD_GROUP because this account is in no group; LoginFetchesTest covers a
  // re-login with groups.
  EXPECT_EQ(connection_.Requests(), (std::vector<SentRequest>{{C2S_GET_USERSETTINGS, ""},
                                                              {C2S_FETCH_FRIEND_LIST, ""},
                                                              {C2S_FETCH_BULLETIN, ""},
                                                              {C2S_GET_OFFLINE_FILE, ""},
                                                              {C2S_FETCH_LEAVEWORD, ""},
                                                              {C2S_GROUP_FETCH_BULLETIN, ""},
                                                              {C2S_UPDATE_USER_STATUS, "3"}}));
  // Besides sending requests, the re-login marks the friend list as being fetched and has the
  // database threads running.
  EXPECT_TRUE(caches_->IsFetchingFriends());
  EXPECT_TRUE(AreDBThreadsStarted(*caches_));
}

TEST_F(ServerNotifyHandlerTest, LocalUserInfoDisarmsTheLoginWatchdog) {
  Handle(SRVNOTE_LOCAL_USER_INFO, "1001");
  // The list of calls on the connection must hold this one and no other. The notice itself goes on
  // to the user interface with its data unchanged.
  EXPECT_EQ(connection_.Calls(), std::vector<std::string>{"StopWatchdog"});
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LOCAL_USER_INFO, "1001"}}));
}

// A reply needs all three at once: a status of 2 or 3, the setting switched on, and an incoming
// message that is not itself an automatic reply. Without the last rule two accounts that are both
// away would go on answering each other without end.
TEST_F(ServerNotifyHandlerTest, AutomaticReplyOnlyWhileAwayOrBusyAndNeverToAnAutomaticReply) {
  const struct {
    const char* name;
    const char* edition;  // "5": English
    int status;
    // The type of the incoming message: 0 for an ordinary one, 1 for an automatic reply.
    int messageType;
    bool busyAutoReply;
    const char* prefix;  // null: no reply
  } kCases[] = {
      {"away, Chinese", "0", 2, 0, true, "[\xE8\x87\xAA\xE5\x8A\xA8\xE5\x9B\x9E\xE5\xA4\x8D]"},
      {"busy, English", "5", 3, 0, true, "[Automatic reply]"},
      {"online", "0", 1, 0, true, nullptr},
      {"offline", "0", 0, 0, true, nullptr},
      {"busy, setting off", "0", 3, 0, false, nullptr},
      {"busy, an automatic reply", "0", 3, 1, true, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The edition is fixed when the caches are made, so each row makes them anew. The login and
    // the setting have to follow, since both are kept in the caches.
    MakeCaches(c.edition);
    LogIn(1001, c.status);
    caches_->GetCachePersonSet()->SetBusyAutoReply(c.busyAutoReply);
    caches_->GetCachePersonSet()->SavePersonSet();
    connection_.Clear();

    const std::string incoming = Message(2002, c.messageType, "are you there?");
    Handle(SRVNOTE_MESSAGE, incoming);
    // The user interface learns the sender, not the message.
    EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_NEW_MESSAGE, "2002"}}));
    const std::vector<SentRequest> sent = connection_.Requests();
    // Even in these rows the new message was announced above: the conditions decide about the
    // reply, not about telling the user.
    if (c.prefix == nullptr) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    // The test stops here if nothing was sent, as the lines below index the first request.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, C2S_MESSAGE);
    msg::ui::Message reply;
    pb::Parse(sent[0].payload, &reply);
    EXPECT_EQ(reply.userid(), 2002);
    EXPECT_EQ(reply.messagetype(), msg::ui::Message::CHATMSG_TEXT_TYPE1);
    // Searching backwards from position 0 can match at the start only, so a result of 0 means that
    // the text begins with the prefix; a prefix further in gives npos.
    EXPECT_EQ(reply.msg().rfind(c.prefix, 0), 0u) << reply.msg();
    EXPECT_GT(reply.msg().size(), std::string(c.prefix).size());  // the reply text follows
    // The time put into the reply is the server's time as the login cache has it.
    EXPECT_EQ(reply.timeclient(), caches_->GetLoginUserCache()->GetServerTime());
  }
}

TEST_F(ServerNotifyHandlerTest, LeaveWordNamesTheSenderAndFetchesTheNext) {
  // The id 4000000000 is above 2147483647, the largest signed 32-bit number; narrowed to one it
  // would be announced as -294967296.
  Handle(SRVNOTE_LEAVEWORD, Message(4000000000LL, 0, "while you were away"));
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_NEW_MESSAGE, "4000000000"}}));
  // Each kept message leads to the next request, with an empty payload. The chain stops when the
  // server sends SRVNOTE_LEAVEWORD_ENDED instead of a message.
  EXPECT_EQ(connection_.Requests(), (std::vector<SentRequest>{{C2S_FETCH_LEAVEWORD, ""}}));
}

TEST_F(ServerNotifyHandlerTest, BulletinOfAnUnknownTypeIsPassedOnButNotStored) {
  LogIn(1001);
  const std::string notice = Notice(4);
  Handle(SRVNOTE_BULLETIN, notice);
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_BULLETIN, notice}}));
  EXPECT_EQ(caches_->GetBulletinMsg()->GetUnreadCount1(), 0);

  // A notice of a stored type follows as a counter-check: it shows that the count of 0 above comes
  // from the type and not from a store that takes nothing.
  Handle(SRVNOTE_BULLETIN, Notice(1));
  EXPECT_EQ(caches_->GetBulletinMsg()->GetUnreadCount1(), 1);
}

TEST_F(ServerNotifyHandlerTest, FriendRequestFromOutsideTheContactGroupsMovesTheSenderToGroupZero) {
  LogIn(1001);
  FriendInfo sender;
  sender.userId = 2002;
  // The sender must be a known friend whose group is missing from the account; this is what makes
  // the handler send the move.
  sender.groupId = 42;  // a contact group the account does not have
  caches_->GetCacheFriend()->AddOrUpdateFriend(sender, false);
  Handle(SRVNOTE_BULLETIN, Notice(2, 2002));
  // The assertion also guards the index into the requests below.
  ASSERT_EQ(connection_.Commands(), std::vector<int>{C2S_UPDATE_FRIEND_GROUP});
  msg::ui::UserGroup move;
  pb::Parse(connection_.Requests()[0].payload, &move);
  EXPECT_EQ(move.userid(), 2002);
  EXPECT_EQ(move.groupid(), 0);
  // The message of the move is exactly two spaces; an empty one would not match.
  EXPECT_EQ(move.message(), "  ");
}

// The server's numbers, as its tables give them, against the named types of the handler.
TEST_F(ServerNotifyHandlerTest, EachSystemMessageTypeIsStoredAsItsTableSays) {
  const struct {
    int type;
    // Not stored still means passed on: types 4 and 8 reach the user interface with their data
    // like all the others.
    bool stored;
    bool isRead;
    // Compared only for rows that reach the unread list, that is for types 1, 2, 3, 5 and 7.
    BulletinHandleType handleType;
    bool checksTheSender;  // a sender outside every contact group goes to group 0
  } kCases[] = {
      {1, true, false, BulletinHandleType::kNoticeOnly, false},
      {2, true, false, BulletinHandleType::kActionable, true},
      {3, true, false, BulletinHandleType::kRequest, false},
      {4, false, false, BulletinHandleType::kNoticeOnly, false},
      {5, true, false, BulletinHandleType::kActionable, false},
      {6, true, true, BulletinHandleType::kActionable, true},
      {7, true, false, BulletinHandleType::kActionable, true},
      {8, false, false, BulletinHandleType::kNoticeOnly, false},
  };
  LogIn(1001);
  FriendInfo sender;
  sender.userId = 2002;
  sender.groupId = 42;  // a contact group the account does not have
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    // The sender goes back to group 42 before each row, so that what the handler did with them for
    // type 2 cannot decide the outcome for types 6 and 7.
    caches_->GetCacheFriend()->AddOrUpdateFriend(sender, false);
    std::vector<BulletinInfo> before;
    // Bulletins pile up from row to row, so the count is compared with the one before the notice.
    // Traced over the types 1 to 8, the unread count goes 1, 2, 3, 3, 4, 4, 5, 5: types 4 and 8
    // are not stored, and type 6 is stored as read.
    caches_->GetBulletinMsg()->GetUnreadBulletins1(before);
    connection_.Clear();
    const std::string notice = Notice(c.type, 2002);
    Handle(SRVNOTE_BULLETIN, notice);
    EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_BULLETIN, notice}}));
    // Types 2, 6 and 7 send the move to group 0, and type 6 does so although its bulletin is
    // already read. For the other types the same sender causes no command.
    EXPECT_EQ(connection_.Commands(),
              c.checksTheSender ? std::vector<int>{C2S_UPDATE_FRIEND_GROUP} : std::vector<int>{});
    std::vector<BulletinInfo> unread;
    caches_->GetBulletinMsg()->GetUnreadBulletins1(unread);
    // A bulletin stored as read stays out of the unread list.
    ASSERT_EQ(unread.size(), before.size() + (c.stored && !c.isRead ? 1 : 0));
    if (!c.stored || c.isRead) continue;
    // The newest bulletin comes first in the list. All the notices carry the same time, so the
    // front has to be the one stored last.
    EXPECT_EQ(unread.front().answerType, c.type);
    EXPECT_EQ(unread.front().handleType, c.handleType);
    EXPECT_EQ(unread.front().bulletinType, BulletinType::kSystemMessage);
  }
}

// Type 17 is missing from the table because it depends on the user's former groups; it is tried
// after the loop. Only type 11 also asks the server for the group's information.
TEST_F(ServerNotifyHandlerTest, EachGroupNoticeTypeIsStoredAsItsTableSays) {
  const struct {
    int type;
    BulletinHandleType handleType;
    std::vector<int> commands;
  } kCases[] = {
      {10, BulletinHandleType::kNoticeOnly, {}},
      {11, BulletinHandleType::kActionable, {C2S_GET_GROUP_INFO}},
      {12, BulletinHandleType::kRequest, {}},
      {13, BulletinHandleType::kNoticeOnly, {}},
      {14, BulletinHandleType::kActionable, {}},
      {15, BulletinHandleType::kRequest, {}},
      {16, BulletinHandleType::kNoticeOnly, {}},
      {18, BulletinHandleType::kActionable, {}},
      {19, BulletinHandleType::kActionable, {}},
      {20, BulletinHandleType::kActionable, {}},
      {21, BulletinHandleType::kActionable, {}},
  };
  LogIn(1001);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    connection_.Clear();
    const std::string notice = Notice(c.type);
    Handle(SRVNOTE_GROUP_BULLETIN_ITEM, notice);
    // The notice is passed on under UICODE_GROUP_NOTICE, whatever its type from the table, and
    // with its data unchanged.
    EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_GROUP_NOTICE, notice}}));
    EXPECT_EQ(connection_.Commands(), c.commands);
    std::vector<BulletinInfo> unread;
    // Group notices are in the second unread list, apart from the system messages, which the test
    // above reads through GetUnreadBulletins1.
    caches_->GetBulletinMsg()->GetUnreadBulletins2(unread);
    // Stops the row before front() is called on an empty list.
    ASSERT_FALSE(unread.empty());
    EXPECT_EQ(unread.front().answerType, c.type);
    EXPECT_EQ(unread.front().handleType, c.handleType);
    EXPECT_EQ(unread.front().bulletinType, BulletinType::kGroupNotice);
  }
  // The group is not among the user's former groups: a closing notice is not for it.
  const size_t storedBefore = caches_->GetBulletinMsg()->GetUnreadCount2();
  // Type 17 is neither told nor stored here. The eleven rows above have already filled the list,
  // so the count is compared with its value just before and not with 0.
  Handle(SRVNOTE_GROUP_BULLETIN_ITEM, Notice(17));
  EXPECT_TRUE(TakeResults().empty());
  EXPECT_EQ(static_cast<size_t>(caches_->GetBulletinMsg()->GetUnreadCount2()), storedBefore);
}

TEST_F(ServerNotifyHandlerTest, GroupNoticesOutsideTenToTwentyOnePostNothing) {
  LogIn(1001);
  // The two values next to the accepted range of 10 to 21, one on each side.
  for (int type : {9, 22}) {
    Handle(SRVNOTE_GROUP_BULLETIN_ITEM, Notice(type));
    EXPECT_TRUE(TakeResults().empty());
  }
  // An ordinary notice follows. The unread count of exactly 1 and the single command then show
  // that 9 and 22 were not stored and asked the server nothing.
  Handle(SRVNOTE_GROUP_BULLETIN_ITEM, Notice(11));
  EXPECT_EQ(TakeResults().size(), 1u);
  EXPECT_EQ(connection_.Commands(), std::vector<int>{C2S_GET_GROUP_INFO});
  EXPECT_EQ(caches_->GetBulletinMsg()->GetUnreadCount2(), 1);
}

TEST_F(ServerNotifyHandlerTest, RecentContactUpdateOfTheOwnIdPostsNothing) {
  LogIn(1001);
  // The data is the id of the account that is logged in, which is dropped; the id of somebody else
  // goes through unchanged below.
  Handle(SRVNOTE_RECENT_CONTACT_UPDATED, "1001");
  EXPECT_TRUE(TakeResults().empty());
  Handle(SRVNOTE_RECENT_CONTACT_UPDATED, "2002");
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_RECENT_CONTACT_UPDATED, "2002"}}));
}

TEST_F(ServerNotifyHandlerTest, FileOfferIsLeftToTheUser) {
  LogIn(1001);
  // Type 1 is a plain file. Its offer is only shown: no accept or reject goes to the server and no
  // channel is made until the user decides.
  Offer(9, "report.pdf", 5000, 1);
  Handle(SRVNOTE_FILE_REQUEST, FileKey(9, 2002, 1));
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_FILE_REQUEST, FileKey(9, 2002, 1)}}));
  EXPECT_TRUE(connection_.Requests().empty());
  EXPECT_TRUE(peerworks_.Log().empty());
}

TEST_F(ServerNotifyHandlerTest, SmallSafelyNamedPictureIsTakenAtOnceUnderItsExactName) {
  LogIn(1001);
  // Type 2 is a picture, and 2048 bytes are well below the limit of 10485760. The space in the
  // name has to survive into the stored path.
  Offer(9, "photo 1.png", 2048, 2);
  Handle(SRVNOTE_FILE_REQUEST, FileKey(9, 2002, 2));
  // The first entry names the peer, the channel and the type. Channels and server requests are
  // recorded separately, so this test does not fix whether the channel starts before or after the
  // accept goes out.
  EXPECT_EQ(peerworks_.Log(),
            (std::vector<std::string>{"CreateRemoteFileChannel 2002 9 2", "RemoteFile.Start 9"}));
  EXPECT_EQ(connection_.Requests(),
            (std::vector<SentRequest>{{C2S_USER_DATA_FILE_ACCEPT, FileKey(9, 2002, 2)}}));
  FileChannelRecord record;
  caches_->GetCacheP2P()->GetIncomingChannel(2002, 9, &record);
  // The handler writes the target path back into the record of the offer, from which later steps
  // can learn where the picture goes.
  EXPECT_EQ(record.localPath, ImageFolder() + "photo 1.png");
}

TEST_F(ServerNotifyHandlerTest, PictureAlreadyPresentCountsAsReceived) {
  LogIn(1001);
  Offer(9, "photo.png", 2048, 2);
  // The file on disk has 3 bytes while the offer says 2048: a file of that name is enough to count
  // as present, its size is not compared. The write is asserted because without the file the test
  // would run into the ordinary acceptance.
  ASSERT_TRUE(platform::WriteWholeFile(Utf8ToUnicode(ImageFolder() + "photo.png"), "png",
                                       platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  // The completion is posted on the request side of the bus, as the end of a real transfer, and
  // not as a result. The peer gets neither an accept nor a reject, and no channel is made.
  Handle(SRVNOTE_FILE_REQUEST, FileKey(9, 2002, 2));
  EXPECT_EQ(TakeRequests(),
            (std::vector<BusElement>{{P2PEVT_FILE_RECV_DONE, FileKey(9, 2002, 2)}}));
  EXPECT_TRUE(connection_.Requests().empty());
  EXPECT_TRUE(peerworks_.Log().empty());
}

// Only type 1 is left to the user, and only type 2 can be taken automatically, so types 0 and 3
// are refused whatever their name and size. Names are tried with both kinds of slash, because a
// separator of either kind could lead out of the image folder.
TEST_F(ServerNotifyHandlerTest, OffersThatAreNoSafeSmallPictureAreRefused) {
  const struct {
    const char* name;
    uint32_t length;
    uint32_t type;
  } kCases[] = {
      {"..\\..\\evil.png", 100, 2},
      {"a/b.png", 100, 2},
      {"..", 100, 2},
      {"", 100, 2},
      {"big.png", kMaxAutoAcceptedPictureBytes + 1, 2},
      {"tool.exe", 100, 0},  // not a picture, yet not left to the user either
      {"tool.exe", 100, 3},
  };
  LogIn(1001);
  uint32_t channelId = 20;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each row has its own channel, from 21 to 27, so the check that the record is gone cannot be
    // met by the removal in an earlier row.
    ++channelId;
    connection_.Clear();
    Offer(channelId, c.name, c.length, c.type);
    const std::string key = FileKey(channelId, 2002, static_cast<int>(c.type));
    Handle(SRVNOTE_FILE_REQUEST, key);
    // The refusal carries the same key as the offer, which tells the peer which of its transfers
    // was meant.
    EXPECT_EQ(connection_.Requests(), (std::vector<SentRequest>{{C2S_USER_DATA_FILE_REJECT, key}}));
    EXPECT_FALSE(caches_->GetCacheP2P()->HasIncomingChannel(2002, static_cast<int>(channelId)));
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_TRUE(TakeResults().empty());
  }
  // Checked once after the loop, since the channel log is not cleared between the rows: no refused
  // offer may have made a channel.
  EXPECT_TRUE(peerworks_.Log().empty());
}

TEST_F(ServerNotifyHandlerTest, RejectedOrCancelledTransferLosesItsChannels) {
  LogIn(1001);
  // A sending and a receiving channel with the same peer and id exist side by side, so the test
  // can tell which direction each notice ends. No record is stored in the cache: a channel alone
  // is enough for the end to be told.
  peerworks_.CreateLocalFileChannel(2002, 9, 1);
  peerworks_.CreateRemoteFileChannel(2002, 9, 1);
  Handle(SRVNOTE_FILE_REJECT, FileKey(9, 2002, 1));
  EXPECT_EQ(peerworks_.CountLocalFileChannels(2002), 0);
  EXPECT_EQ(peerworks_.CountRemoteFileChannels(2002), 1);  // a rejection concerns the sender
  Handle(SRVNOTE_FILE_CANCEL, FileKey(9, 2002, 1));
  EXPECT_EQ(peerworks_.CountRemoteFileChannels(2002), 0);
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_FILE_REJECT, FileKey(9, 2002, 1)},
                                                    {UICODE_FILE_CANCEL, FileKey(9, 2002, 1)}}));
}

// A transfer ends once: the peer's refusal, cancel or acceptance of one that ended here already
// (it failed, and the peer's answer crossed the failure) tells nothing, starts nothing and leaves
// no record behind.
TEST_F(ServerNotifyHandlerTest, AnswerToATransferThatEndedHereTellsNothing) {
  LogIn(1001);
  peerworks_.ClearLog();
  // The three answers meet a peer and channel for which there is neither a record nor a channel,
  // which is how a transfer looks once it has ended on this side.
  for (int type : {SRVNOTE_FILE_REJECT, SRVNOTE_FILE_CANCEL, SRVNOTE_FILE_ACCEPT}) {
    SCOPED_TRACE(type);
    Handle(type, FileKey(9, 2002, 1));
    EXPECT_TRUE(TakeResults().empty());
    EXPECT_TRUE(peerworks_.Log().empty());
    // Guards against an acceptance that creates the record it looks for: such a record would make
    // the ended transfer look alive again.
    EXPECT_FALSE(caches_->GetCacheP2P()->HasOutgoingChannel(2002, 9));
    EXPECT_FALSE(caches_->GetCacheP2P()->HasIncomingChannel(2002, 9));
  }
  // The context must not remember the acceptance either, as the last of the three notices was an
  // accept for this channel.
  EXPECT_FALSE(Context().IsOfferAccepted(2002, 9));
}

TEST_F(ServerNotifyHandlerTest, HungUpCallLosesItsChannels) {
  // Both directions exist for the call, and the hang-up has to remove both. No call record is made
  // here; the video test further down adds one.
  peerworks_.CreateLocalAVChannel(2002, CALL_TYPE_AUDIO);
  peerworks_.CreateRemoteAVChannel(1, 2, 2002, CALL_TYPE_AUDIO);
  Handle(SRVNOTE_AUDIO_CALL_HANGUP, "2002");
  EXPECT_EQ(peerworks_.FindLocalAVChannel(2002), nullptr);
  EXPECT_EQ(peerworks_.FindRemoteAVChannel(2002), nullptr);
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_AUDIO_CALL_HANGUP, "2002"}}));
}

TEST_F(ServerNotifyHandlerTest, AcceptedAudioCallStartsTheLocalChannelWithItsMicrophone) {
  LogIn(1001);
  // From here on, making a channel for 3003 fails, which gives the second row a call without a
  // channel of its own.
  peerworks_.FailChannelsFor(3003);
  const struct {
    const char* peer;
    std::vector<std::string> channelLog;
  } kCases[] = {
      {"2002",
       {"CreateLocalAVChannel 2002 2", "LocalAV.Start 2002", "LocalAV.OpenAudioCapture 2002"}},
      // No channel can be made: the call still counts as started and the peer is still told.
      {"3003", {"CreateLocalAVChannel 3003 2"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.peer);
    connection_.Clear();
    peerworks_.ClearLog();
    // The handler opens the channel and the microphone only while the call runs, so the call has
    // to be offered and answered before the notification is handled; with no call on record the
    // acceptance would open nothing.
    caches_->GetCacheP2P()->OfferCall(std::stoi(c.peer), /*made=*/true, /*isVideo=*/false, 1001);
    caches_->GetCacheP2P()->AnswerCall(std::stoi(c.peer));  // as the answer's reader leaves it
    Handle(SRVNOTE_AUDIO_CALL_ACCEPT, c.peer);
    EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_AUDIO_CALL_ACCEPT, c.peer}}));
    // The peer is told to run its side in both rows, also when no local channel could be made.
    EXPECT_EQ(connection_.Requests(),
              (std::vector<SentRequest>{{C2S_USER_DATA_RUN_ITEM_AUDIO, c.peer}}));
    // The 2 at the end is the audio call type. For 3003 the log ends with the failed attempt:
    // nothing is started and no microphone is opened.
    EXPECT_EQ(peerworks_.Log(), c.channelLog);
    CallInfo call;
    caches_->GetCacheP2P()->GetCallInfo(std::stoi(c.peer), &call);
    // A start time other than 0 marks the call as started.
    EXPECT_NE(call.startTime, 0u);
  }
  EXPECT_NE(peerworks_.FindLocalAVChannel(2002), nullptr);
}

TEST_F(ServerNotifyHandlerTest, RelayChangeReachesOnlyTheRemoteChannelOfThePeer) {
  peerworks_.CreateRemoteAVChannel(11, 12, 2002, CALL_TYPE_AUDIO);
  // Making the channel is logged too, so the log is emptied to leave only the relay updates.
  peerworks_.ClearLog();
  Handle(SRVNOTE_AUDIO_MCU_CHANGE, "2002");
  // The channel was made for an audio call, yet the video relay change reaches it as well: the
  // handler looks for the peer's remote channel and not for the type of the call.
  Handle(SRVNOTE_VIDEO_MCU_CHANGE, "2002");
  Handle(SRVNOTE_AUDIO_MCU_CHANGE, "3003");  // no channel: nothing
  EXPECT_EQ(peerworks_.Log(), (std::vector<std::string>{"RemoteAV.UpdateAudioMcu 2002",
                                                        "RemoteAV.UpdateVideoMcu 2002"}));
  EXPECT_TRUE(TakeResults().empty());
  EXPECT_TRUE(connection_.Requests().empty());
}

TEST_F(ServerNotifyHandlerTest, ForcedLogoutReleasesTheAccountAndPassesTheNoticeOn) {
  LogIn(1001);
  Handle(SRVNOTE_FORCED_LOGOUT, "elsewhere");
  // The release is counted, so running it twice would fail like not running it. The user id of 0
  // afterwards is that of nobody logged in.
  EXPECT_EQ(logOutReleases_, 1);
  EXPECT_EQ(caches_->GetLoginUserCache()->GetUserID(), 0);
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LOGIN_STATE, "elsewhere"}}));
}

TEST_F(ServerNotifyHandlerTest, DeletedFriendOrBlockedUserLosesItsUnreadMessages) {
  const struct {
    int notice;
    int result;
  } kCases[] = {{SRVNOTE_DELETE_FRIEND, UICODE_DELETE_FRIEND},
                {SRVNOTE_DELETE_BADUSER, UICODE_DELETE_BADUSER}};
  LogIn(1001);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.notice);
    ChatMsgInfo unread;
    unread.msgType = CHATMSG_TEXT;
    // Each row has a message id of its own, so the message of the second row cannot be taken for
    // the one already handled in the first.
    unread.msgGuid = "unread-" + std::to_string(c.notice);
    unread.fromUid = 2002;
    unread.toUid = 1001;
    unread.timeClient = 1700000000;
    caches_->GetChatRecord()->AddChatMessage(unread);
    // Without an unread message at this point the check after the notice would pass for a handler
    // that does nothing.
    ASSERT_EQ(caches_->GetChatRecord()->GetUnreadCountMap().count(2002), 1u);
    Handle(c.notice, "2002");
    // The sender's entry has to be gone from the map; one left with a count of 0 would fail here.
    EXPECT_EQ(caches_->GetChatRecord()->GetUnreadCountMap().count(2002), 0u);
    EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{c.result, "2002"}}));
  }
}

TEST_F(ServerNotifyHandlerTest, EndOfAGroupsLeaveWordsIsToldOnlyWhileItsOfflineMessagesWait) {
  LogIn(1001);
  ICacheMyGroupMsg* groupMsgs = caches_->GetCacheMyGroupMsg();
  // No offline message of the group waits yet. The end is then silent, and it does not create a
  // notify flag either: the getter returns false because there is none to read.
  Handle(SRVNOTE_GET_LEAVE_WORD_GROUP_END, "7001");
  EXPECT_TRUE(TakeResults().empty());
  bool flag = false;
  EXPECT_FALSE(groupMsgs->GetGroupNotifyFlag(7001, &flag));

  GroupMsgInfo kept;
  kept.groupId = 7001;
  kept.msgGuid = "kept";
  kept.isOffline = true;
  groupMsgs->AddUnreadGroupMessage(7001, kept, /*offline=*/true);
  // The same notice again, now with one offline message waiting: the end is told and the group's
  // flag exists and is set.
  Handle(SRVNOTE_GET_LEAVE_WORD_GROUP_END, "7001");
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LEAVE_WORD_GROUP_END, "7001"}}));
  ASSERT_TRUE(groupMsgs->GetGroupNotifyFlag(7001, &flag));
  EXPECT_TRUE(flag);
}

// The login's fetches of kept messages: one request for the one-to-one messages, which asks on
// for each until an answer has none left, and one per group. The end is told once, after the last
// of them; an end that follows none (a fetch the user asks for later) is handled as ever.
class LoginFetchesTest : public ServerNotifyHandlerTest {
 protected:
  static constexpr int kGroups[] = {7001, 7002, 7003};

  // The groups have to be in the cache before LoadAfterLogin runs: the fetches of kept group
  // messages are one per group known at that moment, and the wait for their ends follows from
  // them.
  LoginFetchesTest() {
    LogIn(1001);
    for (int groupId : kGroups) {
      MyGroupInfo group;
      group.groupId = groupId;
      group.groupName = JoinText("g", groupId);
      caches_->GetCacheMyGroup()->AddOrUpdateMyGroup(group);
    }
  }
  // The fetches start through the handler of the user interface's requests, while their ends come
  // in through the notification handler. The two meet only in the context, which is where the
  // outstanding fetches are followed.
  void LoadAfterLogin() {
    CUIRequestHandler(&Context()).Handle(UIREQ_LOAD_AFTER_LOGIN, "", UIREQ_LOAD_AFTER_LOGIN - 1);
  }
  // `count` kept messages of `groupId` in the caches, as its answer leaves them before its END.
  void Keep(int32_t groupId, int count) {
    // The counter goes on for the whole test and is not reset per call, so no message id repeats:
    // one message followed by two gives kept-1, kept-2 and kept-3.
    for (int i = 0; i < count; ++i) {
      GroupMsgInfo message;
      message.groupId = groupId;
      message.msgGuid = JoinText("kept-", ++kept_);
      message.isOffline = true;
      caches_->GetCacheMyGroupMsg()->AddUnreadGroupMessage(groupId, message, /*offline=*/true);
    }
  }
  // The ends of the fetches, as the server's answers bring them.
  void EndOneToOne() { Handle(SRVNOTE_LEAVEWORD_ENDED, ""); }
  void EndGroup(int groupId) { Handle(SRVNOTE_GET_LEAVE_WORD_GROUP_END, std::to_string(groupId)); }
  // Gives up what has brought nothing for `ms`, as the hub's pass does.
  void Later(uint64_t ms) {
    // The clock has to move first: the context compares the time with its bound only when it is
    // asked, so advancing the clock alone gives up nothing.
    clock_.AdvanceMs(ms);
    Context().MaybeGiveUpLeaveWordFetches();
  }

  int kept_ = 0;
};

TEST_F(LoginFetchesTest, EndIsToldOnceAfterTheOneToOneAndEveryGroupEnded) {
  // The ends in every order the server may send them: the end is told after the last, once.
  const std::vector<std::vector<int>> kOrders = {
      {0, 7001, 7002, 7003}, {7001, 0, 7002, 7003}, {7003, 7002, 7001, 0}};
  // All the orders run on one context, so each pass also shows that a finished wait can be started
  // again by the next load.
  for (const std::vector<int>& order : kOrders) {
    SCOPED_TRACE(JoinText(order[0], " ", order[1], " ", order[2], " ", order[3]));
    TakeResults();
    connection_.Clear();
    LoadAfterLogin();
    const std::vector<int> commands = connection_.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), C2S_FETCH_LEAVEWORD), 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), C2S_GET_LEAVE_WORD_GROUP), 3);
    // Asking for the fetches must not announce their end; that has to come from the server's
    // answers.
    EXPECT_EQ(TakeResults(), std::vector<BusElement>{});
    // An entry of 0 stands for the one-to-one fetch, any other for the group with that id.
    for (size_t i = 0; i < order.size(); ++i) {
      if (order[i] == 0) {
        // A kept message goes on with the fetch; the answer with none left ends it.
        Handle(SRVNOTE_LEAVEWORD, Message(2002, 0, "while you were away"));
        EndOneToOne();
      } else {
        Keep(order[i], 1);
        EndGroup(order[i]);
      }
      // The results are taken after every single end, so an announcement that comes too early is
      // seen at the step that caused it.
      const std::vector<BusElement> results = TakeResults();
      const bool last = i + 1 == order.size();
      // The data has to be empty. An end that names fetches given up would not be counted, so this
      // also checks that every fetch ended properly.
      const size_t ended =
          std::count(results.begin(), results.end(), BusElement{UICODE_LOGIN_FETCH_ENDED, ""});
      EXPECT_EQ(ended, last ? 1u : 0u);
      // After what the end closes: the kept messages are told first.
      if (last) {
        EXPECT_EQ(results.back(), (BusElement{UICODE_LOGIN_FETCH_ENDED, ""}));
      }
    }
    // An end the login did not wait for (the user's own fetch later) tells no end again.
    Keep(7002, 2);
    // Two kept messages still give one result for the group, and the one-to-one end below adds
    // none of its own, as no login waits for it any more.
    EndGroup(7002);
    Handle(SRVNOTE_LEAVEWORD, Message(2002, 0, "later"));
    EndOneToOne();
    EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LEAVE_WORD_GROUP_END, "7002"},
                                                      {UICODE_NEW_MESSAGE, "2002"}}));
  }
}

TEST_F(LoginFetchesTest, ReloginFetchesAgainAndTellsTheEndAgain) {
  LoadAfterLogin();
  EndOneToOne();
  // No kept messages were stored for these groups, so their ends tell nothing themselves, and the
  // only result is the end of the login's fetches.
  for (int groupId : kGroups) EndGroup(groupId);
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LOGIN_FETCH_ENDED, ""}}));

  // The fetches of the lost connection died with it: a login repeated on a new one asks again.
  connection_.Clear();
  Keep(7001, 1);
  Handle(SRVNOTE_RELOGIN_ACCEPTED, "ok");
  const std::vector<int> commands = connection_.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), C2S_FETCH_LEAVEWORD), 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), C2S_GET_LEAVE_WORD_GROUP), 3);
  for (int groupId : kGroups) EndGroup(groupId);
  // Only 7001 had a kept message, so only its end is told. The end of all fetches must still be
  // missing here, because the one-to-one fetch of the new connection is open.
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LEAVE_WORD_GROUP_END, "7001"}}));
  EndOneToOne();
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LOGIN_FETCH_ENDED, ""}}));
}

// Each login asks for the same fetches, each in its own order, and for the groups' kept messages
// last; only the first asks for the member lists, and only the re-login for the settings and
// contacts before and the own status after.
TEST_F(LoginFetchesTest, FirstLoginAndReloginFetchTheSameEachInItsOrder) {
  LoadAfterLogin();
  std::vector<SentRequest> first = connection_.Requests();
  // The member lists are asked for by the first login alone and would spoil the comparison by
  // position.
  std::erase_if(first,
                [](const SentRequest& r) { return r.command == C2S_FETCH_GROUP_MEMBER_LIST; });
  connection_.Clear();
  Handle(SRVNOTE_RELOGIN_ACCEPTED, "ok");
  std::vector<SentRequest> again = connection_.Requests();
  // The three extra requests are the settings and the friend list at the front and the own status
  // at the back. With three groups, the first login leaves 4 + 3 = 7 requests and the re-login has
  // 10. The assertion also keeps the fixed positions below within the list.
  ASSERT_EQ(again.size(), first.size() + 3);
  EXPECT_EQ(again.front().command, C2S_GET_USERSETTINGS);
  EXPECT_EQ(again[1].command, C2S_FETCH_FRIEND_LIST);
  EXPECT_EQ(again.back().command, C2S_UPDATE_USER_STATUS);
  // Cuts off the two at the front and the one at the back, which leaves both lists with the same
  // seven fetches.
  again = std::vector<SentRequest>(again.begin() + 2, again.end() - 1);
  const auto commands = [](const std::vector<SentRequest>& requests) {
    std::vector<int> out;
    for (const SentRequest& r : requests) out.push_back(r.command);
    return out;
  };
  const std::vector<int> firstOrder = {C2S_FETCH_BULLETIN, C2S_GROUP_FETCH_BULLETIN,
                                       C2S_FETCH_LEAVEWORD, C2S_GET_OFFLINE_FILE};
  const std::vector<int> reloginOrder = {C2S_FETCH_BULLETIN, C2S_GET_OFFLINE_FILE,
                                         C2S_FETCH_LEAVEWORD, C2S_GROUP_FETCH_BULLETIN};
  // What is left after the four named fetches are the group fetches, 7 - 4 = 3 here, and they have
  // to stand at the end of both lists.
  const size_t groupFetches = first.size() - firstOrder.size();
  EXPECT_EQ(commands({first.begin(), first.end() - groupFetches}), firstOrder);
  EXPECT_EQ(commands({again.begin(), again.end() - groupFetches}), reloginOrder);
  // Here whole requests are compared, payload included, so the same groups have to be asked for in
  // the same order, while the four fetches before them may differ in order.
  EXPECT_EQ(std::vector<SentRequest>(first.end() - groupFetches, first.end()),
            std::vector<SentRequest>(again.end() - groupFetches, again.end()));
  for (auto it = again.end() - groupFetches; it != again.end(); ++it) {
    EXPECT_EQ(it->command, C2S_GET_LEAVE_WORD_GROUP);
  }
}

// An account in no group waits for the one-to-one fetch alone.
TEST_F(ServerNotifyHandlerTest, AccountInNoGroupIsToldOfTheEndOnceTheOneToOneFetchEnded) {
  LogIn(1001);
  CUIRequestHandler(&Context()).Handle(UIREQ_LOAD_AFTER_LOGIN, "", UIREQ_LOAD_AFTER_LOGIN - 1);
  // Having no group to wait for must not count as finished: the one-to-one fetch is still open.
  EXPECT_EQ(TakeResults(), std::vector<BusElement>{});
  Handle(SRVNOTE_LEAVEWORD_ENDED, "");
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LOGIN_FETCH_ENDED, ""}}));
  Handle(SRVNOTE_RELOGIN_ACCEPTED, "ok");
  // Drops anything the re-login itself posted, so that the last check sees only what the end of
  // the fetch brings.
  TakeResults();
  Handle(SRVNOTE_LEAVEWORD_ENDED, "");
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LOGIN_FETCH_ENDED, ""}}));
}

// Fetches the server never ends are given up once they brought nothing for the bound: the end is
// told then, naming them; what they bring later is told as ever, and no second end follows. A
// kept message or another fetch's end moves the bound on.
TEST_F(LoginFetchesTest, FetchesThatBringNothingForTheBoundAreGivenUpAndNamed) {
  const uint64_t kBound = kLoginFetchSilenceMs;
  const struct {
    const char* name;
    std::function<void()> bring;  // what comes halfway through the bound
    // True if what comes restarts the silence, so that the full bound has to pass again from that
    // moment.
    bool movesBound;
    // The fetches still open, separated by commas: the one-to-one fetch first, then the group ids.
    std::string named;  // the end's data
  } kRows[] = {
      {"nothing comes", [] {}, false, "one-to-one,7001,7002,7003"},
      {"the groups end",
       [this] {
         for (int groupId : kGroups) EndGroup(groupId);
       },
       true, "one-to-one"},
      {"one-to-one messages come, one group never ends",
       [this] {
         EndGroup(7001);
         EndGroup(7003);
         // A message shows that the fetch is alive and moves the bound, but does not end the
         // fetch, so one-to-one is still named at the end.
         Handle(SRVNOTE_LEAVEWORD, Message(2002, 0, "kept"));
       },
       true, "one-to-one,7002"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    LoadAfterLogin();
    Later(kBound / 2);
    row.bring();
    // Drops the results of what just came, such as the announcement of the new message, which are
    // not the subject here.
    TakeResults();
    // Half the bound has already passed in silence if nothing came. With a bound B, the first row
    // gives up at B after the load, and the other two at B/2 + B, because their silence starts
    // again at B/2.
    const uint64_t silentBefore = row.movesBound ? 0 : kBound / 2;
    Later(kBound - silentBefore - 1);
    // One millisecond before the bound nothing may be told; the next millisecond reaches it
    // exactly and brings the end.
    EXPECT_EQ(TakeResults(), std::vector<BusElement>{});
    Later(1);
    EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_LOGIN_FETCH_ENDED, row.named}}));
    // With nothing outstanding there is no deadline left for which the context would have to be
    // asked again.
    EXPECT_EQ(Context().LeaveWordFetchesGiveUpMicros(), platform::kNoDeadline);
    // Late ends end nothing more.
    EndOneToOne();
    for (int groupId : kGroups) EndGroup(groupId);
    // Another full bound passes after the late ends, so a wait they had started again by mistake
    // would be given up and told here.
    Later(kBound);
    EXPECT_EQ(TakeResults(), std::vector<BusElement>{});
  }
}

TEST_F(ServerNotifyHandlerTest, GroupReadNoticeForgetsTheGroupsUnreadMessages) {
  LogIn(1001);
  GroupMsgInfo live;
  live.groupId = 7001;
  live.msgGuid = "live";
  caches_->GetCacheMyGroupMsg()->AddUnreadGroupMessage(7001, live, /*offline=*/false);
  // The message has to count as unread first; otherwise the 0 after the notice would show nothing.
  ASSERT_EQ(caches_->GetCacheMyGroupMsg()->GetUnreadGroupCount(7001), 1);
  Handle(SRVNOTE_RESERVED_204, "7001");
  EXPECT_EQ(caches_->GetCacheMyGroupMsg()->GetUnreadGroupCount(7001), 0);
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_RESERVED_93, "7001"}}));
}

TEST_F(ServerNotifyHandlerTest, VideoCallHungUpByThePeerLosesItsRecordAndChannels) {
  // The call is marked as started so that the hang-up has a record to remove as well as the two
  // channels. The start time of 0 read back afterwards shows that it is gone.
  caches_->GetCacheP2P()->MarkCallStart(2002);
  peerworks_.CreateLocalAVChannel(2002, CALL_TYPE_VIDEO);
  peerworks_.CreateRemoteAVChannel(1, 2, 2002, CALL_TYPE_VIDEO);
  Handle(SRVNOTE_HANGUP_AVCALL, "2002");
  CallInfo call;
  caches_->GetCacheP2P()->GetCallInfo(2002, &call);
  EXPECT_EQ(call.startTime, 0u);
  EXPECT_EQ(peerworks_.FindLocalAVChannel(2002), nullptr);
  EXPECT_EQ(peerworks_.FindRemoteAVChannel(2002), nullptr);
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_HANGUP_AVCALL, "2002"}}));
}

// A contact that calls has no call with us: a call with them still open here (its end never
// came) ends as their hang-up would, without a word to them, before the new call is shown.
TEST_F(ServerNotifyHandlerTest, CallFromAContactReplacesTheDeadCallOpenWithThem) {
  const struct {
    const char* name;
    int request;
    int openType;  // 0: no call open
    // Follows the type of the call that was open, not that of the new one: an audio request over
    // an open video call gives the hang-up code of the video call.
    int hangUpCode;
  } kCases[] = {
      {"audio over an open audio call", SRVNOTE_AUDIO_CALL_REQUEST, CALL_TYPE_AUDIO,
       UICODE_AUDIO_CALL_HANGUP},
      {"audio over an open video call", SRVNOTE_AUDIO_CALL_REQUEST, CALL_TYPE_VIDEO,
       UICODE_HANGUP_AVCALL},
      {"video over an open audio call", SRVNOTE_PUT_AVCALL, CALL_TYPE_AUDIO,
       UICODE_AUDIO_CALL_HANGUP},
      {"video, nothing open", SRVNOTE_PUT_AVCALL, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    connection_.Clear();
    if (c.openType != 0) {
      // A call still open here consists of its record and both channels, and the new request has
      // to clear all three.
      caches_->GetCacheP2P()->MarkCallStart(2002);
      peerworks_.CreateLocalAVChannel(2002, c.openType);
      peerworks_.CreateRemoteAVChannel(1, 2, 2002, c.openType);
    }
    Handle(c.request, "2002");
    EXPECT_EQ(peerworks_.FindLocalAVChannel(2002), nullptr);
    EXPECT_EQ(peerworks_.FindRemoteAVChannel(2002), nullptr);
    CallInfo call;
    caches_->GetCacheP2P()->GetCallInfo(2002, &call);
    EXPECT_EQ(call.startTime, 0u);
    const int shown =
        c.request == SRVNOTE_PUT_AVCALL ? UICODE_PUT_AVCALL : UICODE_AUDIO_CALL_REQUEST;
    // The order matters: the user interface has to close the old call before it is shown the new
    // one from the same contact.
    std::vector<BusElement> expected;
    if (c.hangUpCode != 0) expected.push_back({c.hangUpCode, "2002"});
    expected.push_back({shown, "2002"});
    EXPECT_EQ(TakeResults(), expected);
    EXPECT_TRUE(connection_.Requests().empty());  // the contact is not told
  }
}

TEST_F(ServerNotifyHandlerTest, RunItemMakesTheRemoteChannelFromThePeersCallInformation) {
  McuCallInfo peer;
  peer.callType = CALL_TYPE_VIDEO;
  // The two channel ids differ so that a swap would show: the log below expects the video id 11
  // before the audio id 12, then the peer and the video call type.
  peer.audioChannelId = 12;
  peer.videoChannelId = 11;
  caches_->GetCacheP2P()->SetPeerMcuInfo(2002, peer);
  OfferedBy(2002, /*isVideo=*/true);
  // The call is offered by the peer and answered here before the item arrives, so the remote
  // channel is made for a call that runs.
  caches_->GetCacheP2P()->AnswerCall(2002);
  Handle(SRVNOTE_AV_RUN_ITEM, "2002");
  EXPECT_EQ(peerworks_.Log(), std::vector<std::string>{"CreateRemoteAVChannel 11 12 2002 1"});
  EXPECT_NE(peerworks_.FindRemoteAVChannel(2002), nullptr);
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_AV_RUN_ITEM, "2002"}}));
}

TEST_F(ServerNotifyHandlerTest, PeersAnswersToAFileReachItsChannels) {
  LogIn(1001);
  FileChannelRecord file;
  file.type = 1;
  // The sending side needs a record for each of its offers, since an acceptance without one is
  // treated as an answer to a transfer that has already ended.
  caches_->GetCacheP2P()->SetOutgoingChannel(2002, 9, file);
  FileChannelRecord picture;
  picture.type = 2;
  caches_->GetCacheP2P()->SetOutgoingChannel(2002, 10, picture);
  peerworks_.CreateLocalFileChannel(2002, 9, 1);
  peerworks_.CreateLocalFileChannel(2002, 10, 2);
  peerworks_.CreateRemoteFileChannel(2002, 11, 1);
  // The creation of the three channels was logged too; from here on the log holds only what the
  // peer's answers do.
  peerworks_.ClearLog();

  // Channels 9 and 10 send and 11 receives. Accept and ack connect a sending channel, while the
  // SDP notice updates the relay of a receiving one, so the last call finds nothing under 9
  // although a sending channel of that id exists.
  Handle(SRVNOTE_FILE_ACCEPT, FileKey(9, 2002, 1));
  Handle(SRVNOTE_FILE_ACCEPT, FileKey(10, 2002, 2));  // a picture: the user is not told
  Handle(SRVNOTE_FILE_ACK, FileKey(9, 2002, 1));
  Handle(SRVNOTE_FILE_ACK, FileKey(12, 2002, 1));  // no channel: nothing
  Handle(SRVNOTE_FILE_SDP, FileKey(11, 2002, 1));
  Handle(SRVNOTE_FILE_SDP, FileKey(9, 2002, 1));  // no receiving channel: nothing
  EXPECT_EQ(peerworks_.Log(),
            (std::vector<std::string>{"LocalFile.Connect 9", "LocalFile.Connect 10",
                                      "LocalFile.Connect 9", "RemoteFile.UpdateMcu 11"}));
  // Of all these answers only the acceptance of the plain file is told; the ack and the SDP notice
  // concern the channels alone.
  EXPECT_EQ(TakeResults(), (std::vector<BusElement>{{UICODE_FILE_ACCEPT, FileKey(9, 2002, 1)}}));

  // The peer sends the file through the file server instead: both sides' records and channels
  // go.
  caches_->GetCacheP2P()->SetIncomingChannel(2002, 11, file);
  // The incoming record of channel 11 was added only just before this; the SDP notice above found
  // its channel without one. The notice has to remove both the record and the channel.
  Handle(SRVNOTE_FILE_CANCEL_FOR_OFFLINE, FileKey(11, 2002, 1));
  EXPECT_FALSE(caches_->GetCacheP2P()->HasIncomingChannel(2002, 11));
  EXPECT_EQ(peerworks_.CountRemoteFileChannels(2002), 0);
  EXPECT_EQ(TakeResults(),
            (std::vector<BusElement>{{UICODE_FILE_CANCEL_FOR_OFFLINE, FileKey(11, 2002, 1)}}));
}

}  // namespace
}  // namespace velotrix::testing
