// ICacheData: the cache root of the data manager. Through it every library reaches the sub-caches
// and the lifecycle of the four database writer threads. Handed out by GetCacheDataInstance; only
// ReleaseCacheDataInstance destroys it. Its own operations are safe from any thread; what a
// sub-cache promises is in its header.
#pragma once

namespace velotrix {

class IBulletinMsg;
class ICacheFriend;
class ICacheMyGroup;
class ICacheMyGroupMsg;
class IChatRecord;
class ICacheP2P;
class ICacheSys;
class ILoginUserCache;
class INetStatusCache;
class IProxyInfo;

class ICacheData {
 public:
  virtual ~ICacheData() = default;

  // Final release: when the writer threads were started, they write every entry waiting in their
  // queues, stop (in start order) and every database is closed; then every sub-cache is released.
  virtual void ReleaseAll() = 0;
  // Log-out release: as ReleaseAll for the threads, then the per-account databases are closed and
  // the per-account sub-caches released. The root stays.
  virtual void ReleaseLogOut() = 0;
  // Starts UserInfoThread, GroupUserInfoThread, UserMsgDBThread and GroupMsgDBThread in that
  // order (one already running is not started again) and records them as started. Non-zero when
  // the last of them runs, 0 when it could not be created.
  virtual int StartDBThreads() = 0;
  // Closes every database but the archive.
  virtual void CloseAllDBs() = 0;

  // The sub-caches, each created on first use and kept until the root releases it. The root owns
  // them; callers hold a pointer only until the matching release. Null when none can be made.
  virtual ICacheFriend* GetCacheFriend() = 0;
  virtual ICacheMyGroup* GetCacheMyGroup() = 0;
  virtual IBulletinMsg* GetBulletinMsg() = 0;
  virtual IChatRecord* GetChatRecord() = 0;
  virtual ICacheMyGroupMsg* GetCacheMyGroupMsg() = 0;

  // The sub-caches the server session reads, as above; null from a root that does not hold them.
  virtual INetStatusCache* GetNetStatusCache() { return nullptr; }
  virtual IProxyInfo* GetProxyInfo() { return nullptr; }
  virtual ICacheSys* GetCacheSys() { return nullptr; }
  virtual ICacheP2P* GetCacheP2P() { return nullptr; }
  // The login user cache the request builders read, as above.
  virtual ILoginUserCache* GetLoginUserCache() { return nullptr; }
  // The friend-list re-fetch flag: the Switch raises it before asking for the list again, the
  // end of the list lowers it. Nothing to keep in a root that holds no contact cache.
  virtual void SetFetchingFriends(bool fetching) {}
};

}  // namespace velotrix
