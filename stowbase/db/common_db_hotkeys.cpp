// common.db: each account's hot keys ("HotKey_") and message reminder sounds ("MsgReminding_").
#include <array>

#include "db/common_db_access.h"
#include "litesql/datasource.h"
#include "public/string_conversion.h"
#include "public/wide_format.h"

namespace velotrix {

using CommonDatabase::HotKey;
using CommonDatabase::MsgReminding;

namespace {

// Ctrl+Alt+Z, Ctrl+Alt+S and Ctrl+Alt+D, all enabled.
constexpr std::array<HotKeyRecord, 3> kDefaultHotKeys = {{
    {0, true, false, true, true, false, 90},
    {1, true, false, true, true, false, 83},
    {2, true, false, true, true, false, 68},
}};

// The file is a bare name. FillMsgRemindingDefaults puts the sound folder in front when it writes
// the rows, because that folder depends on where the program is installed.
struct DefaultSound {
  int32_t voiceType;
  const char16_t* file;
};
// In the order they are written.
constexpr std::array<DefaultSound, 6> kDefaultSounds = {{
    {0, u"FriendMsg.wav"},
    {1, u"Shake.wav"},
    {2, u"SystemMsg.wav"},
    {4, u"AcceptAudio.wav"},
    {5, u"FriendMsg.wav"},
    {3, u"FriendOnline.wav"},
}};

// Compares against the widened id because InsertHotKey stores it that way; a raw negative id would
// not match its own rows.
litesql::Expr HotKeysOf(int32_t userId) { return HotKey::Userid == db::WidenUserId(userId); }

litesql::Expr RemindersOf(int32_t userId) {
  return MsgReminding::Userid == db::WidenUserId(userId);
}

// Runs inside the caller's transaction and adds one row without looking for an existing one, so
// callers must first make sure that the account has no row of this type.
void InsertHotKey(const CommonDatabase::CommonDB& db, int32_t userId, int32_t hotkeyType,
                  const HotKeyRecord& key) {
  HotKey row(db);
  row.userid = db::WidenUserId(userId);
  row.hotkeytype = hotkeyType;
  row.ishotkey = key.isHotKey;
  row.winkeyset = key.win;
  row.altkeyset = key.alt;
  row.ctrlkeyset = key.ctrl;
  row.shiftkeyset = key.shift;
  row.norkeyset = key.virtualKey;
  // The row object is new, so update() inserts it; without this call the assigned fields would not
  // reach the table.
  row.update();
}

}  // namespace

// ---- hot keys ----

bool CCommonDBAccess::FillUserHotKeyDefaults(int32_t userId) {
  return RunInTransaction([&](const CommonDatabase::CommonDB& db) {
    // Checked in the same transaction as the inserts, so a call for an account that already has
    // hot keys adds nothing. The return leaves just the lambda.
    if (litesql::select<HotKey>(db, HotKeysOf(userId)).count() > 0) return;
    for (const HotKeyRecord& key : kDefaultHotKeys) InsertHotKey(db, userId, key.hotkeyType, key);
  });
}

// Merges into the caller's map: a stored type replaces the entry under its key and other entries
// stay. An account without rows gets the defaults first, also when it had saved an empty set.
bool CCommonDBAccess::LoadUserHotKeys(int32_t userId, std::map<int32_t, HotKeyRecord>& hotKeys) {
  std::vector<HotKey> rows;
  if (!SelectOrFill(HotKeysOf(userId), 0, rows, [&] { return FillUserHotKeyDefaults(userId); })) {
    return false;
  }
  for (const HotKey& row : rows) {
    hotKeys[row.hotkeytype] =
        HotKeyRecord{row.hotkeytype, row.ishotkey,    row.winkeyset, row.altkeyset,
                     row.ctrlkeyset, row.shiftkeyset, row.norkeyset};
  }
  return true;
}

// Replaces the whole set of the signed-in account, whereas loading takes the account as a
// parameter. The delete and the inserts share a transaction, so a failing insert brings the old
// keys back.
bool CCommonDBAccess::SaveUserHotKeys(const std::map<int32_t, HotKeyRecord>& hotKeys) {
  const int32_t userId = Links().GetUserID();
  return RunInTransaction([&](const CommonDatabase::CommonDB& db) {
    db.delete_(std::string(HotKey::table__), HotKeysOf(userId));
    // The map's key decides the type, whatever the record says.
    for (const auto& [hotkeyType, key] : hotKeys) InsertHotKey(db, userId, hotkeyType, key);
  });
}

// ---- reminder sounds ----

std::u16string CCommonDBAccess::SoundFolder() {
  std::u16string folder = Links().GetExeDir();
  // Drop the trailing "\" and the last folder's final letter, then keep up to the last "\": the
  // parent of the program's folder.
  folder.resize(folder.size() >= 2 ? folder.size() - 2 : 0);
  // For "D:\Messenger\bin\" the shortened text is "D:\Messenger\bi", and cutting after its last
  // "\" leaves "D:\Messenger\", so the result is "D:\Messenger\sound\". An empty program folder
  // has no "\" and gives the relative "sound\".
  const size_t slash = folder.rfind(u'\\');
  folder.resize(slash == std::u16string::npos ? 0 : slash + 1);
  return WideFormat(u"%ssound\\", folder);
}

bool CCommonDBAccess::FillMsgRemindingDefaults() {
  const int32_t userId = Links().GetUserID();
  const std::u16string folder = SoundFolder();
  return RunInTransaction([&](const CommonDatabase::CommonDB& db) {
    if (litesql::select<MsgReminding>(db, RemindersOf(userId)).count() > 0) return;
    // The rows are inserted in table order, so type 3 comes last. All six start switched on.
    for (const DefaultSound& sound : kDefaultSounds) {
      MsgReminding row(db);
      row.userid = db::WidenUserId(userId);
      row.voiceType = sound.voiceType;
      row.voiceStatus = true;
      row.voiceFilePath = UnicodeToUtf8(folder + sound.file);
      row.update();
    }
  });
}

bool CCommonDBAccess::LoadMsgRemindings(std::map<int32_t, MsgRemindingRecord>& reminders) {
  const int32_t userId = Links().GetUserID();
  std::vector<MsgReminding> rows;
  if (!SelectOrFill(RemindersOf(userId), 0, rows, [this] { return FillMsgRemindingDefaults(); })) {
    return false;
  }
  for (const MsgReminding& row : rows) {
    reminders[row.voiceType] =
        MsgRemindingRecord{row.voiceType, row.voiceStatus, row.voiceFilePath};
  }
  return true;
}

// Changes existing rows and does not add any: a reminder whose type has no row is ignored, and a
// row without a matching reminder keeps its values. An account without rows gets the defaults
// first, so there is something to change.
bool CCommonDBAccess::SaveMsgRemindings(const std::vector<MsgRemindingRecord>& reminders) {
  const int32_t userId = Links().GetUserID();
  std::vector<MsgReminding> rows;
  if (!SelectOrFill(RemindersOf(userId), 0, rows, [this] { return FillMsgRemindingDefaults(); })) {
    return false;
  }
  return Run([&](const CommonDatabase::CommonDB&) {
    for (MsgReminding& row : rows) {
      for (const MsgRemindingRecord& reminder : reminders) {
        if (reminder.voiceType != row.voiceType.value()) continue;
        row.voiceStatus = reminder.voiceStatus;
        row.voiceFilePath = reminder.voiceFilePath;
        row.update();
        // The first reminder of a type wins; later ones for the same type are ignored.
        break;
      }
    }
  });
}

bool CCommonDBAccess::UpdateMsgReminding(const MsgRemindingRecord& reminder) {
  const int32_t userId = Links().GetUserID();
  // The && builds one SQL condition and does not evaluate to a bool here.
  const litesql::Expr ofType = RemindersOf(userId) && MsgReminding::VoiceType == reminder.voiceType;
  std::vector<MsgReminding> rows;
  if (!Select(ofType, 1, rows)) return false;
  if (rows.empty()) {
    // Only an account without any reminder gets the defaults: a type outside them must not add
    // six more rows at each call.
    (void)FillMsgRemindingDefaults();
    // Selects again because the defaults may have just created the wanted row: on a new account an
    // update of type 1 finds it now, while type 9 still finds nothing.
    if (!Select(ofType, 1, rows)) return false;
  }
  // A type without a row counts as success, and nothing is stored for it.
  if (rows.empty()) return true;
  return Run([&](const CommonDatabase::CommonDB&) {
    MsgReminding& row = rows.front();
    row.voiceType = reminder.voiceType;
    row.voiceStatus = reminder.voiceStatus;
    row.voiceFilePath = reminder.voiceFilePath;
    row.update();
  });
}

}  // namespace velotrix
