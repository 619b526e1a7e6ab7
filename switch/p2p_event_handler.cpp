#include "p2p_event_handler.h"

#include <cstdint>
#include <optional>

#include "call_ends.h"
#include "peerworks_access.h"
#include "public/bus_codes.h"
#include "public/path_helpers.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/text_helpers.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/message_pump.h"
#include "switch_context.h"
#include "uplinker/c2s_commands.h"

namespace velotrix {
namespace {

// Events answered with one signalling command carrying the event's data; `probe`: the peer's
// addresses are probed once more first.
struct Signal {
  int event;    // P2PEVT_ value
  int command;  // C2S_ index
  bool probe;
};

constexpr Signal kSignals[] = {
    {P2PEVT_AUDIO_RELAY_CHANGED, C2S_USER_DATA_AUDIO_MCU_CHANGE, false},
    {P2PEVT_VIDEO_RELAY_CHANGED, C2S_USER_DATA_VIDEO_MCU_CHANGE, false},
    {P2PEVT_RESERVED_222, C2S_USER_DATA_FILE_SDP, false},
    {P2PEVT_FILE_RECV_NO_ROUTE, C2S_USER_DATA_FILE_ACK, false},
    {P2PEVT_FILE_SEND_RELAY_READY, C2S_USER_DATA_FILE_SDP, false},
    {P2PEVT_P2P_START, C2S_USER_DATA_P2P_START, false},
    {P2PEVT_GOT_P2P_START, C2S_USER_DATA_P2P_START_ACK, true},
    {P2PEVT_GOT_P2P_START_ACK, C2S_USER_DATA_P2P_CMD, true},
    {P2PEVT_GOT_P2P_CMD, C2S_USER_DATA_P2P_CMD_ACK, true},
    {P2PEVT_GOT_P2P_FETCH, C2S_USER_DATA_P2P_FETCH_ACK, false},
};

void ProbePeer(SwitchContext* context, uint32_t peerId) {
  // The hub is built on first use.
  if (ILocalMcuMgr* hub = context->Peerworks().GetLocalMcuMgr()) hub->ProbePeer(peerId);
}

}  // namespace

HandlerOutcome CP2PEventHandler::Handle(int type, const std::string& data) {
  const uint32_t peerId = detail::IdOf(data);  // used only by the events that carry a peer id
  for (const Signal& signal : kSignals) {
    if (signal.event != type) continue;
    if (signal.probe) ProbePeer(context_, peerId);
    context_->SendRequest(signal.command, data);
    return HandlerOutcome::kForwarded;
  }
  IMessagePump& bus = context_->Bus();
  switch (type) {
    case P2PEVT_GOT_P2P_CMD_ACK: {
      ProbePeer(context_, peerId);
      // The last step of the exchange repeats while the link is still pending.
      ICacheP2P* p2p = context_->P2P();
      if (p2p != nullptr && p2p->IsLinkPending(static_cast<int>(peerId))) {
        context_->SendRequest(C2S_USER_DATA_P2P_CMD, data);
      }
      break;
    }
    case P2PEVT_RESERVED_220:
      bus.PostToUI(UICODE_RESERVED_114, data);
      break;
    case P2PEVT_RESERVED_221:
      bus.PostToUI(UICODE_RESERVED_115, data);
      break;
    case P2PEVT_FILE_RECV_STARTED:
      bus.PostToUI(UICODE_FILE_RECV_STARTED, data);
      break;
    case P2PEVT_FILE_RECV_DONE:
      OnFileReceived(data);
      break;
    case P2PEVT_FILE_SEND_DONE:
      OnFileSent(data);
      break;
    case P2PEVT_FILE_SEND_FAILED:
    case P2PEVT_FILE_RECV_FAILED:
      OnFileFailed(type, data, /*tellPeer=*/true);
      break;
    case P2PEVT_CALL_PEER_LOST:
      OnCallPeerLost(data);
      break;
    default:
      return HandlerOutcome::kNoCase;
  }
  return HandlerOutcome::kHandled;
}

void CP2PEventHandler::OnFileFailed(int type, const std::string& data, bool tellPeer) {
  cache::Msg failure;
  pb::Parse(data, &failure);
  msg::p2p::FileChannelKey key;
  pb::Parse(failure.data(), &key);
  const uint32_t peerId = Low32(key.userid());
  const uint32_t channelId = Low32(key.filechannelid());
  ICacheP2P* p2p = context_->P2P();
  // The transfer is over on this side: no chat record, no "file_done"; the channel goes, which
  // gives back the peer's slot, and the resume files stay for the next offer. The channel goes
  // before the record: its progress reports, which run until its release returns, would make
  // the record again, and a late answer of the peer's would find the transfer still there.
  const bool isSend = type == P2PEVT_FILE_SEND_FAILED;
  if (isSend) {
    context_->Registry().RemoveLocalFileChannel(peerId, channelId);
    if (p2p != nullptr) {
      p2p->RemoveOutgoingChannel(static_cast<int>(peerId), static_cast<int>(channelId));
    }
    context_->ForgetOfferAccepted(peerId, channelId);
  } else {
    context_->Registry().RemoveRemoteFileChannel(peerId, channelId);
    if (p2p != nullptr) {
      p2p->RemoveIncomingChannel(static_cast<int>(peerId), static_cast<int>(channelId));
    }
  }
  // The peer is told as a user's cancel tells it: a peer that holds its channel and slot until
  // the transfer is done or cancelled frees them.
  if (tellPeer) context_->SendRequest(C2S_USER_DATA_FILE_CANCEL, failure.data());
  context_->Bus().PostToUI(isSend ? UICODE_FILE_SEND_FAILED : UICODE_FILE_RECV_FAILED, data);
  // A user interface that knows only the cancel learns that the transfer ended.
  context_->Bus().PostToUI(UICODE_FILE_CANCEL, failure.data());
}

void CP2PEventHandler::OnCallPeerLost(const std::string& data) {
  const uint32_t peerId = detail::IdOf(data);
  if (const std::optional<OpenCallEnd> call = StartCallEnd(peerId)) FinishCallEnd(peerId, *call);
}

std::optional<CP2PEventHandler::OpenCallEnd> CP2PEventHandler::StartCallEnd(uint32_t peerId) {
  const std::optional<bool> isVideo = context_->OpenCallIsVideo(peerId);
  if (!isVideo.has_value()) return std::nullopt;  // no call, or ended meanwhile
  const CallEndResult ended = detail::EndOpenCall(*context_, peerId, CallEndKind::kLost);
  switch (ended.end) {
    case CallEnd::kEndedBefore:
      // Its first end came before: the peer's hang-up, whose notice (still queued, or handled)
      // tells the user interface, or the user's own. Channels left over go.
      detail::DropCallChannels(*context_, peerId);
      return std::nullopt;
    case CallEnd::kOtherCall:
      // A newer offer took the call's place: the peer's, whose showing ends this call.
      return std::nullopt;
    default:
      break;
  }
  context_->Bus().PostToUI(*isVideo ? UICODE_HANGUP_AVCALL : UICODE_AUDIO_CALL_HANGUP,
                           FormatUnsigned(peerId));
  return OpenCallEnd{*isVideo, ended};
}

void CP2PEventHandler::FinishCallEnd(uint32_t peerId, const OpenCallEnd& call) {
  // As the user's own hang-up ends it: the server and the peer are told, the call is recorded,
  // its channels go.
  detail::HangUpAsUser(*context_, peerId, call.isVideo, FormatUnsigned(peerId), call.ended);
}

void CP2PEventHandler::OnPeerOffline(uint32_t peerId) {
  const std::optional<OpenCallEnd> endedCall = StartCallEnd(peerId);
  FailFileTransfers(peerId, FILE_FAILURE_PEER_OFFLINE, Cut::kPeerOffline);
  // The call's channels go after the transfers failed: a user interface learns of the hang-up
  // and the failures before it sees the call's channels gone.
  if (endedCall.has_value()) FinishCallEnd(peerId, *endedCall);
}

void CP2PEventHandler::OnSessionEnd() {
  for (uint32_t peerId : context_->Registry().FileChannelPeers()) {
    FailFileTransfers(peerId, FILE_FAILURE_SESSION_ENDED, Cut::kSessionEnd);
  }
}

void CP2PEventHandler::OnConnectionLost() {
  for (uint32_t peerId : context_->Registry().FileChannelPeers()) {
    FailFileTransfers(peerId, FILE_FAILURE_SERVER_LOST, Cut::kServerLost);
  }
}

void CP2PEventHandler::FailFileTransfers(uint32_t peerId, int reason, Cut cut) {
  IP2PInstanceCache& registry = context_->Registry();
  ICacheP2P* p2p = context_->P2P();
  // Every transfer fails as if it had failed on its own: the same codes, the resume files kept.
  auto fail = [&](int event, uint32_t channelId, int16_t kind, bool tellPeer) {
    msg::p2p::FileChannelKey key;
    key.set_filechannelid(channelId);
    key.set_userid(peerId);
    key.set_type(kind);
    cache::Msg failure;
    failure.set_type(reason);
    failure.set_data(pb::Serialize(key));
    OnFileFailed(event, pb::Serialize(failure), tellPeer);
  };
  // A transfer under way that a session's end cuts is not cancelled towards the peer, which would
  // take it for the user's own cancel: the server's notice that this side went offline fails it
  // there. An offer not accepted yet is withdrawn by the cancel. The server's loss fails only what
  // is under way (an offer may still be answered once the connection is back), and the cancel,
  // which leaves once it is, frees a peer that kept its connection; a peer that lost it too ended
  // the transfer already and takes the cancel for nothing.
  for (uint32_t channelId : registry.LocalFileChannelIds(peerId)) {
    FileChannelRecord record;
    const bool isUnderWay =
        context_->IsOfferAccepted(peerId, channelId) ||
        (p2p != nullptr &&
         p2p->IsOutgoingChannelReady(static_cast<int>(peerId), static_cast<int>(channelId)));
    if (cut == Cut::kServerLost && !isUnderWay) continue;
    if (p2p != nullptr) {
      p2p->GetOutgoingChannel(static_cast<int>(peerId), static_cast<int>(channelId), &record);
    }
    fail(P2PEVT_FILE_SEND_FAILED, channelId, record.type, cut != Cut::kSessionEnd || !isUnderWay);
  }
  // A receiving channel exists once the file was accepted: under way.
  for (uint32_t channelId : registry.RemoteFileChannelIds(peerId)) {
    FileChannelRecord record;
    if (p2p != nullptr) {
      p2p->GetIncomingChannel(static_cast<int>(peerId), static_cast<int>(channelId), &record);
    }
    fail(P2PEVT_FILE_RECV_FAILED, channelId, record.type, cut != Cut::kSessionEnd);
  }
}

void CP2PEventHandler::OnFileReceived(const std::string& data) {
  msg::p2p::FileChannelKey key;
  pb::Parse(data, &key);
  const uint32_t peerId = Low32(key.userid());
  const uint32_t channelId = Low32(key.filechannelid());
  FileChannelRecord transfer;
  if (ICacheP2P* p2p = context_->P2P()) {
    p2p->GetIncomingChannel(static_cast<int>(peerId), static_cast<int>(channelId), &transfer);
  }
  const int time = context_->ServerTime();
  // A chat picture leaves no record of its own: its message names it.
  if (transfer.type != P2P_FILE_IN_MESSAGE) {
    ChatMsgInfo record = context_->NewChatRecord();
    record.msgType = CHATMSG_P2P_FILE;
    record.handleType = ChatHandleType::kReceived;
    record.chatTime = static_cast<int32_t>(transfer.position);
    record.filePath = transfer.localPath;
    record.msg = GetFileNameFromPathA(transfer.localPath);
    record.fileId = static_cast<int32_t>(channelId);
    record.fileSize = static_cast<int32_t>(transfer.fileLength);
    record.isExe = transfer.isExe;
    record.timeClient = time;
    record.toUid = static_cast<int32_t>(peerId);
    context_->StoreChatRecord(record);
  }
  if (transfer.type == P2P_FILE_USER) {
    context_->Bus().PostToUI(UICODE_FILE_RECEIVED, data);
    context_->SendRequest(C2S_USER_DATA_FILE_DONE, data);
  } else {
    context_->Bus().PostToUI(UICODE_CHAT_IMAGE_RECEIVED, data);
  }
  context_->Registry().RemoveRemoteFileChannel(peerId, channelId);
  context_->ContactSteps(peerId, time);
}

void CP2PEventHandler::OnFileSent(const std::string& data) {
  msg::p2p::FileChannelKey key;
  pb::Parse(data, &key);
  const uint32_t peerId = Low32(key.userid());
  const uint32_t channelId = Low32(key.filechannelid());
  ICacheP2P* p2p = context_->P2P();
  FileChannelRecord transfer;
  if (p2p != nullptr) {
    p2p->GetOutgoingChannel(static_cast<int>(peerId), static_cast<int>(channelId), &transfer);
  }
  if (transfer.type == P2P_FILE_USER) {
    const int time = context_->ServerTime();
    ChatMsgInfo record = context_->NewChatRecord();
    record.msgType = CHATMSG_P2P_FILE;
    record.handleType = ChatHandleType::kSent;
    record.chatTime = static_cast<int32_t>(transfer.position);
    record.filePath = transfer.localPath;
    record.msg = transfer.fileName;
    record.fileId = static_cast<int32_t>(channelId);
    record.fileSize = static_cast<int32_t>(transfer.fileLength);
    record.timeClient = time;
    record.toUid = static_cast<int32_t>(peerId);
    context_->StoreChatRecord(record);
    context_->ContactStepsWithText(peerId, time, FormatUnsigned(peerId));
    context_->SendRequest(C2S_USER_DATA_FILE_DONE, data);
    context_->Bus().PostToUI(UICODE_FILE_SENT, data);
  }
  if (p2p != nullptr) {
    p2p->RemoveOutgoingChannel(static_cast<int>(peerId), static_cast<int>(channelId));
  }
  context_->Registry().RemoveLocalFileChannel(peerId, channelId);
  context_->ForgetOfferAccepted(peerId, channelId);
}

}  // namespace velotrix
