// CUIRequestHandler: the user interface's requests (bus types 1 to 106) that the hub does not
// handle itself, turned into server commands, cache changes, peer-to-peer channel operations and
// result codes. Most requests are forwarded unchanged as one server command.
// Runs on the Switch's dispatch thread only; keeps no state of its own.
#pragma once

#include <string>

#include "handler_outcome.h"

namespace velotrix {

class SwitchContext;

class CUIRequestHandler {
 public:
  // `context` is borrowed and outlives the handler.
  explicit CUIRequestHandler(SwitchContext* context) : context_(context) {}
  CUIRequestHandler(const CUIRequestHandler&) = delete;
  CUIRequestHandler& operator=(const CUIRequestHandler&) = delete;

  // One request: `type` its bus type, `data` its data, `index` type - 1. A type with no case here
  // is consumed without effect. Returns what became of the request: kForwarded for a request
  // sent on as its server command with the data unchanged.
  HandlerOutcome Handle(int type, const std::string& data, int index);

 private:
  void OnLogin(const std::string& data);
  void OnSetVersion(const std::string& data);
  void OnUpdateSavedLogin(const std::string& data);
  void OnGoOffline();
  void OnSetStatus(const std::string& data);
  void OnResetOwnStatus();
  void OnLoadAfterLogin();
  void OnClearHeadImage(const std::string& data);
  void OnHeadImageReady(const std::string& data);
  void OnHeadImagePath(const std::string& data);
  void OnMemberHeadImageReady(const std::string& data);
  void OnSetUserFaceEcho(const std::string& data);
  void OnDeleteContactLocal(const std::string& data);
  void OnAddEmotion(const std::string& data);
  void OnSendMessage(const std::string& data);
  void OnShake(const std::string& data);
  // UICODE_UNSENT_MESSAGES with `data` given back and the GUIDs of the connection's unsent
  // messages; none without a connection.
  void OnListUnsent(const std::string& data);
  void OnGetLeaveWordGroup(const std::string& data);
  void OnSendFile(const std::string& data);
  void OnAcceptFile(const std::string& data);
  void OnRejectFile(const std::string& data);
  void OnCancelFile(int type, const std::string& data);
  void OnRejectOfflineFile(const std::string& data);
  // The blackboard follows the calls the user offers, declines and answers. False when the
  // request goes no further: an offer that yields to the peer's crossing one (which the user
  // interface is shown instead), or an answer to an offer, or the media of a call the peer
  // answered, that ended meanwhile (the channels the user interface made for it go).
  bool FollowCall(int type, const std::string& data);
  void OnAudioCallAccept(const std::string& data);
  void OnAcceptAvCall(const std::string& data);
  void OnSendVideoRunItem(const std::string& data);
  void OnHangUp(int type, const std::string& data);
  void OnMediaSwitch(int type, const std::string& data);

  SwitchContext* const context_;
};

}  // namespace velotrix
