/*
 * Takes one run of the updater from its command line to its exit code. The instance lock comes
 * first, then the options, the settings file, the UI packages and last the window, whose message
 * loop lasts until the quit message. The order matters: a second updater leaves at the lock,
 * before it could use up the settings file that can be read just once. What was loaded is released
 * in the reverse sense, the window before its package.
 */
#include "renewer_app.h"

#include "platform/debug_output.h"
#include "platform/lock_file.h"
#include "platform/window_property.h"
#include "public/edition.h"
#include "public/number_text.h"
#include "public/string_conversion.h"
#include "skinweave/skinweave.h"

namespace velotrix::renewer {
namespace {

constexpr char16_t kWindowTitle[] = u"正在安装更新";  // string 103
constexpr char16_t kWindowClass[] = u"RENEWER";       // string 109

int32_t LeadingNumber(std::u16string_view text) { return Atol32(UnicodeToAnsi(text)); }

}  // namespace

RenewerRun ParseRenewerCommandLine(std::u16string_view commandLine) {
  RenewerRun run;
  std::u16string_view rest = commandLine;
  const size_t blank = commandLine.find(u' ');
  if (blank != std::u16string_view::npos) {
    run.targetVersion = std::u16string(commandLine.substr(0, blank));
    rest = commandLine.substr(blank + 1);
  }
  const size_t second = rest.find(u' ');
  if (second == std::u16string_view::npos) {
    run.mode = 0;
    run.fullFlag = LeadingNumber(rest);
  } else {
    run.mode = LeadingNumber(rest.substr(0, second));
    run.fullFlag = LeadingNumber(rest.substr(second + 1));
  }
  return run;
}

int RunRenewer(std::u16string_view commandLine, RenewerOptions options) {
  if (commandLine.empty()) return 0;
  const RenewerRun run = ParseRenewerCommandLine(commandLine);

  // The lock is the sign that the updater runs: held until this function returns.
  const std::u16string instanceName = AppendProductSuffix(kRenewerInstanceName);
  Result<platform::LockFile> instance = platform::LockFile::TryAcquire(instanceName);
  if (!instance.ok()) {
    // Nothing can be updated: said, never an exit that looks like success.
    WriteLogLine(options.log, "not run: the updater's instance lock: " + instance.message());
    return kExitUpdateFailed;
  }
  // An error above means the lock could not be tried; here it was tried and another process has
  // it.
  if (!instance->IsHeld()) {
    // The first one goes on with the update; this one only brings it forward, and says so.
    const bool reached =
        platform::PostMessageToPropertyHolders(instanceName, kWmRenewerActivate, 0, 0) > 0;
    WriteLogLine(options.log, reached ? "another updater of this edition runs: brought it forward"
                                      : "another updater of this edition runs (its window is not "
                                        "up yet): left the update to it");
    return 0;
  }
  // Copied before the options are moved away, because a failed resolve leaves no options to log
  // through.
  std::function<void(const std::string&)> log = options.log;
  Result<RenewerOptions> resolved = ResolveOptions(std::move(options));
  if (!resolved.ok()) {
    WriteLogLine(log, "not run: " + resolved.message());
    return kExitUpdateFailed;
  }
  std::string why = "no private settings folder";
  RenewdateSettings settings;
  if (!resolved->settingsFolder.empty()) {
    settings = RenewdateSettings::ReadOnceAndDelete(resolved->settingsFolder, &why);
  }
  // Not fatal: the run goes on with empty settings, and the frame decides what can be done without
  // them.
  if (!settings.FileExisted()) platform::DebugOutput("renewer: " + why + "\n");

  const int32_t language = GetUILanguage();
  skinweave::Package* package =
      LoadUI(u"QzRenewer", language, 1, GetLanguageSuffix(language).c_str());
  // The common package is tried only once the first one is loaded, so on failure at most the first
  // needs releasing.
  if (package == nullptr || !LoadCommonPackage()) {
    if (package != nullptr) package->Release();
    WriteLogLine(log, "not run: the UI packages cannot be loaded");
    return kExitUpdateFailed;
  }
  int exitCode = 0;
  {
    // The inner block destroys the frame before the package is released below, as the frame keeps
    // a bare pointer to it.
    auto frame = std::make_unique<CMainFrame>(run, std::move(settings), package, *resolved);
    frame->RegisterWindowClass(kWindowClass);
    if (frame->Create(kWindowClass, kWindowTitle, platform::kWsOverlappedWindow,
                      platform::kUseDefault, 0, platform::kUseDefault, 0, platform::Hwnd{}) == 1) {
      platform::Message message;
      while (platform::GetMessage(&message)) platform::DispatchMessage(message);
      // The loop ends on the quit message, so message still holds it and its wParam is the exit
      // code.
      exitCode = static_cast<int>(message.wParam);
    }
  }
  package->Release();
  ReleaseCommonPackage();
  return exitCode;
}

}  // namespace velotrix::renewer
