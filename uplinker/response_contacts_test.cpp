// Contact list answers through the dispatcher, on the real caches and bus.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "public/bus_codes.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_group.h"
#include "stowbase/cache_person_set.h"
#include "stowbase/friend_info.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "stowbase/settings_records.h"
#include "uplinker/testing/response_test_support.h"

namespace velotrix {
namespace {

using testing::BusElement;
using testing::Note;
using testing::ToUi;

// Each test sends packets as text through Dispatch, then checks both the notes taken from the bus
// and the records left in the caches. Draining between steps matters, since notes left over from
// one step would be counted in the next.
class ContactResponses : public testing::ResponseFixture {
 protected:
  // Writes straight to the cache without a packet, so the notes drained later come from the
  // dispatched commands alone. The display name follows the same preference as the handlers: the
  // remark if there is one, otherwise the nickname.
  void AddContact(int id, int group, int status, const std::string& remark = {}) {
    FriendInfo info;
    info.userId = id;
    info.groupId = group;
    info.onlineStatus = status;
    info.isDeleted = false;
    info.nickName = "nick" + std::to_string(id);
    info.remark = remark;
    info.showName = remark.empty() ? info.nickName : remark;
    caches_->GetCacheFriend()->AddOrUpdateFriend(info, false);
  }
  FriendInfo Stored(int id) { return caches_->GetCacheFriend()->GetFriendInfo(id); }
};

TEST_F(ContactResponses, ListItemAddsTheContactAndARefetchUpdatesIt) {
  Dispatch(
      "<cmd=USER_ITEM><groupid=7><nickname=Bob><remark=Bobby><src=IM><status=2>"
      "<userid=2002><username=bob>");
  EXPECT_TRUE(Drain().empty());
  FriendInfo bob = Stored(2002);
  EXPECT_EQ(bob.groupId, 7);
  EXPECT_EQ(bob.showName, "Bobby");
  EXPECT_EQ(bob.onlineStatus, 3);  // the server's away and busy swapped
  EXPECT_TRUE(caches_->GetCacheFriend()->IsFriend(2002));

  // Set by hand to stand in for a running fetch. The same command now posts a change note, where
  // the first item above posted nothing.
  caches_->SetFetchingFriends(true);
  Dispatch("<cmd=USER_ITEM><groupid=7><nickname=Robert><src=IM><status=1><userid=2002>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_USER_CHANGED, "2002")});
  EXPECT_EQ(Stored(2002).nickName, "Robert");
  // The end packet has to clear the flag, or later items would go on being handled as part of a
  // fetch.
  Dispatch("<cmd=FETCH_FRIEND_END><src=IM>");
  EXPECT_FALSE(caches_->IsFetchingFriends());
}

TEST_F(ContactResponses, NewCustomPictureIsAnnouncedOnce) {
  // The packet has no fileext, which must arrive in the note as an empty string.
  const std::string item =
      "<cmd=USER_ITEM><fileid=F1><groupid=0><imgmd5=m><src=IM><userface=99><userid=2002>";
  Dispatch(item);
  const std::vector<BusElement> first = Drain();
  ASSERT_EQ(first.size(), 1u);
  msg::ui::UseerImage image;
  ASSERT_TRUE(pb::Parse(first[0].data, &image));
  EXPECT_EQ(image.fileid(), "F1");
  EXPECT_EQ(image.imgmd5(), "m");
  EXPECT_EQ(image.fileext(), "");
  // By now F1 is the stored file id, so the same packet finds no difference and stays silent.
  Dispatch(item);
  EXPECT_TRUE(Drain().empty());
}

TEST_F(ContactResponses, StatusChangesSwapAndAnnounceComingOnline) {
  // Starts at status 0, so the first row is a change from offline to online. The rows build on
  // each other: each one is compared with the status the row before it left, and their order
  // cannot be changed freely.
  AddContact(2002, 0, 0);
  const struct {
    const char* status;
    int stored;
    std::vector<int> posted;
  } cases[] = {
      {"1", 1, {SRVNOTE_USER_STATUS, SRVNOTE_USER_CHANGED}},
      {"1", 1, {}},
      {"2", 3, {SRVNOTE_USER_CHANGED}},
      {"3", 2, {SRVNOTE_USER_CHANGED}},
      {"4", 4, {SRVNOTE_USER_CHANGED}},
      {"0", 0, {SRVNOTE_USER_CHANGED}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Dispatch(std::string("<cmd=UPDATE_USER_STATUS><fromuid=2002><src=IM><status=") + c.status +
             ">");
    // Row by row: 0 to 1 posts the coming-online note and then the change, a second 1 posts
    // nothing, and the rest are changes between other states or to offline, with the change note
    // alone.
    EXPECT_EQ(DrainTypes(), c.posted);
    EXPECT_EQ(Stored(2002).onlineStatus, c.stored);
  }
  // 1001 is the own user, who gets the change note but no coming-online note.
  Dispatch("<cmd=UPDATE_USER_STATUS><fromuid=1001><src=IM><status=3>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_USER_CHANGED, "1001")});
  // 9999 is not in the cache, so the packet neither posts nor fails.
  Dispatch("<cmd=UPDATE_USER_STATUS><fromuid=9999><src=IM><status=1>");
  EXPECT_TRUE(Drain().empty());
}

TEST_F(ContactResponses, ListMovesCallTheCacheAndPostTheUser) {
  const struct {
    const char* cmd;
    int posted;  // 0: nothing
    bool friendAfter;
    bool blockedAfter;
  } cases[] = {
      {"ADD_BADUSER", SRVNOTE_ADD_BADUSER, false, true},
      {"BADUSER_TO_STRANGER", 0, false, false},
      {"STRANGER_TO_BADUSER", SRVNOTE_STRANGER_TO_BADUSER, false, true},
      {"DELETE_BADUSER", SRVNOTE_DELETE_BADUSER, false, false},
      {"DELETE_FRIEND_STRANGER", SRVNOTE_DELETE_FRIEND_STRANGER, false, false},
      {"DELETE_FRIEND", SRVNOTE_DELETE_FRIEND, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    // Puts the user back among the friends before each row, so that no row depends on the move
    // made by the one before.
    AddContact(2002, 0, 1);
    Dispatch(std::string("<cmd=") + c.cmd + "><src=IM><userid=2002>");
    if (c.posted == 0) {
      EXPECT_TRUE(Drain().empty());
    } else {
      EXPECT_EQ(Drain(), std::vector<BusElement>{Note(c.posted, "2002")});
    }
    EXPECT_EQ(caches_->GetCacheFriend()->IsFriend(2002), c.friendAfter);
    EXPECT_EQ(caches_->GetCacheFriend()->IsBlocked(2002), c.blockedAfter);
  }
  // The target group comes from the packet here, so 9 must end up in the stored record.
  AddContact(2002, 0, 1);
  Dispatch("<cmd=UPDATE_FRIEND_GROUP><groupid=9><src=IM><userid=2002>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_UPDATE_FRIEND_GROUP, "2002")});
  EXPECT_EQ(Stored(2002).groupId, 9);
}

TEST_F(ContactResponses, ProfileChangesOfKnownUsers) {
  AddContact(2002, 0, 1, "Bobby");
  // 4999 is the strangers' group. The remark "Old" is there to show that it does not hold back a
  // stranger's new nickname.
  AddContact(2003, 4999, 1, "Old");
  Dispatch("<cmd=SET_INFO><nickname=Bob2><src=IM><theme=t><userid=2002>");
  Dispatch("<cmd=SET_INFO><nickname=Stranger2><src=IM><userid=2003>");
  Dispatch("<cmd=SET_INFO><nickname=Ghost><src=IM><userid=9999>");
  // Two notes for three packets: the user who is not cached is skipped.
  EXPECT_EQ(Drain(), (std::vector<BusElement>{Note(SRVNOTE_USERINFO_UPDATED, "2002"),
                                              Note(SRVNOTE_USERINFO_UPDATED, "2003")}));
  EXPECT_EQ(Stored(2002).showName, "Bobby");
  EXPECT_EQ(Stored(2002).nickName, "Bob2");
  EXPECT_EQ(Stored(2003).showName, "Stranger2");
  // The skipped packet must not have created an entry either.
  EXPECT_FALSE(caches_->GetCacheFriend()->IsKnown(9999));

  Dispatch("<cmd=UPDATE_NICK_NAME><nickname=Robby><src=IM><touid=2002>");
  // 2003 is a stranger, so this remark is refused and only the note for 2002 follows.
  Dispatch("<cmd=UPDATE_NICK_NAME><nickname=X><src=IM><touid=2003>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_UPDATE_NICK_NAME, "2002")});
  EXPECT_EQ(Stored(2002).remark, "Robby");

  Dispatch("<cmd=SET_THEME><fromuid=2002><src=IM><theme=blue>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_SET_THEME, "2002")});
  EXPECT_EQ(Stored(2002).theme, "blue");
}

TEST_F(ContactResponses, HeadImageChangesOfOthersAndOfTheOwnUser) {
  AddContact(2002, 0, 1);
  Dispatch("<cmd=SET_USERFACE><fileid=F9><fromuid=2002><imgmd5=m9><src=IM><userface=99>");
  const std::vector<BusElement> other = Drain();
  // The picture note comes first because F9 differs from the stored file id, then the face change,
  // which goes to the user interface rather than out as an ordinary note.
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(other[0].type, SRVNOTE_USER_IMAGE);
  EXPECT_EQ(other[1], ToUi(UICODE_USER_FACE_CHANGED, "2002"));
  EXPECT_EQ(Stored(2002).imageFileId, "F9");

  // The own user takes the other path: one note, no message to the user interface, and the face is
  // checked in the login user's record instead of the friend cache.
  Dispatch("<cmd=SET_USERFACE><fromuid=1001><src=IM><userface=4>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_SET_USERFACE, "1001")});
  FriendInfo self;
  caches_->GetLoginUserCache()->GetSelfInfo(self);
  EXPECT_EQ(self.sysImage, 4);
}

TEST_F(ContactResponses, UserDetailsAndInactiveUsers) {
  // Registers an open request first, so that its removal by the answer can be seen.
  caches_->GetCacheFriend()->AddPendingInfoRequest(3000);
  Dispatch("<cmd=GET_USERINFO><nickname=Carl><src=IM><userid=3000>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_USERINFO_UPDATED, "3000")});
  EXPECT_FALSE(caches_->GetCacheFriend()->IsInfoRequestPending(3000));
  EXPECT_EQ(Stored(3000).nickName, "Carl");
  // The details of a single user do not make that user a friend.
  EXPECT_TRUE(caches_->GetCacheFriend()->IsStranger(3000));

  Dispatch("<cmd=ADD_NOTACTIVEUSER><src=IM><userid=0>");
  EXPECT_TRUE(Drain().empty());
  // The groupid of 0 is sent on purpose: it must be ignored, and the user lands in the strangers'
  // group 4999.
  Dispatch("<cmd=ADD_NOTACTIVEUSER><groupid=0><src=IM><userid=3001>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_ADD_NOTACTIVEUSER, "3001")});
  EXPECT_EQ(Stored(3001).groupId, 4999);
}

TEST_F(ContactResponses, RecentListItemsJoinTheRecentList) {
  // The packet carries no picture, so joining the recent list leaves the bus empty.
  Dispatch("<cmd=USER_ITEM_RECENT><groupid=4999><nickname=Dan><src=IM><userid=3002>");
  EXPECT_TRUE(Drain().empty());
  EXPECT_TRUE(caches_->GetCacheFriend()->IsRecentContact(3002));
}

TEST_F(ContactResponses, FriendCheckRules) {
  const struct {
    const char* rule;
    std::vector<BusElement> posted;
  } cases[] = {
      {"0", {Note(SRVNOTE_ADD_FRIEND_RULE_OPEN, "2002")}},
      {"1", {Note(SRVNOTE_ADD_FRIEND_RULE_VALIDATE, "2002")}},
      {"2", {Note(SRVNOTE_ADD_FRIEND_RULE_REFUSE, "2002")}},
      {"3", {}},
  };
  // Rule 3 is outside the handled range and must post nothing, not fall back to one of the three
  // notes.
  for (const auto& c : cases) {
    Dispatch(std::string("<cmd=ADD_FRIEND_CHECK><src=IM><userid=2002><validationrule=") + c.rule +
             ">");
    EXPECT_EQ(Drain(), c.posted) << c.rule;
  }
}

TEST_F(ContactResponses, ContactGroupsAndTheirRefetch) {
  Dispatch("<cmd=GROUP_ITEM><groupid=7><groupname=Customers><src=IM>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_CONTACT_GROUP_ITEM, "7")});
  EXPECT_TRUE(caches_->GetCacheGroup()->HasGroup(7));

  // From here items are only collected: group 8 must not be visible, nor announced, until the end
  // packet has reconciled the groups.
  caches_->SetFetchingGroups(true);
  Dispatch("<cmd=GROUP_ITEM><groupid=8><groupname=Suppliers><src=IM>");
  EXPECT_TRUE(Drain().empty());
  EXPECT_FALSE(caches_->GetCacheGroup()->HasGroup(8));
  Dispatch("<cmd=FETCH_GROUP_END><src=IM>");
  EXPECT_FALSE(caches_->IsFetchingGroups());
  EXPECT_TRUE(caches_->GetCacheGroup()->HasGroup(8));
  const std::vector<int> types = DrainTypes();
  EXPECT_FALSE(types.empty());
  // The number of notes is left open; what counts is that there is at least one and that no other
  // type is mixed in.
  for (int type : types) EXPECT_EQ(type, SRVNOTE_CONTACT_GROUP_ITEM);

  // Places a contact in group 7 before it is deleted, to check that the contact falls back to
  // group 0.
  AddContact(2002, 7, 1);
  Dispatch("<cmd=DELETE_GROUP><groupid=7><src=IM>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_CONTACT_GROUP_DELETED, "7")});
  EXPECT_FALSE(caches_->GetCacheGroup()->HasGroup(7));
  EXPECT_EQ(Stored(2002).groupId, 0);
}

}  // namespace
}  // namespace velotrix
