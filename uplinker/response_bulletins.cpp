// Bulletins (of the service and of groups, fetched one item per request), the end of the contact
// group list, and the group membership traffic: leaving, member counts, member states, join
// applications and their answers, invitations.
#include <algorithm>
#include <map>
#include <string>

#include "c2s_response_decoder.h"
#include "public/bus_codes.h"
#include "public/number_text.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/time_helpers.h"
#include "stowbase/bulletin_msg.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_group.h"
#include "stowbase/cache_last_chat_time.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/chat_record.h"
#include "stowbase/friend_info.h"
#include "stowbase/group_records.h"
#include "stowbase/message_pump.h"
#include "stowbase/message_records.h"
#include "stowbase/settings_records.h"

namespace velotrix {

using D = C2SResponseDecoder;

namespace {

// Bulletin types of an offline file that the sender took back (8) or that waits (9).
constexpr int32_t kBulletinFileTakenBack = 8;
constexpr int32_t kBulletinFileWaiting = 9;
// Ids of the two bulletin lists in the last-time table.
constexpr int kLastTimeBulletins = 1;
// OnFetchBulletin writes the time under 1 and OnBulletinItem under 2. They share one table, so
// equal ids would let one list overwrite the other's time.
constexpr int kLastTimeGroupBulletins = 2;
// The message type of a member's leave notice.
constexpr int32_t kLeaveNoticeType = 22;

// Builds the payload for notices about a group. A userId of 0 stands for no particular member, as
// OnGroupMemberStatus uses it after updating several at once.
std::string NotifyMsg(uint32_t groupId, uint32_t userId) {
  msg::ui::MyGroupNotifyMsg notice;
  notice.set_groupid(groupId);
  notice.set_userid(userId);
  notice.set_text(std::string());
  return pb::Serialize(notice);
}

// Leaves the group name unset, so each caller has to fill it in before serializing. The message id
// is the local one the caller drew from NextBulletinId, not a value from the packet.
msg::ui::SystemMsg ReadSystemMsg(const C2SPacket& packet, int32_t bulletinId) {
  msg::ui::SystemMsg bulletin;
  bulletin.set_fromuid(packet.GetUInt("fromuid"));
  bulletin.set_fromusername(packet.GetString("fromusername"));
  bulletin.set_groupid(packet.GetInt("groupid"));
  bulletin.set_msg(packet.GetString("msg"));
  bulletin.set_time(packet.GetString("time"));
  bulletin.set_type(packet.GetInt("type"));
  bulletin.set_msgid(bulletinId);
  return bulletin;
}

// Shared by applications, acceptances and invitations. Ids are read unsigned and stored signed
// with the same bits, so 4294967295 is kept as -1; code that compares them must cast the same way.
GroupRequestInfo ReadGroupRequest(const C2SPacket& packet) {
  GroupRequestInfo request;
  request.groupId = static_cast<int32_t>(packet.GetUInt("groupid"));
  request.fromId = static_cast<int32_t>(packet.GetUInt("fromid"));
  request.toUid = static_cast<int32_t>(packet.GetUInt("touid"));
  request.groupName = packet.GetString("groupname");
  request.groupCreator = packet.GetString("groupcreator");
  request.validation = packet.GetInt("validation");
  request.ret = packet.GetInt("ret");
  return request;
}

// Serves acceptance and rejection alike; the callers tell them apart by the notice type and bus
// code they send it with.
std::string AcceptReply(const C2SPacket& packet) {
  msg::ui::GroupMgrAcptReply reply;
  reply.set_acceptid(packet.GetUInt("acceptid"));
  reply.set_applyid(packet.GetUInt("applyid"));
  reply.set_groupid(packet.GetUInt("groupid"));
  reply.set_acceptusername(packet.GetString("acceptusername"));
  // The server spells the key so.
  reply.set_applyusername(packet.GetString("applyuseranme"));
  return pb::Serialize(reply);
}

// What a group member's status above kOnlineStatusInvisible reads as.
constexpr int32_t kMemberStatusUnknown = 5;

// The server's member status as the client numbers it: 2 -> 3, 3 -> 2, 0, 1 and 4 as they come,
// any other -> kMemberStatusUnknown.
int32_t MemberStatusOf(uint32_t status) {
  // Compared while still unsigned: 4294967295 would turn into -1 by the cast, slip under the limit
  // and reach SwapAwayBusy. Here it gives 5.
  if (status > static_cast<uint32_t>(kOnlineStatusInvisible)) return kMemberStatusUnknown;
  return SwapAwayBusy(static_cast<int32_t>(status));
}

}  // namespace

// Carries no content; the notice only leads to a request, whose answer arrives in OnFetchBulletin.
void D::OnHasBulletin(const C2SPacket&) { bus_->Post(SRVNOTE_HAS_BULLETIN, std::string()); }

// Handles one item per packet. Types 8 and 9 become a chat record about an offline file, any other
// type becomes a bulletin for display. Both branches end in the same notice, which keeps the
// fetching going; an early return in either would stop it after this item.
void D::OnFetchBulletin(const C2SPacket& packet) {
  IChatRecord* chats = Chats();
  ICacheFriend* friends = Friends();
  IBulletinMsg* bulletins = Bulletins();
  ICacheLastChatTime* lastTimes = LastChatTimes();
  if (!chats || !friends || !bulletins || !lastTimes || !LoginUser()) return;
  const uint32_t sender = packet.GetUInt("fromuid");
  const int32_t type = packet.GetInt("type");
  if (type == kBulletinFileTakenBack || type == kBulletinFileWaiting) {
    ChatMsgInfo record;
    record.msgType = CHATMSG_OFFLINE_FILE;
    // This choice and the one of the bus code below must stay in step: 8 pairs the offer state
    // with SRVNOTE_BULLETIN_TYPE8, 9 the incoming state with SRVNOTE_BULLETIN_TYPE9.
    record.handleType = type == kBulletinFileTakenBack ? ChatHandleType::kOfflineFileOffer
                                                       : ChatHandleType::kIncomingOfflineFile;
    record.isRead = false;
    record.chatTime = 0;
    record.fileId = static_cast<int32_t>(GetDistinctMicroseconds());
    record.fileSize = static_cast<int32_t>(packet.GetUInt("filelength"));
    record.msg = packet.GetString("filename");
    record.msgGuid = NewGuidUtf8();
    record.timeClient = ServerTime();
    record.fromUid = static_cast<int32_t>(sender);
    record.toUid = static_cast<int32_t>(OwnId());
    record.msgId = chats->NextChatMsgId();
    chats->AddChatMessage(record);
    bus_->Post(type == kBulletinFileTakenBack ? SRVNOTE_BULLETIN_TYPE8 : SRVNOTE_BULLETIN_TYPE9,
               NumberToText(sender));
  } else {
    // A sender not yet known gets a placeholder with just the name from the packet, and the full
    // data is requested and noted as pending. The entry is marked deleted and nothing here
    // undeletes it, unlike the path for chat messages, so a bulletin alone does not bring a
    // stranger into view.
    if (!friends->IsKnown(static_cast<int>(sender))) {
      FriendInfo entry;
      entry.userId = static_cast<int32_t>(sender);
      entry.nickName = packet.GetString("fromusername");
      entry.showName = entry.nickName;
      entry.groupId = CONTACT_GROUP_STRANGERS;
      entry.isRecent = false;
      entry.isDeleted = true;
      entry.seen = true;
      friends->AddOrUpdateFriend(entry, true);
      bus_->PostNumber(SRVNOTE_NEED_USERINFO, sender);
      friends->AddPendingInfoRequest(static_cast<int>(sender));
    }
    msg::ui::SystemMsg bulletin = ReadSystemMsg(packet, bulletins->NextBulletinId());
    // A service bulletin belongs to no group, so a single space takes the place of the name.
    bulletin.set_groupname(" ");
    bus_->Post(SRVNOTE_BULLETIN, pb::Serialize(bulletin));
    lastTimes->SetLastTime(kLastTimeBulletins, static_cast<int>(packet.GetUInt("time")));
  }
  // Whatever the item was, the Switch asks for the next one on it.
  bus_->Post(SRVNOTE_HAS_BULLETIN, std::string());
}

void D::OnGroupHasBulletin(const C2SPacket&) {
  bus_->Post(SRVNOTE_GROUP_HAS_BULLETIN, std::string());
}

// The counterpart of OnFetchBulletin for group bulletins, with its own notice and its own entry in
// the last-time table. If a cache is missing it returns before the next item is requested, so the
// fetching stops there.
void D::OnBulletinItem(const C2SPacket& packet) {
  IBulletinMsg* bulletins = Bulletins();
  ICacheMyGroup* groups = MyGroups();
  ICacheLastChatTime* lastTimes = LastChatTimes();
  if (!bulletins || !groups || !lastTimes) return;
  // The next item is asked for before this one is processed.
  bus_->Post(SRVNOTE_GROUP_HAS_BULLETIN, std::string());
  msg::ui::SystemMsg bulletin = ReadSystemMsg(packet, bulletins->NextBulletinId());
  bulletin.set_groupname(packet.GetString("groupname"));
  const auto groupId = static_cast<int>(packet.GetUInt("groupid"));
  // Left and closed groups go to different categories; other types leave the group where it is.
  // The move comes before the item is posted, so whoever reacts to the item finds the group
  // already moved.
  if (bulletin.type() == kGroupNoticeGroupLeft) groups->MoveMyGroupToCategory4999(groupId);
  if (bulletin.type() == kGroupNoticeGroupClosed) groups->MoveMyGroupToCategory5(groupId);
  bus_->Post(SRVNOTE_GROUP_BULLETIN_ITEM, pb::Serialize(bulletin));
  lastTimes->SetLastTime(kLastTimeGroupBulletins, static_cast<int>(packet.GetUInt("time")));
}

void D::OnGroupDeleteGroup(const C2SPacket&) {}

// Tells the user's own leaving from another member's. The own one moves the group away and marks
// its messages read; another's removes that member and, after the common notice, adds a leave
// message to the group's chat.
void D::OnExitGroup(const C2SPacket& packet) {
  ICacheMyGroup* groups = MyGroups();
  ICacheMyGroupMsg* messages = MyGroupMsgs();
  if (!groups || !messages || !LoginUser()) return;
  const uint32_t groupId = packet.GetUInt("groupid");
  const uint32_t member = packet.GetUInt("fromuid");
  const bool own = member == OwnId();
  if (own) {
    groups->MoveMyGroupToCategory4999(static_cast<int>(groupId));
    messages->MarkGroupMsgsRead(static_cast<int32_t>(groupId));
  } else {
    groups->RemoveGroupMember(static_cast<int>(groupId), static_cast<int>(member));
  }
  bus_->Post(SRVNOTE_EXIT_GROUP, NotifyMsg(groupId, member));
  // The group has just been moved away and its messages marked read, so a leave message here would
  // make it unread again.
  if (own) return;

  // No text is set: the type and the sender id are what say who left.
  GroupMsgInfo notice;
  notice.groupId = static_cast<int32_t>(groupId);
  notice.sendUserId = static_cast<int32_t>(member);
  notice.msgId = messages->NextGroupMsgId();
  notice.msgType = kLeaveNoticeType;
  notice.msgGuid = NewGuidUtf8();
  notice.timeClient = ServerTime();
  notice.fontFace = kDefaultFontFace;
  notice.fontColor = 0;
  notice.fontFlag = 0;
  notice.fontSize = 10;
  notice.picCount = 0;
  notice.isRead = false;
  MyGroupInfo group;
  // With a message setting of 2 the leave message is neither stored nor announced, though
  // SRVNOTE_EXIT_GROUP has already gone out. A group whose info is not found is treated as having
  // no such setting, and the message is kept.
  if (groups->GetMyGroupInfo(notice.groupId, &group) != 0 && group.groupMessageSet == 2) return;
  messages->AddUnreadGroupMessage(notice.groupId, notice, false);
  bus_->Post(SRVNOTE_GROUP_MSG, packet.GetString("groupid"));
}

// Passes the number straight on to the bus; no cache is read or changed.
void D::OnGetUpmapnum(const C2SPacket& packet) {
  msg::ui::MyGroupUpMapNotifyMsg count;
  count.set_groupid(packet.GetUInt("groupid"));
  count.set_num(packet.GetUInt("num"));
  bus_->Post(SRVNOTE_GET_UPMAPNUM, pb::Serialize(count));
}

void D::OnGroupMemberStatus(const C2SPacket& packet) {
  ICacheMyGroup* groups = MyGroups();
  if (groups == nullptr) return;
  // A count beyond the keys the packet holds names absent keys only: capped, so a huge count
  // cannot hold the receive thread.
  const size_t count = std::min<size_t>(packet.GetUInt("membercount"), packet.KeyCount());
  // A membercount of 3 reads memberid0 to memberid2 with their status and logintype. The cap loses
  // no real member, since each needs a memberid key of its own: a count of 4000000000 in a packet
  // of ten keys ends after ten rounds.
  for (size_t i = 0; i < count; ++i) {
    const std::string index = std::to_string(i);
    const uint32_t member = packet.GetUInt("memberid" + index);
    const int32_t status = MemberStatusOf(packet.GetUInt("status" + index));
    const uint32_t loginType = packet.GetUInt("logintype" + index);
    // Login types above 2 are stored as 0. The call takes no group, so the state is set for the
    // member as such; the group id is used only in the single notice after the loop.
    groups->SetMemberStatus(static_cast<int>(member), status,
                            loginType <= 2 ? static_cast<int>(loginType) : 0);
  }
  bus_->Post(SRVNOTE_GROUP_MEMBER_STATUS, NotifyMsg(packet.GetUInt("groupid"), 0));
}

void D::OnApplyJoinGroup(const C2SPacket& packet) {
  ICacheMyGroup* groups = MyGroups();
  if (groups == nullptr) return;
  GroupRequestInfo request = ReadGroupRequest(packet);
  // Only applications have the creator's name stripped; the other users of ReadGroupRequest keep
  // it as read or drop it.
  request.groupCreator = StripNameSpaces(request.groupCreator);
  groups->PutJoinApplication(request);
  bus_->Post(SRVNOTE_APPLY_JOIN_GROUP, NumberToText(packet.GetUInt("groupid")));
}

// The value of ret picks one of two forms: 32 stores the acceptance in the cache and posts just
// the group id, while kGroupNoticeJoinAccepted queues a serialized reply and posts the same bytes.
// Any other value is ignored without a notice.
void D::OnAcceptJoinGroup(const C2SPacket& packet) {
  ICacheMyGroup* groups = MyGroups();
  if (groups == nullptr) return;
  const int32_t ret = packet.GetInt("ret");
  if (ret == 32) {
    GroupRequestInfo acceptance = ReadGroupRequest(packet);
    acceptance.ret = 32;
    groups->PutJoinAcceptance(acceptance);
    bus_->Post(SRVNOTE_ACCEPT_JOIN_GROUP, packet.GetString("groupid"));
  } else if (ret == kGroupNoticeJoinAccepted) {
    const std::string reply = AcceptReply(packet);
    groups->QueueGroupNotice(kGroupNoticeJoinAccepted, reply);
    bus_->Post(SRVNOTE_JOIN_GROUP_ACCEPTED, reply);
  }
}

// Acts only on the rejected value of ret. As with an accepted join, the reply is queued first and
// then posted unchanged.
void D::OnRejectJoinGroup(const C2SPacket& packet) {
  ICacheMyGroup* groups = MyGroups();
  if (groups == nullptr || packet.GetInt("ret") != kGroupNoticeJoinRejected) return;
  const std::string reply = AcceptReply(packet);
  groups->QueueGroupNotice(kGroupNoticeJoinRejected, reply);
  bus_->Post(SRVNOTE_JOIN_GROUP_REJECTED, reply);
}

void D::OnAddGroupMember(const C2SPacket& packet) {
  ICacheMyGroup* groups = MyGroups();
  if (groups == nullptr) return;
  const GroupRequestInfo request = ReadGroupRequest(packet);
  // An invitation keeps only the ids, the validation and ret; the group name and creator that were
  // read with them are dropped.
  GroupInviteInfo invitation;
  invitation.groupId = request.groupId;
  invitation.fromId = request.fromId;
  invitation.toUid = request.toUid;
  invitation.validation = request.validation;
  invitation.ret = request.ret;
  groups->PutMemberInvitation(invitation);
  bus_->PostNumber(SRVNOTE_ADD_GROUP_MEMBER, packet.GetUInt("groupid"));
}

void D::OnFetchGroupEnd(const C2SPacket&) {
  if (caches_ == nullptr) return;
  ICacheGroup* groups = ContactGroups();
  // An end that no running fetch precedes must not touch the groups. The flag is cleared on this
  // path too, so a missing group cache cannot leave it set.
  if (groups == nullptr || !caches_->IsFetchingGroups()) {
    caches_->SetFetchingGroups(false);
    return;
  }
  // Both lists are copied out before SetGroup runs, so changing the cache in the loop below cannot
  // disturb the iteration or the comparison they came from.
  std::map<int, ContactGroupInfo> serverOnly;
  std::map<int, ContactGroupInfo> common;
  groups->GetServerOnlyGroups(serverOnly);
  groups->GetCommonGroupsServerView(common);
  caches_->SetFetchingGroups(false);
  // Groups known only here are left as they are.
  for (const auto* list : {&serverOnly, &common}) {
    // With groups 1 and 2 here and 2 and 3 on the server, 3 is added, 2 takes the server's name
    // and 1 stays untouched. Each group written gets its own notice, sent after the write.
    for (const auto& [id, group] : *list) {
      groups->SetGroup(id, group.name);
      bus_->Post(SRVNOTE_CONTACT_GROUP_ITEM, NumberToText(static_cast<int32_t>(id)));
    }
  }
}

}  // namespace velotrix
