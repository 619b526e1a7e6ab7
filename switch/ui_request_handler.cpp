/*
 * Carries out the requests of the user interface by sending server commands, changing the local
 * caches, opening file and call channels, writing chat history and posting notices back. Handle is
 * the entry: FollowCall first updates the call state and may stop a request, the forwarding table
 * then takes requests that need no further local work, and a switch hands the rest to their
 * handlers. The handlers keep no data of their own here; caches, connection, channel registry and
 * message bus are reached through context_, and many of them may be absent, hence the null checks.
 * Server answers are handled on another thread, so local records are generally written before the
 * command that can provoke an answer.
 */
#include "ui_request_handler.h"

#include <cstdint>
#include <string>
#include <vector>

#include "call_ends.h"
#include "offline_file_sessions.h"
#include "peerworks_access.h"
#include "public/bus_codes.h"
#include "public/number_text.h"
#include "public/offerable_file.h"
#include "public/path_helpers.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "public/text_helpers.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/chat_image.h"
#include "stowbase/chat_record.h"
#include "stowbase/common_set.h"
#include "stowbase/emotion_show.h"
#include "stowbase/friend_info.h"
#include "stowbase/last_login.h"
#include "stowbase/lettering.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "stowbase/net_status_cache.h"
#include "stowbase/renewer.h"
#include "switch_context.h"
#include "uplinker/c2s_commands.h"
#include "uplinker/c2s_connection.h"

