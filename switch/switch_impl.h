// CSwitch: the hub behind ISwitch. Its dispatch thread is the only consumer of the bus's request
// queue: each pass handles every element waiting there, oldest first, then the thread waits for
// the next post or Wake (BusWaiter), until the next deadline of a session that is ending (a
// log-out or an exit is a timed state of this one loop: SessionEnd) or without one. It handles
// the session cases, the offline-file cases and the queue of transfers waiting for a peer itself
// and hands every other element to one of its three handlers. Everything but Wake and Release
// runs on the dispatch thread; Release runs on another thread and waits for the dispatch thread
// first.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "offline_file_sessions.h"
#include "p2p_event_handler.h"
#include "public/thread.h"
#include "server_notify_handler.h"
#include "stowbase/bus_signal.h"
#include "stowbase/message_records.h"
#include "switch/switch.h"
#include "switch_context.h"
#include "ui_request_handler.h"

namespace velotrix {

// The end of a session under way in CSwitch, within one deadline of 3 s from the request:
// kStoring until the chat store's mark (what it was given is stored), kSending until the
// connection's mark (what is queued is written), both within kAcknowledgementWaitMs (1 s) of the
// start; then the connection closes and kPausing lasts until kLogoutWaitMs (1 s) from the start
// (the waits for the marks take the place of it); then the caches are released, which stores for
// at most CCacheData::kReleaseLockWaitMs (1 s) and puts the rest in the account's spool, and the
// result is posted: 2 s and the spool's write, the compaction of a file at its close aside.
struct SessionEnd {
  enum class Step { kStoring, kSending, kPausing };
  int type = 0;      // UIREQ_LOGOUT or UIREQ_EXIT
  std::string data;  // the request's
  Step step = Step::kStoring;
  std::string mark;  // the data of the marks this end waits for
  uint64_t acknowledgementDeadline = 0;
  uint64_t pauseEnd = 0;  // the start + kLogoutWaitMs
};

class CSwitch final : public ISwitch, public CThread {
 public:
  // The wait of a logout from its request, the connection closed, before the caches are
  // released.
  static constexpr uint32_t kLogoutWaitMs = 1000;
  // The longest a logout waits, before it closes the connection, for the chat store to store what
  // it holds (the acknowledgements of those messages go meanwhile) and for the connection to write
  // what is queued: as long as the pause, which it takes the place of. The release that follows
  // takes at most 1 s more.
  static constexpr uint32_t kAcknowledgementWaitMs = 1000;

  // Gets the connection (links.createConnection) and makes the handlers; the thread is not
  // started (Start, from CThread). Destroyed by Release only.
  explicit CSwitch(const SwitchLinks& links);

  // ISwitch. Ends the dispatch thread's wait, then waits for the thread as before.
  void Release() override;

  // One pass of the dispatch loop without its wait: pops and handles every element waiting in the
  // request queue, oldest first, until it is empty or the stop flag is set, and gives up the
  // login's fetches of kept messages once they brought nothing for kLoginFetchSilenceMs. Returns
  // how many were taken (discarded ones included).
  int Pass();
  // Ends the dispatch thread's wait at once, so that a pass runs now (Release stops the thread
  // this way). Any thread.
  void Wake();

  // Dispatch-thread state, for tests that drive Pass themselves.
  bool IsLoggedOut() const { return loggedOut_; }
  bool IsDroppingNotifications() const { return dropNotifications_; }
  // A log-out or exit is under way, and when its wait ends if nothing comes first
  // (platform::kNoDeadline while none is under way).
  bool IsEndingSession() const { return ending_.has_value(); }
  uint64_t SessionEndDeadline() const;

 private:
  ~CSwitch() override;

  void Run() override;
  // Handles one element popped from the request queue.
  void HandleElement(const std::string& element);

