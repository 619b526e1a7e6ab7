// CCommonDBAccess: the access object of common.db, the settings database of one Windows user
// (saved sign-in accounts and the last sign-in, general settings and main window state, each
// account's replies, hot keys, reminder sounds and personal settings, the proxy, account
// security). One instance per process, created under a lock by GetInstance and shared by its
// users, so a release or a reopen never frees it or its connection under an operation of another
// thread. The settings caches serialise their own calls; the ORM serialises the statements on the
// one connection; the object's open lock serialises opening. When an open failed where the file
// could be named (a full disk), the next operation opens it again first, so a file whose making
// was refused is made whole, default rows and all, once there is room.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db_access_util.h"
#include "litesql/datasource.h"
#include "public/crit_sec.h"
#include "schema/common_db.h"
#include "stowbase/proxy_info.h"
#include "stowbase/settings_records.h"

namespace velotrix {

// What the access object asks of the caches and of the machine. The cache root installs one for
// the singleton; tests pass their own. Called from the thread of the operation that needs it,
// never while a transaction of the access object is open. The folder is asked before the open
// takes the object's open lock; the other calls of an open run under it (never under the lock of
// the instance slot): they may reach GetInstance again (and get the instance being opened, not
// yet open), but must not wait for a lock whose holder waits for this file's open.
class CommonDBLinks {
 public:
  virtual ~CommonDBLinks() = default;
  // The folder of common.db, GBK text ending in "\"; empty while none is known (nothing opens).
  virtual std::string GetCommonDataDir() = 0;
  // The edition number (pro.dat), the user-interface language code and the install type of sys.db.
  virtual int32_t GetProductType() = 0;
  virtual int32_t GetLanguage() = 0;
  virtual int32_t GetInstallType() = 0;
  // The signed-in account's id, and its folder (GBK, ending in "\"; empty when no name is known).
  virtual int32_t GetUserID() = 0;
  virtual std::string GetUserFolder() = 0;
  // The signed-in account's saved busyAutoReply and quickReply settings; ClearQuickReply turns the
  // latter off and saves the account's settings row (through SavePersonSet).
  virtual bool GetBusyAutoReply() = 0;
  virtual bool GetQuickReply() = 0;
  virtual void ClearQuickReply() = 0;

  // The machine; the defaults ask the system (public/path_helpers.h, public/system_helpers.h).
  // The serial number of the volume of the user's application data (0 when unknown).
  virtual uint32_t GetVolumeSerial();
  // The Windows user's name (empty when unknown).
  virtual std::u16string GetWindowsUserName();
  // The documents folder without a trailing "\".
  virtual std::u16string GetDocumentsFolder();
  // The folder of the running program with its trailing "\".
  virtual std::u16string GetExeDir();
};

class CCommonDBAccess {
 public:
  // The links of the instances GetInstance creates from now on (the current instance keeps its
  // own). Null (the start) stands for links that know no folder, so nothing is opened.
  static void SetLinks(std::shared_ptr<CommonDBLinks> links);

  // The instance, created and opened on the first call (under a lock: concurrent first calls
  // create one) and kept whatever the open gave, until ReleaseInstance. Never null. The caller
  // shares it: it stays valid, and its connection open, for as long as the caller holds it.
  static std::shared_ptr<CCommonDBAccess> GetInstance();
  // Lets go of the process-wide instance, so the next GetInstance makes a new one and opens the
  // file again; the file is closed (no VACUUM) once no operation uses the old one any more. Does
  // nothing, and creates nothing, when no instance exists.
  static void ReleaseInstance();
  // Hands the lock-wait deadline of a session's end (litesql::Database::setLockWaitDeadline,
  // platform-clock microseconds) to the instance's connections, those it opens from now on
  // included; nothing when there is no instance. Any thread.
  static void SetInstanceLockWaitDeadline(uint64_t deadlineMicros);
  // The same for this object's connections.
  void SetLockWaitDeadline(uint64_t deadlineMicros) { db_.SetLockWaitDeadline(deadlineMicros); }

