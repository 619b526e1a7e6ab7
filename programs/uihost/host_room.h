// HostRoom: one room of velotrix-host, a part of what the user interface does (the login, the
// chats, the offline files, the calls...). A room owns its state, carries out its commands and
// follows the results it cares about; the session's core hands it every result and a turn at each
// pump. Every hook runs on the session's thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/work_signal.h"

namespace velotrix::host {

class HostRoom {
 public:
  virtual ~HostRoom() = default;

  // A result of the result queue before its line is printed: what a reader of the line may count
  // on at once is in place when the hook returns.
  virtual void BeforeShown(int /*code*/, const std::string& /*data*/) {}
  // True when the result tells nothing that the line printed just before did not: it gets no
  // line of its own (the other hooks still see it, and a wait still finds it).
  virtual bool FoldsLine(int /*code*/, const std::string& /*data*/) { return false; }
  // The same result once its line is printed: the lines that tell more of it come here.
  virtual void AfterShown(int /*code*/, const std::string& /*data*/) {}
  // Once per pump, after the results that waited: the duties that are polled (progress lines,
  // requests of other threads and processes).
  virtual void Poll() {}
  // When Poll next has something to look at that nothing wakes the session for (a progress line
  // due, the lines of a call): a monotonic time on the process clock, or platform::kNoDeadline
  // while nothing of the kind is under way. What another thread brings wakes the session itself
  // (HostCore::WakeUp).
  virtual uint64_t NextPollMicros() { return platform::kNoDeadline; }
  // A log-out, another login or the exit is about to let the Switch release the caches and the
  // history files: nothing of the room's may use them once this returns (the core may be pumped
  // meanwhile).
  virtual void BeforeCachesReleased() {}
  // The run ends and the Switch still runs: nothing of the room's may outlive it.
  virtual void BeforeExit() {}
  // The Switch and the data manager are gone.
  virtual void AfterExit() {}
};

}  // namespace velotrix::host
