#include "bus/data_pump.h"

#include <algorithm>
#include <cstdint>

#include "public/number_text.h"
#include "public/pbGenerated/db.pb.h"
#include "public/pbGenerated/pb_io.h"

namespace velotrix {

void DataPump::QueueFriendSave(int userId) {
  CAutoLock guard(&friendSavesLock_);
  if (std::find(friendSaves_.begin(), friendSaves_.end(), userId) != friendSaves_.end()) return;
  friendSaves_.push_back(userId);
}

void DataPump::QueueGroupMemberSave(int groupId, int memberId) {
  const std::pair<int, int> entry(groupId, memberId);
  CAutoLock guard(&memberSavesLock_);
  if (std::find(memberSaves_.begin(), memberSaves_.end(), entry) != memberSaves_.end()) return;
  memberSaves_.push_back(entry);
}

void DataPump::QueueAddChatMsg(const std::string& message) {
  QueueMessageWrite(DBW_ADD_CHAT_MSG, message);
}

void DataPump::QueueAddBulletin(const std::string& bulletin) {
  QueueMessageWrite(DBW_ADD_BULLETIN, bulletin);
}

void DataPump::QueueAddGroupMsg(const std::string& message) {
  QueueGroupMessageWrite(DBW_ADD_GROUP_MSG, message);
}

void DataPump::QueueReadChatMsgs(int kind, int userId) {
  db::ReadMsgType selection;
  selection.set_kind(kind);
  selection.set_userid(static_cast<int64_t>(static_cast<uint32_t>(userId)));
  QueueMessageWrite(DBW_READ_CHAT_MSGS, pb::Serialize(selection));
}

void DataPump::QueueReadListedChatMsgs(int userId, const std::vector<std::string>& msgGuids,
                                       const std::vector<int64_t>& rowIds) {
  db::ReadMsgType selection;
  selection.set_kind(READMSG_CONTACT_LISTED);
  selection.set_userid(static_cast<int64_t>(static_cast<uint32_t>(userId)));
  for (const std::string& guid : msgGuids) selection.add_msgguid(guid);
  for (const int64_t rowId : rowIds) selection.add_rowid(rowId);
  QueueMessageWrite(DBW_READ_CHAT_MSGS, pb::Serialize(selection));
}

void DataPump::QueueReadAllChatMsgs() { QueueMessageWrite(DBW_READ_ALL_CHAT_MSGS, {}); }

void DataPump::QueueReadBulletin(const std::string& msgGuid) {
  QueueMessageWrite(DBW_READ_BULLETIN, msgGuid);
}

void DataPump::QueueReadAllBulletins() { QueueMessageWrite(DBW_READ_ALL_BULLETINS, {}); }

void DataPump::QueueDeleteChatMsg(const std::string& msgGuid) {
  QueueMessageWrite(DBW_DELETE_CHAT_MSG, msgGuid);
}

void DataPump::QueueDeleteContactChatMsgs(uint32_t userId) {
  QueueMessageWrite(DBW_DELETE_CONTACT_CHAT_MSGS, NumberToText(userId));
}

void DataPump::QueueDeleteContactGroupChatMsgs(int groupId) {
  QueueMessageWrite(DBW_DELETE_CONTACT_GROUP_CHAT_MSGS, NumberToText(int32_t{groupId}));
}

void DataPump::QueueDeleteDeletedContactsChatMsgs() {
  QueueMessageWrite(DBW_DELETE_DELETED_CONTACTS_CHAT_MSGS, {});
}

void DataPump::QueueDeleteAllChatMsgs() { QueueMessageWrite(DBW_DELETE_ALL_CHAT_MSGS, {}); }

void DataPump::QueueDeleteBulletin(const std::string& msgGuid) {
  QueueMessageWrite(DBW_DELETE_BULLETIN, msgGuid);
}

void DataPump::QueueDeleteBulletinsType1() { QueueMessageWrite(DBW_DELETE_BULLETINS_TYPE1, {}); }

void DataPump::QueueDeleteBulletinsType2() { QueueMessageWrite(DBW_DELETE_BULLETINS_TYPE2, {}); }

void DataPump::QueueDeleteAllBulletins() { QueueMessageWrite(DBW_DELETE_ALL_BULLETINS, {}); }

void DataPump::QueueReadGroupMsgs(uint32_t groupId) {
  QueueGroupMessageWrite(DBW_READ_GROUP_MSGS, NumberToText(groupId));
}

void DataPump::QueueReadAllGroupMsgs() { QueueGroupMessageWrite(DBW_READ_ALL_GROUP_MSGS, {}); }

void DataPump::QueueDeleteGroupMsg(const std::string& msgGuid) {
  QueueGroupMessageWrite(DBW_DELETE_GROUP_MSG, msgGuid);
}

void DataPump::QueueDeleteMyGroupMsgs(uint32_t groupId) {
  QueueGroupMessageWrite(DBW_DELETE_MYGROUP_MSGS, NumberToText(groupId));
}

void DataPump::QueueReserved20() { QueueGroupMessageWrite(DBW_RESERVED_20, {}); }

void DataPump::QueueDeleteAllGroupMsgs() { QueueGroupMessageWrite(DBW_DELETE_ALL_GROUP_MSGS, {}); }

bool DataPump::PopFriendSave(int* userId) {
  if (userId == nullptr) return false;
  CAutoLock guard(&friendSavesLock_);
  if (friendSaves_.empty()) return false;
  *userId = friendSaves_.front();
  friendSaves_.pop_front();
  return true;
}

bool DataPump::PopGroupMemberSave(int* groupId, int* memberId) {
  if (groupId == nullptr || memberId == nullptr) return false;
  CAutoLock guard(&memberSavesLock_);
  if (memberSaves_.empty()) return false;
  *groupId = memberSaves_.front().first;
  *memberId = memberSaves_.front().second;
  memberSaves_.pop_front();
  return true;
}

bool DataPump::PopMessageWrite(DBWriteItem* item) {
  if (item == nullptr) return false;
  CAutoLock guard(&messageWritesLock_);
  if (messageWrites_.empty()) return false;
  *item = std::move(messageWrites_.front());
  messageWrites_.pop_front();
  return true;
}

bool DataPump::PopGroupMessageWrite(DBWriteItem* item) {
  if (item == nullptr) return false;
  CAutoLock guard(&groupMessageWritesLock_);
  if (groupMessageWrites_.empty()) return false;
  *item = std::move(groupMessageWrites_.front());
  groupMessageWrites_.pop_front();
  return true;
}

void DataPump::ClearAll() {
  {
    CAutoLock guard(&groupMessageWritesLock_);
    groupMessageWrites_.clear();
  }
  {
    CAutoLock guard(&memberSavesLock_);
    memberSaves_.clear();
  }
  {
    CAutoLock guard(&messageWritesLock_);
    messageWrites_.clear();
  }
  CAutoLock guard(&friendSavesLock_);
  friendSaves_.clear();
}

void DataPump::QueueMessageWrite(int type, std::string data) {
  DBWriteItem item{type, std::move(data)};
  CAutoLock guard(&messageWritesLock_);
  messageWrites_.push_back(std::move(item));
}

void DataPump::QueueGroupMessageWrite(int type, std::string data) {
  DBWriteItem item{type, std::move(data)};
  CAutoLock guard(&groupMessageWritesLock_);
  groupMessageWrites_.push_back(std::move(item));
}

}  // namespace velotrix
