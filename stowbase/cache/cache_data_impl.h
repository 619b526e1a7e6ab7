// CCacheData: the cache root (ICacheData). It makes, keeps and releases every sub-cache, knows the
// data folders, the edition and the language, runs the four database writer threads and closes
// the databases at log-out and at the end. While it lives the database access objects reach their
// folders and the caches through its links.
//
// Threads: any thread may call any operation; the writer threads call the sub-cache getters.
// Start, stop and the releases must not be called from a writer thread. Locks: each sub-cache slot
// has its own lock, held while the sub-cache is made; lock_ is held by CompactCommonDB, CloseAllDBs
// and the releases; folderLock_ guards the user data folder; msgDbOpenLock_ serialises the opening
// of MsgDB.db. Order: lock_ before a slot lock before a sub-cache's own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/db_writer_threads.h"
#include "cache/account_spool.h"
#include "cache/archive_access.h"
#include "cache/cache_links.h"
#include "cache/sub_cache_slot.h"
#include "platform/mutex.h"
#include "public/crit_sec.h"
#include "stowbase/auto_reply_set.h"
#include "stowbase/bulletin_msg.h"
#include "stowbase/cache_account_security.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_group.h"
#include "stowbase/cache_last_chat_time.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/cache_person_set.h"
#include "stowbase/cache_qz_info.h"
#include "stowbase/cache_skin_mgr.h"
#include "stowbase/cache_sys.h"
#include "stowbase/cache_t_config.h"
#include "stowbase/chat_image.h"
#include "stowbase/chat_record.h"
#include "stowbase/common_set.h"
#include "stowbase/emotion_show.h"
#include "stowbase/export_chat_image.h"
#include "stowbase/export_chat_msg.h"
#include "stowbase/export_group_image.h"
#include "stowbase/export_group_msg.h"
#include "stowbase/export_request_msg.h"
#include "stowbase/hot_key_cache.h"
#include "stowbase/last_login.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/msg_reminding_set.h"
#include "stowbase/my_group_chat_image.h"
#include "stowbase/net_status_cache.h"
#include "stowbase/proxy_info.h"
#include "stowbase/quick_reply_set.h"
#include "stowbase/renewer.h"
#include "stowbase/self_head_image.h"
#include "stowbase/sensitive_word.h"
#include "stowbase/sys_emotion_show.h"
#include "stowbase/sys_group_type.h"
#include "stowbase/sys_head_image.h"
#include "stowbase/sys_hot_key.h"
#include "stowbase/trade_platform.h"

namespace velotrix {

namespace db {
class CompactionListener;
}  // namespace db

class IMessagePump;

struct CacheDataOptions {
  // Native folder that holds "pro.dat"; empty: the running program's folder.
  std::string editionFolder;
  // The running program's folder with its ending "\" (UTF-16), from which the skin and sound
  // folders are found; empty: the real one.
  std::u16string exeDir;
  // The write queues and the bus the sub-caches and writer threads use (a write the database
  // refuses is reported on the bus's result queue), looked up on each use. The entry points pass
  // the process's. Empty: write queues (a bus) of the root's own, made with it.
  std::function<IDatatoDB*()> writeQueues;
  std::function<IMessagePump*()> bus;
};

class CCacheData final : public ICacheData {
 public:
  // The longest a release (ReleaseAll, ReleaseLogOut, the release at a login of what was made
  // without an account) stores: the release hands this deadline to the connections of the files it
  // drains and closes, so no wait for a lock another program holds (a backup tool, a second copy
  // of the client) outlasts it, and to its writer threads, which store nothing more from then on.
  // What they leave goes to the account's spool, so a log-out or an exit ends within a few seconds
  // whatever holds the files; the compaction at a close is not cut. Long enough for a short
  // outside transaction to end. The hub starts a release at most 1 s after a log-out was asked
  // for, so the end is over within 3 s, the spool's write included.
  static constexpr uint32_t kReleaseLockWaitMs = 1000;

  // Reads the edition and the language, and installs the root as the access objects' links.
  explicit CCacheData(CacheDataOptions options = {});
  // Stops the writer threads, closes every open database, releases every sub-cache and removes
  // the root as the access objects' links.
  ~CCacheData() override;
  CCacheData(const CCacheData&) = delete;
  CCacheData& operator=(const CCacheData&) = delete;

