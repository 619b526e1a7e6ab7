// HostSession: velotrix-host's run: it obtains the bus and the cache root, points the login
// server setting at the stand-in server when asked, creates the Switch, then executes one command
// per input line while its core prints every result of the result queue as one line. What the
// user interface does lives in rooms (host_room.h), each with its state and its commands: the
// login, the chats, the history, the offline files, the peer files, the calls, the updater and
// the URL handler's link. One thread runs the session; a second only reads the input lines, a
// third serves the handler's pipe, a fourth runs the window that carries the updater's "update
// ready" property, a fifth reads the history for the history's commands. The session waits for
// work on the result queue's signal (a result, an input line, a link request, the updater's
// message, a history read that ended) or for a room's next duty on the process clock; idle, it
// waits without a deadline. A log-out, a login and the exit cancel the history reads not ended
// (a running one is interrupted) before the Switch may release the caches they read.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "host_core.h"
#include "platform/status.h"

namespace velotrix {
class ICacheData;
class IMessagePump;
class ISwitch;
}  // namespace velotrix

namespace velotrix::platform {
class Paths;
}  // namespace velotrix::platform

namespace velotrix::host {

// The exit status of a run.
inline constexpr int kExitOk = 0;
// An error line was printed: a line of the input was wrong, a command failed (a wait that timed
// out or met a refusal among them), or a failure came later (a refused login, a file a command
// sent or accepted that failed, an updater that failed); or the libraries could not start.
inline constexpr int kExitFailed = 1;

// Refuses folders in which a database file would get a longer path than SQLite opens
// (litesql/path_limit.h), before anything is stored: for each folder of `paths` that holds
// databases (the machine's and the per-user data folders, the documents folder that holds the
// account folders, the temporary folder) the longest path that a file of any account takes below
// it, the account named by the longest 32-bit number. `dataFolder` is $VELOTRIX_HOME (absolute)
// or empty: folders inside it count against it, and a refusal names it. The error names the
// folder, its length, the limit and the longest folder that would do. A folder that cannot be had
// is passed over (the folder checks say why). Nothing is made.
//   "/tmp/<1000 characters>" -> the data folder "/tmp/..." is 1005 characters long; ...: choose a
//   folder of at most 448 characters
Status CheckDatabasePathLengths(const platform::Paths& paths, std::string_view dataFolder);

// Refuses a login of `account` (UTF-8) where `productType`'s edition names the account's folder
// by the user name (the inner edition), before anything is stored: a name that cannot be one
// folder (platform::CheckFolderName: a separator, "." or "..", a name too long or that GBK cannot
// write), whose databases would open nowhere, and a name whose database files would get longer
// paths than SQLite opens below `messageFolder` (UTF-8 path text ending in "\": the folder that
// holds the accounts' folders; the length is not checked when none is known). The other editions
// name it by the number that CheckDatabasePathLengths counted. The error names the user name and
// why; for length, the longest database path, its length, and the longest user name that fits.
//   "corp\alice" -> the user name "corp\\alice" cannot name the account's folder: the name holds
//   a separator ("/" or "\"), so it would name a folder inside another
//   "/h/documents/Norvaldia/NORVALDQZ/" and 40 letters with a --home of 445 characters ->
//   the account "aaa...a" cannot be stored here: its database "/h/.../groupmsg.db" would be 534
//   bytes long; database paths must stay within SQLite's 512 bytes: a user name of at most 10
//   bytes fits
Status CheckAccountFolder(int32_t productType, const std::string& messageFolder,
                          const std::string& account);

class HostSession final {
 public:
  // `out` takes the result lines and listings, `err` the errors; both outlive the session.
  HostSession(std::ostream& out, std::ostream& err);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Obtains the bus and the caches, loads the system caches, stores the login server when
  // `serverHost` is not empty, and creates the Switch. An error when one cannot be had.
  Status Start(const std::string& serverHost, uint16_t serverPort);
  // Keeps `link` (UTF-8: the link text the URL handler starts the messenger with) to open as a
  // link of the handler once a login completes. An error line says why when it is no link, or,
  // at the exit, that no login completed.
  void OpenLinkOnceLoggedIn(const std::string& link);
  // From now on the run ends at the first error line (a wrong line, a failed command, a wait that
  // timed out or met a refusal, a failure told later), as a script that must not go on after a
  // failure wants.
  void StopAtFirstError() { stopAtFirstError_ = true; }
  // The lines of what waits in the spool or was lost name each received message by sender and
  // time (--verbose).
  void NameEachUnstoredMessage() { core_.SetVerbose(true); }
  // Executes the lines of `input` until quit or its end (or, with StopAtFirstError, the first
  // failure); then exits the messenger (UIREQ_EXIT) and releases the Switch and the data manager.
  // Returns the exit status: kExitFailed when any error line was printed.
  int Run(std::istream& input);

 private:
  struct Rooms;
  void Shutdown();

  HostCore core_;
  std::unique_ptr<Rooms> rooms_;  // each room sees the core, which outlives them
  // The data manager's and the Switch's, from Start until the shutdown releases them.
  IMessagePump* bus_ = nullptr;
  ICacheData* caches_ = nullptr;
  ISwitch* switch_ = nullptr;
  bool stopAtFirstError_ = false;
  bool exited_ = false;
};

}  // namespace velotrix::host
