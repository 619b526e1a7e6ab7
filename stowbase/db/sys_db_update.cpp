// sys.db: the updater's addresses of each install type ("Renewer_") and the configuration row
// ("Config_": install type, installed version, limits, head-image addresses).
#include "db/sys_db_access.h"
#include "db/sys_db_defaults.h"
#include "public/edition.h"
#include "public/string_conversion.h"
#include "public/wide_format.h"

namespace velotrix {
namespace sysdb {
namespace {

using SysDatabase::Config;
using SysDatabase::Renewer;

// "%s" takes the host (narrow text in the Chinese code page); "%%s" stays a placeholder.
std::string BuildAddress(std::u16string_view pattern, std::string_view host) {
  return UnicodeToUtf8(WideFormat(pattern, GbkOrBig5ToUnicode(host)));
}

// Builds one unsaved row whose four addresses differ in nothing but the path. The host may carry a
// port, as the internal one does, since it is inserted as it stands.
Renewer MakeRenewer(const SysDatabase::SysDB& db, int32_t installType, std::string_view host) {
  Renewer row(db);
  row.renewerGetVersionURL = BuildAddress(u"http://%s/qz/release/num", host);
  row.renewerGetVersionListURL = BuildAddress(u"http://%s/qz/release/xml", host);
  row.renewerGetDownloadURL = BuildAddress(u"http://%s/qz/release/getfile/", host);
  row.releaseDownloadURL = BuildAddress(u"http://%s/qz/release/download/", host);
  // SaveRenewerRecord fills this column later. LoadRenewerRecord does not read it: the version it
  // reports comes from "Config_".
  row.currentVersion = "";
  row.installType = installType;
  return row;
}

constexpr const char* kDefaultVersion = "2.0.24.0";

}  // namespace

// Returns one row per install type, six in all. Install types are the lookup key of
// LoadRenewerRecord and ChangeRenewerRow, which use the first row found, so a type must not appear
// twice.
std::vector<Renewer> RenewerDefaults(const SysDatabase::SysDB& db) {
  const std::string webHost = HostSetting(kWebHost);
  std::vector<Renewer> rows;
  // Walks the numeric range 0 to 3, so an edition numbered between these two constants gets the
  // common web host without being named here.
  for (int32_t installType = kEditionChinese; installType <= kEditionTeskora; ++installType) {
    rows.push_back(MakeRenewer(db, installType, webHost));
  }
  rows.push_back(MakeRenewer(db, kEditionInner,
                             HostSetting(kWebHostInternal) + std::string(kInternalWebPort)));
  rows.push_back(MakeRenewer(db, kEditionEnglish, HostSetting(kWebHostEn)));
  return rows;
}

// Returns the single configuration row of the product type. The getters read the first row of the
// table without a filter, so a second row here would have no effect on them.
std::vector<Config> ConfigDefaults(const SysDatabase::SysDB& db, int32_t productType) {
  std::string imageHost;
  if (productType == kEditionInner) {
    // The internal edition has no image host of its own here: it uses its web host with the port,
    // for example "web.int.test:1029".
    imageHost = HostSetting(kWebHostInternal) + std::string(kInternalWebPort);
  } else if (productType == kEditionEnglish) {
    imageHost = HostSetting(kImageHostEn);
  } else {
    imageHost = HostSetting(kImageHost);
  }
  Config row(db);
  row.installType = productType;
  row.version = kDefaultVersion;
  row.friendmax = productType == kEditionInner ? 30000 : 300;
  row.usergroupmax = 20;
  row.recentmax = 50;
  row.blackmax = 50;
  row.groupusermax = 300;
  row.cgroupmax = 5;
  row.addgroupmax = 20;
  row.picheight = 100;
  row.picweight = 100;
  // The doubled percent signs survive the formatting as "%s", so the stored text is itself a
  // template that takes a token; the download address below takes a token and then a file id.
  row.httpfaceuploadurl = BuildAddress(u"http://%s/qz/image/upload?token=%%s", imageHost);
  row.httpfacedownloadurl =
      BuildAddress(u"http://%s/qz/image/download?token=%%s&fileid=%%s", imageHost);
  std::vector<Config> rows;
  // Moved in with push_back, because an initializer list would copy the row.
  rows.push_back(std::move(row));
  return rows;
}

}  // namespace sysdb

using SysDatabase::Config;
using SysDatabase::Renewer;

bool CSysDBAccess::FillRenewerDefaults() {
  if (db_ == nullptr) return false;
  return sysdb::StoreDefaults(*db_, sysdb::RenewerDefaults(*db_));
}

bool CSysDBAccess::FillConfigDefaults() {
  if (db_ == nullptr) return false;
  return sysdb::StoreDefaults(*db_, sysdb::ConfigDefaults(*db_, links_->GetProductType()));
}

// Takes the addresses from the row of the current install type and the version from "Config_".
// Success means that the queries ran: where no row exists, the matching fields of the record keep
// their old values.
bool CSysDBAccess::LoadRenewerRecord(RenewerRecord& record) {
  if (db_ == nullptr) return false;
  const std::optional<int32_t> installType = InstallType();
  // Without an install type there is no row to choose, so this returns before the database is
  // touched and no defaults are stored.
  if (!installType) return false;
  return db::CatchOrmErrors([&] {
    const int32_t type = *installType;
    // The query picks stored rows and the last lambda picks default rows by the same condition.
    // Change both together, or the defaults added would not be the rows being looked for.
    const auto rows = sysdb::SelectAddingDefaults<Renewer>(
        *db_, Renewer::InstallType == type, [this] { return sysdb::RenewerDefaults(*db_); },
        [type](const Renewer& row) { return row.installType.value() == type; });
    if (!rows.empty()) {
      const Renewer& row = rows.front();
      record.versionUrl = row.renewerGetVersionURL.value();
      record.versionListUrl = row.renewerGetVersionListURL.value();
      record.downloadUrl = row.renewerGetDownloadURL.value();
      record.releaseDownloadUrl = row.releaseDownloadURL.value();
    }
    // Not filtered by install type: the configuration table is treated as holding one row.
    const auto config = litesql::select<Config>(*db_).limit(1).all();
    if (!config.empty()) record.version = config.front().version.value();
  });
}

// The common path of the setters below. It selects the row exactly as LoadRenewerRecord does,
// defaults included, lets apply change it and writes it back, so a setter's value is what the
// loader returns next.
template <class Apply>
bool CSysDBAccess::ChangeRenewerRow(Apply apply) {
  if (db_ == nullptr) return false;
  const std::optional<int32_t> installType = InstallType();
  if (!installType) return false;
  return db::CatchOrmErrors([&] {
    const int32_t type = *installType;
    auto rows = sysdb::SelectAddingDefaults<Renewer>(
        *db_, Renewer::InstallType == type, [this] { return sysdb::RenewerDefaults(*db_); },
        [type](const Renewer& row) { return row.installType.value() == type; });
    // An install type the defaults do not know gets a row of its own, so the change is read back.
    Renewer row = rows.empty() ? Renewer(*db_) : std::move(rows.front());
    // Changes nothing in a row that was found. A new row needs it, since the next lookup goes by
    // install type and would miss the row and create another.
    row.installType = type;
    apply(row);
    // Inserts the row if it is new and otherwise updates it in place.
    row.update();
  });
}

// Overwrites the four addresses and the version, empty fields included, so load a record before
// changing part of it. The version goes to "Renewer_"; a later load still reports the one in
// "Config_" until SetConfigVersion is called.
bool CSysDBAccess::SaveRenewerRecord(const RenewerRecord& record) {
  return ChangeRenewerRow([&record](Renewer& row) {
    row.currentVersion = record.version;
    row.renewerGetVersionURL = record.versionUrl;
    row.renewerGetVersionListURL = record.versionListUrl;
    row.renewerGetDownloadURL = record.downloadUrl;
    row.releaseDownloadURL = record.releaseDownloadUrl;
  });
}

// Changes one column. The others keep their values because ChangeRenewerRow starts from the stored
// row; the next three setters work the same way.
bool CSysDBAccess::SetRenewerVersionUrl(const std::string& url) {
  return ChangeRenewerRow([&url](Renewer& row) { row.renewerGetVersionURL = url; });
}

bool CSysDBAccess::SetRenewerVersionListUrl(const std::string& url) {
  return ChangeRenewerRow([&url](Renewer& row) { row.renewerGetVersionListURL = url; });
}

bool CSysDBAccess::SetRenewerDownloadUrl(const std::string& url) {
  return ChangeRenewerRow([&url](Renewer& row) { row.renewerGetDownloadURL = url; });
}

bool CSysDBAccess::SetRenewerReleaseDownloadUrl(const std::string& url) {
  return ChangeRenewerRow([&url](Renewer& row) { row.releaseDownloadURL = url; });
}

bool CSysDBAccess::SetConfigVersion(const std::string& version) {
  if (db_ == nullptr) return false;
  return db::CatchOrmErrors([&] {
    auto rows = litesql::select<Config>(*db_).limit(1).all();
    // Leaves just the lambda, so a missing row counts as success although nothing was written.
    if (rows.empty()) return;
    rows.front().version = version;
    rows.front().update();
  });
}

// The common path of the getters below. It returns true when a row was read, and otherwise leaves
// the caller's value alone, so the caller can preset a fallback.
template <class Read>
bool CSysDBAccess::ReadFirstConfig(Read read) {
  if (db_ == nullptr) return false;
  bool found = false;
  const bool ran = db::CatchOrmErrors([&] {
    const auto rows = litesql::select<Config>(*db_).limit(1).all();
    // Ends the lambda without an error but with found still false, which is what tells an empty
    // table from a successful read.
    if (rows.empty()) return;
    read(rows.front());
    found = true;
  });
  return ran && found;
}

bool CSysDBAccess::GetConfigFriendMax(int32_t& value) {
  return ReadFirstConfig([&value](const Config& row) { value = row.friendmax; });
}

bool CSysDBAccess::GetConfigUserGroupMax(int32_t& value) {
  return ReadFirstConfig([&value](const Config& row) { value = row.usergroupmax; });
}

bool CSysDBAccess::GetConfigRecentMax(int32_t& value) {
  return ReadFirstConfig([&value](const Config& row) { value = row.recentmax; });
}

bool CSysDBAccess::GetConfigBlackMax(int32_t& value) {
  return ReadFirstConfig([&value](const Config& row) { value = row.blackmax; });
}

bool CSysDBAccess::GetConfigGroupUserMax(int32_t& value) {
  return ReadFirstConfig([&value](const Config& row) { value = row.groupusermax; });
}

bool CSysDBAccess::GetConfigCGroupMax(int32_t& value) {
  return ReadFirstConfig([&value](const Config& row) { value = row.cgroupmax; });
}

bool CSysDBAccess::GetConfigAddGroupMax(int32_t& value) {
  return ReadFirstConfig([&value](const Config& row) { value = row.addgroupmax; });
}

bool CSysDBAccess::GetConfigPicHeight(int32_t& value) {
  return ReadFirstConfig([&value](const Config& row) { value = row.picheight; });
}

bool CSysDBAccess::GetConfigPicWeight(int32_t& value) {
  return ReadFirstConfig([&value](const Config& row) { value = row.picweight; });
}

// The result still holds a "%s" for the token and has to be formatted before use.
bool CSysDBAccess::GetConfigFaceUploadUrl(std::string& url) {
  return ReadFirstConfig([&url](const Config& row) { url = row.httpfaceuploadurl.value(); });
}

// The result holds two "%s", the token first and the file id second.
bool CSysDBAccess::GetConfigFaceDownloadUrl(std::string& url) {
  return ReadFirstConfig([&url](const Config& row) { url = row.httpfacedownloadurl.value(); });
}

}  // namespace velotrix