  // An instance that is not yet open. Null links know no folder.
  explicit CCommonDBAccess(std::shared_ptr<CommonDBLinks> links);
  ~CCommonDBAccess();
  CCommonDBAccess(const CCommonDBAccess&) = delete;
  CCommonDBAccess& operator=(const CCommonDBAccess&) = delete;

  // Lets go of the connection held before, if any (it closes once the operations on it are done),
  // then opens common.db in the links' folder: a new file gets its schema and its three default
  // rows (proxy, general settings, account security), an old one is upgraded when needed. False
  // when the folder is unknown or the ORM failed while building the connection or the schema (a
  // failing default writer does not count); nothing is open then, and when the file could be
  // named the next operation opens it again (a file whose making failed then gets its default
  // rows after all).
  bool Open();
  // True while a database object is held. Every operation below fails without one, touching
  // nothing.
  bool IsOpen() const { return db_.Peek() != nullptr; }
  // The database object, or null; owned by this object, valid until the next Open or the
  // object's end. For tests.
  CommonDatabase::CommonDB* GetDatabase() { return db_.Peek().get(); }
  // Runs "VACUUM". False on an ORM error or when nothing is open.
  bool Vacuum();
  // Drops every table of common.db (the account-security cache's DropCommonDB). False when
  // nothing is open; a table that cannot be dropped is skipped.
  bool DeleteAllTables();

  // ---- account security ("AccountSecurity_") ----

  // The first row's serial number and Windows user name; both empty when the table is empty.
  // False on an ORM error, the texts then unchanged.
  bool GetAccountSecurity(std::string& mac, std::string& windowsUserName);
  // The first row takes both texts, or a row is inserted.
  bool SetAccountSecurity(const std::string& mac, const std::string& windowsUserName);
  // Inserts the machine's row: the volume serial number as unsigned decimal text, the Windows
  // user name in UTF-8. For a new file only.
  bool FillAccountSecurityDefaults();

  // ---- saved accounts ("LoginUserInfo_") and last sign-in ("LastLoginInfo_") ----

  // Appends each saved account that has a name and is not hidden to the list of its platform,
  // newest sign-in first. False on an ORM error, `accounts` then unchanged.
  bool LoadSavedAccounts(std::map<int32_t, std::vector<LoginUserRecord>>& accounts);
  // With `remove`, deletes the rows of the name on the platform; without, hides the first of them.
  bool DeleteSavedAccount(const std::string& userName, int32_t platformType, bool remove);
  bool ClearSavedAccounts();
  // After a sign-in: updates the row of the user id (keeping its head image; the built-in image
  // number only when 0 <= sysImage < 99) and shows it again, or inserts one. A record without a
  // user name writes nothing. The password is stored only when savePassword is set, else the
  // stored one is cleared.
  bool SaveAccount(const LoginUserRecord& account);
  // As SaveAccount, also storing image, sysImage (any value) and imageMd5.
  bool SetSavedAccountHeadImage(const LoginUserRecord& account);
  // The user name of the first row with the account number; `userName` unchanged without one.
  bool GetUserNameByNum(const std::string& userNum, std::string& userName);
  // Empties the first row's image and image MD5 of the user id.
  bool ClearSavedAccountImage(int32_t userId);
  // The account number of the first row of the name on the platform; unchanged without one.
  bool GetSavedAccountNum(const std::string& userName, int32_t platformType, std::string& userNum);
  // The head image and built-in image number of that row; both unchanged without one or on error.
  void GetSavedAccountImage(const std::string& userName, int32_t platformType, std::string& image,
                            int32_t& sysImage);
  // The account part of the record from the first row: true. Without a row the record gets the
  // install type's platform (0 to 5), status 1 and no remembered password, and the result is
  // false; false too on an ORM error, the record then unchanged.
  bool LoadLastLogin(PlatformLoginRecord& record);
  // Writes the record into the first row (or a new one) by the edition's platform rule; the
  // image only when 0 <= sysImage < 99; the password only when rememberPassword is set. A record
  // without a user name writes nothing.
  bool SaveLastLogin(const PlatformLoginRecord& record);
  // Stores image and sysImage when the first row belongs to the record's user id.
  bool SetLastLoginImage(const PlatformLoginRecord& record);
  bool ClearLastLogin();

  // ---- general settings and main window state ("CommonSet_") ----

