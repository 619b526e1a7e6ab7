// Group, bulletin and membership answers through the dispatcher, on the real caches and bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "public/bus_codes.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/group_records.h"
#include "stowbase/message_pump.h"
#include "stowbase/message_records.h"
#include "stowbase/my_group_chat_image.h"
#include "uplinker/testing/response_test_support.h"

namespace velotrix {
namespace {

using testing::BusElement;
using testing::Note;
using testing::ToUi;

// The same number is written out as 5001 in the packet texts, so changing it here means changing
// those as well.
constexpr int kGroup = 5001;

// Builds the payload expected in member notices from the same three fields as the handlers, so
// whole bus elements can be compared as strings.
std::string NotifyMsg(int64_t group, int64_t user, const std::string& text) {
  msg::ui::MyGroupNotifyMsg notice;
  notice.set_groupid(group);
  notice.set_userid(user);
  notice.set_text(text);
  return pb::Serialize(notice);
}

// Starts each test in group 5001 with the own note "mine", messages wanted, and Bob (2002) as a
// member. Tests send packets through Dispatch and look at the drained bus and the real caches.
class GroupResponses : public testing::ResponseFixture {
 protected:
  void SetUp() override {
    ResponseFixture::SetUp();
    // Sent about the own user 1001, so that the note and the message setting are taken from the
    // packet. Later tests rely on both.
    Dispatch(
        "<cmd=GROUP_ITEM><fromuid=1001><groupid=5001><groupname=Traders><groupnote=mine>"
        "<recvmessagetype=0><src=GROUP>");
    Dispatch(
        "<cmd=GROUP_MEMBER_ITEM><groupid=5001><nickname=Bob><src=GROUP><status=1>"
        "<userid=2002>");
    // Drops the notices of the two setup packets, so that a test's first Drain shows its own.
    Drain();
  }

