/*
 * Keeps two copies of one settings row: the single-value getters read the row again into saved_
 * and answer from it, while the setters change only edited_, which reaches the database through
 * SaveCommonSet. The main window state goes straight to the access object and touches neither
 * copy.
 */
#include "cache/cache_common_set.h"

#include <utility>

namespace velotrix {

CacheCommonSet::CacheCommonSet(CommonDBLink commonDb) : commonDb_(std::move(commonDb)) {
  CAutoLock guard(&lock_);
  ReadSaved();
  // Without this, a save before the first reload would hand over default values for the settings
  // no setter touched.
  edited_ = saved_;
}

void CacheCommonSet::ReadSaved() {
  // A failed read leaves the record as it was: the access object changes it only on success.
  (void)commonDb_()->LoadCommonSet(saved_);
}

bool CacheCommonSet::GetAutoLogin() {
  CAutoLock guard(&lock_);
  ReadSaved();
  return saved_.autoLogin;
}

bool CacheCommonSet::GetRenewerFlag() {
  CAutoLock guard(&lock_);
  ReadSaved();
  return saved_.renewer;
}

int CacheCommonSet::GetLanguageSetting() {
  CAutoLock guard(&lock_);
  ReadSaved();
  return saved_.language;
}

int CacheCommonSet::GetMsgSaveType() {
  CAutoLock guard(&lock_);
  ReadSaved();
  return saved_.msgSaveType;
}

void CacheCommonSet::GetMsgSavePath(std::string& path) {
  CAutoLock guard(&lock_);
  ReadSaved();
  path = saved_.msgSavePath;
}

void CacheCommonSet::ReloadCommonSet(CommonSetRecord& record) {
  CAutoLock guard(&lock_);
  ReadSaved();
  // Drops edits not yet saved; if the read failed, both copies fall back to the last row read.
  edited_ = saved_;
  record = saved_;
}

void CacheCommonSet::GetCommonSet(CommonSetRecord& record) {
  CAutoLock guard(&lock_);
  record = edited_;
}

void CacheCommonSet::GetMainWindowState(int& screenX, int& screenY, int& windowStatus,
                                        std::string& lastQuitUserNum) {
  CAutoLock guard(&lock_);
  (void)commonDb_()->GetMainWindowState(screenX, screenY, windowStatus, lastQuitUserNum);
}

void CacheCommonSet::SetMainWindowState(int screenX, int screenY, int windowStatus,
                                        const std::string& lastQuitUserNum) {
  CAutoLock guard(&lock_);
  (void)commonDb_()->SetMainWindowState(screenX, screenY, windowStatus, lastQuitUserNum);
}

// Hands over the whole working copy, not just the changed fields. A failure is not reported, but
// edited_ keeps the changes, so another call tries them again.
void CacheCommonSet::SaveCommonSet() {
  CAutoLock guard(&lock_);
  (void)commonDb_()->SaveCommonSet(edited_);
}

void CacheCommonSet::SetAutoLogin(bool autoLogin) {
  CAutoLock guard(&lock_);
  edited_.autoLogin = autoLogin;
}

void CacheCommonSet::SetRenewerFlag(bool renewer) {
  CAutoLock guard(&lock_);
  edited_.renewer = renewer;
}

// With 1 in the row, SetLanguageSetting(2) leaves GetLanguageSetting at 1, while GetCommonSet
// already shows 2, until a save succeeds.
void CacheCommonSet::SetLanguageSetting(int language) {
  CAutoLock guard(&lock_);
  edited_.language = language;
}

void CacheCommonSet::SetMsgSaveType(int msgSaveType) {
  CAutoLock guard(&lock_);
  edited_.msgSaveType = msgSaveType;
}

void CacheCommonSet::SetMsgSavePath(const std::string& path) {
  CAutoLock guard(&lock_);
  edited_.msgSavePath = path;
}

}  // namespace velotrix
