// ICacheAccountSecurity: the machine identity row of common.db ("AccountSecurity_": the volume
// serial number as text and the Windows user name), and the drop of the whole of common.db.
// Guarded by its own lock; any thread may call it.
#pragma once

#include <string>

namespace velotrix {

class ICacheAccountSecurity {
 public:
  virtual ~ICacheAccountSecurity() = default;

  virtual void Reserved0() {}
  // Drops every table of common.db (saved accounts, last login, proxy, settings, replies,
  // reminders, hot keys, account security).
  virtual void DropCommonDB() = 0;
  // The first row's texts; false, the outputs unchanged, when the database reports an error.
  virtual bool GetAccountSecurity(std::string& mac, std::string& windowsUserName) = 0;
  // The first row takes both texts, or a row is inserted.
  virtual void SetAccountSecurity(const std::string& mac, const std::string& windowsUserName) = 0;
};

}  // namespace velotrix
