// CFriendCache: the contact cache of the logged-in account (ICacheFriend), loaded from user.db at
// construction and written behind through the user-info write queue. Thread-safe: the contact
// lock guards the records, the recent and blocked lists and the search index; each side table has
// its own lock; the save lock serialises the writes of the writer thread. Last chat times are
// saved behind the other changes: a contact's is queued for saving at most
// kLastChatTimeSaveDelayMs after it changed (by the process's timer queue), however many
// messages came meanwhile, and what is still waiting (changed, or queued and not yet saved) is
// written when the cache is released. The timer never outlives the cache: the destructor cancels
// the pending timer and the last one whose callback started, and each cancel waits for a callback
// that runs.
//
// Lock order: the save lock before the contact lock before the chat-time lock. No other cache is
// asked while the contact lock is held, except the write queue (whose lock is innermost) and
// user.db (whose connection lock is innermost): the contact-group recount, the my-group membership
// test and the chat history test run after the contact lock is released, and the configured maxima
// and the installation type are read before it is taken. So the contact cache never waits for
// another cache while holding its lock.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cache/cache_links.h"
#include "platform/timer_queue.h"
#include "public/crit_sec.h"
#include "stowbase/cache_friend.h"

namespace velotrix {

class CFriendCache final : public ICacheFriend {
 public:
  // Loads the contacts of user.db (UserDb of the links; none when it is null). `links` is never
  // null and is shared with the caller.
  explicit CFriendCache(std::shared_ptr<CacheLinks> links);
  // Cancels the chat-time timer, waiting for a callback that runs, then writes the last chat times
  // still waiting into the user.db the records came from (none when the links now give another
  // one). Not while a writer thread may call the cache, nor from the timer queue's thread.
  ~CFriendCache() override;

  // Longest time a changed last chat time waits before its save is queued: a burst of messages
  // costs one user.db write per contact, and a crash loses at most this much.
  static constexpr uint32_t kLastChatTimeSaveDelayMs = 3000;
  CFriendCache(const CFriendCache&) = delete;
  CFriendCache& operator=(const CFriendCache&) = delete;

  void Reserved0() override {}

  bool IsInContactGroup(int userId, int groupId) override;
  bool IsOnline(int userId) override;
  bool IsDeletedInDB(int userId) override;
  bool IsFriend(int userId) override;
  bool IsBlocked(int userId) override;
  bool IsStranger(int userId) override;
  bool IsInactiveInDB(int userId) override;
  bool IsVisibleStranger(int userId) override;
  bool IsRecentContact(int userId) override;
  bool IsBlockedListFull() override;
  bool IsKnown(int userId) override;
  bool IsFriendListFull() override;
  std::map<int, FriendInfo> GetFriendMap() override;
  void GetContactGroupMembers(int groupId, std::vector<FriendInfo>& members) override;
  void GetContactGroupMembersSorted(int groupId, std::vector<FriendInfo>& members) override;
  void GetContactGroupMembers2(int groupId, std::vector<FriendInfo>& members) override;
  void SetAllOffline() override;
  std::vector<FriendInfo> GetRecentContacts() override;
  std::vector<FriendInfo> GetDeletedContactsWithHistory() override;
  FriendInfo GetFriendInfo(int userId) override;
  bool IsSaveEnabled() override;
  bool GetFlag2() override;
  void SearchFriends(const std::string& pattern, std::vector<FriendInfo>& found) override;
  void SearchFriendsNotInMyGroup(const std::string& pattern, int myGroupId,
                                 std::vector<FriendInfo>& found) override;
  std::vector<FriendInfo> GetRecentChatContacts() override;
  int TakeDomainActivation(const std::string& domain, const std::string& domainUserId) override;
  void BuildPlatformUrl(int userId, const std::string& platformId, const std::string& productId,
                        int type, int self, std::string& url, int lcid) override;
  std::vector<FriendInfo> GetRecentChatContactsVector() override;
  void QueueDomainActivation(const std::string& message) override;
  void FinishFriendList() override;
  bool SaveFriendToDB(int userId) override;
  void AddOrUpdateFriend(const FriendInfo& info, bool swapStatus) override;
  void UpdateFriend(const FriendInfo& info) override;
  void AddOrUpdateUserInfo(const FriendInfo& info) override;
  void SetOnlineStatus(int userId, int status) override;
  void SetLoginType(int userId, int loginType) override;
  void SetTheme(int userId, const std::string& theme) override;
  void SetHeadImage(int userId, int sysImage, const std::string& image, const std::string& imageMd5,
                    const std::string& imageFileId) override;
  void MoveToContactGroup(int userId, int groupId) override;
  void ResetContactGroup(int groupId) override;
  void SetRemark(int userId, const std::string& remark) override;
  void SetLastChatTime(int userId, int time) override;
  void DeleteFriend(int userId) override;
  void RemoveRecentContact(int userId) override;
  void AddRecentContactInfo(FriendInfo& info) override;
  void UndeleteContact(int userId) override;
  void AddRecentContact(int userId) override;
  void SetSaveEnabled(bool on) override;
  void SetFlag2(bool on) override;
  void CountRecentContacts(int* onlineCount, int* totalCount) override;
  void AddPendingInfoRequest(int userId) override;
  void RemovePendingInfoRequest(int userId) override;
  bool IsInfoRequestPending(int userId) override;
  bool SetUserText(int userId, const std::string& text) override;
  void RemoveUserText(int userId, const std::string& text) override;

