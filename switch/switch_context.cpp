/*
 * Gives the switch's handlers shared steps for sending requests, keeping message records in step
 * with what was really sent, updating contacts and following the fetches after a login. A user
 * message travels with a notice that holds enough of its record to remove that record again, or to
 * store it anew later. Records held at a logout are removed and kept in memory until they are
 * stored back. After a login the fetches go out in a fixed order, and one UI notice closes the
 * leave-word part, either when the last awaited fetch ends or when they have been silent too long.
 */
#include "switch_context.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "peerworks_access.h"
#include "platform/clock.h"
#include "platform/work_signal.h"
#include "public/bus_codes.h"
#include "public/number_text.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "public/text_helpers.h"
#include "public/time_helpers.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/chat_record.h"
#include "stowbase/datato_db.h"
#include "stowbase/lettering.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "uplinker/c2s_commands.h"
#include "uplinker/c2s_connection.h"

namespace velotrix {

// Clears whatever was still awaited and starts the silence clock at nowMicros. It must run before
// fetches are registered, since it would wipe them.
void LoginFetches::Start(uint64_t nowMicros) {
  Stop();
  lastProgressMicros_ = nowMicros;
}

void LoginFetches::Stop() {
  isOneToOneWaiting_ = false;
  groupsWaiting_.clear();
}

// Part of the one-to-one answer arrived. It pushes the deadline back only while that fetch is
// awaited, so a stray answer can't prolong the wait for groups.
void LoginFetches::OneToOneCame(uint64_t nowMicros) {
  if (isOneToOneWaiting_) lastProgressMicros_ = nowMicros;
}

// The exchange clears the flag and hands over its old value, so a second end for the same fetch
// reports kNotFollowed.
LoginFetches::AfterEnd LoginFetches::OneToOneEnded(uint64_t nowMicros) {
  return Ended(std::exchange(isOneToOneWaiting_, false), nowMicros);
}

LoginFetches::AfterEnd LoginFetches::GroupEnded(int32_t groupId, uint64_t nowMicros) {
  return Ended(groupsWaiting_.erase(groupId) != 0, nowMicros);
}

// Shared tail of both end events; the caller has already removed the fetch. With one-to-one and
// group 12 awaited, the end of group 12 gives kOneEnded and the following one-to-one end gives
// kAllEnded. An end nobody awaited leaves the clock alone.
LoginFetches::AfterEnd LoginFetches::Ended(bool wasWaiting, uint64_t nowMicros) {
  if (!wasWaiting) return AfterEnd::kNotFollowed;
  lastProgressMicros_ = nowMicros;
  return IsRunning() ? AfterEnd::kOneEnded : AfterEnd::kAllEnded;
}

// The limit counts from the last progress, not from the start, so a long but active fetch isn't
// cut off. The milliseconds are widened to 64 bits before being turned into microseconds.
uint64_t LoginFetches::GiveUpMicros() const {
  return IsRunning() ? lastProgressMicros_ + uint64_t{kLoginFetchSilenceMs} * 1000
                     : platform::kNoDeadline;
}

// Returns what was still awaited, comma-separated: "one-to-one,12" when both are open, "12" for
// the group alone. The text has to be built before Stop() empties the state.
std::string LoginFetches::GiveUp() {
  std::string running = isOneToOneWaiting_ ? "one-to-one" : "";
  for (int32_t groupId : groupsWaiting_) {
    if (!running.empty()) running += ",";
    running += std::to_string(groupId);
  }
  Stop();
  return running;
}

SwitchContext::SwitchContext(const SwitchLinks& links, IC2SConnection* connection)
    : links_(links), connection_(connection) {}

// Without a connection the request is dropped and the caller isn't told.
void SwitchContext::SendRequest(int command, const std::string& payload) {
  if (connection_ != nullptr) connection_->SendRequest(command, payload);
}

void SwitchContext::SendUserMessage(int command, const std::string& payload,
                                    const UnsentNotice& notice) {
  if (connection_ == nullptr) return;
  // The notice is completed before the connection gets it, while the payload is at hand; the
  // record can later be restored from the notice alone.
  connection_->SendUserMessage(command, payload,
                               detail::WithRecordOf(notice, command, payload, OwnId()));
}

namespace {

// The parse result is ignored, so a caller may get empty fields and must cope with them, as
// RemoveRecord does with an empty GUID.
msg::sw::UnsentMessage UnsentMessageOf(const UnsentNotice& notice) {
  msg::sw::UnsentMessage message;
  (void)pb::Parse(notice.data, &message);
  return message;
}

// The fields a chat record and a group record share with the message they store.
template <typename Record>
void CopyMessageText(const msg::sw::UnsentMessage& message, Record* record) {
  record->msgType = message.msgtype();
  record->msgGuid = message.msgguid();
  record->timeClient = message.timeclient();
  CopyLettering(message, record);
  record->msg = message.msg();
  record->picPathName = message.picpathname();
}

}  // namespace

// Takes the message's record out and tells the UI. A message whose GUID is among those set aside
// had its removal queued by SetHeldRecordsAside, so only the UI notice remains to be posted.
void SwitchContext::TellNotSent(const UnsentNotice& notice) {
  const std::string guid = UnsentMessageOf(notice).msgguid();
  const bool leftAtLogout = std::ranges::any_of(heldAside_, [&](const UnsentNotice& held) {
    return UnsentMessageOf(held).msgguid() == guid;
  });
  if (!leftAtLogout) RemoveRecord(notice);
  links_.bus->PostToUI(notice.code, notice.data);
}

// Queues the removal of each record but keeps its notice, from which StoreHeldRecords can rebuild
// it. Repeated calls add to the list.
void SwitchContext::SetHeldRecordsAside(const std::vector<UnsentNotice>& held) {
  for (const UnsentNotice& notice : held) {
    RemoveRecord(notice);
    heldAside_.push_back(notice);
  }
}

void SwitchContext::RemoveRecord(const UnsentNotice& notice) {
  const msg::sw::UnsentMessage message = UnsentMessageOf(notice);
  // The provider of the queues may be unset or return null; then, as with an empty GUID, there is
  // nothing that can be removed.
  IDatatoDB* queues = links_.writeQueues ? links_.writeQueues() : nullptr;
  if (message.msgguid().empty() || queues == nullptr) return;
  // Queued only, as the record itself was: the caches' delete by GUID also deletes at once, on
  // this thread, which waits for a file another program holds (seconds per message, at the end of
  // a session that must end within a few). Nothing of a sent record stays in memory, and a read
  // sees what was queued before it. Should the end of the session give the removal up, the record
  // stays in the file looking delivered: the label tells the user which one.
  const std::string when =
      UnicodeToUtf8(FormatTimestamp(static_cast<uint32_t>(message.timeclient())));
  // A non-zero group id marks a group message, here and in StoreHeldRecords. The label reads like
  // "to group 7 at" plus the time, or just "to group 7" if the time formats to nothing.
  const std::string to = message.groupid() != 0 ? "to group " + std::to_string(message.groupid())
                                                : "to " + std::to_string(message.userid());
  queues->QueueItem({message.groupid() != 0 ? DBW_DELETE_GROUP_MSG : DBW_DELETE_CHAT_MSG,
                     message.msgguid(), when.empty() ? to : to + " at " + when});
}

// Writes the records set aside back through the caches. The exchange empties the list before the
// first record is stored, so a second call stores none of them twice.
void SwitchContext::StoreHeldRecords() {
  for (const UnsentNotice& notice : std::exchange(heldAside_, {})) {
    const msg::sw::UnsentMessage message = UnsentMessageOf(notice);
    if (message.groupid() != 0) {
      ICacheMyGroupMsg* groupMsgs = links_.caches->GetCacheMyGroupMsg();
      if (groupMsgs == nullptr) continue;
      GroupMsgInfo record;
      record.groupId = static_cast<int32_t>(message.groupid());
      // The sender noted at sending time wins; the present login user is used only when the notice
      // carries none.
      record.sendUserId = message.has_fromuid() ? static_cast<int32_t>(message.fromuid()) : OwnId();
      record.msgId = groupMsgs->NextGroupMsgId();
      CopyMessageText(message, &record);
      record.isRead = true;
      groupMsgs->QueueGroupMessage(record);
      continue;
    }
    // NewChatRecord supplies a fresh message id and a new GUID. CopyMessageText must come after
    // it, as it puts the message's own GUID back, by which the record can be found and removed;
    // the fresh id stays.
    ChatMsgInfo record = NewChatRecord();
    CopyMessageText(message, &record);
    if (message.has_fromuid()) record.fromUid = static_cast<int32_t>(message.fromuid());
    record.toUid = static_cast<int32_t>(message.userid());
    StoreChatRecord(record);
  }
}

// The cache is dereferenced unchecked, so peerworks must be set and must return one.
IP2PInstanceCache& SwitchContext::Registry() { return *links_.peerworks->GetP2PInstanceCache(); }

// Gives no value when there is neither a remote nor a local channel for the peer, which is
// different from false, an open call that isn't video. A remote channel knows its kind itself;
// with only a local one the recorded call information has to answer.
std::optional<bool> SwitchContext::OpenCallIsVideo(uint32_t peerId) {
  IP2PInstanceCache& registry = Registry();
  if (IRemoteAVChannel* remote = registry.FindRemoteAVChannel(peerId)) return remote->IsVideoCall();
  if (registry.FindLocalAVChannel(peerId) == nullptr) return std::nullopt;
  // The own end's kind, recorded as it was made; else the peer's call information.
  McuCallInfo own;
  McuCallInfo peer;
  if (ICacheP2P* p2p = P2P()) {
    p2p->GetLocalMcuInfo(static_cast<int>(peerId), &own);
    p2p->GetPeerMcuInfo(static_cast<int>(peerId), &peer);
  }
  // An own callType of 0 counts as not recorded, and the peer's value then decides.
  return (own.callType != 0 ? own.callType : peer.callType) == CALL_TYPE_VIDEO;
}

ILoginUserCache* SwitchContext::LoginUser() { return links_.caches->GetLoginUserCache(); }
ICacheFriend* SwitchContext::Friends() { return links_.caches->GetCacheFriend(); }
IChatRecord* SwitchContext::Chats() { return links_.caches->GetChatRecord(); }
ICacheP2P* SwitchContext::P2P() { return links_.caches->GetCacheP2P(); }

// Returns 0 when there is no login user cache, so callers can't take the result for a real id
// unchecked.
int SwitchContext::OwnId() {
  ILoginUserCache* loginUser = LoginUser();
  return loginUser == nullptr ? 0 : loginUser->GetUserID();
}

int SwitchContext::ServerTime() {
  ILoginUserCache* loginUser = LoginUser();
  return loginUser == nullptr ? 0 : loginUser->GetServerTime();
}

// Prepares an outgoing record, already marked read, without storing it; the caller fills in the
// rest and calls StoreChatRecord.
ChatMsgInfo SwitchContext::NewChatRecord() {
  ChatMsgInfo record;
  record.isRead = true;
  record.msgGuid = detail::NewGuidUtf8();
  record.fromUid = OwnId();
  if (IChatRecord* chats = Chats()) record.msgId = chats->NextChatMsgId();
  return record;
}

void SwitchContext::StoreChatRecord(const ChatMsgInfo& record) {
  if (IChatRecord* chats = Chats()) chats->AddChatMessage(record);
}

void SwitchContext::ContactSteps(uint32_t peerId, int time) {
  if (ICacheFriend* friends = Friends()) {
    friends->SetLastChatTime(static_cast<int>(peerId), time);
    friends->AddRecentContact(static_cast<int>(peerId));
  }
  // Posted after the cache is updated, so that a listener reading the contacts finds the new
  // entry. It goes out even when there is no friend cache.
  links_.bus->PostNumber(SRVNOTE_RECENT_CONTACT_UPDATED, peerId);
}

// Same steps as ContactSteps, but the notice carries the caller's text unchanged instead of the
// number.
void SwitchContext::ContactStepsWithText(uint32_t peerId, int time, const std::string& peerText) {
  if (ICacheFriend* friends = Friends()) {
    friends->SetLastChatTime(static_cast<int>(peerId), time);
    friends->AddRecentContact(static_cast<int>(peerId));
  }
  links_.bus->Post(SRVNOTE_RECENT_CONTACT_UPDATED, peerText);
}

namespace {

uint64_t OfferKey(uint32_t peerId, uint32_t channelId) {
  // Peer in the upper 32 bits, channel in the lower, so each pair has its own key: peer 1 with
  // channel 2 gives 4294967298. The peer id must be widened first, as shifting a 32-bit value by
  // 32 is undefined.
  return uint64_t{peerId} << 32 | channelId;
}

}  // namespace

void SwitchContext::MarkOfferAccepted(uint32_t peerId, uint32_t channelId) {
  acceptedOffers_.insert(OfferKey(peerId, channelId));
}

bool SwitchContext::IsOfferAccepted(uint32_t peerId, uint32_t channelId) const {
  return acceptedOffers_.contains(OfferKey(peerId, channelId));
}

void SwitchContext::ForgetOfferAccepted(uint32_t peerId, uint32_t channelId) {
  acceptedOffers_.erase(OfferKey(peerId, channelId));
}

namespace {

// One fetch of those that follow a login.
enum class LoginFetch { kBulletins, kMemberLists, kGroupNotices, kLeaveWordChats, kOfflineFiles };

// The orders of the two logins: the user interface's load after a first login, and the re-login
// after a lost connection.
constexpr LoginFetch kFirstLoginFetches[] = {LoginFetch::kBulletins, LoginFetch::kMemberLists,
                                             LoginFetch::kGroupNotices, LoginFetch::kLeaveWordChats,
                                             LoginFetch::kOfflineFiles};
// Member lists are left out here, so a re-login neither marks the groups nor asks for their
// members.
constexpr LoginFetch kReloginFetches[] = {LoginFetch::kBulletins, LoginFetch::kOfflineFiles,
                                          LoginFetch::kLeaveWordChats, LoginFetch::kGroupNotices};

}  // namespace

// Sends the fetches in the order for this kind of login, then asks for the leave words of each
// group. Only the leave-word fetches are registered in loginFetches_; the others are sent and not
// followed.
void SwitchContext::FetchAfterLogin(LoginKind kind) {
  // The fetches of an earlier login (a lost connection's died with it) are forgotten.
  loginFetches_.Start(platform::MonotonicMicros());
  ICacheMyGroup* groups = links_.caches->GetCacheMyGroup();
  std::vector<MyGroupInfo> myGroups;
  const std::span<const LoginFetch> order = kind == LoginKind::kFirst
                                                ? std::span<const LoginFetch>(kFirstLoginFetches)
                                                : std::span<const LoginFetch>(kReloginFetches);
  for (const LoginFetch fetch : order) {
    switch (fetch) {
      case LoginFetch::kBulletins:
        SendRequest(C2S_FETCH_BULLETIN, std::string());
        break;
      case LoginFetch::kMemberLists:
        if (groups == nullptr) break;
        groups->GetMyGroups(myGroups);
        for (const MyGroupInfo& group : myGroups) {
          groups->SetGroupMarked(group.groupId, true);
          SendRequest(C2S_FETCH_GROUP_MEMBER_LIST, NumberToText(group.groupId));
        }
        break;
      case LoginFetch::kGroupNotices:
        SendRequest(C2S_GROUP_FETCH_BULLETIN, std::string());
        break;
      case LoginFetch::kLeaveWordChats:
        AskLeaveWordChats();
        break;
      case LoginFetch::kOfflineFiles:
        SendRequest(C2S_GET_OFFLINE_FILE, std::string());
        break;
    }
  }
  // Read again: the server side may have changed the list meanwhile.
  myGroups.clear();
  if (groups != nullptr) groups->GetMyGroups(myGroups);
  for (const MyGroupInfo& group : myGroups) AskLeaveWordOfGroup(group.groupId);
  // If nothing is awaited at this point, no later end would trigger the notice, so it is checked
  // here as well.
  MaybeTellLeaveWordFetchesEnded();
}

// The fetch is registered even if SendRequest had no connection to use; the silence limit then
// ends the wait.
void SwitchContext::AskLeaveWordChats() {
  SendRequest(C2S_FETCH_LEAVEWORD, std::string());
  loginFetches_.AskedOneToOne();
}

void SwitchContext::AskLeaveWordOfGroup(int32_t groupId) {
  SendRequest(C2S_GET_LEAVE_WORD_GROUP, NumberToText(groupId));
  if (ICacheMyGroupMsg* groupMsgs = links_.caches->GetCacheMyGroupMsg()) {
    groupMsgs->SetGroupNotifyFlag(groupId, false);
  }
  loginFetches_.AskedGroup(groupId);
}

// Empty text tells the UI that the fetches ended by themselves; MaybeGiveUpLeaveWordFetches sends
// the same code with the list of those still open.
void SwitchContext::MaybeTellLeaveWordFetchesEnded() {
  if (!loginFetches_.IsRunning()) links_.bus->PostToUI(UICODE_LOGIN_FETCH_ENDED, std::string());
}

// Meant to be called repeatedly, as it does nothing before the deadline. With nothing awaited it
// relies on kNoDeadline lying beyond the clock's readings. GiveUp also clears the state, so the
// notice isn't repeated on the next call.
void SwitchContext::MaybeGiveUpLeaveWordFetches() {
  if (platform::MonotonicMicros() < loginFetches_.GiveUpMicros()) return;
  links_.bus->PostToUI(UICODE_LOGIN_FETCH_ENDED, loginFetches_.GiveUp());
}

namespace detail {

std::string NewGuidUtf8() { return UnicodeToUtf8(NewGuidText()); }

uint32_t IdOf(const std::string& text) { return Strtoul32(text); }

uint32_t NewChannelId() { return GetDistinctMicroseconds(); }

// Builds the first form of the notice, with GUID, addressee, text and client time. Message type,
// lettering, pictures and sender are added by WithRecordOf when the message is sent.
UnsentNotice UnsentNoticeOf(const std::string& msgGuid, uint32_t userId, uint32_t groupId,
                            const std::string& text, int32_t timeClient) {
  msg::sw::UnsentMessage message;
  message.set_msgguid(msgGuid);
  message.set_userid(userId);
  message.set_groupid(groupId);
  message.set_msg(text);
  message.set_timeclient(timeClient);
  return {UICODE_MESSAGE_NOT_SENT, pb::Serialize(message)};
}

// The lettering and pictures a sent chat or group message gives its record.
template <typename Message>
void CopyLetteringAndPictures(const Message& message, msg::sw::UnsentMessage* record) {
  CopyLettering(message, record);
  record->set_picpathname(message.picname());
}

// Adds to the notice what only the payload knows, keeping the fields it already has. Data that
// doesn't parse, or a command other than the two message commands, gives the notice back
// unchanged.
UnsentNotice WithRecordOf(const UnsentNotice& notice, int command, const std::string& payload,
                          int32_t ownId) {
  msg::sw::UnsentMessage record;
  if (!pb::Parse(notice.data, &record)) return notice;
  if (command == C2S_MESSAGE) {
    msg::ui::Message message;
    (void)pb::Parse(payload, &message);
    record.set_msgtype(message.messagetype());
    CopyLetteringAndPictures(message, &record);
  } else if (command == C2S_GROUP_MSG) {
    msg::ui::MyGroupChatMessage message;
    (void)pb::Parse(payload, &message);
    // The group payload isn't asked for a type; its records get 0.
    record.set_msgtype(0);
    CopyLetteringAndPictures(message, &record);
  } else {
    return notice;
  }
  // Setting the sender here is what lets StoreHeldRecords credit the message to the account that
  // sent it, whoever is logged in by then.
  record.set_fromuid(static_cast<uint32_t>(ownId));
  return {notice.code, pb::Serialize(record)};
}

}  // namespace detail
}  // namespace velotrix
