// ICacheQZInfo: the web addresses of sys.db ("QZURL_") for the interface language, by installation
// type. Loaded once; read-only afterwards, so any thread may call it.
#pragma once

#include <string>

#include "stowbase/sys_db_records.h"

namespace velotrix {

class ICacheQZInfo {
 public:
  virtual ~ICacheQZInfo() = default;

  virtual void Reserved0() {}
  // The addresses of the logged-in account's platform type; an empty record when there are none.
  virtual void GetQZUrls(QZUrlRecord& urls) = 0;
  // The error-report upload address of the installation type; unchanged when there is none.
  virtual void GetErrorUploadUrl(std::u16string& url) = 0;
  // The friend-search address of the logged-in account's platform type with the web token of the
  // user's id (URL-encoded) filled in; unchanged when there is none.
  virtual void GetSearchFriendsUrl(std::u16string& url) = 0;
};

}  // namespace velotrix
