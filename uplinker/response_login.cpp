// Answers that concern the logged-in account itself: the login result, the own record, the
// associated platform accounts and the end of their list (the server accepted the login), the end
// of the group list (the login is complete), the settings kept on the server, the own public
// address, the relay servers and a few notices about the account.
#include <string>

#include "c2s_response_decoder.h"
#include "login_texts.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "sockyard/sockyard.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/cache_person_set.h"
#include "stowbase/friend_info.h"
#include "stowbase/last_login.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "stowbase/net_status_cache.h"
#include "stowbase/settings_records.h"

namespace velotrix {

using D = C2SResponseDecoder;

namespace {

// 1997-01-01 00:00 at UTC+8: an earlier start of online saving means none.
constexpr uint32_t kEarliestOnlineSaveTime = 852048000;

}  // namespace

// Only failures are reported here. A ret of 0 posts nothing, and a missing or non-numeric ret
// reads as 0 too, so it ends the same way. Acceptance is announced later by OnAssDomainKeyEnd, so
// nothing may wait for a success notice from this answer.
void D::OnLogin(const C2SPacket& packet) {
  const int32_t ret = packet.GetInt("ret");
  if (ret == 0) return;
  // The server's errormsg counts only when ret has no entry in the login table. Ret 20 keeps code
  // 20 and the table's text, while ret 5 with "busy" becomes kLoginErrorOther with the text
  // "busy".
  const LoginFailure failure = LoginFailureFor(ret, packet.GetString("errormsg"));
  cache::Msg nested;
  nested.set_type(failure.code);
  nested.set_data(failure.text);
  bus_->Post(SRVNOTE_LOGIN_FAILED, pb::Serialize(nested));
}

// The own record is stored before the notice goes out, and the notice carries only the user id: a
// receiver has to find the complete record in the caches by then.
void D::OnLocalUserInfo(const C2SPacket& packet) {
  ILoginUserCache* login = LoginUser();
  if (login == nullptr) return;

  // "password" is not read: the server's copy of it never goes into a record.
  FriendInfo self;
  self.userId = static_cast<int32_t>(packet.GetUInt("userid"));
  self.userNum = packet.GetString("usernum");
  self.userName = StripUserNamePrefix(packet.GetString("username"));
  self.nickName = StripNameSpaces(packet.GetString("nickname"));
  self.domain = packet.GetString("domain");
  self.domainUserId = packet.GetString("domainuserid");
  self.domainUserName = packet.GetString("domainusername");
  self.domainEmail = packet.GetString("domainemail");
  self.onlineDays = static_cast<int32_t>(packet.GetUInt("onlinedays"));
  self.onlineToday = static_cast<int32_t>(packet.GetUInt("onlinetoday"));
  self.onlineStatus = packet.GetInt("status");
  self.loginType = packet.GetInt("logintype");
  self.theme = packet.GetString("theme");
  // A picture number equal to the count of system pictures is lowered by one. The value 99 passes
  // unchanged and stands for a custom picture, which the end of this method relies on.
  self.sysImage = CorrectHeadImage(packet.GetInt("userface"));
  self.imageFileId = packet.GetString("fileid");
  self.imageMd5 = packet.GetString("imgmd5");
  self.imageFileExt = packet.GetString("fileext");
  self.platformKey = packet.GetString("zelkey");
  self.token = packet.GetString("token");
  self.activeFlag = packet.GetInt("active_flag") != 0;
  self.departId = packet.GetInt("departid");
  self.depart = packet.GetString("depart");
  self.idCard = packet.GetString("idcard");
  self.telephone = packet.GetString("telephone");
  // This and the flags below are set here and not taken from the packet: isOnline is true whatever
  // "status" says.
  self.groupId = kContactGroupSelf;
  self.isDeleted = false;
  self.isRecent = false;
  self.isOnline = true;
  // The nickname is tested after its clean-up, so one that is empty by then gives way to the user
  // name. An empty nickname with username "alice" shows as "alice".
  self.showName = !self.nickName.empty() ? self.nickName : self.userName;

  const uint32_t loginTime = packet.GetUInt("logintime");
  // A missing or zero logintime leaves the server time as it was instead of setting it to 0.
  if (loginTime > 0) login->SetServerTime(static_cast<int32_t>(loginTime));
  login->SetSelfInfo(self);
  caches_->BuildUserDataDir();
  // The per-account caches open the account's files when they are made: only now that the
  // account and its folder are known.
  ICacheFriend* friends = Friends();
  ICachePersonSet* settings = PersonSet();
  ICacheMyGroup* groups = MyGroups();
  // When one of these caches is missing, the method ends with the server time and the own record
  // already stored, but without posting any notice.
  if (!friends || !settings || !groups) return;
  // The save flag doubles as the mark of a finished first login, because OnGroupFetchGroupEnd sets
  // it as its last step. While it is false, the contact list is still being filled.
  if (friends->IsSaveEnabled()) {
    // A login repeated after a reconnection: the contact list is complete already.
    friends->AddOrUpdateUserInfo(self);
  } else {
    friends->AddOrUpdateFriend(self, true);
    // The own account goes through the same call that OnAssDomainKey uses for the accounts that
    // follow.
    login->SetAssociatedAccount(self);
    UserSettingRecord loaded;
    settings->LoadPersonSet(loaded);
  }
  groups->SetMemberNickName(self.userId, self.nickName);
  bus_->Post(SRVNOTE_LOCAL_USER_INFO, packet.GetString("userid"));

  // Both conditions are needed: without a file id there is no picture to refer to, whatever the
  // number says.
  if (self.sysImage == 99 && !self.imageFileId.empty()) {
    msg::ui::UseerImage image;
    // Empty fields are sent as one space. The file id needs no such treatment, since it was just
    // found not to be empty.
    image.set_imgmd5(SpaceWhenEmpty(self.imageMd5));
    image.set_fileid(self.imageFileId);
    image.set_fileext(SpaceWhenEmpty(self.imageFileExt));
    image.set_userface(99);
    image.set_userid(static_cast<uint32_t>(self.userId));
    image.set_groupid(0);
    bus_->Post(SRVNOTE_USER_IMAGE, pb::Serialize(image));
  }
}

// Handles one associated account per answer. Its key arrives as "cookie" and is kept as
// platformKey, and the notice has no data, so a receiver has to read the account from the login
// cache.
void D::OnAssDomainKey(const C2SPacket& packet) {
  ILoginUserCache* login = LoginUser();
  if (login == nullptr) return;
  FriendInfo account;
  account.userId = static_cast<int32_t>(packet.GetUInt("fromid"));
  account.platformKey = packet.GetString("cookie");
  account.domain = packet.GetString("domain");
  account.domainEmail = packet.GetString("domainemail");
  account.domainUserId = packet.GetString("domainuserid");
  account.domainUserName = packet.GetString("domainusername");
  login->SetAssociatedAccount(account);
  bus_->Post(SRVNOTE_ASS_DOMAIN_KEY, std::string());
}

void D::OnAssDomainKeyEnd(const C2SPacket&) {
  INetStatusCache* status = NetStatus();
  ICacheMyGroupMsg* groupMsgs = MyGroupMsgs();
  if (!status || !groupMsgs) return;
  cache::Msg accepted;
  accepted.set_type(0);
  accepted.set_data(kLoginSuccessText);
  // The status has to be read before it is overwritten at the end of this method. The first end of
  // the list finds it logged out and posts the accepted notice; the next one finds it connected
  // and posts the relogin notice.
  if (status->GetNetStatus() == kNetStatusLoggedOut) {
    bus_->Post(SRVNOTE_LOGIN_ACCEPTED, pb::Serialize(accepted));
  } else {
    // The connection came back and the login was repeated: the unread group messages are taken
    // from the database again.
    groupMsgs->ClearPendingGroupMessages();
    // Has to follow the clearing: the other way round, the messages just loaded would be dropped
    // again.
    groupMsgs->LoadUnreadGroupMessages();
    bus_->Post(SRVNOTE_RELOGIN_ACCEPTED, pb::Serialize(accepted));
  }
  status->SetNetStatus(kNetStatusConnected);
}

// Sends both login records to the UI queue, finishes the contact list, loads the unread group
// messages and only then announces the complete login. The caches are checked together first, so
// the sequence either runs whole or does not begin.
void D::OnGroupFetchGroupEnd(const C2SPacket& packet) {
  ILoginUserCache* login = LoginUser();
  ILastLogin* lastLogin = LastLogin();
  ICacheFriend* friends = Friends();
  ICacheMyGroupMsg* groupMsgs = MyGroupMsgs();
  if (!login || !lastLogin || !friends || !groupMsgs) return;

  LoginUserRecord user;
  login->GetLoginUser(user);
  msg::sw::Login2DB userRecord;
  userRecord.set_userid(static_cast<uint32_t>(user.userID));
  userRecord.set_usernum(user.userNum);
  userRecord.set_username(user.userName);
  userRecord.set_password(user.password);
  userRecord.set_platformtype(user.platformType);
  userRecord.set_status(user.status);
  userRecord.set_image(user.image);
  userRecord.set_sysimage(user.sysImage);
  userRecord.set_imagemd5(user.imageMd5);
  userRecord.set_savepassword(user.savePassword);
  // The time comes from the server time held by the login cache, not from the user record copied
  // above.
  userRecord.set_logintime(login->GetServerTime());
  bus_->PostToUI(UICODE_LOGIN_USER_RECORD, pb::Serialize(userRecord));

  PlatformLoginRecord last;
  // The record is empty when it is handed over and is read only afterwards, so the call has to
  // fill it.
  lastLogin->UpdateLastLogin(last);
  msg::sw::LastLogin2DB lastRecord;
  lastRecord.set_platformtype(last.platformType);
  lastRecord.set_rememberpassword(last.rememberPassword);
  lastRecord.set_status(last.status);
  lastRecord.set_userid(static_cast<uint32_t>(last.userID));
  lastRecord.set_usernum(last.userNum);
  lastRecord.set_username(last.userName);
  lastRecord.set_userpassword(last.userPassword);
  lastRecord.set_image(last.image);
  lastRecord.set_sysimage(last.sysImage);
  bus_->PostToUI(UICODE_LAST_LOGIN_RECORD, pb::Serialize(lastRecord));

  friends->FinishFriendList();
  groupMsgs->LoadUnreadGroupMessages();
  bus_->Post(SRVNOTE_LOGIN_COMPLETE, packet.ToText());
  // Set last, since from here on OnLocalUserInfo treats an own record as a repeated login and no
  // longer loads the personal settings.
  friends->SetSaveEnabled(true);
}

void D::OnKickOut(const C2SPacket& packet) {
  bus_->Post(SRVNOTE_KICK_OUT, packet.GetString("domain"));
}

// Reports the same kind of result as OnAssAccount under the same bus code. Only the packet's key
// names differ: "unregret" and "bindingret" fill ret1 and ret2.
void D::OnAccountAss(const C2SPacket& packet) {
  msg::ui::AccountAssociateRes result;
  result.set_ret(packet.GetInt("ret"));
  result.set_ret1(packet.GetInt("unregret"));
  result.set_ret2(packet.GetInt("bindingret"));
  result.set_errormsg1(packet.GetString("unregerrormsg"));
  result.set_errormsg2(packet.GetString("bindingerrormsg"));
  bus_->Post(SRVNOTE_ACCOUNT_ASSOCIATE_RESULT, pb::Serialize(result));
}

void D::OnAssAccount(const C2SPacket& packet) {
  msg::ui::AccountAssociateRes result;
  result.set_ret(packet.GetInt("ret"));
  result.set_ret1(packet.GetInt("ret1"));
  result.set_ret2(packet.GetInt("ret2"));
  result.set_errormsg1(packet.GetString("errormsg1"));
  result.set_errormsg2(packet.GetString("errormsg2"));
  bus_->Post(SRVNOTE_ACCOUNT_ASSOCIATE_RESULT, pb::Serialize(result));
}

void D::OnGetMemberLevel(const C2SPacket& packet) {
  bus_->Post(SRVNOTE_GET_MEMBER_LEVEL, packet.GetString("level"));
}

void D::OnLocalNatAddr(const C2SPacket& packet) {
  if (ICacheP2P* p2p = P2P()) {
    // Here the address arrives as a number, while OnMcuItem gets its addresses as dotted text.
    p2p->SetNatAddress2(static_cast<int>(packet.GetUInt("natip")),
                        static_cast<short>(packet.GetUShort("natport")));
  }
}

void D::OnMcuItem(const C2SPacket& packet) {
  ICacheP2P* p2p = P2P();
  if (p2p == nullptr) return;
  McuServerInfo server;
  server.ip0 = GetIpAddr(packet.GetString("ip0"));
  server.ip1 = GetIpAddr(packet.GetString("ip1"));
  server.ip2 = GetIpAddr(packet.GetString("ip2"));
  // The cast keeps the low 16 bits, so 70001 is stored as 4465.
  server.port = static_cast<uint16_t>(packet.GetInt("port"));
  p2p->SetMcuServers(server);
}

void D::OnGetUserSettings(const C2SPacket& packet) { StoreUserSettings(packet); }

void D::OnSetUserSettings(const C2SPacket& packet) {
  // StoreUserSettings makes the same check but reports nothing back. Without this one, the notice
  // would go out although no setting was stored.
  if (PersonSet() == nullptr) return;
  StoreUserSettings(packet);
  bus_->Post(SRVNOTE_SET_USERSETTINGS, packet.GetString("fromuid"));
}

void D::StoreUserSettings(const C2SPacket& packet) {
  ICachePersonSet* settings = PersonSet();
  if (settings == nullptr) return;
  settings->SetRecvStrangerMsg(packet.GetBool("allowstrangerchat"));
  const bool roaming = packet.GetBool("roamingchatting");
  const uint32_t since = packet.GetUInt("roamingchattingtime");
  // Online saving needs both the switch and a plausible start. With the switch on, 852047999 still
  // turns it off and 852048000 turns it on. The other branch also resets the time, so no old start
  // survives.
  if (roaming && since >= kEarliestOnlineSaveTime) {
    settings->SetMsgOnlineSave(true);
    settings->SetMsgOnlineSaveTime(static_cast<int>(since));
  } else {
    settings->SetMsgOnlineSave(false);
    settings->SetMsgOnlineSaveTime(0);
  }
  settings->SetGroupCheckType(packet.GetInt("groupvalidationrule"));
  settings->SetFriendCheckType(packet.GetInt("validationrule"));
  settings->SetHeadPicSmall(packet.GetBool("headpic"));
  settings->SetGroupHeadPic(packet.GetBool("groupheadpic"));
  settings->SetShowOnlineUser(packet.GetBool("showonlineuser"));
  settings->SetRecentHeadPic(packet.GetBool("recentheadpic"));
  settings->SetRecentShowOnlineUser(packet.GetBool("recentshowonlineuser"));
  // Saved once, after the setters above have run, so that the stored settings match the whole
  // answer.
  settings->SavePersonSet();
}

}  // namespace velotrix
