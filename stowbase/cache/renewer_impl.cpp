#include "cache/renewer_impl.h"

#include <utility>

namespace velotrix {

CRenewer::CRenewer(SysDBLink sysDb) : sysDb_(std::move(sysDb)) {
  CAutoLock guard(&lock_);
  (void)sysDb_()->LoadRenewerRecord(record_);
}

std::string CRenewer::Field(std::string RenewerRecord::*field) {
  CAutoLock guard(&lock_);
  return record_.*field;
}

void CRenewer::GetVersion(std::string& version) { version = Field(&RenewerRecord::version); }
void CRenewer::GetVersionUrl(std::string& url) { url = Field(&RenewerRecord::versionUrl); }
void CRenewer::GetVersionListUrl(std::string& url) { url = Field(&RenewerRecord::versionListUrl); }
void CRenewer::GetDownloadUrl(std::string& url) { url = Field(&RenewerRecord::downloadUrl); }
void CRenewer::GetReleaseDownloadUrl(std::string& url) {
  url = Field(&RenewerRecord::releaseDownloadUrl);
}

void CRenewer::GetRenewerRecord(RenewerRecord& record) {
  CAutoLock guard(&lock_);
  record = record_;
}

void CRenewer::SetVersion(const std::string& version) {
  CAutoLock guard(&lock_);
  record_.version = version;
  (void)sysDb_()->SetConfigVersion(version);
}

void CRenewer::SetVersionUrl(const std::string& url) {
  CAutoLock guard(&lock_);
  record_.versionUrl = url;
  (void)sysDb_()->SetRenewerVersionUrl(url);
}

void CRenewer::SetVersionListUrl(const std::string& url) {
  CAutoLock guard(&lock_);
  record_.versionListUrl = url;
  (void)sysDb_()->SetRenewerVersionListUrl(url);
}

void CRenewer::SetDownloadUrl(const std::string& url) {
  CAutoLock guard(&lock_);
  record_.downloadUrl = url;
  (void)sysDb_()->SetRenewerDownloadUrl(url);
}

void CRenewer::SetReleaseDownloadUrl(const std::string& url) {
  CAutoLock guard(&lock_);
  record_.releaseDownloadUrl = url;
  (void)sysDb_()->SetRenewerReleaseDownloadUrl(url);
}

void CRenewer::WriteRecord() { (void)sysDb_()->SaveRenewerRecord(record_); }

void CRenewer::SetRenewerRecord(const RenewerRecord& record) {
  CAutoLock guard(&lock_);
  record_ = record;
  WriteRecord();
}

void CRenewer::SetRenewerUrls(const std::string& version, const std::string& versionUrl,
                              const std::string& versionListUrl, const std::string& downloadUrl) {
  CAutoLock guard(&lock_);
  record_.version = version;
  record_.versionUrl = versionUrl;
  record_.versionListUrl = versionListUrl;
  record_.downloadUrl = downloadUrl;
  WriteRecord();
}

}  // namespace velotrix
