// ChooseAccountWindow: the URL handler's one window. Hidden from creation, it opens a reply pipe,
// asks the running messenger for its signed-in accounts and passes the link to the one account,
// lets the user choose among several, or starts the messenger with the link. A reader thread
// waits on the reply pipe and hands every frame to the window's thread, where all state lives;
// closing stops the reader cooperatively (its pipe is shut down, then it is joined).
#pragma once

#include <condition_variable>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hookline/platform_pipe.h"
#include "platform/mutex.h"
#include "winbase/window_base.h"

namespace skinweave {
class Package;
class Plugin;
}  // namespace skinweave

namespace velotrix::hookline {

// The private message that carries a reply frame from the reader thread to the window.
inline constexpr uint32_t kWmReplyFrame = platform::kWmUser + 0x100;

struct ChooseAccountOptions {
  std::u16string linkText;  // the decoded link text (with its opening quote)
  std::u16string rawLink;   // the link as the browser passed it, for the parameters
  std::u16string verb;
  skinweave::Package* package = nullptr;  // the "Hookline" package; outlives the window
  // Starts the messenger with the link as its one argument.
  std::function<void(std::u16string_view link)> startMessenger;
};

class ChooseAccountWindow : public WindowBase {
 public:
  explicit ChooseAccountWindow(ChooseAccountOptions options) : options_(std::move(options)) {}
  // Closes first when the window never closed, so the reader is never left running.
  ~ChooseAccountWindow() override;

  intptr_t HandleMessage(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 private:
  void OnCreate(Hwnd window);
  void ReaderMain();
  // Sleeps `ms` on the clock; true when the window asked the reader to stop meanwhile.
  bool PauseOrStop(uint32_t ms);
  bool StopRequested();
  bool SendGetUser();
  void SendProcessExit();
  void OnFrame(const std::string& frame);
  void OnAccountList(std::string_view payload);
  void Decide();
  void OpenLink(int index);
  void OnNotify(skinweave::Plugin* control, int code);
  void StartMessengerWithLink();
  // Ends the run: ProcessExit to the messenger, the reader stopped and joined, the reply pipe
  // closed, the quit message posted. Only the first call does anything.
  void Close();

  const ChooseAccountOptions options_;
  std::string replyPipeName_;  // GBK, put into every message
  PipeEndpoint replyPipe_;
  bool pipeCreated_ = false;  // reader thread only, after WM_CREATE
  std::thread readerThread_;
  platform::Mutex stopLock_;
  std::condition_variable stopCv_;
  bool stopRequested_ VELOTRIX_GUARDED_BY(stopLock_) = false;
  // The window's thread only.
  std::vector<std::string> accounts_;  // GBK, in list order
  int itemCount_ = 0;
  bool closed_ = false;
};

}  // namespace velotrix::hookline
