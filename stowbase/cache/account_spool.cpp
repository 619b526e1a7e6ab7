/*
 * Keeps one account's unstored writes in an on-disk spool and brings them back when the account is
 * opened again. Settle appends what the write queues still hold, OpenAndReplay reads it back, and
 * each record leaves the spool once it is reported stored. Replayed messages go to the chat caches
 * or the write queues, while contact and member saves wait in two deques until StoreSaves writes
 * them. The open spool, its folder and the pending lists share lock_, which is released around
 * calls to caches, queues, database stores and the bus. PostReplayNotices has something to post
 * only after OpenAndReplay has run.
 */
#include "cache/account_spool.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <type_traits>

#include "bus/unstored_facts.h"
#include "db/group_db_access.h"
#include "db/user_db_access.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/db.pb.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/pbGenerated/spool.pb.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/chat_record.h"
#include "stowbase/datato_db.h"
#include "stowbase/friend_info.h"
#include "stowbase/group_records.h"
#include "stowbase/message_pump.h"
#include "stowbase/message_records.h"

namespace velotrix {
namespace {

// Saves are snapshots of a whole contact or member row. They take the StoreSaves path, so the
// replay loop must not hand them to the write queues.
bool IsSave(int32_t type) { return type == kSpoolContactSave || type == kSpoolMemberSave; }

// The GUID of an added message, one to one or group; empty for any other record.
std::string AddedGuid(const SpoolRecord& record) {
  if (record.type == DBW_ADD_CHAT_MSG) {
    ::db::Message message;
    (void)pb::Parse(record.data, &message);
    return message.msgguid();
  }
  if (record.type == DBW_ADD_GROUP_MSG) {
    ::db::GroupMsg message;
    (void)pb::Parse(record.data, &message);
    return message.msgguid();
  }
  return std::string();
}

// A text the user interface was shown was taken, and a take marks what it takes read: stored
// read, as its own read mark behind it in the spool would leave it, so that no take reads it
// unread from the file in between and shows it again.
std::string ReadIfShownText(const SpoolRecord& record) {
  // An unshown record keeps its unread state, because the replay still has to present it.
  if (!record.shown) return record.data;
  if (record.type == DBW_ADD_CHAT_MSG) {
    ::db::Message message;
    (void)pb::Parse(record.data, &message);
    const bool isText =
        message.msgtype() == CHATMSG_TEXT || message.msgtype() == CHATMSG_TEXT_TYPE1;
    // Returning the original bytes avoids serializing again when the mark would change nothing.
    if (!isText || message.isread()) return record.data;
    message.set_isread(true);
    return pb::Serialize(message);
  }
  // There is no type check for groups: any shown group message is marked read, whereas a one to
  // one message must be of a text type.
  if (record.type == DBW_ADD_GROUP_MSG) {
    ::db::GroupMsg message;
    (void)pb::Parse(record.data, &message);
    if (message.isread()) return record.data;
    message.set_isread(true);
    return pb::Serialize(message);
  }
  return record.data;
}

// Only type and data decide the GUID, so the 0 and the true are mere fillers here.
std::string AddedGuid(const DBWriteItem& item) {
  return AddedGuid(SpoolRecord{0, item.type, item.data, item.label, true});
}

// Drops each labelled removal of a message's record together with the record it removes, when
// both are in `items`: neither reached the file, and neither needs to.
void DropCancelledPairs(std::vector<DBWriteItem>* items) {
  // Works in two passes: the first marks both halves of each pair, the second closes the gaps. For
  // add g1, add g2, labelled removal of g1, the marks are true, false, true and only add g2
  // remains.
  std::vector<bool> dropped(items->size(), false);
  std::map<std::string, size_t> addedAt;
  for (size_t i = 0; i < items->size(); ++i) {
    const DBWriteItem& item = (*items)[i];
    const std::string guid = AddedGuid(item);
    if (!guid.empty()) {
      // A later add with the same GUID replaces the earlier index, so a removal pairs with the
      // nearest add before it.
      addedAt[guid] = i;
      continue;
    }
    // A removal without a label is never paired and stays in the list. A labelled one carries the
    // GUID of its message as its data, which is what the lookup below relies on.
    const bool isRemoval = !item.label.empty() &&
                           (item.type == DBW_DELETE_CHAT_MSG || item.type == DBW_DELETE_GROUP_MSG);
    if (!isRemoval) continue;
    auto added = addedAt.find(item.data);
    // One already in the spool stays there with its removal behind it.
    if (added == addedAt.end() || (*items)[added->second].spoolSeq != 0) continue;
    dropped[added->second] = true;
    dropped[i] = true;
    // Forgetting the add keeps a second removal of the same GUID from pairing with an entry that
    // is already dropped.
    addedAt.erase(added);
  }
  size_t kept = 0;
  for (size_t i = 0; i < items->size(); ++i) {
    if (dropped[i]) continue;
    // Survivors move forward in their original order. The test avoids moving an element onto
    // itself.
    if (kept != i) (*items)[kept] = std::move((*items)[i]);
    ++kept;
  }
  items->resize(kept);
}

}  // namespace

// The caller must hold lock_. Returns an empty string on success and the problem text otherwise. A
// spool already open on the same folder is kept; any other is closed first, so a failed open
// leaves no spool and an empty folder_.
std::string AccountSpool::OpenLocked(const std::string& folderGbk) {
  if (spool_ != nullptr && folder_ == folderGbk) return std::string();
  spool_.reset();
  folder_.clear();
  Result<std::unique_ptr<SpoolDB>> opened = SpoolDB::Open(folderGbk);
  if (!opened.ok()) return opened.message();
  spool_ = std::move(opened).value();
  folder_ = folderGbk;
  return std::string();
}

// Loads the spool under the lock, then hands its records out with the lock released. The notices
// for the user interface are only prepared here and wait in notices_ for PostReplayNotices.
void AccountSpool::OpenAndReplay(const std::string& folderGbk) {
  std::vector<SpoolRecord> records;
  size_t lost = 0;
  std::string problem;
  {
    platform::MutexLock guard(&lock_);
    // A spool already open on this folder is not read again; a second replay would queue the same
    // records twice.
    if (spool_ != nullptr && folder_ == folderGbk) return;
    // These lists hold sequence numbers and saves of the spool that is about to be replaced, and
    // must not be applied to the next one.
    contactSaves_.clear();
    memberSaves_.clear();
    unforgotten_.clear();
    unshown_.clear();
    notices_.clear();
    problem = OpenLocked(folderGbk);
    if (problem.empty()) {
      Result<std::vector<SpoolRecord>> read = spool_->ReadAll(&lost);
      if (read.ok()) {
        records = std::move(read).value();
      } else {
        problem = read.message();
      }
    }
    for (const SpoolRecord& record : records) {
      if (record.type == kSpoolContactSave) contactSaves_.push_back(record);
      if (record.type == kSpoolMemberSave) memberSaves_.push_back(record);
      if (!record.shown) {
        const std::string guid = AddedGuid(record);
        // Settle later compares these GUIDs with the messages still untaken, to find which spooled
        // records can be marked shown.
        if (!guid.empty()) unshown_.emplace_back(record.seq, guid);
      }
    }
  }
  // Outside the lock: the queues and the caches take their own.
  IDatatoDB* queues = links_.writeQueues ? links_.writeQueues() : nullptr;
  IChatRecord* chats = nullptr;
  ICacheMyGroupMsg* groupMsgs = nullptr;
  bool chatsAsked = false;
  bool groupMsgsAsked = false;
  std::vector<uint32_t> senders;
  std::vector<uint32_t> groups;
  int32_t shown = 0;
  for (const SpoolRecord& record : records) {
    if (IsSave(record.type)) continue;
    // The item carries its sequence number, so that Settle sees it is already spooled and does not
    // append it a second time.
    DBWriteItem item{record.type, ReadIfShownText(record), record.label,
                     static_cast<uint64_t>(record.seq)};
    if (!record.shown && record.type == DBW_ADD_CHAT_MSG) {
      // The exchange makes the link be asked at most once per replay, even when it returns null.
      // With no cache, the message falls through to the write queue below.
      if (!std::exchange(chatsAsked, true) && links_.chats) chats = links_.chats();
      if (chats != nullptr) {
        ::db::Message message;
        (void)pb::Parse(record.data, &message);
        const auto sender = static_cast<uint32_t>(message.fromuid());
        // Each sender is listed once, however many messages came from them: three messages from 7
        // and one from 9 raise shown to 4 but give two notices, "7" and "9".
        if (std::find(senders.begin(), senders.end(), sender) == senders.end()) {
          senders.push_back(sender);
        }
        chats->ReplayChatMessage(item);
        ++shown;
        continue;
      }
    }
    if (!record.shown && record.type == DBW_ADD_GROUP_MSG) {
      if (!std::exchange(groupMsgsAsked, true) && links_.groupMsgs) groupMsgs = links_.groupMsgs();
      if (groupMsgs != nullptr) {
        ::db::GroupMsg message;
        (void)pb::Parse(record.data, &message);
        const auto group = static_cast<uint32_t>(message.groupid());
        if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
          groups.push_back(group);
        }
        groupMsgs->ReplayGroupMessage(item);
        ++shown;
        continue;
      }
    }
    // Reached by removals, shown messages and other non-save records, and by unshown messages that
    // had no cache to go to. Without queues the record is just skipped here and remains in the
    // spool.
    if (queues != nullptr) queues->QueueItem(item);
  }
  // An empty spool that opened and read without trouble or loss produces no notice at all.
  if (records.empty() && lost == 0 && problem.empty()) return;
  msg::sw::SpoolReplayed replayed;
  replayed.set_records(static_cast<int32_t>(records.size()));
  replayed.set_shown(shown);
  replayed.set_lost(static_cast<int32_t>(lost));
  if (!problem.empty()) replayed.set_problem(problem);
  std::vector<std::pair<int, std::string>> notices;
  // The summary comes first, ahead of the notices for single senders and groups.
  notices.emplace_back(UICODE_SPOOL_REPLAYED, pb::Serialize(replayed));
  for (const uint32_t sender : senders) {
    notices.emplace_back(UICODE_NEW_MESSAGE, std::to_string(sender));
  }
  for (const uint32_t group : groups) {
    notices.emplace_back(UICODE_SPOOL_GROUP_MSG, std::to_string(group));
  }
  platform::MutexLock guard(&lock_);
  notices_ = std::move(notices);
}