  // The five general settings of the first row into the record; the default row is written first
  // when the table is empty. False on an ORM error, the record then unchanged.
  bool LoadCommonSet(CommonSetRecord& record);
  // The five settings into the first row (or a new one); an empty message folder stores the
  // edition's default folder and type 1.
  bool SaveCommonSet(const CommonSetRecord& record);
  // Position, state and last-quit account number of the first row (default row first when empty).
  bool GetMainWindowState(int32_t& x, int32_t& y, int32_t& windowStatus,
                          std::string& lastQuitUserNum);
  // Writes them into the first row; nothing when the table is empty.
  bool SetMainWindowState(int32_t x, int32_t y, int32_t windowStatus,
                          const std::string& lastQuitUserNum);
  // Inserts the default row; only while the table is empty.
  bool FillCommonSetDefaults();
  // The edition's default message folder, UTF-8: the documents folder and
  // "\Norvaldia\NORVALDQZ\" (edition 4), "\Norvaldia\ZELMAR\" (5) or "\Norvaldia\QZ2012\".
  std::string DefaultMessageFolder();

  // ---- auto replies ("BusyReplySet_") ----

  // Appends the account's replies (as the database returns them). An account without replies
  // whose busyAutoReply setting is on gets the language's three defaults first.
  bool LoadAutoReplies(int32_t userId, std::vector<AutoReplyRecord>& replies);
  // The account's reply in use into `reply`; an account without any reply gets the defaults
  // first; an account whose replies are all out of use gives its first reply. Unchanged when the
  // account still has none.
  bool GetCurrentAutoReply(int32_t userId, AutoReplyRecord& reply);
  // In one transaction: the signed-in account's replies become the items, in list order (every
  // item is written for the signed-in account).
  bool ReplaceAutoReplies(const std::vector<AutoReplyRecord>& replies);
  // In one transaction, per item: the rows equal to it (account, index, text, in-use flag) are
  // deleted, then the item is inserted for its account.
  bool UpdateAutoReplies(const std::vector<AutoReplyRecord>& replies);
  // In one transaction: the three default replies of the language (2052 or 1033; others none),
  // the first in use, for the account. Only while the account has none.
  bool FillAutoReplyDefaults(int32_t userId);

  // ---- hot keys ("HotKey_") and reminder sounds ("MsgReminding_") ----

  // Sets the account's hot keys into `hotKeys` by type (a later row of one type wins); an account
  // without rows gets the three defaults first.
  bool LoadUserHotKeys(int32_t userId, std::map<int32_t, HotKeyRecord>& hotKeys);
  // In one transaction: the signed-in account's hot keys become the entries (the key decides
  // the type).
  bool SaveUserHotKeys(const std::map<int32_t, HotKeyRecord>& hotKeys);
  // In one transaction: Ctrl+Alt+Z, Ctrl+Alt+S and Ctrl+Alt+D (types 0, 1, 2) for the account.
  bool FillUserHotKeyDefaults(int32_t userId);
  // The signed-in account's reminders into `reminders` by type (later rows win); defaults first
  // when the account has none.
  bool LoadMsgRemindings(std::map<int32_t, MsgRemindingRecord>& reminders);
  // Each of the account's rows takes status and path from the first item of its type; items
  // without a row are not stored. Defaults first when the account has none.
  bool SaveMsgRemindings(const std::vector<MsgRemindingRecord>& reminders);
  // The account's first row of the record's type takes the record; defaults first when the
  // account has no row at all; a type without a row is not stored.
  bool UpdateMsgReminding(const MsgRemindingRecord& reminder);
  // In one transaction: the six default sounds, switched on, for the signed-in account.
  bool FillMsgRemindingDefaults();
  // The sound folder, UTF-16: the program's folder with its last level replaced by "sound\".
  //   u"\\opt\\vtx\\bin\\" -> u"\\opt\\vtx\\sound\\"
  std::u16string SoundFolder();

  // ---- proxy ("ProxyInfo_") and quick replies ("QuickReplySet_") ----

