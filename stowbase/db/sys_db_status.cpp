// sys.db: the login statuses ("LoginStatus_"), the contact group types ("GroupType_") and the
// sensitive words ("Sensitive_"), whose defaults come from the library's own text resources.
#include <mutex>

#include "db/stowbase_resources.h"
#include "db/sys_db_access.h"
#include "db/sys_db_defaults.h"
#include "public/path_helpers.h"
#include "public/string_conversion.h"
#include "stowbase/friend_info.h"

namespace velotrix {
namespace sysdb {
namespace {

using SysDatabase::GroupType;
using SysDatabase::LoginStatus;
using SysDatabase::Sensitive;

// One login status as literal data. The pointers refer to string literals, so the table below can
// be constexpr and nothing has to free them.
struct StatusDefault {
  int32_t status;
  const char* image;
  const char* name;
};

// LoginStatusDefaults copies these texts unchanged into the columns; they are keys, not display
// text. Keep each status distinct, because LoadLoginStatuses keys its map by it and a repeated
// status would hide the earlier row.
constexpr StatusDefault kStatuses[] = {
    {kOnlineStatusOnline, "login_image_btn_online", "Common_Online"},
    {kOnlineStatusAway, "login_image_btn_leave", "Common_Away"},
    {kOnlineStatusBusy, "login_image_btn_busy", "Common_Busy"},
    {kOnlineStatusInvisible, "login_image_btn_hide", "Common_Invisible"},
    {kOnlineStatusOffline, "login_image_btn_offline", "Common_Offline"},
};

constexpr uint32_t kSensitiveWordsResource = 102;
constexpr uint32_t kSensitiveWordsInternalResource = 105;
// SensitiveWordDefaults removes this mark from the start of the text; left in place it would
// become part of the first word, which would then match nothing a user types.
constexpr char16_t kByteOrderMark = 0xFEFF;

// One word per line: the text before each line feed, without the carriage return before it. A last
// line without a line end counts too; empty lines give no word, since an empty word would be found
// in every text.
//   u"ab\r\ncd\r\n" -> {u"ab", u"cd"}
std::vector<std::u16string> SplitWords(std::u16string_view text) {
  std::vector<std::u16string> words;
  while (!text.empty()) {
    const size_t lineFeed = text.find(u'\n');
    // Without a line feed, find returns npos and substr takes the whole rest, which is how an
    // unterminated last line is kept.
    std::u16string_view line = text.substr(0, lineFeed);
    // The npos case needs its own branch: npos + 1 wraps to 0, so text would stay the same and the
    // loop would not end.
    text =
        lineFeed == std::u16string_view::npos ? std::u16string_view() : text.substr(lineFeed + 1);
    // This must come before the emptiness test: the line "\r" of a blank CRLF line is not empty
    // until its carriage return is gone. For u"ab\r\n\r\ncd" the three lines give u"ab", nothing
    // and u"cd".
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    if (!line.empty()) words.emplace_back(line);
  }
  return words;
}

}  // namespace

// Builds the rows without storing them. FillLoginStatusDefaults passes them to StoreDefaults, and
// LoadLoginStatuses uses them when the table has no statuses.
std::vector<LoginStatus> LoginStatusDefaults(const SysDatabase::SysDB& db) {
  std::vector<LoginStatus> rows;
  for (const StatusDefault& status : kStatuses) {
    LoginStatus row(db);
    row.status = status.status;
    row.statusImage = status.image;
    row.statusName = status.name;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Numbers the rows from 1 and puts the same key in both language columns. Number 3 gives
// "Stowbase_consts_h_webgrouptype3" twice, or the other prefix with 3 for kEditionInner.
std::vector<GroupType> GroupTypeDefaults(const SysDatabase::SysDB& db, int32_t productType) {
  const bool internal = productType == kEditionInner;
  const std::string prefix =
      internal ? "Stowbase_consts_h_norvaldqzgrouptype" : "Stowbase_consts_h_webgrouptype";
  // The count belongs to the prefix chosen above, so the two conditions have to change together.
  const int32_t count = internal ? 6 : 17;
  std::vector<GroupType> rows;
  for (int32_t number = 1; number <= count; ++number) {
    GroupType row(db);
    row.grouptypeid = number;
    row.grouptypeChinese = prefix + std::to_string(number);
    row.grouptypeEnglish = prefix + std::to_string(number);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<Sensitive> SensitiveWordDefaults(const SysDatabase::SysDB& db, int32_t productType) {
  // Registration precedes the lookup, so the library's texts can be found however early the
  // defaults are requested.
  RegisterStowbaseResources();
  std::u16string text = LoadResourceText(
      kStowbaseModule,
      productType == kEditionInner ? kSensitiveWordsInternalResource : kSensitiveWordsResource,
      kTextResourceType);
  // The emptiness test guards front(), which is undefined on an empty string. A text holding just
  // the mark becomes empty here and yields no rows.
  if (!text.empty() && text.front() == kByteOrderMark) text.erase(0, 1);
  std::vector<Sensitive> rows;
  for (const std::u16string& word : SplitWords(text)) {
    Sensitive row(db);
    row.sensiname = UnicodeToUtf8(word);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace sysdb

using SysDatabase::GroupType;
using SysDatabase::LoginStatus;
using SysDatabase::Sensitive;

// Reads every stored status and adds the defaults when there are none. The empty expression
// selects without a condition, and the lambda accepts each default row to match it.
bool CSysDBAccess::LoadLoginStatuses(std::map<int32_t, HeadImageInfo>& statuses) {
  if (db_ == nullptr) return false;
  return db::CatchOrmErrors([&] {
    const auto rows = sysdb::SelectAddingDefaults<LoginStatus>(
        *db_, litesql::Expr(), [this] { return sysdb::LoginStatusDefaults(*db_); },
        [](const LoginStatus&) { return true; });
    for (const LoginStatus& row : rows) {
      // Assignment lets a later row with the same status replace an earlier one, and also an entry
      // the caller already had. The name comes before the image in HeadImageInfo, the reverse of
      // the column order in StatusDefault.
      statuses[row.status] = HeadImageInfo{row.status, row.statusName, row.statusImage};
    }
  });
}

// Reads the table as it is: unlike LoadLoginStatuses, an empty table gives success and no entries,
// and no defaults are added.
bool CSysDBAccess::LoadGroupTypes(std::map<int32_t, HeadImageInfo>& groupTypes) {
  if (db_ == nullptr) return false;
  return db::CatchOrmErrors([&] {
    for (const GroupType& row : litesql::select<GroupType>(*db_).all()) {
      // try_emplace keeps the entry that is already there, so with two rows numbered 3 the first
      // one read wins.
      groupTypes.try_emplace(row.grouptypeid, HeadImageInfo{row.grouptypeid, row.grouptypeChinese,
                                                            row.grouptypeEnglish});
    }
  });
}

// Appends to the caller's list without clearing it, and an empty table is a success that adds
// nothing. A caller that reloads into the same vector gets the words twice.
bool CSysDBAccess::LoadSensitiveWords(std::vector<std::u16string>& words) {
  if (db_ == nullptr) return false;
  return db::CatchOrmErrors([&] {
    for (const Sensitive& row : litesql::select<Sensitive>(*db_).all()) {
      words.push_back(Utf8ToUnicode(row.sensiname.value()));
    }
  });
}

bool CSysDBAccess::FillLoginStatusDefaults() {
  if (db_ == nullptr) return false;
  return sysdb::StoreDefaults(*db_, sysdb::LoginStatusDefaults(*db_));
}

// The product type is read at this moment and decides which rows are stored. LoadGroupTypes does
// not look at it, so a later change of product type leaves the stored rows as they were.
bool CSysDBAccess::FillGroupTypeDefaults() {
  if (db_ == nullptr) return false;
  return sysdb::StoreDefaults(*db_, sysdb::GroupTypeDefaults(*db_, links_->GetProductType()));
}

bool CSysDBAccess::FillSensitiveWordDefaults() {
  if (db_ == nullptr) return false;
  return sysdb::StoreDefaults(*db_, sysdb::SensitiveWordDefaults(*db_, links_->GetProductType()));
}

}  // namespace velotrix
