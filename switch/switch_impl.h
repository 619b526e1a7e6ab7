// CSwitch: the hub behind ISwitch. Its dispatch thread is the only consumer of the bus's request
// queue: each pass handles every element waiting there, oldest first, then the thread waits for
// the next post or Wake (BusWaiter), without a deadline: the hub has no duty of its own on the
// clock (platform/clock.h) but logout's wait, which runs inside a pass. It handles the session
// cases, the offline-file cases and the queue of transfers waiting for a peer itself and hands
// every other element to one of its three handlers. Everything but Wake and Release runs on the
// dispatch thread; Release runs on another thread and waits for the dispatch thread first.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "p2p_event_handler.h"
#include "public/thread.h"
#include "server_notify_handler.h"
#include "stowbase/bus_signal.h"
#include "stowbase/message_records.h"
#include "switch/switch.h"
#include "switch_context.h"
#include "ui_request_handler.h"

namespace velotrix {

class CSwitch final : public ISwitch, public CThread {
 public:
  // The wait of a logout before the caches are released.
  static constexpr uint32_t kLogoutWaitMs = 1000;
  // The longest a logout waits, before it closes the connection, for the acknowledgements of the
  // messages already stored to be written; and how often it looks meanwhile.
  static constexpr uint32_t kAcknowledgementWaitMs = 3000;
  static constexpr uint32_t kAcknowledgementPollMs = 10;
  // The bus type of the mark the chat store posts once what it held at a logout is stored; in no
  // range the hub handles otherwise, so a mark that comes too late is discarded.
  static constexpr int kStoredMark = 1041;

  // Gets the connection (links.createConnection) and makes the handlers; the thread is not
  // started (Start, from CThread). Destroyed by Release only.
  explicit CSwitch(const SwitchLinks& links);

  // ISwitch. Ends the dispatch thread's wait, then waits for the thread as before.
  void Release() override;

  // One pass of the dispatch loop without its wait: pops and handles every element waiting in the
  // request queue, oldest first, until it is empty or the stop flag is set. Returns how many were
  // taken (discarded ones included).
  int Pass();
  // Ends the dispatch thread's wait at once, so that a pass runs now (Release stops the thread
  // this way). Any thread.
  void Wake();

  // Dispatch-thread state, for tests that drive Pass themselves.
  bool IsLoggedOut() const { return loggedOut_; }
  bool IsDroppingNotifications() const { return dropNotifications_; }

 private:
  ~CSwitch() override;

  void Run() override;
  // Handles one element popped from the request queue.
  void HandleElement(const std::string& element);

  // Own cases; false when the type is not one of them.
  bool HandleSessionCase(int type, const std::string& data);
  bool HandleOfflineFileCase(int type, const std::string& data);
  void OnLogout(int type, const std::string& data);
  // Before a logout closes the connection: waits until the chat store has stored what it holds,
  // sending the acknowledgement of each message meanwhile, then until the connection has written
  // them; kAcknowledgementWaitMs in all at most. Every other notification is discarded, requests
  // of the user interface are kept for the passes after the logout.
  void SendStoredAcknowledgements(IC2SConnection* connection);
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
  // Dispatch thread only. Requests of the user interface taken during a logout's wait, oldest
  // first: handled before the request queue's next element.
  std::deque<std::string> heldRequests_;
  // Dispatch thread only. The logouts so far: names the mark each one waits for.
  uint64_t storedMarks_ = 0;
  // Dispatch thread only. Elements a logout's wait took from the request queue, for Pass's count.
  int takenDuringWait_ = 0;
};

}  // namespace velotrix