// Takes the whole list out under the lock, so one replay's notices are posted at most once and the
// bus is called without the lock held.
void AccountSpool::PostReplayNotices() {
  std::vector<std::pair<int, std::string>> notices;
  {
    platform::MutexLock guard(&lock_);
    notices = std::exchange(notices_, {});
  }
  if (notices.empty() || !links_.bus) return;
  IMessagePump* bus = links_.bus();
  if (bus == nullptr) return;
  for (const auto& [code, data] : notices) bus->PostToUI(code, data);
}

// Stores the spooled saves of one kind, oldest first, until none is left. Returns false at the
// first save the store refuses; that save stays at the front, so the next call starts with it
// again. Without a store link it returns true and leaves the saves where they are.
bool AccountSpool::StoreSaves(WriteQueue queue) {
  if (!links_.storeSave) return true;
  for (;;) {
    SpoolRecord save;
    {
      platform::MutexLock guard(&lock_);
      std::deque<SpoolRecord>& saves =
          queue == WriteQueue::kFriendSaves ? contactSaves_ : memberSaves_;
      if (saves.empty()) return true;
      // A copy, not a reference: the deque can be cleared by another thread while the lock is
      // released for the store.
      save = saves.front();
    }
    // Outside the lock: the store waits for its file.
    if (!links_.storeSave(save)) return false;
    platform::MutexLock guard(&lock_);
    std::deque<SpoolRecord>& saves =
        queue == WriteQueue::kFriendSaves ? contactSaves_ : memberSaves_;
    // Close or a new OpenAndReplay may have emptied or refilled the deque during the store, so the
    // front is popped only if it is still the save just stored.
    if (!saves.empty() && saves.front().seq == save.seq) saves.pop_front();
    if (spool_ == nullptr) continue;
    // The number joins those whose removal was refused earlier, and one Remove call covers them
    // all. The list is cleared only on success.
    unforgotten_.push_back(save.seq);
    if (spool_->Remove(unforgotten_).ok()) unforgotten_.clear();
  }
}

