// The contact list kept in step with the server: the contacts of the list and of the recent list,
// details of single users, status and profile changes, head images, moves between friends,
// strangers and blocked users, the contact groups, and a peer's typing notice.
#include <string>

#include "c2s_response_decoder.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_group.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/friend_info.h"
#include "stowbase/last_login.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "stowbase/settings_records.h"

namespace velotrix {

using D = C2SResponseDecoder;

namespace {

// Falls through to the last argument even when that is empty too. With a empty, b "Bob" and c
// "bob" the result is "Bob".
std::string FirstNotEmpty(const std::string& a, const std::string& b, const std::string& c) {
  if (!a.empty()) return a;
  return !b.empty() ? b : c;
}

// Packs the picture's details into one serialized message, as a post carries a single string.
// Whether the picture is new is decided by the callers; nothing is compared here.
void PostUserImage(IMessagePump* bus, int code, const std::string& imgmd5,
                   const std::string& fileId, const std::string& fileExt, int32_t face,
                   uint32_t userId, uint32_t groupId) {
  msg::ui::UseerImage image;
  image.set_imgmd5(imgmd5);
  image.set_fileid(fileId);
  image.set_fileext(fileExt);
  image.set_userface(face);
  image.set_userid(userId);
  image.set_groupid(groupId);
  bus->Post(code, pb::Serialize(image));
}

}  // namespace

// Turns a user record from the server into a FriendInfo for the handlers below; kind decides which
// fields are read and how the user is classed. Nothing is stored here, so a caller can still
// compare the result with the cached record before writing it.
FriendInfo D::ReadUserRecord(const C2SPacket& packet, UserRecordKind kind) {
  FriendInfo info;
  // Read as unsigned but kept signed in the cache. Casting back restores the number: 4294967295 is
  // kept as -1 and becomes 4294967295 again when posted.
  info.userId = static_cast<int32_t>(packet.GetUInt("userid"));
  info.userName = StripUserNamePrefix(packet.GetString("username"));
  info.nickName = StripNameSpaces(packet.GetString("nickname"));
  info.onlineDays = static_cast<int32_t>(packet.GetUInt("onlinedays"));
  info.onlineToday = static_cast<int32_t>(packet.GetUInt("onlinetoday"));
  info.onlineStatus = packet.GetInt("status");
  info.loginType = packet.GetInt("logintype");
  info.domain = packet.GetString("domain");
  info.domainEmail = packet.GetString("domainemail");
  info.domainUserId = packet.GetString("domainuserid");
  info.domainUserName = packet.GetString("domainusername");
  info.theme = packet.GetString("theme");
  info.imageFileId = packet.GetString("fileid");
  info.imageMd5 = packet.GetString("imgmd5");
  info.imageFileExt = packet.GetString("fileext");
  info.sysImage = CorrectHeadImage(packet.GetInt("userface"));
  info.remark = packet.GetString("remark");

  const bool listed = kind == UserRecordKind::kListItem || kind == UserRecordKind::kRecentItem;
  // For a single user's details or an inactive user, a groupid sent along is ignored and the user
  // is classed as a stranger.
  info.groupId = listed ? packet.GetInt("groupid") : CONTACT_GROUP_STRANGERS;
  // An inactive user's record leaves these five fields at their FriendInfo defaults, whatever the
  // packet holds.
  if (kind != UserRecordKind::kNotActive) {
    info.activeFlag = packet.GetInt("active_flag") != 0;
    info.departId = packet.GetInt("departid");
    info.depart = packet.GetString("depart");
    info.idCard = packet.GetString("idcard");
    info.telephone = packet.GetString("telephone");
  }
  info.isDeleted = !listed;
  info.isRecent = kind == UserRecordKind::kRecentItem;
  // A recent record is not marked online whatever status it carries; the status itself is still
  // kept in onlineStatus.
  info.isOnline = kind != UserRecordKind::kRecentItem && IsOnlineStatus(info.onlineStatus);
  // For the details of one user the cache computes the display name.
  if (kind != UserRecordKind::kUserInfo) {
    // A remark wins over the nickname, and the nickname over the user name: remark "Bobby" with
    // nickname "Bob" shows as "Bobby".
    info.showName = FirstNotEmpty(info.remark, info.nickName, info.userName);
  }
  return info;
}

// Announces a picture only when it differs from the cached one. The cached record is the
// reference, so this has to run before the caller stores the received one; afterwards both file
// ids would match and no note would go out.
void D::MaybePostUserImage(const C2SPacket& packet, const FriendInfo& received) {
  if (received.sysImage != 99 || received.imageFileId.empty()) return;
  ICacheFriend* friends = Friends();
  if (friends == nullptr) return;
  // The file id alone decides: a changed imgmd5 under the same file id posts nothing.
  if (friends->GetFriendInfo(received.userId).imageFileId == received.imageFileId) return;
  PostUserImage(bus_, SRVNOTE_USER_IMAGE, packet.GetString("imgmd5"), received.imageFileId,
                packet.GetString("fileext"), 99, static_cast<uint32_t>(received.userId), 0);
}

void D::OnUserItem(const C2SPacket& packet) {
  ICacheFriend* friends = Friends();
  if (friends == nullptr) return;
  FriendInfo info = ReadUserRecord(packet, UserRecordKind::kListItem);
  MaybePostUserImage(packet, info);
  // During a fetch of the list the record goes to UpdateFriend and the change is posted for each
  // user. Outside a fetch it goes to AddOrUpdateFriend, and this handler posts nothing itself
  // beyond a possible picture note.
  if (caches_->IsFetchingFriends()) {
    friends->UpdateFriend(info);
    bus_->PostNumber(SRVNOTE_USER_CHANGED, static_cast<uint32_t>(info.userId));
  } else {
    friends->AddOrUpdateFriend(info, true);
  }
}

void D::OnUserItemRecent(const C2SPacket& packet) {
  ICacheFriend* friends = Friends();
  if (friends == nullptr) return;
  FriendInfo info = ReadUserRecord(packet, UserRecordKind::kRecentItem);
  MaybePostUserImage(packet, info);
  friends->AddRecentContactInfo(info);
}

void D::OnGetUserinfo(const C2SPacket& packet) {
  ICacheFriend* friends = Friends();
  ICacheMyGroup* groups = MyGroups();
  // Both caches are needed before anything changes, so a missing one leaves the nickname, the
  // record and the pending request untouched.
  if (!friends || !groups) return;
  FriendInfo info = ReadUserRecord(packet, UserRecordKind::kUserInfo);
  MaybePostUserImage(packet, info);
  groups->SetMemberNickName(info.userId, info.nickName);
  friends->AddOrUpdateUserInfo(info);
  // The request counts as answered only once the details are in the cache.
  friends->RemovePendingInfoRequest(info.userId);
  bus_->Post(SRVNOTE_USERINFO_UPDATED, packet.GetString("userid"));
}

void D::OnAddNotactiveuser(const C2SPacket& packet) {
  ICacheFriend* friends = Friends();
  // A record with user id 0 is dropped before it can create a cache entry or a note.
  if (friends == nullptr || packet.GetUInt("userid") == 0) return;
  FriendInfo info = ReadUserRecord(packet, UserRecordKind::kNotActive);
  MaybePostUserImage(packet, info);
  friends->AddOrUpdateUserInfo(info);
  bus_->Post(SRVNOTE_ADD_NOTACTIVEUSER, packet.GetString("userid"));
}

// Edits a copy of the stored record and writes it back, so that what is not read from the packet
// here, such as the group, the remark and the status, survives the change.
void D::OnSetInfo(const C2SPacket& packet) {
  ICacheFriend* friends = Friends();
  ICacheMyGroup* groups = MyGroups();
  if (!friends || !groups) return;
  const auto userId = static_cast<int32_t>(packet.GetUInt("userid"));
  FriendInfo info = friends->GetFriendInfo(userId);
  if (info.userId != userId) return;  // not in the cache
  info.theme = packet.GetString("theme");
  info.nickName = StripNameSpaces(packet.GetString("nickname"));
  info.sysImage = CorrectHeadImage(packet.GetInt("userface"));
  const bool strangerOrBlocked =
      info.groupId == CONTACT_GROUP_STRANGERS || info.groupId == CONTACT_GROUP_BLOCKED;
  // A friend's remark outranks the new nickname: with remark "Bobby", a change to "Bob2" still
  // shows "Bobby". Strangers and blocked users show the nickname even when a remark is stored.
  if (strangerOrBlocked || info.remark.empty()) info.showName = info.nickName;
  info.imageFileId = packet.GetString("fileid");
  info.imageMd5 = packet.GetString("imgmd5");
  info.imageFileExt = packet.GetString("fileext");
  // Compared with the record still stored: this copy is written back below.
  MaybePostUserImage(packet, info);
  friends->AddOrUpdateFriend(info, false);
  groups->SetMemberNickName(userId, info.nickName);
  bus_->Post(SRVNOTE_USERINFO_UPDATED, packet.GetString("userid"));
}

// Works in two stages: coming online is judged against the status still in the cache, then the
// cache is updated and the general change posted. Storing the new status first would make old and
// new equal, and the coming-online note would be lost.
void D::OnUpdateUserStatus(const C2SPacket& packet) {
  ICacheFriend* friends = Friends();
  ILoginUserCache* login = LoginUser();
  if (!friends || !login) return;
  // Swapped before any comparison, because the cache holds the swapped numbers: the server's 2 is
  // compared and stored as 3, and its 3 as 2.
  const int32_t status = SwapAwayBusy(packet.GetInt("status"));
  const int32_t loginType = packet.GetInt("logintype");
  const uint32_t id = packet.GetUInt("fromuid");
  const int userId = static_cast<int>(id);
  const bool own = id == OwnId();
  if (own) {
    login->SetStatus(status);
  } else if (friends->IsFriend(userId)) {
    const int32_t old = friends->GetFriendInfo(userId).onlineStatus;
    const bool comesOnline = !IsShownOffline(status) && IsShownOffline(old);
    if (comesOnline) bus_->PostNumber(SRVNOTE_USER_STATUS, id);
  }
  // A status packet does not create a cache entry. For the own user the login status has already
  // been set by this point.
  if (!friends->IsKnown(userId)) return;
  if (!own) {
    const FriendInfo stored = friends->GetFriendInfo(userId);
    // A repeat of both values is silent, while a new login type alone is still stored and posted.
    // The own user skips this check, so a repeated own status is posted again.
    if (stored.onlineStatus == status && stored.loginType == loginType) return;
  }
  friends->SetOnlineStatus(userId, status);
  friends->SetLoginType(userId, loginType);
  bus_->PostNumber(SRVNOTE_USER_CHANGED, id);
}

void D::OnSetUserface(const C2SPacket& packet) {
  ICacheFriend* friends = Friends();
  ILoginUserCache* login = LoginUser();
  ILastLogin* lastLogin = LastLogin();
  if (!friends || !login || !lastLogin) return;
  const uint32_t id = packet.GetUInt("fromuid");
  const int32_t face = packet.GetInt("userface");
  const std::string imgmd5 = packet.GetString("imgmd5");
  const std::string fileId = packet.GetString("fileid");
  const std::string fileExt = packet.GetString("fileext");
  // The picture's name is its file id.
  const std::string& image = fileId;
  // Made sure of for the picture the user interface fetches next; the path is not used here.
  std::string headFolder;
  login->GetUserHeadImageFolder(headFolder, std::string());

  const int userId = static_cast<int>(id);
  // The own picture is held by the login user, the last login and the friend cache, and all three
  // are updated together so that they agree. No picture note is posted on this path.
  if (id == OwnId()) {
    login->SetHeadImage(face, image, imgmd5);
    lastLogin->SetLastLoginImage(face, image);
    friends->SetHeadImage(userId, face, image, imgmd5, fileId);
    bus_->Post(SRVNOTE_SET_USERFACE, packet.GetString("fromuid"));
    return;
  }
  // Has to come before SetHeadImage, which replaces the stored file id; after it the ids would be
  // equal and the new picture would go unannounced.
  if (face == 99 && !fileId.empty() && friends->GetFriendInfo(userId).imageFileId != fileId) {
    PostUserImage(bus_, SRVNOTE_USER_IMAGE, imgmd5, fileId, fileExt, face, id, 0);
  }
  friends->SetHeadImage(userId, face, image, imgmd5, fileId);
  bus_->PostToUI(UICODE_USER_FACE_CHANGED, packet.GetString("fromuid"));
}

void D::OnSetTheme(const C2SPacket& packet) {
  ICacheFriend* friends = Friends();
  ILoginUserCache* login = LoginUser();
  if (!friends || !login) return;
  const uint32_t id = packet.GetUInt("fromuid");
  const std::string theme = packet.GetString("theme");
  friends->SetTheme(static_cast<int>(id), theme);
  if (id == OwnId()) login->SetTheme(theme);
  bus_->Post(SRVNOTE_SET_THEME, packet.GetString("fromuid"));
}

void D::OnUpdateNickName(const C2SPacket& packet) {
  ICacheFriend* friends = Friends();
  if (friends == nullptr) return;
  const int id = static_cast<int>(packet.GetUInt("touid"));
  // Strangers and blocked users are passed over, without a note.
  if (!friends->IsFriend(id)) return;
  // The packet's nickname goes into the remark here; the friend's own nickname stays as it was.
  friends->SetRemark(id, packet.GetString("nickname"));
  bus_->Post(SRVNOTE_UPDATE_NICK_NAME, packet.GetString("touid"));
}

// With deletes set, groupId is ignored. A code of 0 makes the change without a note. The cache is
// changed before the post, so a receiver that looks the user up finds the new state.
void D::MoveContact(const C2SPacket& packet, int32_t groupId, bool deletes, int code) {
  ICacheFriend* friends = Friends();
  if (friends == nullptr) return;
  const int id = static_cast<int>(packet.GetUInt("userid"));
  if (deletes) {
    friends->DeleteFriend(id);
  } else {
    friends->MoveToContactGroup(id, groupId);
  }
  if (code != 0) bus_->Post(code, packet.GetString("userid"));
}

void D::OnDeleteFriend(const C2SPacket& packet) {
  MoveContact(packet, 0, true, SRVNOTE_DELETE_FRIEND);
}
void D::OnDeleteBaduser(const C2SPacket& packet) {
  MoveContact(packet, 0, true, SRVNOTE_DELETE_BADUSER);
}
void D::OnAddBaduser(const C2SPacket& packet) {
  MoveContact(packet, CONTACT_GROUP_BLOCKED, false, SRVNOTE_ADD_BADUSER);
}
void D::OnStrangerToBaduser(const C2SPacket& packet) {
  MoveContact(packet, CONTACT_GROUP_BLOCKED, false, SRVNOTE_STRANGER_TO_BADUSER);
}
void D::OnDeleteFriendStranger(const C2SPacket& packet) {
  MoveContact(packet, CONTACT_GROUP_STRANGERS, false, SRVNOTE_DELETE_FRIEND_STRANGER);
}
void D::OnBaduserToStranger(const C2SPacket& packet) {
  MoveContact(packet, CONTACT_GROUP_STRANGERS, false, 0);
}
void D::OnUpdateFriendGroup(const C2SPacket& packet) {
  MoveContact(packet, packet.GetInt("groupid"), false, SRVNOTE_UPDATE_FRIEND_GROUP);
}

void D::OnDelRecentUser(const C2SPacket& packet) {
  ICacheFriend* friends = Friends();
  if (friends == nullptr) return;
  friends->RemoveRecentContact(static_cast<int>(packet.GetUInt("userid")));
  bus_->Post(SRVNOTE_DEL_RECENT_USER, packet.GetString("userid"));
}

// A rule outside 0 to 2 is dropped without a post.
void D::OnAddFriendCheck(const C2SPacket& packet) {
  switch (packet.GetInt("validationrule")) {
    case 0:
      bus_->Post(SRVNOTE_ADD_FRIEND_RULE_OPEN, packet.GetString("userid"));
      break;
    case 1:
      bus_->Post(SRVNOTE_ADD_FRIEND_RULE_VALIDATE, packet.GetString("userid"));
      break;
    case 2:
      bus_->Post(SRVNOTE_ADD_FRIEND_RULE_REFUSE, packet.GetString("userid"));
      break;
    default:
      break;
  }
}

void D::OnGroupItem(const C2SPacket& packet) {
  ICacheGroup* groups = ContactGroups();
  if (groups == nullptr) return;
  const int32_t groupId = packet.GetInt("groupid");
  const std::string name = packet.GetString("groupname");
  if (caches_->IsFetchingGroups()) {
    // Kept apart; the end of the list reconciles the groups.
    groups->SetServerGroup(groupId, name);
    return;
  }
  groups->SetGroup(groupId, name);
  bus_->Post(SRVNOTE_CONTACT_GROUP_ITEM, packet.GetString("groupid"));
}

void D::OnDeleteGroup(const C2SPacket& packet) {
  ICacheGroup* groups = ContactGroups();
  ICacheFriend* friends = Friends();
  if (!groups || !friends) return;
  const int32_t groupId = packet.GetInt("groupid");
  groups->DeleteGroup(groupId);
  // Without this, contacts of the deleted group would keep pointing to a group that is gone.
  // Deleting group 7 puts its contacts into group 0.
  friends->ResetContactGroup(groupId);
  bus_->Post(SRVNOTE_CONTACT_GROUP_DELETED, packet.GetString("groupid"));
}

void D::OnUserDataKeyInput(const C2SPacket& packet) {
  // Checked before the post, so typing by a refused sender is not passed on.
  if (IsRefusedSender(packet.GetUInt("fromuid"))) return;
  bus_->Post(SRVNOTE_KEY_INPUT, packet.GetString("fromuid"));
}

}  // namespace velotrix
