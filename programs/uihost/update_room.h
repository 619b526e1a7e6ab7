// UpdateRoom: velotrix-host's side of the updater: the update command writes the updater's
// settings from the caches (its addresses, the installed version, an HTTP proxy) and starts it,
// and a window of its own carries the property on which the updater says "update ready", which
// is printed as UPDATE_READY; an updater that ends with a failure is told as an error line. The
// session's thread runs the room; the window has a thread of its own.
#pragma once

#include <memory>
#include <vector>

#include "host_commands.h"
#include "host_room.h"
#include "platform/status.h"
#include "renewer/renewer_link.h"

namespace velotrix::host {

class HostCore;

class UpdateRoom final : public HostRoom {
 public:
  // `core` outlives the room.
  explicit UpdateRoom(HostCore& core) : core_(core) {}

  // Opens the window that hears the updater; an error when it cannot be had.
  Status Start();
  // update VERSION MODE [FULL].
  void Update(const Command& command);

  void Poll() override;
  uint64_t NextPollMicros() override;
  void AfterExit() override;

 private:
  HostCore& core_;
  std::unique_ptr<renewer::UpdateReadyWindow> updateWindow_;
  // The updaters started and not yet seen to end, oldest first.
  std::vector<std::unique_ptr<renewer::UpdaterRun>> runs_;
};

}  // namespace velotrix::host
