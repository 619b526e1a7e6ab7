/*
 * Keeps a model of the desktop's notification area and drives the updater's icon and pop-up
 * against it. Tray builds the icon record and hands a copy to TraySurface, which accepts or
 * refuses it; Tray's lock is held during that call, so the surface's lock is the inner one.
 * CTrayPos compares the surface's cursor with the last tracked point on its own thread, and
 * CMsgTrayPos turns the outcome into window messages. UpdateCue takes its position from the
 * surface's geometry and then runs on two timers, one to slide and one to close.
 */
#include "tray.h"

#include "skinweave/skinweave.h"

namespace velotrix::renewer {
namespace {

constexpr size_t kMaxTipChars = 127;
constexpr size_t kMaxInfoTextChars = 255;
constexpr size_t kMaxInfoTitleChars = 63;
constexpr uint32_t kPollMs = 3000;

constexpr uintptr_t kSlideTimer = 2000;
constexpr uintptr_t kAutoCloseTimer = 2001;
constexpr uint32_t kSlideMs = 10;
constexpr uint32_t kAutoCloseMs = 10000;
constexpr int kCueWidth = 267;
constexpr char16_t kCueMarkup[] =
    u"<text ParagraphSpace=\"7\" Font=\"font_default\" Color=\"RGB(0,0,0)\">";
// SWP_SHOWWINDOW | SWP_NOACTIVATE; the engine ignores activation.
constexpr uint32_t kPlaceShowNoActivate = skinweave::kPlaceShow | 0x0010;

}  // namespace

TraySurface::Geometry TraySurface::DefaultGeometry() {
  return Geometry{WindowRect{0, 0, 1280, 800}, WindowRect{0, 760, 1280, 40},
                  WindowRect{1080, 760, 200, 40}, WindowRect{1200, 760, 80, 40}};
}

// One icon is held at a time, whichever window owns it. A modify replaces the whole stored record,
// whatever its flags say, so the caller must send it complete. Refused operations are not counted.
bool TraySurface::Notify(int operation, const NotifyIconData& data) {
  platform::MutexLock guard(&lock_);
  const bool same = icon_.has_value() && icon_->window == data.window && icon_->id == data.id;
  switch (operation) {
    case kNimAdd:
      if (icon_.has_value()) return false;
      icon_ = data;
      break;
    case kNimModify:
      if (!same) return false;
      icon_ = data;
      break;
    case kNimDelete:
      if (!same) return false;
      icon_.reset();
      break;
    default:
      return false;
  }
  ++notifyCount_;
  return true;
}

std::optional<NotifyIconData> TraySurface::Icon() {
  platform::MutexLock guard(&lock_);
  return icon_;
}

int TraySurface::NotifyCount() {
  platform::MutexLock guard(&lock_);
  return notifyCount_;
}

TraySurface::Geometry TraySurface::GetGeometry() {
  platform::MutexLock guard(&lock_);
  return geometry_;
}

void TraySurface::SetGeometry(const Geometry& geometry) {
  platform::MutexLock guard(&lock_);
  geometry_ = geometry;
}

CursorPoint TraySurface::GetCursorPos() {
  platform::MutexLock guard(&lock_);
  return cursor_;
}

void TraySurface::SetCursorPos(CursorPoint point) {
  platform::MutexLock guard(&lock_);
  cursor_ = point;
}

void TraySurface::AnimateCaption(const WindowRect& from, const WindowRect& to) {
  platform::MutexLock guard(&lock_);
  animations_.emplace_back(from, to);
}

std::vector<std::pair<WindowRect, WindowRect>> TraySurface::Animations() {
  platform::MutexLock guard(&lock_);
  return animations_;
}

// Balloon fields stay in data_ between calls, so they are stripped from the copy sent while
// kNifInfo is off. An Add after Remove thus does not bring back the old balloon.
bool Tray::NotifyLocked(int operation) {
  if (!data_.window) return false;
  NotifyIconData sent = data_;
  if ((sent.flags & kNifInfo) == 0) {
    sent.infoText.clear();
    sent.infoTitle.clear();
    sent.timeout = 0;
    sent.infoFlags = 0;
  }
  return surface_->Notify(operation, sent);
}

bool Tray::Add(platform::Hwnd window, std::u16string_view tip, int icon, uint32_t callbackMessage) {
  platform::MutexLock guard(&lock_);
  data_.window = window;
  data_.id = kTrayIconId;
  // Setting the flags anew drops kNifInfo, so EnableBalloons has to be called again after an Add.
  data_.flags = kNifMessage | kNifIcon | kNifTip;
  data_.icon = icon;
  data_.callbackMessage = callbackMessage;
  data_.tip = std::u16string(tip.substr(0, kMaxTipChars));
  if (NotifyLocked(kNimAdd)) return true;
  data_.window = platform::Hwnd{};
  return false;
}

void Tray::EnableBalloons() {
  platform::MutexLock guard(&lock_);
  data_.flags |= kNifInfo;
}

bool Tray::SetBalloon(const BalloonRecord& balloon) {
  platform::MutexLock guard(&lock_);
  if ((data_.flags & kNifInfo) == 0) return false;
  data_.infoText = balloon.text.substr(0, kMaxInfoTextChars);
  data_.infoTitle = balloon.title.substr(0, kMaxInfoTitleChars);
  data_.timeout = balloon.timeout;
  data_.infoFlags = balloon.infoFlags;
  return NotifyLocked(kNimModify);
}

bool Tray::Remove() {
  platform::MutexLock guard(&lock_);
  const bool removed = NotifyLocked(kNimDelete);
  data_.window = platform::Hwnd{};
  return removed;
}

bool Tray::IsAdded() {
  platform::MutexLock guard(&lock_);
  return static_cast<bool>(data_.window);
}

// The thread may run before the derived class is built. That is harmless because Poll makes no
// virtual call while tracking_ is false, and it stays false until StartTracking.
CTrayPos::CTrayPos(TraySurface* surface) : surface_(surface) {
  thread_ = std::thread([this] { Poll(); });
}

CTrayPos::~CTrayPos() { StopPolling(); }

// A repeated call returns at once, so the base destructor can follow a derived one that has
// already stopped the thread. The lock is released before the join because Poll takes it too;
// holding it here would deadlock. The event ends the wait without sitting out the 3000 ms.
void CTrayPos::StopPolling() {
  {
    platform::MutexLock guard(&lock_);
    if (stopping_) return;
    stopping_ = true;
  }
  stopEvent_.Set();
  thread_.join();
}

// The point is renewed on each call, so it follows the mouse across the icon, while OnHover comes
// once until the next leave. OnHover runs with lock_ held.
void CTrayPos::StartTracking() {
  platform::MutexLock guard(&lock_);
  point_ = surface_->GetCursorPos();
  if (!tracking_) {
    OnHover();
    tracking_ = true;
  }
}

// A cursor that has not moved since the last StartTracking counts as still on the icon. If that
// point was (10,10) and the poll finds (50,10), tracking_ is cleared under the lock, so the leave
// is told once, and OnLeave runs after the lock is released.
void CTrayPos::Poll() {
  while (!stopEvent_.WaitFor(kPollMs)) {
    bool left = false;
    {
      platform::MutexLock guard(&lock_);
      if (stopping_) return;
      if (tracking_ && !(surface_->GetCursorPos() == point_)) {
        tracking_ = false;
        left = true;
      }
    }
    if (left) OnLeave();
  }
}

void CMsgTrayPos::Bind(platform::Hwnd window, uint32_t wParamValue, uint32_t message) {
  platform::MutexLock guard(&bindLock_);
  window_ = window;
  wParamValue_ = wParamValue;
  message_ = message;
}

void CMsgTrayPos::OnHover() {
  platform::MutexLock guard(&bindLock_);
  if (platform::IsWindow(window_))
    platform::PostMessage(window_, message_, wParamValue_, kTrayHover);
}

void CMsgTrayPos::OnLeave() {
  platform::MutexLock guard(&bindLock_);
  if (platform::IsWindow(window_))
    platform::PostMessage(window_, message_, wParamValue_, kTrayLeave);
}

void AnimateToTray(platform::Hwnd window, TraySurface& surface) {
  const TraySurface::Geometry geometry = surface.GetGeometry();
  if (!geometry.taskbar.has_value()) return;
  // With the default geometry the target becomes the notification area at x 1080, and the clock at
  // 1200 cuts its width from 200 to 120.
  WindowRect target = *geometry.taskbar;
  if (geometry.notifyArea.has_value()) target = *geometry.notifyArea;
  if (geometry.clock.has_value()) {
    // The right edge moves to the clock's left edge.
    target.width = geometry.clock->x - target.x;
  }
  const WindowRect from = platform::GetWindowRect(window);
  platform::ShowWindow(window, false);
  surface.AnimateCaption(from, target);
}

// On the default desktop this gives x = 1280 - 267 = 1013 and y = 800 - 40 = 760, the top edge of
// the task bar; without a task bar y is 800.
void UpdateCue::PlaceAboveTaskbar(platform::Hwnd window) {
  const TraySurface::Geometry geometry = surface_->GetGeometry();
  x = geometry.desktop.width - kCueWidth;
  y = geometry.desktop.height - (geometry.taskbar.has_value() ? geometry.taskbar->height : 0);
  stepsShown = 1;
  platform::SetTimer(window, kSlideTimer, kSlideMs);
}

intptr_t UpdateCue::HandleMessage(platform::Hwnd window, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam) {
  switch (message) {
    case platform::kWmCreate:
      step = 5;
      width = kCueWidth;
      height = 101;
      stepsShown = 0;
      WindowManager_Attach(package_, window, u"renewertip_window");
      PlaceAboveTaskbar(window);
      package_->PlaceWindow(window, platform::Hwnd{}, x, y, 0, 0, kPlaceShowNoActivate);
      if (skinweave::Plugin* info = GetPluginByName(window, u"renewertip_control_static_info")) {
        info->SetMarkup(kCueMarkup + tipText_, 1);
      }
      return 0;
    case platform::kWmTimer:
      if (wParam == kSlideTimer) {
        // With height 101 and step 5 the slide runs until 5 * stepsShown exceeds 101. From
        // stepsShown 1, twenty ticks bring it to 21, so the window is 105 high and y has gone from
        // 760 to 660; the next tick swaps the slide timer for the closing one.
        if (height < step * stepsShown) {
          platform::KillTimer(window, kSlideTimer);
          platform::SetTimer(window, kAutoCloseTimer, kAutoCloseMs);
          return 0;
        }
        y -= step;
        stepsShown += 1;
        package_->PlaceWindow(window, platform::Hwnd{}, x, y, width, step * stepsShown,
                              kPlaceShowNoActivate);
        package_->RefreshWindow(window, 1);
      } else if (wParam == kAutoCloseTimer) {
        platform::KillTimer(window, kAutoCloseTimer);
        platform::ShowWindow(window, false);
        stepsShown = 1;
        x = y = 0;
        EndModal(window, kResultClosed);
      }
      return 0;
    case kWmMouseHover:
      platform::KillTimer(window, kAutoCloseTimer);
      return 0;
    // Leaving starts a full 10 s again, not what was left when the mouse came.
    case kWmMouseLeave:
      platform::SetTimer(window, kAutoCloseTimer, kAutoCloseMs);
      return 0;
    case skinweave::WM_UI_NOTIFY: {
      const std::u16string name = ClickedControlName(wParam, lParam);
      if (name.empty()) return 0;
      if (MatchString(u"renewertip_control_button_okbtn", name.c_str())) {
        EndModal(window, kResultOk);
      } else if (MatchString(u"sysClose", name.c_str())) {
        EndModal(window, kResultClosed);
      }
      return 0;
    }
    case platform::kWmDestroy:
      return 0;
    default:
      return platform::DefWindowProc(window, message, wParam, lParam);
  }
}

}  // namespace velotrix::renewer
