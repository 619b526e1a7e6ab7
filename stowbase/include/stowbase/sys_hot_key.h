// ISysHotKey: the default hot keys of sys.db ("HotKey_") by hot-key type. Loaded once; read-only
// afterwards, so any thread may call it.
#pragma once

#include <map>

#include "stowbase/settings_records.h"

namespace velotrix {

class ISysHotKey {
 public:
  virtual ~ISysHotKey() = default;

  virtual void Reserved0() {}
  // A copy of the defaults (`hotKeys` replaced).
  virtual void GetDefaultHotKeys(std::map<int, HotKeyRecord>& hotKeys) = 0;
  // The caller's entries of types 2, 0 and 6 take the defaults of their types (an entry missing on
  // either side is made empty first); other entries stay. Returns the caller's entry of type 6.
  virtual HotKeyRecord& RestoreDefaultHotKeys(std::map<int, HotKeyRecord>& hotKeys) = 0;
};

}  // namespace velotrix
