// The messenger's side of the URL handler's pipes, for velotrix-host: serves the messenger's pipe
// (get user, open chat, open group, process exit) on a thread of its own, answers a get-user with
// the signed-in accounts on the handler's reply pipe, reports every request, and carries the
// messenger's main-window property. Safe from any thread.
//
// velotrix-host calls, in this order:
//   auto link = HooklineLink::Start({.accounts = ...});   // at start-up, once the bus is up
//   CarryMessengerWindowProperty(mainWindow);            // once its main window exists
//   link->WaitRequest(...) or Options::onRequest          // to open the chat or group asked for
//   link->Stop();                                         // at exit (the destructor does it too)
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_pipe.h"
#include "platform/mutex.h"
#include "platform/status.h"
#include "platform/window.h"

namespace velotrix::hookline {

// One request of the handler; texts as it sent them (GBK).
struct LinkRequest {
  enum class Kind { kGetUser, kOpenChat, kOpenGroup, kProcessExit };
  Kind kind = Kind::kGetUser;
  std::string replyPipe;
  std::string account;       // open chat, open group
  std::string domain;        // open chat
  std::string domainUserId;  // open chat
  std::string username;      // open chat
  std::string productId;     // open chat
  std::string groupId;       // open group
  // One line in UTF-8 for logs: "open-chat account=a domain=b domain_user_id=c username=d
  // product_id=" and so on, each value escaped as EscapeControlBytes does ("a\x01b").
  std::string Describe() const;
};

// A signed-in account as the chooser shows it (GBK texts).
struct LinkAccount {
  std::string account;
  std::string displayName;
};

// The account list text of the reply: "/:}" and each "account&name/:}".
std::string AccountListText(const std::vector<LinkAccount>& accounts);

class HooklineLink {
 public:
  struct Options {
    // The pipe served; empty: the edition's messenger pipe.
    std::u16string pipeName;
    // The signed-in accounts, asked at each get-user (on the serving thread).
    std::function<std::vector<LinkAccount>()> accounts;
    // Called on the serving thread for each request, before it is queued for WaitRequest.
    std::function<void(const LinkRequest&)> onRequest;
    // After an open chat or group, tell the handler to close (its work is done).
    bool closeAfterOpen = true;
    // Test behaviour: connect to the reply pipe and drop it without answering.
    bool dropReply = false;
  };

  // Creates the pipe and starts serving. Errors: the pipe cannot be made (another messenger of
  // this edition serves it).
  static Result<std::unique_ptr<HooklineLink>> Start(Options options);
  ~HooklineLink();
  HooklineLink(const HooklineLink&) = delete;
  HooklineLink& operator=(const HooklineLink&) = delete;

  // Stops serving and joins the thread; reply connections are closed. Idempotent.
  void Stop();
  // The next request not yet taken, waiting at most `timeoutMs` of the current clock; nullopt on
  // time-out or once stopped with none left.
  std::optional<LinkRequest> WaitRequest(uint32_t timeoutMs);

 private:
  explicit HooklineLink(Options options) : options_(std::move(options)) {}
  void Serve();
  void Handle(const std::string& frame);
  void Reply(const std::string& replyPipe, uint8_t type, const std::string& payload);

  const Options options_;
  platform::PipeListener listener_;
  std::thread thread_;
  // Open reply connections by reply pipe name; serving thread only.
  std::map<std::string, platform::PipeConnection> replies_;
  platform::Mutex queueLock_;
  std::condition_variable queueCv_;
  std::deque<LinkRequest> queue_ VELOTRIX_GUARDED_BY(queueLock_);
  bool stopped_ VELOTRIX_GUARDED_BY(queueLock_) = false;
  // The connection being read, so that Stop can end the read.
  platform::PipeConnection* client_ VELOTRIX_GUARDED_BY(queueLock_) = nullptr;
};

// Sets the messenger's main-window property on `window`, so that the handler's "open" finds the
// messenger running.
Status CarryMessengerWindowProperty(platform::Hwnd window);

}  // namespace velotrix::hookline