  std::vector<GroupMsgInfo> Unread() {
    std::vector<GroupMsgInfo> out;
    caches_->GetCacheMyGroupMsg()->TakeUnreadGroupMessages(kGroup, out);
    return out;
  }
  // The cache answers with an int, where nonzero means that the member was found.
  bool Member(int user, GroupMemberInfo* out) {
    return caches_->GetCacheMyGroup()->GetGroupMember(kGroup, user, out) != 0;
  }
};

TEST_F(GroupResponses, GroupItemKeepsTheOwnNoteWhenSentAboutAnotherUser) {
  // The packet differs from the stored group in name, note and message setting, so the test shows
  // which of them is replaced and which two are kept.
  Dispatch(
      "<cmd=GROUP_ITEM><fromuid=2002><groupid=5001><groupname=Renamed><groupnote=theirs>"
      "<recvmessagetype=2><src=GROUP>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_MYGROUP_ITEM, "5001")});
  MyGroupInfo group;
  ASSERT_NE(caches_->GetCacheMyGroup()->GetMyGroupInfo(kGroup, &group), 0);
  EXPECT_EQ(group.groupName, "Renamed");
  EXPECT_EQ(group.groupNote, "mine");
  // Had the 2 been taken over, another user's setting would have muted the group for the own user.
  EXPECT_EQ(group.groupMessageSet, 0);
}

TEST_F(GroupResponses, GroupMessageIsStoredWithItsPicturesAndSenderTime) {
  Dispatch(
      "<cmd=GROUP_MSG><fontface=Arial><fromuid=2002><groupid=5001><messagetype=1>"
      "<msg=hi all><picname=*x.png**y.png*z.png><src=GROUP><timeclient=1700000300>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_GROUP_MSG, "5001")});
  const std::vector<GroupMsgInfo> unread = Unread();
  // Stops the test here if nothing was stored, since the lines below index the first element.
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0].msg, "hi all");
  EXPECT_EQ(unread[0].timeClient, 1700000300);
  std::vector<ChatImageInfo> pictures;
  std::vector<std::string> names;
  caches_->GetMyGroupChatImage()->GetGroupChatImages(kGroup, pictures, names);
  // The name list mixes a leading, a doubled and a single separator. None of them may yield an
  // empty name, and the order must hold.
  EXPECT_EQ(names, (std::vector<std::string>{"x.png", "y.png", "z.png"}));
  // Each picture must point at the message it came with; otherwise the two could not be matched up
  // later.
  for (const ChatImageInfo& picture : pictures) EXPECT_EQ(picture.msgGuid, unread[0].msgGuid);
  GroupMemberInfo bob;
  ASSERT_TRUE(Member(2002, &bob));
  // Bob's member record holds the message's time as text, while the message itself holds a number.
  EXPECT_EQ(bob.lastChatTime, "1700000300");
}

TEST_F(GroupResponses, MessageTimeAndFontDefaults) {
  const struct {
    // Each row supplies the keys that decide the time. The common part sends a font size without a
    // font face, which tests the font defaults in the same pass.
    const char* keys;
    int32_t time;  // -1: the server time
  } cases[] = {
      {"<messagetype=20><timeclient=0>", -1},
      {"<messagetype=1><timeclient=0>", 0},
      {"<messagetype=21><timeclient=5>", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    // The row's keys are appended after src, so this also relies on the key order in a packet not
    // mattering.
    Dispatch(std::string("<cmd=GROUP_MSG><fontsize=22><fromuid=2002><groupid=5001><src=GROUP>") +
             c.keys);
    Drain();
    const std::vector<GroupMsgInfo> unread = Unread();
    ASSERT_EQ(unread.size(), 1u);
    if (c.time < 0) {
      // The exact server time is not known to the test, so a lower bound stands in for it. It is
      // enough to tell the case from a time left at 0.
      EXPECT_GE(unread[0].timeClient, 1700000000);
    } else {
      EXPECT_EQ(unread[0].timeClient, c.time);
    }
    EXPECT_EQ(unread[0].fontFace, "\xE5\xAE\x8B\xE4\xBD\x93");
    // The packet asked for 22. Without a font face that size is ignored and the default 10 is
    // used.
    EXPECT_EQ(unread[0].fontSize, 10);
    // Each case expects exactly one unread message, so the previous one has to go first.
    caches_->GetCacheMyGroupMsg()->ClearPendingGroupMessages();
  }
}

TEST_F(GroupResponses, MutedGroupDropsMessages) {
  // The setting 2 takes effect because fromuid is the own user; the same item about user 2002
  // would have left the group unmuted.
  Dispatch(
      "<cmd=GROUP_ITEM><fromuid=1001><groupid=5001><groupname=Traders>"
      "<recvmessagetype=2><src=GROUP>");
  Drain();
  Dispatch("<cmd=GROUP_MSG><fromuid=2002><groupid=5001><msg=x><src=GROUP>");
  // No notice and no unread entry: the message is dropped as a whole and not merely hidden.
  EXPECT_TRUE(Drain().empty());
  EXPECT_TRUE(Unread().empty());
}

TEST_F(GroupResponses, SenderWhoIsNoMemberGetsNoMemberRecord) {
  // User 3000 was never added to the group. The message must still arrive, but must not create a
  // member as a side effect of noting the sender's last chat time.
  Dispatch("<cmd=GROUP_MSG><fromuid=3000><groupid=5001><msg=x><src=GROUP><timeclient=9>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_GROUP_MSG, "5001")});
  GroupMemberInfo member;
  EXPECT_FALSE(Member(3000, &member));
  // The same rule for a kept message, which goes through the same store step with its other set of
  // keys.
  Dispatch("<cmd=GET_LEAVE_WORD_GROUP><fromuid=3001><groupid=5001><msg=y><src=GROUP><time=8>");
  EXPECT_FALSE(Member(3001, &member));
  // Both messages are stored although neither sender is a member.
  EXPECT_EQ(Unread().size(), 2u);
}

TEST_F(GroupResponses, StoredGroupMessagesReadFontFlagsAndTime) {
  // This one carries the live spelling fontflag, which a kept message does not read, so its flag
  // is expected to be 0. The next one uses fontflags and keeps its 5.
  Dispatch(
      "<cmd=GET_LEAVE_WORD_GROUP><fontface=Arial><fontflag=3><fromuid=2002><groupid=5001>"
      "<msg=kept><src=GROUP><time=1600000000>");
  Dispatch(
      "<cmd=GET_LEAVE_WORD_GROUP><fontface=Arial><fontflags=5><fromuid=2002><groupid=5001>"
      "<msg=kept2><src=GROUP><time=1600000001>");
  Dispatch("<cmd=GET_LEAVE_WORD_GROUP_END><groupid=5001><src=GROUP>");
  // The two messages above posted nothing of their own; the end packet's notice is the sole
  // element.
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_GET_LEAVE_WORD_GROUP_END, "5001")});
  const std::vector<GroupMsgInfo> unread = Unread();
  ASSERT_EQ(unread.size(), 2u);
  EXPECT_EQ(unread[0].fontFlag, 0);
  EXPECT_EQ(unread[1].fontFlag, 5);
  EXPECT_EQ(unread[0].timeClient, 1600000000);
}

TEST_F(GroupResponses, MemberItemsAndTheirPictures) {
  // Face 99 with a file id, for a user not yet in the cache: the combination that leads to a
  // picture notice.
  const std::string item =
      "<cmd=GROUP_MEMBER_ITEM><fileid=P1><groupid=5001><src=GROUP>"
      "<userface=99><userid=2005>";
  Dispatch(item);
  // The picture notice is posted before the item notice, and a receiver may depend on that order.
  EXPECT_EQ(DrainTypes(),
            (std::vector<int>{SRVNOTE_GROUP_MEMBER_IMAGE, SRVNOTE_GROUP_MEMBER_ITEM}));
  Dispatch("<cmd=FETCH_GROUP_MEMBER_LIST_END><groupid=5001><src=GROUP>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_FETCH_GROUP_MEMBER_LIST_END, "5001")});
  GroupMemberInfo member;
  ASSERT_TRUE(Member(2005, &member));
  EXPECT_EQ(member.headerImage, "P1");
}

TEST_F(GroupResponses, MembersLeaving) {
  // Removal by DELETE_GROUP_MEMBER names the member in memberid and leaves no message in the
  // group. EXIT_GROUP further down names the leaver in fromuid.
  Dispatch("<cmd=DELETE_GROUP_MEMBER><groupid=5001><memberid=2002><src=GROUP>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{
                         Note(SRVNOTE_DELETE_GROUP_MEMBER, NotifyMsg(kGroup, 2002, ""))});
  EXPECT_EQ(caches_->GetCacheMyGroup()->IsGroupMember(kGroup, 2002), 0);

  Dispatch("<cmd=GROUP_MEMBER_ITEM><groupid=5001><src=GROUP><userid=2003>");
  Drain();
  Dispatch("<cmd=EXIT_GROUP><fromuid=2003><groupid=5001><src=GROUP>");
  // When another member exits, the group also gets a message of its own, so a second notice
  // follows. The unread entry checked below has type 22.
  EXPECT_EQ(Drain(), (std::vector<BusElement>{Note(SRVNOTE_EXIT_GROUP, NotifyMsg(kGroup, 2003, "")),
                                              Note(SRVNOTE_GROUP_MSG, "5001")}));
  const std::vector<GroupMsgInfo> unread = Unread();
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0].msgType, 22);

  // The own exit posts one notice without a group message, and the group is gone from the user's
  // list.
  Dispatch("<cmd=EXIT_GROUP><fromuid=1001><groupid=5001><src=GROUP>");
  EXPECT_EQ(Drain(),
            std::vector<BusElement>{Note(SRVNOTE_EXIT_GROUP, NotifyMsg(kGroup, 1001, ""))});
  std::vector<MyGroupInfo> mine;
  caches_->GetCacheMyGroup()->GetMyGroups(mine);
  EXPECT_TRUE(mine.empty());
}

