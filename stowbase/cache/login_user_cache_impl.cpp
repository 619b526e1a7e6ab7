/*
 * Holds the logged-in user's two records in memory, loginUser_ for the account and self_ for the
 * contact, and ties them to the saved accounts in the common database and to folders on disk.
 * SetSelfInfo joins the two records, so it relies on SetLoginUser having given the platform type
 * and status, and on GetSavedAccounts having read the list that holds the picture. Folder paths
 * start from the message folder and the account's number or name, and are created as they are
 * asked for. The server clock stands apart, with its own lock and a tick count to run on from the
 * last reported time.
 */
#include "cache/login_user_cache_impl.h"

#include <utility>

#include "cache/folder_tree.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "public/account_folder.h"
#include "public/edition.h"
#include "public/path_helpers.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "public/url_encode.h"
#include "public/wide_format.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_sys.h"
#include "stowbase/common_set.h"
#include "stowbase/trade_platform.h"

namespace velotrix {
namespace detail {

bool IsPlainFolderName(const std::string& name) { return platform::CheckFolderName(name).ok(); }

// The ending separator is dropped first, or the search would find it and return the program's
// folder itself. A text such as "bin" has no separator left and gives an empty result.
std::u16string ParentOfProgramFolder(const std::u16string& exeDir) {
  std::u16string folder = exeDir;
  if (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  const size_t last = folder.rfind(u'\\');
  return last == std::u16string::npos ? std::u16string() : folder.substr(0, last + 1);
}

}  // namespace detail

namespace {

constexpr int kCustomHeadImage = 99;

// A folder path text (UTF-8) is created through UTF-16, which names it exactly.
void CreateFolder(const std::string& pathUtf8) {
  // Not reported: a database or file opened there fails on its own. The account's folders are the
  // user's alone to read and write, whatever the umask.
  (void)platform::CreateDirectories(Utf8ToUnicode(pathUtf8), platform::NewEntries::kPrivate);
}

}  // namespace

CLoginUserCache::CLoginUserCache(ICacheData* root, CommonDBLink commonDb, std::u16string exeDir)
    : root_(root), commonDb_(std::move(commonDb)), exeDir_(std::move(exeDir)) {}

CLoginUserCache::CLoginUserCache(ICacheData* root)
    : CLoginUserCache(root, ProcessCommonDB(), GetExeDir()) {}

// Takes no lock itself; the callers here already hold lock_. Each call returns a fresh copy, so
// iterators into it stay valid only as long as the caller keeps that copy.
std::map<int, PlatformLoginRecord> CLoginUserCache::Platforms() {
  std::map<int, PlatformLoginRecord> platforms;
  if (IPlatform* platformCache = root_->GetPlatform()) platformCache->GetPlatforms(platforms);
  return platforms;
}

// Without a system cache the result is 0, and folders are then named by account number.
int CLoginUserCache::InstallType() {
  ICacheSys* sys = root_->GetCacheSys();
  return sys != nullptr ? sys->GetInstallType() : 0;
}

std::string CLoginUserCache::MessageFolder() {
  std::string folder;
  if (ICommonSet* common = root_->GetCommonSet()) common->GetMsgSavePath(folder);
  return folder;
}

int CLoginUserCache::GetUserID() {
  CAutoLock guard(&lock_);
  return self_.userId;
}

void CLoginUserCache::GetSelfInfo(FriendInfo& info) {
  CAutoLock guard(&lock_);
  info = self_;
}

void CLoginUserCache::GetSavedAccounts(std::map<int, std::vector<LoginUserRecord>>& accounts) {
  CAutoLock guard(&lock_);
  savedAccounts_.clear();
  // Indexing alone creates an empty list, so a platform with no saved account still appears in the
  // result.
  for (const auto& [platformType, platform] : Platforms()) savedAccounts_[platformType];
  (void)commonDb_()->LoadSavedAccounts(savedAccounts_);
  accounts = savedAccounts_;
}

// Finds the folder's name the way GetUserFolder does: the user name in the inner edition, else the
// number saved with the account. That number is read from the database, so the account's row must
// still be there.
void CLoginUserCache::RemoveAccountFolder(int platformType, const std::string& userName) {
  std::string name;
  if (InstallType() == kEditionInner) {
    name = userName;
  } else {
    (void)commonDb_()->GetSavedAccountNum(userName, platformType, name);
  }
  // A name that is not one folder names the folder of every account, one outside it, or another
  // name's (one that GBK changes): no folder goes then.
  Result<std::string> folder = AccountFolderGbk(MessageFolder(), name);
  if (!folder.ok() || !platform::IsDirectory(*folder)) return;
  // The shell operation this stands for reports nothing either.
  (void)detail::RemoveFolderTree(*folder);
}

void CLoginUserCache::DeleteSavedAccount(int platformType, const std::string& userName,
                                         bool deleteFolder) {
  CAutoLock guard(&lock_);
  // Has to run before the row is deleted below, because the folder's number is looked up in that
  // row.
  if (deleteFolder) RemoveAccountFolder(platformType, userName);
  if (auto list = savedAccounts_.find(platformType); list != savedAccounts_.end()) {
    std::vector<LoginUserRecord>& accounts = list->second;
    for (auto account = accounts.begin(); account != accounts.end(); ++account) {
      if (account->userName == userName) {
        // Erasing invalidates the iterator, so the loop must end here; it removes the first match
        // only.
        accounts.erase(account);
        break;
      }
    }
  }
  (void)commonDb_()->DeleteSavedAccount(userName, platformType, /*remove=*/true);
}

void CLoginUserCache::ClearSavedAccounts() {
  CAutoLock guard(&lock_);
  (void)commonDb_()->ClearSavedAccounts();
}

// Writes to the database only; the new account shows up in savedAccounts_ at the next
// GetSavedAccounts.
void CLoginUserCache::SaveAccount(const std::string& bytes) {
  CAutoLock guard(&lock_);
  msg::sw::Login2DB message;
  // Stored as parsed, complete or not.
  (void)pb::Parse(bytes, &message);
  LoginUserRecord record;
  record.userID = static_cast<int32_t>(static_cast<uint32_t>(message.userid()));
  record.userNum = message.usernum();
  record.userName = message.username();
  record.password = message.password();
  record.platformType = message.platformtype();
  record.status = message.status();
  record.image = message.image();
  record.sysImage = message.sysimage();
  record.imageMd5 = message.imagemd5();
  record.savePassword = message.savepassword();
  record.loginTime = message.logintime();
  (void)commonDb_()->SaveAccount(record);
}

void CLoginUserCache::GetUserName(std::string& userName) {
  CAutoLock guard(&lock_);
  userName = loginUser_.userName;
}

void CLoginUserCache::GetPlatformID(std::string& platformId) {
  CAutoLock guard(&lock_);
  const std::map<int, PlatformLoginRecord> platforms = Platforms();
  auto found = platforms.find(loginUser_.platformType);
  platformId = found != platforms.end() ? found->second.platformID : std::string();
}

// Replaces the whole record, including the user id and number that SetSelfInfo filled in, so it
// belongs before SetSelfInfo.
void CLoginUserCache::SetLoginUser(const LoginUserRecord& loginUser) {
  CAutoLock guard(&lock_);
  loginUser_ = loginUser;
}

void CLoginUserCache::SetSelfInfo(const FriendInfo& info) {
  CAutoLock guard(&lock_);
  // The whole record is copied first; the status, picture and domain set further down then
  // override what `info` brought.
  self_ = info;
  loginUser_.isDeleted = false;
  loginUser_.userID = info.userId;
  // A custom picture leaves the account's built-in number as it was: with 7 in loginUser_ and 99
  // in `info`, loginUser_ keeps 7 while self_ holds 99.
  if (info.sysImage != kCustomHeadImage) loginUser_.sysImage = info.sysImage;
  loginUser_.userNum = info.userNum;
  self_.onlineStatus = loginUser_.status;
  // Matches by user id within the login's platform only. Without a match both records keep the
  // picture they had.
  if (auto saved = savedAccounts_.find(loginUser_.platformType); saved != savedAccounts_.end()) {
    for (const LoginUserRecord& account : saved->second) {
      if (account.userID != loginUser_.userID) continue;
      loginUser_.image = account.image;
      loginUser_.imageMd5 = account.imageMd5;
      self_.image = account.image;
      self_.imageMd5 = account.imageMd5;
    }
  }
  const std::map<int, PlatformLoginRecord> platforms = Platforms();
  auto platform = platforms.find(loginUser_.platformType);
  self_.domain = platform != platforms.end() ? platform->second.platformID : std::string();
}

void CLoginUserCache::GetLoginUser(LoginUserRecord& loginUser) {
  CAutoLock guard(&lock_);
  loginUser = loginUser_;
}

bool CLoginUserCache::GetUserNameByNum(const std::string& userNum, std::string& userName) {
  CAutoLock guard(&lock_);
  return commonDb_()->GetUserNameByNum(userNum, userName);
}

void CLoginUserCache::SetAssociatedAccount(const FriendInfo& account) {
  CAutoLock guard(&lock_);
  PlatformLoginRecord platform;
  if (IPlatform* platformCache = root_->GetPlatform()) {
    platformCache->FindPlatform(account.domain, platform);
  }
  // One account is kept for each platform type, so a later one of the same type replaces the
  // earlier.
  associated_[platform.platformType] = account;
}

void CLoginUserCache::GetAssociatedAccounts(std::map<int, FriendInfo>& accounts) {
  CAutoLock guard(&lock_);
  accounts = associated_;
}

void CLoginUserCache::GetMyOfficeUrls(std::map<int, std::string>& urls) {
  CAutoLock guard(&lock_);
  const std::map<int, PlatformLoginRecord> platforms = Platforms();
  // Each associated account gets an entry, an empty one when its platform is unknown or the
  // pattern does not fit. `urls` is not cleared first, so entries for other types remain.
  for (const auto& [platformType, account] : associated_) {
    auto platform = platforms.find(platformType);
    const std::u16string pattern = platform != platforms.end()
                                       ? Utf8ToUnicode(platform->second.platformMyOffice)
                                       : std::u16string();
    // The account's values go into a link: encoded, so none can change what the link says.
    const std::u16string userId = Utf8ToUnicode(UrlEncode(account.domainUserId));
    const std::u16string key = Utf8ToUnicode(UrlEncode(account.platformKey));
    // The order is fixed by the pattern: the user id fills its first text, the platform key its
    // second.
    const WideArg args[] = {userId, key};
    // The pattern comes from sys.db; one that does not fit its two texts gives no address.
    Result<std::u16string> url = TryWideFormat(pattern, args);
    urls[platformType] = url.ok() ? UnicodeToUtf8(*url) : std::string();
  }
}

bool CLoginUserCache::GetSavedAccountImage(int platformType, const std::string& userName,
                                           std::string& image, int& sysImage) {
  CAutoLock guard(&lock_);
  // One access object serves both calls, so the answer and the open state belong to the same
  // database. The return value says whether that database is open, not whether a picture was
  // found.
  const std::shared_ptr<CCommonDBAccess> access = commonDb_();
  access->GetSavedAccountImage(userName, platformType, image, sysImage);
  return access->IsOpen();
}

void CLoginUserCache::GetUserFolder(std::string& path, const std::string& account) {
  CAutoLock guard(&lock_);
  // Cleared before anything can fail, so an empty path is the caller's sign that no folder could
  // be named.
  path.clear();
  std::string name = account;
  if (name.empty()) {
    // Used only when the caller names no account. For number 909 and name ivy the folder is
    // users\ivy in the inner edition and users\909 otherwise; before a login the name stays empty
    // and no folder is made.
    name = InstallType() == kEditionInner ? loginUser_.userName : loginUser_.userNum;
  }
  Result<std::string> folder = AccountFolderText(MessageFolder(), name);
  if (!folder.ok()) return;
  path = *folder + "\\";
  CreateFolder(path);
}

// GetUserFolder has released the lock by the time it returns; the rest works on the caller's
// string alone. `level` must bring its own ending separator.
void CLoginUserCache::GetUserSubFolder(std::string& path, const std::string& account,
                                       const char* level) {
  GetUserFolder(path, account);
  if (path.empty()) return;
  path += level;
  CreateFolder(path);
}

void CLoginUserCache::GetUserImageFolder(std::string& path) {
  GetUserSubFolder(path, std::string(), "image\\");
}

void CLoginUserCache::GetUserHeadImageFolder(std::string& path, const std::string& account) {
  GetUserSubFolder(path, account, "image_head\\");
}

void CLoginUserCache::GetUserEmotionFolder(std::string& path) {
  GetUserSubFolder(path, std::string(), "image_emotion\\");
}

// Needs no lock, as exeDir_ never changes after construction. The folder is only named, not
// created.
void CLoginUserCache::GetSysEmotionFolder(std::string& path) {
  path = UnicodeToUtf8(
      WideFormat(u"%sskin\\main\\dialog\\emotion\\", detail::ParentOfProgramFolder(exeDir_)));
}

void CLoginUserCache::GetSysHeadImageFolder(std::string& path) {
  path = UnicodeToUtf8(
      WideFormat(u"%sskin\\main\\dialog\\headimage\\", detail::ParentOfProgramFolder(exeDir_)));
}

// Both records change together so that GetSelfInfo and GetLoginUser agree, and loginUser_ is
// filled before it is handed to the database.
void CLoginUserCache::SetHeadImage(int sysImage, const std::string& image,
                                   const std::string& imageMd5) {
  CAutoLock guard(&lock_);
  self_.sysImage = sysImage;
  self_.image = image;
  self_.imageMd5 = imageMd5;
  loginUser_.sysImage = sysImage;
  loginUser_.image = image;
  loginUser_.imageMd5 = imageMd5;
  (void)commonDb_()->SetSavedAccountHeadImage(loginUser_);
}

// Changes the contact record only; SetSelfInfo sets the status again from loginUser_.
void CLoginUserCache::SetStatus(int status) {
  CAutoLock guard(&lock_);
  self_.onlineStatus = status;
}

void CLoginUserCache::SetTheme(const std::string& theme) {
  CAutoLock guard(&lock_);
  self_.theme = theme;
}

void CLoginUserCache::SetNickName(const std::string& nickName) {
  if (nickName.empty()) return;
  CAutoLock guard(&lock_);
  self_.nickName = nickName;
  self_.showName = nickName;
}

void CLoginUserCache::ClearSavedAccountImage(int userId) {
  CAutoLock guard(&lock_);
  (void)commonDb_()->ClearSavedAccountImage(userId);
}

void CLoginUserCache::SetServerTime(int seconds) {
  // With a lock of its own the clock can be read while another thread holds lock_ across database
  // or folder work.
  platform::MutexLock guard(&clockLock_);
  serverTime_ = seconds;
  serverTimeTickMs_ = platform::TickCountMs();
  serverTimeKnown_ = true;
  // The server gives whole seconds, so a time counted on from them alone runs up to a second
  // behind the moment: messages sent would be stamped before they were sent. A local clock still
  // within the server's second (or the next one, the answer having been on its way) agrees with
  // the server, and its milliseconds are the part of the second the server left out; a clock
  // further off tells nothing of it.
  const int64_t intoSecondMs = platform::UnixTimeMillis() - int64_t{seconds} * 1000;
  // For server second 1000, a local time of 1000.700 gives 700 and 1001.700 gives 1700; 999.900 or
  // 1002.000 falls outside and gives 0.
  serverTimeFractionMs_ =
      intoSecondMs >= 0 && intoSecondMs < 2000 ? static_cast<uint32_t>(intoSecondMs) : 0;
}

int CLoginUserCache::GetServerTime() {
  platform::MutexLock guard(&clockLock_);
  // Until the login has reported the server's time the local clock stands in for it.
  if (!serverTimeKnown_) return static_cast<int32_t>(platform::UnixTimeSeconds());
  // Unsigned 32-bit ticks: the difference stays right across the counter's wrap-around.
  const uint32_t elapsedMs = platform::TickCountMs() - serverTimeTickMs_;
  // Widened before adding, since an elapsed count near the 32-bit limit plus up to 1999 would
  // wrap.
  const uint64_t sinceSecondMs = uint64_t{elapsedMs} + serverTimeFractionMs_;
  // Set at 1000 with a fraction of 700, a call 400 ms later has 1100 ms, one whole second, and
  // returns 1001. The sum is unsigned because signed overflow would be undefined.
  return static_cast<int32_t>(static_cast<uint32_t>(serverTime_) +
                              static_cast<uint32_t>(sinceSecondMs / 1000));
}

}  // namespace velotrix
