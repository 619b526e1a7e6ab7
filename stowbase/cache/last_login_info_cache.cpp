/*
 * Keeps two copies of the last sign-in, the one in effect and the one being tried, and fills them
 * from the common database, the platform list and the login user cache. LoadLastLogin sets both
 * copies; SetPendingLogin changes only the one being tried, and UpdateLastLogin carries it over
 * once the login user cache knows the account. UpdateLastLogin writes nothing to the database:
 * SaveLastLogin does that from serialized bytes and touches neither copy.
 */
#include "cache/last_login_info_cache.h"

#include <map>
#include <utility>

#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/cache_data.h"
#include "stowbase/friend_info.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/trade_platform.h"

namespace velotrix {

CLastLoginInfoCache::CLastLoginInfoCache(ICacheData* root, CommonDBLink commonDb)
    : root_(root), commonDb_(std::move(commonDb)) {}

void CLastLoginInfoCache::LoadLastLogin(PlatformLoginRecord& record) {
  CAutoLock guard(&lock_);
  // Without a stored row the access object may still suggest the installation's platform; the
  // record is taken as it comes back either way.
  (void)commonDb_()->LoadLastLogin(current_);
  // Starting from the stored login lets UpdateLastLogin give the same account back when no
  // SetPendingLogin came between.
  pending_ = current_;
  std::map<int, PlatformLoginRecord> platforms;
  if (IPlatform* platformCache = root_->GetPlatform()) platformCache->GetPlatforms(platforms);
  // Stays at its defaults when the list lacks the stored type, so the copies below then blank the
  // platform fields instead of keeping old ones.
  PlatformLoginRecord platform;
  if (auto found = platforms.find(current_.platformType); found != platforms.end()) {
    platform = found->second;
  }
  current_.platformID = platform.platformID;
  current_.platformName = platform.platformName;
  current_.platformLogo = platform.platformLogo;
  current_.platformRegUrl = platform.platformRegUrl;
  current_.platformForgetPasswordUrl = platform.platformForgetPasswordUrl;
  current_.platformResetPasswordUrl = platform.platformResetPasswordUrl;
  current_.platformContactUsUrl = platform.platformContactUsUrl;
  current_.platformHomeUrl = platform.platformHomeUrl;
  record = current_;
}

bool CLastLoginInfoCache::IsLastLoginAccount(int platformType, const std::string& userName) {
  CAutoLock guard(&lock_);
  return current_.platformType == platformType && current_.userName == userName;
}

// Only the name, password, picture and status go; the platform type and its addresses stay in
// current_.
void CLastLoginInfoCache::ClearLastLogin() {
  CAutoLock guard(&lock_);
  current_.userName.clear();
  current_.userPassword.clear();
  current_.image.clear();
  current_.status = kOnlineStatusOffline;
  (void)commonDb_()->ClearLastLogin();
}

// Both copies take the picture: UpdateLastLogin overwrites current_.image with pending_.image, so
// a change made to current_ alone would be lost there.
void CLastLoginInfoCache::SetLastLoginImage(int sysImage, const std::string& image) {
  CAutoLock guard(&lock_);
  current_.sysImage = sysImage;
  current_.image = image;
  pending_.sysImage = sysImage;
  pending_.image = image;
  (void)commonDb_()->SetLastLoginImage(current_);
}

void CLastLoginInfoCache::UpdateLastLogin(PlatformLoginRecord& record) {
  CAutoLock guard(&lock_);
  current_.rememberPassword = pending_.rememberPassword;
  current_.status = pending_.status;
  current_.platformType = pending_.platformType;
  current_.userName = pending_.userName;
  current_.userPassword = pending_.userPassword;
  current_.image = pending_.image;
  if (ILoginUserCache* loginUser = root_->GetLoginUserCache()) {
    current_.userID = loginUser->GetUserID();
    FriendInfo self;
    loginUser->GetSelfInfo(self);
    current_.userNum = self.userNum;
  }
  record = current_;
}

void CLastLoginInfoCache::SaveLastLogin(const std::string& bytes) {
  CAutoLock guard(&lock_);
  msg::sw::LastLogin2DB message;
  // The record is stored as parsed, complete or not.
  (void)pb::Parse(bytes, &message);
  PlatformLoginRecord record;
  record.platformType = message.platformtype();
  record.rememberPassword = message.rememberpassword();
  record.status = message.status();
  // Goes through unsigned 32 bits to keep the bit pattern: 4294967295 becomes -1.
  record.userID = static_cast<int32_t>(static_cast<uint32_t>(message.userid()));
  record.userNum = message.usernum();
  record.userName = message.username();
  record.userPassword = message.userpassword();
  record.image = message.image();
  record.sysImage = message.sysimage();
  (void)commonDb_()->SaveLastLogin(record);
}

// current_ is left alone, so IsLastLoginAccount goes on answering for the earlier login until
// UpdateLastLogin runs.
void CLastLoginInfoCache::SetPendingLogin(const PlatformLoginRecord& record) {
  CAutoLock guard(&lock_);
  pending_.rememberPassword = record.rememberPassword;
  pending_.status = record.status;
  pending_.platformType = record.platformType;
  pending_.userName = record.userName;
  pending_.userPassword = record.userPassword;
  // Comes after the type and name are set, since they are the lookup key. The login user cache
  // takes its own lock inside this one; that order must hold everywhere.
  if (ILoginUserCache* loginUser = root_->GetLoginUserCache()) {
    (void)loginUser->GetSavedAccountImage(pending_.platformType, pending_.userName, pending_.image,
                                          pending_.sysImage);
  }
}

}  // namespace velotrix
