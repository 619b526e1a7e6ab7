// ICacheMyGroup: the chat groups (my groups) of the logged-in account: the groups the user belongs
// to, their members, the account's group categories and pictures, pending join applications,
// acceptances and invitations, marked groups, queued group notices, and a search over the groups'
// names. Groups the user left live only in group.db. Members are written behind to group.db by
// the group-member writer thread; groups, categories and pictures at once. Each container is
// guarded by its own lock; any thread may call it. Records go in and out as copies.
//
// Every operation is pure; NullCacheMyGroup (stowbase/testing/null_cache_my_group.h) answers as
// a cache holding nothing, for small fakes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "stowbase/group_records.h"

namespace velotrix {

// One join application or join acceptance (server keys in brackets).
struct GroupRequestInfo {
  int32_t groupId = 0;  // ("groupid")
  int32_t fromId = 0;   // ("fromid")
  int32_t toUid = 0;    // ("touid")
  std::string groupName;
  std::string groupCreator;
  int32_t validation = 0;
  int32_t ret = 0;
};

// One member invitation.
struct GroupInviteInfo {
  int32_t groupId = 0;
  int32_t fromId = 0;
  int32_t toUid = 0;
  int32_t validation = 0;
  int32_t ret = 0;
};

// A member's new head image, for SetMemberHeadImage.
struct MemberHeadImage {
  int32_t userId = 0;
  std::string headerImage;
  int32_t headerId = 0;
};

// Keys of the group notices queued for the user interface.
inline constexpr int kGroupNoticeJoinRejected = 33;
inline constexpr int kGroupNoticeJoinAccepted = 34;

class ICacheMyGroup {
 public:
  virtual ~ICacheMyGroup() = default;

  virtual void Reserved1() = 0;

  // ---- groups ----
  // `groups` is cleared, then receives the groups the user belongs to, by group id.
  virtual void GetMyGroups(std::vector<MyGroupInfo>& groups) = 0;
  // 1 with the group copied into *out: from memory, else from group.db (exactly one stored row).
  // 0, *out untouched, when neither has it.
  virtual int GetMyGroupInfo(int groupId, MyGroupInfo* out) = 0;
  // Appends the groups whose name or note contains `query` (UTF-8; case and spaces ignored),
  // earliest match position first, then by display name.
  virtual void SearchMyGroups(std::vector<MyGroupInfo>& groups, const std::string& query) = 0;
  // `groups` is cleared, then receives the groups in memory of the category, by group id.
  virtual void GetMyGroupsOfCategory(int categoryId, std::vector<MyGroupInfo>& groups) = 0;
  // Appends the groups in memory of category 0.
  virtual void GetMyGroupsOfCategory0(std::vector<MyGroupInfo>& groups) = 0;
  // The id of the first group in memory (by id) of category 0 with this public number; 0 if none.
  virtual int FindGroupIdByNumber(int groupNum) = 0;
  // From group.db: appends every stored group; `groups` is emptied when group.db holds none.
  virtual void GetDbGroupsOfCategory2(std::vector<MyGroupInfo>& groups) = 0;
  // From group.db, appended: the groups of category 5; of 4999; of 5 or 4999.
  virtual void GetDbGroupsOfCategory5(std::vector<MyGroupInfo>& groups) = 0;
  virtual void GetDbGroupsOfCategory4999(std::vector<MyGroupInfo>& groups) = 0;
  virtual void GetDbGroupsOfCategory1(std::vector<MyGroupInfo>& groups) = 0;
  // 1 when group.db holds the group under category 5 or 4999, else 0.
  virtual int IsGroupInCategory1(int groupId) = 0;
  // A group in memory moves to the former category 5 (4999): stored so, and out of memory.
  virtual void MoveMyGroupToCategory5(int groupId) = 0;
  virtual void MoveMyGroupToCategory4999(int groupId) = 0;
  // The name to show for a group: a group the user belongs to shows its note, else its name; a
  // former group `fallback`, else its name; an unknown group the name of a pending request, else
  // `fallback`.
  virtual std::string GetMyGroupDisplayName(int groupId, const std::string& fallback) = 0;
  // Keeps the group (an empty image reads as the default group image in memory) and stores it.
  virtual void AddOrUpdateMyGroup(const MyGroupInfo& group) = 0;
  // Keeps the details of any group for the user interface (memory only, at most 100001 groups).
  virtual void PutGroupInfo(const MyGroupInfo& group) = 0;
  // 1 with the details copied into *out (and forgotten when erase); 0 when none are kept.
  virtual int TakeGroupInfo(int groupId, MyGroupInfo* out, bool erase) = 0;
  // `groups` becomes a copy of the details kept by PutGroupInfo.
  virtual void CopyGroupInfoCache(std::map<int, MyGroupInfo>& groups) = 0;
  // The group leaves memory and group.db.
  virtual void DeleteMyGroup(int groupId) = 0;
  // group.db follows memory: the groups in memory are stored, every other stored group moves to
  // category 5.
  virtual void ReloadMyGroups() = 0;

