#include "switch_context.h"

#include "peerworks_access.h"
#include "public/bus_codes.h"
#include "public/number_text.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "public/text_helpers.h"
#include "public/time_helpers.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/chat_record.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "uplinker/c2s_commands.h"
#include "uplinker/c2s_connection.h"

namespace velotrix {

GroupFetches::AfterEnd GroupFetches::Ended(int32_t groupId) {
  if (waiting_.erase(groupId) == 0) return AfterEnd::kNotFollowed;
  return waiting_.empty() ? AfterEnd::kAllEnded : AfterEnd::kGroupEnded;
}

SwitchContext::SwitchContext(const SwitchLinks& links, IC2SConnection* connection)
    : links_(links), connection_(connection) {}

void SwitchContext::SendRequest(int command, const std::string& payload) {
  if (connection_ != nullptr) connection_->SendRequest(command, payload);
}

void SwitchContext::SendUserMessage(int command, const std::string& payload,
                                    const UnsentNotice& notice) {
  if (connection_ != nullptr) connection_->SendUserMessage(command, payload, notice);
}

IP2PInstanceCache& SwitchContext::Registry() { return *links_.peerworks->GetP2PInstanceCache(); }

std::optional<bool> SwitchContext::HeldCallIsVideo(uint32_t peerId) {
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
  return (own.callType != 0 ? own.callType : peer.callType) == CALL_TYPE_VIDEO;
}

ILoginUserCache* SwitchContext::LoginUser() { return links_.caches->GetLoginUserCache(); }
ICacheFriend* SwitchContext::Friends() { return links_.caches->GetCacheFriend(); }
IChatRecord* SwitchContext::Chats() { return links_.caches->GetChatRecord(); }
ICacheP2P* SwitchContext::P2P() { return links_.caches->GetCacheP2P(); }

int SwitchContext::OwnId() {
  ILoginUserCache* loginUser = LoginUser();
  return loginUser == nullptr ? 0 : loginUser->GetUserID();
}

int SwitchContext::ServerTime() {
  ILoginUserCache* loginUser = LoginUser();
  return loginUser == nullptr ? 0 : loginUser->GetServerTime();
}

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
  links_.bus->PostNumber(SRVNOTE_RECENT_CONTACT_UPDATED, peerId);
}

void SwitchContext::ContactStepsWithText(uint32_t peerId, int time, const std::string& peerText) {
  if (ICacheFriend* friends = Friends()) {
    friends->SetLastChatTime(static_cast<int>(peerId), time);
    friends->AddRecentContact(static_cast<int>(peerId));
  }
  links_.bus->Post(SRVNOTE_RECENT_CONTACT_UPDATED, peerText);
}

void SwitchContext::AskKeptGroupMessages(int32_t groupId) {
  SendRequest(C2S_GET_LEAVE_WORD_GROUP, NumberToText(groupId));
  if (ICacheMyGroupMsg* groupMsgs = links_.caches->GetCacheMyGroupMsg()) {
    groupMsgs->SetGroupNotifyFlag(groupId, false);
  }
  groupFetches_.Asked(groupId);
}

void SwitchContext::MaybeTellGroupFetchesEnded() {
  if (!groupFetches_.IsRunning()) links_.bus->PostToUI(UICODE_GROUP_FETCH_ENDED, std::string());
}

namespace detail {

std::string NewGuidUtf8() { return UnicodeToUtf8(NewGuidText()); }

uint32_t IdOf(const std::string& text) { return Strtoul32(text); }

uint32_t NewChannelId() { return GetDistinctMicroseconds(); }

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

}  // namespace detail
}  // namespace velotrix
