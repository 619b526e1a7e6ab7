// sys.db: the login server of each install type ("ServerInfo_"), the media and transfer settings
// ("SystemSetting_"), the skins ("SkinMgr_") and the install type stored in "Config_".
#include <limits>

#include "db/sys_db_access.h"
#include "db/sys_db_defaults.h"
#include "public/edition.h"
#include "public/string_conversion.h"

namespace velotrix {
namespace sysdb {
namespace {

using SysDatabase::ServerInfo;
using SysDatabase::SkinMgr;
using SysDatabase::SystemSetting;

constexpr int32_t kLoginPort = 443;
constexpr int32_t kInternalServerPort = 1114;
// Kept in 32 bits: the largest product used here, 30 * 1048576 = 31457280, fits easily.
constexpr int32_t kMegabyte = 1048576;

// Takes the port in the column's 32-bit type; the narrowing to 16 bits happens in LoadServer,
// after its range check.
ServerInfo MakeServer(const SysDatabase::SysDB& db, int32_t installType, std::string host,
                      int32_t port) {
  ServerInfo row(db);
  row.serverIP = std::move(host);
  row.serverPort = port;
  row.installType = installType;
  return row;
}

// One skin per pair of install type and lcid. LoadSkinPaths takes the first row that matches both,
// so a second entry with the same pair could go unnoticed.
struct SkinDefault {
  int32_t installType;
  // UTF-16 here, converted to UTF-8 when the row is built.
  std::u16string_view describe;
  const char* debugPath;
  const char* releasePath;
  // Written to two columns: gbCode, by which LoadSkinPaths selects, and codestyle, which it
  // returns.
  int32_t lcid;
};

// Install type 5 has two entries, told apart by 2052 and 1033; the other types have 2052 alone.
constexpr SkinDefault kSkins[] = {
    {0, u"中文版", "..\\skin\\main\\config.xml", "..\\skin\\main.pkg", 2052},
    {1, u"Pexa版", "..\\skin\\main\\config.xml", "..\\skin\\main.pkg", 2052},
    {2, u"汽配版", "..\\skin\\main\\config.xml", "..\\skin\\main.pkg", 2052},
    {3, u"Teskora", "..\\skin\\main\\config.xml", "..\\skin\\main.pkg", 2052},
    {4, u"内部版", "..\\skin\\norvaldqz\\config.xml", "..\\skin\\norvaldqz.pkg", 2052},
    {5, u"英文版", "..\\skin\\zelmar_cn\\config.xml", "..\\skin\\zelmar_cn.pkg", 2052},
    {5, u"英文版", "..\\skin\\zelmar_en\\config.xml", "..\\skin\\zelmar_en.pkg", 1033},
};

// The three fall-back values match the rows of install types 0 to 3. They are returned when a pair
// has no row, for example install type 0 with lcid 1033, and are not written to the table.
constexpr const char* kFallbackDebugPath = "..\\skin\\main\\config.xml";
constexpr const char* kFallbackReleasePath = "..\\skin\\main.pkg";
constexpr int32_t kFallbackCodeStyle = 2052;

}  // namespace

// Builds six rows, one for each install type from 0 to 5, so that a selection by install type
// finds one default.
std::vector<ServerInfo> ServerInfoDefaults(const SysDatabase::SysDB& db) {
  const std::string host = HostSetting(kLoginHost);
  std::vector<ServerInfo> rows;
  // Relies on the editions from kEditionChinese to kEditionTeskora having consecutive numbers, 0
  // to 3. These four share one host and port.
  for (int32_t installType = kEditionChinese; installType <= kEditionTeskora; ++installType) {
    rows.push_back(MakeServer(db, installType, host, kLoginPort));
  }
  rows.push_back(
      MakeServer(db, kEditionInner, HostSetting(kLoginHostInternal), kInternalServerPort));
  rows.push_back(MakeServer(db, kEditionEnglish, HostSetting(kLoginHostEn), kLoginPort));
  return rows;
}

// The table needs a single row, since LoadSystemSetting uses just the first one.
std::vector<SystemSetting> SystemSettingDefaults(const SysDatabase::SysDB& db) {
  SystemSetting row(db);
  row.audioMTType = 0;
  row.videoMTType = 0;
  row.dataMTType = 2;
  row.framecraft = 1;
  row.videodevice = 0;
  row.videosize = 3;
  row.videoquality = 2;
  row.videoframe = 2;
  row.deinterlace = true;
  row.denoising = true;
  row.filetransmost = 5;
  row.fileDataMax = 30 * kMegabyte;
  row.picDataMax = kMegabyte;
  std::vector<SystemSetting> rows;
  // Moved in, because building the vector from a braced list would copy the row.
  rows.push_back(std::move(row));
  return rows;
}

std::vector<SkinMgr> SkinMgrDefaults(const SysDatabase::SysDB& db) {
  std::vector<SkinMgr> rows;
  for (const SkinDefault& skin : kSkins) {
    SkinMgr row(db);
    row.installType = skin.installType;
    row.describe = UnicodeToUtf8(skin.describe);
    row.debugpath = skin.debugPath;
    row.releasepath = skin.releasePath;
    row.codestyle = skin.lcid;
    // The same value as codestyle by default, but this is the column the lookup compares.
    row.gbCode = skin.lcid;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace sysdb

using SysDatabase::ServerInfo;
using SysDatabase::SkinMgr;
using SysDatabase::SystemSetting;

// Reads the stored install type from the table, while LoadSkinPaths uses InstallType(). An empty
// table counts as type 0. On failure the parameter keeps its value, as it is assigned after the
// selection.
bool CSysDBAccess::GetConfigInstallType(int32_t& installType) {
  if (db_ == nullptr) return false;
  return db::CatchOrmErrors([&] {
    const auto rows = litesql::select<SysDatabase::Config>(*db_).limit(1).all();
    installType = rows.empty() ? 0 : rows.front().installType.value();
  });
}

// True with `server` unchanged when the install type has no row, even among the defaults. False
// when the ORM failed or the stored port is out of range, and then `server` is unchanged too.
bool CSysDBAccess::LoadServer(ServerRecord& server) {
  int32_t installType = 0;
  // An install type that could not be read selects nothing: another edition's server is not
  // a fall-back.
  if (!GetConfigInstallType(installType)) return false;
  // CatchOrmErrors reports ORM failures alone, so a bad port needs its own way out of the lambda.
  bool portValid = true;
  const bool ran = db::CatchOrmErrors([&] {
    const auto rows = sysdb::SelectAddingDefaults<ServerInfo>(
        *db_, ServerInfo::InstallType == installType,
        [this] { return sysdb::ServerInfoDefaults(*db_); },
        [installType](const ServerInfo& row) { return row.installType.value() == installType; });
    if (rows.empty()) return;
    const int32_t port = rows.front().serverPort.value();
    // Checked before either field is written, so host and port change together or not at all.
    // Without the check the cast would wrap: 70000 would become 4464.
    if (port < 0 || port > std::numeric_limits<uint16_t>::max()) {
      portValid = false;
      return;
    }
    server.host = rows.front().serverIP.value();
    server.port = static_cast<uint16_t>(port);
  });
  return ran && portValid;
}

// Changes the row LoadServer reads, that of the install type in Config_. Ports 0 to 65535 are
// accepted; others are refused before the database is touched.
bool CSysDBAccess::SetServer(const std::string& host, int32_t port) {
  if (port < 0 || port > std::numeric_limits<uint16_t>::max()) return false;
  int32_t installType = 0;
  if (!GetConfigInstallType(installType)) return false;
  return db::CatchOrmErrors([&] {
    // On an empty table this stores all six defaults first, and then the matching one is changed
    // in place, so the other install types keep their servers.
    auto rows = sysdb::SelectAddingDefaults<ServerInfo>(
        *db_, ServerInfo::InstallType == installType,
        [this] { return sysdb::ServerInfoDefaults(*db_); },
        [installType](const ServerInfo& row) { return row.installType.value() == installType; });
    // An install type the defaults do not know gets a row of its own, so the change is read back.
    ServerInfo row = rows.empty() ? ServerInfo(*db_) : std::move(rows.front());
    row.serverIP = host;
    row.serverPort = port;
    // Needed for a new row, which LoadServer could not find otherwise; on a selected row it
    // repeats the value already there.
    row.installType = installType;
    // Inserts a new row or rewrites the selected one.
    row.update();
  });
}

void CSysDBAccess::FillServerInfoDefaults() {
  if (db_ == nullptr) return;
  (void)sysdb::StoreDefaults(*db_, sysdb::ServerInfoDefaults(*db_));
}

bool CSysDBAccess::FillSystemSettingDefaults() {
  if (db_ == nullptr) return false;
  return sysdb::StoreDefaults(*db_, sysdb::SystemSettingDefaults(*db_));
}

// Copies the first row. If there is none, the default row is stored and read back.
bool CSysDBAccess::LoadSystemSetting(SystemSettingRecord& setting) {
  if (db_ == nullptr) return false;
  return db::CatchOrmErrors([&] {
    const auto rows = sysdb::SelectAddingDefaults<SystemSetting>(
        *db_, litesql::Expr(), [this] { return sysdb::SystemSettingDefaults(*db_); },
        [](const SystemSetting&) { return true; });
    // Still no row after the attempt to store the default: the caller's values stay and the result
    // is true.
    if (rows.empty()) return;
    const SystemSetting& row = rows.front();
    setting.audioMTType = row.audioMTType;
    setting.videoMTType = row.videoMTType;
    setting.dataMTType = row.dataMTType;
    setting.framecraft = row.framecraft;
    setting.videoDevice = row.videodevice;
    setting.videoSize = row.videosize;
    setting.videoQuality = row.videoquality;
    setting.videoFrame = row.videoframe;
    setting.deinterlace = row.deinterlace;
    setting.denoising = row.denoising;
    setting.fileTransMost = row.filetransmost;
    setting.fileDataMax = row.fileDataMax;
    setting.picDataMax = row.picDataMax;
  });
}

bool CSysDBAccess::FillSkinMgrDefaults() {
  if (db_ == nullptr) return false;
  return sysdb::StoreDefaults(*db_, sysdb::SkinMgrDefaults(*db_));
}

// Needs a known install type; without one it fails and leaves the outputs alone. A pair without a
// row is no failure and yields the fall-back.
bool CSysDBAccess::LoadSkinPaths(std::string& debugPath, std::string& releasePath,
                                 int32_t& codeStyle, int32_t lcid) {
  if (db_ == nullptr) return false;
  const std::optional<int32_t> installType = InstallType();
  if (!installType) return false;
  return db::CatchOrmErrors([&] {
    const int32_t type = *installType;
    const auto rows = sysdb::SelectAddingDefaults<SkinMgr>(
        *db_, SkinMgr::InstallType == type && SkinMgr::GbCode == lcid,
        [this] { return sysdb::SkinMgrDefaults(*db_); },
        [type, lcid](const SkinMgr& row) {
          // Repeats the condition on a default row. If just the row for type 5 and lcid 1033 is
          // gone, that one is put back; for type 5 and lcid 1028 no default matches and nothing is
          // stored.
          return row.installType.value() == type && row.gbCode.value() == lcid;
        });
    if (rows.empty()) {
      debugPath = sysdb::kFallbackDebugPath;
      releasePath = sysdb::kFallbackReleasePath;
      codeStyle = sysdb::kFallbackCodeStyle;
      return;
    }
    debugPath = rows.front().debugpath.value();
    releasePath = rows.front().releasepath.value();
    codeStyle = rows.front().codestyle.value();
  });
}

}  // namespace velotrix
