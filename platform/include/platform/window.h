// The window layer in place of Win32 windows: window objects with a window procedure, owned by the
// thread that creates them; a message queue per thread with posted and sent messages, timers on the
// current clock (platform/clock.h) and the quit message; GetMessage/DispatchMessage make the loop
// and nest for modal windows. Headless: a window has a title, a rectangle, visibility, enabled
// state and an owner, and nothing is drawn. Every function is safe from any thread; a window is
// created, destroyed and dispatched on its own thread, and its procedure runs only there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/export.h"

namespace velotrix::platform {

// A window handle; the null handle (id 0) is no window. Ids are never reused within a process.
struct Hwnd {
  uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
  bool operator==(const Hwnd&) const = default;
};

// Message numbers of the window layer (the values the system's windows expect).
inline constexpr uint32_t kWmCreate = 0x0001;
inline constexpr uint32_t kWmDestroy = 0x0002;
inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmQuit = 0x0012;
inline constexpr uint32_t kWmNcCreate = 0x0081;
inline constexpr uint32_t kWmNcDestroy = 0x0082;
inline constexpr uint32_t kWmTimer = 0x0113;
inline constexpr uint32_t kWmUser = 0x0400;

// Styles the layer reads: a visible window is shown at creation.
inline constexpr uint32_t kWsVisible = 0x10000000;
inline constexpr uint32_t kWsOverlappedWindow = 0x00CF0000;
// Position or size "chosen by the system".
inline constexpr int kUseDefault = static_cast<int>(0x80000000);
// The rectangle a window gets for kUseDefault.
inline constexpr int kDefaultX = 100, kDefaultY = 100, kDefaultWidth = 640, kDefaultHeight = 480;

using WindowProc = intptr_t (*)(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// What WM_NCCREATE and WM_CREATE point their lParam at.
struct CreateParams {
  void* createParam = nullptr;  // the caller's creation parameter
  Hwnd owner;
  std::u16string_view className;
  std::u16string_view title;
  uint32_t style = 0;
};

// Data a posted message owns: it is freed with the message, so lParam may point into it while
// the message is dispatched.
struct MessageData {
  virtual ~MessageData() = default;
};

struct Message {
  Hwnd window;  // null for a thread message (WM_QUIT)
  uint32_t message = 0;
  uintptr_t wParam = 0;  // WM_QUIT: the exit code
  intptr_t lParam = 0;
  std::unique_ptr<MessageData> data;  // owned payload, freed with the message
};

struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowRect&) const = default;
};

// Registers `proc` for `className`; an existing registration stays in force (false then).
VELOTRIX_EXPORT bool RegisterWindowClass(std::u16string_view className, WindowProc proc);

// Creates a window of a registered class on the calling thread: WM_NCCREATE (a zero answer
// refuses it), then WM_CREATE (-1 refuses it), both with lParam pointing at CreateParams. A style
// with kWsVisible shows it. The null handle for an unknown class or a refused window.
VELOTRIX_EXPORT Hwnd CreateWindow(std::u16string_view className, std::u16string_view title,
                                  uint32_t style, int x, int y, int width, int height, Hwnd owner,
                                  void* createParam);
// Destroys the window on its own thread: first the windows it owns, then WM_DESTROY and
// WM_NCDESTROY to it; its timers go, later messages to it are dropped. False for no window or a
// window of another thread.
VELOTRIX_EXPORT bool DestroyWindow(Hwnd window);
VELOTRIX_EXPORT bool IsWindow(Hwnd window);

// The default answer: 1 for WM_NCCREATE, 0 for everything else.
VELOTRIX_EXPORT intptr_t DefWindowProc(Hwnd window, uint32_t message, uintptr_t wParam,
                                       intptr_t lParam);

