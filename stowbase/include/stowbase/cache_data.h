// ICacheData: the cache root of the data manager. Through it every library reaches the sub-caches,
// the data folders, the edition and language, and the lifecycle of the four database writer
// threads. Handed out by GetCacheDataInstance; only ReleaseCacheDataInstance destroys it. Its own
// operations are safe from any thread; what a sub-cache promises is in its header.
//
// The sub-cache getters return the existing sub-cache or create it (once, however many threads
// ask at the same time). The root owns every sub-cache: a caller holds the pointer only until the
// matching release (ReleaseLogOut or ReleaseAll release most of them). A getter returns null only
// when the sub-cache cannot be built in this root. Operations beyond the first few have bodies
// that answer as a root holding nothing, so that fakes stay small.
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

  // Final release: the writer threads write every entry waiting in their queues and stop, every
  // open database is closed, then every sub-cache is released.
  virtual void ReleaseAll() = 0;
  // Log-out release: the writer threads (when started) drain their queues into the leaving
  // account's files and stop, every open per-account database and common.db are closed, and the
  // per-account sub-caches released. The root stays.
  virtual void ReleaseLogOut() = 0;
  // Builds the system caches (each loads its part of sys.db), then closes sys.db.
  virtual void LoadSysCaches() {}
  // Closes the archive Record.db (no VACUUM).
  virtual void CloseRecordDB() {}
  // Spare values, stored and returned: a flag (false) and two numbers (5).
  virtual void SetScratchFlag(bool flag) {}
  virtual bool GetScratchFlag() { return false; }
  virtual int GetScratchNumberA() { return 5; }
  virtual void SetScratchNumberA(int number) {}
  virtual int GetScratchNumberB() { return 5; }
  virtual void SetScratchNumberB(int number) {}

  virtual INetStatusCache* GetNetStatusCache() { return nullptr; }
  virtual void ReleaseNetStatusCache() {}
  virtual IHotKeyCache* GetHotKeyCache() { return nullptr; }
  virtual void ReleaseHotKeyCache() {}
  virtual IProxyInfo* GetProxyInfo() { return nullptr; }
  virtual void ReleaseProxyInfo() {}
  virtual ILastLogin* GetLastLogin() { return nullptr; }
  virtual void ReleaseLastLogin() {}
  virtual ILoginUserCache* GetLoginUserCache() { return nullptr; }
  virtual void ReleaseLoginUserCache() {}
  virtual ICommonSet* GetCommonSet() { return nullptr; }
  virtual void ReleaseCommonSet() {}
  virtual IEmotionShow* GetEmotionShow() { return nullptr; }
  virtual void ReleaseEmotionShow() {}
  virtual IMsgRemindingSet* GetMsgRemindingSet() { return nullptr; }
  virtual void ReleaseMsgRemindingSet() {}
  virtual IQuickReplySet* GetQuickReplySet() { return nullptr; }
  virtual void ReleaseQuickReplySet() {}
  virtual IAutoReplySet* GetAutoReplySet() { return nullptr; }
  virtual void ReleaseAutoReplySet() {}
  virtual ISysHotKey* GetSysHotKey() { return nullptr; }
  virtual void ReleaseSysHotKey() {}
  virtual ICacheSys* GetCacheSys() { return nullptr; }
  virtual void ReleaseCacheSys() {}
  virtual IPlatform* GetPlatform() { return nullptr; }
  virtual void ReleasePlatform() {}
  virtual IRenewer* GetRenewer() { return nullptr; }
  virtual void ReleaseRenewer() {}
  virtual ISysEmotionShow* GetSysEmotionShow() { return nullptr; }
  virtual void ReleaseSysEmotionShow() {}
  virtual ISysHeadImage* GetSysHeadImage() { return nullptr; }
  virtual void ReleaseSysHeadImage() {}
  virtual ISysGroupType* GetSysGroupType() { return nullptr; }
  virtual void ReleaseSysGroupType() {}
  // Built for the root's language (GetLanguage); the argument is not used.
  virtual ICacheQZInfo* GetCacheQZInfo(int lcid) { return nullptr; }
  virtual void ReleaseCacheQZInfo() {}
  virtual ICacheAccountSecurity* GetCacheAccountSecurity() { return nullptr; }
  virtual void ReleaseCacheAccountSecurity() {}
  virtual ICacheTConfig* GetCacheTConfig() { return nullptr; }
  virtual void ReleaseCacheTConfig() {}
  // Built for the language (an LCID) of the call that creates it; later arguments are not used.
  virtual ICacheSkinMgr* GetCacheSkinMgr(int lcid) { return nullptr; }
  virtual void ReleaseCacheSkinMgr() {}
  virtual ISensitiveWord* GetSensitiveWord() { return nullptr; }
  virtual void ReleaseSensitiveWord() {}
  virtual ICacheLastChatTime* GetCacheLastChatTime() { return nullptr; }
  virtual void ReleaseCacheLastChatTime() {}
  virtual ICacheFriend* GetCacheFriend() = 0;
  virtual void ReleaseCacheFriend() {}
  virtual ICacheGroup* GetCacheGroup() { return nullptr; }
  virtual void ReleaseCacheGroup() {}
  virtual ICachePersonSet* GetCachePersonSet() { return nullptr; }
  virtual void ReleaseCachePersonSet() {}
  virtual IBulletinMsg* GetBulletinMsg() = 0;
  virtual void ReleaseBulletinMsg() {}
  // The chat history cache. When none exists, MsgDB.db is opened first in `folder` (GBK; empty:
  // the user data folder), unless its access object exists already, which keeps its folder.
  virtual IChatRecord* GetChatRecordIn(const std::string& folder) { return GetChatRecord(); }
  virtual IChatRecord* GetChatRecord() = 0;
  virtual void ReleaseChatRecord() {}
  virtual IChatImage* GetChatImage() { return nullptr; }
  virtual void ReleaseChatImage() {}
  virtual IExportRequestMsg* GetExportRequestMsg() { return nullptr; }
  virtual void ReleaseExportRequestMsg() {}
  virtual IExportChatMsg* GetExportChatMsg() { return nullptr; }
  virtual void ReleaseExportChatMsg() {}
  virtual IExportGroupMsg* GetExportGroupMsg() { return nullptr; }
  virtual void ReleaseExportGroupMsg() {}
  virtual IExportChatImage* GetExportChatImage() { return nullptr; }
  virtual void ReleaseExportChatImage() {}
  virtual IExportGroupImage* GetExportGroupImage() { return nullptr; }
  virtual void ReleaseExportGroupImage() {}
  virtual ISelfHeadImage* GetSelfHeadImage() { return nullptr; }
  virtual void ReleaseSelfHeadImage() {}
  virtual ICacheMyGroup* GetCacheMyGroup() = 0;
  virtual void ReleaseCacheMyGroup() {}
  virtual ICacheMyGroupMsg* GetCacheMyGroupMsg() = 0;
  virtual void ReleaseCacheMyGroupMsg() {}
  virtual IMyGroupChatImage* GetMyGroupChatImage() { return nullptr; }
  virtual void ReleaseMyGroupChatImage() {}
  virtual ICacheP2P* GetCacheP2P() { return nullptr; }
  virtual void ReleaseCacheP2P() {}

  // Opens common.db when needed and compacts it ("VACUUM").
  virtual void CompactCommonDB() {}
  // Closes every database but the archive: user.db, sys.db, MsgDB.db, group.db, groupmsg.db and
  // common.db, each only when open (the per-account ones compacted first).
  virtual void CloseAllDBs() = 0;

  // Data folders, GBK text. Each is created (with its parents) when missing; a folder that cannot
  // be had is returned empty, so nothing is opened in a wrong place.
  // The edition's machine-wide folder (sys.db), ending with "\".
  virtual void GetSysDataDir(std::string& folder) { folder.clear(); }
  // The edition's folder of the user (common.db), ending with "\".
  virtual void GetCommonDataDir(std::string& folder) { folder.clear(); }
  // The logged-in account's folder (user.db and the history databases), without an ending "\";
  // built first when it is empty. Empty while no account is known.
  virtual void GetUserDataDir(std::string& folder) { folder.clear(); }
  // The account's private temporary folder (Record.db): the temporary folder's
  // "\QZ2012tmp_<user id>", mode 0700; empty when it is not private to the user.
  virtual void GetTempDir(std::string& folder) { folder.clear(); }
  // The edition number of "pro.dat" beside the program (0 when it cannot be read), read once.
  virtual int GetProductType() { return 0; }
  // Fetch-in-progress flags: the Switch raises the friends flag before asking for the list again;
  // the response decoders lower each at the end of its list.
  virtual void SetFetchingGroups(bool fetching) {}
  virtual bool IsFetchingGroups() { return false; }
  virtual void SetFetchingFriends(bool fetching) {}
  virtual bool IsFetchingFriends() { return false; }
  // Starts UserInfoThread, GroupUserInfoThread, UserMsgDBThread and GroupMsgDBThread in that
  // order (one already running is not started again) and records them as started. Non-zero when
  // the last of them runs, 0 when it could not be created.
  virtual int StartDBThreads() = 0;
  // Rebuilds the user data folder from the message folder and the logged-in account.
  virtual void BuildUserDataDir() {}
  // The user-interface language fixed when the root was built: 2052 Chinese, 1033 English.
  virtual int GetLanguage() { return 2052; }
};

}  // namespace velotrix
