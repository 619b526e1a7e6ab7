#include "db/sys_db_access.h"

#include <utility>

#include "db/db_access_util.h"
#include "db/shared_access.h"
#include "db/sys_db_defaults.h"
#include "platform/deploy_settings.h"
#include "public/service_slot.h"

namespace velotrix {
namespace {

Installed<SysDBLinks> installedLinks;

std::unique_ptr<CSysDBAccess> NewInstance() {
  return std::make_unique<CSysDBAccess>(installedLinks.Get());
}

// The object opens its file when made. Its file closes with its last user, outside the slot's
// lock: a GetInstance meanwhile need not wait for it.
constinit db::SharedAccessSlot<CSysDBAccess> instanceSlot(&NewInstance);

// The tables in the order they are cleared and filled.
constexpr std::string_view kDefaultTables[] = {
    SysDatabase::ServerInfo::table__,   SysDatabase::LoginStatus::table__,
    SysDatabase::Renewer::table__,      SysDatabase::SystemSetting::table__,
    SysDatabase::EmotionShow::table__,  SysDatabase::Headimage::table__,
    SysDatabase::GroupType::table__,    SysDatabase::QZURL::table__,
    SysDatabase::PlatformInfo::table__, SysDatabase::Config::table__,
    SysDatabase::SkinMgr::table__,      SysDatabase::Sensitive::table__,
    SysDatabase::HotKey::table__,
};

}  // namespace

namespace sysdb {

std::string HostSetting(std::string_view key) { return platform::DeploySetting(key); }

}  // namespace sysdb

std::shared_ptr<CSysDBAccess> CSysDBAccess::GetInstance() { return instanceSlot.Get(); }

void CSysDBAccess::ReleaseInstance() { instanceSlot.Release(); }

void CSysDBAccess::SetInstanceLockWaitDeadline(uint64_t deadlineMicros) {
  if (const std::shared_ptr<CSysDBAccess> access = instanceSlot.Peek()) {
    access->SetLockWaitDeadline(deadlineMicros);
  }
}

void CSysDBAccess::SetLinks(std::shared_ptr<SysDBLinks> links) {
  installedLinks.Set(std::move(links));
}

CSysDBAccess::CSysDBAccess(std::shared_ptr<SysDBLinks> links)
    : links_(std::move(links)), holder_(&openLock_, Recipe()) {
  (void)Open();
}

CSysDBAccess::~CSysDBAccess() = default;

db::OpenRecipe<SysDatabase::SysDB> CSysDBAccess::Recipe() {
  db::OpenRecipe<SysDatabase::SysDB> recipe;
  recipe.fileName = u"sys.db";
  recipe.folder = [this] { return links_ != nullptr ? links_->GetSysDataDir() : std::string(); };
  recipe.steps.afterCreate = [this](litesql::Database& database) {
    db_ = &static_cast<SysDatabase::SysDB&>(database);
    FillDefaultRows();
  };
  recipe.steps.afterUpgrade = [this](litesql::Database& database) {
    db_ = &static_cast<SysDatabase::SysDB&>(database);
    // A failed refill leaves the old rows in a usable file: it is published all the same.
    refillFailed_ = !db::CatchOrmErrors([this] { RefillDefaultTables(); });
  };
  return recipe;
}

bool CSysDBAccess::Open() {
  db_ = nullptr;
  if (links_ == nullptr) return false;
  refillFailed_ = false;
  const bool opened = holder_.Open();
  db_ = holder_.Peek().get();
  return opened && !refillFailed_;
}

void CSysDBAccess::FillDefaultRows() {
  FillServerInfoDefaults();
  (void)FillLoginStatusDefaults();
  (void)FillRenewerDefaults();
  (void)FillSystemSettingDefaults();
  (void)FillSysEmotionDefaults();
  (void)FillSysHeadImageDefaults();
  (void)FillGroupTypeDefaults();
  (void)FillQZUrlDefaults();
  (void)FillPlatformInfoDefaults();
  (void)FillConfigDefaults();
  (void)FillSkinMgrDefaults();
  (void)FillSensitiveWordDefaults();
  (void)FillSysHotKeyDefaults();
}

void CSysDBAccess::RefillDefaultTables() {
  const SysDatabase::SysDB& db = *db_;
  const int32_t productType = links_->GetProductType();
  // Built before the transaction begins: nothing outside the ORM runs while it holds the
  // connection.
  auto serverInfo = sysdb::ServerInfoDefaults(db);
  auto loginStatus = sysdb::LoginStatusDefaults(db);
  auto renewer = sysdb::RenewerDefaults(db);
  auto systemSetting = sysdb::SystemSettingDefaults(db);
  auto emotions = sysdb::SysEmotionDefaults(db);
  auto headImages = sysdb::SysHeadImageDefaults(db);
  auto groupTypes = sysdb::GroupTypeDefaults(db, productType);
  auto urls = sysdb::QZUrlDefaults(db);
  auto platforms = sysdb::PlatformInfoDefaults(db);
  auto config = sysdb::ConfigDefaults(db, productType);
  auto skins = sysdb::SkinMgrDefaults(db);
  auto words = sysdb::SensitiveWordDefaults(db, productType);
  auto hotKeys = sysdb::SysHotKeyDefaults(db);
  // One transaction: a failure half way leaves the old rows rather than tables without defaults,
  // which no later open would refill since the schema is then current.
  db::Transaction transaction(db);
  ClearDefaultTables();
  sysdb::StoreRows(serverInfo);
  sysdb::StoreRows(loginStatus);
  sysdb::StoreRows(renewer);
  sysdb::StoreRows(systemSetting);
  sysdb::StoreRows(emotions);
  sysdb::StoreRows(headImages);
  sysdb::StoreRows(groupTypes);
  sysdb::StoreRows(urls);
  sysdb::StoreRows(platforms);
  sysdb::StoreRows(config);
  sysdb::StoreRows(skins);
  sysdb::StoreRows(words);
  sysdb::StoreRows(hotKeys);
  transaction.Commit();
}

void CSysDBAccess::ClearDefaultTables() {
  for (std::string_view table : kDefaultTables) db_->delete_(std::string(table));
}

std::optional<int32_t> CSysDBAccess::InstallType() { return links_->GetInstallType(); }

}  // namespace velotrix
