// sys.db: the web links of each install type and language ("QZURL_"). Several stored addresses are
// themselves printf templates: the builders turn "%%s" and "%%d" into the "%s" and "%d" that the
// user interface fills later.
#include "db/sys_db_access.h"
#include "db/sys_db_defaults.h"
#include "public/edition.h"
#include "public/string_conversion.h"
#include "public/wide_format.h"

namespace velotrix {
namespace sysdb {
namespace {

using SysDatabase::QZURL;

// Windows locale identifiers. LoadQZUrls compares them exactly, so another Chinese locale such as
// 1028 selects none of the default rows.
constexpr int32_t kChinese = 2052;
constexpr int32_t kEnglish = 1033;

// The host (narrow text in the Chinese code page) formatted into a template, stored as UTF-8.
template <class... Args>
std::string Build(std::u16string_view pattern, std::string_view host, const Args&... args) {
  // The host is the first argument, so each pattern's first placeholder must be the host's "%s";
  // args fill the ones after it in order.
  return UnicodeToUtf8(WideFormat(pattern, GbkOrBig5ToUnicode(host), args...));
}

std::string BuildOnlineMsgUrl(std::string_view host, bool isEn) {
  return Build(isEn ? u"http://%s/qz/online/%%s/%%s/%%s/%%s?isEn=true"
                    : u"http://%s/qz/online/%%s/%%s/%%s/%%s",
               host);
}

std::string BuildOnlineGroupMsgUrl(std::string_view host) {
  return Build(u"http://%s/qz/online/group/%%s/%%s/%%s/%%s", host);
}

// Leaves nine placeholders: three strings, two integers, then four strings. Whoever fills them
// must pass arguments of these types in this order.
std::string BuildPersonInfoUrl(std::string_view host) {
  return Build(
      u"http://%s/qz/personal/info/?userid=%%s&platfromid=%%s&productid=%%s&type=%%d&self=%%d"
      u"&zelkey=%%s&pexokey=%%s&rinkey=%%s&teskkey=%%s",
      host);
}

// Leaves eleven placeholders: an integer lanCode after self and a string zelmarkey at the end are
// added to those of BuildPersonInfoUrl. The two templates cannot share an argument list, so the
// caller has to know which one its row holds.
std::string BuildUserInfoUrl(std::string_view host) {
  return Build(
      u"http://%s/qz/user/info/?userid=%%s&platfromid=%%s&productid=%%s&type=%%d&self=%%d"
      u"&lanCode=%%d&zelkey=%%s&pexokey=%%s&rinkey=%%s&teskkey=%%s&zelmarkey=%%s",
      host);
}

std::string BuildErrorUploadUrl(std::string_view host) {
  return Build(u"http://%s/qz/upload/error", host);
}

std::string BuildUserSearchUrl(int32_t userType, std::string_view host, int32_t language) {
  return Build(language == kEnglish
                   ? u"http://%s/qz/search/exactUsers?userType=%d&isEn=true&isNew=true"
                   : u"http://%s/qz/search/exactUsers?userType=%d&isNew=true",
               host, userType);
}

// Here the user id stays a "%s", so this address needs formatting before use, unlike the one from
// BuildUserSearchUrl.
std::string BuildUserIdSearchUrl(std::string_view host) {
  return Build(u"http://%s/qz/search/exactUsers?userId=%%s&isNew=true", host);
}

std::string BuildGroupSearchUrl(std::string_view host, int32_t language) {
  return Build(language == kEnglish ? u"http://%s/qz/search/exactGroup?isEn=true&isNew=true"
                                    : u"http://%s/qz/search/exactGroup?isNew=true",
               host);
}

std::string BuildPlainGroupSearchUrl(std::string_view host) {
  return Build(u"http://%s/qz/search/exactGroup?isNew=true", host);
}

// Picks the form by install type first; language matters for kEditionEnglish alone.
std::string BuildCompanySearchUrl(int32_t installType, std::string_view host, int32_t language) {
  if (installType == kEditionTeskora)
    return Build(u"http://%s/qz/user/search/adv/?isNew=true", host);
  if (installType == kEditionEnglish) {
    return Build(language == kEnglish ? u"http://%s/qz/search/advancedSearch?isEn=true"
                                      : u"http://%s/qz/search/advancedSearch",
                 host);
  }
  // The remaining install types send their own number as the user type: type 1 gives "userType=1".
  return Build(u"http://%s/qz/search/exactCompany?userType=%d&isNew=true", host, installType);
}

// One row to be built. The two keys name host settings and are looked up in QZUrlDefaults, so the
// table holds no host itself.
struct UrlDefault {
  int32_t installType;
  int32_t gbCode;
  std::string_view siteKey;
  std::string_view serviceKey;
  bool internalService;  // the service host takes the internal port
};

// Type 5 has a row for each language and the others one in Chinese, seven in all. A pair of type
// and language must stay unique, since LoadQZUrls selects by language and keys its map by type.
constexpr UrlDefault kUrls[] = {
    {0, kChinese, kSiteHost, kWebHost, false},
    {1, kChinese, kSiteHost, kWebHost, false},
    {2, kChinese, kSiteHost, kWebHost, false},
    {3, kChinese, kSiteHost, kWebHost, false},
    {4, kChinese, kSiteHost, kWebHostInternal, true},
    {5, kChinese, kSiteHostEnCn, kWebHostEn, false},
    {5, kEnglish, kSiteHostEn, kWebHostEn, false},
};

// Copies the links without the install type and language: the first becomes the caller's map key,
// and the second is what the caller asked for.
QZUrlRecord ToRecord(const QZURL& row) {
  QZUrlRecord record;
  record.helpurl = row.helpurl.value();
  record.homeurl = row.homeurl.value();
  record.onlinemsgurl = row.onlinemsgurl.value();
  record.onlinegroupmsgurl = row.onlinegroupmsgurl.value();
  record.personinfo = row.personinfo.value();
  record.erruploadurl = row.erruploadurl.value();
  record.uhimagenotice = row.uhimagenotice.value();
  record.cgroupnotice = row.cgroupnotice.value();
  record.searchfriendstab0 = row.searchfriendstab0.value();
  record.searchfriendstab1 = row.searchfriendstab1.value();
  record.searchfriendstab2 = row.searchfriendstab2.value();
  return record;
}

}  // namespace

// Builds the seven rows from kUrls. The site host serves the static pages and the service host the
// rest; both are read from the settings now, so rows already stored do not follow a later change.
std::vector<QZURL> QZUrlDefaults(const SysDatabase::SysDB& db) {
  std::vector<QZURL> rows;
  for (const UrlDefault& url : kUrls) {
    const std::string site = "http://" + HostSetting(url.siteKey);
    std::string service = HostSetting(url.serviceKey);
    // The port goes to the service host alone; the site addresses stay without it.
    if (url.internalService) service += kInternalWebPort;
    const bool internal = url.installType == kEditionInner;
    const bool english = url.installType == kEditionEnglish;
    QZURL row(db);
    row.helpurl = site + "/user-login.html";
    row.homeurl = site;
    row.onlinemsgurl = BuildOnlineMsgUrl(service, english && url.gbCode == kEnglish);
    row.onlinegroupmsgurl = BuildOnlineGroupMsgUrl(service);
    // Decided by install type and not by language, so both rows of type 5 hold the template with
    // eleven placeholders.
    row.personinfo = english ? BuildUserInfoUrl(service) : BuildPersonInfoUrl(service);
    row.erruploadurl = BuildErrorUploadUrl(service);
    row.uhimagenotice = site + "/about-us.html";
    row.cgroupnotice = site + "/about-us.html";
    // The internal edition searches by user id, has no language variants and leaves the third tab
    // empty.
    if (internal) {
      row.searchfriendstab0 = BuildUserIdSearchUrl(service);
      row.searchfriendstab1 = BuildPlainGroupSearchUrl(service);
      row.searchfriendstab2 = "";
    } else {
      row.searchfriendstab0 = BuildUserSearchUrl(url.installType, service, url.gbCode);
      row.searchfriendstab1 = BuildGroupSearchUrl(service, url.gbCode);
      // Type 3 takes its company search from a host of its own; its other service links stay on
      // the common one.
      const std::string companyHost =
          url.installType == kEditionTeskora ? HostSetting(kTeskMainHost) : service;
      row.searchfriendstab2 = BuildCompanySearchUrl(url.installType, companyHost, url.gbCode);
    }
    row.installType = url.installType;
    row.gbCode = url.gbCode;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace sysdb

using SysDatabase::QZURL;

bool CSysDBAccess::FillQZUrlDefaults() {
  if (db_ == nullptr) return false;
  return sysdb::StoreDefaults(*db_, sysdb::QZUrlDefaults(*db_));
}

// Fills one entry per install type for the language: 2052 gives keys 0 to 5 from the defaults,
// 1033 just key 5. A language with neither stored nor default rows returns true and leaves the map
// as it was.
bool CSysDBAccess::LoadQZUrls(std::map<int32_t, QZUrlRecord>& urls, int32_t lcid) {
  if (db_ == nullptr) return false;
  return db::CatchOrmErrors([&] {
    // The lambda repeats the query's condition for the default rows, so the defaults added are
    // ones the query can find again.
    const auto rows = sysdb::SelectAddingDefaults<QZURL>(
        *db_, QZURL::GbCode == lcid, [this] { return sysdb::QZUrlDefaults(*db_); },
        [lcid](const QZURL& row) { return row.gbCode.value() == lcid; });
    // Replaces an entry the caller already had for that type; entries of types without a row in
    // this language remain, so start with an empty map when switching languages.
    for (const QZURL& row : rows) urls[row.installType] = sysdb::ToRecord(row);
  });
}

}  // namespace velotrix
