// CSysHotKey: the default hot keys of sys.db (ISysHotKey), loaded when the cache is built and
// read-only afterwards, so it needs no lock.
#pragma once

#include <map>

#include "cache/db_links.h"
#include "stowbase/sys_hot_key.h"

namespace velotrix {

class CSysHotKey final : public ISysHotKey {
 public:
  explicit CSysHotKey(SysDBLink sysDb = ProcessSysDB());

  void GetDefaultHotKeys(std::map<int, HotKeyRecord>& hotKeys) override;
  HotKeyRecord& RestoreDefaultHotKeys(std::map<int, HotKeyRecord>& hotKeys) override;

 private:
  std::map<int, HotKeyRecord> defaults_;  // by hot-key type
};

}  // namespace velotrix