  void ReleaseAll() override;
  void ReleaseLogOut() override;
  void LoadSysCaches() override;
  void CloseRecordDB() override;
  void SetScratchFlag(bool flag) override { scratchFlag_ = flag; }
  bool GetScratchFlag() override { return scratchFlag_; }
  int GetScratchNumberA() override { return scratchNumberA_; }
  void SetScratchNumberA(int number) override { scratchNumberA_ = number; }
  int GetScratchNumberB() override { return scratchNumberB_; }
  void SetScratchNumberB(int number) override { scratchNumberB_ = number; }

  INetStatusCache* GetNetStatusCache() override;
  void ReleaseNetStatusCache() override { netStatus_.Release(); }
  IHotKeyCache* GetHotKeyCache() override;
  void ReleaseHotKeyCache() override { hotKeys_.Release(); }
  IProxyInfo* GetProxyInfo() override;
  void ReleaseProxyInfo() override { proxy_.Release(); }
  ILastLogin* GetLastLogin() override;
  void ReleaseLastLogin() override { lastLogin_.Release(); }
  ILoginUserCache* GetLoginUserCache() override;
  // Takes the login user's cache out (the next GetLoginUserCache makes an empty one) and keeps it
  // until ReleaseAll.
  void ReleaseLoginUserCache() override { KeepUntilReleaseAll(loginUser_); }
  ICommonSet* GetCommonSet() override;
  void ReleaseCommonSet() override { commonSet_.Release(); }
  IEmotionShow* GetEmotionShow() override;
  void ReleaseEmotionShow() override { emotionShow_.Release(); }
  IMsgRemindingSet* GetMsgRemindingSet() override;
  void ReleaseMsgRemindingSet() override { msgReminding_.Release(); }
  IQuickReplySet* GetQuickReplySet() override;
  void ReleaseQuickReplySet() override { quickReplies_.Release(); }
  IAutoReplySet* GetAutoReplySet() override;
  void ReleaseAutoReplySet() override { autoReplies_.Release(); }
  ISysHotKey* GetSysHotKey() override;
  void ReleaseSysHotKey() override { sysHotKeys_.Release(); }
  ICacheSys* GetCacheSys() override;
  void ReleaseCacheSys() override { sys_.Release(); }
  IPlatform* GetPlatform() override;
  void ReleasePlatform() override { platforms_.Release(); }
  IRenewer* GetRenewer() override;
  void ReleaseRenewer() override { renewer_.Release(); }
  ISysEmotionShow* GetSysEmotionShow() override;
  void ReleaseSysEmotionShow() override { sysEmotions_.Release(); }
  ISysHeadImage* GetSysHeadImage() override;
  void ReleaseSysHeadImage() override { sysHeadImages_.Release(); }
  ISysGroupType* GetSysGroupType() override;
  void ReleaseSysGroupType() override { groupTypes_.Release(); }
  ICacheQZInfo* GetCacheQZInfo(int lcid) override;
  void ReleaseCacheQZInfo() override { webLinks_.Release(); }
  ICacheAccountSecurity* GetCacheAccountSecurity() override;
  void ReleaseCacheAccountSecurity() override { accountSecurity_.Release(); }
  ICacheTConfig* GetCacheTConfig() override;
  void ReleaseCacheTConfig() override { config_.Release(); }
  ICacheSkinMgr* GetCacheSkinMgr(int lcid) override;
  void ReleaseCacheSkinMgr() override { skin_.Release(); }
  ISensitiveWord* GetSensitiveWord() override;
  void ReleaseSensitiveWord() override { sensitiveWords_.Release(); }
  ICacheLastChatTime* GetCacheLastChatTime() override;
  void ReleaseCacheLastChatTime() override { lastChatTimes_.Release(); }
  ICacheFriend* GetCacheFriend() override;
  void ReleaseCacheFriend() override { friends_.Release(); }
  ICacheGroup* GetCacheGroup() override;
  void ReleaseCacheGroup() override { contactGroups_.Release(); }
  ICachePersonSet* GetCachePersonSet() override;
  void ReleaseCachePersonSet() override { personSet_.Release(); }
  IBulletinMsg* GetBulletinMsg() override;
  void ReleaseBulletinMsg() override { bulletins_.Release(); }
  IChatRecord* GetChatRecordIn(const std::string& folder) override;
  IChatRecord* GetChatRecord() override { return GetChatRecordIn(std::string()); }
  void ReleaseChatRecord() override { chats_.Release(); }
  IChatImage* GetChatImage() override;
  void ReleaseChatImage() override { chatImages_.Release(); }
  IExportRequestMsg* GetExportRequestMsg() override;
  void ReleaseExportRequestMsg() override { exportRequests_.Release(); }
  IExportChatMsg* GetExportChatMsg() override;
  void ReleaseExportChatMsg() override { exportChats_.Release(); }
  IExportGroupMsg* GetExportGroupMsg() override;
  void ReleaseExportGroupMsg() override { exportGroupMsgs_.Release(); }
  IExportChatImage* GetExportChatImage() override;
  void ReleaseExportChatImage() override { exportChatImages_.Release(); }
  IExportGroupImage* GetExportGroupImage() override;
  void ReleaseExportGroupImage() override { exportGroupImages_.Release(); }
  ISelfHeadImage* GetSelfHeadImage() override;
  void ReleaseSelfHeadImage() override { selfHeadImages_.Release(); }
  ICacheMyGroup* GetCacheMyGroup() override;
  void ReleaseCacheMyGroup() override { myGroups_.Release(); }
  ICacheMyGroupMsg* GetCacheMyGroupMsg() override;
  void ReleaseCacheMyGroupMsg() override { myGroupMsgs_.Release(); }
  IMyGroupChatImage* GetMyGroupChatImage() override;
  void ReleaseMyGroupChatImage() override { myGroupChatImages_.Release(); }
  ICacheP2P* GetCacheP2P() override;
  // Takes the blackboard out (the next GetCacheP2P makes an empty one) and keeps it until
  // ReleaseAll.
  void ReleaseCacheP2P() override { KeepUntilReleaseAll(p2p_); }