namespace velotrix {
namespace {

using detail::IdOf;

// Requests whose data goes unchanged to the server as one command of the request encoder.
struct ForwardedRequest {
  int request;  // UIREQ_ value
  int command;  // C2S_ index
};

// The status text of UIREQ_SET_STATUS as the server numbers it: away and busy exchanged, any other
// text as it stands ("2" -> "3", "3" -> "2", "1" -> "1", "02" -> "02").
std::string SwapAwayBusyText(const std::string& text) {
  if (text == std::to_string(kOnlineStatusAway)) return std::to_string(kOnlineStatusBusy);
  if (text == std::to_string(kOnlineStatusBusy)) return std::to_string(kOnlineStatusAway);
  return text;
}

// A type listed here never reaches the switch in Handle, so a request that needs local work
// belongs there instead. The call requests in this table still pass through FollowCall first,
// which can stop them. Two types may share one command, as UIREQ_GET_USERINFO and
// UIREQ_GET_USERINFO_ALT do; if one type were listed twice, the first entry would win.
constexpr ForwardedRequest kForwardedRequests[] = {
    {UIREQ_ACCOUNT_ASS, C2S_ACCOUNT_ASS},
    {UIREQ_ASS_ACCOUNT, C2S_ASS_ACCOUNT},
    {UIREQ_ADD_NOTACTIVEUSER, C2S_ADD_NOTACTIVEUSER},
    {UIREQ_ADD_FRIEND_CHECK, C2S_ADD_FRIEND_CHECK},
    {UIREQ_ADD_FRIEND, C2S_ADD_FRIEND},
    {UIREQ_ADD_FRIEND_AGREE, C2S_ADD_FRIEND_AGREE},
    {UIREQ_DELETE_FRIEND, C2S_DELETE_FRIEND},
    {UIREQ_DELETE_BADUSER, C2S_DELETE_BADUSER},
    {UIREQ_UPDATE_FRIEND_GROUP, C2S_UPDATE_FRIEND_GROUP},
    {UIREQ_DELETE_FRIEND_STRANGER, C2S_DELETE_FRIEND_STRANGER},
    {UIREQ_ADD_BADUSER, C2S_ADD_BADUSER},
    {UIREQ_STRANGER_TO_BADUSER, C2S_STRANGER_TO_BADUSER},
    {UIREQ_BADUSER_TO_STRANGER, C2S_BADUSER_TO_STRANGER},
    {UIREQ_UPDATE_NICK_NAME, C2S_UPDATE_NICK_NAME},
    {UIREQ_GET_USERINFO, C2S_GET_USERINFO},
    {UIREQ_ACCEPT_FRIEND, C2S_ACCEPT_FRIEND},
    {UIREQ_REJECT_FRIEND, C2S_REJECT_FRIEND},
    {UIREQ_DEL_RECENT_USER, C2S_DEL_RECENT_USER},
    {UIREQ_ADD_GROUP, C2S_ADD_GROUP},
    {UIREQ_DELETE_GROUP, C2S_DELETE_GROUP},
    {UIREQ_UPDATE_GROUP, C2S_UPDATE_GROUP},
    {UIREQ_KEY_INPUT, C2S_USER_DATA_KEY_INPUT},
    {UIREQ_FETCH_LEAVEWORD, C2S_FETCH_LEAVEWORD},
    {UIREQ_SET_USERSETTINGS, C2S_SET_USERSETTINGS},
    {UIREQ_SET_THEME, C2S_SET_THEME},
    {UIREQ_UPDATE_USER_STATUS, C2S_UPDATE_USER_STATUS},
    {UIREQ_SET_INFO, C2S_SET_INFO},
    {UIREQ_SET_USERFACE, C2S_SET_USERFACE},
    {UIREQ_GET_USERINFO_ALT, C2S_GET_USERINFO},
    {UIREQ_GET_USERINFO_BY_DOMAIN, C2S_GET_USERINFO_BY_DOMAIN},
    {UIREQ_AUDIO_CALL_REQUEST, C2S_USER_DATA_AUDIO_CALL_REQUEST},
    {UIREQ_AUDIO_CALL_REJECT, C2S_USER_DATA_AUDIO_CALL_REJECT},
    {UIREQ_PUT_AVCALL, C2S_PUT_AVCALL},
    {UIREQ_REJECT_AVCALL, C2S_REJECT_AVCALL},
    {UIREQ_APPLY_JOIN_GROUP, C2S_APPLY_JOIN_GROUP},
    {UIREQ_APPLY_JOIN_GROUP_VALIDATION, C2S_APPLY_JOIN_GROUP_VALIDATION},
    {UIREQ_ACCEPT_JOIN_GROUP, C2S_ACCEPT_JOIN_GROUP},
    {UIREQ_REJECT_JOIN_GROUP, C2S_REJECT_JOIN_GROUP},
    {UIREQ_EXIT_GROUP, C2S_EXIT_GROUP},
    {UIREQ_GET_GROUP_INFO, C2S_GET_GROUP_INFO},
    {UIREQ_GROUP_ADD_GROUP, C2S_GROUP_ADD_GROUP},
    {UIREQ_ADD_GROUP_MEMBER, C2S_ADD_GROUP_MEMBER},
    {UIREQ_ACCEPT_ADD_GROUP_MEMBER, C2S_ACCEPT_ADD_GROUP_MEMBER},
    {UIREQ_REJECT_ADD_GROUP_MEMBER, C2S_REJECT_ADD_GROUP_MEMBER},
    {UIREQ_MODIFY_GROUP, C2S_MODIFY_GROUP},
    {UIREQ_MODIFY_GROUP_EXT, C2S_MODIFY_GROUP_EXT},
    {UIREQ_SET_GROUP_MEMBER_NICKNAME, C2S_SET_GROUP_MEMBER_NICKNAME},
    {UIREQ_GET_MEMBER_LEVEL, C2S_GET_MEMBER_LEVEL},
    {UIREQ_GROUP_DELETE_GROUP, C2S_GROUP_DELETE_GROUP},
    {UIREQ_DELETE_GROUP_MEMBER, C2S_DELETE_GROUP_MEMBER},
    {UIREQ_GROUP_DELETE_GROUP_ALT, C2S_GROUP_DELETE_GROUP},
    {UIREQ_GET_UPMAPNUM, C2S_GET_UPMAPNUM},
    {UIREQ_GROUP_MEMBER_STATUS, C2S_GROUP_MEMBER_STATUS},
    {UIREQ_GET_GROUP_INFO_BY_NUM, C2S_GET_GROUP_INFO_BY_NUM},
    {UIREQ_ADD_GROUP_MANAGER, C2S_ADD_GROUP_MANAGER},
    {UIREQ_DEL_GROUP_MANAGER, C2S_DEL_GROUP_MANAGER},
};

// The command a forwarded request becomes; -1 for a request that is not forwarded.
int ForwardedCommand(int type) {
  // A linear search in table order. Handle tests the result with >= 0, so index 0 counts as a real
  // command and only the -1 below means that the switch has to decide.
  for (const ForwardedRequest& entry : kForwardedRequests) {
    if (entry.request == type) return entry.command;
  }
  return -1;
}

std::string Serialize(const google::protobuf::MessageLite& message) {
  return pb::Serialize(message);
}

// Why a file cannot be offered (a FILE_FAILURE_ reason); 0 when it can.
int RefusalOf(const std::string& utf8Path) {
  // The path arrives as UTF-8 and is converted first, because the check works on the wide form.
  switch (CheckOfferableFile(Utf8ToUnicode(utf8Path))) {
    case FileOffer::kOfferable:
      return 0;
    case FileOffer::kMissing:
      return FILE_FAILURE_MISSING;
    case FileOffer::kFolder:
      return FILE_FAILURE_FOLDER;
    case FileOffer::kNotAFile:
      return FILE_FAILURE_NOT_A_FILE;
    case FileOffer::kTooLarge:
      return FILE_FAILURE_TOO_LARGE;
    // Leaves the switch for the return below, which also catches a value without a case: an
    // unknown result counts as a refusal, not as 0, which would mean the file may be offered.
    case FileOffer::kUnreadable:
      break;
  }
  return FILE_FAILURE_UNREADABLE;
}

// UICODE_FILE_OFFER_FAILED: the reason and the key of the transfer that was not offered.
void PostOfferFailed(SwitchContext* context, int reason, uint32_t channelId, uint32_t peerId,
                     int kind) {
  // The notice has two layers: the key is serialized into the data of the outer message, whose
  // type holds the reason. Whoever receives it parses twice.
  msg::p2p::FileChannelKey key;
  key.set_filechannelid(channelId);
  key.set_userid(peerId);
  key.set_type(kind);
  cache::Msg failure;
  failure.set_type(reason);
  failure.set_data(Serialize(key));
  context->Bus().PostToUI(UICODE_FILE_OFFER_FAILED, Serialize(failure));
}
}  // namespace

// Works in three stages: call state, forwarding table, switch. The result tells them apart:
// kForwarded for a request sent through the table, kHandled for one that a handler took or
// FollowCall stopped, kNoCase for a type not known here.
HandlerOutcome CUIRequestHandler::Handle(int type, const std::string& data, int index) {
  // Must come before the table lookup, since the call requests and rejections in the table would
  // otherwise reach the server without the call state being updated. A stopped request is reported
  // as kHandled although no command goes out for it.
  if (!FollowCall(type, data)) return HandlerOutcome::kHandled;
  const int command = ForwardedCommand(type);
  if (command >= 0) {
    context_->SendRequest(command, data);
    return HandlerOutcome::kForwarded;
  }
  IMessagePump& bus = context_->Bus();
  switch (type) {
    case UIREQ_LOGIN:
      OnLogin(data);
      break;
    case UIREQ_SET_VERSION:
      OnSetVersion(data);
      break;
    case UIREQ_LOAD_AFTER_LOGIN:
      OnLoadAfterLogin();
      break;
    case UIREQ_GO_OFFLINE:
      OnGoOffline();
      break;
    case UIREQ_UPDATE_SAVED_LOGIN:
      OnUpdateSavedLogin(data);
      break;
    case UIREQ_CLEAR_HEAD_IMAGE:
      OnClearHeadImage(data);
      break;
    case UIREQ_DELETE_CONTACT_LOCAL:
      OnDeleteContactLocal(data);
      break;
    case UIREQ_ADD_EMOTION:
      OnAddEmotion(data);
      break;
    case UIREQ_SEND_MESSAGE:
      OnSendMessage(data);
      break;
    case UIREQ_SHAKE:
      OnShake(data);
      break;
    case UIREQ_LOOPBACK:
      bus.PostToUI(UICODE_LOOPBACK, data);
      break;
    case UIREQ_UNSENT_MESSAGES:
      OnListUnsent(data);
      break;
    case UIREQ_SET_STATUS:
      OnSetStatus(data);
      break;
    case UIREQ_SET_USERFACE_ECHO:
      OnSetUserFaceEcho(data);
      break;
    case UIREQ_EMPTY_LOOPBACK:
      bus.PostToUI(UICODE_EMPTY_LOOPBACK, std::string());
      break;
    case UIREQ_HEAD_IMAGE_READY:
      OnHeadImageReady(data);
      break;
    case UIREQ_HEAD_IMAGE_PATH:
      OnHeadImagePath(data);
      break;
    case UIREQ_MEMBER_HEAD_IMAGE_READY:
      OnMemberHeadImageReady(data);
      break;
    case UIREQ_RESET_OWN_STATUS:
      OnResetOwnStatus();
      break;
    case UIREQ_REJECT_OFFLINE_FILE:
      OnRejectOfflineFile(data);
      break;
    case UIREQ_SEND_FILE:
      OnSendFile(data);
      break;
    case UIREQ_ACCEPT_FILE:
      OnAcceptFile(data);
      break;
    case UIREQ_REJECT_FILE:
      OnRejectFile(data);
      break;
    // Both kinds of cancelling clean up in the same way; the type is passed on because it selects
    // the command the server gets.
    case UIREQ_CANCEL_FILE:
    case UIREQ_CANCEL_FILE_FOR_OFFLINE:
      OnCancelFile(type, data);
      break;
    case UIREQ_AUDIO_CALL_ACCEPT:
      OnAudioCallAccept(data);
      break;
    case UIREQ_ACCEPT_AVCALL:
      OnAcceptAvCall(data);
      break;
    case UIREQ_SEND_VIDEO_RUN_ITEM:
      OnSendVideoRunItem(data);
      break;
    // The type is passed on because the shared handler has to tell an audio hang-up from an audio
    // and video one.
    case UIREQ_AUDIO_CALL_HANGUP:
    case UIREQ_HANGUP_AVCALL:
      OnHangUp(type, data);
      break;
    case UIREQ_ENABLE_LOCAL_AUDIO:
    case UIREQ_DISABLE_LOCAL_AUDIO:
    case UIREQ_ENABLE_REMOTE_AUDIO:
    case UIREQ_DISABLE_REMOTE_AUDIO:
    case UIREQ_ENABLE_LOCAL_VIDEO:
    case UIREQ_DISABLE_LOCAL_VIDEO:
    case UIREQ_ENABLE_REMOTE_VIDEO:
    case UIREQ_DISABLE_REMOTE_VIDEO:
      OnMediaSwitch(type, data);
      break;
    case UIREQ_GET_LEAVE_WORD_GROUP:
      OnGetLeaveWordGroup(data);
      break;
    default:
      // 80 to 82, and the types the hub handles itself.
      return HandlerOutcome::kNoCase;
  }
  return HandlerOutcome::kHandled;
}

void CUIRequestHandler::OnSetVersion(const std::string& data) {
  if (IRenewer* renewer = context_->Caches().GetRenewer()) renewer->SetVersion(data);
}

// Touches only the connection. The cached status and the user interface stay as they are; choosing
// the offline status in OnSetStatus changes those as well.
void CUIRequestHandler::OnGoOffline() {
  if (IC2SConnection* connection = context_->Connection()) connection->GoOffline();
}

void CUIRequestHandler::OnClearHeadImage(const std::string& data) {
  if (ICacheFriend* friends = context_->Friends()) {
    // Number 0 and empty texts overwrite what the friend cache holds for this user's head image.
    friends->SetHeadImage(static_cast<int>(IdOf(data)), 0, "", "", "");
  }
}

// Purely local: the server gets no command. The notice goes out last, so the user interface finds
// the contact and its unread state already gone when it reacts.
void CUIRequestHandler::OnDeleteContactLocal(const std::string& data) {
  const int userId = static_cast<int>(IdOf(data));
  if (ICacheFriend* friends = context_->Friends()) friends->DeleteFriend(userId);
  if (IChatRecord* chats = context_->Chats()) chats->ForgetContactUnread(userId);
  context_->Bus().PostToUI(UICODE_CONTACT_DELETED_LOCAL, data);
}

void CUIRequestHandler::OnAddEmotion(const std::string& data) {
  msg::ui::EmotionAdd request;
  pb::Parse(data, &request);
  EmotionInfo emotion;
  emotion.emotionId = request.emotionid();
  emotion.emotionType = request.emotiontype();
  emotion.emotionMd5 = request.emotionmd5();
  emotion.emotionName = request.emotionname();
  if (IEmotionShow* emotions = context_->Caches().GetEmotionShow()) emotions->AddEmotion(emotion);
}

// Differs from the plain UIREQ_SET_USERFACE in the forwarding table by handing the data back to
// the user interface before the same command goes to the server.
void CUIRequestHandler::OnSetUserFaceEcho(const std::string& data) {
  context_->Bus().PostToUI(UICODE_USERFACE_SENDING, data);
  context_->SendRequest(C2S_SET_USERFACE, data);
}

// Changes the friend cache alone, with no notice and no command. OnHeadImageReady makes the same
// RemoveUserText call, but stores the image first and announces it.
void CUIRequestHandler::OnHeadImagePath(const std::string& data) {
  msg::ui::UseerImage image;
  pb::Parse(data, &image);
  if (ICacheFriend* friends = context_->Friends()) {
    friends->RemoveUserText(static_cast<int>(image.userid()), image.fileid());
  }
}

// Updates the group cache and then the friend cache, and posts the notice after both so that a
// redraw reads the new values. The notice carries the request unchanged, whereas OnHeadImageReady
// posts only the user id.
void CUIRequestHandler::OnMemberHeadImageReady(const std::string& data) {
  msg::ui::UseerImage image;
  pb::Parse(data, &image);
  if (ICacheMyGroup* groups = context_->Caches().GetCacheMyGroup()) {
    MemberHeadImage member;
    member.userId = static_cast<int32_t>(image.userid());
    member.headerImage = image.fileid();
    member.headerId = 99;
    groups->SetMemberHeadImage(member);
  }
  if (ICacheFriend* friends = context_->Friends()) {
    friends->RemoveUserText(static_cast<int>(image.userid()), image.fileid());
  }
  context_->Bus().PostToUI(UICODE_MEMBER_FACE_CHANGED, data);
}

// Sets the own status to offline in both places that hold it, the login user and the friend cache,
// so that they agree. Unlike OnSetStatus, it leaves the connection alone and posts no notice.
void CUIRequestHandler::OnResetOwnStatus() {
  if (ILoginUserCache* loginUser = context_->LoginUser()) {
    loginUser->SetStatus(kOnlineStatusOffline);
  }
  if (ICacheFriend* friends = context_->Friends()) {
    friends->SetOnlineStatus(context_->OwnId(), kOnlineStatusOffline);
  }
}

// Keeps the call state in step with the user's action and tells Handle whether the request may go
// on. Running ahead of the handlers, it lets them send an answer or media item only for a call the
// P2P cache still considers open.
bool CUIRequestHandler::FollowCall(int type, const std::string& data) {
  ICacheP2P* p2p = context_->P2P();
  // Without the P2P cache there is no call state to check against, so requests pass unexamined.
  if (p2p == nullptr) return true;
  // Read for every request type, though many payloads are not a bare id. The default branch below
  // ignores the value, so it matters only for the call types listed.
  const uint32_t peerId = IdOf(data);
  const int peer = static_cast<int>(peerId);
  switch (type) {
    case UIREQ_AUDIO_CALL_REQUEST:
    case UIREQ_PUT_AVCALL:
      // The last comparison decides: any result other than kFollowed stops the request here,
      // before the table in Handle can send it. The third argument is true for UIREQ_PUT_AVCALL
      // and false for the audio request.
      return p2p->OfferCall(peer, /*made=*/true, type == UIREQ_PUT_AVCALL, context_->OwnId()) ==
             OfferTaken::kFollowed;
    case UIREQ_AUDIO_CALL_REJECT:
    case UIREQ_REJECT_AVCALL:
      // Sent whatever it finds: a peer whose hang-up crossed it finds its call ended and drops it.
      p2p->EndCall(peer, CallEndKind::kReject);
      return true;
    case UIREQ_AUDIO_CALL_ACCEPT:
    case UIREQ_ACCEPT_AVCALL:
      // On true, Handle goes on to OnAudioCallAccept or OnAcceptAvCall, which send the acceptance.
      if (p2p->AnswerCall(peer)) return true;
      // The peer's hang-up came first, and its notice ends the call in the user interface; a
      // channel made for the answer would keep the microphone and the camera open.
      detail::DropCallChannels(*context_, peerId);
      return false;
    case UIREQ_SEND_VIDEO_RUN_ITEM:
      // The user interface opened the camera for the peer's answer, and the call ended meanwhile
      // (its hang-up is on the way to the user interface): the channel made for it goes, and the
      // peer hears of no media.
      if (p2p->IsCallRunning(peer)) return true;
      detail::DropCallChannels(*context_, peerId);
      return false;
    default:
      return true;
  }
}

// Runs once FollowCall has let the answer through. The same data goes out twice, first as the
// acceptance and then as the video item, and the start of the call is marked after both. No
// channel is created here, in contrast to OnAudioCallAccept.
void CUIRequestHandler::OnAcceptAvCall(const std::string& data) {
  context_->SendRequest(C2S_ACCEPT_AVCALL, data);
  context_->SendRequest(C2S_USER_DATA_RUN_ITEM_VIDEO, data);
  if (ICacheP2P* p2p = context_->P2P()) p2p->MarkCallStart(static_cast<int>(IdOf(data)));
}

// The counterpart of OnAcceptAvCall on the side that placed the call: the peer has already
// answered, so only the video item is sent before the start is marked.
void CUIRequestHandler::OnSendVideoRunItem(const std::string& data) {
  context_->SendRequest(C2S_USER_DATA_RUN_ITEM_VIDEO, data);
  if (ICacheP2P* p2p = context_->P2P()) p2p->MarkCallStart(static_cast<int>(IdOf(data)));
}

void CUIRequestHandler::OnGetLeaveWordGroup(const std::string& data) {
  // The flag is cleared before the request goes out. Cleared afterwards, it could overwrite a flag
  // set meanwhile while the server's answer is handled on the connection's thread.
  if (ICacheMyGroupMsg* groupMsgs = context_->Caches().GetCacheMyGroupMsg()) {
    groupMsgs->SetGroupNotifyFlag(static_cast<int32_t>(IdOf(data)), false);
  }
  context_->SendRequest(C2S_GET_LEAVE_WORD_GROUP, data);
}

// Records the login locally, starts the connection, and undoes the login user record if the start
// fails. Both failures post the original request back, so the user interface knows which attempt
// it was.
void CUIRequestHandler::OnLogin(const std::string& data) {
  IC2SConnection* connection = context_->Connection();
  if (connection == nullptr) {
    context_->Bus().PostToUI(UICODE_LOGIN_START_FAILED, data);
    return;
  }
  // The records are set before the connection starts: the server's answers are handled on the
  // connection's thread and may come before this one goes on, and the login user set after them
  // would wipe the id and number they wrote.
  msg::ui::Login login;
  pb::Parse(data, &login);
  // The two records below take the converted status, while Connect is given the request bytes as
  // they came.
  const int status = SwapAwayBusy(login.status());

  PlatformLoginRecord pending;
  pending.platformID = login.domain();
  pending.platformType = login.platformtype();
  pending.userName = login.username();
  pending.userPassword = login.userpass();
  pending.status = status;
  pending.rememberPassword = login.rememberpassword();
  ICacheData& caches = context_->Caches();
  if (ILastLogin* lastLogin = caches.GetLastLogin()) lastLogin->SetPendingLogin(pending);

  LoginUserRecord loginUser;
  loginUser.userName = login.username();
  loginUser.password = login.userpass();
  loginUser.platformType = login.platformtype();
  loginUser.status = status;
  loginUser.savePassword = login.rememberpassword();
  ILoginUserCache* cache = context_->LoginUser();
  // Keeps the previous login user for the case that Connect fails. It is filled and used only when
  // the cache exists, so an empty record is never written back.
  LoginUserRecord before;
  if (cache != nullptr) {
    cache->GetLoginUser(before);
    cache->SetLoginUser(loginUser);
  }

  // A false result means the attempt did not even start, so the earlier login user is put back
  // before the failure is announced.
  if (!connection->Connect(data)) {
    if (cache != nullptr) cache->SetLoginUser(before);
    context_->Bus().PostToUI(UICODE_LOGIN_START_FAILED, data);
    return;
  }
  // Saved only once the connection has started, so a failed start leaves the old setting. At this
  // point the server may not have accepted the login yet.
  if (ICommonSet* commonSet = caches.GetCommonSet()) commonSet->SetAutoLogin(login.autologin());
}

// Replaces the password and status in the connection's stored login request. The change is
// enclosed by GoOffline and ClearOffline, so the session is offline while the request is rewritten
// and is released only once the new one is in place.
void CUIRequestHandler::OnUpdateSavedLogin(const std::string& data) {
  IC2SConnection* connection = context_->Connection();
  if (connection == nullptr) return;
  connection->GoOffline();
  // The text is the password, "&" and the status digits. Split at the last "&": the status
  // holds none, a password may. "&" is never part of a GBK or UTF-8 multi-byte character, so the
  // bytes are split as they stand.
  std::string password;
  // Without a separator the whole text is the status and the password stays empty. With one,
  // "a&b&1" gives the password "a&b" and the status "1", because the search starts from the end.
  std::string status = data;
  const size_t separator = data.rfind('&');
  if (separator != std::string::npos) {
    password = data.substr(0, separator);
    status = data.substr(separator + 1);
  }
  msg::ui::Login login;
  // The stored request is parsed and written back rather than built anew, which preserves its
  // other fields, such as the user name and domain.
  pb::Parse(connection->GetLoginRequest(), &login);
  login.set_userpass(password);
  login.set_status(SwapAwayBusy(Atol32(status)));
  connection->SetLoginRequest(Serialize(login));
  connection->ClearOffline();
}

// Handles two quite different cases. Offline is never sent as a status: the connection is taken
// down and the local state changed instead. Any other status goes to the server, is kept for later
// logins, and may bring back a session that was offline.
void CUIRequestHandler::OnSetStatus(const std::string& data) {
  IC2SConnection* connection = context_->Connection();
  if (data == std::to_string(kOnlineStatusOffline)) {
    if (connection != nullptr) connection->GoOffline();
    if (ILoginUserCache* loginUser = context_->LoginUser()) {
      loginUser->SetStatus(kOnlineStatusOffline);
    }
    if (ICacheFriend* friends = context_->Friends()) {
      friends->SetOnlineStatus(context_->OwnId(), kOnlineStatusOffline);
      friends->SetSaveEnabled(false);
    }
    // Posted after the caches have changed, because the notice carries no data and the new status
    // has to be read from them.
    context_->Bus().PostToUI(UICODE_OWN_INFO_CHANGED, std::string());
    return;
  }
  // Converted once and used for both the command and the stored login, so the two agree: "2" is
  // sent as "3" and stored as 3.
  const std::string status = SwapAwayBusyText(data);
  context_->SendRequest(C2S_UPDATE_USER_STATUS, status);
  if (connection == nullptr) return;
  // The new status must be in the stored login request before ClearOffline below lets the session
  // reconnect; otherwise it would log in again with the old one.
  msg::ui::Login login;
  pb::Parse(connection->GetLoginRequest(), &login);
  login.set_status(Atol32(status));
  connection->SetLoginRequest(Serialize(login));
  INetStatusCache* netStatus = context_->Caches().GetNetStatusCache();
  // A missing status cache counts as logged out, which matches neither branch below, so no
  // reconnect is started.
  const int net = netStatus == nullptr ? kNetStatusLoggedOut : netStatus->GetNetStatus();
  if (net == kNetStatusUserOffline) {
    // The user had gone offline: the session reconnects with the new status.
    connection->StartWatchdog();
    connection->ClearOffline();
  } else if (net == kNetStatusOfflineReported) {
    // This state needs GoOffline first; the two calls after it are those of the branch above, in
    // the same order.
    connection->GoOffline();
    connection->StartWatchdog();
    connection->ClearOffline();
  }
}

void CUIRequestHandler::OnLoadAfterLogin() {
  // The database threads are started before the fetch, so they are already there when its results
  // come in.
  context_->Caches().StartDBThreads();
  context_->FetchAfterLogin(SwitchContext::LoginKind::kFirst);
}

// Stores a head image that has become available. The user's own image also goes into the login
// user and the last login record; for every user the friend cache is updated, and the notice
// follows once all of them hold the new image.
void CUIRequestHandler::OnHeadImageReady(const std::string& data) {
  msg::ui::UseerImage image;
  pb::Parse(data, &image);
  const int64_t userId = image.userid();
  // OwnId is a signed int, so an id above 2147483647 is negative there. Going through uint32_t
  // restores it before widening: -1294967296 becomes 3000000000 and matches the 64-bit id of the
  // message. Widened directly, it would stay negative and the own image would not be recognised.
  if (userId == static_cast<int64_t>(static_cast<uint32_t>(context_->OwnId()))) {
    if (ILoginUserCache* loginUser = context_->LoginUser()) {
      loginUser->SetHeadImage(99, image.fileid(), image.imgmd5());
    }
    if (ILastLogin* lastLogin = context_->Caches().GetLastLogin()) {
      lastLogin->SetLastLoginImage(99, image.fileid());
    }
  }
  if (ICacheFriend* friends = context_->Friends()) {
    // The file id is passed twice, as the third and as the last argument.
    friends->SetHeadImage(static_cast<int>(userId), image.userface(), image.fileid(),
                          image.imgmd5(), image.fileid());
    friends->RemoveUserText(static_cast<int>(userId), image.fileid());
  }
  context_->Bus().PostToUI(UICODE_USER_FACE_CHANGED, std::to_string(userId));
}

// Offers each picture of the message to the peer as a file of its own, then sends the message with
// the names of those pictures, stores it in the history and updates the contact. A picture that
// fails does not hold back the text or the other pictures.
void CUIRequestHandler::OnSendMessage(const std::string& data) {
  msg::ui::Message message;
  pb::Parse(data, &message);
  const uint32_t peerId = Low32(message.userid());
  const int ownId = context_->OwnId();

  // The msgGuid that comes with the new record links the stored message, the image records of its
  // pictures and the unsent notice, so the same record has to serve the whole method.
  ChatMsgInfo record = context_->NewChatRecord();
  record.msgType = message.messagetype();
  CopyLettering(message, &record);
  record.timeClient = message.timeclient();
  record.msg = message.msg();
  record.toUid = static_cast<int32_t>(peerId);

  std::vector<std::string> paths;
  // The field holds local paths separated by "*", and empty pieces are skipped. Each remaining
  // path adds one name and a "*" to names whatever becomes of its offer, so two pictures always
  // give "name1*name2*" in their original order.
  SplitByStar(message.picname(), paths);
  std::string names;
  ICacheP2P* p2p = context_->P2P();
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    const uint32_t channelId = detail::NewChannelId();
    // A picture that cannot be sent is not offered; the message still names it.
    if (const int refused = RefusalOf(path); refused != 0) {
      PostOfferFailed(context_, refused, channelId, peerId, P2P_FILE_IN_MESSAGE);
      names += GetFileNameFromPathA(path) + "*";
      continue;
    }
    PeerworksAccess& peerworks = context_->Peerworks();
    ILocalFileChannel* channel =
        peerworks.CreateLocalFileChannel(peerId, channelId, P2P_FILE_IN_MESSAGE);
    if (channel == nullptr) {
      // No channel: the message still names the picture; nothing is offered.
      names += GetFileNameFromPathA(path) + "*";
      continue;
    }
    if (!channel->OpenFile(path)) {
      // Gone since the check. The registry holds the channel and releases it.
      context_->Registry().RemoveLocalFileChannel(peerId, channel->GetChannelID());
      PostOfferFailed(context_, FILE_FAILURE_UNREADABLE, channelId, peerId, P2P_FILE_IN_MESSAGE);
      names += GetFileNameFromPathA(path) + "*";
      continue;
    }
    std::string name;
    // The name is taken from the opened channel and used for the duplicate check, the offer, the
    // image record and the message, so all of them carry the same text.
    channel->GetFileName(name);
    // The check goes by peer and file name. It needs the P2P cache; without it each picture is
    // offered.
    if (p2p != nullptr && p2p->IsFileOffered(static_cast<int>(peerId), name)) {
      // The picture is on its way already. The factory registered the channel: it leaves
      // through the registry, which releases it, so no entry is left pointing at a freed one.
      context_->Registry().RemoveLocalFileChannel(peerId, channel->GetChannelID());
    } else {
      FileChannelRecord offer;
      offer.channelId = channel->GetChannelID();
      offer.fileName = name;
      offer.fileLength = channel->GetFileSize();
      offer.localPath = path;
      // Recorded before the request is sent, because the peer's answer is handled on another
      // thread and has to find the offer.
      if (p2p != nullptr) p2p->SetOutgoingChannel(static_cast<int>(peerId), channelId, offer);
      msg::p2p::FileChannelInfo info;
      info.set_filechannelid(channelId);
      info.set_filename(name);
      info.set_filelength(offer.fileLength);
      info.set_touid(peerId);
      info.set_type(P2P_FILE_IN_MESSAGE);
      context_->SendRequest(C2S_USER_DATA_FILE_REQUEST, Serialize(info));
      // Written only for a picture offered just now; it ties the file name to the message it
      // belongs to.
      ChatImageInfo image;
      image.msgGuid = record.msgGuid;
      image.toUid = static_cast<int32_t>(peerId);
      image.fromUid = ownId;
      image.image = name;
      if (IChatImage* images = context_->Caches().GetChatImage()) images->AddChatImage(image);
    }
    names += name + "*";
  }

