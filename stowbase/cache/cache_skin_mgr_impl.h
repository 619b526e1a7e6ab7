// CCacheSkinMgr: the skin package of the installation type and one language (ICacheSkinMgr),
// loaded when the cache is built and read-only afterwards, so it needs no lock.
#pragma once

#include <cstdint>
#include <string>

#include "cache/db_links.h"
#include "stowbase/cache_skin_mgr.h"

namespace velotrix {

class CCacheSkinMgr final : public ICacheSkinMgr {
 public:
  // Loads the skin of `lcid`.
  explicit CCacheSkinMgr(int lcid, SysDBLink sysDb = ProcessSysDB());

  void GetSkin(std::string& debugPath, std::string& releasePath, int& codeStyle) override;

 private:
  std::string debugPath_;
  std::string releasePath_;
  int32_t codeStyle_ = 0;
};

}  // namespace velotrix
