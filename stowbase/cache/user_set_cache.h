// CUserSetCache: the personal settings of the logged-in account and the per-contact reply flags
// (ICachePersonSet). One lock guards both copies and the flags, the database writes included;
// while holding it the cache asks the login user cache for the account, which never calls back.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "cache/db_links.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "stowbase/cache_person_set.h"

namespace velotrix {

class ICacheData;

class CUserSetCache final : public ICachePersonSet {
 public:
  // `root` gives the login user cache and the language; it outlives the cache. Both copies start
  // empty: LoadPersonSet fills them.
  explicit CUserSetCache(ICacheData* root, CommonDBLink commonDb = ProcessCommonDB());

  void LoadPersonSet(UserSettingRecord& record) override;
  void GetEditedPersonSet(UserSettingRecord& record) override;
  void ReloadEditedPersonSet() override;

  bool GetExitMainframe() override;
  bool GetMainframeTopmost() override;
  void GetAudioInput(std::string& value) override;
  int GetAudioInputValue() override;
  void GetAudioOutput(std::string& value) override;
  int GetAudioOutputValue() override;
  void GetCamera(std::string& value) override;
  bool GetSwitchStatus() override;
  int GetSwitchTime() override;
  bool GetFriendOnlineDialog() override;
  bool GetTalkWndMinimize() override;
  bool GetShowOnlineUser() override;
  bool GetHeadPicSmall() override;
  bool GetGroupHeadPic() override;
  bool GetRecentHeadPic() override;
  bool GetRecentShowOnlineUser() override;
  bool GetSendMsgType() override;
  bool GetScreenshotType() override;
  void GetFontFace(std::string& value) override;
  int GetFontColor() override;
  int GetFontFlag() override;
  int GetFontSize() override;
  bool GetMsgOnlineSave() override;
  void GetMsgOnlineSaveDate(std::u16string& date) override;
  int GetFriendCheckType() override;
  int GetGroupCheckType() override;
  bool GetRecvStrangerMsg() override;
  void GetFileDefaultSavePath(std::string& value) override;
  bool GetCloseTip() override;
  bool GetOldMsgTransfer() override;
  bool GetBusyAutoReply() override;
  bool GetQuickReply() override;

  void SetOldMsgTransfer(bool value) override;
  void SetCloseTip(bool value) override;
  void SetMainframeTopmost(bool value) override;
  void SetExitMainframe(bool value) override;
  void SetAudioInput(const std::string& value) override;
  void SetAudioInputValue(int value) override;
  void SetAudioOutput(const std::string& value) override;
  void SetAudioOutputValue(int value) override;
  void SetCamera(const std::string& value) override;
  void SetSwitchStatus(bool value) override;
  void SetSwitchTime(int value) override;
  void SetFriendOnlineDialog(bool value) override;
  void SetTalkWndMinimize(bool value) override;
  void SetShowOnlineUser(bool value) override;
  void SetHeadPicSmall(bool value) override;
  void SetGroupHeadPic(bool value) override;
  void SetRecentHeadPic(bool value) override;
  void SetRecentShowOnlineUser(bool value) override;
  void SetSendMsgTypeNow(bool value) override;
  void SetScreenshotTypeNow(bool value) override;
  void SetFontFaceNow(const std::string& value) override;
  void SetFontColorNow(int value) override;
  void SetFontFlagNow(int value) override;
  void SetFontSizeNow(int value) override;
  void SetMsgOnlineSave(bool value) override;
  void SetMsgOnlineSaveTime(int value) override;
  void SetFriendCheckType(int value) override;
  void SetGroupCheckType(int value) override;
  void SetRecvStrangerMsg(bool value) override;
  void SetFileDefaultSavePath(const std::string& value) override;
  void SetBusyAutoReply(bool value) override;
  void SetQuickReply(bool value) override;
  void SavePersonSet() override;
  void ClearQuickReply(bool unused) override;
  void SetContactReplyFlag(const std::pair<int, bool>& flag) override;
  bool GetContactReplyFlag(int userId) override;

 private:
  // A field of the saved copy, read under the lock.
  template <class T>
  T Saved(T UserSettingRecord::*field);
  // Sets a field of the edited copy.
  template <class T, class V>
  void Edit(T UserSettingRecord::*field, const V& value);
  // Sets a field of both copies and writes the saved copy.
  template <class T, class V>
  void EditNow(T UserSettingRecord::*field, const V& value);
  int UserID();
  void WriteSaved() VELOTRIX_REQUIRES(lock_);

  ICacheData* const root_;
  const CommonDBLink commonDb_;
  CCritSec lock_;
  UserSettingRecord saved_ VELOTRIX_GUARDED_BY(lock_);         // the row as last read or written
  UserSettingRecord edited_ VELOTRIX_GUARDED_BY(lock_);        // the settings dialog's working copy
  std::map<int, bool> replyFlags_ VELOTRIX_GUARDED_BY(lock_);  // contact id -> reply sent
};

}  // namespace velotrix
