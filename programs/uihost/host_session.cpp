#include "host_session.h"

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
#include "login_room.h"
#include "offline_file_room.h"
#include "peer_file_room.h"
#include "platform/mutex.h"
#include "public/bus_codes.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_sys.h"
#include "stowbase/entry_points.h"
#include "stowbase/message_pump.h"
#include "switch/switch.h"
#include "update_room.h"

namespace velotrix::host {
namespace {

// The Switch may wait up to 3 s for the acknowledgements of stored messages, then 1 s before it
// answers; the rest is margin for a loaded machine.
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

}  // namespace

// The rooms of the session. Each sees the results in the order of `all`: the login's answer
// first, the link's last, which the login room tells of a completed login.
struct HostSession::Rooms {
  explicit Rooms(HostCore& core)
      : core(core),
        link(core),
        login(core, link),
        chat(core),
        history(core),
        offline(core),
        peer(core),
        call(core),
        update(core) {}

  HostCore& core;
  LinkRoom link;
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
  if (bus_ == nullptr || caches_ == nullptr) return Status::Error("the data manager cannot start");
  core_.Attach(bus_, caches_);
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
  Shutdown();
  // Every error line counts: a wrong line, a command that failed at once, and a failure told
  // later (a refused login, a file a command sent or accepted that failed, an updater that
  // failed, a link that was not opened).
  return core_.ErrorCount() > 0 ? kExitFailed : kExitOk;
}

void HostSession::Shutdown() {
  if (exited_) return;
  exited_ = true;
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
