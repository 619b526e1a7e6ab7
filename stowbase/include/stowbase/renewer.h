// IRenewer: the updater's addresses and the installed version (sys.db "Renewer_" and the version of
// "Config_"), loaded once; the setters change the copy and write the row. Guarded by its own lock;
// any thread may call it.
#pragma once

#include <string>

#include "stowbase/sys_db_records.h"

namespace velotrix {

class IRenewer {
 public:
  virtual ~IRenewer() = default;

  virtual void Reserved0() {}
  virtual void GetVersion(std::string& version) = 0;
  virtual void GetVersionUrl(std::string& url) = 0;
  virtual void GetVersionListUrl(std::string& url) = 0;
  virtual void GetDownloadUrl(std::string& url) = 0;
  virtual void GetRenewerRecord(RenewerRecord& record) = 0;
  virtual void GetReleaseDownloadUrl(std::string& url) = 0;
  // Each keeps the value and writes it: the version into "Config_", an address into "Renewer_".
  virtual void SetVersion(const std::string& version) = 0;
  virtual void SetVersionUrl(const std::string& url) = 0;
  virtual void SetVersionListUrl(const std::string& url) = 0;
  virtual void SetDownloadUrl(const std::string& url) = 0;
  virtual void SetReleaseDownloadUrl(const std::string& url) = 0;
  // Keeps all five and writes the four addresses and the version into "Renewer_".
  virtual void SetRenewerRecord(const RenewerRecord& record) = 0;
  // Keeps the four and writes the row as SetRenewerRecord does.
  virtual void SetRenewerUrls(const std::string& version, const std::string& versionUrl,
                              const std::string& versionListUrl,
                              const std::string& downloadUrl) = 0;
};

}  // namespace velotrix
