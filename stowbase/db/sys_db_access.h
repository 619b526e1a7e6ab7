// CSysDBAccess: the access object of sys.db, the machine-wide database of one edition. It opens the
// file, creates or upgrades its schema, writes the default rows of its thirteen tables and carries
// out the queries and updates of the system caches. It takes no lock of its own: the system caches
// serialise their calls (one thread at a time per object), the ORM serialises the statements on
// the one connection, and the process-wide instance is shared by its users, so a release never
// frees it under one of them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db_access_util.h"
#include "public/crit_sec.h"
#include "schema/sys_db.h"
#include "stowbase/cache_sys.h"
#include "stowbase/sys_db_records.h"

namespace velotrix {

// What the access object asks of the cache root. The cache root installs one with
// CSysDBAccess::SetLinks; tests pass their own to the constructor. Called on the thread of the
// access operation; GetSysDataDir and GetProductType run while the instance is being created and
// must not call CSysDBAccess::GetInstance.
class SysDBLinks {
 public:
  virtual ~SysDBLinks() = default;
  // The folder of sys.db (ICacheData::GetSysDataDir): GBK text ending with "\"; empty when unknown.
  virtual std::string GetSysDataDir() = 0;
  // The edition number of "pro.dat" (ICacheData::GetProductType): 4 internal, 5 English, any other
  // value a Chinese edition. The fillers read it when they write.
  virtual int32_t GetProductType() = 0;
  // The install type the system cache read from "Config_" (ICacheSys::GetInstallType); nullopt
  // while none was read. The per-edition loaders and setters select by it.
  virtual std::optional<int32_t> GetInstallType() = 0;
};

class CSysDBAccess {
 public:
  // The process-wide instance, created (and sys.db opened) on the first call, under a lock. It is
  // built on the links installed by SetLinks; without one its database stays absent and every
  // operation returns false. Never null. The caller shares it: it stays valid, and its file open,
  // for as long as the caller holds it.
  static std::shared_ptr<CSysDBAccess> GetInstance();
  // Lets go of the process-wide instance, so the next GetInstance opens the file again; sys.db
  // closes once no operation uses the old instance any more. Does nothing, and creates nothing,
  // when there is no instance.
  static void ReleaseInstance();
  // Hands the lock-wait deadline of a session's end (litesql::Database::setLockWaitDeadline,
  // platform-clock microseconds) to the instance's connections, those it opens from now on
  // included; nothing when there is no instance. Any thread.
  static void SetInstanceLockWaitDeadline(uint64_t deadlineMicros);
  // The same for this object's connections.
  void SetLockWaitDeadline(uint64_t deadlineMicros) { holder_.SetLockWaitDeadline(deadlineMicros); }
  // The links of the instances GetInstance creates from now on (the current instance keeps its
  // own).
  static void SetLinks(std::shared_ptr<SysDBLinks> links);

  // Runs Open with `links` (null: no database).
  explicit CSysDBAccess(std::shared_ptr<SysDBLinks> links);
  ~CSysDBAccess();
  CSysDBAccess(const CSysDBAccess&) = delete;
  CSysDBAccess& operator=(const CSysDBAccess&) = delete;

  // Opens "<GetSysDataDir>\sys.db" (closing a database object it holds first). The constructor
  // runs it; it is not for an object that another thread may be using. A new file gets the
  // schema and every default row; a file whose schema changed is upgraded, emptied and refilled in
  // one transaction (on failure the old rows stay); an unchanged one is left as it is. True when
  // that ran to its end; false when the folder is unknown or the ORM failed (the database is kept
  // when only the refill failed; a file whose schema could not be made is not used).
  bool Open();
  // The thirteen fillers, each once, in table order; a failing one leaves its table without
  // defaults and the next still runs.
  void FillDefaultRows();

  // The open database object; null when the file could not be opened. Owned by this object.
  SysDatabase::SysDB* GetDatabase() { return db_; }

  // ---- Operations. Each returns true when it ran to its end and false when the database is
  // absent or an ORM error ended it; what it wrote into an output before the error stays. Loaders
  // add to the container they are given and never clear it. A loader that finds no row of its key
  // writes the default rows first: the whole set into an empty table, else only the default rows of
  // the missing key (none when the defaults have no such row), so repeated loads keep row counts
  // stable. ----

  // Update and configuration settings ("Renewer_", "Config_").
  // The four addresses of the install type's "Renewer_" row and the "version_" of "Config_".
  bool LoadRenewerRecord(RenewerRecord& record);
  // Writes the four addresses and, into "currentVersion_", the version, in the row that
  // LoadRenewerRecord reads (the install type's row, added when the defaults have none).
  bool SaveRenewerRecord(const RenewerRecord& record);
  bool SetRenewerVersionUrl(const std::string& url);
  bool SetRenewerVersionListUrl(const std::string& url);
  bool SetRenewerDownloadUrl(const std::string& url);
  bool SetRenewerReleaseDownloadUrl(const std::string& url);
  // Sets "version_" of the first "Config_" row; an empty table stays empty (true).
  bool SetConfigVersion(const std::string& version);
  bool FillRenewerDefaults();
  bool FillConfigDefaults();
  // A column of the first "Config_" row; false, the output untouched, when the table is empty.
  bool GetConfigFriendMax(int32_t& value);
  bool GetConfigUserGroupMax(int32_t& value);
  bool GetConfigRecentMax(int32_t& value);
  bool GetConfigBlackMax(int32_t& value);
  bool GetConfigGroupUserMax(int32_t& value);
  bool GetConfigCGroupMax(int32_t& value);
  bool GetConfigAddGroupMax(int32_t& value);
  bool GetConfigPicHeight(int32_t& value);
  bool GetConfigPicWeight(int32_t& value);
  bool GetConfigFaceUploadUrl(std::string& url);
  bool GetConfigFaceDownloadUrl(std::string& url);