  // Own cases; false when the type is not one of them.
  bool HandleSessionCase(int type, const std::string& data);
  bool HandleOfflineFileCase(int type, const std::string& data);
  // UIREQ_LOGOUT and UIREQ_EXIT start the end of the session; it goes on in AdvanceSessionEnd.
  void OnLogout(int type, const std::string& data);
  // An element taken while the session ends: its marks move it on, SRVNOTE_MESSAGE_NEEDS_REPLY is
  // answered (the acknowledgement of a message stored meanwhile), requests of the user interface
  // wait for its end, everything else is discarded.
  void HandleElementWhileEnding(const std::string& element);
  // Moves the end of the session on as far as its marks and the clock allow; at its end the
  // result is posted and the requests that waited are handled next, in order.
  void AdvanceSessionEnd();
  // The connection closes: the user's messages not yet written are set aside for the next login
  // of this account (at an exit they are given up and told).
  void CloseForSessionEnd();
  // The user's messages set aside at a log-out: sent after the next login of the same account,
  // told as not sent at an exit, given up at another account's login and told to it by their
  // count alone.
  enum class Settle { kSameAccount, kExit, kAnotherAccount };
  void SettleHeldMessages(Settle settle);
  // UICODE_HELD_FOR_NEXT_LOGIN, when the log-out that just released the caches holds messages of
  // the user's to send after the account's next login here.
  void TellHeldForNextLogin();
  void PostUnsent(const std::vector<UnsentNotice>& notices);
  void OnLoginFailed(const std::string& data);
  void OnUserChanged(const std::string& data);
  void OnPeerFree(const std::string& data);
  void OnSendGroupMessage(const std::string& data);
  // The offline-file cases.
  // UIREQ_OFFLINE_UPLOAD, UIREQ_SEND_FILE_OFFLINE_INSTEAD.
  void OnOfflineUpload(int type, const std::string& data);
  void OnOfflineDownload(const std::string& data);
  void OnCancelOfflineUpload(const std::string& data);
  void OnCancelOfflineDownload(const std::string& data);
  // SRVNOTE_UPLOAD_DATA, SRVNOTE_DOWNLOAD_DATA.
  void OnTransferData(int type, const std::string& data);
  void OnUploadOver(const std::string& data);
  // SRVNOTE_UPLOAD_REQ_ERROR: the file server takes nothing of the file; an open upload ends as
  // a lost connection ends it, a refusal of none does nothing.
  void OnUploadRefused(const std::string& data);
  void OnDownloadAccepted(const std::string& data);  // SRVNOTE_DOWNLOAD_REQ
  void OnDownloadRefused(const std::string& data);   // SRVNOTE_DOWNLOAD_REQ_ERROR
  // SRVNOTE_DOWNLOAD_FAILED: the session ended itself; it goes, its reason is told.
  void OnDownloadFailed(const std::string& data);
  // SRVNOTE_OFFLINE_FILE_REPLACED: the kept offer goes with its download and resume files.
  void OnOfflineFileReplaced(const std::string& data);
  // UICODE_OFFLINE_DOWNLOAD_FAILED with the key, then UICODE_OFFLINE_DOWNLOAD_FAILURE with it
  // and the FILE_FAILURE_ `reason`.
  void PostDownloadFailure(const std::string& key, int reason);
  void OnDownloadOver(const std::string& data);
  void OnOfflineFileOffered(const std::string& data);  // SRVNOTE_OFFLINE_FILE
  // The connection was lost (the server forgets the transfers of its login): every upload and
  // every incomplete download ends, each reported as failed (UICODE_OFFLINE_UPLOAD_FAILED,
  // UICODE_OFFLINE_DOWNLOAD_FAILED).
  void EndOpenTransfersAsFailed();
  // An incomplete download ends (its resume files stay): UICODE_OFFLINE_DOWNLOAD_FAILED, and
  // UICODE_OFFLINE_DOWNLOAD_FAILURE with the FILE_FAILURE_ `reason` unless it is 0. A group's
  // record goes; a user's offer stays, to be accepted again.
  void EndDownloadAsFailed(const OfflineFileSessions::Key& key, int reason);
  // A log-out or the exit begins: the transfers belong to the login. Each one under way fails
  // once (FILE_FAILURE_SESSION_ENDED where the failure tells a reason): offline uploads and
  // downloads, and peer files either way, whose peers are told as a cancel tells them; a group
  // message whose pictures are still going up is told as not sent instead. Every offline session
  // goes.
  void EndTransfersForSessionEnd();
  // The chat record and contact steps of a finished or cancelled offline transfer.
  void RecordOfflineTransfer(uint32_t peerId, uint32_t channelId, ChatHandleType handleType,
                             int chatTime, const std::string& text, const std::string& localPath,
                             uint32_t fileLength, bool isExe);
  void SetNetStatus(int status);

  SwitchContext context_;
  std::unique_ptr<CUIRequestHandler> uiHandler_;
  std::unique_ptr<CServerNotifyHandler> serverNotifyHandler_;
  std::unique_ptr<CP2PEventHandler> p2pEventHandler_;
  // The dispatch thread's wait for the request queue.
  BusWaiter waiter_;
  // Dispatch thread only. True while no user is logged in: from construction and logout or exit
  // until SRVNOTE_LOGIN_COMPLETE.
  bool loggedOut_ = true;
  // Dispatch thread only. Set by logout and exit, cleared by the next user-interface request:
  // while set, every element of type 107 and above is discarded unread.
  bool dropNotifications_ = false;
  // Dispatch thread only.
  std::optional<SessionEnd> ending_;
  // Dispatch thread only. Requests of the user interface taken while a session ended, oldest
  // first: handled, once it has ended, before the request queue's next element.
  std::deque<std::string> waitingRequests_;
  // Dispatch thread only. The session ends so far: names the marks each one waits for.
  uint64_t sessionEnds_ = 0;
  // Dispatch thread only. The account whose messages the connection holds aside since a log-out
  // (0: none held).
  int heldMessagesOf_ = 0;
  // Dispatch thread only. The open picture uploads of group messages, with the message each
  // belongs to: a log-out that ends one tells the message as not sent.
  std::vector<std::pair<OfflineFileSessions::Key, UnsentNotice>> pictureUploads_;
};

}  // namespace velotrix
