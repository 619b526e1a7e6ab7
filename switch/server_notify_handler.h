// CServerNotifyHandler: the server notifications (bus types 109 to 215) that the hub does not
// handle itself. Most are passed on to the user interface as a result code with the same data;
// the others start the fetches after a login (and follow its fetches of kept messages to their
// end, in the context's LoginFetches), store bulletins and group notices, answer incoming
// messages automatically while the user is away or busy, and drive the peer-to-peer channels of
// calls and file transfers. Runs on the Switch's dispatch thread only; keeps no state of its own.
#pragma once

#include <cstdint>
#include <string>

#include "handler_outcome.h"

namespace velotrix {

class SwitchContext;

// A chat picture offered by a peer is taken without asking the user only up to this size; a
// larger one is refused.
inline constexpr uint32_t kMaxAutoAcceptedPictureBytes = 10u * 1024 * 1024;

class CServerNotifyHandler {
 public:
  // `context` is borrowed and outlives the handler.
  explicit CServerNotifyHandler(SwitchContext* context) : context_(context) {}
  CServerNotifyHandler(const CServerNotifyHandler&) = delete;
  CServerNotifyHandler& operator=(const CServerNotifyHandler&) = delete;

  // One notification: `type` its bus type, `data` its data. A type with no case here is consumed
  // without effect. Returns what became of the notification: kForwarded for one passed on to the
  // user interface, or answered with a server command, with the data unchanged.
  HandlerOutcome Handle(int type, const std::string& data);

 private:
  void OnForcedLogout(const std::string& data);
  void OnLoginAccepted();
  void OnReloginAccepted();
  void OnLocalUserInfo(const std::string& data);
  void OnContactDeleted(int type, const std::string& data);
  void OnRecentContactUpdated(const std::string& data);
  void OnMessage(const std::string& data);
  void OnLeaveWord(const std::string& data);
  // SRVNOTE_LEAVEWORD_ENDED: the server has no kept one-to-one message left.
  void OnLeaveWordEnded();
  void OnBulletin(const std::string& data);
  void OnGroupBulletinItem(const std::string& data);
  void OnGetLeaveWordGroupEnd(const std::string& data);
  // SRVNOTE_RESERVED_204, with a group id: marks its messages read.
  void OnGroupMessagesRead(const std::string& data);
  // The peer's hang-up, read from the server as the first end of a call or offer the user
  // interface was shown (the receive thread lets no other through).
  void OnCallHangUp(int type, const std::string& data);
  // A call offer from `peerId`, before it is shown: a call with them that this side still holds
  // ends first, and the user's own offer that this one replaced is withdrawn. Whether the offer
  // is to be shown: false once it ended on its way here.
  bool OnCallOffered(uint32_t peerId);
  // A call request from `peerId`: a call with them that this side still holds ends first.
  void EndOpenCallWith(uint32_t peerId);
  // ICacheP2P::IsCallRunning; true without a blackboard (no call is followed then).
  bool IsCallRunning(uint32_t peerId);
  // The peer answered: the call's channel and microphone open while the call runs, not for an
  // offer that ended meanwhile.
  void OnAudioCallAccept(const std::string& data);
  void OnAvRunItem(const std::string& data);
  void OnMcuChange(int type, const std::string& data);
  void OnFileRequest(const std::string& data);
  void OnFileAccept(const std::string& data);
  void OnFileEnded(int type, const std::string& data);
  void OnFileAck(const std::string& data);
  void OnFileSdp(const std::string& data);

  SwitchContext* const context_;
};

}  // namespace velotrix
