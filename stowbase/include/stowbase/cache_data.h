// ICacheData: the cache root of the data manager. Through it every library reaches the sub-caches,
// the data folders, the edition and language, and the lifecycle of the four database writer
// threads. Handed out by GetCacheDataInstance; only ReleaseCacheDataInstance destroys it. Its own
// operations are safe from any thread; what a sub-cache promises is in its header.
//
// The sub-cache getters return the existing sub-cache or create it (once, however many threads
// ask at the same time). The root owns every sub-cache: a caller holds the pointer only until the
// matching release (ReleaseLogOut or ReleaseAll release most of them). The peer-to-peer
// blackboard and the login user's cache are the exception: the peer hub's threads use them across
// log-outs, so one handed out stays valid until ReleaseAll, while a release (ReleaseLogOut's
// included) leaves the next getter an empty one. The two group archive objects (GetExportGroupMsg,
// GetExportGroupImage) hold nothing of an account: neither ReleaseLogOut nor ReleaseAll releases
// them, only their own releasers (and the end of the root). A getter returns null only when the
// sub-cache cannot be built in this root. Every operation is pure; NullCacheData
// (stowbase/testing/null_cache_data.h) answers as a root holding nothing, for small fakes.
#pragma once

#include <string>

namespace velotrix {

class IAutoReplySet;
class IBulletinMsg;
class ICacheAccountSecurity;
class ICacheFriend;
class ICacheGroup;
class ICacheLastChatTime;
class ICacheMyGroup;
class ICacheMyGroupMsg;
class ICacheP2P;
class ICachePersonSet;
class ICacheQZInfo;
class ICacheSkinMgr;
class ICacheSys;
class ICacheTConfig;
class IChatImage;
class IChatRecord;
class ICommonSet;
class IEmotionShow;
class IExportChatImage;
class IExportChatMsg;
class IExportGroupImage;
class IExportGroupMsg;
class IExportRequestMsg;
class IHotKeyCache;
class ILastLogin;
class ILoginUserCache;
class IMsgRemindingSet;
class IMyGroupChatImage;
class INetStatusCache;
class IPlatform;
class IProxyInfo;
class IQuickReplySet;
class IRenewer;
class ISelfHeadImage;
class ISensitiveWord;
class ISysEmotionShow;
class ISysGroupType;
class ISysHeadImage;
class ISysHotKey;

class ICacheData {
 public:
  virtual ~ICacheData() = default;

  // Final release: the writer threads write every entry waiting in their queues and stop (what
  // they could not store goes to the account's spool, as at a log-out), every open database is
  // closed, then every sub-cache is released.
  virtual void ReleaseAll() = 0;
  // Log-out release: the writer threads (when started) drain their queues into the leaving
  // account's files and stop, by the release's deadline; what they could not store by then goes
  // to the account's spool, on disk, for its next login in any process (told as UICODE_SPOOLED,
  // or as UICODE_WRITES_GIVEN_UP when the spool refuses it). Then every open per-account database
  // and common.db are closed (a call of another thread still running on one ends first, on the
  // file it began with), and the per-account sub-caches released. The root stays.
  virtual void ReleaseLogOut() = 0;
  // Builds the system caches (each loads its part of sys.db), then closes sys.db.
  virtual void LoadSysCaches() = 0;
  // Closes the archive Record.db (no VACUUM).
  virtual void CloseRecordDB() = 0;
  // Spare values, stored and returned: a flag (false) and two numbers (5).
  virtual void SetScratchFlag(bool flag) = 0;
  virtual bool GetScratchFlag() = 0;
  virtual int GetScratchNumberA() = 0;
  virtual void SetScratchNumberA(int number) = 0;
  virtual int GetScratchNumberB() = 0;
  virtual void SetScratchNumberB(int number) = 0;

