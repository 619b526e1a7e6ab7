// sys.db: the built-in catalogues every user of the installation shares: system emoticons
// ("EmotionShow_"), head images ("Headimage_") and default hot keys ("HotKey_").
#include <utility>
#include <vector>

#include "db/sys_db_access.h"
#include "db/sys_db_defaults.h"

namespace velotrix {
namespace sysdb {
namespace {

using SysDatabase::EmotionShow;
using SysDatabase::Headimage;
using SysDatabase::HotKey;

// Builds the default rows of three sys.db tables from constants and copies the stored rows into
// the caller's maps. The functions in sysdb only create row objects; the Fill methods hand these
// to StoreDefaults, and the Load methods pass the same functions to SelectAddingDefaults, so that
// an emptied table is filled again on reading. Without an open database db_ is null, and both
// kinds of method return false. Emoticons and head images already in the caller's map are kept,
// whereas hot keys overwrite the entry of the same type.
struct EmotionDefault {
  const char* shortcut;
  const char* md5;
};

// Emoticon n is entry n - 1; the digests are those of the user interface's pictures.
constexpr EmotionDefault kEmotions[] = {
    {"/:tp", "5f9da5b3cd795a5f60ebc6bd3a5fbeb6"},    {"/:tx", "e5b87a6fffe17688ad353f3f88835658"},
    {"/:huaix", "507b61b4aafc244f92827a3a5b2dbe35"}, {"/:qq", "d2bb4b1346f98845530779224cb7f21e"},
    {"/:ks", "ef79a0b836b12058362583f1ff2ef39d"},    {"/:kx", "8e3d1477011137ec037dbc15a4490407"},
    {"/:ka", "afb400f314f22c8da9d8c8e852e7f0dd"},    {"/:kl", "6ff56addbc936f34484f4953f5a90b2f"},
    {"/:ll", "feab3e7d7619dcc418762404cbf389a9"},    {"/:wq", "9d271c80eb8b70044b1fc7a067194fa5"},
    {"/:jj", "9a805f4cf492173a605b92b9b78c0a2e"},    {"/:hx", "ce2ff15cd773626411e2152262c7e1df"},
    {"/:lh", "a9cedbe2ae658e3337804bb954f509ad"},    {"/:zk", "9ae769a140e028ef8c6a194252d1be43"},
    {"/:bs", "b35a0636bf909af20b8fb4e8ecf08f37"},    {"/:ot", "97e68a7aab906849cec40f7f00569c47"},
    {"/:shuai", "ac8be1ff7c500e418a074c905f9d1976"}, {"/:yw", "2c4eea40bdb8e4f7c48c9a417998de11"},
    {"/:sz", "2f9139d1b1a0ce08d94bfbf5bcb9bda5"},    {"/:zj", "1ef6e4ec6775e2e323e5fca49216a09c"},
    {"/:cy", "6bfba00b3c244826e16aa3ce7775c4ca"},    {"/:zm", "4bdb34aa56d32510b3a966b28f42470f"},
    {"/:ku", "3a3aee233e6770890c1be2836867f050"},    {"/:gz", "62f8c70e2c74b226efe839ee1b30cd59"},
    {"/:xu", "828cba75e3bcb802cb96c7c28fbd00dd"},    {"/:wbk", "36306a55d4a739761a5b2541b894f05e"},
    {"/:sk", "bf94b16bf9198ccd4fac7cda75d87923"},    {"/:am", "dd54ae88f75c2e23627a56bab9610722"},
    {"/:jk", "0449817c6afeece080b763f95b34e0ed"},    {"/:yun", "4b3bb83fd702264b811a7e76fa863dd0"},
    {"/:xd", "86415a90e336c94805015bf0f00a9001"},    {"/:xs", "7098a11a14e967b1a0c17249bf0b1dbc"},
    {"/:zan", "7f43c84b3587b5ee8b3937655d79068a"},   {"/:ws", "1bfe1d7ed20f67b63ab2956037bffb8f"},
    {"/:ruo", "869281005221dc6039a6912e861ced71"},   {"/:by", "83845d0987cb82c03a0d7e264b8c64d8"},
    {"/:ye", "92e58cc36fae23588a5f5f4597944b60"},    {"/:lai", "ac19387924affbcab77afea18682f0e7"},
    {"/:cf", "182366894598f52ea202b1f517014f71"},    {"/:kf", "b1038b0713a0091fc71db5af408dee69"},
};

constexpr int32_t kHeadImageCount = 14;

// Has no Windows or Shift flag because AddSysHotKeyRow sets both to false for each default.
struct HotKeyDefault {
  int32_t hotkeyType;
  bool alt;
  bool ctrl;
  int32_t virtualKey;
};

// The hotkeyType becomes the map key in LoadSysHotKeys, so the types must differ: of two entries
// with one type, the later would win. An entry with neither alt nor ctrl, such as type 4, is the
// bare key.
constexpr HotKeyDefault kHotKeys[] = {
    {0, true, true, 90},    // Ctrl+Alt+Z
    {1, true, true, 83},    // Ctrl+Alt+S
    {2, true, true, 68},    // Ctrl+Alt+D
    {3, true, false, 83},   // Alt+S
    {4, false, false, 19},  // Pause
    {5, false, true, 19},   // Ctrl+Pause
    {6, true, false, 67},   // Alt+C
};

// Adds one "HotKey_" row to the rows to store, neither Windows key nor Shift.
void AddSysHotKeyRow(const SysDatabase::SysDB& db, std::vector<HotKey>& rows, int32_t hotkeyType,
                     bool alt, bool ctrl, int32_t virtualKey) {
  HotKey row(db);
  row.hotkeytype = hotkeyType;
  row.winkeyset = false;
  row.altkeyset = alt;
  row.ctrlkeyset = ctrl;
  row.shiftkeyset = false;
  row.norkeyset = virtualKey;
  rows.push_back(std::move(row));
}

}  // namespace

// Numbers the emoticons by their position in kEmotions and puts the number into the id, the name
// and the meaning. Inserting an entry in the middle would shift those after it, so they would no
// longer match ids already stored; new entries belong at the end.
std::vector<EmotionShow> SysEmotionDefaults(const SysDatabase::SysDB& db) {
  std::vector<EmotionShow> rows;
  int32_t number = 0;
  for (const EmotionDefault& emotion : kEmotions) {
    // Raised before use, so the first entry, /:tp, gets id 1 and the name default_image_emotion_1,
    // and the last gets 40.
    ++number;
    EmotionShow row(db);
    row.emotionID = number;
    row.emotionMD5 = emotion.md5;
    row.emotionName = "default_image_emotion_" + std::to_string(number);
    row.emotionMeaning = "Stowbase_consts_h_sysemotionname" + std::to_string(number);
    row.emotionShortcuts = emotion.shortcut;
    row.emotionUse = true;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<Headimage> SysHeadImageDefaults(const SysDatabase::SysDB& db) {
  std::vector<Headimage> rows;
  for (int32_t number = 0; number < kHeadImageCount; ++number) {
    Headimage row(db);
    // The id counts from 0 but the name from 1: headid 0 goes with default_image_userhead_1,
    // headid 13 with default_image_userhead_14.
    row.headid = number;
    row.headMD5 = "";
    row.headName = "default_image_userhead_" + std::to_string(number + 1);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<HotKey> SysHotKeyDefaults(const SysDatabase::SysDB& db) {
  std::vector<HotKey> rows;
  for (const HotKeyDefault& key : kHotKeys) {
    AddSysHotKeyRow(db, rows, key.hotkeyType, key.alt, key.ctrl, key.virtualKey);
  }
  return rows;
}

}  // namespace sysdb

using SysDatabase::EmotionShow;
using SysDatabase::Headimage;
using SysDatabase::HotKey;

bool CSysDBAccess::FillSysEmotionDefaults() {
  // With no database open db_ is null, and the next line dereferences it twice, so this check must
  // come first.
  if (db_ == nullptr) return false;
  return sysdb::StoreDefaults(*db_, sysdb::SysEmotionDefaults(*db_));
}

bool CSysDBAccess::FillSysHeadImageDefaults() {
  if (db_ == nullptr) return false;
  return sysdb::StoreDefaults(*db_, sysdb::SysHeadImageDefaults(*db_));
}

bool CSysDBAccess::FillSysHotKeyDefaults() {
  if (db_ == nullptr) return false;
  return sysdb::StoreDefaults(*db_, sysdb::SysHotKeyDefaults(*db_));
}

bool CSysDBAccess::LoadSysEmotions(std::map<int32_t, EmotionInfo>& emotions) {
  if (db_ == nullptr) return false;
  // The body runs inside CatchOrmErrors, whose bool is the result, so a database error reaches the
  // caller as false rather than as an exception.
  return db::CatchOrmErrors([&] {
    // The default-constructed expression sets no condition, and the last lambda accepts whatever
    // row it is given.
    const auto rows = sysdb::SelectAddingDefaults<EmotionShow>(
        *db_, litesql::Expr(), [this] { return sysdb::SysEmotionDefaults(*db_); },
        [](const EmotionShow&) { return true; });
    for (const EmotionShow& row : rows) {
      EmotionInfo info;
      info.emotionId = row.emotionID;
      info.emotionType = 0;
      info.emotionMd5 = row.emotionMD5.value();
      info.emotionName = row.emotionName.value();
      info.emotionMeaning = row.emotionMeaning.value();
      info.emotionShortcut = row.emotionShortcuts.value();
      info.emotionUse = row.emotionUse;
      // Inserts only if the id is still free. An entry the caller put there stays, and of two rows
      // with id 5 the first one read wins.
      emotions.try_emplace(info.emotionId, std::move(info));
    }
  });
}

bool CSysDBAccess::LoadSysHeadImages(std::map<int32_t, HeadImageInfo>& headImages) {
  if (db_ == nullptr) return false;
  return db::CatchOrmErrors([&] {
    const auto rows = sysdb::SelectAddingDefaults<Headimage>(
        *db_, litesql::Expr(), [this] { return sysdb::SysHeadImageDefaults(*db_); },
        [](const Headimage&) { return true; });
    for (const Headimage& row : rows) {
      headImages.try_emplace(row.headid,
                             HeadImageInfo{row.headid, row.headMD5.value(), row.headName.value()});
    }
  });
}

bool CSysDBAccess::LoadSysHotKeys(std::map<int32_t, HotKeyRecord>& hotKeys) {
  if (db_ == nullptr) return false;
  return db::CatchOrmErrors([&] {
    const auto rows = sysdb::SelectAddingDefaults<HotKey>(
        *db_, litesql::Expr(), [this] { return sysdb::SysHotKeyDefaults(*db_); },
        [](const HotKey&) { return true; });
    for (const HotKey& row : rows) {
      // Unlike the try_emplace of the two loads above, operator[] reuses an existing entry and the
      // lines below overwrite it, so the last row of a type wins: a second row for type 2 with key
      // 75 replaces the default 68.
      HotKeyRecord& record = hotKeys[row.hotkeytype];
      record.hotkeyType = row.hotkeytype;
      record.isHotKey = true;
      record.win = row.winkeyset;
      record.alt = row.altkeyset;
      record.ctrl = row.ctrlkeyset;
      record.shift = row.shiftkeyset;
      record.virtualKey = row.norkeyset;
    }
  });
}

}  // namespace velotrix
