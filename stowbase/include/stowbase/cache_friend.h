// ICacheFriend: the contact cache of the logged-in account: every user the account knows (friends,
// blocked users, strangers, recent chat partners, removed contacts) as one FriendInfo per user id,
// with the recent-contact list, the blocked list, a name search and a few side tables. Changes are
// made in memory at once and written behind to user.db by the user-info writer thread. Guarded by
// its own locks; any thread may call it. Records go in and out as copies.
//
// The operations are virtual with bodies that answer as a cache holding nothing, so that roots
// and fakes which need only a few of them stay small.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "stowbase/friend_info.h"

namespace velotrix {

class ICacheFriend {
 public:
  virtual ~ICacheFriend() = default;

  virtual void Reserved0() {}

  // ---- queries ----
  // A user is known when the cache holds a record for the id; the tests below look at that
  // record only.
  // Known and in contact group groupId.
  virtual bool IsInContactGroup(int userId, int groupId) { return false; }
  // Known with a presence other than 0.
  virtual bool IsOnline(int userId) { return false; }
  // user.db holds a deleted row for the id (read from the file, not from memory).
  virtual bool IsDeletedInDB(int userId) { return false; }
  // Known and in a group other than strangers (4999), blocked (5) and the own account (-1).
  virtual bool IsFriend(int userId) { return false; }
  // Known and in group 5.
  virtual bool IsBlocked(int userId) { return false; }
  // Not known, or in group 4999.
  virtual bool IsStranger(int userId) { return true; }
  // user.db holds an inactive row for the id (read from the file).
  virtual bool IsInactiveInDB(int userId) { return false; }
  // Known, in group 4999 and not deleted.
  virtual bool IsVisibleStranger(int userId) { return false; }
  // The id is in the recent-contact list.
  virtual bool IsRecentContact(int userId) { return false; }
  // The blocked list has reached the configured maximum.
  virtual bool IsBlockedListFull() { return false; }
  virtual bool IsKnown(int userId) { return false; }
  // The friends (records outside groups 4999, 5 and -1) have reached the configured maximum.
  virtual bool IsFriendListFull() { return false; }
  // A copy of every record, by user id.
  virtual std::map<int, FriendInfo> GetFriendMap() { return {}; }
  // Appends the members of the contact group (not deleted; on the inner edition not inactive
  // either) and sorts the whole list by display name. The two are the same operation.
  virtual void GetContactGroupMembers(int groupId, std::vector<FriendInfo>& members) {}
  // The same, then sorted by presence (online, away, busy, then offline and invisible; any other
  // value first), the name order kept within a presence.
  virtual void GetContactGroupMembersSorted(int groupId, std::vector<FriendInfo>& members) {}
  virtual void GetContactGroupMembers2(int groupId, std::vector<FriendInfo>& members) {}
  // Presence 0 for every record; nothing is saved.
  virtual void SetAllOffline() {}
  // Copies of the known records of the recent list in list order, the own account left out.
  virtual std::vector<FriendInfo> GetRecentContacts() { return {}; }
  // The deleted contacts of user.db that still have chat history, by nick name.
  virtual std::vector<FriendInfo> GetDeletedContactsWithHistory() { return {}; }
  // A copy of the record; for an unknown id a default record (user id 0, group 4999, deleted).
  virtual FriendInfo GetFriendInfo(int userId) { return FriendInfo(); }
  // True once the server's contact list is complete; gates some saves and recounts.
  virtual bool IsSaveEnabled() { return false; }
  // A spare flag, stored and returned.
  virtual bool GetFlag2() { return false; }
  // Appends the users whose user name, nick name or remark contains `pattern` (UTF-8; case and
  // spaces ignored), earliest match position first, then by display name. Deleted users that are
  // not recent, blocked users and the own account are left out.
  virtual void SearchFriends(const std::string& pattern, std::vector<FriendInfo>& found) {}
  // The same, also leaving out strangers and the members of my group myGroupId.
  virtual void SearchFriendsNotInMyGroup(const std::string& pattern, int myGroupId,
                                         std::vector<FriendInfo>& found) {}
  // Copies of the known records that user.db lists as recent chat partners, newest chat first.
  virtual std::vector<FriendInfo> GetRecentChatContacts() { return {}; }
  // Removes the first pending domain activation whose domain equals `domain` and whose domain
  // user id (the part after its last "=") equals `domainUserId`; returns the low 32 bits of its
  // fourth field, 0 when none matches.
  virtual int TakeDomainActivation(const std::string& domain, const std::string& domainUserId) {
    return 0;
  }
  // Builds the personal-information web address of userId into `url` (UTF-8); every text value
  // placed into it is URL-encoded. `url` becomes empty when there is no address template.
  virtual void BuildPlatformUrl(int userId, const std::string& platformId,
                                const std::string& productId, int type, int self, std::string& url,
                                int lcid) {}
  // The same set as GetRecentChatContacts, ordered by last chat time, newest first, and then by
  // display name, descending.
  virtual std::vector<FriendInfo> GetRecentChatContactsVector() { return {}; }