  virtual INetStatusCache* GetNetStatusCache() = 0;
  virtual void ReleaseNetStatusCache() = 0;
  virtual IHotKeyCache* GetHotKeyCache() = 0;
  virtual void ReleaseHotKeyCache() = 0;
  virtual IProxyInfo* GetProxyInfo() = 0;
  virtual void ReleaseProxyInfo() = 0;
  virtual ILastLogin* GetLastLogin() = 0;
  virtual void ReleaseLastLogin() = 0;
  virtual ILoginUserCache* GetLoginUserCache() = 0;
  virtual void ReleaseLoginUserCache() = 0;
  virtual ICommonSet* GetCommonSet() = 0;
  virtual void ReleaseCommonSet() = 0;
  virtual IEmotionShow* GetEmotionShow() = 0;
  virtual void ReleaseEmotionShow() = 0;
  virtual IMsgRemindingSet* GetMsgRemindingSet() = 0;
  virtual void ReleaseMsgRemindingSet() = 0;
  virtual IQuickReplySet* GetQuickReplySet() = 0;
  virtual void ReleaseQuickReplySet() = 0;
  virtual IAutoReplySet* GetAutoReplySet() = 0;
  virtual void ReleaseAutoReplySet() = 0;
  virtual ISysHotKey* GetSysHotKey() = 0;
  virtual void ReleaseSysHotKey() = 0;
  virtual ICacheSys* GetCacheSys() = 0;
  virtual void ReleaseCacheSys() = 0;
  virtual IPlatform* GetPlatform() = 0;
  virtual void ReleasePlatform() = 0;
  virtual IRenewer* GetRenewer() = 0;
  virtual void ReleaseRenewer() = 0;
  virtual ISysEmotionShow* GetSysEmotionShow() = 0;
  virtual void ReleaseSysEmotionShow() = 0;
  virtual ISysHeadImage* GetSysHeadImage() = 0;
  virtual void ReleaseSysHeadImage() = 0;
  virtual ISysGroupType* GetSysGroupType() = 0;
  virtual void ReleaseSysGroupType() = 0;
  // Built for the root's language (GetLanguage); the argument is not used.
  virtual ICacheQZInfo* GetCacheQZInfo(int lcid) = 0;
  virtual void ReleaseCacheQZInfo() = 0;
  virtual ICacheAccountSecurity* GetCacheAccountSecurity() = 0;
  virtual void ReleaseCacheAccountSecurity() = 0;
  virtual ICacheTConfig* GetCacheTConfig() = 0;
  virtual void ReleaseCacheTConfig() = 0;
  // Built for the language (an LCID) of the call that creates it; later arguments are not used.
  virtual ICacheSkinMgr* GetCacheSkinMgr(int lcid) = 0;
  virtual void ReleaseCacheSkinMgr() = 0;
  virtual ISensitiveWord* GetSensitiveWord() = 0;
  virtual void ReleaseSensitiveWord() = 0;
  virtual ICacheLastChatTime* GetCacheLastChatTime() = 0;
  virtual void ReleaseCacheLastChatTime() = 0;
  virtual ICacheFriend* GetCacheFriend() = 0;
  virtual void ReleaseCacheFriend() = 0;
  virtual ICacheGroup* GetCacheGroup() = 0;
  virtual void ReleaseCacheGroup() = 0;
  virtual ICachePersonSet* GetCachePersonSet() = 0;
  virtual void ReleaseCachePersonSet() = 0;
  virtual IBulletinMsg* GetBulletinMsg() = 0;
  virtual void ReleaseBulletinMsg() = 0;
  // The chat history cache. When none exists, MsgDB.db is opened first in `folder` (GBK; empty:
  // the user data folder), unless its access object exists already, which keeps its folder.
  virtual IChatRecord* GetChatRecordIn(const std::string& folder) = 0;
  virtual IChatRecord* GetChatRecord() = 0;
  virtual void ReleaseChatRecord() = 0;
  virtual IChatImage* GetChatImage() = 0;
  virtual void ReleaseChatImage() = 0;
  virtual IExportRequestMsg* GetExportRequestMsg() = 0;
  virtual void ReleaseExportRequestMsg() = 0;
  virtual IExportChatMsg* GetExportChatMsg() = 0;
  virtual void ReleaseExportChatMsg() = 0;
  virtual IExportGroupMsg* GetExportGroupMsg() = 0;
  virtual void ReleaseExportGroupMsg() = 0;
  virtual IExportChatImage* GetExportChatImage() = 0;
  virtual void ReleaseExportChatImage() = 0;
  virtual IExportGroupImage* GetExportGroupImage() = 0;
  virtual void ReleaseExportGroupImage() = 0;
  virtual ISelfHeadImage* GetSelfHeadImage() = 0;
  virtual void ReleaseSelfHeadImage() = 0;
  virtual ICacheMyGroup* GetCacheMyGroup() = 0;
  virtual void ReleaseCacheMyGroup() = 0;
  virtual ICacheMyGroupMsg* GetCacheMyGroupMsg() = 0;
  virtual void ReleaseCacheMyGroupMsg() = 0;
  virtual IMyGroupChatImage* GetMyGroupChatImage() = 0;
  virtual void ReleaseMyGroupChatImage() = 0;
  virtual ICacheP2P* GetCacheP2P() = 0;
  virtual void ReleaseCacheP2P() = 0;