  // Replaces the local paths with bare names before the message is serialized, so the folders of
  // the sender do not travel to the peer.
  message.set_picname(names);
  // The notice handed over with the message contains the record's msgGuid, the value by which
  // OnListUnsent names messages to the user interface.
  context_->SendUserMessage(
      C2S_MESSAGE, Serialize(message),
      detail::UnsentNoticeOf(record.msgGuid, peerId, 0, record.msg, record.timeClient));
  record.picPathName = names;
  context_->StoreChatRecord(record);
  context_->ContactSteps(peerId, message.timeclient());

  ICacheFriend* friends = context_->Friends();
  // Writing to a stranger who is hidden brings the contact back and tells the user interface to
  // show it. Friends and strangers already visible need neither step.
  if (friends != nullptr && friends->IsStranger(static_cast<int>(peerId)) &&
      !friends->IsVisibleStranger(static_cast<int>(peerId))) {
    friends->UndeleteContact(static_cast<int>(peerId));
    context_->Bus().PostToUI(UICODE_STRANGER_SHOWN, FormatUnsigned(peerId));
  }
}

// Answers in any case, with an empty list when there is no connection. The request text is
// returned in the answer, so the asker can match the two.
void CUIRequestHandler::OnListUnsent(const std::string& data) {
  msg::sw::UnsentMessages answer;
  answer.set_request(data);
  if (IC2SConnection* connection = context_->Connection()) {
    for (const UnsentNotice& notice : connection->UnsentMessageNotices()) {
      msg::sw::UnsentMessage message;
      // The connection may hold notices of other kinds; only those with this code that parse as an
      // unsent message contribute an id.
      if (notice.code == UICODE_MESSAGE_NOT_SENT && pb::Parse(notice.data, &message)) {
        answer.add_msgguid(message.msgguid());
      }
    }
  }
  context_->Bus().PostToUI(UICODE_UNSENT_MESSAGES, Serialize(answer));
}

