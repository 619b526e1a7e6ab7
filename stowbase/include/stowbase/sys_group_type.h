// ISysGroupType: the group types of sys.db ("GroupType_"): id -> {id, Chinese key, English key}.
// Loaded once. Guarded by its own lock; any thread may call it.
#pragma once

#include <map>

#include "stowbase/settings_records.h"

namespace velotrix {

class ISysGroupType {
 public:
  virtual ~ISysGroupType() = default;

  virtual void Reserved0() {}
  // `groupTypes` is emptied and refilled with the group types.
  virtual void GetGroupTypes(std::map<int, HeadImageInfo>& groupTypes) = 0;
};

}  // namespace velotrix