TEST_F(GroupResponses, OwnRemovalMovesTheGroupOut) {
  // With the own id in memberid, the handler moves the group to another category instead of
  // removing a member, and GetMyGroups no longer returns it.
  Dispatch("<cmd=DELETE_GROUP_MEMBER><groupid=5001><memberid=1001><src=GROUP>");
  EXPECT_EQ(DrainTypes(), std::vector<int>{SRVNOTE_DELETE_GROUP_MEMBER});
  std::vector<MyGroupInfo> mine;
  caches_->GetCacheMyGroup()->GetMyGroups(mine);
  EXPECT_TRUE(mine.empty());
}

TEST_F(GroupResponses, ManagersAndInvitations) {
  // One payload serves both the add and the delete case, which serialize the same two ids.
  msg::ui::MyGroupGroupManager manager;
  manager.set_groupid(kGroup);
  manager.set_userid(2002);
  // An empty list means no notice. The ret values decide: ADD_GROUP_MANAGER reacts to 0 and 35 but
  // not to 1, and ACCEPT_JOIN_GROUP posts for 32 and not for 31. DEL_GROUP_MANAGER posts even with
  // 7.
  const struct {
    const char* text;
    std::vector<BusElement> posted;
  } cases[] = {
      {"<cmd=ADD_GROUP_MANAGER><groupid=5001><ret=0><src=GROUP><userid=2002>",
       {Note(SRVNOTE_ADD_GROUP_MANAGER, pb::Serialize(manager))}},
      {"<cmd=ADD_GROUP_MANAGER><groupid=5001><ret=35><src=GROUP><userid=2002>",
       {Note(SRVNOTE_ADD_GROUP_MANAGER_REFUSED, "5001")}},
      {"<cmd=ADD_GROUP_MANAGER><groupid=5001><ret=1><src=GROUP><userid=2002>", {}},
      {"<cmd=DEL_GROUP_MANAGER><groupid=5001><ret=7><src=GROUP><userid=2002>",
       {Note(SRVNOTE_DEL_GROUP_MANAGER, pb::Serialize(manager))}},
      {"<cmd=ACCEPT_ADD_GROUP_MEMBER><fromuid=1001><ret=4><src=GROUP>",
       {Note(SRVNOTE_ACCEPT_ADD_GROUP_MEMBER, "4")}},
      {"<cmd=ACCEPT_ADD_GROUP_MEMBER><fromuid=2002><ret=4><src=GROUP>", {}},
      {"<cmd=ADD_GROUP_MEMBER><fromid=2002><groupid=5001><src=GROUP><touid=1001>",
       {Note(SRVNOTE_ADD_GROUP_MEMBER, "5001")}},
      {"<cmd=APPLY_JOIN_GROUP><fromid=2009><groupid=5001><src=GROUP>",
       {Note(SRVNOTE_APPLY_JOIN_GROUP, "5001")}},
      {"<cmd=ACCEPT_JOIN_GROUP><groupid=5001><ret=32><src=GROUP>",
       {Note(SRVNOTE_ACCEPT_JOIN_GROUP, "5001")}},
      {"<cmd=ACCEPT_JOIN_GROUP><groupid=5001><ret=31><src=GROUP>", {}},
      {"<cmd=REJECT_JOIN_GROUP><groupid=5001><ret=32><src=GROUP>", {}},
      {"<cmd=GET_UPMAPNUM><groupid=5001><num=12><src=GROUP>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Dispatch(c.text);
    const std::vector<BusElement> posted = Drain();
    // The empty list in this row is a placeholder and is not compared. The count is checked by
    // parsing the single posted element.
    if (std::string(c.text).find("GET_UPMAPNUM") != std::string::npos) {
      ASSERT_EQ(posted.size(), 1u);
      msg::ui::MyGroupUpMapNotifyMsg count;
      ASSERT_TRUE(pb::Parse(posted[0].data, &count));
      EXPECT_EQ(count.num(), 12);
      continue;
    }
    EXPECT_EQ(posted, c.posted);
  }
  // These two read what the ADD_GROUP_MEMBER and APPLY_JOIN_GROUP rows left in the cache, so those
  // rows must stay in the table.
  GroupInviteInfo invitation;
  EXPECT_NE(caches_->GetCacheMyGroup()->GetMemberInvitation(kGroup, &invitation), 0);
  EXPECT_EQ(invitation.fromId, 2002);
  GroupRequestInfo application;
  EXPECT_NE(caches_->GetCacheMyGroup()->GetJoinApplication(kGroup, &application), 0);
}

TEST_F(GroupResponses, JoinAnswersQueueTheirNotices) {
  // With ret=34 the answer carries the names of both sides and is posted as a whole message,
  // unlike the 32 of the table above, which posts the group id.
  Dispatch(
      "<acceptid=2002><acceptusername=bob><applyid=1001><applyuseranme=me>"
      "<cmd=ACCEPT_JOIN_GROUP><groupid=5001><ret=34><src=GROUP>");
  const std::vector<BusElement> posted = Drain();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].type, SRVNOTE_JOIN_GROUP_ACCEPTED);
  msg::ui::GroupMgrAcptReply reply;
  ASSERT_TRUE(pb::Parse(posted[0].data, &reply));
  EXPECT_EQ(reply.applyusername(), "me");
  std::string queued;
  // The waiting notice is fetched by the ret value, 34, and must be the same bytes as the posted
  // one, so a reader of either sees the same answer.
  caches_->GetCacheMyGroup()->PopGroupNotice(34, &queued);
  EXPECT_EQ(queued, posted[0].data);

  // For a rejection the code that posts is 33; the table above shows that 32 does not.
  Dispatch("<cmd=REJECT_JOIN_GROUP><groupid=5001><ret=33><src=GROUP>");
  EXPECT_EQ(DrainTypes(), std::vector<int>{SRVNOTE_JOIN_GROUP_REJECTED});
}

