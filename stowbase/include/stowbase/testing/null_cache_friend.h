// NullCacheFriend: the contact cache that holds nothing, for tests of other parts: every operation
// does nothing and answers as an empty cache (false, 0, null, empty). A fake derives from it and
// overrides what its test looks at. Not thread-safe beyond what a derived fake adds.
#pragma once

#include "stowbase/cache_friend.h"

namespace velotrix {

// Answers the ICacheFriend calls below with fixed values and has no fields, so nothing given to a
// setter comes back from a getter: after AddOrUpdateFriend for user 7, IsFriend(7) is still false
// and GetFriendMap() still empty. No method calls another, so a fake that overrides one query must
// also override the related ones if its test needs them to agree. Two methods that store
// something, SaveFriendToDB and SetUserText, answer true although they keep nothing.
class NullCacheFriend : public ICacheFriend {
 public:
  void Reserved0() override {}
  bool IsInContactGroup(int userId, int groupId) override { return false; }
  bool IsOnline(int userId) override { return false; }
  bool IsDeletedInDB(int userId) override { return false; }
  bool IsFriend(int userId) override { return false; }
  bool IsBlocked(int userId) override { return false; }
  // True follows from holding no contacts, and matches IsFriend answering false for the same id. A
  // fake that makes IsFriend(7) true should make this false for 7 as well.
  bool IsStranger(int userId) override { return true; }
  bool IsInactiveInDB(int userId) override { return false; }
  bool IsVisibleStranger(int userId) override { return false; }
  bool IsRecentContact(int userId) override { return false; }
  bool IsBlockedListFull() override { return false; }
  bool IsKnown(int userId) override { return false; }
  bool IsFriendListFull() override { return false; }
  std::map<int, FriendInfo> GetFriendMap() override { return {}; }
  // Leaves `members` as passed in and does not clear it: a vector with 2 entries on entry still
  // has 2 afterwards, so only an initially empty one reads as a group without members.
  void GetContactGroupMembers(int groupId, std::vector<FriendInfo>& members) override {}
  void GetContactGroupMembersSorted(int groupId, std::vector<FriendInfo>& members) override {}
  void GetContactGroupMembers2(int groupId, std::vector<FriendInfo>& members) override {}
  void SetAllOffline() override {}
  std::vector<FriendInfo> GetRecentContacts() override { return {}; }
  std::vector<FriendInfo> GetDeletedContactsWithHistory() override { return {}; }
  FriendInfo GetFriendInfo(int userId) override { return FriendInfo(); }
  bool IsSaveEnabled() override { return false; }
  bool GetFlag2() override { return false; }
  void SearchFriends(const std::string& pattern, std::vector<FriendInfo>& found) override {}
  void SearchFriendsNotInMyGroup(const std::string& pattern, int myGroupId,
                                 std::vector<FriendInfo>& found) override {}
  std::vector<FriendInfo> GetRecentChatContacts() override { return {}; }
  int TakeDomainActivation(const std::string& domain, const std::string& domainUserId) override {
    return 0;
  }
  void BuildPlatformUrl(int userId, const std::string& platformId, const std::string& productId,
                        int type, int self, std::string& url, int lcid) override {}
  std::vector<FriendInfo> GetRecentChatContactsVector() override { return {}; }
  void QueueDomainActivation(const std::string& message) override {}
  void FinishFriendList() override {}
  // Reports success, so callers go on as if the row were written; a test of a failed save has to
  // override this with false.
  bool SaveFriendToDB(int userId) override { return true; }
  void AddOrUpdateFriend(const FriendInfo& info, bool swapStatus) override {}
  void UpdateFriend(const FriendInfo& info) override {}
  void AddOrUpdateUserInfo(const FriendInfo& info) override {}
  void SetOnlineStatus(int userId, int status) override {}
  void SetLoginType(int userId, int loginType) override {}
  void SetTheme(int userId, const std::string& theme) override {}
  void SetHeadImage(int userId, int sysImage, const std::string& image, const std::string& imageMd5,
                    const std::string& imageFileId) override {}
  void MoveToContactGroup(int userId, int groupId) override {}
  void ResetContactGroup(int groupId) override {}
  void SetRemark(int userId, const std::string& remark) override {}
  void SetLastChatTime(int userId, int time) override {}
  void DeleteFriend(int userId) override {}
  void RemoveRecentContact(int userId) override {}
  void AddRecentContactInfo(FriendInfo& info) override {}
  void UndeleteContact(int userId) override {}
  void AddRecentContact(int userId) override {}
  // Not remembered: IsSaveEnabled stays false even after a call with true.
  void SetSaveEnabled(bool on) override {}
  void SetFlag2(bool on) override {}
  // Both pointers must be valid, since they are written without a check. The assignment lets a
  // caller pass uninitialised counters and still read 0 and 0.
  void CountRecentContacts(int* onlineCount, int* totalCount) override {
    *onlineCount = 0;
    *totalCount = 0;
  }
  void AddPendingInfoRequest(int userId) override {}
  void RemovePendingInfoRequest(int userId) override {}
  bool IsInfoRequestPending(int userId) override { return false; }
  bool SetUserText(int userId, const std::string& text) override { return true; }
  void RemoveUserText(int userId, const std::string& text) override {}
};

}  // namespace velotrix
