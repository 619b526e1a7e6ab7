// IHotKeyCache: the logged-in account's hot keys (common.db "HotKey_"). Nothing is kept in memory.
// Guarded by its own lock; any thread may call it.
#pragma once

#include <map>

#include "stowbase/settings_records.h"

namespace velotrix {

class IHotKeyCache {
 public:
  virtual ~IHotKeyCache() = default;

  virtual void Reserved0() {}
  // Sets the account's hot keys into `hotKeys` by type; an account without any gets the defaults
  // written as its rows first.
  virtual void GetUserHotKeys(std::map<int, HotKeyRecord>& hotKeys) = 0;
  // The account's hot keys become the entries.
  virtual void SaveUserHotKeys(const std::map<int, HotKeyRecord>& hotKeys) = 0;
};

}  // namespace velotrix
