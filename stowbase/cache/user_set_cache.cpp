/*
 * Keeps a user's settings in two copies under one lock: saved_, which the single-value getters
 * read, and edited_, which collects changes. Most setters touch only edited_; SavePersonSet then
 * copies it over saved_ and writes the record to the database. Setters ending in Now change one
 * field in both copies and write at once. LoadPersonSet has to run before the getters can return
 * the user's stored settings. The contact reply flags share the lock but live only in memory.
 */
#include "cache/user_set_cache.h"

#include "platform/clock.h"
#include "public/wide_format.h"
#include "stowbase/cache_data.h"
#include "stowbase/login_user_cache.h"

namespace velotrix {

CUserSetCache::CUserSetCache(ICacheData* root, CommonDBLink commonDb)
    : root_(root), commonDb_(std::move(commonDb)) {}

// Takes a pointer to a member, so one function serves fields of every type. It returns by value:
// the copy is made while the lock is held, and a string cannot change under the caller.
template <class T>
T CUserSetCache::Saved(T UserSettingRecord::*field) {
  CAutoLock guard(&lock_);
  return saved_.*field;
}

// Changes the pending copy only: after SetSwitchTime(5), GetSwitchTime keeps returning the old
// value until SavePersonSet. V is deduced apart from T, so the argument may have another type that
// converts on assignment.
template <class T, class V>
void CUserSetCache::Edit(T UserSettingRecord::*field, const V& value) {
  CAutoLock guard(&lock_);
  edited_.*field = value;
}

// Sets the field in both copies. With saved_ alone, the next SavePersonSet would copy the old
// value from edited_ back over it. Since saved_ is what gets written, other pending edits stay
// pending.
template <class T, class V>
void CUserSetCache::EditNow(T UserSettingRecord::*field, const V& value) {
  CAutoLock guard(&lock_);
  edited_.*field = value;
  saved_.*field = value;
  WriteSaved();
}

// Gives 0 when the root has no login user.
int CUserSetCache::UserID() {
  ILoginUserCache* loginUser = root_->GetLoginUserCache();
  return loginUser != nullptr ? loginUser->GetUserID() : 0;
}

// Writes the whole saved record, not one field. Callers hold the lock, so the record cannot change
// during the write. The result is dropped, so callers do not learn whether the write succeeded.
void CUserSetCache::WriteSaved() { (void)commonDb_()->SavePersonSet(saved_); }

// Reads the current user's row into both copies, so a successful load discards edits that were not
// saved. Both reads happen under one lock, and no setter can slip in between them.
void CUserSetCache::LoadPersonSet(UserSettingRecord& record) {
  CAutoLock guard(&lock_);
  const int userId = UserID();
  const std::shared_ptr<CCommonDBAccess> access = commonDb_();
  (void)access->LoadPersonSet(userId, saved_);
  (void)access->LoadPersonSet(userId, edited_);
  record = saved_;
}

// Shows pending edits, which the single-value getters do not.
void CUserSetCache::GetEditedPersonSet(UserSettingRecord& record) {
  CAutoLock guard(&lock_);
  record = edited_;
}

// Discards pending edits by reading the stored row into edited_ again; saved_ is not touched, so
// the single-value getters return what they did before.
void CUserSetCache::ReloadEditedPersonSet() {
  CAutoLock guard(&lock_);
  (void)commonDb_()->LoadPersonSet(UserID(), edited_);
}

bool CUserSetCache::GetExitMainframe() { return Saved(&UserSettingRecord::exitMainframe); }
bool CUserSetCache::GetMainframeTopmost() { return Saved(&UserSettingRecord::mainframeTopmost); }
void CUserSetCache::GetAudioInput(std::string& value) {
  value = Saved(&UserSettingRecord::audioInput);
}
int CUserSetCache::GetAudioInputValue() { return Saved(&UserSettingRecord::audioInputValue); }
void CUserSetCache::GetAudioOutput(std::string& value) {
  value = Saved(&UserSettingRecord::audioOutput);
}
int CUserSetCache::GetAudioOutputValue() { return Saved(&UserSettingRecord::audioOutputValue); }
void CUserSetCache::GetCamera(std::string& value) { value = Saved(&UserSettingRecord::camera); }
bool CUserSetCache::GetSwitchStatus() { return Saved(&UserSettingRecord::switchStatus); }
int CUserSetCache::GetSwitchTime() { return Saved(&UserSettingRecord::switchTime); }
bool CUserSetCache::GetFriendOnlineDialog() {
  return Saved(&UserSettingRecord::friendOnlineDialog);
}
bool CUserSetCache::GetTalkWndMinimize() { return Saved(&UserSettingRecord::talkWndMinimize); }
bool CUserSetCache::GetShowOnlineUser() { return Saved(&UserSettingRecord::showOnlineUser); }
bool CUserSetCache::GetHeadPicSmall() { return Saved(&UserSettingRecord::headPicSmall); }
bool CUserSetCache::GetGroupHeadPic() { return Saved(&UserSettingRecord::groupHeadPic); }
bool CUserSetCache::GetRecentHeadPic() { return Saved(&UserSettingRecord::recentHeadPic); }
bool CUserSetCache::GetRecentShowOnlineUser() {
  return Saved(&UserSettingRecord::recentShowOnlineUser);
}
bool CUserSetCache::GetSendMsgType() { return Saved(&UserSettingRecord::sendMsgType); }
bool CUserSetCache::GetScreenshotType() { return Saved(&UserSettingRecord::screenshotType); }
void CUserSetCache::GetFontFace(std::string& value) { value = Saved(&UserSettingRecord::fontFace); }
int CUserSetCache::GetFontColor() { return Saved(&UserSettingRecord::fontColor); }
int CUserSetCache::GetFontFlag() { return Saved(&UserSettingRecord::fontFlag); }
int CUserSetCache::GetFontSize() { return Saved(&UserSettingRecord::fontSize); }
bool CUserSetCache::GetMsgOnlineSave() { return Saved(&UserSettingRecord::msgOnlineSave); }
int CUserSetCache::GetFriendCheckType() { return Saved(&UserSettingRecord::friendCheckType); }
int CUserSetCache::GetGroupCheckType() { return Saved(&UserSettingRecord::groupCheckType); }
bool CUserSetCache::GetRecvStrangerMsg() { return Saved(&UserSettingRecord::recvStrangerMsg); }
void CUserSetCache::GetFileDefaultSavePath(std::string& value) {
  value = Saved(&UserSettingRecord::fileDefaultSavePath);
}
bool CUserSetCache::GetCloseTip() { return Saved(&UserSettingRecord::closeTip); }
bool CUserSetCache::GetOldMsgTransfer() { return Saved(&UserSettingRecord::oldMsgTransfer); }
bool CUserSetCache::GetBusyAutoReply() { return Saved(&UserSettingRecord::busyAutoReply); }
bool CUserSetCache::GetQuickReply() { return Saved(&UserSettingRecord::quickReply); }

void CUserSetCache::GetMsgOnlineSaveDate(std::u16string& date) {
  bool saving = false;
  int32_t time = 0;
  {
    // Both fields are copied under one lock so that they belong together. The lock is released
    // before the formatting and the call to the root.
    CAutoLock guard(&lock_);
    saving = saved_.msgOnlineSave;
    time = saved_.msgOnlineSaveTime;
  }
  // The date stays empty when saving is off, when the time is 0 and when the language is neither
  // of the two handled below.
  date.clear();
  if (!saving || time == 0) return;
  int year = 0;
  int month = 0;
  int day = 0;
  // A time the calendar cannot hold reads as all zeros.
  if (Result<std::tm> local = platform::ToLocalTime(time); local.ok()) {
    // std::tm counts years from 1900 and months from 0: 124 and 2 become 2024 and 3.
    year = local->tm_year + 1900;
    month = local->tm_mon + 1;
    day = local->tm_mday;
  }
  // For 5 March 2024, language 1033 gives 03/05/2024, while 2052 puts the year first and a Chinese
  // character after each number. A failed conversion gives 00/00/0000 under 1033.
  switch (root_->GetLanguage()) {
    case 1033:
      date = WideFormat(u"%02d/%02d/%04d", month, day, year);
      break;
    case 2052:
      date = WideFormat(u"%04d\u5E74%02d\u6708%02d\u65E5", year, month, day);
      break;
    default:
      break;
  }
}

// This setter and the others without Now in their names wait for SavePersonSet; a new field needs
// the same choice between Edit and EditNow.
void CUserSetCache::SetOldMsgTransfer(bool value) {
  Edit(&UserSettingRecord::oldMsgTransfer, value);
}
void CUserSetCache::SetCloseTip(bool value) { Edit(&UserSettingRecord::closeTip, value); }
void CUserSetCache::SetMainframeTopmost(bool value) {
  Edit(&UserSettingRecord::mainframeTopmost, value);
}
void CUserSetCache::SetExitMainframe(bool value) { Edit(&UserSettingRecord::exitMainframe, value); }
void CUserSetCache::SetAudioInput(const std::string& value) {
  Edit(&UserSettingRecord::audioInput, value);
}
void CUserSetCache::SetAudioInputValue(int value) {
  Edit(&UserSettingRecord::audioInputValue, value);
}
void CUserSetCache::SetAudioOutput(const std::string& value) {
  Edit(&UserSettingRecord::audioOutput, value);
}
void CUserSetCache::SetAudioOutputValue(int value) {
  Edit(&UserSettingRecord::audioOutputValue, value);
}
void CUserSetCache::SetCamera(const std::string& value) { Edit(&UserSettingRecord::camera, value); }
void CUserSetCache::SetSwitchStatus(bool value) { Edit(&UserSettingRecord::switchStatus, value); }
void CUserSetCache::SetSwitchTime(int value) { Edit(&UserSettingRecord::switchTime, value); }
void CUserSetCache::SetFriendOnlineDialog(bool value) {
  Edit(&UserSettingRecord::friendOnlineDialog, value);
}
void CUserSetCache::SetTalkWndMinimize(bool value) {
  Edit(&UserSettingRecord::talkWndMinimize, value);
}
void CUserSetCache::SetShowOnlineUser(bool value) {
  Edit(&UserSettingRecord::showOnlineUser, value);
}
void CUserSetCache::SetHeadPicSmall(bool value) { Edit(&UserSettingRecord::headPicSmall, value); }
void CUserSetCache::SetGroupHeadPic(bool value) { Edit(&UserSettingRecord::groupHeadPic, value); }
void CUserSetCache::SetRecentHeadPic(bool value) { Edit(&UserSettingRecord::recentHeadPic, value); }
void CUserSetCache::SetRecentShowOnlineUser(bool value) {
  Edit(&UserSettingRecord::recentShowOnlineUser, value);
}
// Takes effect for the getters and in the database at once, without SavePersonSet.
void CUserSetCache::SetSendMsgTypeNow(bool value) {
  EditNow(&UserSettingRecord::sendMsgType, value);
}
void CUserSetCache::SetScreenshotTypeNow(bool value) {
  EditNow(&UserSettingRecord::screenshotType, value);
}
void CUserSetCache::SetFontFaceNow(const std::string& value) {
  EditNow(&UserSettingRecord::fontFace, value);
}
void CUserSetCache::SetFontColorNow(int value) { EditNow(&UserSettingRecord::fontColor, value); }
void CUserSetCache::SetFontFlagNow(int value) { EditNow(&UserSettingRecord::fontFlag, value); }
void CUserSetCache::SetFontSizeNow(int value) { EditNow(&UserSettingRecord::fontSize, value); }
void CUserSetCache::SetMsgOnlineSave(bool value) { Edit(&UserSettingRecord::msgOnlineSave, value); }
// Read back through GetMsgOnlineSaveDate, which also needs the msgOnlineSave flag: a time without
// the flag, or the flag with time 0, yields no date.
void CUserSetCache::SetMsgOnlineSaveTime(int value) {
  Edit(&UserSettingRecord::msgOnlineSaveTime, value);
}
void CUserSetCache::SetFriendCheckType(int value) {
  Edit(&UserSettingRecord::friendCheckType, value);
}
void CUserSetCache::SetGroupCheckType(int value) {
  Edit(&UserSettingRecord::groupCheckType, value);
}
void CUserSetCache::SetRecvStrangerMsg(bool value) {
  Edit(&UserSettingRecord::recvStrangerMsg, value);
}
void CUserSetCache::SetFileDefaultSavePath(const std::string& value) {
  Edit(&UserSettingRecord::fileDefaultSavePath, value);
}
void CUserSetCache::SetBusyAutoReply(bool value) { Edit(&UserSettingRecord::busyAutoReply, value); }
void CUserSetCache::SetQuickReply(bool value) { Edit(&UserSettingRecord::quickReply, value); }

// Makes all pending edits current. Copy and write share one lock, so an edit from another thread
// is either part of both or waits for the next save.
void CUserSetCache::SavePersonSet() {
  CAutoLock guard(&lock_);
  saved_ = edited_;
  WriteSaved();
}

// The argument is ignored: the setting becomes false whichever value is passed. Unlike
// SetQuickReply, this is stored at once.
void CUserSetCache::ClearQuickReply(bool) { EditNow(&UserSettingRecord::quickReply, false); }

// A flag for the user's own id means a reset: with user 7 logged in, {9, true} marks contact 9,
// and {7, true} or {7, false} clears the flags of all contacts. Without a login user the own id
// counts as 0.
void CUserSetCache::SetContactReplyFlag(const std::pair<int, bool>& flag) {
  CAutoLock guard(&lock_);
  if (flag.first == UserID()) {
    replyFlags_.clear();
  } else {
    replyFlags_[flag.first] = flag.second;
  }
}

bool CUserSetCache::GetContactReplyFlag(int userId) {
  CAutoLock guard(&lock_);
  // try_emplace leaves an existing flag alone and inserts false for an unknown id, so merely
  // asking about a contact adds an entry. This is why even the getter needs the lock.
  return replyFlags_.try_emplace(userId, false).first->second;
}

}  // namespace velotrix