  // Opens common.db when needed and compacts it ("VACUUM") on the connection the settings caches
  // use, which they go on using meanwhile.
  virtual void CompactCommonDB() = 0;
  // Closes every database but the archive: user.db, sys.db, MsgDB.db, group.db, groupmsg.db and
  // common.db, each only when open (the per-account ones compacted first).
  virtual void CloseAllDBs() = 0;
  // Ours: interrupts every history read running now on MsgDB.db's reading connections (the chat
  // history views, searches and counts, also of a file a release is closing), so that a log-out
  // or an exit need not wait for a long one. Each fails as a read that could not be made: no
  // rows, a count left as it was (-1 where the caller set it so), an "is there" answered false.
  // Reads that take their connection after the call are not affected; one that has to read on
  // the writer's connection (no reading connection could be opened) is not interrupted, nor are
  // the group views, which read on groupmsg.db's only connection. Returns at once, never waiting
  // for a read; safe from any thread at any time, also while no read runs.
  virtual void InterruptHistoryReads() = 0;
  // Ours: the notices of what the login took from the account's spool (UICODE_SPOOL_REPLAYED,
  // then the messages never shown: UICODE_NEW_MESSAGE per sender, UICODE_SPOOL_GROUP_MSG per
  // group) go on the result queue, once: the hub calls it once the login has completed. Safe from
  // any thread.
  virtual void PostSpoolNotices() = 0;

  // Data folders, GBK text. Each is created (with its parents) when missing; a folder that cannot
  // be had is returned empty, so nothing is opened in a wrong place.
  // The edition's machine-wide folder (sys.db), ending with "\".
  virtual void GetSysDataDir(std::string& folder) = 0;
  // The edition's folder of the user (common.db), ending with "\".
  virtual void GetCommonDataDir(std::string& folder) = 0;
  // The logged-in account's folder (user.db and the history databases), without an ending "\";
  // built first when it is empty. Empty while no account is known.
  virtual void GetUserDataDir(std::string& folder) = 0;
  // The account's private temporary folder (Record.db): the temporary folder's
  // "\QZ2012tmp_<user id>", mode 0700; empty when it is not private to the user.
  virtual void GetTempDir(std::string& folder) = 0;
  // The edition number of "pro.dat" beside the program (0 when it cannot be read), read once.
  virtual int GetProductType() = 0;
  // Fetch-in-progress flags: the Switch raises the friends flag before asking for the list again;
  // the response decoders lower each at the end of its list.
  virtual void SetFetchingGroups(bool fetching) = 0;
  virtual bool IsFetchingGroups() = 0;
  virtual void SetFetchingFriends(bool fetching) = 0;
  virtual bool IsFetchingFriends() = 0;
  // Starts UserInfoThread, GroupUserInfoThread, UserMsgDBThread and GroupMsgDBThread in that
  // order (one already running is not started again) and records them as started. Non-zero when
  // the last of them runs, 0 when it could not be created.
  virtual int StartDBThreads() = 0;
  // Rebuilds the user data folder from the message folder and the logged-in account. Then, at the
  // account's first login of a session, its spool is opened and what it holds is queued ahead of
  // everything in its order, before the server's messages are looked up: messages, read marks and
  // deletes into the message queues (the messages never shown into the caches' memory as new
  // ones), the saves of user.db and group.db ahead of their queues' own.
  virtual void BuildUserDataDir() = 0;
  // The user-interface language fixed when the root was built: 2052 Chinese, 1033 English.
  virtual int GetLanguage() = 0;
};

}  // namespace velotrix
