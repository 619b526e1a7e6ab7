// The USER_DATA sub-commands of direct file transfers and chat pictures (offer, acceptance,
// rejection, cancellation, the channel notices) and of the set-up of a direct path between two
// clients. Reached through OnUserData, which has dropped refused senders already.
#include <string>

#include "c2s_response_decoder.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/safe_file_name.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/chat_record.h"
#include "stowbase/message_pump.h"
#include "stowbase/message_records.h"

namespace velotrix {

using D = C2SResponseDecoder;

namespace {

// Transfer kinds of an offer's "type".
constexpr uint32_t kFileOfUser = 1;

}  // namespace

void D::ReadNatInfo(const C2SPacket& packet, NatInfo* out) {
  out->localIp = packet.GetUInt("localip");
  out->natIp = packet.GetUInt("natip");
  out->localUdpPort = packet.GetUShort("localudpport");
  out->natUdpPort = packet.GetUShort("natudpport");
  out->natType = packet.GetUShort("nattype");
  out->upnp = packet.GetBool("upnp") ? 1 : 0;
}

// The notice names only the channel, the sender and the type. File name, length and path are not
// in it, so a handler that changes the channel's record has to do so before calling this.
void D::PostFileKey(int code, const C2SPacket& packet, int32_t type) {
  msg::p2p::FileChannelKey key;
  key.set_filechannelid(packet.GetUInt("filechannelid"));
  key.set_userid(packet.GetUInt("fromuid"));
  key.set_type(type);
  bus_->Post(code, pb::Serialize(key));
}

// Writes one chat line about a transfer. The sender of the packet is entered as the author and the
// own account as the receiver, even when the file was offered from here, as with a rejection. The
// channel id serves as file id and the file name as message text.
void D::StoreFileRecord(const C2SPacket& packet, const FileChannelRecord& record, int32_t msgType,
                        ChatHandleType handleType, int32_t chatTime, int32_t time) {
  IChatRecord* chats = Chats();
  ChatMsgInfo message;
  message.msgType = msgType;
  message.handleType = handleType;
  message.isRead = false;
  message.fileId = static_cast<int32_t>(packet.GetUInt("filechannelid"));
  message.fileSize = static_cast<int32_t>(record.fileLength);
  message.msg = record.fileName;
  message.filePath = record.localPath;
  message.chatTime = chatTime;
  message.msgGuid = NewGuidUtf8();
  message.timeClient = time;
  message.fromUid = static_cast<int32_t>(packet.GetUInt("fromuid"));
  message.toUid = static_cast<int32_t>(OwnId());
  message.msgId = chats->NextChatMsgId();
  chats->AddChatMessage(message);
}

// Stores the offer under sender and channel before any notice goes out, so a receiver of the
// notice finds the record that the later commands look up as well.
void D::OnUserDataFileRequest(const C2SPacket& packet) {
  const uint32_t sender = packet.GetUInt("fromuid");
  FileChannelRecord record;
  record.channelId = packet.GetUInt("filechannelid");
  record.fileName = packet.GetString("filename");
  // The name becomes the received file's name: an unsafe one refuses the offer.
  if (!IsSafeFileName(record.fileName)) return;
  record.fileLength = packet.GetUInt("filelength");
  record.type = packet.GetUInt("type");
  record.isExe = IsExecutableName(record.fileName);
  P2P()->SetIncomingChannel(static_cast<int>(sender), static_cast<int>(record.channelId), record);

  const int32_t time = ServerTime();
  // Only a file sent to a user leaves a chat line. The other kinds still get their channel, their
  // notice and the update of the recent contact.
  if (record.type == kFileOfUser) {
    FileChannelRecord offered = record;
    // Nothing has been received yet, so the chat line has no path. The clearing works on a copy
    // and leaves the stored channel record alone.
    offered.localPath.clear();
    StoreFileRecord(packet, offered, CHATMSG_P2P_FILE, ChatHandleType::kOffered, 0, time);
  }
  PostFileKey(SRVNOTE_FILE_REQUEST, packet, static_cast<int32_t>(record.type));
  TouchRecentContact(packet, time, false);
}

void D::OnUserDataFileAccept(const C2SPacket& packet) {
  PostFileKey(SRVNOTE_FILE_ACCEPT, packet, kFileOfUser);
}

void D::OnUserDataFileReject(const C2SPacket& packet) {
  const auto sender = static_cast<int>(packet.GetUInt("fromuid"));
  const auto channel = static_cast<int>(packet.GetUInt("filechannelid"));
  // A refusal of an offer that ended here already (withdrawn, failed) records nothing: the
  // transfer ended once.
  if (!P2P()->HasOutgoingChannel(sender, channel)) return;
  FileChannelRecord record;
  // The offer was made from here, so its details come from the outgoing channel and not from the
  // packet, of which only the ids are used.
  P2P()->GetOutgoingChannel(sender, channel, &record);
  // The path is that of the file on this side; the line about the refusal is stored without it.
  record.localPath.clear();
  const int32_t time = ServerTime();
  StoreFileRecord(packet, record, CHATMSG_P2P_FILE, ChatHandleType::kRejected, 0, time);
  PostFileKey(SRVNOTE_FILE_REJECT, packet, kFileOfUser);
  TouchRecentContact(packet, time, false);
}

// Finds out which side ended the transfer from the direction in which the channel is known, then
// records it once. The three accepted cases share the code at the end and differ only in record,
// message type, handle type and bus code.
void D::OnUserDataFileCancel(const C2SPacket& packet) {
  ICacheP2P* p2p = P2P();
  const auto sender = static_cast<int>(packet.GetUInt("fromuid"));
  const auto channel = static_cast<int>(packet.GetUInt("filechannelid"));
  const int32_t time = ServerTime();
  FileChannelRecord record;
  int32_t msgType = CHATMSG_P2P_FILE;
  // Only a starting value: each branch that goes on to the record replaces it.
  ChatHandleType handleType = ChatHandleType::kOffered;
  int code = SRVNOTE_FILE_CANCEL;
  // Asked before the direction of the channel, so a change to the file server is never recorded as
  // a plain cancellation.
  if (packet.GetUShort("foroffline") == 1) {
    // The sender goes on through the file server instead.
    p2p->GetIncomingChannel(sender, channel, &record);
    msgType = CHATMSG_OFFLINE_FILE;
    handleType = ChatHandleType::kCancelledForOffline;
    code = SRVNOTE_FILE_CANCEL_FOR_OFFLINE;
  } else if (p2p->HasOutgoingChannel(sender, channel)) {
    p2p->GetOutgoingChannel(sender, channel, &record);
    // An outgoing channel means that the file was offered from here, so the other side cancelling
    // it is the receiver.
    handleType = ChatHandleType::kCancelledByReceiver;
  } else if (p2p->HasIncomingChannel(sender, channel)) {
    p2p->GetIncomingChannel(sender, channel, &record);
    // For an incoming channel the sender has given up. Whether the channel was ready by then
    // separates a broken-off transfer from one that never began.
    handleType = p2p->IsIncomingChannelReady(sender, channel) ? ChatHandleType::kCancelledBySender
                                                              : ChatHandleType::kEndedBeforeStart;
  } else {
    // A channel known in neither direction leaves no chat line, no notice and no change to the
    // recent contacts.
    return;
  }
  // The position reached is passed as chatTime, where the offer and the rejection pass 0. The
  // actual time goes into the last argument.
  StoreFileRecord(packet, record, msgType, handleType, static_cast<int32_t>(record.position), time);
  PostFileKey(code, packet, kFileOfUser);
  TouchRecentContact(packet, time, false);
}

void D::OnUserDataFileAck(const C2SPacket& packet) {
  PostFileKey(SRVNOTE_FILE_ACK, packet, kFileOfUser);
}

void D::OnUserDataFileOk(const C2SPacket& packet) {
  PostFileKey(SRVNOTE_FILE_OK, packet, kFileOfUser);
}

// The command is accepted and has no effect here.
void D::OnUserDataFileStart(const C2SPacket&) {}

// The relay address is stored with the incoming channel before the notice, so the transfer can
// read it when the notice arrives. The addresses are numbers here, not dotted text.
void D::OnUserDataFileSdp(const C2SPacket& packet) {
  PeerAddress relay;
  relay.ip0 = packet.GetUInt("ip0");
  relay.ip1 = packet.GetUInt("ip1");
  relay.ip2 = packet.GetUInt("ip2");
  relay.port = packet.GetUShort("port");
  P2P()->SetIncomingChannelAddress(static_cast<int>(packet.GetUInt("fromuid")),
                                   static_cast<int>(packet.GetUInt("filechannelid")), relay);
  PostFileKey(SRVNOTE_FILE_SDP, packet, kFileOfUser);
}

// Passes the steps of the path set-up on as bus events that carry only the peer's id. A type that
// is not listed below is ignored.
void D::OnUserDataP2P(const C2SPacket& packet) {
  const uint32_t peer = packet.GetUInt("fromuid");
  const std::string type = packet.GetString("p2ptype");
  // Called only for the types whose packets bring the peer's addresses, and before the event is
  // posted, so that the handler of the event finds the link state in place.
  auto storeLink = [&] {
    NatInfo nat;
    ReadNatInfo(packet, &nat);
    P2PLinkParams params;
    params.peerId = static_cast<int32_t>(peer);
    params.publicIp = nat.natIp;
    params.publicPort = nat.natUdpPort;
    params.privateIp = nat.localIp;
    params.privatePort = nat.localUdpPort;
    params.upnp = nat.upnp;
    P2P()->SetLinkState(params);
  };
  if (type == "P2P_START") {
    storeLink();
    bus_->PostNumber(P2PEVT_GOT_P2P_START, peer);
  } else if (type == "P2P_START_ACK") {
    storeLink();
    bus_->PostNumber(P2PEVT_GOT_P2P_START_ACK, peer);
  } else if (type == "P2P_CMD") {
    bus_->PostNumber(P2PEVT_GOT_P2P_CMD, peer);
  } else if (type == "P2P_CMD_ACK") {
    bus_->PostNumber(P2PEVT_GOT_P2P_CMD_ACK, peer);
  } else if (type == "P2P_FETCH") {
    bus_->PostNumber(P2PEVT_GOT_P2P_FETCH, peer);
  } else if (type == "P2P_FETCH_ACK") {
    // The only type that updates the link state without posting an event.
    storeLink();
  }
}

}  // namespace velotrix
