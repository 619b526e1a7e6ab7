// ICacheFriend: the contact cache of the logged-in account: every user the account knows (friends,
// blocked users, strangers, recent chat partners, removed contacts) as one FriendInfo per user id,
// with the recent-contact list, the blocked list, a name search and a few side tables. Changes are
// made in memory at once and written behind to user.db by the user-info writer thread. Guarded by
// its own locks; any thread may call it. Records go in and out as copies.
//
// Every operation is pure; NullCacheFriend (stowbase/testing/null_cache_friend.h) answers as a
// cache holding nothing, for small fakes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "stowbase/friend_info.h"

namespace velotrix {

class ICacheFriend {
 public:
  virtual ~ICacheFriend() = default;

  virtual void Reserved0() = 0;

  // ---- queries ----
  // A user is known when the cache holds a record for the id; the tests below look at that
  // record only.
  // Known and in contact group groupId.
  virtual bool IsInContactGroup(int userId, int groupId) = 0;
  // Known with a presence other than 0.
  virtual bool IsOnline(int userId) = 0;
  // user.db holds a deleted row for the id (read from the file, not from memory).
  virtual bool IsDeletedInDB(int userId) = 0;
  // Known and in a group other than strangers (4999), blocked (5) and the own account (-1).
  virtual bool IsFriend(int userId) = 0;
  // Known and in group 5.
  virtual bool IsBlocked(int userId) = 0;
  // Not known, or in group 4999.
  virtual bool IsStranger(int userId) = 0;
  // user.db holds an inactive row for the id (read from the file).
  virtual bool IsInactiveInDB(int userId) = 0;
  // Known, in group 4999 and not deleted.
  virtual bool IsVisibleStranger(int userId) = 0;
  // The id is in the recent-contact list.
  virtual bool IsRecentContact(int userId) = 0;
  // The blocked list has reached the configured maximum.
  virtual bool IsBlockedListFull() = 0;
  virtual bool IsKnown(int userId) = 0;
  // The friends (records outside groups 4999, 5 and -1) have reached the configured maximum.
  virtual bool IsFriendListFull() = 0;
  // A copy of every record, by user id.
  virtual std::map<int, FriendInfo> GetFriendMap() = 0;
  // Appends the members of the contact group (not deleted; on the inner edition not inactive
  // either) and sorts the whole list by display name. The two are the same operation.
  virtual void GetContactGroupMembers(int groupId, std::vector<FriendInfo>& members) = 0;
  // The same, then sorted by presence (online, away, busy, then offline and invisible; any other
  // value first), the name order kept within a presence.
  virtual void GetContactGroupMembersSorted(int groupId, std::vector<FriendInfo>& members) = 0;
  virtual void GetContactGroupMembers2(int groupId, std::vector<FriendInfo>& members) = 0;
  // Presence 0 for every record; nothing is saved.
  virtual void SetAllOffline() = 0;
  // Copies of the known records of the recent list in list order, the own account left out.
  virtual std::vector<FriendInfo> GetRecentContacts() = 0;
  // The deleted contacts of user.db that still have chat history, by nick name.
  virtual std::vector<FriendInfo> GetDeletedContactsWithHistory() = 0;
  // A copy of the record; for an unknown id a default record (user id 0, group 4999, deleted).
  virtual FriendInfo GetFriendInfo(int userId) = 0;
  // True once the server's contact list is complete; gates some saves and recounts.
  virtual bool IsSaveEnabled() = 0;
  // A spare flag, stored and returned.
  virtual bool GetFlag2() = 0;
  // Appends the users whose user name, nick name or remark contains `pattern` (UTF-8; case and
  // spaces ignored), earliest match position first, then by display name. Deleted users that are
  // not recent, blocked users and the own account are left out.
  virtual void SearchFriends(const std::string& pattern, std::vector<FriendInfo>& found) = 0;
  // The same, also leaving out strangers and the members of my group myGroupId.
  virtual void SearchFriendsNotInMyGroup(const std::string& pattern, int myGroupId,
                                         std::vector<FriendInfo>& found) = 0;
  // Copies of the known records that user.db lists as recent chat partners, newest chat first.
  virtual std::vector<FriendInfo> GetRecentChatContacts() = 0;
  // Removes the first pending domain activation whose domain equals `domain` and whose domain
  // user id (the part after its last "=") equals `domainUserId`; returns the low 32 bits of its
  // fourth field, 0 when none matches.
  virtual int TakeDomainActivation(const std::string& domain, const std::string& domainUserId) = 0;
  // Builds the personal-information web address of userId into `url` (UTF-8); every text value
  // placed into it is URL-encoded. `url` becomes empty when there is no address template.
  virtual void BuildPlatformUrl(int userId, const std::string& platformId,
                                const std::string& productId, int type, int self, std::string& url,
                                int lcid) = 0;
  // The same set as GetRecentChatContacts, ordered by last chat time, newest first, and then by
  // display name, descending.
  virtual std::vector<FriendInfo> GetRecentChatContactsVector() = 0;

