#include "c2s_receiver.h"

#include "c2s_link.h"
#include "c2s_response_decoder.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_p2p.h"

namespace velotrix {

void C2SReceiver::OnConnect() {
  ICacheP2P* p2p = caches_ == nullptr ? nullptr : caches_->GetCacheP2P();
  if (p2p != nullptr) p2p->SetLocalIp(static_cast<int>(owner_->GetLocalIp()));
  const char opening[8] = {};
  owner_->SendRaw(opening, sizeof opening, true);
}

bool C2SReceiver::OnConnectReply(uint32_t, const char*, int) {
  owner_->OnTcpReady();
  return true;
}

bool C2SReceiver::OnReceive(const char* data, int length) {
  if (data == nullptr || length <= 1) return true;
  try {
    DecodeFrame(data, static_cast<size_t>(length), key_, &incoming_);
    const bool fromIm = incoming_.GetSrc() == "IM";
    const bool endsLogin = fromIm && incoming_.GetCmd() == "ASS_DOMAIN_KEY_END";
    // What the connection tells goes behind what the handlers posted before.
    if (fromIm && incoming_.GetCmd() == "LOGIN") {
      dispatcher_->EndOfRead();
      owner_->OnLoginAnswered();
    }
    dispatcher_->Dispatch(incoming_);
    // After its handler: what it stored of the login is in place when the connection tells.
    if (endsLogin) {
      dispatcher_->EndOfRead();
      owner_->OnLoginAccepted();
    }
  } catch (...) {
    // Out of memory for this frame: it is lost, the connection goes on. Nothing may escape into
    // the networking library.
  }
  return true;
}

void C2SReceiver::OnReceiveEnd() { dispatcher_->EndOfRead(); }

void C2SReceiver::OnClose() {
  dispatcher_->EndOfRead();
  owner_->OnClientClosed();
}

void C2SReceiver::OnSendQueueEmpty() { owner_->OnClientSendQueueEmpty(); }

}  // namespace velotrix
