/*
 * Reads the group types once and hands out whole copies under the lock; after a failed load the
 * caller's map comes back empty.
 */
#include "cache/sys_group_type_impl.h"

#include <cstdint>

namespace velotrix {

CSysGroupType::CSysGroupType(SysDBLink sysDb) {
  std::map<int32_t, HeadImageInfo> groupTypes;
  if (!sysDb()->LoadGroupTypes(groupTypes)) return;
  CAutoLock guard(&lock_);
  groupTypes_.insert(groupTypes.begin(), groupTypes.end());
}

void CSysGroupType::GetGroupTypes(std::map<int, HeadImageInfo>& groupTypes) {
  CAutoLock guard(&lock_);
  if (&groupTypes == &groupTypes_) return;
  groupTypes = groupTypes_;
}

}  // namespace velotrix
