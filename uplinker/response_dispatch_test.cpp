// One table over the dispatcher: a packet of each family to the bus elements it posts (code and
// data) and the cache change it makes, on the real caches and bus of a fresh VELOTRIX_HOME. Each
// row starts from the same account: 1001 logged in, friend 2002 offline, group 5001 with member
// 2002 (restored before each row). The family tests go into the details.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "public/bus_codes.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_group.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/cache_person_set.h"
#include "stowbase/friend_info.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "uplinker/testing/response_test_support.h"

namespace velotrix {
namespace {

using testing::BusElement;
using testing::Note;
using testing::ToUi;

// Builds the payload expected from both account rows. They reach the same fields from different
// keys: ACCOUNT_ASS brings unregret as ret1 and bindingret as ret2, so its ret=1, unregret=2,
// bindingret=3 become 1, 2, 3, while ASS_ACCOUNT names ret, ret1 and ret2 directly.
std::string AccountResult(int ret, int ret1, int ret2, const std::string& e1,
                          const std::string& e2) {
  msg::ui::AccountAssociateRes result;
  result.set_ret(ret);
  result.set_ret1(ret1);
  result.set_ret2(ret2);
  result.set_errormsg1(e1);
  result.set_errormsg2(e2);
  return pb::Serialize(result);
}

// Expected payload of the member notices. Rows compare serialized strings, so a field set
// differently from the dispatcher's own message fails the row.
std::string Notify(int64_t group, int64_t user, const std::string& text) {
  msg::ui::MyGroupNotifyMsg notice;
  notice.set_groupid(group);
  notice.set_userid(user);
  notice.set_text(text);
  return pb::Serialize(notice);
}

// Expected payload of the file notices. The userid field does not always hold a user: the
// DOWNLOAD_REQ row expects the group id 77 there, with type 4.
std::string ChannelKey(int64_t channel, int64_t user, int32_t type) {
  msg::p2p::FileChannelKey key;
  key.set_filechannelid(channel);
  key.set_userid(user);
  key.set_type(type);
  return pb::Serialize(key);
}

class Dispatcher : public testing::ResponseFixture {
 protected:
  // The base fixture has to be up first, because Restore already sends packets through the
  // dispatcher.
  void SetUp() override {
    ResponseFixture::SetUp();
    Restore();
  }
  // Brings the friend and the group member back to where each row starts.
  void Restore() {
    // Status 0 puts the friend offline again after a row that set him online, such as
    // UPDATE_USER_STATUS with status=1.
    Dispatch("<cmd=USER_ITEM><groupid=0><nickname=Bob><src=IM><status=0><userid=2002>");
    // fromuid is the logged-in account, so the handler takes the note and message setting from
    // this packet instead of keeping the stored ones.
    Dispatch("<cmd=GROUP_ITEM><fromuid=1001><groupid=5001><groupname=G><src=GROUP>");
    Dispatch("<cmd=GROUP_MEMBER_ITEM><groupid=5001><src=GROUP><userid=2002>");
    // The packets above post notices of their own. Draining them here leaves the bus empty, so a
    // row compares nothing but its own elements.
    Drain();
  }
};

TEST_F(Dispatcher, PacketsToBusElementsAndCacheChanges) {
  struct Row {
    const char* text;
    // Compared as a whole vector, so order and count matter too. An empty list means that the
    // packet must post nothing.
    std::vector<BusElement> posted;
    std::function<bool(ICacheData*)> changed;  // null: no cache change to look at
  };
  // The src key takes part in choosing the handler: HAS_BULLETIN posts different codes for IM and
  // GROUP, and GROUP_ITEM from IM makes a contact group while the one from GROUP in Restore makes
  // a chat group. The MESSAGE row with a lower-case im expects no element at all.
  const std::vector<Row> rows = {
      {"<cmd=KICK_OUT><domain=trade.example><src=IM>",
       {Note(SRVNOTE_KICK_OUT, "trade.example")},
       nullptr},
      {"<cmd=GET_MEMBER_LEVEL><level=gold><src=IM>",
       {Note(SRVNOTE_GET_MEMBER_LEVEL, "gold")},
       nullptr},
      {"<bindingerrormsg=b><bindingret=3><cmd=ACCOUNT_ASS><ret=1><src=IM><unregerrormsg=a>"
       "<unregret=2>",
       {Note(SRVNOTE_ACCOUNT_ASSOCIATE_RESULT, AccountResult(1, 2, 3, "a", "b"))},
       nullptr},
      {"<cmd=ASS_ACCOUNT><errormsg1=x><errormsg2=y><ret=4><ret1=5><ret2=6><src=IM>",
       {Note(SRVNOTE_ACCOUNT_ASSOCIATE_RESULT, AccountResult(4, 5, 6, "x", "y"))},
       nullptr},
      {"<cmd=UPDATE_USER_STATUS><fromuid=2002><src=IM><status=1>",
       {Note(SRVNOTE_USER_STATUS, "2002"), Note(SRVNOTE_USER_CHANGED, "2002")},
       [](ICacheData* c) { return c->GetCacheFriend()->GetFriendInfo(2002).onlineStatus == 1; }},
      {"<cmd=ADD_BADUSER><src=IM><userid=2002>",
       {Note(SRVNOTE_ADD_BADUSER, "2002")},
       [](ICacheData* c) { return c->GetCacheFriend()->IsBlocked(2002); }},
      {"<cmd=DEL_RECENT_USER><src=IM><userid=2002>",
       {Note(SRVNOTE_DEL_RECENT_USER, "2002")},
       [](ICacheData* c) { return !c->GetCacheFriend()->IsRecentContact(2002); }},
      {"<cmd=SET_THEME><fromuid=1001><src=IM><theme=dark>",
       {Note(SRVNOTE_SET_THEME, "1001")},
       [](ICacheData* c) { return c->GetCacheFriend()->GetFriendInfo(1001).theme == "dark"; }},
      {"<cmd=GROUP_ITEM><groupid=9><groupname=Suppliers><src=IM>",
       {Note(SRVNOTE_CONTACT_GROUP_ITEM, "9")},
       [](ICacheData* c) { return c->GetCacheGroup()->HasGroup(9); }},
      {"<cmd=FETCH_FRIEND_END><src=IM>", {}, [](ICacheData* c) { return !c->IsFetchingFriends(); }},
      {"<cmd=FETCH_RECENT_END><src=IM>", {}, nullptr},
      {"<cmd=MESSAGE_REPLY><messageid=1><src=IM>", {}, nullptr},
      {"<cmd=FORCE_LOGOUT><msg=bye><src=IM>", {ToUi(UICODE_FORCE_LOGOUT, "bye")}, nullptr},
      {"<cmd=HAS_BULLETIN><src=IM>", {Note(SRVNOTE_HAS_BULLETIN)}, nullptr},
      {"<cmd=HAS_BULLETIN><src=GROUP>", {Note(SRVNOTE_GROUP_HAS_BULLETIN)}, nullptr},
      {"<cmd=PUT_AVCALL><fromuid=2002><src=IM>",
       {Note(SRVNOTE_PUT_AVCALL, "2002"), Note(SRVNOTE_RECENT_CONTACT_UPDATED, "2002")},
       [](ICacheData* c) { return c->GetCacheFriend()->IsRecentContact(2002); }},
      {"<cmd=USER_DATA><fromuid=2002><msgtype=key_input><src=IM><subcmd=1>",
       {Note(SRVNOTE_USER_CHANGED, "2002"), Note(SRVNOTE_KEY_INPUT, "2002")},
       [](ICacheData* c) { return c->GetCacheFriend()->GetFriendInfo(2002).onlineStatus == 1; }},
      {"<cmd=USER_DATA><filechannelid=3><fromuid=2002><ip0=1><msgtype=file_sdp><port=2><src=IM>"
       "<subcmd=1>",
       {Note(SRVNOTE_USER_CHANGED, "2002"), Note(SRVNOTE_FILE_SDP, ChannelKey(3, 2002, 1))},
       nullptr},
      {"<cmd=GROUP_MSG><fromuid=2002><groupid=5001><msg=hi><src=GROUP>",
       {Note(SRVNOTE_GROUP_MSG, "5001")},
       [](ICacheData* c) { return c->GetCacheMyGroupMsg()->GetUnreadGroupCount(5001) == 1; }},
      {"<cmd=DELETE_GROUP_MEMBER><groupid=5001><memberid=2002><src=GROUP>",
       {Note(SRVNOTE_DELETE_GROUP_MEMBER, Notify(5001, 2002, ""))},
       [](ICacheData* c) { return c->GetCacheMyGroup()->IsGroupMember(5001, 2002) == 0; }},
      {"<cmd=GROUP_MEMBER_STATUS><groupid=5001><membercount=1><memberid0=2002><src=GROUP>"
       "<status0=3>",
       {Note(SRVNOTE_GROUP_MEMBER_STATUS, Notify(5001, 0, ""))},
       [](ICacheData* c) {
         // The packet's status0=3 is expected back as 2, because the server's codes 2 and 3 change
         // places on the way into the cache.
         GroupMemberInfo member;
         return c->GetCacheMyGroup()->FindGroupMember(5001, 2002, &member) && member.status == 2;
       }},
      {"<cmd=FETCH_GROUP_MEMBER_LIST_END><groupid=5001><src=GROUP>",
       {Note(SRVNOTE_FETCH_GROUP_MEMBER_LIST_END, "5001")},
       nullptr},
      {"<cmd=GROUP_INFO><groupid=77><groupname=Other><src=GROUP>",
       {Note(SRVNOTE_MYGROUP_INFO, "77")},
       [](ICacheData* c) {
         // OnGroupInfo stores through PutGroupInfo and not in the user's own group list, so the
         // row reads group 77 back with TakeGroupInfo.
         MyGroupInfo info;
         return c->GetCacheMyGroup()->TakeGroupInfo(77, &info, false) != 0 &&
                info.groupName == "Other";
       }},
      {"<cmd=DELETE_GROUP><src=GROUP>", {}, nullptr},
      {"<cmd=UPLOAD_REQ><src=FS_IM>", {}, nullptr},
      {"<cmd=MESSAGE><fromuid=2002><msg=x><src=im>", {}, nullptr},
      {"<channelid=5><cmd=DOWNLOAD_REQ><groupid=77><src=FS>",
       {Note(SRVNOTE_DOWNLOAD_REQ, ChannelKey(5, 77, 4))},
       nullptr},
      {"<channelid=6><cmd=UPLOAD_OVER><localfilename=srv-2><src=FS_UF><userid=2002>",
       {Note(SRVNOTE_UPLOAD_OVER, ChannelKey(6, 2002, 3))},
       [](ICacheData* c) {
         // The lookup arguments are type 3, user 2002 and channel 6, the same three values as in
         // the posted key but in another order.
         FileChannelRecord record;
         c->GetCacheP2P()->GetServerUpload(3, 2002, 6, &record);
         return record.localFileName == "srv-2";
       }},
  };
  for (const Row& row : rows) {
    // Names the packet in each failure message, since all rows share the same two expectations.
    SCOPED_TRACE(row.text);
    // Rows undo one another's starting point: DELETE_GROUP_MEMBER removes 2002 from group 5001,
    // and the GROUP_MEMBER_STATUS row after it needs that member again. Restore resends three
    // records and does not touch what other rows add, such as contact group 9, so a new row must
    // not rely on their absence.
    Restore();
    Dispatch(row.text);
    EXPECT_EQ(Drain(), row.posted);
    // An empty std::function tests false here; calling one would throw std::bad_function_call.
    if (row.changed) {
      EXPECT_TRUE(row.changed(caches_));
    }
  }
}

}  // namespace
}  // namespace velotrix
