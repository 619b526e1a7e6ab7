// CMsgRemindingSet: the logged-in account's notification sounds (IMsgRemindingSet), straight from
// and to common.db. Every operation runs under the cache's lock.
#pragma once

#include <map>

#include "cache/db_links.h"
#include "public/crit_sec.h"
#include "stowbase/msg_reminding_set.h"

namespace velotrix {

class CMsgRemindingSet final : public IMsgRemindingSet {
 public:
  explicit CMsgRemindingSet(CommonDBLink commonDb = ProcessCommonDB());

  void GetMsgRemindings(std::map<int, MsgRemindingRecord>& reminders) override;
  void UpdateMsgReminding(const MsgRemindingRecord& reminder) override;
  void SaveMsgRemindings(const std::map<int, MsgRemindingRecord>& reminders) override;

 private:
  const CommonDBLink commonDb_;
  CCritSec lock_;  // serialises the operations; guards no member
};

}  // namespace velotrix
