/*
 * Carries out a call's end in two steps. EndOpenCall gets the verdict on this end, and
 * HangUpAsUser takes that verdict to notify, record and tear down. HangUpAsUser does not repeat
 * the check, so calling it without a passed one could record the same call twice.
 */
#include "call_ends.h"

#include "peerworks_access.h"
#include "public/bus_codes.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/message_records.h"
#include "switch_context.h"
#include "uplinker/c2s_commands.h"

namespace velotrix::detail {

CallEndResult EndOpenCall(SwitchContext& context, uint32_t peerId, CallEndKind kind) {
  ICacheP2P* p2p = context.P2P();
  return p2p == nullptr ? UnfollowedCallEnd(kind) : p2p->EndCall(static_cast<int>(peerId), kind);
}

void HangUpAsUser(SwitchContext& context, uint32_t peerId, bool isVideo,
                  const std::string& peerText, const CallEndResult& ended) {
  const int peer = static_cast<int>(peerId);
  ICacheP2P* p2p = context.P2P();
  context.SendRequest(isVideo ? C2S_HANGUP_AVCALL : C2S_USER_DATA_AUDIO_CALL_HANGUP, peerText);

  // One clock reading serves both the record and the contact steps, so the two carry the same
  // time.
  const int time = context.ServerTime();
  ChatMsgInfo record = context.NewChatRecord();
  record.msgType = isVideo ? CHATMSG_AVCALL : CHATMSG_P2P_CALL;
  record.handleType = ended.handleType;
  record.chatTime = ended.seconds;
  record.timeClient = time;
  record.toUid = peer;
  context.StoreChatRecord(record);

  IP2PInstanceCache* registry = &context.Registry();
  if (isVideo) {
    McuCallInfo channels;
    // Must come before RemoveCall below, while the blackboard still holds the call whose channel
    // ids name the windows.
    if (p2p != nullptr) p2p->GetCallChannelIds(peer, &channels);
    // The registry keys video windows by handle; the channel ids are handed to it as they are.
    registry->RemoveVideoWindow(reinterpret_cast<WindowHandle>(uintptr_t{channels.audioChannelId}));
    registry->RemoveVideoWindow(reinterpret_cast<WindowHandle>(uintptr_t{channels.videoChannelId}));
  }
  if (p2p != nullptr) p2p->RemoveCall(peer);
  DropCallChannels(context, peerId);
  if (isVideo) {
    context.ContactSteps(peerId, time);
  } else {
    context.ContactStepsWithText(peerId, time, peerText);
  }
}

void DropCallChannels(SwitchContext& context, uint32_t peerId) {
  IP2PInstanceCache* registry = &context.Registry();
  // Also reached for an offer withdrawn before any answer, when neither channel exists yet.
  registry->RemoveLocalAVChannel(peerId);
  registry->RemoveRemoteAVChannel(peerId);
}

}  // namespace velotrix::detail
