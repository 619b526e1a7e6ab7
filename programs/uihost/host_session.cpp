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

constexpr uint32_t kExitWaitMs = 5000;

// The lines of the input. The standard input is read on a thread of its own, so that results
// keep being printed while it is silent; that thread may outlive the session (a terminal that
// never ends): it shares its state with the session and is detached. It calls `wake` after each
// line and at the end, until the reader is destroyed. Any other stream (a script file) is read
// whole at once.
class LineReader {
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
  ~LineReader() {
    platform::MutexLock guard(&state_->lock);
    state_->wake = nullptr;
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line into *line; false when none is waiting. *ended: no line will come any more.
  bool Next(std::string* line, bool* ended) {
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
      : link(core),
        login(core, link),
        chat(core),
        history(core),
        offline(core),
        peer(core),
        call(core),
        update(core) {}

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
};

HostSession::HostSession(std::ostream& out, std::ostream& err)
    : core_(out, err), rooms_(std::make_unique<Rooms>(core_)) {
  for (HostRoom* room : rooms_->all) core_.AddRoom(room);
  core_.SetLookups(&rooms_->chat);
}

HostSession::~HostSession() { Shutdown(); }

Status HostSession::Start(const std::string& serverHost, uint16_t serverPort) {
  rooms_->link.BecomeTheMessenger();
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
    for (;;) {
      core_.Pump();
      if (stopAtFirstError_ && failedCommands_ > 0) break;
      std::string line;
      bool ended = false;
      if (!reader.Next(&line, &ended)) {
        if (ended) break;
        core_.WaitForWork(kPollMs);
        continue;
      }
      Result<std::optional<Command>> command = ParseCommand(line);
      if (!command) {
        core_.PrintError(command.message());
        ++failedCommands_;
        continue;
      }
      if (!command->has_value()) continue;
      core_.PrintLine("> " + EchoOf(line));
      const int errorsBefore = core_.ErrorCount();
      Execute(**command);
      if (core_.QuitAsked()) break;
      if (core_.ErrorCount() > errorsBefore) ++failedCommands_;
    }
  }  // the reader wakes nothing any more: the bus goes with the shutdown
  Shutdown();
  return failedCommands_ > 0 ? kExitFailed : kExitOk;
}

void HostSession::Shutdown() {
  if (exited_) return;
  exited_ = true;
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

void HostSession::Execute(const Command& command) {
  Rooms& r = *rooms_;
  switch (command.verb) {
    case Verb::kLogin:
      return r.login.Login(command);
    case Verb::kLogout:
      return r.login.Logout(command);
    case Verb::kStatus:
      return r.login.SetStatus(command);
    case Verb::kSend:
      return r.chat.Send(command);
    case Verb::kGroupSend:
      return r.chat.GroupSend(command);
    case Verb::kContacts:
      return r.chat.ListContacts(command);
    case Verb::kGroups:
      return r.chat.ListGroups(command);
    case Verb::kRecent:
      return r.chat.ListRecent(command);
    case Verb::kHistory:
      return r.history.History(command);
    case Verb::kGroupHistory:
      return r.history.GroupHistory(command);
    case Verb::kSearch:
      return r.history.Search(command);
    case Verb::kGroupSearch:
      return r.history.GroupSearch(command);
    case Verb::kFileSend:
      return r.offline.Send(command);
    case Verb::kGroupFileSend:
      return r.offline.GroupSend(command);
    case Verb::kFileAccept:
      return r.offline.Accept(command);
    case Verb::kFileReject:
      return r.offline.Reject(command);
    case Verb::kFileCancel:
      return r.offline.Cancel(command);
    case Verb::kSendFile:
      return r.peer.Offer(command);
    case Verb::kAcceptFile:
      return r.peer.Accept(command);
    case Verb::kRejectFile:
      return r.peer.Reject(command);
    case Verb::kCancelFile:
      return r.peer.Cancel(command);
    case Verb::kCall:
      return r.call.Call(command);
    case Verb::kAnswerCall:
      return r.call.Answer(command);
    case Verb::kDeclineCall:
      return r.call.Decline(command);
    case Verb::kHangUp:
      return r.call.HangUp(command);
    case Verb::kMedia:
      return r.call.Media(command);
    case Verb::kWait:
      return core_.Wait(command);
    case Verb::kUpdate:
      return r.update.Update(command);
    case Verb::kQuit:
      return core_.Quit(command);
    case Verb::kHelp:
      return core_.Help(command);
    case Verb::kSetVersion:
      return r.login.SetVersion(command);
    case Verb::kGoOffline:
      return r.login.GoOffline(command);
    case Verb::kResetStatus:
      return r.login.ResetStatus(command);
    case Verb::kClearFace:
      return r.chat.ClearFace(command);
    case Verb::kForget:
      return r.chat.Forget(command);
    case Verb::kShake:
      return r.chat.Shake(command);
    case Verb::kFaceReady:
      return r.chat.FaceReady(command);
    case Verb::kFaceDrop:
      return r.chat.FaceDrop(command);
    case Verb::kMemberFace:
      return r.chat.MemberFace(command);
    case Verb::kEmotion:
      return r.chat.AddEmotion(command);
    case Verb::kGroupLeaveWords:
      return r.chat.FetchGroupLeaveWords(command);
    case Verb::kSearchAll:
      return r.history.SearchAll(command);
    case Verb::kGroupSearchAll:
      return r.history.GroupSearchAll(command);
    case Verb::kPeriodSearch:
      return r.history.PeriodSearch(command);
    case Verb::kGroupPeriodSearch:
      return r.history.GroupPeriodSearch(command);
  }
}

}  // namespace velotrix::host
