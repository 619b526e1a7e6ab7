// common.db: the saved sign-in accounts ("LoginUserInfo_") and the last sign-in
// ("LastLoginInfo_"). A password reaches either table only when the user asked to keep it.
#include "db/common_db_access.h"
#include "litesql/datasource.h"
#include "public/edition.h"
#include "stowbase/friend_info.h"

namespace velotrix {

using CommonDatabase::LastLoginInfo;
using CommonDatabase::LoginUserInfo;

namespace {

// Accepts 0 to 98; 99 and negative numbers are refused. Ordinary sign-in saves use it to decide
// whether the image number may replace the stored one.
bool IsBuiltInImage(int32_t sysImage) { return sysImage >= 0 && sysImage < 99; }

// The saved account's row of a sign-in: `withImage` also stores the head image (any image number).
void AccountToRow(const LoginUserRecord& account, bool withImage, LoginUserInfo& row) {
  // Fills the row in memory only; the caller must call update() to write it.
  row.savePassword = account.savePassword;
  row.status = account.status;
  row.platformType = account.platformType;
  row.loginTime = account.loginTime;
  // Lookups by user ID widen the number with the same function, so both sides must keep using it
  // or saved rows would no longer be found.
  row.userID = db::WidenUserId(account.userID);
  row.userNum = account.userNum;
  row.userName = account.userName;
  // A password the user did not ask to keep is not stored, and a kept one is forgotten once the
  // user unticks the box.
  row.password = account.savePassword ? account.password : std::string();
  if (withImage) {
    row.image = account.image;
    row.sysimage = account.sysImage;
    row.imagemd5 = account.imageMd5;
  } else if (IsBuiltInImage(account.sysImage)) {
    // Without `withImage`, the image and its MD5 are left as stored and only a number from 0 to 98
    // is taken over. With 120, for example, the old number stays, while the `withImage` path would
    // store 120.
    row.sysimage = account.sysImage;
  }
  // Signing in again brings back an account that DeleteSavedAccount only marked. The record's own
  // isDeleted is not consulted.
  row.isDeleted = false;
}

LoginUserRecord RowToAccount(const LoginUserInfo& row) {
  LoginUserRecord account;
  account.userID = db::NarrowUserId(row.userID);
  account.userNum = row.userNum;
  account.userName = row.userName;
  account.password = row.password;
  account.platformType = row.platformType;
  account.image = row.image;
  account.sysImage = row.sysimage;
  account.imageMd5 = row.imagemd5;
  account.status = row.status;
  account.savePassword = row.savePassword;
  account.loginTime = row.loginTime;
  account.isDeleted = row.isDeleted;
  return account;
}

// The platform stored with the last sign-in: editions 4 and 5 have one platform each; editions 0
// to 2 offer platforms 0 to 2; any other edition any of 0 to 5.
int32_t StoredPlatform(int32_t productType, int32_t platformType) {
  // An out-of-range platform falls back to the edition's own number: edition 1 with platform 5
  // gives 1. In the last branch the fallback is 0, so edition 3 keeps platform 5 but turns 6 into
  // 0.
  if (productType >= kEditionChinese && productType <= kEditionRindal) {
    return platformType >= 0 && platformType <= 2 ? platformType : productType;
  }
  if (productType == kEditionInner || productType == kEditionEnglish) return productType;
  return platformType >= 0 && platformType <= 5 ? platformType : 0;
}

// Name and platform together pick the account, so the same name saved on another platform is not
// touched.
litesql::Expr NameOnPlatform(const std::string& userName, int32_t platformType) {
  return LoginUserInfo::PlatformType == platformType && LoginUserInfo::UserName == userName;
}

}  // namespace

// Groups the accounts by platform, with the latest sign-in first in each list. The map is not
// cleared, so the caller should pass an empty one; loading twice into the same map would list each
// account twice.
bool CCommonDBAccess::LoadSavedAccounts(std::map<int32_t, std::vector<LoginUserRecord>>& accounts) {
  return Run([&](const CommonDatabase::CommonDB& db) {
    const std::vector<LoginUserInfo> rows =
        litesql::select<LoginUserInfo>(db).orderBy(LoginUserInfo::LoginTime, false).all();
    for (const LoginUserInfo& row : rows) {
      // Rows marked as deleted stay in the table and are hidden only here; the single-account
      // lookups below do not check the mark.
      if (row.userName.value().empty() || row.isDeleted) continue;
      accounts[row.platformType].push_back(RowToAccount(row));
    }
  });
}

// With `remove`, every matching row is deleted. Otherwise one matching row is marked and keeps its
// data until a later save for that user ID clears the mark.
bool CCommonDBAccess::DeleteSavedAccount(const std::string& userName, int32_t platformType,
                                         bool remove) {
  return Run([&](const CommonDatabase::CommonDB& db) {
    if (remove) {
      db.delete_(std::string(LoginUserInfo::table__), NameOnPlatform(userName, platformType));
      return;
    }
    std::vector<LoginUserInfo> rows =
        litesql::select<LoginUserInfo>(db, NameOnPlatform(userName, platformType)).limit(1).all();
    // No match is not an error: there is nothing to mark and the call still succeeds.
    if (rows.empty()) return;
    rows.front().isDeleted = true;
    rows.front().update();
  });
}

bool CCommonDBAccess::ClearSavedAccounts() {
  // With no condition the delete covers the whole table, including rows that were only marked as
  // deleted.
  return Run(
      [](const CommonDatabase::CommonDB& db) { db.delete_(std::string(LoginUserInfo::table__)); });
}

namespace {

void StoreAccount(const CommonDatabase::CommonDB& db, const LoginUserRecord& account,
                  bool withImage) {
  // An account without a name is skipped without an error; LoadSavedAccounts would not list it
  // anyway.
  if (account.userName.empty()) return;
  // The row is found by user ID alone, not by name and platform, so a changed name or platform
  // updates the existing row instead of adding a second one.
  std::vector<LoginUserInfo> rows =
      litesql::select<LoginUserInfo>(db, LoginUserInfo::UserID == db::WidenUserId(account.userID))
          .limit(1)
          .all();
  if (!rows.empty()) {
    // Updating the row that was read, rather than a fresh one, preserves the columns AccountToRow
    // leaves out, such as the head image.
    AccountToRow(account, withImage, rows.front());
    rows.front().update();
    return;
  }
  LoginUserInfo row(db);  // a new row: empty image and MD5, image number 0
  AccountToRow(account, withImage, row);
  row.update();
}

}  // namespace

bool CCommonDBAccess::SaveAccount(const LoginUserRecord& account) {
  // Passing false keeps a head image stored earlier through SetSavedAccountHeadImage.
  return Run([&](const CommonDatabase::CommonDB& db) { StoreAccount(db, account, false); });
}

// Writes the whole account and not just the image, adding a row if there is none. The caller must
// pass a complete record: one with savePassword unset also erases the stored password.
bool CCommonDBAccess::SetSavedAccountHeadImage(const LoginUserRecord& account) {
  return Run([&](const CommonDatabase::CommonDB& db) { StoreAccount(db, account, true); });
}

// True means the query ran, not that a name was found. With no match userName keeps its old value,
// so callers should set it beforehand to tell the two apart.
bool CCommonDBAccess::GetUserNameByNum(const std::string& userNum, std::string& userName) {
  return Run([&](const CommonDatabase::CommonDB& db) {
    const std::vector<LoginUserInfo> rows =
        litesql::select<LoginUserInfo>(db, LoginUserInfo::UserNum == userNum).limit(1).all();
    if (!rows.empty()) userName = rows.front().userName;
  });
}

bool CCommonDBAccess::ClearSavedAccountImage(int32_t userId) {
  return Run([&](const CommonDatabase::CommonDB& db) {
    std::vector<LoginUserInfo> rows =
        litesql::select<LoginUserInfo>(db, LoginUserInfo::UserID == db::WidenUserId(userId))
            .limit(1)
            .all();
    if (rows.empty()) return;
    // Only the image and its MD5 are emptied; the image number stays as stored.
    rows.front().image = std::string();
    rows.front().imagemd5 = std::string();
    rows.front().update();
  });
}

bool CCommonDBAccess::GetSavedAccountNum(const std::string& userName, int32_t platformType,
                                         std::string& userNum) {
  return Run([&](const CommonDatabase::CommonDB& db) {
    const std::vector<LoginUserInfo> rows =
        litesql::select<LoginUserInfo>(db, NameOnPlatform(userName, platformType)).limit(1).all();
    // As in GetUserNameByNum, no match leaves the output alone and still counts as success.
    if (!rows.empty()) userNum = rows.front().userNum;
  });
}

// Gives no result, so a failed query and an unknown account look the same: both outputs stay
// unchanged. Callers should set their fallback image first.
void CCommonDBAccess::GetSavedAccountImage(const std::string& userName, int32_t platformType,
                                           std::string& image, int32_t& sysImage) {
  (void)Run([&](const CommonDatabase::CommonDB& db) {
    const std::vector<LoginUserInfo> rows =
        litesql::select<LoginUserInfo>(db, NameOnPlatform(userName, platformType)).limit(1).all();
    if (rows.empty()) return;
    sysImage = rows.front().sysimage;
    image = rows.front().image;
  });
}

bool CCommonDBAccess::LoadLastLogin(PlatformLoginRecord& record) {
  // Kept apart from `ok` because an empty table is a successful query. Only that case goes on to
  // the defaults below; a failed query returns before them.
  bool found = false;
  const bool ok = Run([&](const CommonDatabase::CommonDB& db) {
    const std::vector<LastLoginInfo> rows = litesql::select<LastLoginInfo>(db).limit(1).all();
    if (rows.empty()) return;
    const LastLoginInfo& row = rows.front();
    record.platformType = row.platformType;
    record.rememberPassword = row.remeberPswd;
    record.status = row.status;
    record.image = row.image;
    record.sysImage = row.sysimage;
    record.userNum = row.userNum;
    record.userID = db::NarrowUserId(row.userid);
    record.userName = row.userName;
    record.userPassword = row.userPassword;
    found = true;
  });
  if (!ok) return false;
  if (found) return true;
  // Nothing stored: the sign-in window starts on the installation's own platform.
  const int32_t installType = Links().GetInstallType();
  // Only these three fields are set, and the result is still false, so a caller must not take
  // false to mean that the record is unchanged. Any other install type leaves it as passed.
  if (installType >= kEditionChinese && installType <= kEditionEnglish) {
    record.platformType = installType;
    record.status = kOnlineStatusOnline;
    record.rememberPassword = false;
  }
  return false;
}

bool CCommonDBAccess::SaveLastLogin(const PlatformLoginRecord& record) {
  // A sign-in without a name is not stored, and the result then says only whether the database is
  // open.
  if (record.userName.empty()) return IsOpen();
  const int32_t platformType = StoredPlatform(Links().GetProductType(), record.platformType);
  return Run([&](const CommonDatabase::CommonDB& db) {
    std::vector<LastLoginInfo> rows = litesql::select<LastLoginInfo>(db).limit(1).all();
    // Reuses the first row if there is one, so repeated sign-ins replace each other instead of
    // piling up.
    LastLoginInfo row = rows.empty() ? LastLoginInfo(db) : std::move(rows.front());
    row.platformType = platformType;
    row.remeberPswd = record.rememberPassword;
    row.status = record.status;
    // The image and its number change together or not at all. A number outside 0 to 98 keeps the
    // stored pair; SetLastLoginImage has no such limit.
    if (IsBuiltInImage(record.sysImage)) {
      row.image = record.image;
      row.sysimage = record.sysImage;
    }
    row.userid = db::WidenUserId(record.userID);
    row.userNum = record.userNum;
    row.userName = record.userName;
    row.userPassword = record.rememberPassword ? record.userPassword : std::string();
    row.update();
  });
}

bool CCommonDBAccess::SetLastLoginImage(const PlatformLoginRecord& record) {
  return Run([&](const CommonDatabase::CommonDB& db) {
    std::vector<LastLoginInfo> rows = litesql::select<LastLoginInfo>(db).limit(1).all();
    // The image is written only if the stored sign-in belongs to this user. An image arriving
    // after someone else has signed in is dropped, and the call still succeeds.
    if (rows.empty() || rows.front().userid.value() != db::WidenUserId(record.userID)) return;
    rows.front().image = record.image;
    rows.front().sysimage = record.sysImage;
    rows.front().update();
  });
}

// Afterwards LoadLastLogin finds no row and falls back to the installation's platform.
bool CCommonDBAccess::ClearLastLogin() {
  return Run(
      [](const CommonDatabase::CommonDB& db) { db.delete_(std::string(LastLoginInfo::table__)); });
}

}  // namespace velotrix