  // ---- side tables and updates ----
  // Keeps a serialized msg.ui.AddDomainActive for TakeDomainActivation.
  virtual void QueueDomainActivation(const std::string& message) {}
  // The server's contact list is complete: records it did not list become deleted strangers.
  virtual void FinishFriendList() {}
  // Writes the record of userId to user.db (nothing for an unknown id). Called by UserInfoThread
  // for each friend save it pops.
  virtual void SaveFriendToDB(int userId) = 0;
  // A user of the server's contact list (swapStatus: presence 2 and 3 arrive exchanged).
  virtual void AddOrUpdateFriend(const FriendInfo& info, bool swapStatus) {}
  // New server data for a known user; unknown ids change nothing.
  virtual void UpdateFriend(const FriendInfo& info) {}
  // The details of one user, a contact or not.
  virtual void AddOrUpdateUserInfo(const FriendInfo& info) {}
  // Setters of one known user; unknown ids change nothing.
  virtual void SetOnlineStatus(int userId, int status) {}
  virtual void SetLoginType(int userId, int loginType) {}
  virtual void SetTheme(int userId, const std::string& theme) {}
  virtual void SetHeadImage(int userId, int sysImage, const std::string& image,
                            const std::string& imageMd5, const std::string& imageFileId) {}
  // 5 blocks the user, 4999 makes it a stranger (remark cleared); the record is undeleted.
  virtual void MoveToContactGroup(int userId, int groupId) {}
  // Every member of the contact group moves to group 0.
  virtual void ResetContactGroup(int groupId) {}
  virtual void SetRemark(int userId, const std::string& remark) {}
  virtual void SetLastChatTime(int userId, int time) {}
  // The user becomes a deleted stranger (remark cleared, off the blocked list).
  virtual void DeleteFriend(int userId) {}
  virtual void RemoveRecentContact(int userId) {}
  // One user of the server's recent-contact list; an unknown user becomes a deleted recent
  // stranger, and `info` is changed to the record stored.
  virtual void AddRecentContactInfo(FriendInfo& info) {}
  virtual void UndeleteContact(int userId) {}
  // The user chatted just now: moved to (or put at) the end of the recent list, whose length is
  // capped by the configured maximum (the last id gives way).
  virtual void AddRecentContact(int userId) {}
  virtual void SetSaveEnabled(bool on) {}
  virtual void SetFlag2(bool on) {}
  // Known ids of the recent list into *totalCount, those online, away or busy into *onlineCount.
  virtual void CountRecentContacts(int* onlineCount, int* totalCount) {
    *onlineCount = 0;
    *totalCount = 0;
  }
  // Users whose details were asked of the server (each id kept once).
  virtual void AddPendingInfoRequest(int userId) {}
  virtual void RemovePendingInfoRequest(int userId) {}
  virtual bool IsInfoRequestPending(int userId) { return false; }
  // The head image being fetched for a user: false when the same text is stored already, else
  // stored (for a user without one) and true.
  virtual bool SetUserText(int userId, const std::string& text) { return true; }
  // Forgets the user's entry when its text equals `text`.
  virtual void RemoveUserText(int userId, const std::string& text) {}
};

}  // namespace velotrix
