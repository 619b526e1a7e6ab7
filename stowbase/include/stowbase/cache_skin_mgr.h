// ICacheSkinMgr: the skin package of the installation type and the language the cache was built
// with (sys.db "SkinMgr_"). Loaded once; read-only afterwards, so any thread may call it.
#pragma once

#include <string>

namespace velotrix {

class ICacheSkinMgr {
 public:
  virtual ~ICacheSkinMgr() = default;

  virtual void Reserved0() {}
  // The skin configuration file, the packed skin and the code style (an LCID).
  virtual void GetSkin(std::string& debugPath, std::string& releasePath, int& codeStyle) = 0;
};

}  // namespace velotrix