// Removes records whose writes have reached their database. The result is true in every case: a
// refused removal is remembered in unforgotten_ rather than reported, and with no spool open there
// is nothing to remove.
bool AccountSpool::Forget(const std::vector<uint64_t>& seqs) {
  platform::MutexLock guard(&lock_);
  if (spool_ == nullptr) return true;
  for (const uint64_t seq : seqs) unforgotten_.push_back(static_cast<int64_t>(seq));
  // Kept when refused, for the next write: a record stored twice is harmless.
  if (spool_->Remove(unforgotten_).ok()) unforgotten_.clear();
  return true;
}

bool AccountSpool::IsOpen() {
  platform::MutexLock guard(&lock_);
  return spool_ != nullptr;
}

std::string AccountSpool::Folder() {
  platform::MutexLock guard(&lock_);
  return folder_;
}

// Moves everything still unstored into the spool in a single Update, then reports the outcome on
// the bus. `untaken` holds the GUIDs of messages the user interface has not taken yet, and
// `folderGbk` matters only if no spool is open.
void AccountSpool::Settle(UnstoredWrites unstored, int32_t ownUserId,
                          const std::set<std::string>& untaken, const Snapshots& snapshots,
                          const std::string& folderGbk) {
  DropCancelledPairs(&unstored.messageWrites);
  DropCancelledPairs(&unstored.groupMessageWrites);
  // The saves as memory holds them now: outside the lock, as the caches take their own. A save
  // asked twice (once taken and refused, once queued again) is one snapshot.
  const auto unique = [](auto& ids) {
    // Keeps the first of equal ids in their order, so 5, 7, 5 becomes 5, 7. The decay is needed
    // because ids[0] yields a reference, which a vector cannot hold.
    std::vector<std::decay_t<decltype(ids[0])>> seen;
    for (const auto& id : ids) {
      if (std::find(seen.begin(), seen.end(), id) == seen.end()) seen.push_back(id);
    }
    ids = std::move(seen);
  };
  unique(unstored.friendSaves);
  unique(unstored.memberSaves);
  std::vector<SpoolRecord> saves;
  std::vector<int> contactsLeft;
  std::vector<std::pair<int, int>> membersLeft;
  for (const int userId : unstored.friendSaves) {
    SpoolRecord save;
    // A contact without a snapshot has nothing to spool. It is left out of contactsLeft too, so
    // that the facts reported below match what is really appended.
    if (snapshots.contact && snapshots.contact(userId, &save)) {
      saves.push_back(std::move(save));
      contactsLeft.push_back(userId);
    }
  }
  for (const auto& [groupId, memberId] : unstored.memberSaves) {
    SpoolRecord save;
    if (snapshots.member && snapshots.member(groupId, memberId, &save)) {
      saves.push_back(std::move(save));
      membersLeft.emplace_back(groupId, memberId);
    }
  }
  unstored.friendSaves = std::move(contactsLeft);
  unstored.memberSaves = std::move(membersLeft);

  std::vector<SpoolRecord> appended;
  UnstoredFacts added;
  auto addNew = [&](const std::vector<DBWriteItem>& items) {
    for (const DBWriteItem& item : items) {
      if (item.spoolSeq != 0) continue;  // in the spool already
      SpoolRecord record{0, item.type, item.data, item.label, true};
      const std::string guid = AddedGuid(record);
      // Marked unshown, the message goes through the chat cache at the next replay instead of
      // straight to the write queue.
      if (!guid.empty() && untaken.count(guid) > 0) record.shown = false;
      appended.push_back(std::move(record));
      added.AddMessageWrite(item, ownUserId);
    }
  };
  addNew(unstored.messageWrites);
  addNew(unstored.groupMessageWrites);
  for (SpoolRecord& save : saves) {
    if (save.type == kSpoolContactSave) {
      added.AddContactSave();
    } else {
      added.AddGroupMemberSave();
    }
    appended.push_back(std::move(save));
  }

  Status written = Status::Ok();
  UnstoredFacts held = UnstoredFacts::Of(unstored, ownUserId);
  {
    platform::MutexLock guard(&lock_);
    // An open spool is kept whatever folder was passed: OpenLocked then gets its own folder_ back
    // and returns at once. Only with neither a spool nor a folder is there nowhere to write.
    std::string problem = folderGbk.empty() && spool_ == nullptr
                              ? std::string("no account folder is known")
                              : OpenLocked(spool_ != nullptr ? folder_ : folderGbk);
    if (!problem.empty()) {
      written = Status::Error(problem);
    } else {
      // Removals refused earlier are retried together with the items stored since. If Update
      // fails, the combined list goes back to unforgotten_, so no number is lost.
      std::vector<int64_t> stored = std::exchange(unforgotten_, {});
      for (const uint64_t seq : unstored.storedSpooled) stored.push_back(static_cast<int64_t>(seq));
      std::vector<int64_t> nowShown;
      for (const auto& [seq, guid] : unshown_) {
        // An unshown record whose GUID is no longer untaken has been taken since the replay, so
        // its mark in the spool changes to shown.
        if (untaken.count(guid) == 0) nowShown.push_back(seq);
      }
      written = spool_->Update(stored, nowShown, appended);
      if (!written.ok()) unforgotten_ = std::move(stored);
    }
    // The saves taken back and not stored are in the spool too.
    for (size_t i = 0; i < contactSaves_.size(); ++i) held.AddContactSave();
    for (size_t i = 0; i < memberSaves_.size(); ++i) held.AddGroupMemberSave();
  }
  if (written.ok()) {
    held.Post(links_.bus, UICODE_SPOOLED);
    return;
  }
  // What the spool held before stays there; what was to join it is lost.
  UnstoredFacts before;
  // Splits the report in two. With one message at spoolSeq 12 and two at 0, the first is reported
  // as spooled through `before`, and the other two as given up through `added`.
  for (const DBWriteItem& item : unstored.messageWrites) {
    if (item.spoolSeq != 0) before.AddMessageWrite(item, ownUserId);
  }
  for (const DBWriteItem& item : unstored.groupMessageWrites) {
    if (item.spoolSeq != 0) before.AddMessageWrite(item, ownUserId);
  }
  {
    platform::MutexLock guard(&lock_);
    for (size_t i = 0; i < contactSaves_.size(); ++i) before.AddContactSave();
    for (size_t i = 0; i < memberSaves_.size(); ++i) before.AddGroupMemberSave();
  }
  before.Post(links_.bus, UICODE_SPOOLED);
  added.Post(links_.bus, UICODE_WRITES_GIVEN_UP, "the spool refused them: " + written.message());
}