  // ---- side tables and updates ----
  // Keeps a serialized msg.ui.AddDomainActive for TakeDomainActivation.
  virtual void QueueDomainActivation(const std::string& message) = 0;
  // The server's contact list is complete: records it did not list become deleted strangers.
  virtual void FinishFriendList() = 0;
  // Writes the record of userId to user.db (nothing for an unknown id). False when user.db refused
  // the write: the thread keeps the save and tries it again. Called by UserInfoThread for each
  // friend save it pops.
  virtual bool SaveFriendToDB(int userId) = 0;
  // A user of the server's contact list (swapStatus: presence 2 and 3 arrive exchanged).
  virtual void AddOrUpdateFriend(const FriendInfo& info, bool swapStatus) = 0;
  // New server data for a known user; unknown ids change nothing.
  virtual void UpdateFriend(const FriendInfo& info) = 0;
  // The details of one user, a contact or not.
  virtual void AddOrUpdateUserInfo(const FriendInfo& info) = 0;
  // Setters of one known user; unknown ids change nothing.
  virtual void SetOnlineStatus(int userId, int status) = 0;
  virtual void SetLoginType(int userId, int loginType) = 0;
  virtual void SetTheme(int userId, const std::string& theme) = 0;
  virtual void SetHeadImage(int userId, int sysImage, const std::string& image,
                            const std::string& imageMd5, const std::string& imageFileId) = 0;
  // 5 blocks the user, 4999 makes it a stranger (remark cleared); the record is undeleted.
  virtual void MoveToContactGroup(int userId, int groupId) = 0;
  // Every member of the contact group moves to group 0.
  virtual void ResetContactGroup(int groupId) = 0;
  virtual void SetRemark(int userId, const std::string& remark) = 0;
  virtual void SetLastChatTime(int userId, int time) = 0;
  // The user becomes a deleted stranger (remark cleared, off the blocked list).
  virtual void DeleteFriend(int userId) = 0;
  virtual void RemoveRecentContact(int userId) = 0;
  // One user of the server's recent-contact list; an unknown user becomes a deleted recent
  // stranger, and `info` is changed to the record stored.
  virtual void AddRecentContactInfo(FriendInfo& info) = 0;
  virtual void UndeleteContact(int userId) = 0;
  // The user chatted just now: moved to (or put at) the end of the recent list, whose length is
  // capped by the configured maximum (the last id gives way).
  virtual void AddRecentContact(int userId) = 0;
  virtual void SetSaveEnabled(bool on) = 0;
  virtual void SetFlag2(bool on) = 0;
  // Known ids of the recent list into *totalCount, those online, away or busy into *onlineCount.
  virtual void CountRecentContacts(int* onlineCount, int* totalCount) = 0;
  // Users whose details were asked of the server (each id kept once).
  virtual void AddPendingInfoRequest(int userId) = 0;
  virtual void RemovePendingInfoRequest(int userId) = 0;
  virtual bool IsInfoRequestPending(int userId) = 0;
  // The head image being fetched for a user: false when the same text is stored already, else
  // stored (for a user without one) and true.
  virtual bool SetUserText(int userId, const std::string& text) = 0;
  // Forgets the user's entry when its text equals `text`.
  virtual void RemoveUserText(int userId, const std::string& text) = 0;
};

}  // namespace velotrix
