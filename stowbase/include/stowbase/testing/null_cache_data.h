// NullCacheData: the cache root that holds nothing, for tests of other parts: every operation does
// nothing and answers as an empty root (false, 0, null, empty). A fake derives from it and
// overrides what its test looks at. Not thread-safe beyond what a derived fake adds.
#pragma once

#include <string>

#include "stowbase/cache_data.h"

namespace velotrix {

// Answers the whole ICacheData interface from constants and keeps no state, so a test root only
// has to override the calls its subject makes. Setters and Release calls have empty bodies;
// sub-cache getters return null, and the folder getters empty the caller's string. No call depends
// on an earlier one, so they may come in any order. One getter, GetChatRecordIn, goes through
// another virtual method and so follows a derived class's override. MessageCacheRoot adds fakes
// and test-owned caches on top of this, InterimCacheRoot real writer threads.
class NullCacheData : public ICacheData {
 public:
  // Empty because nothing is owned here. A derived root that starts threads has to override both
  // this and ReleaseLogOut, as InterimCacheRoot does to stop its writers.
  void ReleaseAll() override {}
  void ReleaseLogOut() override {}
  void LoadSysCaches() override {}
  void CloseRecordDB() override {}
  void SetScratchFlag(bool flag) override {}
  // The setter drops its argument, so this stays false even after SetScratchFlag(true).
  bool GetScratchFlag() override { return false; }
  // Starts and stays at 5, not 0: after SetScratchNumberA(9) it still answers 5. A test that needs
  // the number to stick must override both methods; number B behaves the same way.
  int GetScratchNumberA() override { return 5; }
  void SetScratchNumberA(int number) override {}
  int GetScratchNumberB() override { return 5; }
  void SetScratchNumberB(int number) override {}
  INetStatusCache* GetNetStatusCache() override { return nullptr; }
  void ReleaseNetStatusCache() override {}
  IHotKeyCache* GetHotKeyCache() override { return nullptr; }
  void ReleaseHotKeyCache() override {}
  IProxyInfo* GetProxyInfo() override { return nullptr; }
  void ReleaseProxyInfo() override {}
  ILastLogin* GetLastLogin() override { return nullptr; }
  void ReleaseLastLogin() override {}
  ILoginUserCache* GetLoginUserCache() override { return nullptr; }
  // Leaves a derived fake's object alone: MessageCacheRoot returns the address of its own member
  // from GetLoginUserCache, and that pointer stays valid after this call.
  void ReleaseLoginUserCache() override {}
  ICommonSet* GetCommonSet() override { return nullptr; }
  void ReleaseCommonSet() override {}
  IEmotionShow* GetEmotionShow() override { return nullptr; }
  void ReleaseEmotionShow() override {}
  IMsgRemindingSet* GetMsgRemindingSet() override { return nullptr; }
  void ReleaseMsgRemindingSet() override {}
  IQuickReplySet* GetQuickReplySet() override { return nullptr; }
  void ReleaseQuickReplySet() override {}
  IAutoReplySet* GetAutoReplySet() override { return nullptr; }
  void ReleaseAutoReplySet() override {}
  ISysHotKey* GetSysHotKey() override { return nullptr; }
  void ReleaseSysHotKey() override {}
  ICacheSys* GetCacheSys() override { return nullptr; }
  void ReleaseCacheSys() override {}
  IPlatform* GetPlatform() override { return nullptr; }
  void ReleasePlatform() override {}
  IRenewer* GetRenewer() override { return nullptr; }
  void ReleaseRenewer() override {}
  ISysEmotionShow* GetSysEmotionShow() override { return nullptr; }
  void ReleaseSysEmotionShow() override {}
  ISysHeadImage* GetSysHeadImage() override { return nullptr; }
  void ReleaseSysHeadImage() override {}
  ISysGroupType* GetSysGroupType() override { return nullptr; }
  void ReleaseSysGroupType() override {}
  // The lcid is ignored, so every language gets the same answer.
  ICacheQZInfo* GetCacheQZInfo(int lcid) override { return nullptr; }
  void ReleaseCacheQZInfo() override {}
  ICacheAccountSecurity* GetCacheAccountSecurity() override { return nullptr; }
  void ReleaseCacheAccountSecurity() override {}
  ICacheTConfig* GetCacheTConfig() override { return nullptr; }
  void ReleaseCacheTConfig() override {}
  ICacheSkinMgr* GetCacheSkinMgr(int lcid) override { return nullptr; }
  void ReleaseCacheSkinMgr() override {}
  ISensitiveWord* GetSensitiveWord() override { return nullptr; }
  void ReleaseSensitiveWord() override {}
  ICacheLastChatTime* GetCacheLastChatTime() override { return nullptr; }
  void ReleaseCacheLastChatTime() override {}
  ICacheFriend* GetCacheFriend() override { return nullptr; }
  void ReleaseCacheFriend() override {}
  ICacheGroup* GetCacheGroup() override { return nullptr; }
  void ReleaseCacheGroup() override {}
  ICachePersonSet* GetCachePersonSet() override { return nullptr; }
  void ReleaseCachePersonSet() override {}
  // Callers must check for null: DrainMessageQueue skips the write then, yet still takes the item
  // off the queue and counts it.
  IBulletinMsg* GetBulletinMsg() override { return nullptr; }
  void ReleaseBulletinMsg() override {}
  // Ignores the folder and calls the virtual getter, so overriding GetChatRecord alone serves
  // both. With MessageCacheRoot, setting chats makes any folder return that same object.
  IChatRecord* GetChatRecordIn(const std::string& folder) override { return GetChatRecord(); }
  IChatRecord* GetChatRecord() override { return nullptr; }
  void ReleaseChatRecord() override {}
  IChatImage* GetChatImage() override { return nullptr; }
  void ReleaseChatImage() override {}
  IExportRequestMsg* GetExportRequestMsg() override { return nullptr; }
  void ReleaseExportRequestMsg() override {}
  IExportChatMsg* GetExportChatMsg() override { return nullptr; }
  void ReleaseExportChatMsg() override {}
  IExportGroupMsg* GetExportGroupMsg() override { return nullptr; }
  void ReleaseExportGroupMsg() override {}
  IExportChatImage* GetExportChatImage() override { return nullptr; }
  void ReleaseExportChatImage() override {}
  IExportGroupImage* GetExportGroupImage() override { return nullptr; }
  void ReleaseExportGroupImage() override {}
  ISelfHeadImage* GetSelfHeadImage() override { return nullptr; }
  void ReleaseSelfHeadImage() override {}
  ICacheMyGroup* GetCacheMyGroup() override { return nullptr; }
  void ReleaseCacheMyGroup() override {}
  ICacheMyGroupMsg* GetCacheMyGroupMsg() override { return nullptr; }
  void ReleaseCacheMyGroupMsg() override {}
  IMyGroupChatImage* GetMyGroupChatImage() override { return nullptr; }
  void ReleaseMyGroupChatImage() override {}
  ICacheP2P* GetCacheP2P() override { return nullptr; }
  void ReleaseCacheP2P() override {}
  void CompactCommonDB() override {}
  void InterruptHistoryReads() override {}
  void PostSpoolNotices() override {}
  void CloseAllDBs() override {}
  // Clearing matters because the result is an out parameter: a string reused from an earlier call
  // would otherwise keep its old path.
  void GetSysDataDir(std::string& folder) override { folder.clear(); }
  void GetCommonDataDir(std::string& folder) override { folder.clear(); }
  void GetUserDataDir(std::string& folder) override { folder.clear(); }
  void GetTempDir(std::string& folder) override { folder.clear(); }
  int GetProductType() override { return 0; }
  void SetFetchingGroups(bool fetching) override {}
  // Remains false after SetFetchingGroups(true), since the setter stores nothing.
  bool IsFetchingGroups() override { return false; }
  void SetFetchingFriends(bool fetching) override {}
  bool IsFetchingFriends() override { return false; }
  // Starts no thread, so queued writes stay where they are until the test takes them out, for
  // example with DrainMessageQueue.
  int StartDBThreads() override { return 0; }
  void BuildUserDataDir() override {}
  // A fixed non-zero language, the same value FakeHistoryLinks starts with.
  int GetLanguage() override { return 2052; }
};

}  // namespace velotrix