  // ---- members ----
  // Each returns 0 when the group has no member list in memory; else 1 with its members in
  // `members`: appended and the whole list sorted by last chat time (text order); cleared first
  // and sorted by presence, creator first within one; appended and the whole list sorted by
  // display name.
  virtual int GetGroupMembersByChatTime(int groupId, std::vector<GroupMemberInfo>& members) = 0;
  virtual int GetGroupMembersSorted(int groupId, std::vector<GroupMemberInfo>& members) = 0;
  virtual int GetGroupMembersByName(int groupId, std::vector<GroupMemberInfo>& members) = 0;
  // 1 with the member copied into *out from memory, else from group.db's member copy; 0 when
  // neither has it.
  virtual int GetGroupMember(int groupId, int userId, GroupMemberInfo* out) = 0;
  // Memory only: true with the member copied into *out.
  virtual bool FindGroupMember(int groupId, int userId, GroupMemberInfo* out) = 0;
  // 1 when the member list in memory holds the user.
  virtual int IsGroupMember(int groupId, int userId) = 0;
  // Group nick name, else the contact's remark, else nick name, else user name.
  virtual std::string GetMemberDisplayName(int groupId, int userId) = 0;
  // Keeps the member (a known member takes the server's fields, keeping its head image file,
  // MD5, extension and deleted mark) and queues its write to group.db.
  virtual void AddOrUpdateGroupMember(const GroupMemberInfo& member) = 0;
  // Writes the member as memory holds it now; nothing when memory lacks it. False when group.db
  // refused the write: the thread keeps the save and tries it again. Called by
  // GroupUserInfoThread for each group member save it pops.
  virtual bool SaveGroupMemberToDB(int groupId, int memberId) = 0;
  // Memory only: the member leaves the group's list.
  virtual void RemoveGroupMember(int groupId, int userId) = 0;
  // Memory only, in every group holding the user.
  virtual void SetMemberStatus(int userId, int status, int loginType) = 0;
  virtual void ResetAllMemberStatus() = 0;
  virtual void SetMemberNickName(int userId, const std::string& nickName) = 0;

  // ---- categories and pictures ----
  // A new category is kept in memory only; a known one is renamed and stored.
  virtual void SetGroupCategory(const GroupCategoryInfo& category) = 0;
  // Appends every category by id.
  virtual void GetGroupCategories(std::vector<GroupCategoryInfo>& categories) = 0;
  virtual void DeleteGroupCategory(int categoryId) = 0;
  // Kept and stored.
  virtual void SetGroupPicture(const GroupPictureInfo& picture) = 0;
  virtual void DeleteGroupPicture(int groupId) = 0;
  // The group's picture from memory; empty when none.
  virtual std::string GetGroupPicture(int groupId) = 0;
  // The default group image name when flag is 0, else empty.
  virtual std::string GetDefaultGroupHeadImage(int unused, int flag) = 0;
  // The image of a member state: 0 online, 1 offline, 2 away; empty for other states.
  virtual std::string GetMemberStateImage(int unused1, int unused2, int state) = 0;
  // False when group.db's member copy holds the member with this head image number and file id.
  virtual bool CheckGroupMember(int groupId, int userId, int headerId,
                                const std::string& headerImage) = 0;
  // In every group, every member with the user id takes the image; each such member is queued for
  // writing.
  virtual void SetMemberHeadImage(MemberHeadImage image) = 0;

  // ---- requests, marks, notices ----
  // Each Get: 1 with the entry of the group copied into *out (it stays); 0 when none. Each Put
  // creates or replaces the group's entry.
  virtual int GetJoinApplication(int groupId, GroupRequestInfo* out) = 0;
  virtual void PutJoinApplication(const GroupRequestInfo& request) = 0;
  virtual int GetMemberInvitation(int groupId, GroupInviteInfo* out) = 0;
  virtual void PutMemberInvitation(const GroupInviteInfo& invitation) = 0;
  virtual int GetJoinAcceptance(int groupId, GroupRequestInfo* out) = 0;
  virtual void PutJoinAcceptance(const GroupRequestInfo& request) = 0;
  // The latest last chat time stored in group.db for the group's members into *time (0 when it
  // has none; unchanged when group.db fails).
  virtual void GetMemberLastChatTime(int groupId, int* time) = 0;
  // Every occurrence of the id leaves the marked list; with on it is appended at the end.
  virtual void SetGroupMarked(int groupId, bool on) = 0;
  virtual bool IsGroupMarked(int groupId) = 0;
  // Appends a serialized notice to the key's queue.
  virtual void QueueGroupNotice(int key, const std::string& notice) = 0;
  // The oldest notice of the key into *out, taken out; *out untouched when the key has none.
  virtual void PopGroupNotice(int key, std::string* out) = 0;
};

}  // namespace velotrix