TEST_F(GroupResponses, MemberStatusesAreTranslatedAndTheCountCapped) {
  // Keys of the members are numbered from 0, so membercount=1 covers memberid0, status0 and
  // logintype0. The server's status 2 is expected as 3, and the login type 7 as 0.
  Dispatch(
      "<cmd=GROUP_MEMBER_STATUS><groupid=5001><logintype0=7><membercount=1>"
      "<memberid0=2002><src=GROUP><status0=2>");
  // One notice covers the whole packet, so it carries the group id and user 0.
  EXPECT_EQ(Drain(),
            std::vector<BusElement>{Note(SRVNOTE_GROUP_MEMBER_STATUS, NotifyMsg(kGroup, 0, ""))});
  GroupMemberInfo bob;
  ASSERT_TRUE(caches_->GetCacheMyGroup()->FindGroupMember(kGroup, 2002, &bob));
  EXPECT_EQ(bob.status, 3);
  EXPECT_EQ(bob.loginType, 0);

  // A count far beyond the packet's keys ends at once.
  Dispatch("<cmd=GROUP_MEMBER_STATUS><groupid=5001><membercount=4294967295><src=GROUP>");
  EXPECT_EQ(DrainTypes(), std::vector<int>{SRVNOTE_GROUP_MEMBER_STATUS});
  // A count of 0 changes no member but still posts the notice.
  Dispatch("<cmd=GROUP_MEMBER_STATUS><groupid=5001><membercount=0><src=GROUP>");
  EXPECT_EQ(DrainTypes(), std::vector<int>{SRVNOTE_GROUP_MEMBER_STATUS});
}

