// CacheCommonSet: the general settings of the Windows user (ICommonSet). Every operation runs under
// the cache's lock, the database work included.
#pragma once

#include <string>

#include "cache/db_links.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "stowbase/common_set.h"

namespace velotrix {

class CacheCommonSet final : public ICommonSet {
 public:
  // Reads the row into both copies.
  explicit CacheCommonSet(CommonDBLink commonDb = ProcessCommonDB());

  bool GetAutoLogin() override;
  bool GetRenewerFlag() override;
  int GetLanguageSetting() override;
  int GetMsgSaveType() override;
  void GetMsgSavePath(std::string& path) override;
  void ReloadCommonSet(CommonSetRecord& record) override;
  void GetCommonSet(CommonSetRecord& record) override;
  void GetMainWindowState(int& screenX, int& screenY, int& windowStatus,
                          std::string& lastQuitUserNum) override;
  void SetMainWindowState(int screenX, int screenY, int windowStatus,
                          const std::string& lastQuitUserNum) override;
  void SaveCommonSet() override;
  void SetAutoLogin(bool autoLogin) override;
  void SetRenewerFlag(bool renewer) override;
  void SetLanguageSetting(int language) override;
  void SetMsgSaveType(int msgSaveType) override;
  void SetMsgSavePath(const std::string& path) override;

 private:
  // The row into saved_; saved_ keeps what it held when the read fails.
  void ReadSaved() VELOTRIX_REQUIRES(lock_);

  const CommonDBLink commonDb_;
  CCritSec lock_;
  CommonSetRecord saved_ VELOTRIX_GUARDED_BY(lock_);   // the row as last read
  CommonSetRecord edited_ VELOTRIX_GUARDED_BY(lock_);  // the caller's working copy
};

}  // namespace velotrix