void CUIRequestHandler::OnShake(const std::string& data) {
  const uint32_t peerId = IdOf(data);
  // Read once and used for both the history record and the contact, so the two show the same
  // moment.
  const int time = context_->ServerTime();
  ChatMsgInfo record = context_->NewChatRecord();
  record.msgType = CHATMSG_SHAKE;
  record.timeClient = time;
  record.toUid = static_cast<int32_t>(peerId);
  context_->StoreChatRecord(record);
  // The payload of a shake is the peer's id as text, so it can serve as the contact text as it
  // stands.
  context_->ContactStepsWithText(peerId, time, data);
  context_->SendRequest(C2S_USER_DATA_SHAKE, data);
}

// Offers one file chosen by the user: check it, open a channel, record the offer, then send the
// request. Each failure returns before the record is made, so the cache holds no offer that the
// peer never received.
void CUIRequestHandler::OnSendFile(const std::string& data) {
  msg::p2p::FilePathInfo request;
  pb::Parse(data, &request);
  const uint32_t peerId = Low32(request.userid());
  // A file that cannot be sent is not offered: the peer would be offered an empty name of 0
  // bytes, and drop it.
  if (const int refused = RefusalOf(request.filepath()); refused != 0) {
    // No channel exists yet, so the key carries the id named in the request, even if that is 0.
    // The failure after OpenFile below uses the channel's own id instead.
    PostOfferFailed(context_, refused, Low32(request.filechannelid()), peerId, P2P_FILE_USER);
    return;
  }
  ILocalFileChannel* channel = context_->Peerworks().CreateLocalFileChannel(
      peerId, Low32(request.filechannelid()), P2P_FILE_USER);
  if (channel == nullptr) return;
  if (!channel->OpenFile(request.filepath())) {
    // Gone since the check. The registry holds the channel and releases it.
    const uint32_t channelId = channel->GetChannelID();
    context_->Registry().RemoveLocalFileChannel(peerId, channelId);
    PostOfferFailed(context_, FILE_FAILURE_UNREADABLE, channelId, peerId, P2P_FILE_USER);
    return;
  }
  // The channel's own id: the requested one, or a new one when the request named 0.
  const uint32_t channelId = channel->GetChannelID();
  FileChannelRecord offer;
  offer.channelId = channelId;
  channel->GetFileName(offer.fileName);
  offer.fileLength = channel->GetFileSize();
  offer.localPath = request.filepath();
  offer.type = P2P_FILE_USER;
  // As with pictures, the offer is recorded before the request goes out, so that a quick answer
  // finds it. It is filed under the channel's own id, which is also the id the peer receives.
  if (ICacheP2P* p2p = context_->P2P()) {
    p2p->SetOutgoingChannel(static_cast<int>(peerId), static_cast<int>(channelId), offer);
  }
  msg::p2p::FileChannelInfo info;
  info.set_filechannelid(channelId);
  info.set_filename(offer.fileName);
  info.set_filelength(offer.fileLength);
  info.set_touid(peerId);
  info.set_type(P2P_FILE_USER);
  context_->SendRequest(C2S_USER_DATA_FILE_REQUEST, Serialize(info));
}

