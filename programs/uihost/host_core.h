// HostCore: what the rooms of velotrix-host share: the bus and the caches, the printing of result
// and error lines, the results that came and the waits for them, and the checks most commands
// begin with. Its pump prints every result of the result queue as one line (the local time, the
// code's name and the decoded data) and hands it to each room before and after the line. Its waits
// end at a result, at WakeUp, or at the rooms' next poll (HostRoom::NextPollMicros); with nothing
// under way they have no deadline. A wait takes only results of the moment it runs in: a log-out,
// a login and the exit each begin a new one (BeforeCachesReleased). The session's thread uses it;
// WakeUp may be called from any thread at any time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host_commands.h"
#include "platform/mutex.h"
#include "stowbase/bus_signal.h"

namespace velotrix {
struct FriendInfo;
class ICacheData;
class IMessagePump;
}  // namespace velotrix

namespace velotrix::host {

class HostRoom;
class ResultLookups;

// How often the rooms look at what is under way that tells no one (a call's frames, a peer file's
// blocks, a running updater).
inline constexpr uint32_t kPollMs = 10;

// A slice of the results shown before the serving loop looks at the input again: this many
// results, or this long on the process clock, whichever comes first. Looking is one lock, so a
// small slice costs nothing; a typed line waits at most about one slice.
inline constexpr size_t kSliceResults = 32;
inline constexpr uint32_t kSliceMs = 20;

// The lines a session executes. Used by the session's thread only.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line into *line; false when none is waiting. *ended: no line will come any more.
  virtual bool Next(std::string* line, bool* ended) = 0;
};

