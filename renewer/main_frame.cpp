/*
 * Drives the updater's window from creation to exit. ResolveOptions first fills in the paths and
 * settings the caller left empty; creating the window then applies the run mode and, unless that
 * mode ends the run, adds the tray icon and starts the worker thread. Download events reach the
 * window as posted messages that carry their own copy of the byte counts, so the progress controls
 * are updated from them on the window's thread. Destroying the window stops the download, joins
 * the worker and only then picks the exit status. State shared between the threads is held in
 * atomics or under downloaderLock_.
 */
#include "main_frame.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/deploy_settings.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/window_property.h"
#include "public/edition.h"
#include "public/path_helpers.h"
#include "public/wide_format.h"
#include "skinweave/skinweave.h"
#include "update_signature.h"

namespace velotrix::renewer {
namespace {

constexpr char16_t kProgressBar[] = u"renewer_window_progress_installprogress";
constexpr char16_t kProgressText[] = u"renewer_window_static_installprogress";
constexpr uint32_t kBalloonTimeoutMs = 30000;
constexpr uint32_t kBalloonTimerMs = 10000;
constexpr int kTrayIcon = 107;

// A download event as the transfer's thread saw it: the task itself is gone once the event is
// handled on the window's thread.
struct DownloadEvent final : platform::MessageData {
  uint32_t fileSize = 0;
  uint32_t received = 0;
};

// Text without a backslash gives an empty result, and a trailing backslash is all that is cut from
// a path ending in one: "\a\b\" becomes "\a\b", while "\a" becomes "".
std::u16string CutAtLastBackslash(std::u16string_view path) {
  const size_t slash = path.rfind(u'\\');
  return std::u16string(slash == std::u16string_view::npos ? std::u16string_view()
                                                           : path.substr(0, slash));
}

}  // namespace

void WriteLogLine(const std::function<void(const std::string& line)>& log,
                  const std::string& line) {
  // A log callback gets the bare line; the "renewer: " prefix and the line break are added only
  // for the standard error.
  if (log) {
    log(line);
    return;
  }
  const std::string text = "renewer: " + line + "\n";
  // One write, so lines of the window's thread and the worker do not interleave.
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
}

// Only empty options are filled, so whatever the caller sets wins over the deployment settings.
// The program folder has to be settled first, because the default messenger and assistant paths
// are built from it. An error is returned only for a path that cannot be found or converted; a
// refused private folder is logged and stays empty, which CheckPrivateFolders later reports.
Result<RenewerOptions> ResolveOptions(RenewerOptions options) {
  const platform::Paths paths = platform::Paths::FromEnvironment();
  if (options.programFolder.empty()) {
    Result<std::u16string> folder = paths.Wide(platform::Folder::kExecutable);
    if (!folder.ok()) return folder.status().WithContext("program folder");
    // The trailing backslash is part of the value: program names are appended directly and
    // InstallRoot counts on it. A folder supplied by the caller must already end in one.
    options.programFolder = *folder + u"\\";
  }
  // Without these folders nothing is read, downloaded or installed, but the run still ends as a
  // failed update does: reported, and the messenger restarted in mode 0.
  auto privateFolder = [&options](std::u16string& folder, Result<std::u16string> (*find)(),
                                  const char* what) {
    if (!folder.empty()) return;
    Result<std::u16string> found = find();
    if (found.ok()) {
      folder = *found;
    } else {
      WriteLogLine(options.log, std::string(what) + " refused: " + found.message());
    }
  };
  privateFolder(options.settingsFolder, &RenewdateFolder, "settings folder");
  privateFolder(options.stagingFolder, &RenewerStagingFolder, "staging folder");
  if (options.commonAppData.empty()) {
    Result<std::u16string> folder = paths.Wide(platform::Folder::kMachineData);
    if (!folder.ok()) return folder.status().WithContext("machine data folder");
    options.commonAppData = *folder;
  }
  if (options.messengerProgram.empty())
    options.messengerProgram = platform::DeploySetting("messenger_program");
  if (options.messengerProgram.empty()) {
    Result<std::string> program = platform::NativePathFromWide(
        options.programFolder + kMessengerProgramName + GetProductTagOf(GetProductType()));
    if (!program.ok()) return program.status().WithContext("messenger program");
    options.messengerProgram = *program;
  }
  if (options.assistProgram.empty()) {
    Result<std::string> program =
        platform::NativePathFromWide(options.programFolder + u"renewerassist");
    if (!program.ok()) return program.status().WithContext("assistant program");
    options.assistProgram = *program;
  }
  if (options.publicKey.empty()) options.publicKey = platform::DeploySetting(kPublicKeySetting);
  if (options.caFile.empty()) options.caFile = platform::DeploySetting(kCaFileSetting);
  // Being optional, this tells "not set" from an explicit false, which the deployment setting
  // cannot override. Only the exact text "1" allows unsigned lists; an empty or different value
  // means false.
  if (!options.allowUnsignedList.has_value()) {
    options.allowUnsignedList = platform::DeploySetting(kAllowUnsignedListSetting) == "1";
  }
  return options;
}

// The initialisers read options_, not the moved-from parameter, so options_ must stay declared
// before the surface members, and surface_ before tray_ and trayPos_. A tray surface is created
// only when the caller passes none. The package is kept as a plain pointer and must outlive the
// window's use of it.
CMainFrame::CMainFrame(RenewerRun run, RenewdateSettings settings, skinweave::Package* package,
                       RenewerOptions options)
    : run_(std::move(run)),
      settings_(std::move(settings)),
      package_(package),
      options_(std::move(options)),
      ownSurface_(options_.traySurface == nullptr ? std::make_unique<TraySurface>() : nullptr),
      surface_(options_.traySurface != nullptr ? options_.traySurface : ownSurface_.get()),
      tray_(surface_),
      trayPos_(std::make_unique<CMsgTrayPos>(surface_)) {}

CMainFrame::~CMainFrame() {
  // A window still bound is destroyed first, so its WM_DESTROY joins the worker.
  if (hwnd) {
    platform::DestroyWindow(hwnd);
  }
  // Released here because trayPos_ holds surface_, which may point into ownSurface_; members are
  // destroyed only after this body ends.
  trayPos_.reset();
}

std::u16string CMainFrame::InstallRoot() const {
  // Two cuts are needed because of the trailing backslash: "\opt\app\bin\" becomes "\opt\app\bin",
  // then "\opt\app".
  return CutAtLastBackslash(CutAtLastBackslash(options_.programFolder));
}

// An empty folder means ResolveOptions was refused one, so it counts as a failure here. The first
// failing check decides the returned status.
Status CMainFrame::CheckPrivateFolders() const {
  if (options_.settingsFolder.empty()) return Status::Error("no private settings folder");
  if (options_.stagingFolder.empty()) return Status::Error("no private staging folder");
  Status checked = PreparePrivateFolder(options_.settingsFolder);
  // Whoever may write the staging folder's parent could swap the staging folder itself.
  const size_t slash = options_.stagingFolder.rfind(u'\\');
  if (checked.ok() && slash != std::u16string::npos && slash > 0) {
    checked = PreparePrivateFolder(options_.stagingFolder.substr(0, slash));
  }
  return checked;
}

std::u16string CMainFrame::StagingFolder() const { return options_.stagingFolder; }

std::u16string CMainFrame::InstallerPath() const {
  return StagingFolder() + u"\\Velotrix_" + run_.targetVersion;
}

std::u16string CMainFrame::EditionDataFolder() const {
  // No separator is inserted, so one of the two joined texts has to supply it.
  return options_.commonAppData + std::u16string(GetEditionFolderOf(GetProductType()));
}

// For the inner and English editions a suffixed key is tried first, e.g. "tray_Title_en", and an
// empty text falls back to the plain "tray_Title". Other editions read the plain key directly.
std::u16string CMainFrame::GetSkinText(std::u16string_view key) const {
  const int32_t edition = GetProductType();
  if (edition == kEditionInner || edition == kEditionEnglish) {
    const std::u16string text =
        package_->GetText(std::u16string(key) + (edition == kEditionInner ? u"_inner" : u"_en"));
    if (!text.empty()) return text;
  }
  return package_->GetText(key);
}

intptr_t CMainFrame::HandleMessage(platform::Hwnd window, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam) {
  switch (message) {
    case platform::kWmCreate:
      WindowManager_Attach(package_, window, u"renewer_window");
      state_.store(0, std::memory_order_release);
      // A stopped set-up skips OnCreate, so there is no tray icon and no worker; OnDestroy
      // therefore checks for both before undoing them.
      if (SetupForMode(window) == Setup::kStop) return 1;
      OnCreate(window);
      return 0;
    case platform::kWmDestroy:
      OnDestroy(window);
      return 0;
    case platform::kWmTimer:
      if (wParam == kBalloonTimer) OnBalloonTimer();
      return 0;
    case kWmTrayCallback:
      OnTrayNotify(lParam);
      return 0;
    case kWmRenewerActivate:
      // Headless: coming forward is taking the focus.
      platform::SetFocus(window);
      return 0;
    case skinweave::WM_UI_NOTIFY: {
      const std::u16string name = ClickedControlName(wParam, lParam);
      if (name.empty()) return 0;
      if (MatchString(u"renewer_window_button_cancel", name.c_str())) {
        platform::DestroyWindow(window);
      } else if (MatchString(u"sysMin", name.c_str())) {
        AnimateToTray(window, *surface_);
      }
      return 0;
    }
    case kWmDownloadEvent: {
      // The cast must name the same type whose address OnHttpEvent posted, not its MessageData
      // base.
      const auto* event = reinterpret_cast<const DownloadEvent*>(lParam);
      if (event != nullptr &&
          (wParam == webfetch::kHttpEventStarted || wParam == webfetch::kHttpEventProgress ||
           wParam == webfetch::kHttpEventFileDone)) {
        OnDownloadProgress(event->fileSize, event->received, static_cast<int>(wParam));
      }
      return 0;
    }
    default:
      return platform::DefWindowProc(window, message, wParam, lParam);
  }
}

CMainFrame::Setup CMainFrame::SetupForMode(platform::Hwnd window) {
  auto lockButtons = [&] {
    for (const char16_t* name : {u"renewer_window_button_cancel", u"sysClose"}) {
      if (skinweave::Plugin* control = GetPluginByName(window, name)) control->SetState(1);
    }
  };
  auto closeAndStop = [&] {
    // The close is posted because the window is still being created; it is handled once the
    // message loop runs.
    platform::PostMessage(window, platform::kWmClose, 0, 0);
    showOnCreate = 0;
    return Setup::kStop;
  };
  switch (run_.mode) {
    case 0:
      lockButtons();
      return Setup::kContinue;
    case 1:
      showOnCreate = 0;
      return Setup::kContinue;
    case 2: {
      UpdateCue cue(package_, surface_, GetSkinText(u"renewertip_UpdateTip"));
      if (cue.DoModal(window) == kResultClosed) return closeAndStop();
      return Setup::kContinue;
    }
    case 3:
      platform::SleepMs(1000);
      lockButtons();
      return Setup::kContinue;
    case 4:
      ShowMessageBox(package_->GetText(u"Tips"), package_->GetText(u"renewer_NewVersion"), window,
                     0);
      return closeAndStop();
    default:
      return Setup::kContinue;
  }
}

void CMainFrame::OnCreate(platform::Hwnd window) {
  // The sign a second updater looks for; without it that one only cannot bring this one forward.
  (void)platform::SetWindowProperty(window, AppendProductSuffix(kRenewerInstanceName));
  tray_.Add(window, GetSkinText(u"tray_Title"), kTrayIcon, kWmTrayCallback);
  trayPos_->Bind(window, kTrayIconId, kWmTrayCallback);
  // Started last, so the window property and the tray icon are already in place when the worker
  // begins. The thread uses this object, which must therefore not go away before OnDestroy has
  // joined it.
  worker_ = std::thread([this] { UpdateWorker(); });
}

void CMainFrame::OnDestroy(platform::Hwnd window) {
  stopRequested_.store(true, std::memory_order_release);
  {
    // The lock covers only the stop call and is released before the join; holding it there would
    // hang both threads if the worker needed it to finish.
    platform::MutexLock guard(&downloaderLock_);
    if (downloader_ != nullptr) downloader_->Stop();
  }
  // The worker never waits for this thread, so it ends once its download is cancelled.
  if (worker_.joinable()) worker_.join();
  if (tray_.IsAdded()) tray_.Remove();
  {
    platform::MutexLock guard(&downloaderLock_);
    // Destroyed only after the join, when the worker can no longer be using the downloader.
    if (downloader_ != nullptr) downloader_->Destroy();
    downloader_ = nullptr;
  }
  // The worker has ended: whether the run failed is final.
  platform::PostQuitMessage(Failed() ? kExitUpdateFailed : 0);
  platform::RemoveWindowProperty(window, AppendProductSuffix(kRenewerInstanceName));
}

void CMainFrame::CloseFromWorker() {
  // Posted, not sent: the window's thread joins this worker while it handles the close.
  platform::PostMessage(hwnd, platform::kWmClose, 0, 0);
}

void CMainFrame::OnTrayNotify(intptr_t mouseMessage) {
  switch (mouseMessage) {
    case kTrayMouseMove:
      trayPos_->StartTracking();
      return;
    case kTrayLeftDown:
      // In the other modes, such as the quiet mode 1, a click on the icon leaves the window as it
      // is.
      if ((run_.mode == 0 || run_.mode == 3 || run_.mode == 5) && ShowAllowed()) {
        platform::ShowWindow(hwnd, true);
      }
      return;
    case kTrayHover: {
      // The balloon reports a percentage, so it appears only in state 0 while download progress is
      // being counted.
      if (State() != 0 || !progressActive_.load(std::memory_order_acquire)) return;
      skinweave::Plugin* bar = GetPluginByName(hwnd, kProgressBar);
      const int position = bar != nullptr ? bar->GetPos() : 0;
      BalloonRecord balloon;
      balloon.text = WideFormat(u"%s%d", GetSkinText(u"tray_Tip_Prepare"), position) + u"%";
      balloon.title = GetSkinText(u"tray_Title");
      balloon.infoFlags = kNiifUser;
      balloon.timeout = kBalloonTimeoutMs;
      tray_.SetBalloon(balloon);
      platform::SetTimer(hwnd, kBalloonTimer, kBalloonTimerMs);
      return;
    }
    default:
      return;
  }
}

// Replaces the hover balloon with an empty one when the 10-second timer fires, ahead of the
// 30-second timeout the balloon itself was given.
void CMainFrame::OnBalloonTimer() {
  BalloonRecord empty;
  empty.infoFlags = kNiifUser;
  empty.timeout = 1;
  tray_.SetBalloon(empty);
}

int CMainFrame::OnHttpEvent(webfetch::IHttpTask* task, int kind, intptr_t) {
  auto event = std::make_unique<DownloadEvent>();
  event->fileSize = task->GetFileInfo()->fileSize;
  event->received = task->GetProgressInfo()->GetReceivedBytes();
  // The address is taken before the call because the order in which arguments are evaluated is not
  // fixed, and the move could otherwise empty the pointer first.
  const intptr_t data = reinterpret_cast<intptr_t>(event.get());
  platform::PostMessageWithData(hwnd, kWmDownloadEvent, static_cast<uintptr_t>(kind), data,
                                std::move(event));
  return 1;
}

void CMainFrame::OnDownloadProgress(uint32_t fileSize, uint32_t received, int kind) {
  if (!progressActive_.load(std::memory_order_acquire)) return;
  // With the full installer the expected total is the size of that one file, taken from the event
  // itself.
  if (run_.fullFlag == 1) expectedBytes_.store(fileSize, std::memory_order_relaxed);
  int64_t value = 0;
  if (kind == webfetch::kHttpEventFileDone) {
    // fetch_add returns the total from before the addition, so the size is added again: with 300
    // bytes completed and a 200-byte file done, value is 500. A running file's bytes are added
    // only to the local value, otherwise repeated progress events would count them twice.
    value = completedBytes_.fetch_add(fileSize, std::memory_order_relaxed) + fileSize;
  } else {
    value = completedBytes_.load(std::memory_order_relaxed) + received;
  }
  const int64_t expected = expectedBytes_.load(std::memory_order_relaxed);
  // Multiplying before dividing keeps the integer percentage: 400 of 800 bytes gives 50. An
  // unknown total shows 0 instead of dividing by zero.
  ShowPercent(expected == 0 ? 0 : static_cast<uint32_t>(value * 100 / expected));
}

void CMainFrame::ShowPercent(uint32_t percent) {
  if (skinweave::Plugin* bar = GetPluginByName(hwnd, kProgressBar)) {
    bar->SetPos(static_cast<int>(percent));
    Plugin_Redraw(bar, 1);
  }
  if (skinweave::Plugin* text = GetPluginByName(hwnd, kProgressText)) {
    text->SetText(WideFormat(u"%s %ld", package_->GetText(u"renewer_Progress"), percent) + u"%");
    Plugin_Redraw(text, 1);
  }
}

void CMainFrame::SetInstallProgress(uint64_t done, uint64_t total) {
  // Rounds down, so 3 of 8 shows 37, and an empty total shows 0.
  ShowPercent(total == 0 ? 0 : static_cast<uint32_t>(done * 100 / total));
}

void CMainFrame::ShowDownloadFinished() {
  // Cleared before 100 is shown, so download events still queued are ignored by OnDownloadProgress
  // and cannot pull the bar back.
  progressActive_.store(false, std::memory_order_release);
  ShowPercent(100);
}

}  // namespace velotrix::renewer
