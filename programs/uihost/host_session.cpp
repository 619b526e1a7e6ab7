#include "host_session.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "call_room.h"
#include "chat_room.h"
#include "history_room.h"
#include "link_room.h"
#include "litesql/path_limit.h"
#include "login_room.h"
#include "offline_file_room.h"
#include "peer_file_room.h"
#include "platform/mutex.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"
#include "public/account_folder.h"
#include "public/bus_codes.h"
#include "public/edition.h"
#include "public/string_conversion.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_sys.h"
#include "stowbase/entry_points.h"
#include "stowbase/message_pump.h"
#include "switch/switch.h"
#include "update_room.h"

namespace velotrix::host {
namespace {

// The Switch's end of a session takes 2 s and the spool's write at most (up to 1 s for the
// acknowledgements of stored messages, then a release that stores for 1 s and puts the rest in
// the spool), a compaction at a file's close not counted (WaitFor leaves it out); the rest is
// margin for a loaded machine.
constexpr uint32_t kExitWaitMs = 10000;

// The lines of the input. The standard input is read on a thread of its own, so that results
// keep being printed while it is silent; that thread may outlive the session (a terminal that
// never ends): it shares its state with the session and is detached. It calls `wake` after each
// line and at the end, until the reader is destroyed. Any other stream (a script file) is read
// whole at once.
class LineReader final : public LineSource {
 public:
  LineReader(std::istream& input, std::function<void()> wake) : state_(std::make_shared<State>()) {
    if (&input != &std::cin) {
      std::string line;
      while (std::getline(input, line)) state_->lines.push_back(line);
      state_->ended = true;
      return;
    }
    state_->wake = std::move(wake);
    std::thread([state = state_, &input] {
      std::string line;
      while (std::getline(input, line)) {
        platform::MutexLock guard(&state->lock);
        state->lines.push_back(line);
        if (state->wake) state->wake();
      }
      platform::MutexLock guard(&state->lock);
      state->ended = true;
      if (state->wake) state->wake();
    }).detach();
  }
  // After this no wake is called; one under way has returned.
  ~LineReader() override {
    platform::MutexLock guard(&state_->lock);
    state_->wake = nullptr;
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool Next(std::string* line, bool* ended) override {
    platform::MutexLock guard(&state_->lock);
    *ended = state_->ended && state_->lines.empty();
    if (state_->lines.empty()) return false;
    *line = std::move(state_->lines.front());
    state_->lines.pop_front();
    return true;
  }

 private:
  struct State {
    platform::Mutex lock;
    std::deque<std::string> lines VELOTRIX_GUARDED_BY(lock);
    bool ended VELOTRIX_GUARDED_BY(lock) = false;
    std::function<void()> wake VELOTRIX_GUARDED_BY(lock);  // called under the lock
  };
  std::shared_ptr<State> state_;
};

// A folder that holds database files, with the longest path below it that one of them takes.
struct DatabaseFolder {
  platform::Folder folder;
  const char* name;  // as a refusal names it
  std::string longestBelow;
};

// The longest account folder name: account numbers are 32-bit, written in decimal.
constexpr char kLongestAccount[] = "4294967295";

// The longest name of an account's database file.
std::string LongestAccountFile() {
  std::string longest;
  for (const char* file : {"user.db", "MsgDB.db", "groupmsg.db", "group.db"}) {
    if (std::string_view(file).size() > longest.size()) longest = file;
  }
  return longest;
}

// The folders as the data manager names its files, in native form: the edition's folder below the
// machine's and the per-user data folders ("%s\sys.db" after a folder ending in "\" doubles the
// separator), the account folders below the documents folder's edition folder, and each account's
// temporary folder ("%s\QZ2012tmp_%u" after the folder and a "\").
std::vector<DatabaseFolder> DatabaseFolders() {
  // "\Norvaldia\QZ2012\" -> "/Norvaldia/QZ2012/"; ASCII.
  std::string edition = platform::Utf16ToUtf8(GetEditionFolderOf(GetProductType())).value_or("");
  std::replace(edition.begin(), edition.end(), '\\', '/');
  const std::string accountFile = LongestAccountFile();
  return {
      {platform::Folder::kMachineData, "the machine's data folder", edition + "/sys.db"},
      {platform::Folder::kUserData, "the per-user data folder", edition + "/common.db"},
      {platform::Folder::kDocuments, "the documents folder",
       edition + kAccountsFolderName + "/" + kLongestAccount + "/" + accountFile},
      {platform::Folder::kTemp, "the temporary folder",
       std::string("//QZ2012tmp_") + kLongestAccount + "/Record.db"},
  };
}

// How long a folder may be: the longest folder whose databases all open.
struct FolderLimit {
  std::string folder;
  const char* name;
  size_t longestBytes;
};

// "612 characters", or for a folder that is not ASCII its UTF-8 bytes.
std::string LengthText(size_t bytes, bool ascii) {
  return std::to_string(bytes) + (ascii ? " characters" : " bytes (UTF-8)");
}

// The first folder longer than its limit, with the least limit of every entry naming it.
Status CheckLimits(const std::vector<FolderLimit>& limits) {
  for (const FolderLimit& limit : limits) {
    size_t longest = limit.longestBytes;
    for (const FolderLimit& other : limits) {
      if (other.folder == limit.folder) longest = std::min(longest, other.longestBytes);
    }
    if (limit.folder.size() <= longest) continue;
    const bool ascii = std::all_of(limit.folder.begin(), limit.folder.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return Status::Error(std::string(limit.name) + " \"" + limit.folder + "\" is " +
                         LengthText(limit.folder.size(), ascii) +
                         " long; database paths must stay within SQLite's " +
                         std::to_string(litesql::kFilePathLimitBytes) +
                         " bytes: choose a folder of at most " + LengthText(longest, ascii));
  }
  return Status::Ok();
}

}  // namespace

Status CheckDatabasePathLengths(const platform::Paths& paths, std::string_view dataFolder) {
  while (dataFolder.size() > 1 && dataFolder.back() == '/') dataFolder.remove_suffix(1);
  std::vector<FolderLimit> limits;
  for (const DatabaseFolder& entry : DatabaseFolders()) {
    // Named, never made: nothing is made before the folders passed every check. A folder that
    // cannot be had holds no database; the folder checks tell why.
    Result<std::string> native = paths.NativeUnmade(entry.folder);
    if (!native.ok()) continue;
    const bool inside =
        !dataFolder.empty() && native->starts_with(dataFolder) &&
        (native->size() == dataFolder.size() || (*native)[dataFolder.size()] == '/');
    FolderLimit limit{inside ? std::string(dataFolder) : *native,
                      inside ? "the data folder" : entry.name, 0};
    const size_t below = native->size() - limit.folder.size() + entry.longestBelow.size();
    limit.longestBytes =
        below < litesql::kMaxDatabasePathBytes ? litesql::kMaxDatabasePathBytes - below : 0;
    limits.push_back(std::move(limit));
  }
  return CheckLimits(limits);
}

Status CheckAccountFolder(int32_t productType, const std::string& messageFolder,
                          const std::string& account) {
  if (productType != kEditionInner) return Status::Ok();
  if (Status name = platform::CheckFolderName(account); !name.ok()) {
    return Status::Error("the user name " + QuoteEscaped(account) +
                         " cannot name the account's folder: " + name.message());
  }
  // As the data manager names the folder and its files: "<message folder>users\<name>\<file>".
  Result<std::string> folder = AccountFolderText(messageFolder, account);
  if (!folder.ok()) return Status::Ok();  // no message folder: no length to check
  Result<std::string> longest =
      platform::PathText(Utf8ToUnicode(*folder + "\\" + LongestAccountFile())).ToNative();
  // A message folder that names no path holds no account's folder.
  if (!longest.ok() || longest->size() <= litesql::kMaxDatabasePathBytes) return Status::Ok();
  const size_t others = longest->size() - account.size();
  const std::string fits = others < litesql::kMaxDatabasePathBytes
                               ? "a user name of at most " +
                                     std::to_string(litesql::kMaxDatabasePathBytes - others) +
                                     " bytes fits"
                               : "no user name fits: choose a shorter data folder";
  return Status::Error("the account " + QuoteEscaped(account) +
                       " cannot be stored here: its database \"" + *longest + "\" would be " +
                       std::to_string(longest->size()) +
                       " bytes long; database paths must stay within SQLite's " +
                       std::to_string(litesql::kFilePathLimitBytes) + " bytes: " + fits);
}

// The rooms of the session. Each sees the results in the order of `all`: the login's answer
// first, the link's last, which the login room tells of a completed login.
struct HostSession::Rooms {
  explicit Rooms(HostCore& core)
      : core(core),
        link(core),
        login(core, link, history, chat),
        chat(core),
        history(core, chat),
        offline(core),
        peer(core),
        call(core),
        update(core) {}