class HostCore {
 public:
  // `out` takes the result lines and listings, `err` the errors; both outlive the core.
  HostCore(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
  HostCore(const HostCore&) = delete;
  HostCore& operator=(const HostCore&) = delete;

  // The data manager's bus and caches, from now on until Detach; both outlive that.
  void Attach(IMessagePump* bus, ICacheData* caches);
  void Detach();
  bool IsAttached() const { return bus_ != nullptr; }
  // Rooms see the results in the order they were added; each outlives the core's pumps.
  void AddRoom(HostRoom* room) { rooms_.push_back(room); }
  // What the result lines read from the caches (the messages of a new-message result); null
  // shows the ids alone. Outlives the core's pumps.
  void SetLookups(ResultLookups* lookups) { lookups_ = lookups; }

  // Prints and hands to the rooms every result waiting on the result queue, then gives each room
  // its turn. Nothing while detached.
  void Pump();
  // The serving loop: shows the waiting results a slice at a time (kSliceResults, kSliceMs) and,
  // between slices, hands each line of `lines` to `execute` as it comes; with neither waiting it
  // waits for work (a line's arrival must call WakeUp). Returns once the lines have ended and no
  // result waits, when `execute` returns false, or, with `stopAtFirstError`, once an error line
  // has been printed.
  void Serve(LineSource& lines, bool stopAtFirstError,
             const std::function<bool(const std::string& line)>& execute);
  enum class Waited { kCame, kRefused, kTimedOut };
  // Pumps until a result of `code` not yet claimed by a wait is there and claims it: kRefused when
  // it tells of a refusal (IsRefusal); kTimedOut after `timeoutMs` of the process clock. Results
  // of the login's session shown before the last BeforeCachesReleased are not taken. The time
  // of the compactions the data manager tells of (from UICODE_COMPACTION_STARTED to its ENDED)
  // does not count: one at a session's end may take many seconds with a large history.
  Waited WaitFor(int code, uint32_t timeoutMs);
  // Blocks until a result is posted, WakeUp is called, or the process clock reaches
  // `deadlineMicros` (platform::kNoDeadline: none). Pump first: a result already waiting does not
  // end the wait.
  void WaitForWork(uint64_t deadlineMicros);
  // Pumps and waits for work (a result, WakeUp, the rooms' next poll) until `done()`, asked after
  // each pump, is true. Attached only.
  void PumpUntil(const std::function<bool()>& done);
  // The earliest of the rooms' next polls (platform::kNoDeadline: none).
  uint64_t NextPollMicros();
  // Before a log-out, a login or the exit is asked of the Switch, which ends the moment so far:
  // shows every result waiting on the result queue (all that came before the request) while the
  // account's caches still serve them, closes the caches (AreAccountCachesOpen), calls each
  // room's BeforeCachesReleased in order, then leaves the session's results shown so far to no
  // wait. A wait from now on takes what this request and later ones bring (the results the host
  // tells itself of the user's session: UICODE_MESSAGE_NOT_SENT among them), never a result of
  // the session before it; the updater's UPDATE_READY is no session's and stays.
  void BeforeCachesReleased();
  // The account's caches (contacts, groups, history) may be used: from a completed login until
  // BeforeCachesReleased. The Switch releases them only outside that span (at the session's end,
  // or when a login fails), on its own thread.
  bool AreAccountCachesOpen() const { return accountCachesOpen_; }
  // Ends the session's wait, or its next one; any thread, at any time (nothing while detached).
  void WakeUp();

  void PrintLine(const std::string& text);
  // A line of the host's own that a wait may name (kHostUpdateReady): printed as its name and
  // claimed by a wait like a result, whatever the session.
  void ShowOwn(int code);
  // A result the host tells itself of the user's session (a message it held that never went:
  // UICODE_MESSAGE_NOT_SENT): shown as if it came from the result queue, rooms and waits alike.
  void ShowResult(int code, const std::string& data);
  // An error line; each counts (ErrorCount).
  void PrintError(const std::string& text);
  int ErrorCount() const { return errors_; }

  // Attached only.
  IMessagePump& Bus() { return *bus_; }
  ICacheData& Caches() { return *caches_; }
  void Post(int code, const std::string& data);

  // True when an account is logged in and its caches are open (AreAccountCachesOpen); else the
  // error line "<what>: not logged in", or "<what>: the session is ending" once its end is asked.
  bool RequireLogin(std::string_view what);
  // True when the user belongs to the group; else an error line of `what`.
  bool RequireGroup(std::string_view what, uint32_t groupId);
  // True when the group's history is here: a group the user belongs to or once belonged to
  // (group.db keeps it); else an error line of `what`.
  bool RequireKnownGroup(std::string_view what, uint32_t groupId);
  // True when logged in and the link is up (IsLinkUp): the connection is not closed by "offline"
  // or status 0 (SetOffline) and the Switch's net status says connected; else an error line of
  // `what` saying which: an offer made now would reach nobody.
  bool RequireOnline(std::string_view what);
  // True when `userId` is the own user or a user known here (a contact or a stranger), whom a
  // message, a file or an action may name; else the error line "<what>: no user <id> is known
  // here (contacts lists them)".
  bool RequireKnownUser(std::string_view what, uint32_t userId);
  // True when `userId` is a user known here (a contact or a stranger) whom the server shows
  // online; else an error line of `what` saying which, with `whenOffline` after "is offline".
  //   "sendfile", 1002 offline, ": use fsend to leave the file on the server" ->
  //   "error: sendfile: 1002 is offline: use fsend to leave the file on the server"
  bool RequirePeerOnline(std::string_view what, uint32_t userId, std::string_view whenOffline);
  // True when `nativePath` names a file that can be offered; else an error line of `what`
  // saying why.
  bool RequireOfferableFile(std::string_view what, const std::string& nativePath);
  // True when the folder a received file goes to exists and may be written: `nativePath` itself
  // when it ends with "/", else the folder that holds it; else an error line of `what`.
  bool RequireTargetFolder(std::string_view what, const std::string& nativePath);
  // The connection was closed by the user ("offline", status 0), or opened again.
  void SetOffline(bool offline) { isOffline_ = offline; }
  // Whether what is sent now can leave at once: the user keeps the connection open and the
  // Switch's net status says connected (it drops as soon as a loss is found).
  bool IsLinkUp();

  // The core's own commands: wait, quit and help.
  void Wait(const Command& command);
  void Quit(const Command& command);
  void Help(const Command& command);
  // "quit" was given: the run ends.
  bool QuitAsked() const { return quitAsked_; }
  // --verbose: lines that count messages name each one too (never its text).
  void SetVerbose(bool verbose) { verbose_ = verbose; }
  bool IsVerbose() const { return verbose_; }

 private:
  void Show(int code, const std::string& data);
  // The process-clock time spent in compactions until `nowMicros`, the one running included.
  uint64_t CompactingMicros(uint64_t nowMicros) const;
  // Shows up to kSliceResults waiting results (fewer once kSliceMs have passed), then gives each
  // room its turn. True when it stopped at its bound: more may wait.
  bool PumpSlice();

  std::ostream& out_;
  std::ostream& err_;
  IMessagePump* bus_ = nullptr;
  ICacheData* caches_ = nullptr;
  // The wait on the result queue, from Attach until Detach; WakeUp reaches it from other threads.
  platform::Mutex waiterLock_;
  std::unique_ptr<BusWaiter> waiter_ VELOTRIX_GUARDED_BY(waiterLock_);
  std::vector<HostRoom*> rooms_;
  ResultLookups* lookups_ = nullptr;
  // Results printed and not yet claimed by a wait, oldest first (at most kMaxUnclaimed).
  struct Unclaimed {
    int code = 0;
    bool refused = false;   // IsRefusal
    bool ofSession = true;  // of the login's session: BeforeCachesReleased leaves it to no wait
  };
  void AddUnclaimed(const Unclaimed& result);
  std::deque<Unclaimed> unclaimed_;
  int errors_ = 0;  // error lines printed so far
  // Compactions told as started and not yet as ended; the start of the first of them; the time
  // of those that ended (process clock, microseconds).
  int compactionsRunning_ = 0;
  uint64_t compactionStartMicros_ = 0;
  uint64_t compactedMicros_ = 0;
  bool isOffline_ = false;          // the user closed the connection and has not opened it again
  bool accountCachesOpen_ = false;  // AreAccountCachesOpen
  // The end of a session whose caches were open was asked, and no login completed since.
  bool isSessionEnding_ = false;
  bool quitAsked_ = false;
  bool verbose_ = false;
};

// A UTF-8 text for a line: quoted, escaped so that the line maps back to it (QuotedText).
std::string QuoteEscaped(const std::string& utf8);
// The name a contact is shown by: the name the user gave, else the nickname, else the user name.
std::string NameOf(const FriendInfo& user);

}  // namespace velotrix::host
