// CRenewer: the updater's addresses and the installed version (IRenewer), loaded when the cache is
// built. Getters and setters run under the cache's lock, the database writes included.
#pragma once

#include <string>

#include "cache/db_links.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "stowbase/renewer.h"

namespace velotrix {

class CRenewer final : public IRenewer {
 public:
  explicit CRenewer(SysDBLink sysDb = ProcessSysDB());

  void GetVersion(std::string& version) override;
  void GetVersionUrl(std::string& url) override;
  void GetVersionListUrl(std::string& url) override;
  void GetDownloadUrl(std::string& url) override;
  void GetRenewerRecord(RenewerRecord& record) override;
  void GetReleaseDownloadUrl(std::string& url) override;
  void SetVersion(const std::string& version) override;
  void SetVersionUrl(const std::string& url) override;
  void SetVersionListUrl(const std::string& url) override;
  void SetDownloadUrl(const std::string& url) override;
  void SetReleaseDownloadUrl(const std::string& url) override;
  void SetRenewerRecord(const RenewerRecord& record) override;
  void SetRenewerUrls(const std::string& version, const std::string& versionUrl,
                      const std::string& versionListUrl, const std::string& downloadUrl) override;

 private:
  // A copy of one field.
  std::string Field(std::string RenewerRecord::*field);
  void WriteRecord() VELOTRIX_REQUIRES(lock_);

  const SysDBLink sysDb_;
  CCritSec lock_;
  RenewerRecord record_ VELOTRIX_GUARDED_BY(lock_);
};

}  // namespace velotrix
