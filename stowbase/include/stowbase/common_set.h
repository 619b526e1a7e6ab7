// ICommonSet: the general settings of the Windows user (common.db "CommonSet_"): auto login,
// automatic update, language, message save type and folder, main window state. It keeps a saved
// copy (the row as last read) and an edited copy (what the caller is changing). Guarded by its own
// lock; any thread may call it.
#pragma once

#include <string>

#include "stowbase/settings_records.h"

namespace velotrix {

class ICommonSet {
 public:
  virtual ~ICommonSet() = default;

  virtual void Reserved0() {}
  // Each re-reads the row into the saved copy and returns its field (the saved copy stays as it
  // was when the database cannot be read).
  virtual bool GetAutoLogin() = 0;
  virtual bool GetRenewerFlag() = 0;
  virtual int GetLanguageSetting() = 0;
  virtual int GetMsgSaveType() = 0;
  // The folder under which every account's folder is made, UTF-8.
  virtual void GetMsgSavePath(std::string& path) = 0;
  // Re-reads the row into the saved copy, copies it over the edited one (unsaved edits are lost)
  // and returns it.
  virtual void ReloadCommonSet(CommonSetRecord& record) = 0;
  // The edited copy; no database access.
  virtual void GetCommonSet(CommonSetRecord& record) = 0;
  // Straight from and to the row, not cached. On a read failure the outputs are unchanged.
  virtual void GetMainWindowState(int& screenX, int& screenY, int& windowStatus,
                                  std::string& lastQuitUserNum) = 0;
  virtual void SetMainWindowState(int screenX, int screenY, int windowStatus,
                                  const std::string& lastQuitUserNum) = 0;
  // Writes the edited copy into the row (an empty message folder stores the edition's default
  // folder and type 1); the saved copy is not touched.
  virtual void SaveCommonSet() = 0;
  // These change the edited copy only.
  virtual void SetAutoLogin(bool autoLogin) = 0;
  virtual void SetRenewerFlag(bool renewer) = 0;
  virtual void SetLanguageSetting(int language) = 0;
  virtual void SetMsgSaveType(int msgSaveType) = 0;
  virtual void SetMsgSavePath(const std::string& path) = 0;
};

}  // namespace velotrix