 private:
  // The normalised user name, nick name and remark of one searchable contact.
  using SearchKeys = std::vector<std::u16string>;

  FriendInfo* Find(int userId) VELOTRIX_REQUIRES(contactLock_);
  // The search-index entry of the user follows its record.
  void RefreshIndex(int userId) VELOTRIX_REQUIRES(contactLock_);
  // user.db's last chat time of a user (0 without a row or without user.db).
  int32_t StoredLastChatTime(int userId);
  void QueueSave(int userId);
  // Queues the saves of the last chat times that wait (the timer's callback).
  void QueueChatTimeSaves();
  void Recount();
  // The server's fields of a known user's record; `copyMembership` also takes isDeleted,
  // isRecent and groupId.
  static void CopyServerFields(const FriendInfo& info, bool copyMembership, bool swapStatus,
                               FriendInfo& record);
  // Appends the visible members of the group in user-id order; `installType` as read before.
  void AppendGroupMembers(int groupId, int installType, std::vector<FriendInfo>& members);
  // The records found for `pattern`, grouped by score in ascending order (unfiltered).
  std::vector<std::vector<FriendInfo>> MatchIndex(const std::string& pattern);
  // Stable sort by display name, ascending or descending.
  void SortByShowName(std::vector<FriendInfo>& records, bool descending);
  void SortByShowName(std::vector<FriendInfo>::iterator begin,
                      std::vector<FriendInfo>::iterator end, bool descending);

  const std::shared_ptr<CacheLinks> links_;  // never null
  const FriendInfo defaultRecord_;           // returned for ids without a record

  CCritSec contactLock_;
  std::map<int, FriendInfo> friends_ VELOTRIX_GUARDED_BY(contactLock_);
  std::vector<int> recent_ VELOTRIX_GUARDED_BY(contactLock_);   // insertion order
  std::vector<int> blocked_ VELOTRIX_GUARDED_BY(contactLock_);  // the users in group 5
  std::map<int, SearchKeys> searchIndex_ VELOTRIX_GUARDED_BY(contactLock_);

  // Set once the server's contact list is complete; read without a lock.
  std::atomic<bool> saveEnabled_{false};
  std::atomic<bool> flag2_{false};

  CCritSec activationLock_;
  // Serialized msg.ui.AddDomainActive messages, oldest first.
  std::vector<std::string> pendingActivations_ VELOTRIX_GUARDED_BY(activationLock_);

  CCritSec infoRequestLock_;
  std::vector<int> pendingInfoRequests_ VELOTRIX_GUARDED_BY(infoRequestLock_);  // each id once

  CCritSec userTextLock_;
  // The head image being fetched, by user.
  std::map<int, std::string> userTexts_ VELOTRIX_GUARDED_BY(userTextLock_);

  // Held by SaveFriendToDB around its write, before the contact lock.
  CCritSec saveLock_ VELOTRIX_ACQUIRED_BEFORE(contactLock_);

  // The user.db the records were loaded from (null: none). Only compared, at the release; held so
  // that no later access object takes its address.
  const std::shared_ptr<CUserDBAccess> loadedFrom_;

  // A leaf: nothing is called while it is held but the timer queue's Add.
  CCritSec chatTimeLock_ VELOTRIX_ACQUIRED_AFTER(contactLock_);
  // Users whose last chat time changed after their last save began.
  std::set<int> chatTimeSaves_ VELOTRIX_GUARDED_BY(chatTimeLock_);
  // Users whose save the timer queued and no save has stored since: the writer thread may be
  // stopped already, and the release writes them then.
  std::set<int> chatTimeSavesQueued_ VELOTRIX_GUARDED_BY(chatTimeLock_);
  // The once timer that queues them; 0 while none is set.
  platform::TimerId chatTimeTimer_ VELOTRIX_GUARDED_BY(chatTimeLock_) = 0;
  // The timer whose callback started last (it may still run: its saves are queued without the
  // lock); 0 before the first. The destructor cancels it too, which waits for the callback.
  platform::TimerId startedChatTimeTimer_ VELOTRIX_GUARDED_BY(chatTimeLock_) = 0;
  bool releasing_ VELOTRIX_GUARDED_BY(chatTimeLock_) = false;  // no timer is set any more
};

}  // namespace velotrix
