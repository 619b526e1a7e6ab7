// NullCacheMyGroup: the my-group cache that holds nothing, for tests of other parts: every
// operation does nothing and answers as an empty cache (false, 0, null, empty). A fake derives from
// it and overrides what its test looks at. Not thread-safe beyond what a derived fake adds.
#pragma once

#include "stowbase/cache_my_group.h"

namespace velotrix {

// Implements the my-group cache without any fields: the lookups report nothing found, the setters
// and queues drop their arguments, and the answers stay the same whatever was called before.
// Lookups that return a value and take an `out` pointer answer 0 or false and never write through
// it, so the caller must test the result before reading the record. List getters come in two
// kinds, some clearing the caller's container and others leaving it as it was, so only a container
// that starts empty gives the same result with both.
class NullCacheMyGroup : public ICacheMyGroup {
 public:
  void Reserved1() override {}
  void GetMyGroups(std::vector<MyGroupInfo>& groups) override { groups.clear(); }
  int GetMyGroupInfo(int groupId, MyGroupInfo* out) override { return 0; }
  void SearchMyGroups(std::vector<MyGroupInfo>& groups, const std::string& query) override {}
  void GetMyGroupsOfCategory(int categoryId, std::vector<MyGroupInfo>& groups) override {
    groups.clear();
  }
  void GetMyGroupsOfCategory0(std::vector<MyGroupInfo>& groups) override {}
  int FindGroupIdByNumber(int groupNum) override { return 0; }
  void GetDbGroupsOfCategory2(std::vector<MyGroupInfo>& groups) override {}
  void GetDbGroupsOfCategory5(std::vector<MyGroupInfo>& groups) override {}
  void GetDbGroupsOfCategory4999(std::vector<MyGroupInfo>& groups) override {}
  void GetDbGroupsOfCategory1(std::vector<MyGroupInfo>& groups) override {}
  int IsGroupInCategory1(int groupId) override { return 0; }
  void MoveMyGroupToCategory5(int groupId) override {}
  void MoveMyGroupToCategory4999(int groupId) override {}
  // Hands back a copy of `fallback`, as for a group that is not cached: with "Team" the result is
  // "Team", and an empty fallback gives an empty name.
  std::string GetMyGroupDisplayName(int groupId, const std::string& fallback) override {
    return fallback;
  }
  void AddOrUpdateMyGroup(const MyGroupInfo& group) override {}
  void PutGroupInfo(const MyGroupInfo& group) override {}
  // `erase` has no effect, and a record given to PutGroupInfo is not found here: the answer is 0
  // either way.
  int TakeGroupInfo(int groupId, MyGroupInfo* out, bool erase) override { return 0; }
  void CopyGroupInfoCache(std::map<int, MyGroupInfo>& groups) override { groups.clear(); }
  void DeleteMyGroup(int groupId) override {}
  void ReloadMyGroups() override {}
  int GetGroupMembersByChatTime(int groupId, std::vector<GroupMemberInfo>& members) override {
    return 0;
  }
  int GetGroupMembersSorted(int groupId, std::vector<GroupMemberInfo>& members) override {
    return 0;
  }
  int GetGroupMembersByName(int groupId, std::vector<GroupMemberInfo>& members) override {
    return 0;
  }
  int GetGroupMember(int groupId, int userId, GroupMemberInfo* out) override { return 0; }
  bool FindGroupMember(int groupId, int userId, GroupMemberInfo* out) override { return false; }
  int IsGroupMember(int groupId, int userId) override { return 0; }
  std::string GetMemberDisplayName(int groupId, int userId) override { return std::string(); }
  void AddOrUpdateGroupMember(const GroupMemberInfo& member) override {}
  // True lets callers continue as after a successful write; override with false to test the
  // failure path.
  bool SaveGroupMemberToDB(int groupId, int memberId) override { return true; }
  void RemoveGroupMember(int groupId, int userId) override {}
  void SetMemberStatus(int userId, int status, int loginType) override {}
  void ResetAllMemberStatus() override {}
  void SetMemberNickName(int userId, const std::string& nickName) override {}
  void SetGroupCategory(const GroupCategoryInfo& category) override {}
  void GetGroupCategories(std::vector<GroupCategoryInfo>& categories) override {}
  void DeleteGroupCategory(int categoryId) override {}
  void SetGroupPicture(const GroupPictureInfo& picture) override {}
  void DeleteGroupPicture(int groupId) override {}
  std::string GetGroupPicture(int groupId) override { return std::string(); }
  // The answer depends on `flag` alone: 0 gives kDefaultGroupHeadImage, while 1, -1 or another
  // non-zero value gives an empty string.
  std::string GetDefaultGroupHeadImage(int unused, int flag) override {
    return flag == 0 ? kDefaultGroupHeadImage : std::string();
  }
  std::string GetMemberStateImage(int unused1, int unused2, int state) override {
    return std::string();
  }
  // Accepts every combination, even though IsGroupMember answers 0 for the same pair, so a fake
  // that keeps members has to override both to stay consistent.
  bool CheckGroupMember(int groupId, int userId, int headerId,
                        const std::string& headerImage) override {
    return true;
  }
  void SetMemberHeadImage(MemberHeadImage image) override {}
  int GetJoinApplication(int groupId, GroupRequestInfo* out) override { return 0; }
  void PutJoinApplication(const GroupRequestInfo& request) override {}
  int GetMemberInvitation(int groupId, GroupInviteInfo* out) override { return 0; }
  void PutMemberInvitation(const GroupInviteInfo& invitation) override {}
  int GetJoinAcceptance(int groupId, GroupRequestInfo* out) override { return 0; }
  void PutJoinAcceptance(const GroupRequestInfo& request) override {}
  void GetMemberLastChatTime(int groupId, int* time) override {}
  void SetGroupMarked(int groupId, bool on) override {}
  bool IsGroupMarked(int groupId) override { return false; }
  void QueueGroupNotice(int key, const std::string& notice) override {}
  // Returns no result and does not write `out`, so a caller can tell that no notice was waiting
  // only if it set the string beforehand.
  void PopGroupNotice(int key, std::string* out) override {}
};

}  // namespace velotrix