// Fills `save` with the contact as the cache holds it now. Returns false and leaves `save`
// untouched if the contact is unknown or the cache answers with another user id. StoreSpooledSave
// reads the same fields back, so a field added here must be added there as well.
bool SnapshotContactSave(ICacheFriend& friends, int userId, SpoolRecord* save) {
  if (!friends.IsKnown(userId)) return false;
  const FriendInfo info = friends.GetFriendInfo(userId);
  if (info.userId != userId) return false;
  // The fields user.db keeps of a contact.
  spool::Contact row;
  row.set_userid(info.userId);
  row.set_domain(info.domain);
  row.set_domainuserid(info.domainUserId);
  row.set_domainusername(info.domainUserName);
  row.set_domainemail(info.domainEmail);
  row.set_nickname(info.nickName);
  row.set_username(info.userName);
  row.set_remark(info.remark);
  row.set_showname(info.showName);
  row.set_theme(info.theme);
  row.set_onlinestatus(info.onlineStatus);
  row.set_groupid(info.groupId);
  row.set_lastchattime(info.lastChatTime);
  row.set_imagefileid(info.imageFileId);
  row.set_imagemd5(info.imageMd5);
  row.set_image(info.image);
  row.set_sysimage(info.sysImage);
  row.set_depart(info.depart);
  row.set_departid(info.departId);
  row.set_idcard(info.idCard);
  row.set_activeflag(info.activeFlag);
  row.set_telephone(info.telephone);
  row.set_isrecent(info.isRecent);
  row.set_isdeleted(info.isDeleted);
  *save = SpoolRecord{0, kSpoolContactSave, pb::Serialize(row), std::string(), true};
  return true;
}

