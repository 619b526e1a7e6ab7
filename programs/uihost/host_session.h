// HostSession: velotrix-host's run: it obtains the bus and the cache root, points the login
// server setting at the stand-in server when asked, creates the Switch, then executes one command
// per input line while it prints every result of the result queue as one line: the local time,
// the code's name and the decoded data. It answers the login as the user interface does: the two
// login records go to the caches (common.db), and the completed login is followed by the
// load-after-login request. As the messenger it holds the edition's single-instance lock (an
// updater waits for it before it installs) and a main window with the property the URL handler
// looks for, and once logged in it serves the handler's pipe: a link's open chat shows the chat
// with that contact. One thread runs the session; a second only reads the input lines, a third
// serves the handler's pipe, a fourth runs the window that carries the updater's "update ready"
// property. The session waits for work on the result queue's signal (a result, or an input line),
// at most 10 ms of the process clock at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host_commands.h"
#include "host_results.h"
#include "platform/lock_file.h"
#include "platform/mutex.h"
#include "platform/status.h"
#include "platform/window.h"
#include "uihost/hookline_link.h"
#include "uihost/renewer_link.h"

namespace velotrix {
class BusSignal;
class ICacheData;
class IMessagePump;
class ISwitch;
}  // namespace velotrix

namespace velotrix::host {

// The exit status of a run.
inline constexpr int kExitOk = 0;
// A line of the input was wrong or its command printed an error line (a wait that timed out or met
// a refusal among them), or the libraries could not start.
inline constexpr int kExitFailed = 1;

class HostSession final : private ResultLookups {
 public:
  // `out` takes the result lines and listings, `err` the errors; both outlive the session.
  HostSession(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
  ~HostSession() override;
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Obtains the bus and the caches, loads the system caches, stores the login server when
  // `serverHost` is not empty, and creates the Switch. An error when one cannot be had.
  Status Start(const std::string& serverHost, uint16_t serverPort);
  // Keeps `link` (UTF-8: the link text the URL handler starts the messenger with) to open as a
  // link of the handler once a login completes. An error line says why when it is no link, or,
  // at the exit, that no login completed.
  void OpenLinkOnceLoggedIn(const std::string& link);
  // From now on the run ends at the first wrong line or command that prints an error line (a wait
  // that timed out or met a refusal among them), as a script that must not go on after a failure
  // wants.
  void StopAtFirstError() { stopAtFirstError_ = true; }
  // Executes the lines of `input` until quit or its end (or, with StopAtFirstError, the first
  // failure); then exits the messenger (UIREQ_EXIT) and releases the Switch and the data manager.
  // Returns the exit status: kExitFailed when a line was wrong or a command failed.
  int Run(std::istream& input);

 private:
  // Prints and answers every result waiting on the result queue.
  void Pump();
  void OnResult(int code, const std::string& data);
  // False when the run must end (quit).
  bool Execute(const Command& command);
  enum class Waited { kCame, kRefused, kTimedOut };
  // Pumps until a result of `code` not yet claimed by a wait is there and claims it: kRefused when
  // it tells of a refusal (IsRefusal); kTimedOut after `timeoutMs`.
  Waited WaitFor(int code, uint32_t timeoutMs);
  // Blocks until a result is posted, WakeUp is called, or `timeoutMs` of the process clock.
  void WaitForWork(uint32_t timeoutMs);
  // Ends the session's wait; any thread, while the bus lives.
  void WakeUp();
  void Shutdown();

  void Login(const Command& command);
  void SendChat(const Command& command);
  void SendGroupChat(const Command& command);
  // The offline file commands: fsend, gfsend, faccept, freject, fcancel.
  void FileCommand(const Command& command);
  // Shows the progress the Switch keeps for the transfers under way, when it changed.
  void ShowFileProgress();
  void ListContacts();
  void ListGroups();
  void ListRecent();
  void ShowHistory(const Command& command);
  // Peer-to-peer files: the offer, the answers to a peer's offer, and the progress lines of the
  // transfers under way.
  void SendFile(const Command& command);
  void AnswerFile(const Command& command);
  void TrackTransfers(int code, const std::string& data);
  void ShowPeerProgress();
  // Calls: placing, answering, declining and ending them, switching their media, and the lines
  // that tell how one runs and what it carried (host_calls.cpp).
  void CallCommand(const Command& command);
  void TrackCalls(int code, const std::string& data);
  void ShowCalls();
  struct CallState;
  // A video call's local channel, started, with the microphone and the camera; false (told)
  // when none can be made.
  bool OpenLocalVideoCall(CallState& call);
  // From now on the call waits for its channels to go.
  void EndCall(CallState& call);
  bool RequireLogin(const char* what);
  // True when the user belongs to the group; else an error line of `what`.
  bool RequireGroup(const char* what, uint32_t groupId);
  // True when `path` is a file that can be offered; else an error line of `what` saying why.
  bool RequireOfferableFile(const char* what, const std::string& path);
  // What the user does to contacts, head images, emoticons and the session that has no reply of
  // its own to wait for (host_actions.cpp).
  void ActionCommand(const Command& command);
  // The searches over every contact, every group, or one period: one line per message found.
  void SearchCommand(const Command& command);
  // Writes the updater's settings from the caches (its addresses, the installed version, an HTTP
  // proxy) and starts it.
  void StartUpdate(const Command& command);

  // The URL handler's side. At start: the instance lock and the main window with its property
  // (neither when another messenger of the edition runs with this data folder).
  void BecomeTheMessenger();
  // At each completed login: the accounts the handler is told of, and the link served from the
  // first on.
  void OfferLoggedInAccount();
  void HandleLinkRequests();
  // The link given at the start, once the login completed.
  void OpenPendingLink();
  void OpenFromLink(const uihost::LinkRequest& request);
  void OpenChatFromLink(const uihost::LinkRequest& request);

  void PrintLine(const std::string& text);
  void PrintError(const std::string& text);

  // ResultLookups.
  std::vector<ShownMessage> TakeChatMessages(uint32_t senderId) override;
  std::vector<ShownMessage> TakeGroupMessages(uint32_t groupId) override;

  std::ostream& out_;
  std::ostream& err_;
  IMessagePump* bus_ = nullptr;
  BusSignal* signal_ = nullptr;  // the bus's; null on a bus without one (the session then polls)
  ICacheData* caches_ = nullptr;
  ISwitch* switch_ = nullptr;
  // Results printed and not yet claimed by a wait, oldest first (at most kMaxUnclaimed).
  struct Unclaimed {
    int code = 0;
    bool refused = false;  // IsRefusal
  };
  std::deque<Unclaimed> unclaimed_;
  // Error lines printed so far, and the wrong lines and commands that printed one.
  int errors_ = 0;
  int failedCommands_ = 0;
  bool stopAtFirstError_ = false;
  // A login was asked for and its outcome has not come yet.
  bool loginPending_ = false;
  // Offline files offered and not answered yet, oldest first: (peer, channel).
  std::deque<std::pair<uint32_t, uint32_t>> offers_;
  // Transfers under way: (kind 3 upload?, peer, channel) -> the last position shown.
  struct Transfer {
    bool upload = true;
    uint32_t peer = 0;
    uint32_t channel = 0;
    int position = -1;
  };
  std::vector<Transfer> transfers_;
  uint64_t lastProgressMicros_ = 0;  // when progress was last shown
  // The login records came: the next UICODE_LOGIN_STATE completes the login.
  bool loginRecordsSeen_ = false;
  bool exited_ = false;
  std::unique_ptr<uihost::UpdateReadyWindow> updateWindow_;

  platform::LockFile instance_;
  platform::Hwnd mainWindow_;
  // The own account as the handler's account list gives it (GBK): what its requests name.
  std::string linkAccount_;
  // Read by the link's serving thread at each get-user.
  platform::Mutex linkAccountsLock_;
  std::vector<uihost::LinkAccount> linkAccounts_ VELOTRIX_GUARDED_BY(linkAccountsLock_);
  // Serves after the accounts it reads, and stops before them.
  std::unique_ptr<uihost::HooklineLink> link_;
  // The link of the command line until the first completed login opens it; empty then.
  std::u16string pendingLink_;

  // A peer-to-peer transfer under way, from its acceptance to its end.
  struct PeerTransfer {
    uint32_t peer = 0;
    uint32_t channel = 0;
    bool outgoing = false;
    uint32_t quartersShown = 0;  // progress lines print at each quarter of the file, 1 to 3
  };
  std::vector<PeerTransfer> peerTransfers_;

  // A call from its offer to its end. The Switch makes and releases the channels; velotrix-host
  // shows no pictures, so the call's record stands in as the video window (the media library
  // passes a window handle on and never touches it).
  struct CallState {
    uint32_t peer = 0;
    bool video = false;
    enum class Phase { kCalling, kRinging, kRunning, kEnding } phase = Phase::kCalling;
    uint64_t runningSinceMicros = 0;  // 0 until both sides took the call
    uint64_t endedMicros = 0;
    bool windowRegistered = false;
    bool audioShown = false;  // "playing" was told
    bool videoShown = false;
    // Streams of the media library that existed before the call: not this call's.
    std::vector<uint32_t> earlierStreams;
  };
  std::vector<std::unique_ptr<CallState>> calls_;
};

}  // namespace velotrix::host
