// The notification-area icon of the updater and its pop-up: TraySurface (the desktop's task bar
// and notification area, headless: it keeps what the shell would show and the desktop's
// geometry), Tray (the icon record), CTrayPos / CMsgTrayPos (a polling thread that tells when the
// cursor leaves the icon), AnimateToTray and UpdateCue (the pop-up that slides up above the task
// bar and closes itself). TraySurface and Tray are safe from any thread; UpdateCue belongs to the
// thread that runs it; a CTrayPos's StartTracking runs on one thread while its poller reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/mutex.h"
#include "platform/window.h"
#include "winbase/window_base.h"

namespace skinweave {
class Package;
}

namespace velotrix::renewer {

using platform::WindowRect;

// Notification flags and operations, as the shell takes them.
inline constexpr uint32_t kNifMessage = 0x1, kNifIcon = 0x2, kNifTip = 0x4, kNifInfo = 0x10;
inline constexpr int kNimAdd = 0, kNimModify = 1, kNimDelete = 2;
inline constexpr uint32_t kNiifUser = 4;
// Mouse notifications of the icon's callback message, and the tracker's own.
inline constexpr intptr_t kTrayMouseMove = 512, kTrayLeftDown = 513;
inline constexpr intptr_t kTrayHover = 673, kTrayLeave = 675;
inline constexpr uint32_t kTrayIconId = 107;
inline constexpr uint32_t kWmTrayCallback = 1125;
// Mouse hover and leave of a window.
inline constexpr uint32_t kWmMouseHover = 0x02A1, kWmMouseLeave = 0x02A3;

struct CursorPoint {
  int x = 0;
  int y = 0;
  bool operator==(const CursorPoint&) const = default;
};

// What the shell takes for one icon operation.
struct NotifyIconData {
  platform::Hwnd window;
  uint32_t id = 0;
  uint32_t flags = 0;
  int icon = 0;
  uint32_t callbackMessage = 0;
  std::u16string tip;
  std::u16string infoText;
  uint32_t timeout = 0;
  std::u16string infoTitle;
  uint32_t infoFlags = 0;
};

class TraySurface {
 public:
  struct Geometry {
    WindowRect desktop;                    // the desktop window's client area
    std::optional<WindowRect> taskbar;     // "Shell_TrayWnd"
    std::optional<WindowRect> notifyArea;  // its child "TrayNotifyWnd"
    std::optional<WindowRect> clock;       // its child "TrayClockWClass"
  };
  // A 1280 x 800 desktop with a 40-pixel task bar at the bottom, its notification area and clock
  // at the right.
  static Geometry DefaultGeometry();

  explicit TraySurface(Geometry geometry = DefaultGeometry()) : geometry_(geometry) {}

  // The shell's notification call: adds, modifies or deletes the icon (window, id). False for an
  // unknown operation, a modify or delete of an icon not shown, or an add of one shown.
  bool Notify(int operation, const NotifyIconData& data);

  // What the shell shows: the icon and its last balloon; nullopt while no icon is shown.
  std::optional<NotifyIconData> Icon();
  // Icon operations so far.
  int NotifyCount();

  Geometry GetGeometry();
  void SetGeometry(const Geometry& geometry);
  CursorPoint GetCursorPos();
  void SetCursorPos(CursorPoint point);
  // The caption animations drawn: (from, to) rectangles.
  void AnimateCaption(const WindowRect& from, const WindowRect& to);
  std::vector<std::pair<WindowRect, WindowRect>> Animations();

 private:
  platform::Mutex lock_;
  Geometry geometry_ VELOTRIX_GUARDED_BY(lock_);
  std::optional<NotifyIconData> icon_ VELOTRIX_GUARDED_BY(lock_);
  int notifyCount_ VELOTRIX_GUARDED_BY(lock_) = 0;
  CursorPoint cursor_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<std::pair<WindowRect, WindowRect>> animations_ VELOTRIX_GUARDED_BY(lock_);
};

// The balloon record SetBalloon takes.
struct BalloonRecord {
  std::u16string text;  // at most 255 characters are kept
  uint32_t timeout = 0;
  std::u16string title;  // at most 63
  uint32_t infoFlags = 0;
};

class Tray {
 public:
  // `surface` must outlive the tray.
  explicit Tray(TraySurface* surface) : surface_(surface) {}

