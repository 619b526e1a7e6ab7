// The groups the user belongs to: one group of the list, a group's details, members and their head
// images, a member leaving, the end of a member list, group messages as they arrive and those
// kept while the user was away, and the answers about group managers and invitations.
#include <string>

#include "c2s_response_decoder.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/cache_last_chat_time.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/friend_info.h"
#include "stowbase/group_records.h"
#include "stowbase/message_pump.h"
#include "stowbase/message_records.h"
#include "stowbase/my_group_chat_image.h"

namespace velotrix {

using D = C2SResponseDecoder;

namespace {

// Group message types whose time the server may leave out.
bool TakesServerTime(int32_t msgType) { return msgType == 20 || msgType == 21; }

// The keys up to "recvmessagetype": what a group item may keep of the stored group.
void ReadGroupHead(const C2SPacket& packet, MyGroupInfo* group) {
  // Ids arrive unsigned and are kept as int32_t. An id above 2147483647 turns negative in the
  // cache, and the cast back to uint32_t before posting gives the server's number again:
  // 4294967295 is held as -1 and posted as 4294967295.
  group->groupId = static_cast<int32_t>(packet.GetUInt("groupid"));
  group->groupNum = static_cast<int32_t>(packet.GetUInt("groupnum"));
  group->groupName = packet.GetString("groupname");
  group->creatorId = static_cast<int32_t>(packet.GetUInt("groupcreator"));
  group->creatorName = packet.GetString("groupusername");
  group->groupTime = static_cast<int32_t>(packet.GetUInt("ulGroupTime"));
  group->groupNote = packet.GetString("groupnote");
  group->allowModifyGroupNickName = packet.GetInt("modifynickname") != 0;
  // The value 2 makes StoreGroupMessage drop the group's messages.
  group->groupMessageSet = static_cast<int32_t>(packet.GetUInt("recvmessagetype"));
}

// Reads the keys that are taken from the packet whichever user it was sent about. The category
// does not come from the server: a group read here is marked as one the user is a member of.
void ReadGroupTail(const C2SPacket& packet, MyGroupInfo* group) {
  group->categoryId = MYGROUP_CATEGORY_MEMBER;
  group->typeId = packet.GetInt("grouptype");
  group->brief = packet.GetString("groupbulletin");
  group->theme = packet.GetString("grouptheme");
  group->keyWords = packet.GetString("keyword");
  group->auth = static_cast<int32_t>(packet.GetUInt("groupvalidation"));
  group->groupImage = packet.GetString("groupimage");
}

// Payload shared by the notices about a member. The text is empty when a member is deleted and "0"
// for a member item.
std::string NotifyMsg(uint32_t groupId, uint32_t userId, const std::string& text) {
  msg::ui::MyGroupNotifyMsg notice;
  notice.set_groupid(groupId);
  notice.set_userid(userId);
  notice.set_text(text);
  return pb::Serialize(notice);
}

// Takes both ids straight from the packet and leaves ret to the caller, so adding and deleting a
// manager give the same bytes for the same ids.
std::string ManagerMsg(const C2SPacket& packet) {
  msg::ui::MyGroupGroupManager manager;
  manager.set_groupid(packet.GetUInt("groupid"));
  manager.set_userid(packet.GetUInt("userid"));
  return pb::Serialize(manager);
}

}  // namespace

// Stores a group of the user's list and then announces it by id alone, so the cache has to be
// updated before the post for a receiver to find the new data. Without a group cache, nothing is
// stored or posted.
void D::OnGroupGroupItem(const C2SPacket& packet) {
  ICacheMyGroup* groups = MyGroups();
  if (groups == nullptr) return;
  MyGroupInfo group;
  ReadGroupHead(packet, &group);
  if (packet.GetUInt("fromuid") != OwnId()) {
    // Sent about another user: the note and the message setting are the own user's.
    MyGroupInfo stored;
    // A nonzero result means the group is known. With a stored note "mine" and setting 0, an item
    // about user 2002 carrying "theirs" and 2 still changes the name but leaves "mine" and 0.
    if (groups->GetMyGroupInfo(group.groupId, &stored) != 0) {
      group.groupNote = stored.groupNote;
      group.allowModifyGroupNickName = stored.allowModifyGroupNickName;
      group.groupMessageSet = stored.groupMessageSet;
    } else {
      // There is nothing of the own user's to keep yet, so the other user's values give way to
      // neutral ones: no note, nickname changes allowed, and a message setting that does not mute.
      group.groupNote.clear();
      group.allowModifyGroupNickName = true;
      group.groupMessageSet = 0;
    }
  }
  ReadGroupTail(packet, &group);
  groups->AddOrUpdateMyGroup(group);
  bus_->PostNumber(SRVNOTE_MYGROUP_ITEM, static_cast<uint32_t>(group.groupId));
}

// Unlike OnGroupGroupItem, this takes note and message setting as sent, without looking at
// fromuid, and keeps the result through PutGroupInfo. Details of a group outside the user's list,
// such as 77 in the dispatcher test, can thus be read back.
void D::OnGroupInfo(const C2SPacket& packet) {
  ICacheMyGroup* groups = MyGroups();
  if (groups == nullptr) return;
  MyGroupInfo group;
  ReadGroupHead(packet, &group);
  ReadGroupTail(packet, &group);
  groups->PutGroupInfo(group);
  bus_->PostNumber(SRVNOTE_MYGROUP_INFO, static_cast<uint32_t>(group.groupId));
}

void D::OnDeleteGroupMember(const C2SPacket& packet) {
  ICacheMyGroup* groups = MyGroups();
  if (groups == nullptr) return;
  const uint32_t groupId = packet.GetUInt("groupid");
  const uint32_t memberId = packet.GetUInt("memberid");
  // The own user leaving takes the whole group out of the list; anyone else leaving removes one
  // member and keeps the group.
  if (memberId == OwnId()) {
    // The user is no longer a member.
    groups->MoveMyGroupToCategory4999(static_cast<int>(groupId));
  } else {
    groups->RemoveGroupMember(static_cast<int>(groupId), static_cast<int>(memberId));
  }
  // Posted in both cases. A receiver tells them apart by comparing the user id in the message with
  // its own.
  bus_->Post(SRVNOTE_DELETE_GROUP_MEMBER, NotifyMsg(groupId, memberId, std::string()));
}

// Adds or updates one member and posts one notice, preceded by a picture notice when the member
// has a head image file that the cache check lets through.
void D::OnGroupMemberItem(const C2SPacket& packet) {
  ICacheMyGroup* groups = MyGroups();
  if (groups == nullptr) return;
  GroupMemberInfo member;
  member.groupId = static_cast<int32_t>(packet.GetUInt("groupid"));
  member.userId = static_cast<int32_t>(packet.GetUInt("userid"));
  member.userName = StripUserNamePrefix(packet.GetString("username"));
  member.nickName = StripNameSpaces(packet.GetString("nickname"));
  member.groupNickName = packet.GetString("groupnickname");
  member.allowModifyGroupNickName = packet.GetInt("modifynickname") != 0;
  member.userNum = static_cast<int32_t>(packet.GetUInt("usernum"));
  // The cache holds the translated status, so readers must not compare it with the server's codes.
  member.status = SwapAwayBusy(packet.GetInt("status"));
  member.loginType = packet.GetInt("logintype");
  member.memberType = packet.GetString("membertype");
  member.lastChatTime = packet.GetString("lastchattime");
  member.headerId = packet.GetInt("userface");
  member.headerImage = packet.GetString("fileid");
  member.headerMd5 = packet.GetString("imgmd5");
  member.headerExt = packet.GetString("fileext");
  member.isDeleted = false;

  // Face number 99 together with a file id marks a head image held as a file. The check has to run
  // before AddOrUpdateGroupMember below, so that it is answered from the cache as it stood before
  // this packet.
  if (member.headerId == 99 && !member.headerImage.empty() &&
      groups->CheckGroupMember(member.groupId, member.userId, member.headerId,
                               member.headerImage)) {
    msg::ui::UseerImage image;
    image.set_imgmd5(member.headerMd5);
    image.set_fileid(member.headerImage);
    image.set_fileext(member.headerExt);
    image.set_userface(99);
    image.set_userid(static_cast<uint32_t>(member.userId));
    image.set_groupid(static_cast<uint32_t>(member.groupId));
    bus_->Post(SRVNOTE_GROUP_MEMBER_IMAGE, pb::Serialize(image));
  }
  groups->AddOrUpdateGroupMember(member);
  bus_->Post(SRVNOTE_GROUP_MEMBER_ITEM, NotifyMsg(static_cast<uint32_t>(member.groupId),
                                                  static_cast<uint32_t>(member.userId), "0"));
}

// Ends the run of member items. It changes no cache; the items have each been stored on arrival.
void D::OnFetchGroupMemberListEnd(const C2SPacket& packet) {
  bus_->PostNumber(SRVNOTE_FETCH_GROUP_MEMBER_LIST_END, packet.GetUInt("groupid"));
}

// Common path of live messages (stored false) and those kept while the user was away (stored
// true). The flag selects the keys to read, is handed on to the message cache and sets the order
// of the last steps. Returns true once the message is added to the unread ones, and false if a
// cache is lacking or the group's messages are not wanted.
bool D::StoreGroupMessage(const C2SPacket& packet, bool stored) {
  ICacheMyGroup* groups = MyGroups();
  ICacheMyGroupMsg* messages = MyGroupMsgs();
  ICacheLastChatTime* lastTimes = LastChatTimes();
  IMyGroupChatImage* pictures = GroupChatImages();
  // All four are needed, and they are checked before any change, so a message is not stored
  // without its pictures or times.
  if (!groups || !messages || !lastTimes || !pictures) return false;
  GroupMsgInfo message;
  message.groupId = static_cast<int32_t>(packet.GetUInt("groupid"));
  message.sendUserId = static_cast<int32_t>(packet.GetUInt("fromuid"));
  message.msgId = messages->NextGroupMsgId();
  message.msgType = packet.GetInt("messagetype");
  // This id ties each picture record below to its message.
  message.msgGuid = NewGuidUtf8();
  if (stored) {
    message.timeClient = static_cast<int32_t>(packet.GetUInt("time"));
  } else {
    const uint32_t timeClient = packet.GetUInt("timeclient");
    // Type 20 with timeclient 0 gets the server time, type 1 with 0 keeps 0, and type 21 with 5
    // keeps 5.
    message.timeClient = timeClient == 0 && TakesServerTime(message.msgType)
                             ? ServerTime()
                             : static_cast<int32_t>(timeClient);
  }
  message.fontFace = packet.GetString("fontface");
  // The two kinds of packet spell this key differently. Reading the live spelling from a kept
  // message would lose its flags.
  message.fontFlag = packet.GetInt(stored ? "fontflags" : "fontflag");
  message.fontSize = packet.GetInt("fontsize");
  message.fontColor = static_cast<int32_t>(packet.GetUInt("fontcolor"));
  message.msg = packet.GetString("msg");
  message.picCount = packet.GetInt("piccount");
  message.picPathName = packet.GetString("picname");
  message.isRead = false;
  // Without a font face the other font keys are dropped as well: fontsize=22 alone still ends up
  // as the default size.
  if (message.fontFace.empty()) {
    message.fontFace = kDefaultFontFace;
    message.fontFlag = 0;
    message.fontSize = kDefaultFontSize;
    message.fontColor = 0;
  }

  // An unknown group reads as one whose messages are wanted.
  MyGroupInfo group;
  // Both conditions return before the message is added, so a dropped message leaves no unread
  // entry, no pictures and no new chat time.
  if (groups->GetMyGroupInfo(message.groupId, &group) != 0 && group.groupMessageSet == 2) {
    return false;
  }
  if (groups->IsGroupInCategory1(message.groupId) != 0) return false;
  messages->AddUnreadGroupMessage(message.groupId, message, stored);

  auto storePictures = [&] {
    // One record per name: "*x.png**y.png*z.png" gives x.png, y.png and z.png. The group id goes
    // into toUid.
    for (const std::string& name : PictureNames(message.picPathName)) {
      ChatImageInfo picture;
      picture.msgGuid = message.msgGuid;
      picture.toUid = message.groupId;
      picture.fromUid = message.sendUserId;
      picture.image = name;
      pictures->AddGroupChatImage(picture);
    }
  };
  auto touchSender = [&] {
    // A sender who is not a member of the group gets no member record.
    GroupMemberInfo member;
    if (groups->GetGroupMember(message.groupId, message.sendUserId, &member) != 0) {
      // Member records keep the time as decimal text. The unsigned cast keeps a time beyond
      // 2147483647 from printing as a negative number.
      member.lastChatTime = std::to_string(static_cast<uint32_t>(message.timeClient));
      groups->AddOrUpdateGroupMember(member);
    }
    // Set once the message is stored, and a burst's stamps once a second.
    messages->SetLastTimeWhenStored(message.groupId, message.timeClient);
  };
  if (stored) {
    storePictures();
    touchSender();
  } else {
    touchSender();
    storePictures();
  }
  return true;
}

// The notice depends on the result, so a muted group stays silent. The id is passed on as the
// packet's own text, without a round trip through a number.
void D::OnGroupMsg(const C2SPacket& packet) {
  if (StoreGroupMessage(packet, false)) bus_->Post(SRVNOTE_GROUP_MSG, packet.GetString("groupid"));
}

// Kept messages come in a run and post nothing one by one. The end packet below posts a single
// notice for the group.
void D::OnGetLeaveWordGroup(const C2SPacket& packet) { (void)StoreGroupMessage(packet, true); }

void D::OnGetLeaveWordGroupEnd(const C2SPacket& packet) {
  bus_->Post(SRVNOTE_GET_LEAVE_WORD_GROUP_END, packet.GetString("groupid"));
}

// An answer with ret 0 carries group and user, one with 35 carries the group id alone, and any
// other value posts nothing.
void D::OnAddGroupManager(const C2SPacket& packet) {
  switch (packet.GetUInt("ret")) {
    case 0:
      bus_->Post(SRVNOTE_ADD_GROUP_MANAGER, ManagerMsg(packet));
      break;
    case 35:
      bus_->Post(SRVNOTE_ADD_GROUP_MANAGER_REFUSED, packet.GetString("groupid"));
      break;
    default:
      break;
  }
}

// Here ret is not looked at: an answer with ret=7 is announced just like one with 0.
void D::OnDelGroupManager(const C2SPacket& packet) {
  bus_->Post(SRVNOTE_DEL_GROUP_MANAGER, ManagerMsg(packet));
}

// Answers about another user's acceptance are ignored. For the own user the notice carries the ret
// value and not a group id.
void D::OnAcceptAddGroupMember(const C2SPacket& packet) {
  if (packet.GetUInt("fromuid") != OwnId()) return;
  bus_->PostNumber(SRVNOTE_ACCEPT_ADD_GROUP_MEMBER, packet.GetUInt("ret"));
}

}  // namespace velotrix
