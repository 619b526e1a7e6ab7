/*
 * Keeps the contacts of one account in memory, loaded from user.db at construction, and answers
 * queries with copies taken under the contact lock. A typical change edits the record in friends_,
 * queues the user id for saving and refreshes the search index; SaveFriendToDB later writes the
 * record as it is then. Last chat times wait for a timer first, so a stream of messages costs few
 * writes. The locks nest in the order save, contact, chat time. Member recounts and timer cancels
 * run with none of them held.
 */
#include "cache/friend_cache.h"

#include <algorithm>
#include <utility>

#include "cache/search_text.h"
#include "db/user_db_access.h"
#include "public/edition.h"
#include "public/name_collation.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "public/url_encode.h"
#include "public/wide_format.h"
#include "stowbase/cache_group.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/web_token.h"

namespace velotrix {
namespace {

// DeleteFriend and FinishFriendList also mark a record deleted when they put it here,
// MoveToContactGroup does not; IsVisibleStranger tells the two apart.
constexpr int kGroupStrangers = 4999;
// AddOrUpdateFriend, MoveToContactGroup and DeleteFriend adjust blocked_ together with this group
// number.
constexpr int kGroupBlocked = 5;
constexpr int kKeepSysImage = 99;  // an update carrying it keeps the stored head image number
constexpr int kEnglishPlatformType = 5;

// Decides whether RefreshIndex keeps search keys for a record. A deleted contact stays searchable
// while it is marked recent. Blocked contacts pass here and are dropped by the search methods.
bool IsSearchable(const FriendInfo& record) {
  return !(record.isDeleted && !record.isRecent) && record.groupId >= 0;
}

// On the inner edition an account that is not activated is shown as a deleted stranger.
void EditionCheck(int installType, FriendInfo& record) {
  if (installType == kEditionInner && !record.activeFlag) {
    record.groupId = kGroupStrangers;
    record.isDeleted = true;
  }
}

// The remark wins over the nickname, and that over the user name. When all three are empty the old
// show name stays.
void RecomputeShowName(FriendInfo& record) {
  if (!record.remark.empty()) {
    record.showName = record.remark;
  } else if (!record.nickName.empty()) {
    record.showName = record.nickName;
  } else if (!record.userName.empty()) {
    record.showName = record.userName;
  }
}

// Presence class of GetContactGroupMembersSorted: online, away, busy, then offline and
// invisible; unknown values first.
int PresenceClass(int status) {
  switch (status) {
    case kOnlineStatusOnline:
      return 1;
    case kOnlineStatusAway:
      return 2;
    case kOnlineStatusBusy:
      return 3;
    case kOnlineStatusOffline:
    case kOnlineStatusInvisible:
      return 5;
    default:
      return 0;
  }
}

template <class List>
bool Contains(const List& list, int id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Removes a single occurrence; the result tells AddRecentContact whether the id was listed.
template <class List>
bool EraseFirst(List& list, int id) {
  auto it = std::find(list.begin(), list.end(), id);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

// The fields shared by the recent-list item and the user details of a known user.
void CopyProfileFields(const FriendInfo& info, FriendInfo& record) {
  record.onlineDays = info.onlineDays;
  record.onlineToday = info.onlineToday;
  record.domain = info.domain;
  record.domainEmail = info.domainEmail;
  record.domainUserId = info.domainUserId;
  record.domainUserName = info.domainUserName;
  record.nickName = info.nickName;
  record.userName = info.userName;
  record.userNum = info.userNum;
}

void CopyAccountFields(const FriendInfo& info, FriendInfo& record) {
  record.theme = info.theme;
  // An incoming 99 leaves a stored 12 at 12; another number, 0 included, replaces it.
  if (info.sysImage != kKeepSysImage) record.sysImage = info.sysImage;
  record.loginType = info.loginType;
  record.activeFlag = info.activeFlag;
  record.departId = info.departId;
  record.depart = info.depart;
  record.idCard = info.idCard;
  record.telephone = info.telephone;
}

}  // namespace

// loadedFrom_ is obtained through links_, so links_ has to be declared before it in the class. It
// also remembers which database this cache belongs to, for the comparison in the destructor.
CFriendCache::CFriendCache(std::shared_ptr<CacheLinks> links)
    : links_(std::move(links)), loadedFrom_(links_->UserDb()) {
  if (loadedFrom_ == nullptr) return;
  CAutoLock lock(&contactLock_);
  // The loader gives every record presence 0, isRecent false and seen for group 4999. A failed
  // load leaves the map as far as it got; the cache then starts with what it has.
  loadedFrom_->LoadFriendMap(friends_);
  loadedFrom_->LoadUserInfoRows();
}

CFriendCache::~CFriendCache() {
  platform::TimerId pending = 0;
  platform::TimerId started = 0;
  {
    CAutoLock lock(&chatTimeLock_);
    // From here on SetLastChatTime adds no timer, and a callback that gets the lock later returns
    // without queueing anything.
    releasing_ = true;
    pending = std::exchange(chatTimeTimer_, 0);
    // This is the timer whose callback may still be running: QueueChatTimeSaves moves its id here
    // when it starts.
    started = std::exchange(startedChatTimeTimer_, 0);
  }
  // Without our locks: the callback takes the chat-time lock. The pending timer cannot start a
  // callback after its cancel, and a callback that runs (of either) is waited for: none touches
  // the cache once it is gone. A cancel of a once timer that fired already is harmless.
  if (pending != 0) platform::TimerQueue::Instance().Cancel(pending);
  if (started != 0) platform::TimerQueue::Instance().Cancel(started);

  // The writer threads are stopped by now, so the last chat times that wait are written here.
  // A cache released after its account's user.db closed (one made before the login) writes
  // nothing: the links would give the next account's file.
  CAutoLock save(&saveLock_);
  std::vector<FriendInfo> copies;
  {
    CAutoLock lock(&contactLock_);
    CAutoLock chatTimes(&chatTimeLock_);
    // Ids handed to the writer but not yet confirmed as written join those still waiting for the
    // timer; one in both sets is written once.
    chatTimeSaves_.insert(chatTimeSavesQueued_.begin(), chatTimeSavesQueued_.end());
    chatTimeSavesQueued_.clear();
    for (int userId : chatTimeSaves_) {
      if (const FriendInfo* record = Find(userId)) copies.push_back(*record);
    }
    chatTimeSaves_.clear();
  }
  if (copies.empty()) return;  // no file is asked for (and so none opened) without need
  const std::shared_ptr<CUserDBAccess> db = links_->UserDb();
  if (db == nullptr || db != loadedFrom_) return;
  // A failed write loses the time, as a crash would; there is no later attempt to make.
  for (const FriendInfo& copy : copies) (void)db->SaveFriendInfo(copy);
}

// Callers hold contactLock_ and use the pointer only while they hold it. Null means the id is
// unknown.
FriendInfo* CFriendCache::Find(int userId) {
  auto it = friends_.find(userId);
  return it == friends_.end() ? nullptr : &it->second;
}

// Call it under contactLock_ and after the record has changed, since all three keys are derived
// afresh from the record. An unknown or unsearchable contact loses its entry.
void CFriendCache::RefreshIndex(int userId) {
  const FriendInfo* record = Find(userId);
  if (record == nullptr || !IsSearchable(*record)) {
    searchIndex_.erase(userId);
    return;
  }
  searchIndex_[userId] = {detail::NormaliseSearchText(record->userName),
                          detail::NormaliseSearchText(record->nickName),
                          detail::NormaliseSearchText(record->remark)};
}

// Gives a record new to memory the chat time user.db already holds, so that its first save does
// not replace that time with the one in the incoming data. Without a database it is 0.
int32_t CFriendCache::StoredLastChatTime(int userId) {
  const std::shared_ptr<CUserDBAccess> db = links_->UserDb();
  if (db == nullptr) return 0;
  FriendInfo probe;
  probe.userId = userId;
  return db->GetFriendLastChatTime(probe);
}

void CFriendCache::QueueSave(int userId) { links_->QueueFriendSave(userId); }

void CFriendCache::QueueChatTimeSaves() {
  std::set<int> due;
  {
    CAutoLock lock(&chatTimeLock_);
    // The release writes what waits itself: the writer threads are stopped by then.
    if (releasing_) return;
    // Zeroing chatTimeTimer_ lets the next SetLastChatTime start a new timer, while the old id
    // stays available to the destructor, which has to wait for this callback.
    startedChatTimeTimer_ = std::exchange(chatTimeTimer_, 0);
    due.swap(chatTimeSaves_);
    // Remembered until SaveFriendToDB has written them, so that the destructor can still save ids
    // the writer never got to.
    chatTimeSavesQueued_.insert(due.begin(), due.end());
  }
  // The save writes the record as it is then: the latest time of each contact.
  for (int userId : due) QueueSave(userId);
}

// The callers have left the contact lock before they get here, so it is not held while the group
// cache works. Keep that order in new callers.
void CFriendCache::Recount() {
  if (ICacheGroup* groups = links_->ContactGroups()) groups->RecountMembers();
}

// Without copyMembership the group and the deleted and recent marks stay as they are. An empty
// remark or show name overwrites the stored one, unlike in AddOrUpdateUserInfo. The last chat time
// and the image file fields are not touched.
void CFriendCache::CopyServerFields(const FriendInfo& info, bool copyMembership, bool swapStatus,
                                    FriendInfo& record) {
  if (copyMembership) {
    record.isDeleted = info.isDeleted;
    record.isRecent = info.isRecent;
    record.groupId = info.groupId;
  }
  record.onlineStatus = swapStatus ? SwapAwayBusy(info.onlineStatus) : info.onlineStatus;
  CopyProfileFields(info, record);
  record.remark = info.remark;
  record.showName = info.showName;
  CopyAccountFields(info, record);
}

// ---- queries ----

bool CFriendCache::IsInContactGroup(int userId, int groupId) {
  CAutoLock lock(&contactLock_);
  const FriendInfo* record = Find(userId);
  return record != nullptr && record->groupId == groupId;
}

bool CFriendCache::IsOnline(int userId) {
  CAutoLock lock(&contactLock_);
  const FriendInfo* record = Find(userId);
  // Any status but offline counts, invisible included.
  return record != nullptr && record->onlineStatus != kOnlineStatusOffline;
}

// Asks the file, not memory, so a change whose save is still queued does not show here yet.
bool CFriendCache::IsDeletedInDB(int userId) {
  const std::shared_ptr<CUserDBAccess> db = links_->UserDb();
  return db != nullptr && db->IsFriendDeleted(userId);
}

bool CFriendCache::IsFriend(int userId) {
  CAutoLock lock(&contactLock_);
  const FriendInfo* record = Find(userId);
  return record != nullptr && record->groupId != kGroupStrangers &&
         record->groupId != kGroupBlocked && record->groupId != kContactGroupSelf;
}

bool CFriendCache::IsBlocked(int userId) {
  CAutoLock lock(&contactLock_);
  const FriendInfo* record = Find(userId);
  return record != nullptr && record->groupId == kGroupBlocked;
}

bool CFriendCache::IsStranger(int userId) {
  CAutoLock lock(&contactLock_);
  const FriendInfo* record = Find(userId);
  // An unknown id counts as a stranger. This is not the opposite of IsFriend: a blocked contact is
  // neither.
  return record == nullptr || record->groupId == kGroupStrangers;
}

bool CFriendCache::IsInactiveInDB(int userId) {
  const std::shared_ptr<CUserDBAccess> db = links_->UserDb();
  return db != nullptr && db->IsFriendInactive(userId);
}

bool CFriendCache::IsVisibleStranger(int userId) {
  CAutoLock lock(&contactLock_);
  const FriendInfo* record = Find(userId);
  return record != nullptr && record->groupId == kGroupStrangers && !record->isDeleted;
}

bool CFriendCache::IsRecentContact(int userId) {
  CAutoLock lock(&contactLock_);
  return Contains(recent_, userId);
}

bool CFriendCache::IsBlockedListFull() {
  const int maximum = links_->BlackMax();
  CAutoLock lock(&contactLock_);
  // The comparison is signed, so a maximum of 0 or below reads as full; an unsigned one would turn
  // -1 into a huge limit.
  return static_cast<int64_t>(blocked_.size()) >= maximum;
}

bool CFriendCache::IsKnown(int userId) {
  CAutoLock lock(&contactLock_);
  return Find(userId) != nullptr;
}

bool CFriendCache::IsFriendListFull() {
  const int maximum = links_->FriendMax();
  CAutoLock lock(&contactLock_);
  // Counts by group number alone, over the whole map; the deleted mark plays no part.
  int64_t friends = 0;
  for (const auto& [id, record] : friends_) {
    if (record.groupId != kGroupStrangers && record.groupId != kGroupBlocked &&
        record.groupId != kContactGroupSelf) {
      ++friends;
    }
  }
  return friends >= maximum;
}

std::map<int, FriendInfo> CFriendCache::GetFriendMap() {
  CAutoLock lock(&contactLock_);
  // A copy, so the caller can walk it without the lock and does not see later changes.
  return friends_;
}

// Adds to the vector without clearing it. The records are copies, which lets the callers sort them
// after the lock is released.
void CFriendCache::AppendGroupMembers(int groupId, int installType,
                                      std::vector<FriendInfo>& members) {
  CAutoLock lock(&contactLock_);
  for (const auto& [id, record] : friends_) {
    if (record.groupId != groupId || record.isDeleted) continue;
    // Covers records that no update has taken through EditionCheck.
    if (installType == kEditionInner && !record.activeFlag) continue;
    members.push_back(record);
  }
}

void CFriendCache::SortByShowName(std::vector<FriendInfo>::iterator begin,
                                  std::vector<FriendInfo>::iterator end, bool descending) {
  const uint32_t language = links_->Language();
  // Both directions use a strict comparison, as the sort requires, so equal names keep their
  // earlier order either way; a descending list is therefore not simply the ascending one
  // reversed.
  std::stable_sort(begin, end, [language, descending](const FriendInfo& a, const FriendInfo& b) {
    const int order = CompareNames(language, a.showName, b.showName);
    return descending ? order > 0 : order < 0;
  });
}

void CFriendCache::SortByShowName(std::vector<FriendInfo>& records, bool descending) {
  SortByShowName(records.begin(), records.end(), descending);
}

void CFriendCache::GetContactGroupMembers(int groupId, std::vector<FriendInfo>& members) {
  AppendGroupMembers(groupId, links_->InstallType(), members);
  // The caller's list is sorted as a whole, what it held before included.
  SortByShowName(members, false);
}

void CFriendCache::GetContactGroupMembers2(int groupId, std::vector<FriendInfo>& members) {
  GetContactGroupMembers(groupId, members);
}

void CFriendCache::GetContactGroupMembersSorted(int groupId, std::vector<FriendInfo>& members) {
  GetContactGroupMembers(groupId, members);
  // The sort is stable, so the name order from the call above survives within each presence class:
  // Ann away, Bob online, Cid online becomes Bob, Cid, Ann.
  std::stable_sort(members.begin(), members.end(), [](const FriendInfo& a, const FriendInfo& b) {
    return PresenceClass(a.onlineStatus) < PresenceClass(b.onlineStatus);
  });
}

std::vector<FriendInfo> CFriendCache::GetRecentContacts() {
  const int ownId = links_->OwnUserId();
  std::vector<FriendInfo> contacts;
  CAutoLock lock(&contactLock_);
  // Keeps the order of recent_. An id can be listed without a record, because AddRecentContact
  // does not require one; such ids are skipped.
  for (int id : recent_) {
    if (id == ownId) continue;
    if (const FriendInfo* record = Find(id)) contacts.push_back(*record);
  }
  return contacts;
}

std::vector<FriendInfo> CFriendCache::GetDeletedContactsWithHistory() {
  // Touches no record: it reads user.db and asks the chat history cache, holding no lock of this
  // cache, so the chat history cache (which asks this cache under its own lock) never waits here.
  std::vector<FriendInfo> deleted;
  const std::shared_ptr<CUserDBAccess> db = links_->UserDb();
  if (db == nullptr) return deleted;
  db->LoadDeletedContacts(deleted);
  std::erase_if(deleted, [this](const FriendInfo& record) {
    return !links_->HasChatHistoryWith(record.userId);
  });
  return deleted;
}

// An unknown user gets a copy of the default record, so a caller that must tell the difference
// asks IsKnown.
FriendInfo CFriendCache::GetFriendInfo(int userId) {
  CAutoLock lock(&contactLock_);
  const FriendInfo* record = Find(userId);
  return record != nullptr ? *record : defaultRecord_;
}

bool CFriendCache::IsSaveEnabled() { return saveEnabled_.load(std::memory_order_acquire); }

bool CFriendCache::GetFlag2() { return flag2_.load(std::memory_order_acquire); }

// Returns one list for each score, lowest score first, and each list sorted by show name. With
// scores 0 for Cid and Ann and 3 for Bob the result is {Ann, Cid}, {Bob}. The records are copied
// under the lock and sorted after it.
std::vector<std::vector<FriendInfo>> CFriendCache::MatchIndex(const std::string& pattern) {
  std::vector<std::vector<FriendInfo>> byScore;
  const std::u16string query = detail::NormaliseSearchText(pattern);
  // Text that normalises to nothing finds nobody rather than everybody.
  if (query.empty()) return byScore;
  std::map<size_t, std::vector<FriendInfo>> groups;
  {
    CAutoLock lock(&contactLock_);
    for (const auto& [id, keys] : searchIndex_) {
      const size_t score = detail::MatchScore(query, keys);
      if (score == detail::kNoMatch) continue;
      if (const FriendInfo* record = Find(id)) groups[score].push_back(*record);
    }
  }
  for (auto& [score, records] : groups) {
    SortByShowName(records, false);
    byScore.push_back(std::move(records));
  }
  return byScore;
}

void CFriendCache::SearchFriends(const std::string& pattern, std::vector<FriendInfo>& found) {
  for (const std::vector<FriendInfo>& records : MatchIndex(pattern)) {
    for (const FriendInfo& record : records) {
      // Tested again although the index was filtered: FinishFriendList can mark a record deleted
      // without refreshing its keys.
      if (record.isDeleted && !record.isRecent) continue;
      if (record.groupId == kGroupBlocked || record.groupId < 0) continue;
      found.push_back(record);
    }
  }
}

void CFriendCache::SearchFriendsNotInMyGroup(const std::string& pattern, int myGroupId,
                                             std::vector<FriendInfo>& found) {
  // The membership test runs without the contact lock: the my-group cache never waits for it.
  ICacheMyGroup* myGroups = links_->MyGroups();
  for (const std::vector<FriendInfo>& records : MatchIndex(pattern)) {
    for (const FriendInfo& record : records) {
      if (record.isDeleted && !record.isRecent) continue;
      if (record.groupId == kGroupBlocked || record.groupId < 0) continue;
      // Strangers are left out here, while SearchFriends returns them.
      if (record.groupId == kGroupStrangers) continue;
      // Asked last, after the tests that need only the record. Without a my-group cache nobody is
      // dropped for membership.
      if (myGroups != nullptr && myGroups->IsGroupMember(myGroupId, record.userId) != 0) continue;
      found.push_back(record);
    }
  }
}

std::vector<FriendInfo> CFriendCache::GetRecentChatContacts() {
  std::vector<int64_t> ids;
  // The database is read before the contact lock is taken, so other users of the cache do not wait
  // for the query.
  if (const std::shared_ptr<CUserDBAccess> db = links_->UserDb()) db->LoadRecentChatUserIds(ids);
  std::vector<FriendInfo> contacts;
  CAutoLock lock(&contactLock_);
  // For example a stored 4294967294 is looked up as -2. Ids that memory does not know are skipped.
  for (int64_t id : ids) {
    // The column holds the id widened without sign; its low 32 bits are the id.
    if (const FriendInfo* record = Find(static_cast<int>(static_cast<uint32_t>(id)))) {
      contacts.push_back(*record);
    }
  }
  return contacts;
}

std::vector<FriendInfo> CFriendCache::GetRecentChatContactsVector() {
  std::vector<FriendInfo> contacts = GetRecentChatContacts();
  // The name order only decides ties: the stable sort below puts the latest chat first, and
  // contacts with equal times stay in descending name order.
  SortByShowName(contacts, true);
  std::stable_sort(contacts.begin(), contacts.end(), [](const FriendInfo& a, const FriendInfo& b) {
    return a.lastChatTime > b.lastChatTime;
  });
  return contacts;
}

// Either pointer may be null. The total leaves out listed ids that have no record, so it can be
// smaller than the size of recent_.
void CFriendCache::CountRecentContacts(int* onlineCount, int* totalCount) {
  int online = 0;
  int total = 0;
  {
    CAutoLock lock(&contactLock_);
    for (int id : recent_) {
      const FriendInfo* record = Find(id);
      if (record == nullptr) continue;
      ++total;
      if (IsOnlineStatus(record->onlineStatus)) ++online;
    }
  }
  if (onlineCount != nullptr) *onlineCount = online;
  if (totalCount != nullptr) *totalCount = total;
}

// ---- side tables ----

void CFriendCache::QueueDomainActivation(const std::string& message) {
  CAutoLock lock(&activationLock_);
  pendingActivations_.push_back(message);
}

// Takes the first waiting message that matches both the domain and the user id, removes it and
// returns the low 32 bits of its number. A result of 0 means no match or a message that carried 0.
int CFriendCache::TakeDomainActivation(const std::string& domain, const std::string& domainUserId) {
  CAutoLock lock(&activationLock_);
  for (auto it = pendingActivations_.begin(); it != pendingActivations_.end(); ++it) {
    msg::ui::AddDomainActive activation;
    // A message that fails to parse is compared with what could be read of it.
    pb::Parse(*it, &activation);
    if (activation.domain() != domain) continue;
    const std::string& userField = activation.domainuserid();
    // Only the text after the last equals sign is compared: "a=b=42" gives "42", and a field
    // without the sign is used whole.
    const size_t equals = userField.rfind('=');
    const std::string userId =
        equals == std::string::npos ? userField : userField.substr(equals + 1);
    if (userId != domainUserId) continue;
    const int value = static_cast<int>(static_cast<uint32_t>(activation.longnumber4()));
    pendingActivations_.erase(it);
    return value;
  }
  return 0;
}

void CFriendCache::AddPendingInfoRequest(int userId) {
  CAutoLock lock(&infoRequestLock_);
  // Listed at most once, so a single RemovePendingInfoRequest clears the user however often the
  // request was added.
  if (!Contains(pendingInfoRequests_, userId)) pendingInfoRequests_.push_back(userId);
}

void CFriendCache::RemovePendingInfoRequest(int userId) {
  CAutoLock lock(&infoRequestLock_);
  EraseFirst(pendingInfoRequests_, userId);
}

bool CFriendCache::IsInfoRequestPending(int userId) {
  CAutoLock lock(&infoRequestLock_);
  return Contains(pendingInfoRequests_, userId);
}

bool CFriendCache::SetUserText(int userId, const std::string& text) {
  CAutoLock lock(&userTextLock_);
  auto it = userTexts_.find(userId);
  if (it == userTexts_.end()) {
    userTexts_.emplace(userId, text);
    return true;
  }
  // A different text for a user who has one is accepted, and the first one stays.
  return it->second != text;
}

void CFriendCache::RemoveUserText(int userId, const std::string& text) {
  CAutoLock lock(&userTextLock_);
  auto it = userTexts_.find(userId);
  // Needs the exact text that is stored. After setting "a" and then "b", removing "b" changes
  // nothing, because "a" was kept.
  if (it != userTexts_.end() && it->second == text) userTexts_.erase(it);
}

void CFriendCache::BuildPlatformUrl(int userId, const std::string& platformId,
                                    const std::string& productId, int type, int self,
                                    std::string& url, int lcid) {
  const std::map<int, FriendInfo> accounts = links_->AssociatedAccounts();
  // A platform type without an associated account gives an empty key, so the template still
  // receives its full number of values.
  auto key = [&accounts](int platformType) {
    auto it = accounts.find(platformType);
    return Utf8ToUnicode(UrlEncode(it == accounts.end() ? "" : it->second.platformKey));
  };
  const std::u16string pattern = Utf8ToUnicode(links_->PersonInfoUrlTemplate());
  const std::u16string token =
      Utf8ToUnicode(UrlEncode(EncodeWebToken(static_cast<uint32_t>(userId))));
  const std::u16string platform = Utf8ToUnicode(UrlEncode(platformId));
  const std::u16string product = Utf8ToUnicode(UrlEncode(productId));
  const std::u16string key0 = key(0), key1 = key(1), key2 = key(2), key3 = key(3);
  auto format = [&]() -> Result<std::u16string> {
    // The first five values are the same for both templates. The longer one has the language index
    // in sixth place, which moves the keys one place on, and ends with the key of type 5.
    if (links_->LoginPlatformType() != kEnglishPlatformType) {
      const std::array<WideArg, 9> args{token, platform, product, type, self,
                                        key0,  key1,     key2,    key3};
      return TryWideFormat(pattern, args);
    }
    // 1033 is the Windows language id of English (United States); any other id selects index 1.
    const int languageIndex = lcid == 1033 ? 0 : 1;
    const std::u16string key5 = key(5);
    const std::array<WideArg, 11> args{token, platform, product, type, self, languageIndex,
                                       key0,  key1,     key2,    key3, key5};
    return TryWideFormat(pattern, args);
  };
  const Result<std::u16string> formatted = format();
  // A template that does not fit its values (it comes from sys.db) gives no address.
  url = formatted.ok() ? UnicodeToUtf8(formatted.value()) : std::string();
}

// ---- updates ----

void CFriendCache::SetAllOffline() {
  CAutoLock lock(&contactLock_);
  // Changes memory only: no save is queued and no recount is requested.
  for (auto& [id, record] : friends_) record.onlineStatus = kOnlineStatusOffline;
}

void CFriendCache::FinishFriendList() {
  const int installType = links_->InstallType();
  CAutoLock lock(&contactLock_);
  for (auto& [id, record] : friends_) {
    // Run this after the server's list has gone through AddOrUpdateFriend, which sets seen. A
    // record still unseen was not in the list and becomes a deleted stranger; run too early, this
    // would do the same to friends yet to arrive.
    if (!record.seen) {
      record.groupId = kGroupStrangers;
      record.isDeleted = true;
      record.remark.clear();
      record.showName = record.nickName;
    } else if (installType == kEditionInner && record.groupId == kGroupStrangers) {
      // The same order of names as in RecomputeShowName, but the nickname is also stored back
      // without its spaces.
      if (!record.remark.empty()) {
        record.showName = record.remark;
      } else if (!record.nickName.empty()) {
        record.nickName = detail::StripSpaces(record.nickName);
        record.showName = record.nickName;
      } else if (!record.userName.empty()) {
        record.showName = record.userName;
      }
    }
  }
}

bool CFriendCache::SaveFriendToDB(int userId) {
  // Held across the copy and the write, so two saves of one contact cannot put an older copy over
  // a newer one. The contact lock is held just for the copy, and readers do not wait for the file.
  CAutoLock save(&saveLock_);
  FriendInfo copy;
  {
    CAutoLock lock(&contactLock_);
    const FriendInfo* record = Find(userId);
    CAutoLock chatTimes(&chatTimeLock_);
    if (record == nullptr) {
      chatTimeSavesQueued_.erase(userId);  // nothing to save
      return true;
    }
    copy = *record;
    // This save carries the latest last chat time too; a later change is marked again.
    chatTimeSaves_.erase(userId);
  }
  // A failed write leaves the row as it was; the writer thread tries again with memory as it is
  // then.
  const std::shared_ptr<CUserDBAccess> db = links_->UserDb();
  if (db != nullptr && !db->SaveFriendInfo(copy)) return false;
  CAutoLock chatTimes(&chatTimeLock_);
  // Cleared only after the write, so after a failed one the destructor still finds the id.
  chatTimeSavesQueued_.erase(userId);
  return true;
}

void CFriendCache::AddOrUpdateFriend(const FriendInfo& info, bool swapStatus) {
  const int installType = links_->InstallType();
  const int id = info.userId;
  {
    CAutoLock lock(&contactLock_);
    // The incoming group decides: a blocked contact is listed once however often it arrives, and
    // any other group takes it off the list.
    if (info.groupId == kGroupBlocked && !Contains(blocked_, id)) blocked_.push_back(id);
    if (info.groupId != kGroupBlocked) EraseFirst(blocked_, id);
    if (FriendInfo* record = Find(id)) {
      // lastChatTime stays as memory holds it: every change of it is saved, so memory is never
      // older than user.db, and is newer while a save waits in the queue.
      CopyServerFields(info, true, swapStatus, *record);
      record->seen = true;
      EditionCheck(installType, *record);
    } else {
      FriendInfo created = info;
      // A record new to memory starts as not recent whatever info says, and as deleted exactly
      // when its group is the strangers' one; EditionCheck may change both group and mark
      // afterwards.
      created.isRecent = false;
      created.seen = true;
      created.isDeleted = created.groupId == kGroupStrangers;
      created.lastChatTime = StoredLastChatTime(id);
      if (swapStatus) created.onlineStatus = SwapAwayBusy(created.onlineStatus);
      EditionCheck(installType, created);
      friends_[id] = std::move(created);
    }
    // SaveFriendToDB copies the record under the contact lock held here, so a writer that starts
    // at once still gets the finished update.
    QueueSave(id);
    RefreshIndex(id);
  }
  // While saving is off the recount is left out, although the save above was queued.
  if (IsSaveEnabled()) Recount();
}

void CFriendCache::UpdateFriend(const FriendInfo& info) {
  const int installType = links_->InstallType();
  {
    CAutoLock lock(&contactLock_);
    FriendInfo* record = Find(info.userId);
    if (record == nullptr) return;
    // Membership is not copied, so the contact stays in its group, and away and busy are always
    // swapped.
    CopyServerFields(info, false, true, *record);
    record->seen = true;
    EditionCheck(installType, *record);
    QueueSave(info.userId);
    RefreshIndex(info.userId);
  }
  Recount();
}

void CFriendCache::AddOrUpdateUserInfo(const FriendInfo& info) {
  const int installType = links_->InstallType();
  const int id = info.userId;
  CAutoLock lock(&contactLock_);
  if (FriendInfo* record = Find(id)) {
    CopyProfileFields(info, *record);
    // A contact outside the strangers' group keeps the presence it has.
    if (record->groupId == kGroupStrangers) record->onlineStatus = SwapAwayBusy(info.onlineStatus);
    // An empty remark in the details does not erase the stored one.
    if (!info.remark.empty()) record->remark = info.remark;
    // Has to follow the copies above, since it reads the new names and remark.
    RecomputeShowName(*record);
    CopyAccountFields(info, *record);
    record->seen = true;
    EditionCheck(installType, *record);
  } else {
    FriendInfo created = info;
    created.seen = true;
    created.onlineStatus = SwapAwayBusy(created.onlineStatus);
    created.lastChatTime = StoredLastChatTime(id);
    RecomputeShowName(created);
    EditionCheck(installType, created);
    friends_[id] = std::move(created);
  }
  QueueSave(id);
  RefreshIndex(id);
}

void CFriendCache::SetOnlineStatus(int userId, int status) {
  bool recount = false;
  {
    CAutoLock lock(&contactLock_);
    FriendInfo* record = Find(userId);
    if (record == nullptr) return;
    record->onlineStatus = status;
    // While saving is off a presence change stays in memory. The recount is only noted here and
    // made after the lock is released.
    if (IsSaveEnabled()) {
      QueueSave(userId);
      recount = true;
    }
  }
  if (recount) Recount();
}

void CFriendCache::SetLoginType(int userId, int loginType) {
  CAutoLock lock(&contactLock_);
  // Queues no save itself; the value goes out with the next save of this record.
  if (FriendInfo* record = Find(userId)) record->loginType = loginType;
}

void CFriendCache::SetTheme(int userId, const std::string& theme) {
  CAutoLock lock(&contactLock_);
  FriendInfo* record = Find(userId);
  if (record == nullptr) return;
  record->theme = theme;
  if (IsSaveEnabled()) QueueSave(userId);
}

void CFriendCache::SetHeadImage(int userId, int sysImage, const std::string& image,
                                const std::string& imageMd5, const std::string& imageFileId) {
  CAutoLock lock(&contactLock_);
  FriendInfo* record = Find(userId);
  if (record == nullptr) return;
  record->sysImage = sysImage;
  record->image = image;
  record->imageMd5 = imageMd5;
  record->imageFileId = imageFileId;
  // Queued even while saving is off, unlike the theme.
  QueueSave(userId);
}

void CFriendCache::MoveToContactGroup(int userId, int groupId) {
  {
    CAutoLock lock(&contactLock_);
    FriendInfo* record = Find(userId);
    if (record == nullptr) return;
    // Added before the removal below: a contact already listed once and moved to the blocked group
    // again ends up listed once, at the end.
    if (groupId == kGroupBlocked) blocked_.push_back(userId);
    if (record->groupId == kGroupBlocked) EraseFirst(blocked_, userId);
    if (groupId == kGroupStrangers) {
      record->showName = record->nickName;
      record->remark.clear();
    }
    record->groupId = groupId;
    // A contact moved to the strangers' group is thus a visible stranger, whereas DeleteFriend
    // leaves a deleted one.
    record->isDeleted = false;
    QueueSave(userId);
    // The remark may have gone, and with it a search key.
    RefreshIndex(userId);
  }
  Recount();
}

void CFriendCache::ResetContactGroup(int groupId) {
  {
    CAutoLock lock(&contactLock_);
    for (auto& [id, record] : friends_) {
      if (record.groupId != groupId) continue;
      // The members fall back to group 0. Each is queued for saving, and one recount after the
      // loop covers them all.
      record.groupId = 0;
      QueueSave(id);
    }
  }
  Recount();
}

void CFriendCache::SetRemark(int userId, const std::string& remark) {
  CAutoLock lock(&contactLock_);
  if (FriendInfo* record = Find(userId)) {
    if (remark.empty()) {
      record->remark.clear();
      // Without a remark the nickname is shown, else the user name. If both are empty the show
      // name becomes empty, where RecomputeShowName would keep the old one.
      record->showName = record->nickName.empty() ? record->userName : record->nickName;
    } else {
      record->remark = remark;
      record->showName = remark;
    }
    QueueSave(userId);
  }
  RefreshIndex(userId);
}

void CFriendCache::SetLastChatTime(int userId, int time) {
  CAutoLock lock(&contactLock_);
  FriendInfo* record = Find(userId);
  if (record == nullptr) return;
  record->lastChatTime = time;
  CAutoLock chatTimes(&chatTimeLock_);
  // A contact is held once however many messages arrive: twenty changes before the timer fires
  // lead to one save with the last time.
  chatTimeSaves_.insert(userId);
  if (chatTimeTimer_ != 0 || releasing_) return;
  // Set at the first change after a save, never pushed back by later ones: under a steady
  // stream of messages the time is still saved every kLastChatTimeSaveDelayMs.
  Result<platform::TimerId> timer = platform::TimerQueue::Instance().Add(
      kLastChatTimeSaveDelayMs, 0, [this] { QueueChatTimeSaves(); });
  if (timer.ok()) {
    // Stored while the chat-time lock is held. A callback that fires at once waits for that lock
    // and so finds the id to hand over.
    chatTimeTimer_ = *timer;
  } else {
    QueueSave(userId);  // no timer thread: saved at once, as without the delay
  }
}

void CFriendCache::DeleteFriend(int userId) {
  {
    CAutoLock lock(&contactLock_);
    EraseFirst(blocked_, userId);
    if (FriendInfo* record = Find(userId)) {
      // The record stays in friends_ as a deleted stranger, so its names can still be looked up.
      record->remark.clear();
      record->showName = record->nickName;
      record->groupId = kGroupStrangers;
      record->isDeleted = true;
    }
    // Harmless for an unknown id: SaveFriendToDB finds no record and reports success.
    QueueSave(userId);
    RefreshIndex(userId);
  }
  Recount();
}

void CFriendCache::RemoveRecentContact(int userId) {
  CAutoLock lock(&contactLock_);
  EraseFirst(recent_, userId);
  if (FriendInfo* record = Find(userId)) record->isRecent = false;
  QueueSave(userId);
  // A deleted contact that is no longer recent loses its search keys here.
  RefreshIndex(userId);
}

void CFriendCache::UndeleteContact(int userId) {
  bool recount = false;
  {
    CAutoLock lock(&contactLock_);
    if (FriendInfo* record = Find(userId)) {
      // Only the mark is cleared; the contact stays in the group it was in.
      record->isDeleted = false;
      QueueSave(userId);
      recount = true;
    }
    RefreshIndex(userId);
  }
  if (recount) Recount();
}

void CFriendCache::AddRecentContact(int userId) {
  const int capacity = links_->RecentMax();
  CAutoLock lock(&contactLock_);
  // A listed contact moves to the end. The size does not change, so the capacity is not tested.
  if (EraseFirst(recent_, userId)) {
    recent_.push_back(userId);
    return;
  }
  if (static_cast<int64_t>(recent_.size()) < capacity) {
    recent_.push_back(userId);
  } else if (!recent_.empty()) {
    // A full list gives up its last entry: with a capacity of 3, adding 4 to {1, 2, 3} leaves {1,
    // 2, 4}.
    recent_.back() = userId;
  }
  if (FriendInfo* record = Find(userId)) record->isRecent = true;
  RefreshIndex(userId);
}

void CFriendCache::AddRecentContactInfo(FriendInfo& info) {
  const int capacity = links_->RecentMax();
  const int installType = links_->InstallType();
  const int id = info.userId;
  CAutoLock lock(&contactLock_);
  if (Contains(recent_, id)) return;
  const bool hasRoom = static_cast<int64_t>(recent_.size()) < capacity;
  FriendInfo* record = Find(id);
  if (record == nullptr) {
    // Fills in the caller's object as well as the stored copy, so the caller sees the group, marks
    // and chat time chosen here.
    info.groupId = kGroupStrangers;
    info.isRecent = true;
    info.seen = true;
    info.isDeleted = true;
    info.lastChatTime = StoredLastChatTime(id);
    EditionCheck(installType, info);
    friends_[id] = info;
    if (hasRoom) {
      recent_.push_back(id);
      RefreshIndex(id);
    }
    return;
  }
  // A full list takes no known contact and replaces nothing, unlike AddRecentContact; the record
  // stays unchanged.
  if (!hasRoom) return;
  recent_.push_back(id);
  record->isRecent = true;
  CopyProfileFields(info, *record);
  record->onlineStatus = SwapAwayBusy(info.onlineStatus);
  CopyAccountFields(info, *record);
  EditionCheck(installType, *record);
  // No update has confirmed this record since it was loaded, so it is treated as a deleted
  // stranger. Setting seen keeps FinishFriendList from clearing its remark.
  if (!record->seen) {
    record->isDeleted = true;
    record->seen = true;
    record->groupId = kGroupStrangers;
  }
  RefreshIndex(id);
}

// The release pairs with the acquire in IsSaveEnabled: a thread that reads the new value also sees
// what was written before it was set.
void CFriendCache::SetSaveEnabled(bool on) { saveEnabled_.store(on, std::memory_order_release); }

void CFriendCache::SetFlag2(bool on) { flag2_.store(on, std::memory_order_release); }

}  // namespace velotrix
