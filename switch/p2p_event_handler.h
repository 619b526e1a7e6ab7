// CP2PEventHandler: the peer-to-peer events (bus types 218 to 233) that the channels and the
// server side post: signalling commands to the peer through the server, NAT probes of the local
// media hub, the chat records of finished file transfers and result codes; and our own events of
// transfers that failed and calls whose peer vanished. Runs on the Switch's dispatch thread only;
// keeps no state of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "handler_outcome.h"
#include "stowbase/cache_p2p.h"

namespace velotrix {

class SwitchContext;

class CP2PEventHandler {
 public:
  // `context` is borrowed and outlives the handler.
  explicit CP2PEventHandler(SwitchContext* context) : context_(context) {}
  CP2PEventHandler(const CP2PEventHandler&) = delete;
  CP2PEventHandler& operator=(const CP2PEventHandler&) = delete;

  // One event: `type` its bus type, `data` its data. 234 and 235 have no case here. Returns what
  // became of the event: kForwarded for one sent on as its signalling command with the data
  // unchanged.
  HandlerOutcome Handle(int type, const std::string& data);
  // The server reported the peer offline: a call with it ends as a hang-up, and each of its
  // file transfers fails with FILE_FAILURE_PEER_OFFLINE.
  void OnPeerOffline(uint32_t peerId);
  // A log-out or the exit: every file transfer with every peer, offered or under way, either
  // way, fails with FILE_FAILURE_SESSION_ENDED as if it had failed on its own (the same codes,
  // the resume files kept). An offer not accepted yet is withdrawn from the peer as a cancel
  // withdraws it; a transfer under way is not cancelled: the server's notice that this side went
  // offline fails it on the peer's side.
  void OnSessionEnd();
  // The connection to the server was lost: every file transfer under way, either way, fails with
  // FILE_FAILURE_SERVER_LOST, the peer told as a cancel tells it once the connection is back.
  // Offers not answered yet stay.
  void OnConnectionLost();

 private:
  void OnFileReceived(const std::string& data);
  void OnFileSent(const std::string& data);
  // A transfer that failed here (`type` P2PEVT_FILE_SEND_FAILED or _RECV_FAILED, `data` the
  // failure): its channel and record go, the user interface is told; with `tellPeer`, the peer is
  // sent a cancel.
  void OnFileFailed(int type, const std::string& data, bool tellPeer);
  void OnCallPeerLost(const std::string& data);
  // What cuts the transfers with a peer short.
  enum class Cut { kPeerOffline, kSessionEnd, kServerLost };
  // Fails the peer's file transfers that `cut` ends, sent ones first, with the FILE_FAILURE_
  // `reason`.
  void FailFileTransfers(uint32_t peerId, int reason, Cut cut);
  // A call whose end StartCallEnd began: its type and what its end found.
  struct OpenCallEnd {
    bool isVideo = false;
    CallEndResult ended;
  };
  // The end of a call with the peer that the peer's silence or absence makes, in two steps: the
  // check that a call is open and that no other end came first, with the hang-up told to the user
  // interface (nullopt when nothing is to end); then the call ends as the user's own hang-up ends
  // it.
  std::optional<OpenCallEnd> StartCallEnd(uint32_t peerId);
  void FinishCallEnd(uint32_t peerId, const OpenCallEnd& call);

  SwitchContext* const context_;
};

}  // namespace velotrix