// Runs each server code through the same member. Codes 2 and 3 change places, 0, 1, 4 and 5 stay
// as they are, and 4294967295, the largest unsigned 32-bit value, reads as 5.
TEST_F(GroupResponses, MemberStatusSwapsAwayAndBusyAndReadsUnknownCodesAsFive) {
  const struct {
    const char* server;
    int32_t stored;
  } cases[] = {{"0", 0}, {"1", 1}, {"2", 3}, {"3", 2}, {"4", 4}, {"5", 5}, {"4294967295", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    // Bob keeps the status of the previous case until this packet replaces it. Neighbouring rows
    // expect different values except the last two, which both expect 5.
    Dispatch(std::string("<cmd=GROUP_MEMBER_STATUS><groupid=5001><membercount=1>")
                 .append("<memberid0=2002><src=GROUP><status0=")
                 .append(c.server)
                 .append(">"));
    GroupMemberInfo bob;
    ASSERT_TRUE(caches_->GetCacheMyGroup()->FindGroupMember(kGroup, 2002, &bob));
    EXPECT_EQ(bob.status, c.stored);
  }
}

TEST_F(GroupResponses, BulletinsAskForTheNextItem) {
  Dispatch("<cmd=HAS_BULLETIN><src=IM>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_HAS_BULLETIN)});
  Dispatch(
      "<cmd=FETCH_BULLETIN><fromuid=4000><fromusername=Service><msg=Welcome><src=IM>"
      "<time=1700000001><type=1>");
  std::vector<BusElement> posted = Drain();
  // One fetched bulletin gives three elements in a fixed order: a request for the sender's
  // details, the bulletin, and the notice that leads to fetching the next one.
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0], Note(SRVNOTE_NEED_USERINFO, "4000"));
  EXPECT_EQ(posted[1].type, SRVNOTE_BULLETIN);
  EXPECT_EQ(posted[2], Note(SRVNOTE_HAS_BULLETIN));
  msg::ui::SystemMsg bulletin;
  ASSERT_TRUE(pb::Parse(posted[1].data, &bulletin));
  EXPECT_EQ(bulletin.msg(), "Welcome");
  // The packet has no group name, and the message then carries a single space instead of an empty
  // string.
  EXPECT_EQ(bulletin.groupname(), " ");
  EXPECT_EQ(bulletin.time(), "1700000001");
  // The sender has become known to the friend cache through the bulletin, although his details
  // have still to be fetched.
  EXPECT_TRUE(caches_->GetCacheFriend()->IsKnown(4000));

  // Type 8 carries a file name and length and posts its own code with the sender's id, followed
  // again by the notice for the next item.
  Dispatch("<cmd=FETCH_BULLETIN><filelength=10><filename=f.txt><fromuid=2002><src=IM><type=8>");
  EXPECT_EQ(Drain(), (std::vector<BusElement>{Note(SRVNOTE_BULLETIN_TYPE8, "2002"),
                                              Note(SRVNOTE_HAS_BULLETIN)}));

  Dispatch("<cmd=GROUP_HAS_BULLETIN><src=GROUP>");
  EXPECT_TRUE(Drain().empty());  // not a command of the family
  Dispatch("<cmd=HAS_BULLETIN><src=GROUP>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_GROUP_HAS_BULLETIN)});
  // For groups the order is reversed: the notice for the next item comes first and the item
  // second. A bulletin of type 16 also takes the group out of the user's list, as the last check
  // shows.
  Dispatch(
      "<cmd=BULLETIN_ITEM><groupid=5001><groupname=Traders><msg=closed><src=GROUP>"
      "<type=16>");
  posted = Drain();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0], Note(SRVNOTE_GROUP_HAS_BULLETIN));
  EXPECT_EQ(posted[1].type, SRVNOTE_GROUP_BULLETIN_ITEM);
  std::vector<MyGroupInfo> mine;
  caches_->GetCacheMyGroup()->GetMyGroups(mine);
  EXPECT_TRUE(mine.empty());
}

}  // namespace
}  // namespace velotrix