  // Shows the icon: id 107, flags message | icon | tip. False when the shell refuses it.
  bool Add(platform::Hwnd window, std::u16string_view tip, int icon, uint32_t callbackMessage);
  // Later changes carry the balloon part.
  void EnableBalloons();
  // False unless balloons are enabled; else the shell's answer to the modify.
  bool SetBalloon(const BalloonRecord& balloon);
  // Takes the icon away; false when none was added.
  bool Remove();
  bool IsAdded();

 private:
  bool NotifyLocked(int operation) VELOTRIX_REQUIRES(lock_);

  TraySurface* const surface_;
  platform::Mutex lock_;
  NotifyIconData data_ VELOTRIX_GUARDED_BY(lock_);  // data_.window is null until added
};

// Tells when the cursor has left the icon: StartTracking (on a mouse move over the icon) calls
// OnHover once; a polling thread looks at the cursor every 3000 ms of the current clock and calls
// OnLeave from its own thread once the cursor has moved. The poller starts in the constructor and
// is stopped and joined by the derived class's destructor (StopPolling).
class CTrayPos {
 public:
  explicit CTrayPos(TraySurface* surface);
  virtual ~CTrayPos();
  CTrayPos(const CTrayPos&) = delete;
  CTrayPos& operator=(const CTrayPos&) = delete;

  void StartTracking();

 protected:
  virtual void OnHover() = 0;
  virtual void OnLeave() = 0;
  // Ends the poller and waits for it; derived destructors call it before their members go.
  void StopPolling();

 private:
  void Poll();

  TraySurface* const surface_;
  platform::Event stopEvent_{platform::EventMode::kAutoReset, false};
  platform::Mutex lock_;
  CursorPoint point_ VELOTRIX_GUARDED_BY(lock_);
  bool tracking_ VELOTRIX_GUARDED_BY(lock_) = false;
  bool stopping_ VELOTRIX_GUARDED_BY(lock_) = false;
  std::thread thread_;
};

// Posts the hover and leave to a window: `message` with wParam 107 and lParam 673 or 675.
class CMsgTrayPos final : public CTrayPos {
 public:
  explicit CMsgTrayPos(TraySurface* surface) : CTrayPos(surface) {}
  ~CMsgTrayPos() override { StopPolling(); }
  void Bind(platform::Hwnd window, uint32_t wParamValue, uint32_t message);

 private:
  void OnHover() override;
  void OnLeave() override;

  platform::Mutex bindLock_;
  platform::Hwnd window_ VELOTRIX_GUARDED_BY(bindLock_);
  uint32_t wParamValue_ VELOTRIX_GUARDED_BY(bindLock_) = kTrayIconId;
  uint32_t message_ VELOTRIX_GUARDED_BY(bindLock_) = kWmTrayCallback;
};

// The skin's minimise button: hides the window and draws the caption animation towards the
// notification area (up to the clock's left edge); nothing without a task bar.
void AnimateToTray(platform::Hwnd window, TraySurface& surface);

// The pop-up of mode 2 ("renewertip_window"): 267 pixels wide, it grows 5 pixels every 10 ms
// above the task bar until it is 105 pixels high, then closes with result 8 after 10 s unless the
// mouse rests on it. OK gives 1, the close button 8.
class UpdateCue final : public WindowBase {
 public:
  // `package` ("QzRenewer") and `surface` must outlive the pop-up; `tipText` is the skin text
  // "renewertip_UpdateTip" of the edition.
  UpdateCue(skinweave::Package* package, TraySurface* surface, std::u16string tipText)
      : package_(package), surface_(surface), tipText_(std::move(tipText)) {}
  ~UpdateCue() override = default;

  intptr_t HandleMessage(platform::Hwnd window, uint32_t message, uintptr_t wParam,
                         intptr_t lParam) override;

  int step = 5;
  int width = 267;
  int height = 101;
  int x = 0;
  int y = 0;
  int stepsShown = 0;

 private:
  void PlaceAboveTaskbar(platform::Hwnd window);

  skinweave::Package* const package_;
  TraySurface* const surface_;
  const std::u16string tipText_;
};

}  // namespace velotrix::renewer