// Queues a message for the window's thread; false when the window is gone.
VELOTRIX_EXPORT bool PostMessage(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// As PostMessage, with a payload that the message owns until it is gone; `lParam` usually points
// into it.
VELOTRIX_EXPORT bool PostMessageWithData(Hwnd window, uint32_t message, uintptr_t wParam,
                                         intptr_t lParam, std::unique_ptr<MessageData> data);
// Calls the window's procedure and returns its answer: at once on the window's own thread; from
// another thread the call waits until that thread takes it in GetMessage (0 when the window or
// its thread goes first). A thread waiting here handles no messages of its own meanwhile.
VELOTRIX_EXPORT intptr_t SendMessage(Hwnd window, uint32_t message, uintptr_t wParam,
                                     intptr_t lParam);
// Asks the calling thread's loop to end: its GetMessage returns false with `exitCode` once the
// posted messages before it were taken.
VELOTRIX_EXPORT void PostQuitMessage(int exitCode);

// Waits on the calling thread's queue (on the current clock) and takes the next message: sent
// messages are handled inside, then posted messages, the quit message, due timers (WM_TIMER with
// wParam = the timer id). False for the quit message, whose exit code is in wParam.
VELOTRIX_EXPORT bool GetMessage(Message* out);
// Calls the procedure of the message's window; 0 when it is gone or for a thread message.
VELOTRIX_EXPORT intptr_t DispatchMessage(const Message& message);

// Starts or restarts timer `timerId` of the window: WM_TIMER every `elapseMs` of the current
// clock (at least 1 ms), one at a time. False for no window.
VELOTRIX_EXPORT bool SetTimer(Hwnd window, uintptr_t timerId, uint32_t elapseMs);
VELOTRIX_EXPORT bool KillTimer(Hwnd window, uintptr_t timerId);

// Window state. Setters return false for no window.
VELOTRIX_EXPORT bool ShowWindow(Hwnd window, bool visible);
VELOTRIX_EXPORT bool IsWindowVisible(Hwnd window);
VELOTRIX_EXPORT bool EnableWindow(Hwnd window, bool enabled);
VELOTRIX_EXPORT bool IsWindowEnabled(Hwnd window);
VELOTRIX_EXPORT Hwnd GetOwner(Hwnd window);
VELOTRIX_EXPORT bool SetWindowText(Hwnd window, std::u16string_view text);
VELOTRIX_EXPORT std::u16string GetWindowText(Hwnd window);
// Screen rectangle; the client area is the whole rectangle (nothing is drawn around it).
VELOTRIX_EXPORT WindowRect GetWindowRect(Hwnd window);
VELOTRIX_EXPORT bool MoveWindow(Hwnd window, const WindowRect& rect);
// The window's user data (GWL_USERDATA), 0 at creation.
VELOTRIX_EXPORT bool SetWindowUserData(Hwnd window, intptr_t value);
VELOTRIX_EXPORT intptr_t GetWindowUserData(Hwnd window);
// Repaints the window: nothing is drawn; counted, so the model shows it.
VELOTRIX_EXPORT bool RedrawWindow(Hwnd window);
VELOTRIX_EXPORT int RedrawCount(Hwnd window);
// The calling thread's focus window; SetFocus returns the previous one.
VELOTRIX_EXPORT Hwnd SetFocus(Hwnd window);
VELOTRIX_EXPORT Hwnd GetFocus();

// Calls `listener` (on the destroying thread) for every window destroyed from now on, after its
// WM_NCDESTROY. For layers that keep state per window; listeners stay for the life of the process.
VELOTRIX_EXPORT void AddWindowDestroyListener(std::function<void(Hwnd)> listener);

// Whether a user interface is attached: something that shows this process's windows to a user and
// answers them. The layer draws nothing, so none is attached unless code of the process takes
// that part and says so with a UserInterfaceAttachment (the tests that read the windows and click
// through the UI engine). A program run on its own has none: a modal box there would wait for
// nobody, so it is answered at once (winbase's ShowMessageBox).
VELOTRIX_EXPORT bool IsUserInterfaceAttached();

// Says that a user interface is attached while the object lives; attachments may overlap. Any
// thread.
class VELOTRIX_EXPORT UserInterfaceAttachment {
 public:
  UserInterfaceAttachment();
  ~UserInterfaceAttachment();
  UserInterfaceAttachment(const UserInterfaceAttachment&) = delete;
  UserInterfaceAttachment& operator=(const UserInterfaceAttachment&) = delete;
};

}  // namespace velotrix::platform
