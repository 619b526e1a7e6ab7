// CSysGroupType: the group types of sys.db (ISysGroupType), loaded when the cache is built. The
// operation runs under the cache's lock.
#pragma once

#include <map>

#include "cache/db_links.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "stowbase/sys_group_type.h"

namespace velotrix {

class CSysGroupType final : public ISysGroupType {
 public:
  explicit CSysGroupType(SysDBLink sysDb = ProcessSysDB());

  void GetGroupTypes(std::map<int, HeadImageInfo>& groupTypes) override;

 private:
  CCritSec lock_;
  std::map<int, HeadImageInfo> groupTypes_ VELOTRIX_GUARDED_BY(lock_);
};

}  // namespace velotrix