// Prepares the receiving end before the sender hears of the acceptance: the target path is
// recorded, then the channel is created and started, and the command goes last. Sent earlier, it
// could let data arrive before anything is there to take it.
void CUIRequestHandler::OnAcceptFile(const std::string& data) {
  msg::p2p::FilePathInfo request;
  pb::Parse(data, &request);
  const uint32_t peerId = Low32(request.userid());
  const uint32_t channelId = Low32(request.filechannelid());
  if (ICacheP2P* p2p = context_->P2P()) {
    p2p->SetIncomingChannelPath(static_cast<int>(peerId), static_cast<int>(channelId),
                                request.filepath());
  }
  IRemoteFileChannel* channel =
      context_->Peerworks().CreateRemoteFileChannel(peerId, channelId, P2P_FILE_USER);
  if (channel != nullptr) channel->Start();
  msg::p2p::FileChannelKey key;
  key.set_filechannelid(channelId);
  key.set_userid(peerId);
  key.set_type(P2P_FILE_USER);
  context_->SendRequest(C2S_USER_DATA_FILE_ACCEPT, Serialize(key));
}

// Tells the peer, writes a history entry and then removes the transfer. The entry needs the file's
// name, size and path, so the record is copied before RemoveIncomingChannel drops it.
void CUIRequestHandler::OnRejectFile(const std::string& data) {
  msg::p2p::FileChannelKey key;
  pb::Parse(data, &key);
  const uint32_t peerId = Low32(key.userid());
  const uint32_t channelId = Low32(key.filechannelid());
  context_->SendRequest(C2S_USER_DATA_FILE_REJECT, data);
  FileChannelRecord incoming;
  ICacheP2P* p2p = context_->P2P();
  if (p2p != nullptr) {
    p2p->GetIncomingChannel(static_cast<int>(peerId), static_cast<int>(channelId), &incoming);
  }
  const int time = context_->ServerTime();
  ChatMsgInfo record = context_->NewChatRecord();
  record.msgType = CHATMSG_P2P_FILE;
  record.handleType = ChatHandleType::kRejected;
  // In the file records written here chatTime holds the position the transfer had reached, as in
  // OnCancelFile. A file refused at the offer has not begun, so it is 0.
  record.chatTime = 0;
  record.fileId = static_cast<int32_t>(channelId);
  record.fileSize = static_cast<int32_t>(incoming.fileLength);
  record.filePath = incoming.localPath;
  record.msg = incoming.fileName;
  record.timeClient = time;
  record.toUid = static_cast<int32_t>(peerId);
  context_->StoreChatRecord(record);
  if (p2p != nullptr) {
    p2p->RemoveIncomingChannel(static_cast<int>(peerId), static_cast<int>(channelId));
  }
  context_->Registry().RemoveRemoteFileChannel(peerId, channelId);
  context_->ContactSteps(peerId, time);
}

