// ILastLogin: the last sign-in (common.db "LastLoginInfo_") completed with its trade platform. It
// keeps the current record (as stored, with its platform) and the pending one (the login being
// made). Guarded by its own lock; any thread may call it.
#pragma once

#include <string>

#include "stowbase/settings_records.h"

namespace velotrix {

class ILastLogin {
 public:
  virtual ~ILastLogin() = default;

  virtual void Reserved0() {}
  // current := the stored last login, completed with the platform texts of its platform type
  // (empty when the type is not listed); pending := current before the completion. Returns current.
  virtual void LoadLastLogin(PlatformLoginRecord& record) = 0;
  // Both equal current's (the name compared exactly).
  virtual bool IsLastLoginAccount(int platformType, const std::string& userName) = 0;
  // Forgets the name, password, image and status of current and deletes every stored row.
  virtual void ClearLastLogin() = 0;
  // The image in current and pending; stored when the row belongs to current's user id.
  virtual void SetLastLoginImage(int sysImage, const std::string& image) = 0;
  // current takes the pending login's flag, status, platform, name, password and image, the
  // logged-in user's id and own account number; returns it.
  virtual void UpdateLastLogin(PlatformLoginRecord& record) = 0;
  // Stores a serialized msg.sw.LastLogin2DB as the last login (current and pending unchanged).
  virtual void SaveLastLogin(const std::string& bytes) = 0;
  // pending takes the record's flag, status, platform, name and password, and the head image of
  // the saved account of that platform and name (unchanged when it is not saved).
  virtual void SetPendingLogin(const PlatformLoginRecord& record) = 0;
};

}  // namespace velotrix