  void CompactCommonDB() override;
  void InterruptHistoryReads() override;
  void PostSpoolNotices() override { spool_.PostReplayNotices(); }
  void CloseAllDBs() override;
  void GetSysDataDir(std::string& folder) override;
  void GetCommonDataDir(std::string& folder) override;
  void GetUserDataDir(std::string& folder) override;
  void GetTempDir(std::string& folder) override;
  int GetProductType() override;
  void SetFetchingGroups(bool fetching) override { fetchingGroups_ = fetching; }
  bool IsFetchingGroups() override { return fetchingGroups_; }
  void SetFetchingFriends(bool fetching) override { fetchingFriends_ = fetching; }
  bool IsFetchingFriends() override { return fetchingFriends_; }
  int StartDBThreads() override;
  void BuildUserDataDir() override;
  int GetLanguage() override { return language_; }

  // Whether the writer threads have been started since they last stopped.
  bool AreDBThreadsStarted() { return writerThreads_.IsStarted(); }

 private:
  // The folders of sys.db and common.db for the current edition (GBK, ending in "\"), not made.
  std::string SysDataDirText();
  std::string CommonDataDirText();
  // The writer threads stop after writing what is queued, by the release's deadline, and returns
  // what they and the queues left unstored. When they never ran but an account is known, they
  // run once to write what was queued for it; with no account known, nothing is written.
  UnstoredWrites DrainWriterThreads(uint64_t lockWaitDeadlineMicros) VELOTRIX_REQUIRES(lock_);
  // What a release left unstored goes to the spool of `ownUserId`'s folder (AccountSpool::Settle),
  // while the sub-caches that tell what was shown and what a save holds still stand.
  void SettleSpool(UnstoredWrites unstored, int32_t ownUserId) VELOTRIX_REQUIRES(lock_);
  // Takes the sub-cache of `slot` out, so that the next Get makes a new one, and frees it only in
  // ReleaseAll.
  template <class Interface>
  void KeepUntilReleaseAll(detail::SubCacheSlot<Interface>& slot) {
    CAutoLock guard(&lock_);
    if (std::unique_ptr<Interface> cache = slot.Take()) {
      keptUntilReleaseAll_.push_back(std::shared_ptr<void>(std::move(cache)));
    }
  }
  // Releases every per-account sub-cache but the login user's (the peer blackboard, when asked,
  // is kept until ReleaseAll).
  void ReleasePerAccountCaches(bool keepPeerBlackboard = false) VELOTRIX_REQUIRES(lock_);
  // Takes out what ReleasePerAccountCaches releases, closes the per-account files and drops the
  // queued writes, with the writer threads stopped meanwhile (started again when they ran). The
  // sub-caches taken out live on until the log-out: another thread may still use one it was
  // handed before the login, and the next Get makes a new one with the account's files.
  void ReleaseCachesMadeWithoutAccount();
  // Applies `fn` to the slot of every per-account sub-cache but the login user's (the peer
  // blackboard's only when `withPeerBlackboard`), in release order.
  template <class Fn>
  void ForEachPerAccountSlot(bool withPeerBlackboard, Fn&& fn) {
    fn(autoReplies_);
    fn(quickReplies_);
    fn(msgReminding_);
    fn(lastLogin_);
    fn(personSet_);
    fn(lastChatTimes_);
    fn(emotionShow_);
    fn(selfHeadImages_);
    fn(friends_);
    fn(contactGroups_);
    fn(bulletins_);
    fn(chats_);
    fn(chatImages_);
    fn(myGroups_);
    fn(myGroupMsgs_);
    fn(myGroupChatImages_);
    if (withPeerBlackboard) fn(p2p_);
    fn(exportRequests_);
    fn(exportChats_);
    fn(exportChatImages_);
  }
  // Builds the user data folder (empty without a usable account, or while the settings database
  // cannot give the message folder); releases nothing.
  void BuildFolder();
  // The per-account sub-cache of `slot`; one handed out while no account is known is noted, so
  // that the next login releases it. One handed out while the account's folder cannot be named
  // (the settings database failed, say on a full disk) is the account's: its files are named when
  // they can be.
  template <class Interface, class Make>
  Interface* PerAccount(detail::SubCacheSlot<Interface>& slot, Make&& make) {
    Interface* cache = slot.Get(std::forward<Make>(make));
    if (!accountKnown_.load(std::memory_order_acquire)) madeWithoutAccount_ = true;
    return cache;
  }
  // Closes every open per-account database (user.db, MsgDB.db, group.db, groupmsg.db, each
  // compacted first); creates none.
  void ClosePerAccountDBs() VELOTRIX_REQUIRES(lock_);
  // Opens MsgDB.db in `folder` (empty: the user data folder) unless it is open.
  void OpenMsgDB(const std::string& folder);
  // The account whose folder the user data folder is, UTF-8; empty while none is known.
  std::string AccountName();
  IDatatoDB* WriteQueues();
  IMessagePump* Bus();
  // The bus, looked up on each use: for the sub-caches that outlive a log-out.
  BusLink BusLookup();

