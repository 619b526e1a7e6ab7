#include "cache/sys_hot_key_impl.h"

#include <cstdint>

namespace velotrix {

CSysHotKey::CSysHotKey(SysDBLink sysDb) {
  std::map<int32_t, HotKeyRecord> hotKeys;
  if (sysDb()->LoadSysHotKeys(hotKeys)) defaults_.insert(hotKeys.begin(), hotKeys.end());
}

void CSysHotKey::GetDefaultHotKeys(std::map<int, HotKeyRecord>& hotKeys) { hotKeys = defaults_; }

HotKeyRecord& CSysHotKey::RestoreDefaultHotKeys(std::map<int, HotKeyRecord>& hotKeys) {
  for (int type : {2, 0, 6}) {
    // A type the defaults lack restores an empty record; the defaults themselves stay as loaded,
    // so concurrent readers never see them change.
    auto found = defaults_.find(type);
    hotKeys[type] = found != defaults_.end() ? found->second : HotKeyRecord();
  }
  return hotKeys[6];
}

}  // namespace velotrix
