// The user.db access object: the singleton, opening and release, and the contacts of "UserInfo_".
// The other four tables are in user_db_tables.cpp.
#include "db/user_db_access.h"

#include <utility>

#include "db/db_access_util.h"
#include "db/shared_access.h"
#include "litesql/datasource.h"
#include "public/edition.h"
#include "public/service_slot.h"

namespace velotrix {

using UserDatabase::UserInfo;

namespace {

// Stands in while the cache root has installed no links: no folder is known, so nothing opens.
class NoUserDBLinks final : public UserDBLinks {
 public:
  std::string GetUserDataDir() override { return {}; }
  int32_t GetInstallType() override { return 0; }
  std::string GetUserEmotionFolder() override { return {}; }
};

Installed<UserDBLinks> installedLinks;

std::unique_ptr<CUserDBAccess> NewInstance() {
  return std::make_unique<CUserDBAccess>(installedLinks.Get());
}

// Re-entrant, so a collaborator that reaches GetInstance while the instance is being opened gets
// that instance instead of a second one.
constinit db::SharedAccessSlot<CUserDBAccess, /*kReentrant=*/true> instanceSlot(&NewInstance);

FriendInfo RowToFriend(const UserInfo& row) {
  FriendInfo info;
  info.userId = db::NarrowUserId(row.userID);
  info.domain = row.domain;
  info.domainUserId = row.domainUserID;
  info.domainUserName = row.domainUsername;
  info.domainEmail = row.domainEmail;
  info.nickName = row.nickName;
  info.userName = row.userName;
  info.remark = row.remark;
  info.showName = row.showname;
  info.theme = row.theme;
  info.groupId = row.groupID;
  info.lastChatTime = row.lastChatTime;
  info.imageFileId = row.imagefileid;
  info.imageMd5 = row.imagemd5;
  info.image = row.image;
  info.sysImage = row.sysimage;
  info.depart = row.depart;
  info.departId = row.departid;
  info.idCard = row.idcard;
  info.activeFlag = row.activeflag;
  info.telephone = row.telephone;
  info.isDeleted = row.isDeleted;
  // "status_" and "isrecent_" are written but never read back: a loaded contact is offline and
  // not recent until the server says otherwise.
  return info;
}

void FriendToRow(const FriendInfo& info, UserInfo& row) {
  row.userID = db::WidenUserId(info.userId);
  row.domain = info.domain;
  row.domainUserID = info.domainUserId;
  row.domainUsername = info.domainUserName;
  row.domainEmail = info.domainEmail;
  row.nickName = info.nickName;
  row.userName = info.userName;
  row.remark = info.remark;
  row.showname = info.showName;
  row.theme = info.theme;
  row.status = info.onlineStatus;
  row.groupID = info.groupId;
  row.lastChatTime = info.lastChatTime;
  row.imagefileid = info.imageFileId;
  row.imagemd5 = info.imageMd5;
  row.image = info.image;
  row.sysimage = info.sysImage;
  row.depart = info.depart;
  row.departid = info.departId;
  row.idcard = info.idCard;
  row.activeflag = info.activeFlag;
  row.telephone = info.telephone;
  row.isrecent = info.isRecent;
  row.isDeleted = info.isDeleted;
}

}  // namespace

void CUserDBAccess::SetLinks(std::shared_ptr<UserDBLinks> links) {
  installedLinks.Set(std::move(links));
}

std::shared_ptr<CUserDBAccess> CUserDBAccess::GetInstance() {
  std::shared_ptr<CUserDBAccess> access = instanceSlot.Get();
  // Outside the slot's lock: the open takes the object's, and its links reach the caches.
  if (access != nullptr) access->db_.OpenFirstTime();
  return access;
}

void CUserDBAccess::ReleaseInstance(CUserDBAccess* instance) {
  instanceSlot.CloseOrRelease(instance, [](CUserDBAccess& access) { access.Close(); });
}

void CUserDBAccess::SetInstanceLockWaitDeadline(uint64_t deadlineMicros) {
  if (const std::shared_ptr<CUserDBAccess> access = instanceSlot.Peek()) {
    access->SetLockWaitDeadline(deadlineMicros);
  }
}

CUserDBAccess::CUserDBAccess(std::shared_ptr<UserDBLinks> links)
    : links_(links != nullptr ? std::move(links) : std::make_shared<NoUserDBLinks>()),
      db_(&openLock_, Recipe()) {}

db::OpenRecipe<UserDatabase::UserDB> CUserDBAccess::Recipe() {
  db::OpenRecipe<UserDatabase::UserDB> recipe;
  recipe.fileName = u"user.db";
  recipe.folder = [this] { return Links().GetUserDataDir(); };
  recipe.steps.afterCreate = [](litesql::Database& database) {
    // Rows that cannot be written now are written when first asked for (EnsureLastTimeRow).
    (void)db::CatchOrmErrors(
        [&] { StoreLastTimeDefaults(static_cast<const UserDatabase::UserDB&>(database)); });
  };
  return recipe;
}

CUserDBAccess::~CUserDBAccess() {
  // The contact rows are bound to their connection: they go first.
  CAutoLock guard(&rowCacheLock_);
  rowCache_.clear();
  rowCacheDb_.reset();
}

bool CUserDBAccess::Open() { return db_.Open(); }

std::shared_ptr<UserDatabase::UserDB> CUserDBAccess::Database() { return db_.Get(); }

void CUserDBAccess::Close() {
  const std::shared_ptr<UserDatabase::UserDB> db = db_.Close();
  {
    CAutoLock guard(&rowCacheLock_);
    rowCache_.clear();
    rowCacheDb_.reset();
  }
  if (db == nullptr) return;
  // A compaction that fails (a full disk, a busy file) still closes the file: keeping the
  // connection would leave the previous account's database open for the next one. Operations
  // still running on it keep it until they end.
  (void)db::CompactAtClose(*db, db_.FileName());
}

void CUserDBAccess::LoadRows(const std::shared_ptr<UserDatabase::UserDB>& db) {
  rowCache_ = litesql::select<UserInfo>(*db).all();
  rowCacheDb_ = db;
}

bool CUserDBAccess::LoadUserInfoRows() {
  CAutoLock guard(&rowCacheLock_);
  const std::shared_ptr<UserDatabase::UserDB> db = Database();
  if (db == nullptr) return false;
  // Runs under rowCacheLock_, inside the helper's own call, where the analysis cannot follow it.
  return db::CatchOrmErrors([&]() VELOTRIX_NO_THREAD_SAFETY_ANALYSIS { LoadRows(db); });
}

bool CUserDBAccess::SaveFriendInfo(const FriendInfo& info) {
  CAutoLock guard(&rowCacheLock_);
  const std::shared_ptr<UserDatabase::UserDB> db = Database();
  if (db == nullptr) return false;
  // Runs under rowCacheLock_, inside the helper's own call, where the analysis cannot follow it.
  return db::CatchOrmErrors([&]() VELOTRIX_NO_THREAD_SAFETY_ANALYSIS {
    // Rows not loaded from this connection would miss the contact's stored row and insert a
    // second one.
    if (rowCacheDb_ != db) LoadRows(db);
    // Compared as numbers: the stored id is unsigned, so a negative id as text would never match.
    for (UserInfo& row : rowCache_) {
      if (db::NarrowUserId(row.userID) == info.userId) {
        FriendToRow(info, row);
        row.update();
        return;
      }
    }
    UserInfo row(*db);
    FriendToRow(info, row);
    row.update();
    rowCache_.push_back(row);
  });
}

bool CUserDBAccess::LoadFriendMap(std::map<int32_t, FriendInfo>& friends) {
  return Run([&](const UserDatabase::UserDB& db) {
    const std::vector<UserInfo> rows =
        litesql::select<UserInfo>(db, UserInfo::IsDeleted == 0 || UserInfo::Isrecent == 1).all();
    for (const UserInfo& row : rows) {
      FriendInfo info = RowToFriend(row);
      info.seen = info.groupId == CONTACT_GROUP_STRANGERS;
      friends[info.userId] = std::move(info);
    }
  });
}

bool CUserDBAccess::LoadDeletedContacts(std::vector<FriendInfo>& contacts) {
  const int32_t installType = Links().GetInstallType();
  litesql::Expr condition;
  switch (installType) {
    case kEditionChinese:
    case kEditionPexa:
    case kEditionRindal:
    case kEditionEnglish:
      condition = UserInfo::IsDeleted == 1 && UserInfo::LastChatTime > 0;
      break;
    case kEditionInner:
      condition =
          (UserInfo::IsDeleted == 1 || UserInfo::Activeflag == 0) && UserInfo::LastChatTime > 0;
      break;
    default:
      // Install type 3 and unknown ones keep no list of deleted contacts.
      return IsOpen();
  }
  return Run([&](const UserDatabase::UserDB& db) {
    const std::vector<UserInfo> rows =
        litesql::select<UserInfo>(db, condition).orderBy(UserInfo::NickName, true).all();
    for (const UserInfo& row : rows) contacts.push_back(RowToFriend(row));
  });
}

bool CUserDBAccess::LoadRecentChatUserIds(std::vector<int64_t>& userIds) {
  return Run([&](const UserDatabase::UserDB& db) {
    const std::vector<UserInfo> rows =
        litesql::select<UserInfo>(db, UserInfo::GroupID >= 0 && UserInfo::IsDeleted == 0)
            .orderBy(UserInfo::LastChatTime, false)
            .all();
    for (const UserInfo& row : rows) userIds.push_back(row.userID);
  });
}

int32_t CUserDBAccess::GetFriendLastChatTime(const FriendInfo& info) {
  int32_t time = 0;
  (void)Run([&](const UserDatabase::UserDB& db) {
    const std::vector<UserInfo> rows =
        litesql::select<UserInfo>(db, UserInfo::UserID == db::WidenUserId(info.userId))
            .limit(1)
            .all();
    if (!rows.empty()) time = rows.front().lastChatTime;
  });
  return time;
}

bool CUserDBAccess::IsFriendDeleted(int32_t userId) {
  bool found = false;
  (void)Run([&](const UserDatabase::UserDB& db) {
    found = litesql::select<UserInfo>(
                db, UserInfo::UserID == db::WidenUserId(userId) && UserInfo::IsDeleted == 1)
                .count() > 0;
  });
  return found;
}

bool CUserDBAccess::IsFriendInactive(int32_t userId) {
  bool found = false;
  (void)Run([&](const UserDatabase::UserDB& db) {
    found = litesql::select<UserInfo>(
                db, UserInfo::UserID == db::WidenUserId(userId) && UserInfo::Activeflag == 0)
                .count() > 0;
  });
  return found;
}

}  // namespace velotrix
