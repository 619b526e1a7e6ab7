// CMyGroupCache: the chat groups of the logged-in account (ICacheMyGroup): the groups the user
// belongs to (category 0), their members, categories, pictures, pending requests, marked groups,
// queued notices and a name search; group.db through its access object (groups, categories and
// pictures at once, members written behind by the group-member writer thread). Loads nothing of
// its own: the constructor only has group.db's member table read into the access object.
//
// Thread-safe: each container has its own lock, held for the whole of each operation; every cache
// lock comes before group.db's. No thread holds membersLock_ while it asks the contact cache (which
// asks IsGroupMember while it may hold its own lock): the member sorts copy the list under the lock
// and sort the copy after releasing it.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cache/cache_links.h"
#include "public/crit_sec.h"
#include "stowbase/cache_my_group.h"

namespace velotrix {

class CMyGroupCache final : public ICacheMyGroup {
 public:
  // Has group.db's member table loaded into the access object (GroupDb of the links; nothing
  // without one). `links` is never null.
  explicit CMyGroupCache(std::shared_ptr<CacheLinks> links);
  ~CMyGroupCache() override;
  CMyGroupCache(const CMyGroupCache&) = delete;
  CMyGroupCache& operator=(const CMyGroupCache&) = delete;

  void Reserved1() override {}

  void GetMyGroups(std::vector<MyGroupInfo>& groups) override;
  int GetMyGroupInfo(int groupId, MyGroupInfo* out) override;
  void SearchMyGroups(std::vector<MyGroupInfo>& groups, const std::string& query) override;
  void GetMyGroupsOfCategory(int categoryId, std::vector<MyGroupInfo>& groups) override;
  void GetMyGroupsOfCategory0(std::vector<MyGroupInfo>& groups) override;
  int FindGroupIdByNumber(int groupNum) override;
  void GetDbGroupsOfCategory2(std::vector<MyGroupInfo>& groups) override;
  void GetDbGroupsOfCategory5(std::vector<MyGroupInfo>& groups) override;
  void GetDbGroupsOfCategory4999(std::vector<MyGroupInfo>& groups) override;
  void GetDbGroupsOfCategory1(std::vector<MyGroupInfo>& groups) override;
  int IsGroupInCategory1(int groupId) override;
  void MoveMyGroupToCategory5(int groupId) override;
  void MoveMyGroupToCategory4999(int groupId) override;
  std::string GetMyGroupDisplayName(int groupId, const std::string& fallback) override;
  void AddOrUpdateMyGroup(const MyGroupInfo& group) override;
  void PutGroupInfo(const MyGroupInfo& group) override;
  int TakeGroupInfo(int groupId, MyGroupInfo* out, bool erase) override;
  void CopyGroupInfoCache(std::map<int, MyGroupInfo>& groups) override;
  void DeleteMyGroup(int groupId) override;
  void ReloadMyGroups() override;

  int GetGroupMembersByChatTime(int groupId, std::vector<GroupMemberInfo>& members) override;
  int GetGroupMembersSorted(int groupId, std::vector<GroupMemberInfo>& members) override;
  int GetGroupMembersByName(int groupId, std::vector<GroupMemberInfo>& members) override;
  int GetGroupMember(int groupId, int userId, GroupMemberInfo* out) override;
  bool FindGroupMember(int groupId, int userId, GroupMemberInfo* out) override;
  int IsGroupMember(int groupId, int userId) override;
  std::string GetMemberDisplayName(int groupId, int userId) override;
  void AddOrUpdateGroupMember(const GroupMemberInfo& member) override;
  bool SaveGroupMemberToDB(int groupId, int memberId) override;
  void RemoveGroupMember(int groupId, int userId) override;
  void SetMemberStatus(int userId, int status, int loginType) override;
  void ResetAllMemberStatus() override;
  void SetMemberNickName(int userId, const std::string& nickName) override;

  void SetGroupCategory(const GroupCategoryInfo& category) override;
  void GetGroupCategories(std::vector<GroupCategoryInfo>& categories) override;
  void DeleteGroupCategory(int categoryId) override;
  void SetGroupPicture(const GroupPictureInfo& picture) override;
  void DeleteGroupPicture(int groupId) override;
  std::string GetGroupPicture(int groupId) override;
  std::string GetDefaultGroupHeadImage(int unused, int flag) override;
  std::string GetMemberStateImage(int unused1, int unused2, int state) override;
  bool CheckGroupMember(int groupId, int userId, int headerId,
                        const std::string& headerImage) override;
  void SetMemberHeadImage(MemberHeadImage image) override;

