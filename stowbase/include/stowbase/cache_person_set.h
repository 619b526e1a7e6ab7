// ICachePersonSet: the personal settings of the logged-in account (common.db "UserSetting_"): a
// saved copy (the row as last read or written) and an edited copy (the settings dialog's working
// copy), and a per-contact flag that an automatic reply was sent. The getters read the saved copy;
// the plain setters change the edited copy; the "Now" setters change both and write at once.
// Guarded by its own lock; any thread may call it.
#pragma once

#include <string>
#include <utility>

#include "stowbase/settings_records.h"

namespace velotrix {

class ICachePersonSet {
 public:
  virtual ~ICachePersonSet() = default;

  virtual void Reserved0() {}
  // Reads the logged-in account's row (a row of defaults is written first when there is none)
  // into both copies; returns the saved one.
  virtual void LoadPersonSet(UserSettingRecord& record) = 0;
  virtual void GetEditedPersonSet(UserSettingRecord& record) = 0;
  // Reads the row into the edited copy again: unsaved edits are lost.
  virtual void ReloadEditedPersonSet() = 0;

  virtual bool GetExitMainframe() = 0;
  virtual bool GetMainframeTopmost() = 0;
  virtual void GetAudioInput(std::string& value) = 0;
  virtual int GetAudioInputValue() = 0;
  virtual void GetAudioOutput(std::string& value) = 0;
  virtual int GetAudioOutputValue() = 0;
  virtual void GetCamera(std::string& value) = 0;
  virtual bool GetSwitchStatus() = 0;
  virtual int GetSwitchTime() = 0;
  virtual bool GetFriendOnlineDialog() = 0;
  virtual bool GetTalkWndMinimize() = 0;
  virtual bool GetShowOnlineUser() = 0;
  virtual bool GetHeadPicSmall() = 0;
  virtual bool GetGroupHeadPic() = 0;
  virtual bool GetRecentHeadPic() = 0;
  virtual bool GetRecentShowOnlineUser() = 0;
  virtual bool GetSendMsgType() = 0;
  virtual bool GetScreenshotType() = 0;
  virtual void GetFontFace(std::string& value) = 0;
  virtual int GetFontColor() = 0;
  virtual int GetFontFlag() = 0;
  virtual int GetFontSize() = 0;
  virtual bool GetMsgOnlineSave() = 0;
  // The date from which messages are kept online, in the form of the interface language: 1033
  // "03/05/2012", 2052 "2012年03月05日", others empty. Empty when saving is off or no time is set.
  virtual void GetMsgOnlineSaveDate(std::u16string& date) = 0;
  virtual int GetFriendCheckType() = 0;
  virtual int GetGroupCheckType() = 0;
  // True when messages and notices from strangers are to be dropped.
  virtual bool GetRecvStrangerMsg() = 0;
  virtual void GetFileDefaultSavePath(std::string& value) = 0;
  virtual bool GetCloseTip() = 0;
  virtual bool GetOldMsgTransfer() = 0;
  virtual bool GetBusyAutoReply() = 0;
  // True while the account's default quick replies are still to be written.
  virtual bool GetQuickReply() = 0;

  virtual void SetOldMsgTransfer(bool value) = 0;
  virtual void SetCloseTip(bool value) = 0;
  virtual void SetMainframeTopmost(bool value) = 0;
  virtual void SetExitMainframe(bool value) = 0;
  virtual void SetAudioInput(const std::string& value) = 0;
  virtual void SetAudioInputValue(int value) = 0;
  virtual void SetAudioOutput(const std::string& value) = 0;
  virtual void SetAudioOutputValue(int value) = 0;
  virtual void SetCamera(const std::string& value) = 0;
  virtual void SetSwitchStatus(bool value) = 0;
  virtual void SetSwitchTime(int value) = 0;
  virtual void SetFriendOnlineDialog(bool value) = 0;
  virtual void SetTalkWndMinimize(bool value) = 0;
  virtual void SetShowOnlineUser(bool value) = 0;
  virtual void SetHeadPicSmall(bool value) = 0;
  virtual void SetGroupHeadPic(bool value) = 0;
  virtual void SetRecentHeadPic(bool value) = 0;
  virtual void SetRecentShowOnlineUser(bool value) = 0;
  // Both copies take the value and the saved copy is written at once (other edits stay unsaved).
  virtual void SetSendMsgTypeNow(bool value) = 0;
  virtual void SetScreenshotTypeNow(bool value) = 0;
  virtual void SetFontFaceNow(const std::string& value) = 0;
  virtual void SetFontColorNow(int value) = 0;
  virtual void SetFontFlagNow(int value) = 0;
  virtual void SetFontSizeNow(int value) = 0;
  virtual void SetMsgOnlineSave(bool value) = 0;
  virtual void SetMsgOnlineSaveTime(int value) = 0;
  virtual void SetFriendCheckType(int value) = 0;
  virtual void SetGroupCheckType(int value) = 0;
  virtual void SetRecvStrangerMsg(bool value) = 0;
  virtual void SetFileDefaultSavePath(const std::string& value) = 0;
  virtual void SetBusyAutoReply(bool value) = 0;
  virtual void SetQuickReply(bool value) = 0;
  // saved := edited, then written.
  virtual void SavePersonSet() = 0;
  // quickReply := false in both copies, then the saved copy is written. The argument is not used.
  virtual void ClearQuickReply(bool unused) = 0;
  // {contact, flag}: the contact's flag; for the logged-in user's own id every flag is removed.
  virtual void SetContactReplyFlag(const std::pair<int, bool>& flag) = 0;
  // The contact's flag; a contact without one gets false.
  virtual bool GetContactReplyFlag(int userId) = 0;
};

}  // namespace velotrix