// The group member counterpart: a result of 0 from GetGroupMember means there is no member to
// save. Its fields must likewise stay in step with the member branch of StoreSpooledSave.
bool SnapshotMemberSave(ICacheMyGroup& groups, int groupId, int memberId, SpoolRecord* save) {
  GroupMemberInfo member;
  if (groups.GetGroupMember(groupId, memberId, &member) == 0) return false;
  spool::GroupMember row;
  row.set_groupid(member.groupId);
  row.set_userid(member.userId);
  row.set_username(member.userName);
  row.set_nickname(member.nickName);
  row.set_groupnickname(member.groupNickName);
  row.set_allowmodifygroupnickname(member.allowModifyGroupNickName);
  row.set_usernum(member.userNum);
  row.set_status(member.status);
  row.set_logintype(member.loginType);
  row.set_membertype(member.memberType);
  row.set_lastchattime(member.lastChatTime);
  row.set_headerid(member.headerId);
  row.set_headerimage(member.headerImage);
  row.set_headermd5(member.headerMd5);
  row.set_headerext(member.headerExt);
  row.set_isdeleted(member.isDeleted);
  *save = SpoolRecord{0, kSpoolMemberSave, pb::Serialize(row), std::string(), true};
  return true;
}

// Turns a spooled snapshot back into a row and writes it to its database. True means the save is
// finished with, false that it should be tried again.
bool StoreSpooledSave(const SpoolRecord& save) {
  if (save.type == kSpoolContactSave) {
    spool::Contact row;
    // Data that does not parse counts as finished. Returning false would make StoreSaves stop at
    // this record on every call and never reach those behind it.
    if (!pb::Parse(save.data, &row)) return true;
    FriendInfo info;
    info.userId = row.userid();
    info.domain = row.domain();
    info.domainUserId = row.domainuserid();
    info.domainUserName = row.domainusername();
    info.domainEmail = row.domainemail();
    info.nickName = row.nickname();
    info.userName = row.username();
    info.remark = row.remark();
    info.showName = row.showname();
    info.theme = row.theme();
    info.onlineStatus = row.onlinestatus();
    info.groupId = row.groupid();
    info.lastChatTime = row.lastchattime();
    info.imageFileId = row.imagefileid();
    info.imageMd5 = row.imagemd5();
    info.image = row.image();
    info.sysImage = row.sysimage();
    info.depart = row.depart();
    info.departId = row.departid();
    info.idCard = row.idcard();
    info.activeFlag = row.activeflag();
    info.telephone = row.telephone();
    info.isRecent = row.isrecent();
    info.isDeleted = row.isdeleted();
    const std::shared_ptr<CUserDBAccess> db = CUserDBAccess::GetInstance();
    // A missing database instance counts as a refusal, which keeps the save for a later attempt.
    return db != nullptr && db->SaveFriendInfo(info);
  }
  if (save.type == kSpoolMemberSave) {
    spool::GroupMember row;
    if (!pb::Parse(save.data, &row)) return true;
    GroupMemberInfo member;
    member.groupId = row.groupid();
    member.userId = row.userid();
    member.userName = row.username();
    member.nickName = row.nickname();
    member.groupNickName = row.groupnickname();
    member.allowModifyGroupNickName = row.allowmodifygroupnickname();
    member.userNum = row.usernum();
    member.status = row.status();
    member.loginType = row.logintype();
    member.memberType = row.membertype();
    member.lastChatTime = row.lastchattime();
    member.headerId = row.headerid();
    member.headerImage = row.headerimage();
    member.headerMd5 = row.headermd5();
    member.headerExt = row.headerext();
    member.isDeleted = row.isdeleted();
    const std::shared_ptr<CGroupDBAccess> db = CGroupDBAccess::GetInstance();
    return db != nullptr && db->SaveGroupMember(member);
  }
  return true;
}

// Forgets the account in memory only and removes no records, so whatever is still spooled is read
// by the next OpenAndReplay. Pending removals are dropped too, as their numbers mean nothing to
// another spool; those records are then replayed once more.
void AccountSpool::Close() {
  platform::MutexLock guard(&lock_);
  spool_.reset();
  folder_.clear();
  contactSaves_.clear();
  memberSaves_.clear();
  unforgotten_.clear();
  unshown_.clear();
  notices_.clear();
}

}  // namespace velotrix
