/*
 * Turns each notification of the server into its effects here: results for the user interface,
 * commands back to the server, changes in the caches, and media or file channels made, started or
 * removed. Handle puts a call offer to OnCallOffered first, then searches two tables for
 * notifications that need just one post or one command, and leaves the rest to a switch with one
 * handler per kind of work. The handlers share the caches, the channel registry and the login
 * fetches, all reached through context_. Notifications wait in a queue, so a call or transfer may
 * have ended here before its answer is read; the handlers of such answers look up its record or
 * channel first and drop the late ones.
 */
#include "server_notify_handler.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "peerworks_access.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "public/bus_codes.h"
#include "public/number_text.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/safe_file_name.h"
#include "public/string_conversion.h"
#include "public/text_helpers.h"
#include "stowbase/auto_reply_set.h"
#include "stowbase/bulletin_msg.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_group.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/cache_person_set.h"
#include "stowbase/chat_record.h"
#include "stowbase/common_set.h"
#include "stowbase/friend_info.h"
#include "stowbase/lettering.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "stowbase/message_records.h"
#include "switch_context.h"
#include "uplinker/c2s_commands.h"
#include "uplinker/c2s_connection.h"

namespace velotrix {
namespace {

using detail::IdOf;

// Notifications whose data goes unchanged to the user interface as one result code.
struct PassedOn {
  int notification;  // SRVNOTE_ value
  int resultCode;    // UICODE_ value
};

// Searched before the switch in Handle, so a type listed here never reaches a case there. The two
// call offers, SRVNOTE_PUT_AVCALL and SRVNOTE_AUDIO_CALL_REQUEST, get this far only when
// OnCallOffered lets them through.
constexpr PassedOn kPassedOn[] = {
    {SRVNOTE_RECONNECTED, UICODE_RECONNECTED},
    {SRVNOTE_SET_USERSETTINGS, UICODE_USERSETTINGS_CHANGED},
    {SRVNOTE_CONTACT_GROUP_ITEM, UICODE_CONTACT_GROUP_ITEM},
    {SRVNOTE_CONTACT_GROUP_DELETED, UICODE_CONTACT_GROUP_DELETED},
    {SRVNOTE_USERINFO_UPDATED, UICODE_USERINFO_UPDATED},
    {SRVNOTE_USER_IMAGE, UICODE_USER_IMAGE},
    {SRVNOTE_SET_USERFACE, UICODE_SET_USERFACE},
    {SRVNOTE_SET_THEME, UICODE_SET_THEME},
    {SRVNOTE_UPDATE_NICK_NAME, UICODE_UPDATE_NICK_NAME},
    {SRVNOTE_ADD_BADUSER, UICODE_ADD_BADUSER},
    {SRVNOTE_STRANGER_TO_BADUSER, UICODE_STRANGER_TO_BADUSER},
    {SRVNOTE_DELETE_FRIEND_STRANGER, UICODE_DELETE_FRIEND_STRANGER},
    {SRVNOTE_DEL_RECENT_USER, UICODE_DEL_RECENT_USER},
    {SRVNOTE_UPDATE_FRIEND_GROUP, UICODE_UPDATE_FRIEND_GROUP},
    {SRVNOTE_ACCOUNT_ASSOCIATE_RESULT, UICODE_ACCOUNT_ASSOCIATE_RESULT},
    {SRVNOTE_ASS_DOMAIN_KEY, UICODE_ASS_DOMAIN_KEY},
    {SRVNOTE_ADD_NOTACTIVEUSER, UICODE_ADD_NOTACTIVEUSER},
    {SRVNOTE_ADD_FRIEND_RULE_OPEN, UICODE_ADD_FRIEND_RULE_OPEN},
    {SRVNOTE_ADD_FRIEND_RULE_VALIDATE, UICODE_ADD_FRIEND_RULE_VALIDATE},
    {SRVNOTE_ADD_FRIEND_RULE_REFUSE, UICODE_ADD_FRIEND_RULE_REFUSE},
    {SRVNOTE_BULLETIN_TYPE8, UICODE_BULLETIN_TYPE8},
    {SRVNOTE_BULLETIN_TYPE9, UICODE_BULLETIN_TYPE9},
    {SRVNOTE_KEY_INPUT, UICODE_KEY_INPUT},
    {SRVNOTE_SHAKE, UICODE_SHAKE},
    {SRVNOTE_RESERVED_147, UICODE_RESERVED_52},
    {SRVNOTE_PUT_AVCALL, UICODE_PUT_AVCALL},
    {SRVNOTE_REJECT_AVCALL, UICODE_REJECT_AVCALL},
    {SRVNOTE_AUDIO_CALL_REQUEST, UICODE_AUDIO_CALL_REQUEST},
    {SRVNOTE_AUDIO_CALL_REJECT, UICODE_AUDIO_CALL_REJECT},
    {SRVNOTE_USER_STATUS, UICODE_USER_STATUS},
    {SRVNOTE_GET_MEMBER_LEVEL, UICODE_MEMBER_LEVEL},
    {SRVNOTE_MYGROUP_ITEM, UICODE_MYGROUP_ITEM},
    {SRVNOTE_MYGROUP_INFO, UICODE_MYGROUP_INFO},
    {SRVNOTE_GROUP_MEMBER_ITEM, UICODE_GROUP_MEMBER_ITEM},
    {SRVNOTE_DELETE_GROUP_MEMBER, UICODE_DELETE_GROUP_MEMBER},
    {SRVNOTE_GROUP_MSG, UICODE_GROUP_MSG},
    {SRVNOTE_APPLY_JOIN_GROUP, UICODE_APPLY_JOIN_GROUP},
    {SRVNOTE_ACCEPT_JOIN_GROUP, UICODE_ACCEPT_JOIN_GROUP},
    {SRVNOTE_ADD_GROUP_MEMBER, UICODE_ADD_GROUP_MEMBER},
    {SRVNOTE_EXIT_GROUP, UICODE_EXIT_GROUP},
    {SRVNOTE_GET_UPMAPNUM, UICODE_UPMAPNUM},
    {SRVNOTE_GROUP_MEMBER_IMAGE, UICODE_GROUP_MEMBER_IMAGE},
    {SRVNOTE_GROUP_MEMBER_STATUS, UICODE_GROUP_MEMBER_STATUS},
    {SRVNOTE_ADD_GROUP_MANAGER, UICODE_ADD_GROUP_MANAGER},
    {SRVNOTE_ADD_GROUP_MANAGER_REFUSED, UICODE_ADD_GROUP_MANAGER_REFUSED},
    {SRVNOTE_DEL_GROUP_MANAGER, UICODE_DEL_GROUP_MANAGER},
    {SRVNOTE_JOIN_GROUP_ACCEPTED, UICODE_JOIN_GROUP_ACCEPTED},
    {SRVNOTE_JOIN_GROUP_REJECTED, UICODE_JOIN_GROUP_REJECTED},
    {SRVNOTE_ACCEPT_ADD_GROUP_MEMBER, UICODE_ACCEPT_ADD_GROUP_MEMBER},
    {SRVNOTE_FETCH_GROUP_MEMBER_LIST_END, UICODE_GROUP_MEMBER_LIST_END},
};

// Notifications answered with one server command carrying the notification's data.
struct AnsweredWith {
  int notification;  // SRVNOTE_ value
  int command;       // C2S_ index
};

// Searched after kPassedOn: a type entered in both tables would only be posted, and its command
// never sent.
constexpr AnsweredWith kAnsweredWith[] = {
    {SRVNOTE_NEED_USERINFO, C2S_GET_USERINFO},
    {SRVNOTE_MESSAGE_NEEDS_REPLY, C2S_MESSAGE_REPLY},
    {SRVNOTE_SEND_MESSAGE, C2S_MESSAGE},
    {SRVNOTE_HAS_BULLETIN, C2S_FETCH_BULLETIN},
    {SRVNOTE_GROUP_HAS_BULLETIN, C2S_GROUP_FETCH_BULLETIN},
};

// The prefixes of an automatic reply, UTF-8.
constexpr char kAutoReplyPrefixEnglish[] = "[Automatic reply]";
// Written as UTF-8 byte escapes, so the text does not depend on the encoding of the source file.
// The closing bracket is no hexadecimal digit and so ends the last escape; a letter from a to f or
// a digit there would be read as part of it.
constexpr char kAutoReplyPrefixChinese[] = "[\xE8\x87\xAA\xE5\x8A\xA8\xE5\x9B\x9E\xE5\xA4\x8D]";

// The fields of one bulletin kind: see OnBulletin and OnGroupBulletinItem.
struct BulletinKind {
  // Matched against the notice's type, and stored with the bulletin as its answerType.
  int type;
  BulletinHandleType handleType;
  // The read state the bulletin is stored with: true stores it as already read.
  bool isRead;
  // Whether the sender is moved to contact group 0 when the group it is filed under is not in the
  // group cache.
  bool checkContactGroup;
};

// A type without a row is not stored, though OnBulletin still posts it. The search there keeps the
// last match, so of two rows with the same type the later one would win.
constexpr BulletinKind kBulletinKinds[] = {
    {kSystemNotice, BulletinHandleType::kNoticeOnly, false, false},
    {kSystemCheckedAction, BulletinHandleType::kActionable, false, true},
    {kSystemRequest, BulletinHandleType::kRequest, false, false},
    {kSystemAction, BulletinHandleType::kActionable, false, false},
    {kSystemCheckedReadAction, BulletinHandleType::kActionable, true, true},
    {kSystemCheckedAction2, BulletinHandleType::kActionable, false, true},
};

// How a group notice of this type is handled (kGroupNoticeFirst to kGroupNoticeLast).
BulletinHandleType GroupNoticeHandleType(int type) {
  // The default takes the types of the range that are not named here. OnGroupBulletinItem drops
  // types outside the range before it asks, so they do not end up as actionable.
  switch (type) {
    case kGroupNoticeOnly:
    case kGroupNoticeOnly2:
    case kGroupNoticeGroupLeft:
    case kGroupNoticeGroupClosed:
      return BulletinHandleType::kNoticeOnly;
    case kGroupNoticeRequest:
    case kGroupNoticeRequest2:
      return BulletinHandleType::kRequest;
    default:
      return BulletinHandleType::kActionable;
  }
}

}  // namespace

// Returns kForwarded when a table entry did the work, kHandled when a handler ran (even one that
// found nothing to do) and kNoCase for a type not known here. A new type therefore needs a table
// row or a case, not both.
HandlerOutcome CServerNotifyHandler::Handle(int type, const std::string& data) {
  IMessagePump& bus = context_->Bus();
  // Must come before the table search, which would post the offer at once. A false from
  // OnCallOffered means the offer is already over; it counts as handled and the user interface
  // does not hear of it.
  if ((type == SRVNOTE_PUT_AVCALL || type == SRVNOTE_AUDIO_CALL_REQUEST) &&
      !OnCallOffered(IdOf(data))) {
    return HandlerOutcome::kHandled;
  }
  for (const PassedOn& entry : kPassedOn) {
    if (entry.notification == type) {
      bus.PostToUI(entry.resultCode, data);
      return HandlerOutcome::kForwarded;
    }
  }
  for (const AnsweredWith& entry : kAnsweredWith) {
    if (entry.notification == type) {
      context_->SendRequest(entry.command, data);
      return HandlerOutcome::kForwarded;
    }
  }
  switch (type) {
    case SRVNOTE_FORCED_LOGOUT:
      OnForcedLogout(data);
      break;
    case SRVNOTE_LOGIN_ACCEPTED:
      OnLoginAccepted();
      break;
    case SRVNOTE_RELOGIN_ACCEPTED:
      OnReloginAccepted();
      break;
    case SRVNOTE_LOCAL_USER_INFO:
      OnLocalUserInfo(data);
      break;
    case SRVNOTE_DELETE_FRIEND:
    case SRVNOTE_DELETE_BADUSER:
      OnContactDeleted(type, data);
      break;
    case SRVNOTE_RECENT_CONTACT_UPDATED:
      OnRecentContactUpdated(data);
      break;
    case SRVNOTE_MESSAGE:
      OnMessage(data);
      break;
    case SRVNOTE_LEAVEWORD:
      OnLeaveWord(data);
      break;
    case SRVNOTE_LEAVEWORD_ENDED:
      OnLeaveWordEnded();
      break;
    case SRVNOTE_BULLETIN:
      OnBulletin(data);
      break;
    case SRVNOTE_GROUP_BULLETIN_ITEM:
      OnGroupBulletinItem(data);
      break;
    case SRVNOTE_GET_LEAVE_WORD_GROUP_END:
      OnGetLeaveWordGroupEnd(data);
      break;
    case SRVNOTE_RESERVED_204:
      OnGroupMessagesRead(data);
      break;
    case SRVNOTE_HANGUP_AVCALL:
    case SRVNOTE_AUDIO_CALL_HANGUP:
      OnCallHangUp(type, data);
      break;
    case SRVNOTE_AUDIO_CALL_ACCEPT:
      OnAudioCallAccept(data);
      break;
    case SRVNOTE_ACCEPT_AVCALL:
      // The user interface opens the camera for the call the peer answered: only while it runs.
      if (IsCallRunning(IdOf(data))) context_->Bus().PostToUI(UICODE_ACCEPT_AVCALL, data);
      break;
    case SRVNOTE_AV_RUN_ITEM:
      OnAvRunItem(data);
      break;
    case SRVNOTE_AUDIO_MCU_CHANGE:
    case SRVNOTE_VIDEO_MCU_CHANGE:
      OnMcuChange(type, data);
      break;
    case SRVNOTE_FILE_REQUEST:
      OnFileRequest(data);
      break;
    case SRVNOTE_FILE_ACCEPT:
      OnFileAccept(data);
      break;
    case SRVNOTE_FILE_REJECT:
    case SRVNOTE_FILE_CANCEL:
    case SRVNOTE_FILE_CANCEL_FOR_OFFLINE:
      OnFileEnded(type, data);
      break;
    case SRVNOTE_FILE_ACK:
      OnFileAck(data);
      break;
    case SRVNOTE_FILE_SDP:
      OnFileSdp(data);
      break;
    default:
      // 135, 151, 152, 159, 161, 180, 181, 184, 188 and the types the hub handles itself.
      return HandlerOutcome::kNoCase;
  }
  return HandlerOutcome::kHandled;
}

void CServerNotifyHandler::OnForcedLogout(const std::string& data) {
  // The fetches are stopped before the caches are released, and the login state is posted last,
  // once both calls have returned.
  context_->LeaveWordFetches().Stop();
  context_->ReleaseCacheLogOut();
  context_->Bus().PostToUI(UICODE_LOGIN_STATE, data);
}

// A first login asks for all the lists itself, each with an empty request. After a relogin only
// the settings and the friend list are asked for directly, and FetchAfterLogin sees to the rest.
void CServerNotifyHandler::OnLoginAccepted() {
  if (ICommonSet* commonSet = context_->Caches().GetCommonSet()) commonSet->SaveCommonSet();
  for (int command : {C2S_GET_USERSETTINGS, C2S_FETCH_GROUP_LIST, C2S_FETCH_FRIEND_LIST,
                      C2S_FETCH_RECENT_LIST, C2S_GROUP_FETCH_GROUP_LIST}) {
    context_->SendRequest(command, std::string());
  }
}

void CServerNotifyHandler::OnLocalUserInfo(const std::string& data) {
  // The login is answered: the watchdog stands down.
  if (IC2SConnection* connection = context_->Connection()) connection->StopWatchdog();
  context_->Bus().PostToUI(UICODE_LOCAL_USER_INFO, data);
}

// The contact's unread messages are forgotten before the result is posted, so the user interface
// does not react to the deletion while they still count. Without a chat record store the result is
// posted all the same.
void CServerNotifyHandler::OnContactDeleted(int type, const std::string& data) {
  if (IChatRecord* chats = context_->Chats()) {
    chats->ForgetContactUnread(static_cast<int32_t>(IdOf(data)));
  }
  context_->Bus().PostToUI(
      type == SRVNOTE_DELETE_FRIEND ? UICODE_DELETE_FRIEND : UICODE_DELETE_BADUSER, data);
}

void CServerNotifyHandler::OnRecentContactUpdated(const std::string& data) {
  // The own id is never reported as a recent contact: logged in as 1001, data "1001" posts
  // nothing, while "2002" goes on to the user interface.
  if (IdOf(data) != static_cast<uint32_t>(context_->OwnId())) {
    context_->Bus().PostToUI(UICODE_RECENT_CONTACT_UPDATED, data);
  }
}

// One step of a chain: each message that comes asks for the next, until SRVNOTE_LEAVEWORD_ENDED
// arrives. The request at the end must therefore go out for empty data too, or the remaining
// offline messages would not be fetched.
void CServerNotifyHandler::OnLeaveWord(const std::string& data) {
  context_->LeaveWordFetches().OneToOneCame(platform::MonotonicMicros());
  // Empty for a kept message that was stored before (handed over again): nothing to show.
  if (!data.empty()) {
    msg::ui::Message message;
    pb::Parse(data, &message);
    context_->Bus().PostToUI(UICODE_NEW_MESSAGE, FormatUnsigned(Low32(message.userid())));
  }
  // The offline messages come one per fetch.
  context_->SendRequest(C2S_FETCH_LEAVEWORD, std::string());
}

void CServerNotifyHandler::OnLeaveWordEnded() {
  const LoginFetches::AfterEnd after =
      context_->LeaveWordFetches().OneToOneEnded(platform::MonotonicMicros());
  // One-to-one and group fetches end independently. Whichever end LoginFetches reports as the last
  // one leads to this call, here or in OnGetLeaveWordGroupEnd.
  if (after == LoginFetches::AfterEnd::kAllEnded) context_->MaybeTellLeaveWordFetchesEnded();
}

void CServerNotifyHandler::OnGroupMessagesRead(const std::string& data) {
  if (ICacheMyGroupMsg* groupMsgs = context_->Caches().GetCacheMyGroupMsg()) {
    groupMsgs->MarkGroupMsgsRead(static_cast<int32_t>(IdOf(data)));
  }
  context_->Bus().PostToUI(UICODE_RESERVED_93, data);
}

void CServerNotifyHandler::OnMcuChange(int type, const std::string& data) {
  IRemoteAVChannel* channel = context_->Registry().FindRemoteAVChannel(IdOf(data));
  // The peer's change may come before its channel is made or after the call ended; there is
  // nothing to update then.
  if (channel == nullptr) return;
  if (type == SRVNOTE_AUDIO_MCU_CHANGE) {
    channel->UpdateAudioMcu();
  } else {
    channel->UpdateVideoMcu();
  }
}

// Connects the sending side again, with the same call that OnFileAccept makes when the offer is
// accepted. Both ids of the key are needed to find the channel, since it is registered under the
// peer and the channel id.
void CServerNotifyHandler::OnFileAck(const std::string& data) {
  msg::p2p::FileChannelKey key;
  pb::Parse(data, &key);
  ILocalFileChannel* channel =
      context_->Registry().FindLocalFileChannel(Low32(key.userid()), Low32(key.filechannelid()));
  if (channel != nullptr) channel->Connect();
}

// The counterpart of OnFileAck for the receiving side: it looks among the remote file channels. A
// key without a channel is ignored.
void CServerNotifyHandler::OnFileSdp(const std::string& data) {
  msg::p2p::FileChannelKey key;
  pb::Parse(data, &key);
  IRemoteFileChannel* channel =
      context_->Registry().FindRemoteFileChannel(Low32(key.userid()), Low32(key.filechannelid()));
  if (channel != nullptr) channel->UpdateMcu();
}

// Here the server connection is new but the user is the same, so besides fetching the lists this
// restarts the database threads and tells the server the status the user had before.
void CServerNotifyHandler::OnReloginAccepted() {
  ICacheData& caches = context_->Caches();
  const int ownId = context_->OwnId();
  if (ICachePersonSet* personSet = caches.GetCachePersonSet()) {
    personSet->SetContactReplyFlag({ownId, false});  // clears every contact's flag
  }
  if (ICommonSet* commonSet = caches.GetCommonSet()) commonSet->SaveCommonSet();
  caches.StartDBThreads();

  context_->SendRequest(C2S_GET_USERSETTINGS, std::string());
  // Set before the request is sent, so that the flag is up by the time the first friend can
  // arrive.
  caches.SetFetchingFriends(true);
  context_->SendRequest(C2S_FETCH_FRIEND_LIST, std::string());
  context_->FetchAfterLogin(SwitchContext::LoginKind::kRelogin);

  FriendInfo self;
  if (ILoginUserCache* loginUser = context_->LoginUser()) loginUser->GetSelfInfo(self);
  // The status is swapped only on its way to the server; OnMessage compares the cached value as it
  // is. Without a login user cache, the status of a default FriendInfo is sent.
  context_->SendRequest(C2S_UPDATE_USER_STATUS, NumberToText(SwapAwayBusy(self.onlineStatus)));
}

// Reports the sender to the user interface and, while the user is away or busy, may first answer
// with the automatic reply. The incoming message is parsed only for its sender and its type; it is
// not stored here.
void CServerNotifyHandler::OnMessage(const std::string& data) {
  msg::ui::Message message;
  pb::Parse(data, &message);
  const uint32_t senderId = Low32(message.userid());
  ICacheData& caches = context_->Caches();

  FriendInfo self;
  if (ILoginUserCache* loginUser = context_->LoginUser()) loginUser->GetSelfInfo(self);
  const bool away =
      self.onlineStatus == kOnlineStatusAway || self.onlineStatus == kOnlineStatusBusy;
  // An automatic reply carries type 1 and is never answered, so two absent users do not answer
  // each other for ever.
  ICachePersonSet* personSet = caches.GetCachePersonSet();
  if (away && message.messagetype() != msg::ui::Message::CHATMSG_TEXT_TYPE1 &&
      personSet != nullptr) {
    UserSettingRecord settings;
    personSet->LoadPersonSet(settings);
    // One setting serves both states: the reply is sent for away as well as for busy.
    if (settings.busyAutoReply) {
      const int ownId = context_->OwnId();
      AutoReplyRecord reply;
      if (IAutoReplySet* replies = caches.GetAutoReplySet()) {
        replies->GetCurrentAutoReply(ownId, reply);
      }
      std::string text;
      // The prefix is joined to the text without a space: in language 1033 the text "Back at 3"
      // goes out as "[Automatic reply]Back at 3". Any language but these two gets the text alone.
      switch (caches.GetLanguage()) {
        case 1033:
          text = kAutoReplyPrefixEnglish + reply.text;
          break;
        case 2052:
          text = kAutoReplyPrefixChinese + reply.text;
          break;
        default:
          text = reply.text;
          break;
      }
      // Read once and used for the message, the unsent notice, the chat record and the last chat
      // time, so that all four agree.
      const int time = context_->ServerTime();
      msg::ui::Message answer;
      answer.set_userid(senderId);
      answer.set_msg(text);
      std::string fontFace;
      personSet->GetFontFace(fontFace);
      answer.set_fontface(fontFace);
      answer.set_fontcolor(personSet->GetFontColor());
      answer.set_fontflag(personSet->GetFontFlag());
      answer.set_fontsize(personSet->GetFontSize());
      answer.set_piccount(0);
      answer.set_picname(std::string());
      answer.set_timeclient(time);
      answer.set_messagetype(msg::ui::Message::CHATMSG_TEXT_TYPE1);
      // Made before the message is sent, because the unsent notice has to carry the msgGuid of
      // this very record. The remaining fields are filled in and the record stored only after
      // sending.
      ChatMsgInfo record = context_->NewChatRecord();
      context_->SendUserMessage(C2S_MESSAGE, pb::Serialize(answer),
                                detail::UnsentNoticeOf(record.msgGuid, senderId, 0, text, time));
      record.msgType = CHATMSG_TEXT_TYPE1;
      // Takes the font from the answer just sent, so the stored record shows the reply as the
      // contact sees it.
      CopyLettering(answer, &record);
      record.msg = text;
      record.timeClient = time;
      record.toUid = static_cast<int32_t>(senderId);
      context_->StoreChatRecord(record);
      if (ICacheFriend* friends = context_->Friends()) {
        friends->SetLastChatTime(static_cast<int>(senderId), time);
      }
    }
  }
  // Posted for each message, answered or not, and after the reply was stored. The data is only the
  // sender's id as text, not the message.
  context_->Bus().PostToUI(UICODE_NEW_MESSAGE, FormatUnsigned(senderId));
}

void CServerNotifyHandler::OnBulletin(const std::string& data) {
  msg::ui::SystemMsg notice;
  pb::Parse(data, &notice);
  // Stays null for a type without a row in kBulletinKinds; the notice is then neither stored nor
  // does it move a contact.
  const BulletinKind* kind = nullptr;
  for (const BulletinKind& candidate : kBulletinKinds) {
    if (candidate.type == notice.type()) kind = &candidate;
  }
  if (kind != nullptr) {
    BulletinInfo bulletin;
    bulletin.msgId = notice.msgid();
    bulletin.msgGuid = detail::NewGuidUtf8();
    bulletin.groupId = notice.groupid();
    bulletin.fromUid = static_cast<int32_t>(notice.fromuid());
    bulletin.toUid = context_->OwnId();
    bulletin.addMsg = notice.msg();
    bulletin.userName = notice.fromusername();
    // The notice carries its time as text; the bulletin keeps it as a 32-bit number.
    bulletin.bulletinTime = Atol32(notice.time());
    bulletin.bulletinType = BulletinType::kSystemMessage;
    bulletin.handleType = kind->handleType;
    bulletin.answerType = kind->type;
    bulletin.isRead = kind->isRead;
    if (IBulletinMsg* bulletins = context_->Caches().GetBulletinMsg()) {
      bulletins->AddBulletin(bulletin);
    }
    ICacheFriend* friends = context_->Friends();
    ICacheGroup* contactGroups = context_->Caches().GetCacheGroup();
    // Only the kinds marked for it reach this check, and both caches are needed: one tells the
    // sender's group, the other whether that group exists.
    if (kind->checkContactGroup && friends != nullptr && contactGroups != nullptr) {
      const int fromId = static_cast<int>(notice.fromuid());
      const FriendInfo sender = friends->GetFriendInfo(fromId);
      // With a sender filed under group 7 and no group 7 in the cache, the contact would belong to
      // a group that cannot be found. It is moved to group 0 here and on the server alike, so that
      // the two keep the same grouping.
      if (!contactGroups->HasGroup(sender.groupId)) {
        friends->MoveToContactGroup(fromId, 0);
        msg::ui::UserGroup move;
        move.set_userid(notice.fromuid());
        move.set_groupid(0);
        move.set_message("  ");
        context_->SendRequest(C2S_UPDATE_FRIEND_GROUP, pb::Serialize(move));
      }
    }
  }
  // Comes last, so the bulletin and any move are in the caches before the user interface is told.
  context_->Bus().PostToUI(UICODE_BULLETIN, data);
}

void CServerNotifyHandler::OnGroupBulletinItem(const std::string& data) {
  msg::ui::SystemMsg notice;
  pb::Parse(data, &notice);
  const int type = notice.type();
  // Unlike OnBulletin, which posts unknown types too, this drops a type outside the range
  // completely.
  if (type < kGroupNoticeFirst || type > kGroupNoticeLast) return;
  ICacheData& caches = context_->Caches();
  ICacheMyGroup* groups = caches.GetCacheMyGroup();
  ICacheMyGroupMsg* groupMsgs = caches.GetCacheMyGroupMsg();
  const int32_t groupId = notice.groupid();
  bool store = true;
  // A closed group matters only if the cache has it in category 1; otherwise the notice is
  // dropped, post included. When the user closed the group, no bulletin is stored about the user's
  // own action, but the messages are still marked read and the result is still posted.
  if (type == kGroupNoticeGroupClosed) {
    if (groups == nullptr || groups->IsGroupInCategory1(groupId) == 0) return;
    store = static_cast<uint32_t>(notice.fromuid()) != static_cast<uint32_t>(context_->OwnId());
  }
  if (store) {
    BulletinInfo bulletin;
    bulletin.msgId = notice.msgid();
    bulletin.msgGuid = detail::NewGuidUtf8();
    bulletin.groupId = groupId;
    bulletin.fromUid = static_cast<int32_t>(notice.fromuid());
    bulletin.toUid = context_->OwnId();
    bulletin.addMsg = notice.msg();
    bulletin.userName = notice.fromusername();
    bulletin.groupName = notice.groupname();
    bulletin.bulletinTime = Atol32(notice.time());
    bulletin.bulletinType = BulletinType::kGroupNotice;
    bulletin.handleType = GroupNoticeHandleType(type);
    bulletin.answerType = type;
    bulletin.isRead = false;
    if (IBulletinMsg* bulletins = caches.GetBulletinMsg()) bulletins->AddBulletin(bulletin);
  }
  if (type == kGroupNoticeGroupInfo) {
    msg::ui::MyGroupGetGroupItem item;
    item.set_groupid(groupId);
    context_->SendRequest(C2S_GET_GROUP_INFO, pb::Serialize(item));
  } else if ((type == kGroupNoticeGroupLeft || type == kGroupNoticeGroupClosed) &&
             groupMsgs != nullptr) {
    // A group that was left or closed should not go on counting unread messages, so whatever is
    // still unread is marked read.
    groupMsgs->MarkGroupMsgsRead(groupId);
  }
  context_->Bus().PostToUI(UICODE_GROUP_NOTICE, data);
}

void CServerNotifyHandler::OnGetLeaveWordGroupEnd(const std::string& data) {
  ICacheMyGroupMsg* groupMsgs = context_->Caches().GetCacheMyGroupMsg();
  if (groupMsgs == nullptr) return;
  const int32_t groupId = static_cast<int32_t>(IdOf(data));
  // The end is noted first but acted on last, so that the user interface hears of this group's end
  // before it hears that all fetches ended.
  const LoginFetches::AfterEnd after =
      context_->LeaveWordFetches().GroupEnded(groupId, platform::MonotonicMicros());
  groupMsgs->SetGroupNotifyFlag(groupId, true);
  bool flag = false;
  // Only the return value decides about the post, that is, whether the cache has a flag for this
  // group; the value read into flag is not looked at.
  if (groupMsgs->GetGroupNotifyFlag(groupId, &flag)) {
    context_->Bus().PostToUI(UICODE_LEAVE_WORD_GROUP_END, data);
  }
  if (after == LoginFetches::AfterEnd::kAllEnded) context_->MaybeTellLeaveWordFetchesEnded();
}

// Clears the call on this side only and sends nothing to the peer. That is why EndOpenCallWith can
// use it as well, for a call whose hang-up never came. The call's record and both of its channels
// go, whichever of the two SRVNOTE types came.
void CServerNotifyHandler::OnCallHangUp(int type, const std::string& data) {
  const uint32_t peerId = IdOf(data);
  context_->Bus().PostToUI(
      type == SRVNOTE_HANGUP_AVCALL ? UICODE_HANGUP_AVCALL : UICODE_AUDIO_CALL_HANGUP, data);
  if (ICacheP2P* p2p = context_->P2P()) p2p->RemoveCall(static_cast<int>(peerId));
  IP2PInstanceCache* registry = &context_->Registry();
  registry->RemoveLocalAVChannel(peerId);
  registry->RemoveRemoteAVChannel(peerId);
}

// Decides whether Handle may pass the offer on. The order matters: an old call with this contact
// is ended first, so that its removal cannot take the record of the new offer with it.
bool CServerNotifyHandler::OnCallOffered(uint32_t peerId) {
  EndOpenCallWith(peerId);
  ICacheP2P* p2p = context_->P2P();
  if (p2p == nullptr) return true;
  // The result answers two separate questions: whether the user's own offer to this contact
  // yields, and whether the received one is still to be shown. Both are acted on, so an own offer
  // can be withdrawn even when nothing is shown.
  const ReceivedOffer offer = p2p->ShowReceivedOffer(static_cast<int>(peerId));
  // The user's offer crossed this one and yields: the peer drops it, and is told it is over
  // (its hang-up ends nothing there but the offer).
  if (offer.withdrawOwn) {
    // The command follows the kind of the user's own offer, not that of the received one: an own
    // video offer crossed by an audio offer is ended with C2S_HANGUP_AVCALL.
    context_->SendRequest(offer.ownIsVideo ? C2S_HANGUP_AVCALL : C2S_USER_DATA_AUDIO_CALL_HANGUP,
                          FormatUnsigned(peerId));
  }
  // Whether its hang-up was read while the offer waited in the queue: the offer is over then,
  // and the user interface hears of neither (its record tells of the missed call).
  return offer.show;
}

bool CServerNotifyHandler::IsCallRunning(uint32_t peerId) {
  ICacheP2P* p2p = context_->P2P();
  // Without a P2P cache nothing can tell that the call ended, so it counts as running and its
  // answers are still processed.
  return p2p == nullptr || p2p->IsCallRunning(static_cast<int>(peerId));
}

void CServerNotifyHandler::EndOpenCallWith(uint32_t peerId) {
  // Three states in one value: empty for no open call, false for an open audio call, true for a
  // video call. Test has_value first; a plain test of the optional would be true for an audio call
  // as well.
  const std::optional<bool> isVideo = context_->OpenCallIsVideo(peerId);
  if (!isVideo.has_value()) return;
  // A contact that calls has no call with us: the one still open here is dead (its end never
  // came). It ends as the contact's hang-up ends it; the contact is not told, since it would take
  // a hang-up for one of its new call.
  OnCallHangUp(*isVideo ? SRVNOTE_HANGUP_AVCALL : SRVNOTE_AUDIO_CALL_HANGUP,
               FormatUnsigned(peerId));
}

void CServerNotifyHandler::OnAudioCallAccept(const std::string& data) {
  const uint32_t peerId = IdOf(data);
  // An answer to an offer the user withdrew meanwhile (or that yielded to the peer's) starts
  // nothing: the user interface holds no call, and a channel would keep the microphone open.
  if (!IsCallRunning(peerId)) return;
  context_->Bus().PostToUI(UICODE_AUDIO_CALL_ACCEPT, data);
  if (ICacheP2P* p2p = context_->P2P()) p2p->MarkCallStart(static_cast<int>(peerId));
  // Made before the run item request goes out and started after it. The factory returns null when
  // no channel can be made; then only the start and the opening of the capture are skipped.
  ILocalAVChannel* channel = context_->Peerworks().CreateLocalAVChannel(peerId, CALL_TYPE_AUDIO);
  context_->SendRequest(C2S_USER_DATA_RUN_ITEM_AUDIO, data);
  if (channel != nullptr) {
    channel->Start();
    channel->OpenAudioCapture();
  }
}

void CServerNotifyHandler::OnAvRunItem(const std::string& data) {
  const uint32_t peerId = IdOf(data);
  // The peer's media of a call that ended meanwhile: no channel plays them.
  if (!IsCallRunning(peerId)) return;
  // Holds the peer's channel ids and call type as the cache knows them. The notification itself
  // only names the peer, so the record must already be in the cache for the channel to get the
  // right ids.
  McuCallInfo peer;
  if (ICacheP2P* p2p = context_->P2P()) p2p->GetPeerMcuInfo(static_cast<int>(peerId), &peer);
  // The factory registers the channel.
  context_->Peerworks().CreateRemoteAVChannel(peer.videoChannelId, peer.audioChannelId, peerId,
                                              static_cast<int>(peer.callType));
  // Posted after the factory ran, so the peer's channel is already registered when the user
  // interface reacts.
  context_->Bus().PostToUI(UICODE_AV_RUN_ITEM, data);
}

// An offer ends in one of four ways: a file for the user is put to the user, an unsuitable one is
// refused, a picture already on disk is reported as received, and any other picture is accepted
// and fetched.
void CServerNotifyHandler::OnFileRequest(const std::string& data) {
  msg::p2p::FileChannelKey key;
  pb::Parse(data, &key);
  const uint32_t peerId = Low32(key.userid());
  const uint32_t channelId = Low32(key.filechannelid());
  const int peer = static_cast<int>(peerId);
  const int channel = static_cast<int>(channelId);
  ICacheP2P* p2p = context_->P2P();
  if (p2p == nullptr) return;
  FileChannelRecord offer;
  // The notification carries only the key; the type, name and length on which everything below
  // rests come from the record in the cache.
  p2p->GetIncomingChannel(peer, channel, &offer);
  if (offer.type == P2P_FILE_USER) {
    context_->Bus().PostToUI(UICODE_FILE_REQUEST, data);  // the user decides
    return;
  }
  // Anything else is taken without asking the user, so only a chat picture of a bounded size
  // whose name stays inside the picture folder; everything else is refused.
  std::string folder;
  if (ILoginUserCache* loginUser = context_->LoginUser()) loginUser->GetUserImageFolder(folder);
  Result<std::string> path = SafeFilePath(folder, offer.fileName);
  // All three must hold for a silent accept. A picture of exactly kMaxAutoAcceptedPictureBytes is
  // still taken, one byte more is refused; path is empty when SafeFilePath rejects the name.
  if (offer.type != P2P_FILE_IN_MESSAGE || offer.fileLength > kMaxAutoAcceptedPictureBytes ||
      !path) {
    // The record goes together with the refusal, since no transfer will follow that could remove
    // it later.
    p2p->RemoveIncomingChannel(peer, channel);
    context_->SendRequest(C2S_USER_DATA_FILE_REJECT, data);
    return;
  }
  // Stored before the check for an existing file, so that the record names the path in both cases:
  // for the event posted below and for the receiver.
  p2p->SetIncomingChannelPath(peer, channel, *path);
  // Messages name pictures by their exact name: one already here counts as received.
  if (platform::PathExists(Utf8ToUnicode(*path))) {
    // Takes the same way as a finished transfer, so the peer-to-peer event handler reports the
    // picture and cleans up. No channel is made and no accept is sent, since nothing needs to be
    // transferred.
    context_->Bus().Post(P2PEVT_FILE_RECV_DONE, data);
    return;
  }
  IRemoteFileChannel* receiver =
      context_->Peerworks().CreateRemoteFileChannel(peerId, channelId, P2P_FILE_IN_MESSAGE);
  // Started before the accept goes out, so the receiver is already running when the peer learns
  // that it may send.
  if (receiver != nullptr) receiver->Start();
  context_->SendRequest(C2S_USER_DATA_FILE_ACCEPT, data);
}

void CServerNotifyHandler::OnFileAccept(const std::string& data) {
  msg::p2p::FileChannelKey key;
  pb::Parse(data, &key);
  const uint32_t peerId = Low32(key.userid());
  const uint32_t channelId = Low32(key.filechannelid());
  ICacheP2P* p2p = context_->P2P();
  // An answer to an offer that ended here meanwhile (withdrawn, failed) starts nothing.
  if (p2p == nullptr ||
      !p2p->HasOutgoingChannel(static_cast<int>(peerId), static_cast<int>(channelId))) {
    return;
  }
  FileChannelRecord offer;
  p2p->GetOutgoingChannel(static_cast<int>(peerId), static_cast<int>(channelId), &offer);
  // The user is told only about files the user sent; an accepted chat picture goes on without a
  // result.
  if (offer.type == P2P_FILE_USER) context_->Bus().PostToUI(UICODE_FILE_ACCEPT, data);
  // Separates an offer still waiting for its answer from a transfer under way, even before the
  // first block is asked for. When the server is lost, an accepted offer fails while an unanswered
  // one stays. OnFileEnded takes the mark away again.
  context_->MarkOfferAccepted(peerId, channelId);
  IP2PInstanceCache* registry = &context_->Registry();
  if (ILocalFileChannel* channel = registry->FindLocalFileChannel(peerId, channelId)) {
    channel->Connect();
  }
}

void CServerNotifyHandler::OnFileEnded(int type, const std::string& data) {
  msg::p2p::FileChannelKey key;
  pb::Parse(data, &key);
  const uint32_t peerId = Low32(key.userid());
  const uint32_t channelId = Low32(key.filechannelid());
  ICacheP2P* p2p = context_->P2P();
  IP2PInstanceCache* registry = &context_->Registry();
  // A transfer ends once: a refusal or cancel for one that ended here already (it failed, say,
  // and the peer's answer crossed the failure) tells nothing more. A file offered from here has
  // its channel from the offer to its end; one offered to the user its record from the offer on.
  const int peer = static_cast<int>(peerId);
  const int channel = static_cast<int>(channelId);
  // Channel ids are looked up on both sides, as the notification does not say which side offered
  // the file.
  const bool isSent = registry->FindLocalFileChannel(peerId, channelId) != nullptr;
  // A refusal can only answer a file offered from here, so it never counts for a received one: a
  // SRVNOTE_FILE_REJECT for channel 9 with only an incoming record 9 changes nothing and posts
  // nothing. For the cancels, either the record or the channel is enough.
  const bool isReceived = type != SRVNOTE_FILE_REJECT &&
                          ((p2p != nullptr && p2p->HasIncomingChannel(peer, channel)) ||
                           registry->FindRemoteFileChannel(peerId, channelId) != nullptr);
  if (!isSent && !isReceived) return;
  // Each channel goes before its record, which its progress reports would make again.
  registry->RemoveLocalFileChannel(peerId, channelId);
  if (p2p != nullptr) p2p->RemoveOutgoingChannel(peer, channelId);
  context_->ForgetOfferAccepted(peerId, channelId);
  int resultCode = UICODE_FILE_REJECT;
  // Only the two cancels also clear the receiving side; after a refusal an incoming transfer with
  // the same ids stays as it is.
  if (type != SRVNOTE_FILE_REJECT) {
    registry->RemoveRemoteFileChannel(peerId, channelId);
    if (p2p != nullptr) p2p->RemoveIncomingChannel(peer, channelId);
    resultCode = type == SRVNOTE_FILE_CANCEL ? UICODE_FILE_CANCEL : UICODE_FILE_CANCEL_FOR_OFFLINE;
  }
  context_->Bus().PostToUI(resultCode, data);
}

}  // namespace velotrix