// Cancels a transfer in either direction. The caches decide which side the user is on: a matching
// outgoing transfer is looked for first, an incoming one only if there is none. That also decides
// the handle type written to the history.
void CUIRequestHandler::OnCancelFile(int type, const std::string& data) {
  msg::p2p::FileChannelKey key;
  pb::Parse(data, &key);
  const uint32_t peerId = Low32(key.userid());
  const uint32_t channelId = Low32(key.filechannelid());
  const int peer = static_cast<int>(peerId);
  const int channel = static_cast<int>(channelId);
  const int time = context_->ServerTime();
  ICacheP2P* p2p = context_->P2P();

  bool hadRecord = false;
  FileChannelRecord transfer;
  ChatHandleType handleType = ChatHandleType::kOffered;
  if (p2p != nullptr && p2p->HasOutgoingChannel(peer, channel)) {
    hadRecord = true;
    // The position, the name and the ready state are all read before the entry is removed, since
    // the history record below depends on them.
    p2p->GetOutgoingChannel(peer, channel, &transfer);
    // An outgoing transfer that was ready counts as cancelled by the sender; one that was not
    // counts as ended before it started.
    handleType = p2p->IsOutgoingChannelReady(peer, channel) ? ChatHandleType::kCancelledBySender
                                                            : ChatHandleType::kEndedBeforeStart;
    p2p->RemoveOutgoingChannel(peer, channel);
    context_->Registry().RemoveLocalFileChannel(peerId, channelId);
    // Needed only on the sending side, where the acceptance of an offer is remembered; the
    // incoming branch has nothing to forget.
    context_->ForgetOfferAccepted(peerId, channelId);
  } else if (p2p != nullptr && p2p->HasIncomingChannel(peer, channel)) {
    hadRecord = true;
    p2p->GetIncomingChannel(peer, channel, &transfer);
    handleType = ChatHandleType::kCancelledByReceiver;
    p2p->RemoveIncomingChannel(peer, channel);
    context_->Registry().RemoveRemoteFileChannel(peerId, channelId);
  }
  context_->SendRequest(
      type == UIREQ_CANCEL_FILE ? C2S_USER_DATA_FILE_CANCEL : C2S_USER_DATA_FILE_CANCEL_FOR_OFFLINE,
      data);
  // A transfer known to neither side of the cache, for example one that has already ended, gets no
  // history entry. The command above and the contact update below happen regardless.
  if (hadRecord) {
    ChatMsgInfo record = context_->NewChatRecord();
    record.msgType = CHATMSG_P2P_FILE;
    record.handleType = handleType;
    // A transfer stopped after 300 of 1000 bytes is stored with chatTime 300 and fileSize 1000.
    record.chatTime = static_cast<int32_t>(transfer.position);
    record.fileId = channel;
    record.fileSize = static_cast<int32_t>(transfer.fileLength);
    record.filePath = transfer.localPath;
    record.msg = transfer.fileName;
    record.timeClient = time;
    record.toUid = peer;
    context_->StoreChatRecord(record);
  }
  context_->ContactSteps(peerId, time);
}