  const CacheDataOptions options_;  // both functions set
  // The links of the contact-side sub-caches: through this root and its write queues.
  const std::shared_ptr<CacheLinks> cacheLinks_;

  detail::SubCacheSlot<INetStatusCache> netStatus_;
  detail::SubCacheSlot<IHotKeyCache> hotKeys_;
  detail::SubCacheSlot<IProxyInfo> proxy_;
  detail::SubCacheSlot<ILastLogin> lastLogin_;
  detail::SubCacheSlot<ILoginUserCache> loginUser_;
  detail::SubCacheSlot<ICommonSet> commonSet_;
  detail::SubCacheSlot<IEmotionShow> emotionShow_;
  detail::SubCacheSlot<IMsgRemindingSet> msgReminding_;
  detail::SubCacheSlot<IQuickReplySet> quickReplies_;
  detail::SubCacheSlot<IAutoReplySet> autoReplies_;
  detail::SubCacheSlot<ISysHotKey> sysHotKeys_;
  detail::SubCacheSlot<ICacheSys> sys_;
  detail::SubCacheSlot<IPlatform> platforms_;
  detail::SubCacheSlot<IRenewer> renewer_;
  detail::SubCacheSlot<ISysEmotionShow> sysEmotions_;
  detail::SubCacheSlot<ISysHeadImage> sysHeadImages_;
  detail::SubCacheSlot<ISysGroupType> groupTypes_;
  detail::SubCacheSlot<ICacheQZInfo> webLinks_;
  detail::SubCacheSlot<ICacheAccountSecurity> accountSecurity_;
  detail::SubCacheSlot<ICacheTConfig> config_;
  detail::SubCacheSlot<ICacheSkinMgr> skin_;
  detail::SubCacheSlot<ISensitiveWord> sensitiveWords_;
  detail::SubCacheSlot<ICacheLastChatTime> lastChatTimes_;
  detail::SubCacheSlot<ICacheFriend> friends_;
  detail::SubCacheSlot<ICacheGroup> contactGroups_;
  detail::SubCacheSlot<ICachePersonSet> personSet_;
  detail::SubCacheSlot<IBulletinMsg> bulletins_;
  detail::SubCacheSlot<IChatRecord> chats_;
  detail::SubCacheSlot<IChatImage> chatImages_;
  detail::SubCacheSlot<IExportRequestMsg> exportRequests_;
  detail::SubCacheSlot<IExportChatMsg> exportChats_;
  detail::SubCacheSlot<IExportGroupMsg> exportGroupMsgs_;
  detail::SubCacheSlot<IExportChatImage> exportChatImages_;
  detail::SubCacheSlot<IExportGroupImage> exportGroupImages_;
  detail::SubCacheSlot<ISelfHeadImage> selfHeadImages_;
  detail::SubCacheSlot<ICacheMyGroup> myGroups_;
  detail::SubCacheSlot<ICacheMyGroupMsg> myGroupMsgs_;
  detail::SubCacheSlot<IMyGroupChatImage> myGroupChatImages_;
  detail::SubCacheSlot<ICacheP2P> p2p_;

