// sys.db: the trade platforms ("PlatformInfo_"), by number and as offered by the install type.
#include <functional>

#include "db/sys_db_access.h"
#include "db/sys_db_defaults.h"
#include "public/edition.h"

namespace velotrix {
namespace sysdb {
namespace {

using SysDatabase::PlatformInfo;

// One address: scheme, a host setting (none: the address is empty) and a path (may be empty: the
// address then ends with the host).
struct Address {
  const char* scheme;
  // A key into the deployment settings, not a host name. The host is looked up each time
  // BuildAddress runs, so the table below can be fixed at compile time while the hosts come from
  // the configuration.
  std::string_view hostKey;
  const char* path;
};

constexpr Address kNone{"", {}, ""};

// The host key alone decides whether there is an address: without one, as in kNone, the scheme and
// path are ignored. Otherwise the parts are joined as they stand, so a path has to bring its own
// leading slash.
std::string BuildAddress(const Address& address) {
  if (address.hostKey.empty()) return std::string();
  return std::string(address.scheme) + "://" + HostSetting(address.hostKey) + address.path;
}

// The entries of kPlatforms fill these fields by position. The six addresses share one type, so
// two of them in the wrong order would still compile and end up in each other's columns.
struct PlatformDefault {
  // The platform number: the key of LoadPlatformMap's result and the value LoadPlatformList's
  // conditions test.
  int32_t type;
  const char* id;
  const char* logo;
  const char* name;
  bool encryptPassword;
  Address reg;
  Address forgetPassword;
  Address resetPassword;
  Address contactUs;
  Address home;
  // May hold %s placeholders. Nothing here fills them in; they are stored and handed out as part
  // of the text.
  Address myOffice;
};

// Numbers 0 to 5, each used once. A new number also has to be weighed against the conditions in
// LoadPlatformList: a platform 6 would be offered to kEditionTeskora, which takes all but 4, but
// not to the editions that take numbers below 3.
const PlatformDefault kPlatforms[] = {
    {0,
     "zelcn",
     "login_image_window_zelicon",
     "Stowbase_consts_h_domainnamezelcn",
     true,
     {"http", kZelcnMemberHost, "/join/"},
     {"http", kZelcnMemberHost, "/retrieve_password/"},
     {"http", kZelcnMemberHost, "/user/edit_password/"},
     {"http", kZelcnMainHost, "/aboutus/contact/"},
     {"http", kZelcnMainHost, ""},
     {"http", kZelcnMemberHost, "/qz/my_office/%s/%s/"}},
    {1,
     "pexo",
     "login_image_window_pexoicon",
     "Stowbase_consts_h_domainnamepexo",
     true,
     {"http", kPexoHost, "/reg/step1/new"},
     {"http", kPexoHost, "/reset_passwords/new"},
     {"http", kPexoHost, "/vo/account_secure"},
     {"http", kPexoHost, "/info/contact.htm"},
     {"http", kPexoHost, ""},
     {"http", kPexoHost, "/qz/my_office/%s/%s/"}},
    {2,
     "rindal",
     "login_image_window_rdvicon",
     "Stowbase_consts_h_domainnamerindal",
     true,
     {"http", kRindalHost, "/html/reg.php"},
     {"http", kRindalHost, "/user/forget_password.php?qz_eidt=true"},
     {"http", kRindalHost, "/member/password_edit.php?qz_eidt=true"},
     {"http", kRindalHost, "/contact-us.html"},
     {"http", kRindalHost, ""},
     {"http", kRindalHost, "/qz/my_office.php?userId=%s&cookies=%s"}},
    {3,
     "tesk",
     "login_image_window_teskicon",
     "Stowbase_consts_h_domainnametesk",
     true,
     {"http", kTeskOfficeHost, "/member/new"},
     {"http", kTeskOfficeHost, "/find-password/new"},
     {"http", kTeskOfficeHost, "/user/password/modify"},
     {"http", kTeskMainHost, "/help/customerSer"},
     {"http", kTeskMainHost, ""},
     {"http", kTeskOfficeHost, ""}},
    {4,
     "norvaldqz",
     "",
     "Stowbase_consts_h_domainnamenorvaldqz",
     false,
     kNone,
     kNone,
     {"https", kNorvaldqzPasswordHost, ""},
     kNone,
     kNone,
     kNone},
    {5,
     "zelmar",
     "login_image_window_zelicon",
     "Stowbase_consts_h_domainnamezelmar",
     true,
     {"http", kZelmarMemberHost, "/join/"},
     {"https", kZelmarLoginHost, "/logon.do?xcase=getBackPassword"},
     {"http", kZelmarMemberHost, "/password.do?xcase=modifyPassword"},
     {"http", kZelmarMainHost, "/aboutus/contact/"},
     {"http", kZelmarMainHost, "/"},
     {"http", kZelmarMemberHost, "/qz.do?xcase=viewVOPanel&userId=%s&zelKey=%s"}},
};

// The platform part of a record from a row; the account part keeps its defaults.
PlatformLoginRecord ToRecord(const PlatformInfo& row) {
  PlatformLoginRecord record;
  record.platformID = row.platformID.value();
  record.platformType = row.platformType;
  record.platformName = row.platformName.value();
  record.platformLogo = row.platformLogo.value();
  record.platformRegUrl = row.platformRegURL.value();
  record.platformForgetPasswordUrl = row.platformForgetPasswordURL.value();
  record.platformResetPasswordUrl = row.platformResetPasswordURL.value();
  record.platformContactUsUrl = row.platformContactUsURL.value();
  record.platformHomeUrl = row.platformHomeURL.value();
  record.platformMyOffice = row.platformMyoffice.value();
  record.encryptPassword = row.encryptpassword;
  return record;
}

}  // namespace

// The hosts are read while the rows are built. Once stored, a row keeps its finished addresses, so
// a later change of a host setting does not reach it through this code.
std::vector<PlatformInfo> PlatformInfoDefaults(const SysDatabase::SysDB& db) {
  std::vector<PlatformInfo> rows;
  for (const PlatformDefault& platform : kPlatforms) {
    PlatformInfo row(db);
    row.platformID = platform.id;
    row.platformType = platform.type;
    row.platformLogo = platform.logo;
    row.platformName = platform.name;
    row.platformRegURL = BuildAddress(platform.reg);
    row.platformForgetPasswordURL = BuildAddress(platform.forgetPassword);
    row.platformResetPasswordURL = BuildAddress(platform.resetPassword);
    row.platformContactUsURL = BuildAddress(platform.contactUs);
    row.platformHomeURL = BuildAddress(platform.home);
    row.platformMyoffice = BuildAddress(platform.myOffice);
    row.encryptpassword = platform.encryptPassword;
    // The same for each default row, so it gives no order; LoadPlatformList sorts by platform
    // number instead.
    row.orderIndex = 0;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace sysdb

using SysDatabase::PlatformInfo;

// Does not look at what the table already holds. The loaders below go through
// SelectAddingDefaults, which stores defaults only when its selection comes back empty.
bool CSysDBAccess::FillPlatformInfoDefaults() {
  if (db_ == nullptr) return false;
  return sysdb::StoreDefaults(*db_, sysdb::PlatformInfoDefaults(*db_));
}

// Merges into the caller's map: entries under other numbers stay, an entry under a number that was
// read is replaced. The map is first touched after the selection, so a failed selection leaves it
// as it was.
bool CSysDBAccess::LoadPlatformMap(std::map<int32_t, PlatformLoginRecord>& platforms) {
  if (db_ == nullptr) return false;
  return db::CatchOrmErrors([&] {
    // The empty condition selects the whole table, so no rows means an empty table and the full
    // default set is stored. The accepting test at the end is therefore never consulted.
    const auto rows = sysdb::SelectAddingDefaults<PlatformInfo>(
        *db_, litesql::Expr(), [this] { return sysdb::PlatformInfoDefaults(*db_); },
        [](const PlatformInfo&) { return true; });
    // When two rows carry the same number, the one read later replaces the earlier one.
    for (const PlatformInfo& row : rows) platforms[row.platformType] = sysdb::ToRecord(row);
  });
}

// Appends to the caller's list without clearing it, in rising platform number. Rows with the same
// number all appear, unlike in the map.
bool CSysDBAccess::LoadPlatformList(std::vector<PlatformLoginRecord>& platforms) {
  if (db_ == nullptr) return false;
  const std::optional<int32_t> installType = InstallType();
  if (!installType) return false;
  // The platforms each install type offers, as a condition and as the same test on a row.
  std::optional<litesql::Expr> where;
  // Has to accept exactly the rows that the condition selects, because it picks the defaults to
  // add. If it were wider, rows the selection cannot find would be stored, and stored again on the
  // next call.
  std::function<bool(int32_t)> offers;
  switch (*installType) {
    case kEditionChinese:
    case kEditionPexa:
    case kEditionRindal:
      where = PlatformInfo::PlatformType < 3;
      // Platforms 0, 1 and 2.
      offers = [](int32_t type) { return type < 3; };
      break;
    case kEditionTeskora:
      where = PlatformInfo::PlatformType != 4;
      // Platforms 0, 1, 2, 3 and 5 of the defaults.
      offers = [](int32_t type) { return type != 4; };
      break;
    case kEditionInner:
    case kEditionEnglish: {
      // Here the install type doubles as the platform number: 4 gets platform 4 alone, 5 gets
      // platform 5 alone. The constant ends with this block, so the test below captures it by
      // value.
      const int32_t only = *installType;
      where = PlatformInfo::PlatformType == only;
      offers = [only](int32_t type) { return type == only; };
      break;
    }
    default:
      // An install type without a case succeeds with nothing appended. Returning here also keeps
      // the empty condition from being dereferenced below.
      return true;
  }
  return db::CatchOrmErrors([&] {
    // Selected here because SelectAddingDefaults returns its rows without a set order.
    std::vector<PlatformInfo> rows =
        litesql::select<PlatformInfo>(*db_, *where).orderBy(PlatformInfo::PlatformType).all();
    if (rows.empty()) {
      (void)sysdb::SelectAddingDefaults<PlatformInfo>(
          *db_, *where, [this] { return sysdb::PlatformInfoDefaults(*db_); },
          [&offers](const PlatformInfo& row) { return offers(row.platformType); });
      // Reads again for the order; the helper was called just to store the missing rows, and its
      // own result is dropped.
      rows = litesql::select<PlatformInfo>(*db_, *where).orderBy(PlatformInfo::PlatformType).all();
    }
    for (const PlatformInfo& row : rows) platforms.push_back(sysdb::ToRecord(row));
  });
}

}  // namespace velotrix
