/*
 * Starts updater processes on command and reports what comes back from them. Update gathers
 * settings from the caches, writes them, launches the updater and keeps its run in runs_. Poll
 * then collects two separate signals: ready messages caught by the window that Start opened, and
 * the exit status of each kept run. NextPollMicros asks for timed polling just while runs_ holds
 * something, since the window wakes the session by itself.
 */
#include "update_room.h"

#include <optional>
#include <string>
#include <utility>

#include "host_core.h"
#include "host_results.h"
#include "platform/clock.h"
#include "platform/deploy_settings.h"
#include "public/string_conversion.h"
#include "stowbase/cache_data.h"
#include "stowbase/proxy_info.h"
#include "stowbase/renewer.h"

namespace velotrix::host {

// On failure updateWindow_ stays null: Poll then skips the ready messages, while Update and the
// exit checks still work.
Status UpdateRoom::Start() {
  // The window's thread wakes the session, which then takes the message.
  Result<std::unique_ptr<renewer::UpdateReadyWindow>> window =
      renewer::UpdateReadyWindow::Start([this] { core_.WakeUp(); });
  if (!window.ok()) return window.status();
  updateWindow_ = std::move(*window);
  return Status::Ok();
}

void UpdateRoom::Update(const Command& command) {
  IRenewer* renewer = core_.Caches().GetRenewer();
  if (renewer == nullptr) {
    core_.PrintError("update: the updater's addresses cannot be read");
    return;
  }
  RenewerRecord record;
  renewer->GetRenewerRecord(record);
  std::string installed;
  renewer->GetVersion(installed);
  renewer::UpdaterSettings settings;
  settings.versionListUrl = Utf8ToUnicode(record.versionListUrl);
  settings.currentVersion = Utf8ToUnicode(installed);
  settings.versionDownloadUrl = Utf8ToUnicode(record.downloadUrl);
  settings.downloadUrl = Utf8ToUnicode(record.releaseDownloadUrl);
  // The updater speaks through an HTTP proxy only; other kinds leave it connecting directly.
  if (IProxyInfo* proxyInfo = core_.Caches().GetProxyInfo()) {
    ProxyRecord proxy;
    proxyInfo->GetProxy(proxy);
    if (proxy.type == 1) {
      settings.proxyType = 1;
      // Host and port travel as one string: host h with port 8080 becomes h:8080.
      settings.proxyHostAndPort = Utf8ToUnicode(proxy.host + ":" + std::to_string(proxy.port));
      settings.proxyLogin = Utf8ToUnicode(proxy.user);
      settings.proxyPassword = Utf8ToUnicode(proxy.password);
    }
  }
  // The settings go out before the launch, and a failed write prevents it. Either failure ends in
  // the one error line below.
  Status status = renewer::WriteUpdaterSettings(settings);
  if (status.ok()) {
    Result<std::unique_ptr<renewer::UpdaterRun>> run =
        renewer::UpdaterRun::Start(Utf8ToUnicode(command.version), command.mode, command.fullFlag,
                                   platform::DeploySetting("renewer_program"));
    if (run.ok()) runs_.push_back(std::move(*run));
    status = run.status();
  }
  if (!status.ok()) {
    core_.PrintError("update: " + status.message());
    return;
  }
  core_.PrintLine("UPDATER_STARTED " + command.version + " mode=" + std::to_string(command.mode) +
                  " full=" + std::to_string(command.fullFlag));
}

void UpdateRoom::Poll() {
  if (updateWindow_ != nullptr) {
    // The count is taken once and each message gets its own line: a count of 2 prints two.
    for (int ready = updateWindow_->TakeUpdateReady(); ready > 0; --ready) {
      core_.ShowOwn(kHostUpdateReady);
    }
  }
  // The quiet modes show nothing of a failure: the exit status is the one word the updater has.
  std::erase_if(runs_, [this](const std::unique_ptr<renewer::UpdaterRun>& run) {
    // No value means the updater still runs, so it stays in the list. Status 0 removes it
    // silently; status 3 prints the error line, then removes it.
    const std::optional<int> ended = run->TakeExitStatus();
    if (!ended) return false;
    if (*ended != 0) {
      core_.PrintError("update: the updater failed (exit status " + std::to_string(*ended) +
                       "); it wrote why on its standard error");
    }
    return true;
  });
}

uint64_t UpdateRoom::NextPollMicros() {
  // An updater's end is only seen by looking; its window's message wakes the session itself.
  return runs_.empty() ? platform::kNoDeadline
                       : platform::MonotonicMicros() + uint64_t{kPollMs} * 1000;
}

// The window's callback uses this room's core_, so the window goes here; a later Poll finds null
// and skips it.
void UpdateRoom::AfterExit() { updateWindow_.reset(); }

}  // namespace velotrix::host
