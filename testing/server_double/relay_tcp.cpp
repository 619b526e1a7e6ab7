// The relay's TCP legs: a sender's connection (greeting 2, 7, 12 with the channel id) and a
// receiver's (greeting 3, 8, 13 with the channel id and the sending peer's relay). Messages
// travel whole; one-byte messages are the control bytes.
#include "peerworks/wire/datagram.h"
#include "relay_core.h"

namespace velotrix::server {
namespace {

using peerworks::DatagramReader;
using peerworks::DatagramWriter;

class TcpLeg final : public RelayLeg, public ITcpSessionNotify {
 public:
  TcpLeg(MediaRelay::Core& core, uint32_t id, int mediaType, uint32_t channelId, bool isSender,
         ITcpSession* session)
      : RelayLeg(core, id, mediaType, channelId, isSender), session_(session) {}

  void Deliver(const std::string& message) override {
    session_->Send(message.data(), static_cast<int>(message.size()), false);
  }
  void SetStarted(bool started) override {
    uint8_t control = started ? P2P_TCP_START_AUDIO : P2P_TCP_PAUSE_AUDIO;
    if (mediaType() == P2P_MEDIA_VIDEO) {
      control = started ? P2P_TCP_START_VIDEO : P2P_TCP_PAUSE_VIDEO;
    } else if (mediaType() == P2P_MEDIA_FILE && !started) {
      return;  // a file sender is only ever started
    }
    SendControl(control);
  }
  void RequestKeyFrame() override { SendControl(P2P_TCP_KEYFRAME_REQUEST); }
  bool Housekeeping() override { return !session_->IsClosed(); }
  const char* Transport() const override { return "tcp"; }
  void Close() override { session_->Release(); }

  bool OnReceive(const char* data, int length) override {
    {
      CAutoLock guard(&core_.lock_);
      // A leg taken out already waits for its release: what it still gets goes nowhere.
      if (core_.FindLeg(id()) == this && data != nullptr) Handle(data, length);
    }
    core_.FlushRetired();
    return true;
  }

  void SendControl(uint8_t control) {
    session_->Send(reinterpret_cast<const char*>(&control), 1, false);
  }

 private:
  void Handle(const char* data, int length) VELOTRIX_REQUIRES(core_.lock_) {
    if (length > 1) {
      core_.Forward(*this, std::string(data, static_cast<size_t>(length)));
      return;
    }
    if (length != 1 || isSender()) return;  // a sender's single bytes are keep-alives
    switch (static_cast<uint8_t>(data[0])) {
      case P2P_TCP_START_AUDIO:
      case P2P_TCP_START_VIDEO:
        set_enabled(true);
        core_.UpdateSender(mediaType(), channelId());
        break;
      case P2P_TCP_PAUSE_AUDIO:
      case P2P_TCP_PAUSE_VIDEO:
        set_enabled(false);
        core_.UpdateSender(mediaType(), channelId());
        break;
      case P2P_TCP_KEYFRAME_REQUEST:
        core_.KeyFrameRequested(*this);
        break;
      default:
        break;
    }
  }

  ITcpSession* const session_;
};

// The media type and role of a greeting code; false for any other code.
bool GreetingOf(uint32_t code, int* mediaType, bool* isSender) {
  switch (code) {
    case kTcpSenderGreetingAudio:
    case kTcpReceiverGreetingAudio:
      *mediaType = P2P_MEDIA_AUDIO;
      break;
    case kTcpSenderGreetingVideo:
    case kTcpReceiverGreetingVideo:
      *mediaType = P2P_MEDIA_VIDEO;
      break;
    case kTcpSenderGreetingFile:
    case kTcpReceiverGreetingFile:
      *mediaType = P2P_MEDIA_FILE;
      break;
    default:
      return false;
  }
  *isSender = code == kTcpSenderGreetingAudio || code == kTcpSenderGreetingVideo ||
              code == kTcpSenderGreetingFile;
  return true;
}

}  // namespace

bool HandleRelayGreeting(MediaRelay::Core& core, ITcpSession* session, uint32_t code,
                         const char* body, int length) {
  int mediaType = 0;
  bool isSender = false;
  if (body == nullptr || !GreetingOf(code, &mediaType, &isSender)) return false;
  const int expected = isSender ? 4 : (mediaType == P2P_MEDIA_FILE ? 16 : 22);
  if (length != expected) return false;
  DatagramReader reader(body, static_cast<size_t>(length));
  const uint32_t channelId = reader.U32BE();
  auto leg = std::make_unique<TcpLeg>(core, core.NextId(), mediaType, channelId, isSender, session);
  TcpLeg* raw = leg.get();
  session->SetNotify(raw);
  DatagramWriter reply;
  reply.U32BE(code).U32BE(isSender ? 4 : 8).U32BE(channelId);
  if (!isSender) reply.U32BE(raw->id());
  session->Send(reply.data(), reply.length(), true);
  core.AddLeg(std::move(leg));
  core.UpdateSender(mediaType, channelId);
  return true;
}

}  // namespace velotrix::server
