// IMsgRemindingSet: the logged-in account's notification sounds (common.db "MsgReminding_").
// Guarded by its own lock; any thread may call it.
#pragma once

#include <map>

#include "stowbase/settings_records.h"

namespace velotrix {

class IMsgRemindingSet {
 public:
  virtual ~IMsgRemindingSet() = default;

  virtual void Reserved0() {}
  // Sets the account's sounds into `reminders` by voice type (defaults written first when it has
  // none). A sound of types 0 to 5 whose file is gone gets the program's default file of its type
  // in the sound folder, and its row is rewritten at once.
  virtual void GetMsgRemindings(std::map<int, MsgRemindingRecord>& reminders) = 0;
  // The account's row of the record's voice type takes the record.
  virtual void UpdateMsgReminding(const MsgRemindingRecord& reminder) = 0;
  // Every entry is written into the account's row of its type.
  virtual void SaveMsgRemindings(const std::map<int, MsgRemindingRecord>& reminders) = 0;
};

}  // namespace velotrix
