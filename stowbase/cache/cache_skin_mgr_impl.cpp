#include "cache/cache_skin_mgr_impl.h"

namespace velotrix {

CCacheSkinMgr::CCacheSkinMgr(int lcid, SysDBLink sysDb) {
  (void)sysDb()->LoadSkinPaths(debugPath_, releasePath_, codeStyle_, lcid);
}

void CCacheSkinMgr::GetSkin(std::string& debugPath, std::string& releasePath, int& codeStyle) {
  debugPath = debugPath_;
  releasePath = releasePath_;
  codeStyle = codeStyle_;
}

}  // namespace velotrix
