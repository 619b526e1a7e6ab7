/*
 * Picks the signed-in account a link is opened with and sends the open request to the messenger,
 * taking its answers on a reply pipe. Creation sets up that pipe, starts the reader thread and
 * asks for the accounts; reply frames come back as window messages through HandleMessage to
 * OnFrame, and Decide acts on the accounts gathered. The reader and the window's thread share the
 * pipe, its name and the stop flag, and only the flag is locked. Opening a link merely hides the
 * window, so the run lasts until something reaches Close.
 */
#include "choose_account_window.h"

#include "hookline/link_text.h"
#include "platform/clock.h"
#include "public/pbGenerated/msg.platform.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "public/wide_format.h"
#include "skinweave/skinweave.h"

namespace velotrix::hookline {
namespace {

constexpr uint32_t kRetryMs = 20;
constexpr char16_t kListName[] = u"chooseAccount_control_listboxex";
constexpr char16_t kItemTemplate[] = u"chooseAccount_listboxex_UserName_";

// Travels with the posted message, which owns it; lParam carries a typed pointer to the same
// object, so it may be read only while that message is being handled.
struct FrameData : platform::MessageData {
  std::string frame;
};

}  // namespace

ChooseAccountWindow::~ChooseAccountWindow() { Close(); }

intptr_t ChooseAccountWindow::HandleMessage(Hwnd window, uint32_t message, uintptr_t wParam,
                                            intptr_t lParam) {
  switch (message) {
    case platform::kWmCreate:
      OnCreate(window);
      return 0;
    case platform::kWmDestroy:
      Close();
      return 0;
    case kWmReplyFrame:
      OnFrame(reinterpret_cast<const FrameData*>(lParam)->frame);
      return 0;
    case skinweave::WM_UI_NOTIFY:
      if (const std::optional<UINotifyEvent> event = DecodeUINotify(wParam, lParam)) {
        OnNotify(event->control, event->code);
      }
      return 0;
    default:
      return platform::DefWindowProc(window, message, wParam, lParam);
  }
}

void ChooseAccountWindow::OnCreate(Hwnd window) {
  WindowManager_Attach(options_.package, window, u"ChooseAccount_window");
  showOnCreate = 0;
  const std::u16string name = NewReplyPipeName();
  // The name and pipeCreated_ must be set before the thread starts: the reader uses both without a
  // lock. The pipe comes before the request because the messenger connects to the name the request
  // carries.
  replyPipeName_ = UnicodeToGbk(name);
  pipeCreated_ = CreatePipeServer(name, replyPipe_, 255);
  readerThread_ = std::thread(&ChooseAccountWindow::ReaderMain, this);
  if (!SendGetUser()) {
    // No messenger: it is started with the link.
    StartMessengerWithLink();
    Close();
  }
}

bool ChooseAccountWindow::SendGetUser() {
  msg::platform::GetUser request;
  request.set_reply_pipe(replyPipeName_);
  return SendPlatformFrame(pb::Serialize(request), PIPE_REQ_GET_USER);
}

// Called from the reader thread as well as from Close. The only member it reads is replyPipeName_,
// which is not written again once the reader runs.
void ChooseAccountWindow::SendProcessExit() {
  msg::platform::ProcessExit request;
  request.set_reply_pipe(replyPipeName_);
  request.set_number2(-32767);
  request.set_number3(-1);
  request.set_number4(0);
  request.set_text5("0");
  SendPlatformFrame(pb::Serialize(request), PIPE_REQ_PROCESS_EXIT);
}

bool ChooseAccountWindow::StopRequested() {
  platform::MutexLock guard(&stopLock_);
  return stopRequested_;
}

bool ChooseAccountWindow::PauseOrStop(uint32_t ms) {
  platform::MutexLock lock(&stopLock_);
  platform::Clock& clock = platform::CurrentClock();
  // The deadline is in microseconds, so 20 ms adds 20000, widened to 64 bits before the
  // multiplication. The predicate returns at once when the stop was already requested and ignores
  // spurious wakeups.
  clock.WaitUntil(lock.Native(), stopCv_, clock.MonotonicMicros() + uint64_t{ms} * 1000,
                  [&]() VELOTRIX_REQUIRES(stopLock_) { return stopRequested_; });
  return stopRequested_;
}

// The first loop runs until a client connects. A failed wait without a stop request closes the
// pipe, tells the messenger this handler is gone, pauses, then creates the pipe again under the
// same name and repeats the account request. The second loop forwards frames until the pipe ends.
void ChooseAccountWindow::ReaderMain() {
  for (;;) {
    if (pipeCreated_) {
      if (WaitPipeClient(replyPipe_)) break;
      if (StopRequested()) return;
      ClosePipe(replyPipe_);
      SendProcessExit();
    }
    if (PauseOrStop(kRetryMs)) return;
    pipeCreated_ = CreatePipeServer(replyPipe_.name, replyPipe_, 1);
    if (pipeCreated_) (void)SendGetUser();  // a failed send is not acted on here
  }
  std::string frame;
  while (ReadPipeFrame(replyPipe_, &frame)) {
    auto data = std::make_unique<FrameData>();
    data->frame = std::move(frame);
    // Taken in a statement of its own, since within the call the move could empty data before
    // get() is evaluated.
    const intptr_t lParam = reinterpret_cast<intptr_t>(data.get());
    platform::PostMessageWithData(hwnd, kWmReplyFrame, 0, lParam, std::move(data));
  }
  // Posted rather than calling Close here: Close joins this thread, which cannot join itself. If
  // Close is what ended the reading, closed_ makes the message a no-op.
  platform::PostMessage(hwnd, platform::kWmDestroy, 0, 0);
}

void ChooseAccountWindow::OnFrame(const std::string& frame) {
  // Frames posted before Close may still be queued after it, so they are dropped here.
  if (closed_ || frame.empty()) return;
  switch (static_cast<uint8_t>(frame[0])) {
    case PIPE_REPLY_ACCOUNTS:
      OnAccountList(FramePayloadText(frame));
      break;
    case PIPE_REPLY_DECIDE:
      Decide();
      break;
    case PIPE_REPLY_CLOSE:
      Close();
      break;
    default:
      break;  // other types are not for the handler
  }
}

// Adds to what is already listed, numbering items by itemCount_ rather than by i. In the tests
// "/:}a&Alice/:}b&..." gives accounts a and b, with Alice in the label
// chooseAccount_static_UserName_0.
void ChooseAccountWindow::OnAccountList(std::string_view payload) {
  skinweave::Plugin* list = GetPluginByName(hwnd, kListName);
  skinweave::Plugin* itemTemplate = GetPluginByName(hwnd, kItemTemplate);
  if (!Plugin_IsValid(list) || !Plugin_IsValid(itemTemplate)) {
    Close();
    return;
  }
  const std::u16string text = GbkOrBig5ToUnicode(payload);
  const int count = CountAccountEntries(text);
  for (int i = 0; i < count; ++i) {
    skinweave::Plugin* item =
        Plugin_Clone(itemTemplate, list, list->GetNewItemPosition(itemCount_));
    if (!Plugin_IsValid(item)) continue;
    std::u16string account;
    std::u16string displayName;
    if (GetAccountEntry(text, i, &account, &displayName)) {
      accounts_.push_back(UnicodeToGbk(account));
      item->SetIndexValue(itemCount_);
      const std::u16string labelName = WideFormat(u"chooseAccount_static_UserName_%d", itemCount_);
      if (skinweave::Plugin* label = GetPluginByName(hwnd, labelName.c_str())) {
        label->SetText(displayName);
      }
      Plugin_SetVisible(item, 1);
      list->LayoutItems();
      Plugin_Redraw(item, 1);
    }
    ++itemCount_;
  }
  Decide();
}

// Judges all accounts received so far, so a list that brings a second account after a first one
// was opened shows the chooser.
void ChooseAccountWindow::Decide() {
  if (closed_) return;
  if (accounts_.empty()) {
    StartMessengerWithLink();
    Close();
  } else if (accounts_.size() == 1) {
    OpenLink(0);
  } else {
    platform::ShowWindow(hwnd, true);
    if (skinweave::Plugin* list = GetPluginByName(hwnd, kListName)) {
      list->SelectItem(GetPluginByName(hwnd, u"chooseAccount_listboxex_UserName_0"));
    }
    // Kept last: the tests take the first repaint as the sign that the window is shown and its
    // first item selected.
    platform::RedrawWindow(hwnd);
  }
}

void ChooseAccountWindow::OpenLink(int index) {
  // The list's index is checked here: an item whose clone failed has no account.
  if (index < 0 || static_cast<size_t>(index) >= accounts_.size()) return;
  // Reads the undecoded link and converts the value to GBK: username=%E4%BD%A0 is sent as the
  // bytes C4 E3, and an absent product_id as empty text.
  auto parameter = [&](const char16_t* key) {
    return UnicodeToGbk(GetLinkParameter(key, options_.rawLink));
  };
  if (options_.verb == u"group") {
    msg::platform::OpenGroupWindow request;
    request.set_reply_pipe(replyPipeName_);
    request.set_account(accounts_[index]);
    request.set_groupid(parameter(u"groupid"));
    request.set_text4("0");
    request.set_text5("0");
    request.set_text6("0");
    SendPlatformFrame(pb::Serialize(request), PIPE_REQ_OPEN_GROUP);
  } else {
    msg::platform::OpenChatWindow request;
    request.set_reply_pipe(replyPipeName_);
    request.set_account(accounts_[index]);
    request.set_domain(parameter(u"domain"));
    request.set_domain_user_id(parameter(u"domain_user_id"));
    request.set_username(parameter(u"username"));
    request.set_product_id(parameter(u"product_id"));
    SendPlatformFrame(pb::Serialize(request), PIPE_REQ_OPEN_CHAT);
  }
  // The window and the reply pipe stay alive, so a later choice from the list can send another
  // request.
  platform::ShowWindow(hwnd, false);
}

void ChooseAccountWindow::OnNotify(skinweave::Plugin* control, int code) {
  if (closed_) return;
  const std::u16string name = control->GetName();
  skinweave::Plugin* list = GetPluginByName(hwnd, kListName);
  // A missing list counts as no selection, so confirming then leads to the message box.
  const int selected = list != nullptr ? list->GetSelectedIndex() : -1;
  if (code == skinweave::EVENT_ITEM_CHOSEN && MatchString(kListName, name.c_str())) {
    if (selected >= 0) OpenLink(selected);
  } else if (code == skinweave::EVENT_CLICKED && MatchString(u"build_btn", name.c_str())) {
    if (selected >= 0) {
      OpenLink(selected);
    } else {
      ShowMessageBox(options_.package->GetText(u"ChooseAccount_MessageBox_Text_ChooseAccount"),
                     hwnd, options_.package->GetText(u"ChooseAccount_MessageBox_Title_tips"));
    }
  } else if (code == skinweave::EVENT_CLICKED && MatchString(u"quit_btn", name.c_str())) {
    Close();
  }
}

void ChooseAccountWindow::StartMessengerWithLink() {
  if (options_.startMessenger) options_.startMessenger(options_.linkText);
}

// The order matters. closed_ is set first so that later calls return at once. The stop flag is
// raised before the pipe is stopped, so a reader woken from its wait sees the request instead of
// retrying. The pipe is closed only after the join, because the reader uses it until it ends.
void ChooseAccountWindow::Close() {
  if (closed_) return;
  closed_ = true;
  SendProcessExit();
  {
    platform::MutexLock guard(&stopLock_);
    stopRequested_ = true;
    stopCv_.notify_all();
  }
  StopPipe(replyPipe_);
  if (readerThread_.joinable()) readerThread_.join();
  ClosePipe(replyPipe_);
  platform::PostQuitMessage(0);
}

}  // namespace velotrix::hookline