  // The first row into the record (an empty default row is written first when the table is
  // empty). False on an ORM error or when the stored port is outside 0..65535, the record then
  // unchanged.
  bool LoadProxy(ProxyRecord& proxy);
  // The record into the first row, or a new row.
  bool SaveProxy(const ProxyRecord& proxy);
  // Saves the empty proxy setting; only while the table is empty.
  void FillProxyInfoDefaults();
  // Sets the account's quick replies into `replies` by index (later rows win). An account without
  // rows whose quickReply setting is on gets the language's four defaults, and the setting is
  // turned off.
  bool LoadQuickReplies(int32_t userId, std::map<int32_t, QuickReplyRecord>& replies);
  // In one transaction: the signed-in account's quick replies become the items (every item is
  // written for the signed-in account).
  bool ReplaceQuickReplies(const std::vector<QuickReplyRecord>& replies);
  // In one transaction, per item: the rows equal to it (account, index, text) are deleted, then
  // the item is inserted for its account.
  bool UpdateQuickReplies(const std::vector<QuickReplyRecord>& replies);
  // In one transaction: the language's four defaults (2052 or 1033; others none) for the account.
  bool FillQuickReplyDefaults(int32_t userId);

  // ---- personal settings ("UserSetting_") ----

  // The account's first row into the record (userID := userId); the default row is written first
  // when the account has none. False on an ORM error, the record then unchanged.
  bool LoadPersonSet(int32_t userId, UserSettingRecord& record);
  // The record's 32 settings into the first row of its account, or a new row.
  bool SavePersonSet(const UserSettingRecord& record);
  // Inserts the account's default row.
  bool FillPersonSetDefaults(int32_t userId);

 private:
  // Runs `body` on the open database, converting ORM errors to false; false when none is open.
  // The connection is held for the run, so a reopen meanwhile does not close it under `body`.
  template <class Fn>
  bool Run(Fn&& body) {
    const std::shared_ptr<CommonDatabase::CommonDB> db = Database();
    if (db == nullptr) return false;
    return db::CatchOrmErrors([&] { body(*db); });
  }
  // The open database, opened again first when the last open failed where the file could be
  // named; null when none is open.
  std::shared_ptr<CommonDatabase::CommonDB> Database();
  // How db_ opens common.db.
  db::OpenRecipe<CommonDatabase::CommonDB> Recipe();
  // The three default rows of a new file, each writer catching its own ORM errors.
  void FillNewFile(const CommonDatabase::CommonDB& db);
  // The default rows themselves; throw the ORM's exceptions. Only an empty table gets one.
  static void StoreDefaultProxy(const CommonDatabase::CommonDB& db);
  static void StoreDefaultCommonSet(const CommonDatabase::CommonDB& db,
                                    const std::string& messageFolder);
  static void StoreDefaultAccountSecurity(const CommonDatabase::CommonDB& db, uint32_t serial,
                                          const std::string& windowsUserName);
  // The rows of Row that match `condition` (at most `limit`, 0 for all) into `rows`; false on an
  // ORM error or when nothing is open.
  template <class Row>
  bool Select(const litesql::Expr& condition, int limit, std::vector<Row>& rows) {
    return Run([&](const CommonDatabase::CommonDB& db) {
      rows = litesql::select<Row>(db, condition).limit(limit).all();
    });
  }
  // Select, and when nothing matched, `fill` (its result not looked at) and Select again.
  template <class Row, class Fill>
  bool SelectOrFill(const litesql::Expr& condition, int limit, std::vector<Row>& rows,
                    Fill&& fill) {
    if (!Select(condition, limit, rows)) return false;
    if (!rows.empty()) return true;
    (void)fill();
    return Select(condition, limit, rows);
  }
  // The same inside one transaction, rolled back when `body` throws.
  template <class Fn>
  bool RunInTransaction(Fn&& body) {
    return Run([&](const CommonDatabase::CommonDB& db) {
      db::Transaction transaction(db);
      body(db);
      transaction.Commit();
    });
  }

  const std::shared_ptr<CommonDBLinks> links_;  // never null
  CommonDBLinks& Links() { return *links_; }
  CCritSec openLock_;                                // held by every open
  db::DatabaseHolder<CommonDatabase::CommonDB> db_;  // empty until an open completed
};

}  // namespace velotrix
