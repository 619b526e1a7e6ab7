// The common.db access object: the singleton, opening, compaction and release, account security
// and the proxy setting. The other tables are in common_db_accounts.cpp, common_db_settings.cpp,
// common_db_replies.cpp and common_db_hotkeys.cpp.
#include "db/common_db_access.h"

#include <limits>
#include <utility>

#include "db/shared_access.h"
#include "litesql/datasource.h"
#include "public/number_text.h"
#include "public/path_helpers.h"
#include "public/service_slot.h"
#include "public/string_conversion.h"
#include "public/system_helpers.h"

namespace velotrix {

using CommonDatabase::AccountSecurity;
using CommonDatabase::ProxyInfo;

uint32_t CommonDBLinks::GetVolumeSerial() { return velotrix::GetVolumeSerial(); }

std::u16string CommonDBLinks::GetWindowsUserName() {
  std::u16string name;
  velotrix::GetWindowsUserName(name);
  return name;
}

std::u16string CommonDBLinks::GetDocumentsFolder() {
  return GetSpecialFolder(SpecialFolder::kDocuments);
}

std::u16string CommonDBLinks::GetExeDir() { return velotrix::GetExeDir(); }

namespace {

// Stands in while the cache root has installed no links: no folder is known, so nothing opens.
class NoCommonDBLinks final : public CommonDBLinks {
 public:
  std::string GetCommonDataDir() override { return {}; }
  int32_t GetProductType() override { return 0; }
  int32_t GetLanguage() override { return 2052; }
  int32_t GetInstallType() override { return 0; }
  int32_t GetUserID() override { return 0; }
  std::string GetUserFolder() override { return {}; }
  bool GetBusyAutoReply() override { return false; }
  bool GetQuickReply() override { return false; }
  void ClearQuickReply() override {}
};

Installed<CommonDBLinks> installedLinks;

std::unique_ptr<CCommonDBAccess> NewInstance() {
  return std::make_unique<CCommonDBAccess>(installedLinks.Get());
}

// Re-entrant, so a collaborator that reaches GetInstance while the instance is being opened gets
// that instance instead of a second one.
constinit db::SharedAccessSlot<CCommonDBAccess, /*kReentrant=*/true> instanceSlot(&NewInstance);

}  // namespace

void CCommonDBAccess::SetLinks(std::shared_ptr<CommonDBLinks> links) {
  installedLinks.Set(std::move(links));
}

std::shared_ptr<CCommonDBAccess> CCommonDBAccess::GetInstance() {
  std::shared_ptr<CCommonDBAccess> access = instanceSlot.Get();
  // Outside the slot's lock: the open takes the object's, and its links reach the caches.
  if (access != nullptr) access->db_.OpenFirstTime();
  return access;
}

// The file closes with the last user of the instance.
void CCommonDBAccess::ReleaseInstance() { instanceSlot.Release(); }

void CCommonDBAccess::SetInstanceLockWaitDeadline(uint64_t deadlineMicros) {
  if (const std::shared_ptr<CCommonDBAccess> access = instanceSlot.Peek()) {
    access->SetLockWaitDeadline(deadlineMicros);
  }
}

CCommonDBAccess::CCommonDBAccess(std::shared_ptr<CommonDBLinks> links)
    : links_(links != nullptr ? std::move(links) : std::make_shared<NoCommonDBLinks>()),
      db_(&openLock_, Recipe()) {}

db::OpenRecipe<CommonDatabase::CommonDB> CCommonDBAccess::Recipe() {
  db::OpenRecipe<CommonDatabase::CommonDB> recipe;
  recipe.fileName = u"common.db";
  recipe.folder = [this] { return Links().GetCommonDataDir(); };
  recipe.steps.afterCreate = [this](litesql::Database& database) {
    FillNewFile(static_cast<const CommonDatabase::CommonDB&>(database));
  };
  return recipe;
}

CCommonDBAccess::~CCommonDBAccess() = default;

bool CCommonDBAccess::Open() { return db_.Open(); }

std::shared_ptr<CommonDatabase::CommonDB> CCommonDBAccess::Database() { return db_.Get(); }

void CCommonDBAccess::FillNewFile(const CommonDatabase::CommonDB& db) {
  // Asked before any row is written: the links are never called inside a statement.
  const std::string messageFolder = DefaultMessageFolder();
  const uint32_t serial = Links().GetVolumeSerial();
  const std::string userName = UnicodeToUtf8(Links().GetWindowsUserName());
  // Each writer catches its own errors, so a failing one leaves its table empty and the others
  // still run.
  (void)db::CatchOrmErrors([&] { StoreDefaultProxy(db); });
  (void)db::CatchOrmErrors([&] { StoreDefaultCommonSet(db, messageFolder); });
  (void)db::CatchOrmErrors([&] { StoreDefaultAccountSecurity(db, serial, userName); });
}

bool CCommonDBAccess::Vacuum() {
  return Run([](const CommonDatabase::CommonDB& db) { db::VacuumDatabase(db); });
}

bool CCommonDBAccess::DeleteAllTables() {
  return Run([](const CommonDatabase::CommonDB& db) { db.drop(); });
}

// ---- account security ----

bool CCommonDBAccess::GetAccountSecurity(std::string& mac, std::string& windowsUserName) {
  return Run([&](const CommonDatabase::CommonDB& db) {
    const std::vector<AccountSecurity> rows = litesql::select<AccountSecurity>(db).limit(1).all();
    mac = rows.empty() ? std::string() : rows.front().mac.value();
    windowsUserName = rows.empty() ? std::string() : rows.front().windowsusername.value();
  });
}

bool CCommonDBAccess::SetAccountSecurity(const std::string& mac,
                                         const std::string& windowsUserName) {
  return Run([&](const CommonDatabase::CommonDB& db) {
    std::vector<AccountSecurity> rows = litesql::select<AccountSecurity>(db).limit(1).all();
    AccountSecurity row = rows.empty() ? AccountSecurity(db) : std::move(rows.front());
    row.mac = mac;
    row.windowsusername = windowsUserName;
    row.update();
  });
}

bool CCommonDBAccess::FillAccountSecurityDefaults() {
  const uint32_t serial = Links().GetVolumeSerial();
  const std::string userName = UnicodeToUtf8(Links().GetWindowsUserName());
  return Run([&](const CommonDatabase::CommonDB& db) {
    StoreDefaultAccountSecurity(db, serial, userName);
  });
}

void CCommonDBAccess::StoreDefaultAccountSecurity(const CommonDatabase::CommonDB& db,
                                                  uint32_t serial,
                                                  const std::string& windowsUserName) {
  if (litesql::select<AccountSecurity>(db).count() > 0) return;
  AccountSecurity row(db);
  row.mac = NumberToText(serial);
  row.windowsusername = windowsUserName;
  row.update();
}

// ---- proxy ----

namespace {

void ProxyToRow(const ProxyRecord& proxy, ProxyInfo& row) {
  row.proxyHost = proxy.host;
  row.proxyPort = static_cast<int32_t>(proxy.port);
  row.proxyUser = proxy.user;
  row.proxyPassword = proxy.password;
  row.proxyType = proxy.type;
  row.proxyDomain = proxy.domain;
}

}  // namespace

bool CCommonDBAccess::LoadProxy(ProxyRecord& proxy) {
  std::vector<ProxyInfo> rows;
  if (!SelectOrFill(litesql::Expr(), 1, rows, [this] {
        FillProxyInfoDefaults();
        return true;
      })) {
    return false;
  }
  if (rows.empty()) return true;
  const ProxyInfo& row = rows.front();
  // A stored port that is no TCP port (a damaged or foreign file) would be cut to another port.
  const int32_t port = row.proxyPort.value();
  if (port < 0 || port > std::numeric_limits<uint16_t>::max()) return false;
  proxy.host = row.proxyHost;
  proxy.port = static_cast<uint16_t>(port);
  proxy.user = row.proxyUser;
  proxy.password = row.proxyPassword;
  proxy.type = row.proxyType;
  proxy.domain = row.proxyDomain;
  return true;
}

bool CCommonDBAccess::SaveProxy(const ProxyRecord& proxy) {
  return Run([&](const CommonDatabase::CommonDB& db) {
    std::vector<ProxyInfo> rows = litesql::select<ProxyInfo>(db).limit(1).all();
    ProxyInfo row = rows.empty() ? ProxyInfo(db) : std::move(rows.front());
    ProxyToRow(proxy, row);
    row.update();
  });
}

void CCommonDBAccess::FillProxyInfoDefaults() {
  (void)Run([](const CommonDatabase::CommonDB& db) { StoreDefaultProxy(db); });
}

void CCommonDBAccess::StoreDefaultProxy(const CommonDatabase::CommonDB& db) {
  // Only an empty table gets the default: saving it over a stored proxy would wipe the setting.
  if (litesql::select<ProxyInfo>(db).count() > 0) return;
  ProxyInfo row(db);
  ProxyToRow(ProxyRecord(), row);
  row.update();
}

}  // namespace velotrix
