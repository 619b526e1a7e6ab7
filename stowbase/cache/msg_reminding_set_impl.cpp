/*
 * Reads and writes notification sounds through the common database and keeps no copy in memory.
 * Loading can also write: a record whose sound file does not exist is pointed at the program's own
 * file for its voice type, and the changed record goes back to the database. Updating and saving
 * pass records on without looking at their files.
 */
#include "cache/msg_reminding_set_impl.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "public/string_conversion.h"

namespace velotrix {
namespace {

// The program's own sound of a voice type; null for the types that have none.
const char16_t* DefaultSoundFile(int voiceType) {
  switch (voiceType) {
    case 0:
      return u"FriendMsg.wav";
    case 1:
      return u"Shake.wav";
    case 2:
      return u"SystemMsg.wav";
    case 3:
      return u"FriendOnline.wav";
    case 4:
      return u"AcceptAudio.wav";
    case 5:
      return u"FriendMsg.wav";
    default:
      return nullptr;
  }
}

}  // namespace

CMsgRemindingSet::CMsgRemindingSet(CommonDBLink commonDb) : commonDb_(std::move(commonDb)) {}

void CMsgRemindingSet::GetMsgRemindings(std::map<int, MsgRemindingRecord>& reminders) {
  CAutoLock guard(&lock_);
  const std::shared_ptr<CCommonDBAccess> access = commonDb_();
  std::map<int32_t, MsgRemindingRecord> loaded;
  // A failed load returns before the caller's map is touched.
  if (!access->LoadMsgRemindings(loaded)) return;
  for (auto& [voiceType, reminder] : loaded) {
    // Tested through UTF-16, which names the file exactly on every code page.
    if (!platform::PathExists(Utf8ToUnicode(reminder.voiceFilePath))) {
      // For voice type 1 the new path is SoundFolder() followed by Shake.wav. Type 6 has no
      // default, so its record keeps the path it had.
      if (const char16_t* file = DefaultSoundFile(voiceType)) {
        reminder.voiceFilePath = UnicodeToUtf8(access->SoundFolder() + file);
        (void)access->UpdateMsgReminding(reminder);
      }
    }
    // Moved only now, because the update above still needs the whole record.
    reminders[voiceType] = std::move(reminder);
  }
}

void CMsgRemindingSet::UpdateMsgReminding(const MsgRemindingRecord& reminder) {
  CAutoLock guard(&lock_);
  (void)commonDb_()->UpdateMsgReminding(reminder);
}

void CMsgRemindingSet::SaveMsgRemindings(const std::map<int, MsgRemindingRecord>& reminders) {
  CAutoLock guard(&lock_);
  std::vector<MsgRemindingRecord> list;
  list.reserve(reminders.size());
  for (const auto& [voiceType, reminder] : reminders) list.push_back(reminder);
  (void)commonDb_()->SaveMsgRemindings(list);
}

}  // namespace velotrix