// Refuses a file that waits on the server. Without the P2P cache or a matching offer it returns
// before anything is recorded or sent, unlike OnCancelFile, which sends its command in either
// case. The offer is copied first, because the history entry needs its details after DropOffer.
void CUIRequestHandler::OnRejectOfflineFile(const std::string& data) {
  msg::p2p::FileChannelKey key;
  pb::Parse(data, &key);
  const int16_t kind = static_cast<int16_t>(key.type());
  const uint32_t peerId = Low32(key.userid());
  const uint32_t channelId = Low32(key.filechannelid());
  ICacheP2P* p2p = context_->P2P();
  if (p2p == nullptr) return;
  FileChannelRecord offer;
  p2p->GetServerDownload(kind, static_cast<int>(peerId), static_cast<int>(channelId), &offer);
  if (offer.channelId == 0) return;  // no such offer
  // Refused, it is never fetched again: its download and resume files go.
  context_->FileSessions().DropOffer({kind, peerId, channelId});
  const int time = context_->ServerTime();
  ChatMsgInfo record = context_->NewChatRecord();
  record.msgType = CHATMSG_OFFLINE_FILE;
  // A download that was ready counts as cancelled by the receiver, one that was not as a plain
  // refusal.
  record.handleType =
      p2p->IsServerDownloadReady(static_cast<int>(peerId), static_cast<int>(channelId))
          ? ChatHandleType::kCancelledByReceiver
          : ChatHandleType::kRejected;
  record.chatTime = static_cast<int32_t>(offer.position);
  record.fileId = static_cast<int32_t>(channelId);
  record.fileSize = static_cast<int32_t>(offer.fileLength);
  record.filePath = offer.localPath;
  record.msg = offer.fileName;
  record.timeClient = time;
  record.toUid = static_cast<int32_t>(peerId);
  context_->StoreChatRecord(record);
  // The data here is a serialized key, not a bare id as in OnShake, so the contact text is formed
  // from the peer's id.
  context_->ContactStepsWithText(peerId, time, FormatUnsigned(peerId));
  context_->SendRequest(C2S_REJECT_OFFLINE_FILE, data);
}