  int GetJoinApplication(int groupId, GroupRequestInfo* out) override;
  void PutJoinApplication(const GroupRequestInfo& request) override;
  int GetMemberInvitation(int groupId, GroupInviteInfo* out) override;
  void PutMemberInvitation(const GroupInviteInfo& invitation) override;
  int GetJoinAcceptance(int groupId, GroupRequestInfo* out) override;
  void PutJoinAcceptance(const GroupRequestInfo& request) override;
  void GetMemberLastChatTime(int groupId, int* time) override;
  void SetGroupMarked(int groupId, bool on) override;
  bool IsGroupMarked(int groupId) override;
  void QueueGroupNotice(int key, const std::string& notice) override;
  void PopGroupNotice(int key, std::string* out) override;

 private:
  // groupInfoCache_ is emptied at the put that finds more entries than this.
  static constexpr size_t kGroupInfoCacheLimit = 100000;

  // Moves a group in memory to a former category: stored so, out of memory and of the index.
  void MoveToFormerCategory(int groupId, int categoryId);
  // The group's search keys follow its record.
  void RefreshIndex(int groupId) VELOTRIX_REQUIRES(groupsLock_);
  // The stored groups the selector picks (group.db), under the groups lock.
  void DbGroupsOfCategory(int selector, std::vector<MyGroupInfo>& groups);
  // group.db's groups changed: the former groups are read again at the next question.
  void ForgetFormerGroups() VELOTRIX_REQUIRES(groupsLock_) { formerGroups_.reset(); }
  // A copy of the group's member list; false when the group has none in memory.
  bool CopyMembers(int groupId, std::vector<GroupMemberInfo>& members);
  // Stable sort of `members` by display name, each name computed once.
  void SortByDisplayName(std::vector<GroupMemberInfo>& members);
  // The members of the group in memory matching the user, or null.
  GroupMemberInfo* FindMember(int groupId, int userId) VELOTRIX_REQUIRES(membersLock_);

  const std::shared_ptr<CacheLinks> links_;  // never null

  CCritSec groupsLock_ VELOTRIX_ACQUIRED_BEFORE(groupInfoLock_, membersLock_, applicationsLock_,
                                                acceptancesLock_);
  std::map<int, MyGroupInfo> myGroups_ VELOTRIX_GUARDED_BY(groupsLock_);  // category 0
  // Normalised group name and note of each group of myGroups_ in category 0.
  std::map<int, std::vector<std::u16string>> groupSearchIndex_ VELOTRIX_GUARDED_BY(groupsLock_);
  // The ids of group.db's groups of category 5 or 4999, as read at the first IsGroupInCategory1
  // since this cache last wrote groups there; none: to be read. Every group message asks.
  std::optional<std::set<int>> formerGroups_ VELOTRIX_GUARDED_BY(groupsLock_);

  CCritSec groupInfoLock_;
  // Details of any group, for the user interface; bounded by kGroupInfoCacheLimit.
  std::map<int, MyGroupInfo> groupInfoCache_ VELOTRIX_GUARDED_BY(groupInfoLock_);

  // Held from a member's copy to its write, so that an older copy is never written last.
  CCritSec memberSaveLock_ VELOTRIX_ACQUIRED_BEFORE(membersLock_);
  CCritSec membersLock_;
  // group id -> members in arrival order.
  std::map<int, std::vector<GroupMemberInfo>> groupMembers_ VELOTRIX_GUARDED_BY(membersLock_);

  CCritSec categoriesLock_;
  std::map<int, GroupCategoryInfo> groupCategories_ VELOTRIX_GUARDED_BY(categoriesLock_);

  CCritSec picturesLock_;
  std::map<int, GroupPictureInfo> groupPictures_ VELOTRIX_GUARDED_BY(picturesLock_);

  CCritSec applicationsLock_;
  std::map<int, GroupRequestInfo> joinApplications_ VELOTRIX_GUARDED_BY(applicationsLock_);

  CCritSec acceptancesLock_;
  std::map<int, GroupRequestInfo> joinAcceptances_ VELOTRIX_GUARDED_BY(acceptancesLock_);

  CCritSec invitationsLock_;
  std::map<int, GroupInviteInfo> memberInvitations_ VELOTRIX_GUARDED_BY(invitationsLock_);

  CCritSec markedLock_;
  std::vector<int> markedGroups_ VELOTRIX_GUARDED_BY(markedLock_);  // marking order

  CCritSec noticesLock_;
  // Notice key -> serialized notices, oldest first.
  std::map<int, std::deque<std::string>> groupNotices_ VELOTRIX_GUARDED_BY(noticesLock_);
};

}  // namespace velotrix
