// Request builders for peer signalling: typing and shake notices, call signalling, the relays of
// a running call, file offers and their answers, the refusal of an offline file, and the set-up of
// a peer-to-peer link. Most travel as "USER_DATA", which the server passes on to "touid"; the
// receiver tells them apart by "subcmd" and, for subcmd 1, by "msgtype".
#include "public/pbGenerated/msg.p2p.pb.h"
#include "request_builders.h"
#include "stowbase/cache_p2p.h"
#include "uplinker/c2s_commands.h"

namespace velotrix::detail {
namespace {

// The cmd that most builders here share. Since it says nothing about the kind of request, each
// packet that carries it also needs a subcmd. The video call commands and REJECT_OFFLINE_FILE pass
// a cmd of their own instead.
constexpr const char* kUserData = "USER_DATA";
// Builders call this last, once their own keys are set. BuildP2P does without it and sets src and
// cmd itself, because one of its paths has to leave both out.
void FinishPeer(C2SPacket& packet, const char* cmd) {
  packet.SetSrc("IM");
  packet.SetCmd(cmd);
}

// "fromuid" own and "touid" the payload as it stands: the peer's number as the Switch wrote it.
void SetPeerText(const RequestContext& context, C2SPacket& packet, const std::string& payload) {
  // The two ids go in as different kinds: the own id as a number, the peer as text. The payload is
  // not parsed here, so whatever it holds becomes "touid" unchanged. Builders that read the peer
  // from a parsed message write "touid" with SetUInt instead.
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetString("touid", payload);
}

// The local call record of the peer; zeros when the blackboard holds no call for it.
McuCallInfo LocalCallOf(const RequestContext& context, uint32_t peer) {
  // Without an ICacheP2P the default-made record is returned, and the result of GetLocalMcuInfo is
  // not looked at. Callers therefore cannot tell a missing call from a real one and build their
  // packet either way.
  McuCallInfo call;
  if (ICacheP2P* p2p = context.P2P()) p2p->GetLocalMcuInfo(static_cast<int>(peer), &call);
  return call;
}

// Typing and shake notices share subcmd 1, so msgtype is what separates them. The "flag" key is
// left out entirely when withFlag is false, rather than sent as 0: "key_input" carries flag 1,
// "shake" has no such key.
void BuildNotice(const RequestContext& context, C2SPacket& packet, const std::string& payload,
                 const char* msgtype, bool withFlag) {
  SetPeerText(context, packet, payload);
  packet.SetString("msgtype", msgtype);
  packet.SetInt("subcmd", 1);
  if (withFlag) packet.SetInt("flag", 1);
  FinishPeer(packet, kUserData);
}

// The subcmd alone names the step of the call, so no msgtype is set: 8 asks, 9 accepts, 10 rejects
// and 11 hangs up, as chosen in BuildPeerRequest.
void BuildAudioCall(const RequestContext& context, C2SPacket& packet, const std::string& payload,
                    uint16_t subcmd) {
  SetPeerText(context, packet, payload);
  packet.SetUShort("subcmd", subcmd);
  FinishPeer(packet, kUserData);
}

// Video call signalling: the command alone says what it is.
void BuildVideoCall(const RequestContext& context, C2SPacket& packet, const std::string& payload,
                    const char* cmd) {
  SetPeerText(context, packet, payload);
  FinishPeer(packet, cmd);
}

// Sends the audio and the video relay of the call together, whatever callType is; callType (2 for
// audio, 1 for video) only fills "calltype". The payload is used twice: as text for "touid", and
// through PayloadId as the number that finds the local call record.
void BuildRunItem(const RequestContext& context, C2SPacket& packet, const std::string& payload,
                  int32_t callType) {
  packet.SetInt("calltype", callType);
  packet.SetInt("subcmd", 1);
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetString("msgtype", "run_item");
  packet.SetString("touid", payload);
  const McuCallInfo call = LocalCallOf(context, PayloadId(payload));
  packet.SetUInt("audiochannelid", call.audioChannelId);
  packet.SetUInt("videochannelid", call.videoChannelId);
  packet.SetUInt("audiomcuip0", call.audioMcuIp0);
  packet.SetUInt("audiomcuip1", call.audioMcuIp1);
  packet.SetUInt("audiomcuip2", call.audioMcuIp2);
  packet.SetInt("audiomcuport", call.audioMcuPort);
  packet.SetUInt("videomcuip0", call.videoMcuIp0);
  packet.SetUInt("videomcuip1", call.videoMcuIp1);
  packet.SetUInt("videomcuip2", call.videoMcuIp2);
  packet.SetInt("videomcuport", call.videoMcuPort);
  FinishPeer(packet, kUserData);
}

// Tells the peer about one relay only, under keys that do not say which kind; msgtype does that.
// With video true, ip0 comes from videoMcuIp0 and msgtype is "video_mcu_change", so the addresses
// and the msgtype must be picked by the same flag. Unlike BuildRunItem, "touid" goes out as a
// number here and no channel id is sent.
void BuildMcuChange(const RequestContext& context, C2SPacket& packet, const std::string& payload,
                    bool video) {
  const uint32_t peer = PayloadId(payload);
  const McuCallInfo call = LocalCallOf(context, peer);
  packet.SetInt("channelindex", 0);
  packet.SetUInt("ip0", video ? call.videoMcuIp0 : call.audioMcuIp0);
  packet.SetUInt("ip1", video ? call.videoMcuIp1 : call.audioMcuIp1);
  packet.SetUInt("ip2", video ? call.videoMcuIp2 : call.audioMcuIp2);
  packet.SetInt("port", video ? call.videoMcuPort : call.audioMcuPort);
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetUInt("touid", peer);
  packet.SetString("msgtype", video ? "video_mcu_change" : "audio_mcu_change");
  packet.SetInt("subcmd", 1);
  FinishPeer(packet, kUserData);
}

// Opens the file exchange with subcmd 2. Everything but the own id comes from the parsed payload;
// the blackboard is not asked. The answers built by BuildFileAnswer refer to an offer by
// "filechannelid" and repeat neither name nor length.
void BuildFileRequest(const RequestContext& context, C2SPacket& packet,
                      const std::string& payload) {
  const auto offer = ParsePayload<msg::p2p::FileChannelInfo>(payload);
  packet.SetUInt("filechannelid", Low32(offer.filechannelid()));
  packet.SetString("filename", offer.filename());
  packet.SetUInt("filelength", Low32(offer.filelength()));
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetUInt("touid", Low32(offer.touid()));
  packet.SetUInt("type", static_cast<uint32_t>(offer.type()));
  packet.SetUShort("subcmd", 2);
  FinishPeer(packet, kUserData);
}

// Answers to a file offer (accept, refuse, cancel, done): the channel and the peer of the key.
void BuildFileAnswer(const RequestContext& context, C2SPacket& packet, const std::string& payload,
                     uint16_t subcmd, bool forOffline) {
  const auto key = ParsePayload<msg::p2p::FileChannelKey>(payload);
  packet.SetUInt("filechannelid", Low32(key.filechannelid()));
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetUInt("touid", Low32(key.userid()));
  // Present only for an offline file. Both cancels use subcmd 5, so this key is the only
  // difference between them.
  if (forOffline) packet.SetUShort("foroffline", 1);
  packet.SetUShort("subcmd", subcmd);
  FinishPeer(packet, kUserData);
}

// File notices of subcmd 1 ("file_ack", "file_start").
void BuildFileNotice(const RequestContext& context, C2SPacket& packet, const std::string& payload,
                     const char* msgtype) {
  // Takes the same key message as BuildFileAnswer, but all these notices share subcmd 1 and are
  // told apart by msgtype.
  const auto key = ParsePayload<msg::p2p::FileChannelKey>(payload);
  packet.SetUInt("filechannelid", Low32(key.filechannelid()));
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetUInt("touid", Low32(key.userid()));
  packet.SetString("msgtype", msgtype);
  packet.SetInt("subcmd", 1);
  FinishPeer(packet, kUserData);
}

// The addresses come from the payload, whereas BuildMcuChange reads its own from the blackboard's
// call record.
void BuildFileSdp(const RequestContext& context, C2SPacket& packet, const std::string& payload) {
  const auto channel = ParsePayload<msg::p2p::ChannelInfo>(payload);
  packet.SetUInt("filechannelid", Low32(channel.filechannelid()));
  packet.SetUInt("ip0", Low32(channel.ip0()));
  packet.SetUInt("ip1", Low32(channel.ip1()));
  packet.SetUInt("ip2", Low32(channel.ip2()));
  packet.SetInt("port", channel.port());
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetUInt("touid", Low32(channel.touid()));
  packet.SetString("msgtype", "file_sdp");
  packet.SetInt("subcmd", 1);
  FinishPeer(packet, kUserData);
}

// Refuses a file the peer left on the file server, and forgets the blackboard's record of it.
void BuildRejectOfflineFile(const RequestContext& context, C2SPacket& packet,
                            const std::string& payload) {
  const auto key = ParsePayload<msg::p2p::FileChannelKey>(payload);
  // The blackboard takes signed ids. The cast back for "touid" restores the number: 3000000000
  // becomes -1294967296 here and 3000000000 again in the packet.
  const int peer = static_cast<int>(Low32(key.userid()));
  const int channel = static_cast<int>(Low32(key.filechannelid()));
  FileChannelRecord record;
  ICacheP2P* p2p = context.P2P();
  // Must come before RemoveServerDownload below, since the names and the length exist only in this
  // record. Without an ICacheP2P the packet still goes out, with the record's default values.
  if (p2p != nullptr) p2p->GetServerDownload(kTransferOfflineFile, peer, channel, &record);
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetUInt("touid", static_cast<uint32_t>(peer));
  packet.SetString("localfilename", record.localFileName);
  packet.SetString("filename", record.fileName);
  packet.SetUInt("filelength", record.fileLength);
  FinishPeer(packet, "REJECT_OFFLINE_FILE");
  // Building this request changes state: the record is removed now, not when the packet is sent. A
  // second build for the same key can no longer count on the file's name and length.
  if (p2p != nullptr) p2p->RemoveServerDownload(kTransferOfflineFile, peer, channel);
}

// C2SRequestEncoder::AddNatInfo: the process's own addresses as the peer should try them.
void AddNatInfo(const RequestContext& context, C2SPacket& packet) {
  // Without an ICacheP2P the six keys are still written, from a default-made NatInfo. Only
  // P2P_START and P2P_START_ACK carry them.
  NatInfo nat;
  if (ICacheP2P* p2p = context.P2P()) nat = p2p->GetNatInfo();
  packet.SetUInt("localip", nat.localIp);
  packet.SetUInt("natip", nat.natIp);
  packet.SetUShort("localudpport", nat.localUdpPort);
  packet.SetUShort("natudpport", nat.natUdpPort);
  packet.SetUShort("nattype", nat.natType);
  packet.SetBool("upnp", nat.upnp != 0);
}

void BuildP2P(const RequestContext& context, C2SPacket& packet, const std::string& payload,
              int command) {
  const uint32_t peer = PayloadId(payload);
  ICacheP2P* p2p = context.P2P();
  const char* p2pType = nullptr;
  switch (command) {
    case C2S_USER_DATA_P2P_START:
      // Only a start resets the link state; its acknowledgement sends the same address keys but
      // leaves the state alone.
      if (p2p != nullptr) p2p->ResetLinkState(static_cast<int>(peer));
      AddNatInfo(context, packet);
      p2pType = "P2P_START";
      break;
    case C2S_USER_DATA_P2P_START_ACK:
      AddNatInfo(context, packet);
      p2pType = "P2P_START_ACK";
      break;
    case C2S_USER_DATA_P2P_CMD:
      p2pType = "P2P_CMD";
      break;
    case C2S_USER_DATA_P2P_CMD_ACK:
      p2pType = "P2P_CMD_ACK";
      break;
    case C2S_USER_DATA_P2P_FETCH:
      p2pType = "P2P_FETCH";
      break;
    // Stands for C2S_USER_DATA_P2P_FETCH_ACK, the one command BuildPeerRequest routes here that
    // has no case above. Another command routed here without a case of its own would also go out
    // as P2P_FETCH_ACK.
    default:
      p2pType = "P2P_FETCH_ACK";
      break;
  }
  // Set before the check below, so that the short form of a fetch has them too.
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetUInt("touid", peer);
  // A fetch for a peer whose link state is known goes out with these two keys only.
  if (command == C2S_USER_DATA_P2P_FETCH && p2p != nullptr &&
      p2p->GetLinkState(static_cast<int>(peer), nullptr)) {
    // Skips cmd, src, p2ptype and subcmd; BuildPeerRequest still returns true for such a packet.
    // The null second argument of GetLinkState means only its yes or no is used.
    return;
  }
  packet.SetCmd(kUserData);
  packet.SetString("p2ptype", p2pType);
  // All six link commands share this number, and "p2ptype" tells them apart.
  packet.SetInt("subcmd", 13);
  packet.SetSrc("IM");
}

}  // namespace

// Picks the builder for a command and supplies the subcmd, msgtype or call type it needs. True
// means a builder ran, not that the payload parsed or that a blackboard record was found.
bool BuildPeerRequest(const RequestContext& context, C2SPacket& packet, int command,
                      const std::string& payload) {
  switch (command) {
    case C2S_USER_DATA_KEY_INPUT:
      BuildNotice(context, packet, payload, "key_input", /*withFlag=*/true);
      return true;
    case C2S_USER_DATA_SHAKE:
      BuildNotice(context, packet, payload, "shake", /*withFlag=*/false);
      return true;
    case C2S_USER_DATA_AUDIO_CALL_REQUEST:
      BuildAudioCall(context, packet, payload, 8);
      return true;
    case C2S_USER_DATA_AUDIO_CALL_ACCEPT:
      BuildAudioCall(context, packet, payload, 9);
      return true;
    case C2S_USER_DATA_AUDIO_CALL_REJECT:
      BuildAudioCall(context, packet, payload, 10);
      return true;
    case C2S_USER_DATA_AUDIO_CALL_HANGUP:
      BuildAudioCall(context, packet, payload, 11);
      return true;
    case C2S_PUT_AVCALL:
      BuildVideoCall(context, packet, payload, "PUT_AVCALL");
      return true;
    case C2S_USER_DATA_RUN_ITEM_AUDIO:
      BuildRunItem(context, packet, payload, 2);
      return true;
    case C2S_USER_DATA_RUN_ITEM_VIDEO:
      BuildRunItem(context, packet, payload, 1);
      return true;
    case C2S_USER_DATA_AUDIO_MCU_CHANGE:
      BuildMcuChange(context, packet, payload, /*video=*/false);
      return true;
    case C2S_USER_DATA_VIDEO_MCU_CHANGE:
      BuildMcuChange(context, packet, payload, /*video=*/true);
      return true;
    case C2S_REJECT_AVCALL:
      BuildVideoCall(context, packet, payload, "REJECT_AVCALL");
      return true;
    case C2S_ACCEPT_AVCALL:
      BuildVideoCall(context, packet, payload, "ACCEPT_AVCALL");
      return true;
    case C2S_HANGUP_AVCALL:
      BuildVideoCall(context, packet, payload, "HANGUP_AVCALL");
      return true;
    case C2S_USER_DATA_FILE_REQUEST:
      BuildFileRequest(context, packet, payload);
      return true;
    case C2S_USER_DATA_FILE_ACCEPT:
      BuildFileAnswer(context, packet, payload, 3, /*forOffline=*/false);
      return true;
    case C2S_USER_DATA_FILE_REJECT:
      BuildFileAnswer(context, packet, payload, 4, /*forOffline=*/false);
      return true;
    case C2S_USER_DATA_FILE_CANCEL:
      BuildFileAnswer(context, packet, payload, 5, /*forOffline=*/false);
      return true;
    case C2S_USER_DATA_FILE_DONE:
      BuildFileAnswer(context, packet, payload, 14, /*forOffline=*/false);
      return true;
    case C2S_USER_DATA_FILE_CANCEL_FOR_OFFLINE:
      BuildFileAnswer(context, packet, payload, 5, /*forOffline=*/true);
      return true;
    case C2S_REJECT_OFFLINE_FILE:
      BuildRejectOfflineFile(context, packet, payload);
      return true;
    case C2S_USER_DATA_FILE_SDP:
      BuildFileSdp(context, packet, payload);
      return true;
    case C2S_USER_DATA_FILE_ACK:
      BuildFileNotice(context, packet, payload, "file_ack");
      return true;
    case C2S_USER_DATA_FILE_START:
      BuildFileNotice(context, packet, payload, "file_start");
      return true;
    // These share one builder, which gets the command itself because it branches on it again.
    case C2S_USER_DATA_P2P_START:
    case C2S_USER_DATA_P2P_START_ACK:
    case C2S_USER_DATA_P2P_CMD:
    case C2S_USER_DATA_P2P_CMD_ACK:
    case C2S_USER_DATA_P2P_FETCH:
    case C2S_USER_DATA_P2P_FETCH_ACK:
      BuildP2P(context, packet, payload, command);
      return true;
    // Not a peer command: the packet has not been touched.
    default:
      return false;
  }
}

}  // namespace velotrix::detail