// Accepts first, then brings up the own audio: the channel is started before the audio item is
// announced, and the microphone is opened last. The start of the call is marked even when no
// channel could be made, since the acceptance has already gone out.
void CUIRequestHandler::OnAudioCallAccept(const std::string& data) {
  const uint32_t peerId = IdOf(data);
  context_->SendRequest(C2S_USER_DATA_AUDIO_CALL_ACCEPT, data);
  ILocalAVChannel* channel = context_->Peerworks().CreateLocalAVChannel(peerId, CALL_TYPE_AUDIO);
  if (channel != nullptr) {
    channel->Start();
    context_->SendRequest(C2S_USER_DATA_RUN_ITEM_AUDIO, data);
    channel->OpenAudioCapture();
  }
  if (ICacheP2P* p2p = context_->P2P()) p2p->MarkCallStart(static_cast<int>(peerId));
}

// Serves both kinds of call. EndOpenCall settles whether this hang-up is the one that ends the
// call; only then does HangUpAsUser run the rest, with the result of that step passed on to it.
void CUIRequestHandler::OnHangUp(int type, const std::string& data) {
  const uint32_t peerId = IdOf(data);
  const CallEndResult ended = detail::EndOpenCall(*context_, peerId, CallEndKind::kHangUp);
  if (IsLateCallEnd(ended.end)) {
    // The call's first end did the rest, or its hang-up waits in the queue and does it: neither
    // the peer nor the history hears of the call twice. Channels still here go all the same.
    detail::DropCallChannels(*context_, peerId);
    return;
  }
  detail::HangUpAsUser(*context_, peerId, type == UIREQ_HANGUP_AVCALL, data, ended);
}

// Switches sound or picture in a running call by changing the channel in the registry. The local
// channel serves the own media, the remote one the peer's. No command is sent, and a request for a
// channel that does not exist has no effect.
void CUIRequestHandler::OnMediaSwitch(int type, const std::string& data) {
  const uint32_t peerId = IdOf(data);
  IP2PInstanceCache* registry = &context_->Registry();
  // True for the four enabling types; any other type counts as disabling. A new enabling type
  // therefore has to be added here as well as to the switch in Handle.
  const bool enable = type == UIREQ_ENABLE_LOCAL_AUDIO || type == UIREQ_ENABLE_REMOTE_AUDIO ||
                      type == UIREQ_ENABLE_LOCAL_VIDEO || type == UIREQ_ENABLE_REMOTE_VIDEO;
  switch (type) {
    case UIREQ_ENABLE_LOCAL_AUDIO:
    case UIREQ_DISABLE_LOCAL_AUDIO:
      if (ILocalAVChannel* channel = registry->FindLocalAVChannel(peerId)) {
        channel->EnableAudio(enable);
      }
      break;
    case UIREQ_ENABLE_REMOTE_AUDIO:
    case UIREQ_DISABLE_REMOTE_AUDIO:
      if (IRemoteAVChannel* channel = registry->FindRemoteAVChannel(peerId)) {
        channel->EnableAudio(enable);
      }
      break;
    case UIREQ_ENABLE_LOCAL_VIDEO:
    case UIREQ_DISABLE_LOCAL_VIDEO:
      if (ILocalAVChannel* channel = registry->FindLocalAVChannel(peerId)) {
        channel->EnableVideo(enable);
      }
      break;
    // Stands for the remote video pair: Handle passes eight types to this method, and the cases
    // above take the other six.
    default:
      if (IRemoteAVChannel* channel = registry->FindRemoteAVChannel(peerId)) {
        channel->EnableVideo(enable);
      }
      break;
  }
}

}  // namespace velotrix
