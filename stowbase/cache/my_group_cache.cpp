/*
 * Keeps groups, their members, categories, pictures, requests and notices in memory behind
 * separate locks, with group.db as the store behind part of them. Adding, moving or deleting a
 * group writes to group.db at once, then drops the former-group set and refreshes the search
 * index. A member change touches memory first and queues only the ids; SaveGroupMemberToDB later
 * writes what memory holds by then. Single lookups of a group or member fall back to group.db
 * without filling the cache. Name sorting works on copies after the lock is released, and a null
 * GroupDb() leaves the cache working from memory.
 */
#include "cache/my_group_cache.h"

#include <algorithm>
#include <utility>

#include "cache/search_text.h"
#include "db/group_db_access.h"
#include "public/name_collation.h"
#include "stowbase/cache_friend.h"

namespace velotrix {
namespace {

// Selectors of CGroupDBAccess::GetMyGroupsOfCategory.
constexpr int kSelectFormer = 1;  // categories 5 and 4999
constexpr int kSelectAll = 2;

// Whether an update of `cached` by `member` (AddOrUpdateGroupMember) would change nothing.
bool SameUpdatedFields(const GroupMemberInfo& cached, const GroupMemberInfo& member) {
  // These ten fields must stay the same ten that AddOrUpdateGroupMember copies. A field copied
  // there but not compared here would be lost whenever it is the only one that changed, since the
  // update returns early.
  return cached.userName == member.userName && cached.nickName == member.nickName &&
         cached.groupNickName == member.groupNickName &&
         cached.allowModifyGroupNickName == member.allowModifyGroupNickName &&
         cached.userNum == member.userNum && cached.status == member.status &&
         cached.loginType == member.loginType && cached.memberType == member.memberType &&
         cached.lastChatTime == member.lastChatTime && cached.headerId == member.headerId;
}

// The name of a group the cache holds: its note for a group the user belongs to, else its name.
const std::string& CachedGroupName(const MyGroupInfo& group) {
  // With a note "Team" and a name "Project 12", a group of the member category is sorted as
  // "Team"; in another category the same group counts as "Project 12".
  return group.categoryId == MYGROUP_CATEGORY_MEMBER && !group.groupNote.empty() ? group.groupNote
                                                                                 : group.groupName;
}

// Shared lookup of the caches: 1 when the key is present, else 0 with *out untouched. A null out
// turns it into a plain test for presence. The caller must hold the lock of the map it passes.
template <class Map, class Record>
int CopyOut(const Map& map, int key, Record* out) {
  auto it = map.find(key);
  if (it == map.end()) return 0;
  if (out != nullptr) *out = it->second;
  return 1;
}

}  // namespace

CMyGroupCache::CMyGroupCache(std::shared_ptr<CacheLinks> links) : links_(std::move(links)) {
  // Done once, at construction; when GroupDb() gives null here, the step is skipped and this class
  // does not repeat it.
  if (const std::shared_ptr<CGroupDBAccess> db = links_->GroupDb()) db->LoadGroupUserList();
}

CMyGroupCache::~CMyGroupCache() = default;

// ---- groups ----

void CMyGroupCache::RefreshIndex(int groupId) {
  // Works from what myGroups_ holds now, so callers change the map first and call this afterwards,
  // still under groupsLock_. A group that is gone or has left the member category loses its entry,
  // which keeps former groups out of the search.
  auto it = myGroups_.find(groupId);
  if (it == myGroups_.end() || it->second.categoryId != MYGROUP_CATEGORY_MEMBER) {
    groupSearchIndex_.erase(groupId);
    return;
  }
  groupSearchIndex_[groupId] = {detail::NormaliseSearchText(it->second.groupName),
                                detail::NormaliseSearchText(it->second.groupNote)};
}

void CMyGroupCache::GetMyGroups(std::vector<MyGroupInfo>& groups) {
  groups.clear();
  CAutoLock lock(&groupsLock_);
  for (const auto& [id, group] : myGroups_) groups.push_back(group);
}

int CMyGroupCache::GetMyGroupInfo(int groupId, MyGroupInfo* out) {
  CAutoLock lock(&groupsLock_);
  if (CopyOut(myGroups_, groupId, out) != 0) return 1;
  // Not in memory, so group.db is asked, still under groupsLock_. The stored record goes to the
  // caller only and is not added to myGroups_, so lists and searches stay unaffected by a lookup.
  const std::shared_ptr<CGroupDBAccess> db = links_->GroupDb();
  MyGroupInfo stored;
  if (db == nullptr || db->GetMyGroup(groupId, stored) != 1) return 0;
  if (out != nullptr) *out = stored;
  return 1;
}

void CMyGroupCache::SearchMyGroups(std::vector<MyGroupInfo>& groups, const std::string& query) {
  const std::u16string normalised = detail::NormaliseSearchText(query);
  if (normalised.empty()) return;
  // Matches are gathered by score in an ordered map, so lower scores come out first. With scores
  // 0, 2 and 0, both groups of score 0 are sorted by name among themselves and placed before the
  // group of score 2.
  std::map<size_t, std::vector<MyGroupInfo>> byScore;
  {
    CAutoLock lock(&groupsLock_);
    for (const auto& [id, keys] : groupSearchIndex_) {
      const size_t score = detail::MatchScore(normalised, keys);
      if (score == detail::kNoMatch) continue;
      // The index holds only search keys, so the record itself is fetched from myGroups_ and
      // copied. The copies let the name sort below run without groupsLock_.
      auto group = myGroups_.find(id);
      if (group != myGroups_.end()) byScore[score].push_back(group->second);
    }
  }
  const uint32_t language = links_->Language();
  for (auto& [score, matched] : byScore) {
    std::stable_sort(matched.begin(), matched.end(),
                     [language](const MyGroupInfo& a, const MyGroupInfo& b) {
                       return CompareNames(language, CachedGroupName(a), CachedGroupName(b)) < 0;
                     });
    // Results are appended: what the caller already had in the vector stays in front and is not
    // sorted again. An empty normalised query adds nothing.
    groups.insert(groups.end(), matched.begin(), matched.end());
  }
}

void CMyGroupCache::GetMyGroupsOfCategory(int categoryId, std::vector<MyGroupInfo>& groups) {
  groups.clear();
  CAutoLock lock(&groupsLock_);
  for (const auto& [id, group] : myGroups_) {
    if (group.categoryId == categoryId) groups.push_back(group);
  }
}

// Appends to the caller's vector, whereas GetMyGroupsOfCategory clears it first.
void CMyGroupCache::GetMyGroupsOfCategory0(std::vector<MyGroupInfo>& groups) {
  CAutoLock lock(&groupsLock_);
  for (const auto& [id, group] : myGroups_) {
    if (group.categoryId == MYGROUP_CATEGORY_MEMBER) groups.push_back(group);
  }
}

// Scans the groups in map order and returns the first match of the member category. 0 means that
// none has this number, so former groups are not found by number.
int CMyGroupCache::FindGroupIdByNumber(int groupNum) {
  CAutoLock lock(&groupsLock_);
  for (const auto& [id, group] : myGroups_) {
    if (group.groupNum == groupNum && group.categoryId == MYGROUP_CATEGORY_MEMBER) return id;
  }
  return 0;
}

// The selector goes to group.db as it is: either a category number, such as
// MYGROUP_CATEGORY_FORMER2, or one of the kSelect values above. The groups come from the database
// and not from myGroups_, which loses a group once it has moved to a former category.
void CMyGroupCache::DbGroupsOfCategory(int selector, std::vector<MyGroupInfo>& groups) {
  CAutoLock lock(&groupsLock_);
  if (const std::shared_ptr<CGroupDBAccess> db = links_->GroupDb())
    db->GetMyGroupsOfCategory(selector, groups);
}

void CMyGroupCache::GetDbGroupsOfCategory2(std::vector<MyGroupInfo>& groups) {
  if (const std::shared_ptr<CGroupDBAccess> db = links_->GroupDb())
    db->GetMyGroupsOfCategory(kSelectAll, groups);
}

void CMyGroupCache::GetDbGroupsOfCategory5(std::vector<MyGroupInfo>& groups) {
  DbGroupsOfCategory(MYGROUP_CATEGORY_FORMER2, groups);
}

void CMyGroupCache::GetDbGroupsOfCategory4999(std::vector<MyGroupInfo>& groups) {
  DbGroupsOfCategory(MYGROUP_CATEGORY_FORMER, groups);
}

void CMyGroupCache::GetDbGroupsOfCategory1(std::vector<MyGroupInfo>& groups) {
  DbGroupsOfCategory(kSelectFormer, groups);
}

int CMyGroupCache::IsGroupInCategory1(int groupId) {
  CAutoLock lock(&groupsLock_);
  if (!formerGroups_) {
    // Read once and kept until this cache writes groups again: only it changes the categories.
    // A read that fails answers 0 and is tried again at the next question.
    const std::shared_ptr<CGroupDBAccess> db = links_->GroupDb();
    std::vector<MyGroupInfo> former;
    if (db == nullptr || !db->GetMyGroupsOfCategory(kSelectFormer, former)) return 0;
    // Set only after a successful read. An account without former groups gets an empty set, which
    // differs from no set at all and so spares further reads.
    formerGroups_.emplace();
    for (const MyGroupInfo& group : former) formerGroups_->insert(group.groupId);
  }
  return formerGroups_->count(groupId) != 0 ? 1 : 0;
}

void CMyGroupCache::MoveToFormerCategory(int groupId, int categoryId) {
  CAutoLock lock(&groupsLock_);
  auto it = myGroups_.find(groupId);
  // A group known only to group.db keeps its stored category.
  if (it != myGroups_.end()) {
    it->second.categoryId = categoryId;
    // The save reads the record through the iterator, so it must come before the erase. After that
    // the group exists only in group.db, where the former-category queries can find it.
    if (const std::shared_ptr<CGroupDBAccess> db = links_->GroupDb()) db->SaveMyGroup(it->second);
    ForgetFormerGroups();
    myGroups_.erase(it);
  }
  // Runs even when the group was not in memory. By now myGroups_ has no such entry in either case,
  // so this removes its search keys.
  RefreshIndex(groupId);
}

void CMyGroupCache::MoveMyGroupToCategory5(int groupId) {
  MoveToFormerCategory(groupId, MYGROUP_CATEGORY_FORMER2);
}

void CMyGroupCache::MoveMyGroupToCategory4999(int groupId) {
  MoveToFormerCategory(groupId, MYGROUP_CATEGORY_FORMER);
}

std::string CMyGroupCache::GetMyGroupDisplayName(int groupId, const std::string& fallback) {
  MyGroupInfo group;
  if (GetMyGroupInfo(groupId, &group) != 0) {
    // For a group the user is not a member of, the caller's text goes first and the stored name is
    // used only when that text is empty. For a member group the note goes before the name, and the
    // fallback is not used even if both are empty.
    if (group.categoryId != MYGROUP_CATEGORY_MEMBER) {
      return !fallback.empty() ? fallback : group.groupName;
    }
    return !group.groupNote.empty() ? group.groupNote : group.groupName;
  }
  // An entry's name is the answer even when it is empty.
  {
    // The three caches below are asked in turn, each in its own scope, so no two of their locks
    // are held together here. The first one with an entry decides.
    CAutoLock lock(&groupInfoLock_);
    auto it = groupInfoCache_.find(groupId);
    if (it != groupInfoCache_.end()) return it->second.groupName;
  }
  {
    CAutoLock lock(&applicationsLock_);
    auto it = joinApplications_.find(groupId);
    if (it != joinApplications_.end()) return it->second.groupName;
  }
  {
    CAutoLock lock(&acceptancesLock_);
    auto it = joinAcceptances_.find(groupId);
    if (it != joinAcceptances_.end()) return it->second.groupName;
  }
  return fallback;
}

void CMyGroupCache::AddOrUpdateMyGroup(const MyGroupInfo& group) {
  CAutoLock lock(&groupsLock_);
  MyGroupInfo& cached = myGroups_[group.groupId];
  cached = group;
  // Only the cached copy gets the default picture, so readers of the cache find a picture name
  // while the record passed to group.db still shows that none was given.
  if (cached.groupImage.empty()) cached.groupImage = kDefaultGroupHeadImage;
  // group.db keeps the group as it came, an empty image empty.
  if (const std::shared_ptr<CGroupDBAccess> db = links_->GroupDb()) db->SaveMyGroup(group);
  ForgetFormerGroups();
  RefreshIndex(group.groupId);
}

void CMyGroupCache::PutGroupInfo(const MyGroupInfo& group) {
  CAutoLock lock(&groupInfoLock_);
  // The size is tested before the insert. With a limit of N, a map of N entries still takes one
  // more; at N + 1 the next call empties it and leaves just the new entry. This happens even if
  // that call only replaces an existing entry.
  if (groupInfoCache_.size() > kGroupInfoCacheLimit) groupInfoCache_.clear();
  groupInfoCache_[group.groupId] = group;
}

int CMyGroupCache::TakeGroupInfo(int groupId, MyGroupInfo* out, bool erase) {
  CAutoLock lock(&groupInfoLock_);
  // The record is copied out before it is erased. With a null out and erase set, the call simply
  // drops the entry and reports whether there was one.
  if (CopyOut(groupInfoCache_, groupId, out) == 0) return 0;
  if (erase) groupInfoCache_.erase(groupId);
  return 1;
}

void CMyGroupCache::CopyGroupInfoCache(std::map<int, MyGroupInfo>& groups) {
  CAutoLock lock(&groupInfoLock_);
  // Replaces the caller's map completely, unless the caller passed the cache itself, when there is
  // nothing to copy.
  if (&groups != &groupInfoCache_) groups = groupInfoCache_;
}

void CMyGroupCache::DeleteMyGroup(int groupId) {
  CAutoLock lock(&groupsLock_);
  myGroups_.erase(groupId);
  if (const std::shared_ptr<CGroupDBAccess> db = links_->GroupDb()) db->DeleteMyGroup(groupId);
  ForgetFormerGroups();
  // Must follow the erase from myGroups_; called earlier it would find the group still there and
  // write its search keys anew.
  RefreshIndex(groupId);
}

void CMyGroupCache::ReloadMyGroups() {
  CAutoLock lock(&groupsLock_);
  std::vector<MyGroupInfo> groups;
  for (const auto& [id, group] : myGroups_) groups.push_back(group);
  // The data goes from memory to group.db: the cached groups are handed over as a list and
  // myGroups_ is left as it is. The former-group set is dropped afterwards because the stored
  // categories may have changed.
  if (const std::shared_ptr<CGroupDBAccess> db = links_->GroupDb()) db->SyncMyGroups(groups);
  ForgetFormerGroups();
}

// ---- members ----

GroupMemberInfo* CMyGroupCache::FindMember(int groupId, int userId) {
  auto group = groupMembers_.find(groupId);
  if (group == groupMembers_.end()) return nullptr;
  for (GroupMemberInfo& member : group->second) {
    if (member.userId == userId) return &member;
  }
  return nullptr;
}

// Copies under the lock so that callers can sort and look up names without it. False means the
// group has no list in memory; a list that has become empty still gives true.
bool CMyGroupCache::CopyMembers(int groupId, std::vector<GroupMemberInfo>& members) {
  CAutoLock lock(&membersLock_);
  auto group = groupMembers_.find(groupId);
  if (group == groupMembers_.end()) return false;
  members = group->second;
  return true;
}

void CMyGroupCache::SortByDisplayName(std::vector<GroupMemberInfo>& members) {
  // Names are computed before the sort, outside every member lock (they ask the contact cache).
  std::vector<std::pair<std::string, GroupMemberInfo>> named;
  named.reserve(members.size());
  for (GroupMemberInfo& member : members) {
    // std::move is only a cast here. The name is computed while the arguments are evaluated, and
    // the record is moved later, inside emplace_back, so groupId and userId are still intact when
    // read.
    named.emplace_back(GetMemberDisplayName(member.groupId, member.userId), std::move(member));
  }
  const uint32_t language = links_->Language();
  // Each name was looked up once above; doing it in the comparison would repeat lock and database
  // work many times. Members with equal names keep their earlier order.
  std::stable_sort(named.begin(), named.end(), [language](const auto& a, const auto& b) {
    return CompareNames(language, a.first, b.first) < 0;
  });
  members.clear();
  for (auto& entry : named) members.push_back(std::move(entry.second));
}

int CMyGroupCache::GetGroupMembersByChatTime(int groupId, std::vector<GroupMemberInfo>& members) {
  std::vector<GroupMemberInfo> copied;
  if (!CopyMembers(groupId, copied)) return 0;
  members.insert(members.end(), copied.begin(), copied.end());
  const uint32_t language = links_->Language();
  // Sorts the whole vector, including members the caller had put in before. Times are compared by
  // CompareNames like names, in ascending order, and equal times keep their order.
  std::stable_sort(members.begin(), members.end(),
                   [language](const GroupMemberInfo& a, const GroupMemberInfo& b) {
                     return CompareNames(language, a.lastChatTime, b.lastChatTime) < 0;
                   });
  return 1;
}

int CMyGroupCache::GetGroupMembersByName(int groupId, std::vector<GroupMemberInfo>& members) {
  std::vector<GroupMemberInfo> copied;
  if (!CopyMembers(groupId, copied)) return 0;
  members.insert(members.end(), copied.begin(), copied.end());
  SortByDisplayName(members);
  return 1;
}

int CMyGroupCache::GetGroupMembersSorted(int groupId, std::vector<GroupMemberInfo>& members) {
  std::vector<GroupMemberInfo> copied;
  if (!CopyMembers(groupId, copied)) return 0;
  // First by name, then below by weight with a stable sort, so that members of equal weight remain
  // in name order. Swapping the two sorts would lose the grouping by presence.
  SortByDisplayName(copied);
  const int ownId = links_->OwnUserId();
  MyGroupInfo group;
  // When the group is unknown the creator id is 0, so a member gets the creator's place only if
  // its own id is 0.
  const int creatorId = GetMyGroupInfo(groupId, &group) != 0 ? group.creatorId : 0;
  // Lower weights come first. An online creator weighs 0 and other online members 1; an away
  // creator weighs 2 and other away members 3. The user's own invisible entry weighs 7, or 6 as
  // creator, while others who are invisible weigh 9 like the offline ones and are not set apart by
  // their position. A status not listed weighs 0.
  auto weight = [ownId, creatorId](const GroupMemberInfo& member) {
    int value = 0;
    switch (member.status) {
      case kOnlineStatusOnline:
        value = 1;
        break;
      case kOnlineStatusAway:
        value = 3;
        break;
      case kOnlineStatusBusy:
        value = 5;
        break;
      case kOnlineStatusInvisible:
        value = member.userId == ownId ? 7 : 9;
        break;
      case kOnlineStatusOffline:
        value = 9;
        break;
      default:
        value = 0;
        break;
    }
    // The creator comes just before the others of the same presence.
    return member.userId == creatorId ? value - 1 : value;
  };
  std::stable_sort(copied.begin(), copied.end(),
                   [&weight](const GroupMemberInfo& a, const GroupMemberInfo& b) {
                     return weight(a) < weight(b);
                   });
  // Replaces the caller's list, unlike the two functions above, which add to it.
  members = std::move(copied);
  return 1;
}

int CMyGroupCache::GetGroupMember(int groupId, int userId, GroupMemberInfo* out) {
  CAutoLock lock(&membersLock_);
  if (const GroupMemberInfo* member = FindMember(groupId, userId)) {
    if (out != nullptr) *out = *member;
    return 1;
  }
  // The fallback reads group.db under membersLock_, and the row found is not added to the member
  // list. A member can therefore be found here while IsGroupMember answers 0.
  const std::shared_ptr<CGroupDBAccess> db = links_->GroupDb();
  GroupMemberInfo stored;
  if (db == nullptr || !db->GetGroupMember(groupId, userId, stored)) return 0;
  if (out != nullptr) *out = stored;
  return 1;
}

// Looks in memory only, so false does not tell whether group.db has the member; GetGroupMember
// asks there too.
bool CMyGroupCache::FindGroupMember(int groupId, int userId, GroupMemberInfo* out) {
  CAutoLock lock(&membersLock_);
  const GroupMemberInfo* member = FindMember(groupId, userId);
  if (member == nullptr) return false;
  if (out != nullptr) *out = *member;
  return true;
}

int CMyGroupCache::IsGroupMember(int groupId, int userId) {
  CAutoLock lock(&membersLock_);
  return FindMember(groupId, userId) != nullptr ? 1 : 0;
}

std::string CMyGroupCache::GetMemberDisplayName(int groupId, int userId) {
  // No member lock is held while the contact cache is asked.
  ICacheFriend* friends = links_->Friends();
  // Stays default-constructed unless a lookup fills it. For a known member the order is group
  // nickname, the contact's remark, nickname, user name. For an unknown one the contact's show
  // name goes before all of these. If nothing is known the result is an empty string.
  GroupMemberInfo member;
  if (GetGroupMember(groupId, userId, &member) == 0) {
    if (friends != nullptr) {
      const FriendInfo contact = friends->GetFriendInfo(userId);
      if (!contact.showName.empty()) return contact.showName;
    }
    // group.db's copy of the user under group 0.
    const std::shared_ptr<CGroupDBAccess> db = links_->GroupDb();
    // Reset after a failed read, so that nothing left in the record by the attempt can pass for a
    // name below.
    if (db == nullptr || !db->GetGroupMember(0, userId, member)) member = GroupMemberInfo();
  }
  if (!member.groupNickName.empty()) return member.groupNickName;
  if (friends != nullptr) {
    const FriendInfo contact = friends->GetFriendInfo(userId);
    if (!contact.remark.empty()) return contact.remark;
  }
  if (!member.nickName.empty()) return member.nickName;
  return member.userName;
}

void CMyGroupCache::AddOrUpdateGroupMember(const GroupMemberInfo& member) {
  {
    CAutoLock lock(&membersLock_);
    // Creates the group's list if there is none, so the first member of a new group ends up in
    // push_back below.
    std::vector<GroupMemberInfo>& list = groupMembers_[member.groupId];
    if (GroupMemberInfo* cached = FindMember(member.groupId, member.userId)) {
      // Nothing new (a group message whose time the member has already): no save. Every group
      // message of a burst comes this way.
      if (SameUpdatedFields(*cached, member)) return;
      // The head image file, its MD5 and extension and the deleted mark stay as cached.
      cached->userName = member.userName;
      cached->nickName = member.nickName;
      cached->groupNickName = member.groupNickName;
      cached->allowModifyGroupNickName = member.allowModifyGroupNickName;
      cached->userNum = member.userNum;
      cached->status = member.status;
      cached->loginType = member.loginType;
      cached->memberType = member.memberType;
      cached->lastChatTime = member.lastChatTime;
      cached->headerId = member.headerId;
    } else {
      list.push_back(member);
    }
  }
  // Queued after membersLock_ is released. Only the ids are passed, so several changes before the
  // write are all covered by the state read at that time.
  links_->QueueGroupMemberSave(member.groupId, member.userId);
}

bool CMyGroupCache::SaveGroupMemberToDB(int groupId, int memberId) {
  // Held over both the copy and the write. Otherwise one save could take an old copy, a second
  // could write a newer one, and the first would then overwrite it. membersLock_ is held for the
  // copy alone, so readers do not wait for the database.
  CAutoLock save(&memberSaveLock_);
  GroupMemberInfo copy;
  {
    CAutoLock lock(&membersLock_);
    const GroupMemberInfo* member = FindMember(groupId, memberId);
    // The member was removed after the save was queued. True means that nothing is left to do, so
    // it is not a failure to try again.
    if (member == nullptr) return true;
    copy = *member;
  }
  // A failed write leaves the row as it was; the writer thread tries again with memory as it is
  // then.
  const std::shared_ptr<CGroupDBAccess> db = links_->GroupDb();
  return db == nullptr || db->SaveGroupMember(copy);
}

void CMyGroupCache::RemoveGroupMember(int groupId, int userId) {
  CAutoLock lock(&membersLock_);
  auto group = groupMembers_.find(groupId);
  if (group == groupMembers_.end()) return;
  std::vector<GroupMemberInfo>& list = group->second;
  auto it = std::find_if(list.begin(), list.end(),
                         [userId](const GroupMemberInfo& m) { return m.userId == userId; });
  // Only memory changes; the row in group.db is not touched. The group's list stays even when its
  // last member goes.
  if (it != list.end()) list.erase(it);
}

// Presence is set in each cached group that has the user. No save is queued for it, so it reaches
// group.db only with a later save of that member.
void CMyGroupCache::SetMemberStatus(int userId, int status, int loginType) {
  CAutoLock lock(&membersLock_);
  for (auto& [groupId, list] : groupMembers_) {
    if (GroupMemberInfo* member = FindMember(groupId, userId)) {
      member->status = status;
      member->loginType = loginType;
    }
  }
}

void CMyGroupCache::ResetAllMemberStatus() {
  CAutoLock lock(&membersLock_);
  for (auto& [groupId, list] : groupMembers_) {
    for (GroupMemberInfo& member : list) member.status = kOnlineStatusOffline;
  }
}

void CMyGroupCache::SetMemberNickName(int userId, const std::string& nickName) {
  CAutoLock lock(&membersLock_);
  for (auto& [groupId, list] : groupMembers_) {
    if (GroupMemberInfo* member = FindMember(groupId, userId)) member->nickName = nickName;
  }
}

void CMyGroupCache::SetMemberHeadImage(MemberHeadImage image) {
  // Group ids are collected under the lock and queued after it is released. For a user found in
  // groups 7 and 9 this queues two saves, one for each group's row.
  std::vector<int> groups;
  {
    CAutoLock lock(&membersLock_);
    for (auto& [groupId, list] : groupMembers_) {
      for (GroupMemberInfo& member : list) {
        if (member.userId != image.userId) continue;
        member.headerImage = image.headerImage;
        member.headerId = image.headerId;
        groups.push_back(groupId);
      }
    }
  }
  for (int groupId : groups) links_->QueueGroupMemberSave(groupId, image.userId);
}

bool CMyGroupCache::CheckGroupMember(int groupId, int userId, int headerId,
                                     const std::string& headerImage) {
  const std::shared_ptr<CGroupDBAccess> db = links_->GroupDb();
  // Without a database the answer is true, the same as for a changed picture.
  return db == nullptr || db->IsGroupMemberHeadChanged(groupId, userId, headerId, headerImage);
}

// ---- categories and pictures ----

void CMyGroupCache::SetGroupCategory(const GroupCategoryInfo& category) {
  CAutoLock lock(&categoriesLock_);
  auto it = groupCategories_.find(category.categoryId);
  if (it == groupCategories_.end()) {
    groupCategories_[category.categoryId] = category;
    return;
  }
  it->second = category;
  if (const std::shared_ptr<CGroupDBAccess> db = links_->GroupDb()) db->SetGroupCategory(category);
}

void CMyGroupCache::GetGroupCategories(std::vector<GroupCategoryInfo>& categories) {
  CAutoLock lock(&categoriesLock_);
  for (const auto& [id, category] : groupCategories_) categories.push_back(category);
}

void CMyGroupCache::DeleteGroupCategory(int categoryId) {
  CAutoLock lock(&categoriesLock_);
  groupCategories_.erase(categoryId);
  // group.db is asked to delete even if memory had no such category.
  if (const std::shared_ptr<CGroupDBAccess> db = links_->GroupDb())
    db->DeleteGroupCategory(categoryId);
}

void CMyGroupCache::SetGroupPicture(const GroupPictureInfo& picture) {
  CAutoLock lock(&picturesLock_);
  groupPictures_[picture.groupId] = picture;
  if (const std::shared_ptr<CGroupDBAccess> db = links_->GroupDb()) db->SetGroupPicture(picture);
}

void CMyGroupCache::DeleteGroupPicture(int groupId) {
  CAutoLock lock(&picturesLock_);
  groupPictures_.erase(groupId);
  if (const std::shared_ptr<CGroupDBAccess> db = links_->GroupDb()) db->DeleteGroupPicture(groupId);
}

std::string CMyGroupCache::GetGroupPicture(int groupId) {
  CAutoLock lock(&picturesLock_);
  auto it = groupPictures_.find(groupId);
  // Answers from memory only; a group without an entry gives an empty string.
  return it == groupPictures_.end() ? std::string() : it->second.image;
}

std::string CMyGroupCache::GetDefaultGroupHeadImage(int /*unused*/, int flag) {
  return flag == 0 ? kDefaultGroupHeadImage : std::string();
}

std::string CMyGroupCache::GetMemberStateImage(int /*unused1*/, int /*unused2*/, int state) {
  switch (state) {
    case 0:
      return "mygroup_member_online.JPG";
    case 1:
      return "mygroup_member_offline.JPG";
    case 2:
      return "mygroup_member_leave.JPG";
    default:
      return std::string();
  }
}

// ---- requests, marks, notices ----

int CMyGroupCache::GetJoinApplication(int groupId, GroupRequestInfo* out) {
  CAutoLock lock(&applicationsLock_);
  return CopyOut(joinApplications_, groupId, out);
}

void CMyGroupCache::PutJoinApplication(const GroupRequestInfo& request) {
  CAutoLock lock(&applicationsLock_);
  // One request is kept for each group, so a newer one for the same group replaces the older.
  // Invitations and acceptances below work the same way.
  joinApplications_[request.groupId] = request;
}

int CMyGroupCache::GetMemberInvitation(int groupId, GroupInviteInfo* out) {
  CAutoLock lock(&invitationsLock_);
  return CopyOut(memberInvitations_, groupId, out);
}

void CMyGroupCache::PutMemberInvitation(const GroupInviteInfo& invitation) {
  CAutoLock lock(&invitationsLock_);
  memberInvitations_[invitation.groupId] = invitation;
}

int CMyGroupCache::GetJoinAcceptance(int groupId, GroupRequestInfo* out) {
  CAutoLock lock(&acceptancesLock_);
  return CopyOut(joinAcceptances_, groupId, out);
}

void CMyGroupCache::PutJoinAcceptance(const GroupRequestInfo& request) {
  CAutoLock lock(&acceptancesLock_);
  joinAcceptances_[request.groupId] = request;
}

void CMyGroupCache::GetMemberLastChatTime(int groupId, int* time) {
  const std::shared_ptr<CGroupDBAccess> db = links_->GroupDb();
  int32_t latest = 0;
  // On failure *time keeps its value, so the caller should set it before the call.
  if (db == nullptr || !db->GetGroupLastChatTime(groupId, latest)) return;
  if (time != nullptr) *time = latest;
}

void CMyGroupCache::SetGroupMarked(int groupId, bool on) {
  CAutoLock lock(&markedLock_);
  // Any earlier mark goes first, so marking twice leaves a single entry. With 4 and 8 marked,
  // marking 4 again gives 8, 4; with on false only the removal remains.
  std::erase(markedGroups_, groupId);
  if (on) markedGroups_.push_back(groupId);
}

bool CMyGroupCache::IsGroupMarked(int groupId) {
  CAutoLock lock(&markedLock_);
  return std::find(markedGroups_.begin(), markedGroups_.end(), groupId) != markedGroups_.end();
}

void CMyGroupCache::QueueGroupNotice(int key, const std::string& notice) {
  CAutoLock lock(&noticesLock_);
  groupNotices_[key].push_back(notice);
}

void CMyGroupCache::PopGroupNotice(int key, std::string* out) {
  CAutoLock lock(&noticesLock_);
  auto it = groupNotices_.find(key);
  if (it == groupNotices_.end()) return;
  if (!it->second.empty()) {
    // Oldest notice first: after queueing "a" and "b", the first call gives "a" and the second
    // "b". A null out still discards one notice. When nothing is queued, *out is left alone.
    if (out != nullptr) *out = std::move(it->second.front());
    it->second.pop_front();
  }
  // Drops the emptied queue, so keys without waiting notices do not pile up in the map.
  if (it->second.empty()) groupNotices_.erase(it);
}

}  // namespace velotrix