  HostCore& core;
  LinkRoom link;
  // Asks the history and chat rooms, made after it, only once a login is asked for or completes.
  LoginRoom login;
  ChatRoom chat;
  HistoryRoom history;
  OfflineFileRoom offline;
  PeerFileRoom peer;
  CallRoom call;
  UpdateRoom update;
  const std::vector<HostRoom*> all = {&login, &chat, &history, &offline,
                                      &peer,  &call, &update,  &link};
  // The rooms of the command table's handlers.
  HostRooms handlers{core, login, chat, history, offline, peer, call, update};
};

HostSession::HostSession(std::ostream& out, std::ostream& err)
    : core_(out, err), rooms_(std::make_unique<Rooms>(core_)) {
  for (HostRoom* room : rooms_->all) core_.AddRoom(room);
  core_.SetLookups(&rooms_->chat);
}

HostSession::~HostSession() { Shutdown(); }

Status HostSession::Start(const std::string& serverHost, uint16_t serverPort) {
  // First: a data folder in use by another messenger is left untouched.
  if (Status messenger = rooms_->link.BecomeTheMessenger(); !messenger) return messenger;
  bus_ = GetMessagePumpInstance();
  caches_ = GetCacheDataInstance();
  IDatatoDB* writeQueues = GetDatatoDBInstance();
  if (bus_ == nullptr || caches_ == nullptr || writeQueues == nullptr) {
    return Status::Error("the data manager cannot start");
  }
  core_.Attach(bus_, caches_);
  rooms_->history.SetWriteQueues(writeQueues);
  caches_->LoadSysCaches();
  if (!serverHost.empty()) {
    ICacheSys* sys = caches_->GetCacheSys();
    if (sys == nullptr || !sys->SetServer(serverHost, serverPort)) {
      return Status::Error("the login server cannot be set");
    }
  }
  switch_ = CreateSwitchInstance();
  if (switch_ == nullptr) return Status::Error("the Switch cannot start");
  return rooms_->update.Start();
}

void HostSession::OpenLinkOnceLoggedIn(const std::string& link) {
  rooms_->link.OpenLinkOnceLoggedIn(link);
}

int HostSession::Run(std::istream& input) {
  {
    // A line ends the wait for results as a result does.
    LineReader reader(input, [this] { core_.WakeUp(); });
    core_.Serve(reader, stopAtFirstError_, [this](const std::string& line) {
      Result<std::optional<Command>> command = ParseCommand(line);
      if (!command) {
        core_.PrintError(command.message());
        return true;
      }
      if (!command->has_value()) return true;
      core_.PrintLine("> " + EchoOf(line));
      (*command)->row->handle(rooms_->handlers, **command);
      return !core_.QuitAsked();
    });
  }  // the reader wakes nothing any more: the bus goes with the shutdown
  // Before any pump: a log-out that ends now would start it.
  rooms_->login.DropWaitingLogin();
  // Input that ran out asked for no exit in the middle of a read: the reads it typed end and
  // print first. A `quit`, or the first error with --stop-on-error, cancels them instead.
  const bool stoppedAtError = stopAtFirstError_ && core_.ErrorCount() > 0;
  if (core_.IsAttached() && !core_.QuitAsked() && !stoppedAtError) {
    core_.PumpUntil([this] { return rooms_->history.IsIdle(); });
  }
  Shutdown();
  // Every error line counts: a wrong line, a command that failed at once, and a failure told
  // later (a refused login, a file a command sent or accepted that failed, an updater that
  // failed, a link that was not opened).
  return core_.ErrorCount() > 0 ? kExitFailed : kExitOk;
}

void HostSession::Shutdown() {
  if (exited_) return;
  exited_ = true;
  rooms_->login.DropWaitingLogin();
  if (core_.IsAttached()) core_.BeforeCachesReleased();
  for (HostRoom* room : rooms_->all) room->BeforeExit();
  if (switch_ != nullptr) {
    core_.Post(UIREQ_EXIT, std::string());
    if (core_.WaitFor(UICODE_EXIT_DONE, kExitWaitMs) != HostCore::Waited::kCame) {
      core_.PrintError("quit: the Switch did not answer");
    }
    switch_->Release();
    switch_ = nullptr;
  }
  core_.Detach();
  // No read runs any more (BeforeExit): the queues may go.
  rooms_->history.SetWriteQueues(nullptr);
  if (caches_ != nullptr) {
    ReleaseCacheDataInstance();
    caches_ = nullptr;
  }
  ReleaseDatatoDBInstance();
  ReleaseTempDataInstance();
  if (bus_ != nullptr) {
    ReleaseMessagePumpInstance();
    bus_ = nullptr;
  }
  for (HostRoom* room : rooms_->all) room->AfterExit();
}

}  // namespace velotrix::host