  CCritSec lock_;  // held by CompactCommonDB, CloseAllDBs and the releases
  // Sub-caches made without an account and taken out at the login; freed at the log-out.
  std::vector<std::shared_ptr<void>> retired_ VELOTRIX_GUARDED_BY(lock_);
  // Peer blackboards and login user caches taken out at log-outs. The peer hub outlives a
  // log-out, and its threads and the channels' timers reach both by pointer at any moment (as
  // does the server's receive path): each one stays until ReleaseAll, which runs after those
  // threads have ended.
  std::vector<std::shared_ptr<void>> keptUntilReleaseAll_ VELOTRIX_GUARDED_BY(lock_);
  platform::Mutex editionLock_;
  int32_t edition_ VELOTRIX_GUARDED_BY(editionLock_) = -1;  // -1 until "pro.dat" was looked for
  std::atomic<bool> scratchFlag_{false};
  // A per-account sub-cache was handed out while no account was known.
  std::atomic<bool> madeWithoutAccount_{false};
  // The logged-in account was known when the user data folder was last built; false again after
  // a log-out.
  std::atomic<bool> accountKnown_{false};
  std::atomic<bool> fetchingGroups_{false};
  std::atomic<bool> fetchingFriends_{false};
  std::atomic<int> scratchNumberA_{5};
  std::atomic<int> scratchNumberB_{5};
  // The logged-in account's spool; before the writer threads, whose links reach it.
  AccountSpool spool_;
  DBWriterThreads writerThreads_;
  platform::Mutex folderLock_;
  // The logged-in account's folder, GBK; empty until built, and again after a log-out.
  std::string userDataDir_ VELOTRIX_GUARDED_BY(folderLock_);
  platform::Mutex msgDbOpenLock_;
  const int32_t language_;  // the user-interface language, read at construction
  // Installed as the process's compaction listener from the construction to the destruction:
  // posts UICODE_COMPACTION_STARTED and _ENDED on the result queue.
  std::shared_ptr<db::CompactionListener> compactionNotices_;
};

}  // namespace velotrix
