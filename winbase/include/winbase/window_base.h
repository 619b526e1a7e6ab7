// WindowBase, the base of every top-level window of the small programs: an object bound to one
// window of the window layer (platform/window.h) that gets its messages through HandleMessage and
// can run itself as a modal loop. UIMessageBox, the skinned message box drawn from the "Common"
// package of the UI engine, and ShowMessageBox. Objects belong to the thread that creates their
// window; DoModal runs a nested loop on that thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window.h"

namespace skinweave {
class Package;
class Plugin;
}  // namespace skinweave

namespace velotrix {

using platform::Hwnd;

// Message-box results (as the system's message box returns them).
inline constexpr int kResultOk = 1;
inline constexpr int kResultCancel = 2;
inline constexpr int kResultRetry = 4;
inline constexpr int kResultYes = 6;
inline constexpr int kResultNo = 7;
inline constexpr int kResultClosed = 8;  // the skin's close button

// Message-box style bits: buttons in the low four bits, the picture in the next four.
inline constexpr uint32_t kMbOk = 0x00;
inline constexpr uint32_t kMbOkCancel = 0x01;
inline constexpr uint32_t kMbYesNo = 0x04;
inline constexpr uint32_t kMbRetryCancel = 0x05;
inline constexpr uint32_t kMbIconError = 0x10;
inline constexpr uint32_t kMbIconQuestion = 0x20;
inline constexpr uint32_t kMbIconWarning = 0x30;
inline constexpr uint32_t kMbIconInformation = 0x40;

class WindowBase {
 public:
  WindowBase() = default;
  // Unbinds and destroys a window still bound (on its thread), so no message reaches a freed
  // object.
  virtual ~WindowBase();
  WindowBase(const WindowBase&) = delete;
  WindowBase& operator=(const WindowBase&) = delete;

  // The bound window's messages; the base gives the default answer.
  virtual intptr_t HandleMessage(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Registers `className` with WndProc; false when it was registered already (it stays in force).
  virtual bool RegisterWindowClass(std::u16string_view className);
  // Destroys a window already bound, creates one bound to this object (shown at once when
  // showOnCreate is 1). 1 on success, 0 when no window was made.
  virtual int Create(std::u16string_view className, std::u16string_view title, uint32_t style,
                     int x, int y, int width, int height, Hwnd parent);
  // Creates a "Mavelo" window owned by `owner` (null: none), centres it on a visible owner, shows
  // it, disables the owner and runs a nested loop until the window is gone; then enables the
  // owner again and gives it the focus. A quit message that ends the loop is posted again.
  // Returns modalResult; 0 when no window was made.
  virtual int DoModal(Hwnd owner);
  // Stores `result` as modalResult and destroys the window. Returns 0.
  virtual int EndModal(Hwnd window, int result);

  // The one window procedure of every class registered here: the object is in the window's user
  // data. WM_CLOSE destroys the window without reaching the object.
  static intptr_t WndProc(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam);

  Hwnd hwnd;             // the bound window; null while none exists
  int showOnCreate = 1;  // 1: Create shows the window
  int modalResult = 1;   // what DoModal returns
};

class UIMessageBox : public WindowBase {
 public:
  UIMessageBox(Hwnd owner, std::u16string text, std::u16string caption, uint32_t style)
      : owner(owner), text(std::move(text)), caption(std::move(caption)), style(style) {}
  ~UIMessageBox() override = default;

  intptr_t HandleMessage(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;

  Hwnd owner;
  std::u16string text;
  std::u16string caption;
  uint32_t style = 0;
  int okResult = kResultOk;
  int cancelResult = kResultCancel;

 private:
  void SetUp(Hwnd window);
};

// A control's notification as the UI engine posts it (WM_UI_NOTIFY: wParam the control, lParam
// the notification record).
struct UINotifyEvent {
  skinweave::Plugin* control = nullptr;  // not null
  int code = 0;                          // EVENT_CLICKED, EVENT_ITEM_CHOSEN, ...
};
// The control and code that a WM_UI_NOTIFY message's parameters carry; nullopt when the control
// or the record is missing. Valid while the message is handled.
std::optional<UINotifyEvent> DecodeUINotify(uintptr_t wParam, intptr_t lParam);
// The name of the control that a WM_UI_NOTIFY message reports clicked (EVENT_CLICKED); empty for
// any other notification and for a missing control or record.
std::u16string ClickedControlName(uintptr_t wParam, intptr_t lParam);

// Loads the "Common" package (language GetUILanguage(), its skin suffix) once for the process;
// true when it is loaded.
bool LoadCommonPackage();
// The loaded "Common" package; null before LoadCommonPackage succeeded.
skinweave::Package* CommonPackage();
// Releases the "Common" package (at exit).
void ReleaseCommonPackage();

// Shows a UIMessageBox owned by `owner` and returns its result. Where no user interface is
// attached (platform::IsUserInterfaceAttached) nobody could answer it: it writes
// "<program>: <caption>: <text>" to the standard error instead and returns kResultOk at once.
int ShowMessageBox(std::u16string_view caption, std::u16string_view text, Hwnd owner,
                   uint32_t style);
// The form the URL handler uses: an OK box with the information picture. Loads the "Common"
// package first when needed; 0 when it cannot be loaded. Without a user interface, as above.
int ShowMessageBox(std::u16string_view text, Hwnd owner, std::u16string_view caption);

}  // namespace velotrix
