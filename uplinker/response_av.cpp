// Call signalling through the server: the video call commands, the USER_DATA dispatcher with its
// sub-command table, the audio call sub-commands, the relays of a running call and the shake.
#include <string>

#include "c2s_response_decoder.h"
#include "public/bus_codes.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/chat_record.h"
#include "stowbase/friend_info.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "stowbase/message_records.h"

namespace velotrix {

using D = C2SResponseDecoder;

namespace {

McuAddress ReadRelay(const C2SPacket& packet) {
  McuAddress relay;
  relay.ip0 = packet.GetUInt("ip0");
  relay.ip1 = packet.GetUInt("ip1");
  relay.ip2 = packet.GetUInt("ip2");
  relay.port = packet.GetUShort("port");
  return relay;
}

// One end of the sender's call read from the server, on the blackboard that the Switch's ends
// share (without one the end counts as first, as before any call was followed). A late end
// (IsLateCallEnd: another end came first, the user's own, a stall, the peer gone offline, or the
// end is of an earlier call) leaves no record and is not told: the call's first end did both.
CallEndResult EndCallOf(ICacheP2P* p2p, uint32_t sender, CallEndKind kind) {
  return p2p == nullptr ? UnfollowedCallEnd(kind) : p2p->EndCall(static_cast<int>(sender), kind);
}

// The sender's offer on the blackboard: false when it yields to the user's own offer, which
// crossed it and stands; it is then dropped (no record, nothing told), as the sender withdraws it.
bool FollowOffer(ICacheP2P* p2p, ILoginUserCache* loginUser, uint32_t sender, bool isVideo) {
  if (p2p == nullptr) return true;
  const int ownId = loginUser == nullptr ? 0 : loginUser->GetUserID();
  return p2p->OfferCall(static_cast<int>(sender), /*made=*/false, isVideo, ownId) ==
         OfferTaken::kFollowed;
}

}  // namespace

McuCallInfo D::ReadRunItem(const C2SPacket& packet) {
  McuCallInfo call;
  call.callType = packet.GetUShort("calltype");
  call.audioChannelId = packet.GetUInt("audiochannelid");
  call.videoChannelId = packet.GetUInt("videochannelid");
  call.audioMcuIp0 = packet.GetUInt("audiomcuip0");
  call.audioMcuIp1 = packet.GetUInt("audiomcuip1");
  call.audioMcuIp2 = packet.GetUInt("audiomcuip2");
  call.audioMcuPort = packet.GetUShort("audiomcuport");
  call.videoMcuIp0 = packet.GetUInt("videomcuip0");
  call.videoMcuIp1 = packet.GetUInt("videomcuip1");
  call.videoMcuIp2 = packet.GetUInt("videomcuip2");
  call.videoMcuPort = packet.GetUShort("videomcuport");
  return call;
}

void D::MarkSenderOnline(uint32_t sender) {
  ICacheFriend* friends = Friends();
  const int id = static_cast<int>(sender);
  if (!friends->IsKnown(id) || friends->GetFriendInfo(id).onlineStatus != kOnlineStatusOffline) {
    return;
  }
  friends->SetOnlineStatus(id, kOnlineStatusOnline);
  bus_->PostNumber(SRVNOTE_USER_CHANGED, sender);
}

int32_t D::StoreCallRecord(const C2SPacket& packet, int32_t msgType, ChatHandleType handleType,
                           int32_t chatTime) {
  IChatRecord* chats = Chats();
  ChatMsgInfo record;
  record.msgType = msgType;
  record.handleType = handleType;
  record.chatTime = chatTime;
  record.isRead = false;
  record.msgGuid = NewGuidUtf8();
  record.timeClient = ServerTime();
  record.fromUid = static_cast<int32_t>(packet.GetUInt("fromuid"));
  record.toUid = static_cast<int32_t>(packet.GetUInt("touid"));
  record.msgId = chats->NextChatMsgId();
  chats->AddChatMessage(record);
  return record.timeClient;
}

void D::TouchRecentContact(const C2SPacket& packet, int32_t time, bool postAsNumber) {
  ICacheFriend* friends = Friends();
  const uint32_t sender = packet.GetUInt("fromuid");
  friends->SetLastChatTime(static_cast<int>(sender), time);
  friends->AddRecentContact(static_cast<int>(sender));
  if (postAsNumber) {
    bus_->PostNumber(SRVNOTE_RECENT_CONTACT_UPDATED, sender);
  } else {
    bus_->Post(SRVNOTE_RECENT_CONTACT_UPDATED, packet.GetString("fromuid"));
  }
}

void D::PostOffer(int type, const std::string& peerText) {
  // Its withdrawal may come in the same read: the Switch reads the two together (ReadBatchBus).
  readBus_.Hold();
  bus_->Post(type, peerText);
}

// The video call commands.

void D::OnPutAvcall(const C2SPacket& packet) {
  const uint32_t sender = packet.GetUInt("fromuid");
  if (!Friends() || !Chats() || IsRefusedSender(sender)) return;
  if (!FollowOffer(P2P(), LoginUser(), sender, /*isVideo=*/true)) return;
  const int32_t time = StoreCallRecord(packet, CHATMSG_AVCALL, ChatHandleType::kOffered, 0);
  PostOffer(SRVNOTE_PUT_AVCALL, packet.GetString("fromuid"));
  TouchRecentContact(packet, time, false);
}

void D::OnAcceptAvcall(const C2SPacket& packet) {
  const uint32_t sender = packet.GetUInt("fromuid");
  if (!Friends() || IsRefusedSender(sender)) return;
  MarkSenderOnline(sender);
  if (ICacheP2P* p2p = P2P()) p2p->AnswerCall(static_cast<int>(sender));
  bus_->PostNumber(SRVNOTE_ACCEPT_AVCALL, sender);
}

void D::OnRejectAvcall(const C2SPacket& packet) {
  const uint32_t sender = packet.GetUInt("fromuid");
  if (!Friends() || !Chats() || IsRefusedSender(sender)) return;
  MarkSenderOnline(sender);
  const CallEndResult ended = EndCallOf(P2P(), sender, CallEndKind::kPeerReject);
  if (IsLateCallEnd(ended.end)) return;
  const int32_t time = StoreCallRecord(packet, CHATMSG_AVCALL, ended.handleType, 0);
  bus_->PostNumber(SRVNOTE_REJECT_AVCALL, sender);
  TouchRecentContact(packet, time, true);
}

void D::OnHangupAvcall(const C2SPacket& packet) {
  const uint32_t sender = packet.GetUInt("fromuid");
  if (!Friends() || !Chats() || !P2P() || IsRefusedSender(sender)) return;
  const CallEndResult ended = EndCallOf(P2P(), sender, CallEndKind::kPeerHangUp);
  MarkSenderOnline(sender);
  if (IsLateCallEnd(ended.end)) return;
  const int32_t time = StoreCallRecord(packet, CHATMSG_AVCALL, ended.handleType, ended.seconds);
  // An offer still on its way to the user interface ends here: it is never shown, and neither is
  // its end; its record tells of the missed call.
  if (ended.end == CallEnd::kFirst) bus_->Post(SRVNOTE_HANGUP_AVCALL, packet.GetString("fromuid"));
  TouchRecentContact(packet, time, false);
}

// USER_DATA.

void D::OnUserData(const C2SPacket& packet) {
  // Every sub-command may touch these; a root without them takes none.
  if (!Friends() || !Chats() || !P2P() || !LoginUser()) return;
  const uint32_t sender = packet.GetUInt("fromuid");
  if (IsRefusedSender(sender)) return;
  MarkSenderOnline(sender);

  const uint16_t subcmd = packet.GetUShort("subcmd");
  if (subcmd == 1) {
    const std::string msgtype = packet.GetString("msgtype");
    if (msgtype == "key_input") {
      OnUserDataKeyInput(packet);
    } else if (msgtype == "shake") {
      OnUserDataShake(packet);
    } else if (msgtype == "run_item") {
      OnUserDataRunItem(packet);
    } else if (msgtype == "video_mcu_change") {
      OnUserDataVideoMcuChange(packet);
    } else if (msgtype == "audio_mcu_change") {
      OnUserDataAudioMcuChange(packet);
    } else if (msgtype == "file_ack") {
      OnUserDataFileAck(packet);
    } else if (msgtype == "file_sdp") {
      OnUserDataFileSdp(packet);
    } else if (msgtype == "file_ok") {
      OnUserDataFileOk(packet);
    } else if (msgtype == "file_start") {
      OnUserDataFileStart(packet);
    }
    return;
  }
  switch (subcmd) {
    case 2:
      OnUserDataFileRequest(packet);
      break;
    case 3:
      OnUserDataFileAccept(packet);
      break;
    case 4:
      OnUserDataFileReject(packet);
      break;
    case 5:
      OnUserDataFileCancel(packet);
      break;
    case 8:
      OnUserDataAudioCallRequest(packet);
      break;
    case 9:
      OnUserDataAudioCallAccept(packet);
      break;
    case 10:
      OnUserDataAudioCallReject(packet);
      break;
    case 11:
      OnUserDataAudioCallHangup(packet);
      break;
    case 13:
      OnUserDataP2P(packet);
      break;
    default:
      // 6 ("data_ack", "data_sdp", "data_ok") and every other sub-command: nothing.
      break;
  }
}

void D::OnUserDataShake(const C2SPacket& packet) {
  ChatMsgInfo shake;
  shake.msgType = CHATMSG_SHAKE;
  shake.isRead = true;
  shake.msgGuid = NewGuidUtf8();
  shake.timeClient = static_cast<int32_t>(packet.GetUInt("time"));
  shake.fromUid = static_cast<int32_t>(packet.GetUInt("fromuid"));
  shake.toUid = static_cast<int32_t>(packet.GetUInt("touid"));
  shake.msgId = Chats()->NextChatMsgId();
  Chats()->AddChatMessage(shake);
  ICacheFriend* friends = Friends();
  friends->SetLastChatTime(shake.fromUid, shake.timeClient);
  bus_->Post(SRVNOTE_SHAKE, packet.GetString("fromuid"));
  friends->AddRecentContact(shake.fromUid);
  bus_->Post(SRVNOTE_RECENT_CONTACT_UPDATED, packet.GetString("fromuid"));
}

void D::OnUserDataRunItem(const C2SPacket& packet) {
  P2P()->SetPeerMcuInfo(static_cast<int>(packet.GetUInt("fromuid")), ReadRunItem(packet));
  bus_->Post(SRVNOTE_AV_RUN_ITEM, packet.GetString("fromuid"));
}

void D::OnUserDataVideoMcuChange(const C2SPacket& packet) {
  P2P()->SetPeerVideoMcu(static_cast<int>(packet.GetUInt("fromuid")), ReadRelay(packet));
  bus_->Post(SRVNOTE_VIDEO_MCU_CHANGE, packet.GetString("fromuid"));
}

void D::OnUserDataAudioMcuChange(const C2SPacket& packet) {
  P2P()->SetPeerAudioMcu(static_cast<int>(packet.GetUInt("fromuid")), ReadRelay(packet));
  bus_->Post(SRVNOTE_AUDIO_MCU_CHANGE, packet.GetString("fromuid"));
}

void D::OnUserDataAudioCallRequest(const C2SPacket& packet) {
  if (!FollowOffer(P2P(), LoginUser(), packet.GetUInt("fromuid"), /*isVideo=*/false)) return;
  const int32_t time = StoreCallRecord(packet, CHATMSG_P2P_CALL, ChatHandleType::kOffered, 0);
  PostOffer(SRVNOTE_AUDIO_CALL_REQUEST, packet.GetString("fromuid"));
  TouchRecentContact(packet, time, false);
}

void D::OnUserDataAudioCallAccept(const C2SPacket& packet) {
  P2P()->AnswerCall(static_cast<int>(packet.GetUInt("fromuid")));
  bus_->Post(SRVNOTE_AUDIO_CALL_ACCEPT, packet.GetString("fromuid"));
}

void D::OnUserDataAudioCallReject(const C2SPacket& packet) {
  const CallEndResult ended = EndCallOf(P2P(), packet.GetUInt("fromuid"), CallEndKind::kPeerReject);
  if (IsLateCallEnd(ended.end)) return;
  const int32_t time = StoreCallRecord(packet, CHATMSG_P2P_CALL, ended.handleType, 0);
  bus_->Post(SRVNOTE_AUDIO_CALL_REJECT, packet.GetString("fromuid"));
  TouchRecentContact(packet, time, false);
}

void D::OnUserDataAudioCallHangup(const C2SPacket& packet) {
  const uint32_t sender = packet.GetUInt("fromuid");
  const CallEndResult ended = EndCallOf(P2P(), sender, CallEndKind::kPeerHangUp);
  if (IsLateCallEnd(ended.end)) return;
  const int32_t time = StoreCallRecord(packet, CHATMSG_P2P_CALL, ended.handleType, ended.seconds);
  // As OnHangupAvcall: an offer not yet shown ends unseen, as a missed call.
  if (ended.end == CallEnd::kFirst) bus_->PostNumber(SRVNOTE_AUDIO_CALL_HANGUP, sender);
  TouchRecentContact(packet, time, true);
}

}  // namespace velotrix
