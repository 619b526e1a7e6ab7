// Private to the sys.db access object: the default rows of its thirteen tables, built as row
// objects that are not yet stored, and the helpers that store them. The builders read the hosts
// from the deployment settings; they touch no other shared state. Used by one thread at a time per
// database object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_access_util.h"
#include "litesql/datasource.h"
#include "litesql/expr.h"
#include "public/edition.h"
#include "schema/sys_db.h"

namespace velotrix::sysdb {

// The hosts of the default rows: keys of velotrix.conf. A missing key reads as the empty text.
inline constexpr std::string_view kLoginHost = "sysdb_login_host";
inline constexpr std::string_view kLoginHostInternal = "sysdb_login_host_internal";
inline constexpr std::string_view kLoginHostEn = "sysdb_login_host_en";
inline constexpr std::string_view kWebHost = "sysdb_web_host";
inline constexpr std::string_view kWebHostInternal = "sysdb_web_host_internal";
inline constexpr std::string_view kWebHostEn = "sysdb_web_host_en";
inline constexpr std::string_view kImageHost = "sysdb_image_host";
inline constexpr std::string_view kImageHostEn = "sysdb_image_host_en";
inline constexpr std::string_view kSiteHost = "sysdb_site_host";
inline constexpr std::string_view kSiteHostEnCn = "sysdb_site_host_en_cn";
inline constexpr std::string_view kSiteHostEn = "sysdb_site_host_en";
inline constexpr std::string_view kZelcnMemberHost = "sysdb_platform_zelcn_member_host";
inline constexpr std::string_view kZelcnMainHost = "sysdb_platform_zelcn_main_host";
inline constexpr std::string_view kPexoHost = "sysdb_platform_pexo_host";
inline constexpr std::string_view kRindalHost = "sysdb_platform_rindal_host";
inline constexpr std::string_view kTeskOfficeHost = "sysdb_platform_tesk_office_host";
inline constexpr std::string_view kTeskMainHost = "sysdb_platform_tesk_main_host";
inline constexpr std::string_view kNorvaldqzPasswordHost = "sysdb_platform_norvaldqz_password_host";
inline constexpr std::string_view kZelmarMemberHost = "sysdb_platform_zelmar_member_host";
inline constexpr std::string_view kZelmarLoginHost = "sysdb_platform_zelmar_login_host";
inline constexpr std::string_view kZelmarMainHost = "sysdb_platform_zelmar_main_host";

// The internal edition's web services listen on this port.
inline constexpr std::string_view kInternalWebPort = ":1029";

std::string HostSetting(std::string_view key);

// The default rows of each table, in the order they are written. Only the tables whose rows
// depend on the edition take the product type.
std::vector<SysDatabase::ServerInfo> ServerInfoDefaults(const SysDatabase::SysDB& db);
std::vector<SysDatabase::LoginStatus> LoginStatusDefaults(const SysDatabase::SysDB& db);
std::vector<SysDatabase::Renewer> RenewerDefaults(const SysDatabase::SysDB& db);
std::vector<SysDatabase::SystemSetting> SystemSettingDefaults(const SysDatabase::SysDB& db);
std::vector<SysDatabase::EmotionShow> SysEmotionDefaults(const SysDatabase::SysDB& db);
std::vector<SysDatabase::Headimage> SysHeadImageDefaults(const SysDatabase::SysDB& db);
std::vector<SysDatabase::GroupType> GroupTypeDefaults(const SysDatabase::SysDB& db,
                                                      int32_t productType);
std::vector<SysDatabase::QZURL> QZUrlDefaults(const SysDatabase::SysDB& db);
std::vector<SysDatabase::PlatformInfo> PlatformInfoDefaults(const SysDatabase::SysDB& db);
std::vector<SysDatabase::Config> ConfigDefaults(const SysDatabase::SysDB& db, int32_t productType);
std::vector<SysDatabase::SkinMgr> SkinMgrDefaults(const SysDatabase::SysDB& db);
std::vector<SysDatabase::Sensitive> SensitiveWordDefaults(const SysDatabase::SysDB& db,
                                                          int32_t productType);
std::vector<SysDatabase::HotKey> SysHotKeyDefaults(const SysDatabase::SysDB& db);

// Inserts every row, in order. Throws the ORM's exceptions.
template <class Row>
void StoreRows(std::vector<Row>& rows) {
  for (Row& row : rows) row.update();
}

// A filler: stores `rows` in one transaction, so a failure leaves none of them behind. False when
// the ORM failed.
template <class Row>
bool StoreDefaults(const SysDatabase::SysDB& db, std::vector<Row> rows) {
  return db::CatchOrmErrors([&] {
    db::Transaction transaction(db);
    StoreRows(rows);
    transaction.Commit();
  });
}

// The rows `where` selects. When there is none, default rows are stored first (in one
// transaction): every row of `makeDefaults()` into an empty table, else only those that `matches`
// accepts, the rows `where` would have selected; then the selection runs again. A failure while
// storing them is not examined (the second selection shows what is there). Throws the ORM's
// exceptions of the selections.
template <class Row, class MakeDefaults, class Matches>
std::vector<Row> SelectAddingDefaults(const SysDatabase::SysDB& db, const litesql::Expr& where,
                                      MakeDefaults makeDefaults, Matches matches) {
  std::vector<Row> rows = litesql::select<Row>(db, where).all();
  if (!rows.empty()) return rows;
  const bool tableEmpty = where.isTrue() || litesql::select<Row>(db).count() == 0;
  std::vector<Row> missing;
  for (Row& row : makeDefaults()) {
    if (tableEmpty || matches(row)) missing.push_back(std::move(row));
  }
  if (missing.empty()) return rows;
  (void)StoreDefaults(db, std::move(missing));
  return litesql::select<Row>(db, where).all();
}

}  // namespace velotrix::sysdb