  // Trade platforms ("PlatformInfo_").
  // Every platform by number (a later row of a number replaces an earlier one); account part at
  // its defaults.
  bool LoadPlatformMap(std::map<int32_t, PlatformLoginRecord>& platforms);
  // The platforms the install type offers, by ascending number: 0-2 for install types 0 to 2,
  // all but 4 for 3, only 4 for 4, only 5 for 5; another install type adds nothing (true).
  bool LoadPlatformList(std::vector<PlatformLoginRecord>& platforms);
  bool FillPlatformInfoDefaults();

  // Login statuses, group types and sensitive words.
  // Status code -> {code, name key, image name}; a later row of a code wins.
  bool LoadLoginStatuses(std::map<int32_t, HeadImageInfo>& statuses);
  // Type number -> {number, Chinese key, English key}; the first row of a number wins; an empty
  // table is not filled.
  bool LoadGroupTypes(std::map<int32_t, HeadImageInfo>& groupTypes);
  // Every word as UTF-16, in row order; an empty table is not filled.
  bool LoadSensitiveWords(std::vector<std::u16string>& words);
  bool FillLoginStatusDefaults();
  bool FillGroupTypeDefaults();
  // The words of the library's text resource 102 (105, which holds none, for product type 4).
  bool FillSensitiveWordDefaults();

  // Server address, system settings and skins.
  // installType = "installType_" of the first "Config_" row, 0 when there is none; unchanged on
  // failure.
  bool GetConfigInstallType(int32_t& installType);
  // The login server of the install type (GetConfigInstallType; false when that fails). The record
  // stays as it was when no row exists or the stored port is not a TCP port.
  bool LoadServer(ServerRecord& server);
  // Writes host and port into the row LoadServer reads (added when the defaults have none). False,
  // nothing written, for a port outside 0..65535.
  bool SetServer(const std::string& host, int32_t port);
  void FillServerInfoDefaults();
  bool FillSystemSettingDefaults();
  // The first "SystemSetting_" row.
  bool LoadSystemSetting(SystemSettingRecord& setting);
  bool FillSkinMgrDefaults();
  // The skin of the install type and language; "..\skin\main\config.xml", "..\skin\main.pkg" and
  // 2052 when there is none.
  bool LoadSkinPaths(std::string& debugPath, std::string& releasePath, int32_t& codeStyle,
                     int32_t lcid);

  // Web links ("QZURL_"): install type -> the addresses of the language lcid; a later row of an
  // install type wins.
  bool LoadQZUrls(std::map<int32_t, QZUrlRecord>& urls, int32_t lcid);
  bool FillQZUrlDefaults();

  // System emoticons, head images and hot keys. Emoticons and head images: the first row of a
  // number wins; hot keys: the last row of a type wins, every one with isHotKey true.
  bool LoadSysEmotions(std::map<int32_t, EmotionInfo>& emotions);
  bool LoadSysHeadImages(std::map<int32_t, HeadImageInfo>& headImages);
  bool LoadSysHotKeys(std::map<int32_t, HotKeyRecord>& hotKeys);
  bool FillSysEmotionDefaults();
  bool FillSysHeadImageDefaults();
  bool FillSysHotKeyDefaults();

 private:
  // After an upgrade: empties the thirteen tables and writes their defaults, in one transaction.
  // Throws the ORM's exceptions (the transaction is then rolled back).
  void RefillDefaultTables();
  // Deletes every row of the thirteen tables in table order; throws the ORM's exceptions.
  void ClearDefaultTables();
  // The install type of the per-edition rows: the links'; nullopt when it has none.
  std::optional<int32_t> InstallType();
  // One column of the first "Config_" row, through `read`; false when the table is empty.
  template <class Read>
  bool ReadFirstConfig(Read read);
  // Stores `apply` into the install type's "Renewer_" row.
  template <class Apply>
  bool ChangeRenewerRow(Apply apply);

  // How holder_ opens sys.db.
  db::OpenRecipe<SysDatabase::SysDB> Recipe();

  std::shared_ptr<SysDBLinks> links_;  // null: no database
  CCritSec openLock_;                  // held by every open
  // The open path every access object shares. The operations do not reopen through it: the
  // instance opens in its constructor, and a release makes the next GetInstance open anew.
  db::DatabaseHolder<SysDatabase::SysDB> holder_;
  // What the operations use: the database holder_ published at the last Open, or, while Open
  // fills or refills the file on this thread, the database being opened; null when none is open.
  // Written only by Open, which no other thread runs meanwhile.
  SysDatabase::SysDB* db_ = nullptr;
  // The last Open's refill of an upgraded file failed: the old rows stay, the file is usable.
  bool refillFailed_ = false;
};

}  // namespace velotrix
