#include "host_session.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "hookline/link_text.h"
#include "hookline/platform_pipe.h"
#include "platform/clock.h"
#include "platform/deploy_settings.h"
#include "platform/mutex.h"
#include "platform/path_text.h"
#include "public/bus_codes.h"
#include "public/offerable_file.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "public/time_helpers.h"
#include "stowbase/bus_signal.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/cache_sys.h"
#include "stowbase/chat_record.h"
#include "stowbase/entry_points.h"
#include "stowbase/friend_info.h"
#include "stowbase/group_records.h"
#include "stowbase/last_login.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "stowbase/message_records.h"
#include "stowbase/proxy_info.h"
#include "stowbase/renewer.h"
#include "switch/switch.h"

namespace velotrix::host {
namespace {

// The longest wait for a result or an input line: the duties that are polled (the updater's
// window, the link requests, the progress and call lines) run at least this often.
constexpr uint32_t kPollMs = 10;
constexpr uint32_t kExitWaitMs = 5000;
constexpr size_t kMaxUnclaimed = 1000;
// History and search periods of the caches: 0 is everything since 1997.
constexpr int32_t kWholeHistory = 0;
constexpr char16_t kMainWindowClass[] = u"VelotrixMain";

// The main window only carries the property the URL handler looks for.
intptr_t MainWindowProc(platform::Hwnd window, uint32_t message, uintptr_t wParam,
                        intptr_t lParam) {
  return platform::DefWindowProc(window, message, wParam, lParam);
}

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

std::string LocalClockText() {
  const int64_t millis = platform::UnixTimeMillis();
  Result<std::tm> local = platform::ToLocalTime(millis / 1000);
  if (!local) return "--:--:--.---";
  char text[32];
  std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%03d", local->tm_hour, local->tm_min,
                local->tm_sec, static_cast<int>(millis % 1000));
  return text;
}

std::string DateTimeText(int64_t seconds) {
  Result<std::tm> local = platform::ToLocalTime(seconds);
  if (!local) return "(no date)";
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &*local);
  return text;
}

std::string Quoted(const std::string& utf8) { return "\"" + EscapeControls(utf8) + "\""; }

// The command word of an offline file verb, for its error lines.
const char* OfflineFileWord(Verb verb) {
  switch (verb) {
    case Verb::kFileSend:
      return "fsend";
    case Verb::kGroupFileSend:
      return "gfsend";
    case Verb::kFileAccept:
      return "faccept";
    case Verb::kFileReject:
      return "freject";
    default:
      return "fcancel";
  }
}

// The word of a stored chat message's kind (ChatMsgInfo::msgType); empty for a plain text.
std::string ChatKindWord(int32_t msgType) {
  switch (msgType) {
    case CHATMSG_TEXT_TYPE1:
      return "automatic reply";
    case CHATMSG_AVCALL:
      return "video call";
    case CHATMSG_P2P_CALL:
      return "audio call";
    case CHATMSG_SHAKE:
      return "shake";
    case CHATMSG_P2P_FILE:
      return "file";
    case CHATMSG_OFFLINE_FILE:
      return "offline file";
    default:
      return std::string();
  }
}

// The word of a history row's kind (HistoryRecord::kind): the chat kinds 3 to 9, the group kinds
// 11 to 14.
std::string HistoryKindWord(int32_t kind) {
  switch (kind) {
    case 7:
      return "automatic reply";
    case 4:
      return "video call";
    case 5:
      return "audio call";
    case 6:
      return "shake";
    case 8:
      return "file";
    case 9:
      return "offline file";
    case 12:
    case 13:
    case 14:
      return "group notice";
    default:
      return "message";
  }
}

// A native path as the system writes paths: "/" becomes "\" (the parser refused "\").
std::string SystemPathOf(const std::string& nativePath) {
  std::string path = nativePath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string NameOf(const FriendInfo& user) {
  if (!user.showName.empty()) return user.showName;
  if (!user.nickName.empty()) return user.nickName;
  return user.userName;
}

std::string PresenceText(int status) {
  switch (status) {
    case 0:
      return "offline";
    case 1:
      return "online";
    case 2:
      return "away";
    case 3:
      return "busy";
    case 4:
      return "invisible";
    default:
      return "status " + std::to_string(status);
  }
}

}  // namespace

HostSession::~HostSession() { Shutdown(); }

Status HostSession::Start(const std::string& serverHost, uint16_t serverPort) {
  BecomeTheMessenger();
  bus_ = GetMessagePumpInstance();
  caches_ = GetCacheDataInstance();
  if (bus_ == nullptr || caches_ == nullptr) return Status::Error("the data manager cannot start");
  signal_ = GetBusSignal(bus_);
  caches_->LoadSysCaches();
  if (!serverHost.empty()) {
    ICacheSys* sys = caches_->GetCacheSys();
    if (sys == nullptr || !sys->SetServer(serverHost, serverPort)) {
      return Status::Error("the login server cannot be set");
    }
  }
  switch_ = CreateSwitchInstance();
  if (switch_ == nullptr) return Status::Error("the Switch cannot start");
  Result<std::unique_ptr<uihost::UpdateReadyWindow>> window = uihost::UpdateReadyWindow::Start();
  if (!window.ok()) return window.status();
  updateWindow_ = std::move(*window);
  return Status::Ok();
}

int HostSession::Run(std::istream& input) {
  {
    // A line ends the wait for results as a result does.
    LineReader reader(input, [this] { WakeUp(); });
    for (;;) {
      Pump();
      if (stopAtFirstError_ && failedCommands_ > 0) break;
      std::string line;
      bool ended = false;
      if (!reader.Next(&line, &ended)) {
        if (ended) break;
        WaitForWork(kPollMs);
        continue;
      }
      Result<std::optional<Command>> command = ParseCommand(line);
      if (!command) {
        PrintError(command.message());
        ++failedCommands_;
        continue;
      }
      if (!command->has_value()) continue;
      PrintLine("> " + EchoOf(line));
      const int errorsBefore = errors_;
      if (!Execute(**command)) break;
      if (errors_ > errorsBefore) ++failedCommands_;
    }
  }  // the reader wakes nothing any more: the bus goes with the shutdown
  Shutdown();
  return failedCommands_ > 0 ? kExitFailed : kExitOk;
}

void HostSession::WaitForWork(uint32_t timeoutMs) {
  if (signal_ != nullptr) {
    signal_->WaitForPost(BUS_QUEUE_UI, timeoutMs);
  } else {
    platform::SleepMs(timeoutMs);
  }
}

void HostSession::WakeUp() {
  if (signal_ != nullptr) signal_->Wake(BUS_QUEUE_UI);
}

void HostSession::Pump() {
  if (updateWindow_ != nullptr) {
    for (int ready = updateWindow_->TakeUpdateReady(); ready > 0; --ready)
      PrintLine("UPDATE_READY");
  }
  HandleLinkRequests();
  if (bus_ == nullptr) return;
  std::string bytes;
  while (bus_->PopUI(&bytes)) {
    cache::Msg result;
    pb::Parse(bytes, &result);
    OnResult(result.type(), result.data());
  }
  // At most one progress line a second per transfer: blocks come many times a second.
  const uint64_t now = platform::MonotonicMicros();
  if (!transfers_.empty() && now - lastProgressMicros_ >= 1000000) {
    lastProgressMicros_ = now;
    ShowFileProgress();
  }
  ShowPeerProgress();
  ShowCalls();
}

void HostSession::OnResult(int code, const std::string& data) {
  // What the user interface does with the login's results, before the line is shown.
  switch (code) {
    case UICODE_LOGIN_STATE:
    case UICODE_LOGIN_START_FAILED:
    case UICODE_LOGOUT_DONE:
    case UICODE_KICK_OUT:
      loginPending_ = false;
      break;
    default:
      break;
  }
  switch (code) {
    case UICODE_LOGIN_USER_RECORD:
      if (ILoginUserCache* loginUser = caches_->GetLoginUserCache()) loginUser->SaveAccount(data);
      loginRecordsSeen_ = true;
      break;
    case UICODE_LAST_LOGIN_RECORD:
      if (ILastLogin* lastLogin = caches_->GetLastLogin()) lastLogin->SaveLastLogin(data);
      break;
    case UICODE_LOGIN_STATE:
      // Before the line is shown: whoever reads it may follow a link at once.
      if (loginRecordsSeen_) OfferLoggedInAccount();
      break;
    case UICODE_LOGOUT_DONE:
    case UICODE_KICK_OUT: {
      linkAccount_.clear();
      platform::MutexLock guard(&linkAccountsLock_);
      linkAccounts_.clear();
      break;
    }
    default:
      break;
  }
  PrintLine(ResultCodeName(code) + " " + DescribeResult(code, data, this));
  if (code == UICODE_OFFLINE_FILE_OFFERED || code == UICODE_OFFLINE_UPLOAD_DONE ||
      code == UICODE_OFFLINE_DOWNLOAD_DONE || code == UICODE_OFFLINE_DOWNLOAD_FAILED ||
      code == UICODE_OFFLINE_UPLOAD_FAILED) {
    msg::p2p::FileChannelKey key;
    pb::Parse(data, &key);
    const auto peer = static_cast<uint32_t>(key.userid());
    const auto channel = static_cast<uint32_t>(key.filechannelid());
    const bool failedDownload =
        code == UICODE_OFFLINE_DOWNLOAD_FAILED && key.type() == kTransferOfflineFile;
    if (code != UICODE_OFFLINE_FILE_OFFERED) {
      std::erase_if(transfers_,
                    [&](const Transfer& t) { return t.peer == peer && t.channel == channel; });
    }
    // A user's file that failed stays offered: faccept takes it again (it resumes).
    if (code == UICODE_OFFLINE_FILE_OFFERED || failedDownload) {
      const std::pair<uint32_t, uint32_t> offer(peer, channel);
      if (std::find(offers_.begin(), offers_.end(), offer) == offers_.end()) {
        offers_.push_back(offer);
      }
    }
  }
  TrackTransfers(code, data);
  TrackCalls(code, data);
  if (code == UICODE_LOGIN_STATE && loginRecordsSeen_) {
    // The login is complete: without this request no offline message is fetched.
    loginRecordsSeen_ = false;
    bus_->Post(UIREQ_LOAD_AFTER_LOGIN, std::string());
    OpenPendingLink();
  }
  unclaimed_.push_back({code, IsRefusal(code, data)});
  if (unclaimed_.size() > kMaxUnclaimed) unclaimed_.pop_front();
}

bool HostSession::Execute(const Command& command) {
  switch (command.verb) {
    case Verb::kLogin:
      Login(command);
      return true;
    case Verb::kLogout:
      // A login under way is given up as well.
      if (!loginPending_ && !RequireLogin("logout")) return true;
      bus_->Post(UIREQ_LOGOUT, std::string());
      return true;
    case Verb::kStatus:
      if (!RequireLogin("status")) return true;
      bus_->Post(UIREQ_SET_STATUS, std::to_string(command.status));
      return true;
    case Verb::kSend:
      SendChat(command);
      return true;
    case Verb::kGroupSend:
      SendGroupChat(command);
      return true;
    case Verb::kContacts:
      ListContacts();
      return true;
    case Verb::kGroups:
      ListGroups();
      return true;
    case Verb::kRecent:
      ListRecent();
      return true;
    case Verb::kHistory:
    case Verb::kGroupHistory:
    case Verb::kSearch:
    case Verb::kGroupSearch:
      ShowHistory(command);
      return true;
    case Verb::kFileSend:
    case Verb::kGroupFileSend:
    case Verb::kFileAccept:
    case Verb::kFileReject:
    case Verb::kFileCancel:
      FileCommand(command);
      return true;
    case Verb::kSendFile:
      SendFile(command);
      return true;
    case Verb::kAcceptFile:
    case Verb::kRejectFile:
    case Verb::kCancelFile:
      AnswerFile(command);
      return true;
    case Verb::kCall:
    case Verb::kAnswerCall:
    case Verb::kDeclineCall:
    case Verb::kHangUp:
    case Verb::kMedia:
      CallCommand(command);
      return true;
    case Verb::kWait:
      // A wait that fails is an error line like any other: the run goes on (a script that must
      // stop there runs with StopAtFirstError).
      switch (WaitFor(command.code, command.timeoutMs)) {
        case Waited::kCame:
          break;
        case Waited::kRefused:
          PrintError("wait: " + ResultCodeName(command.code) + " came as a refusal");
          break;
        case Waited::kTimedOut:
          PrintError("wait: no " + ResultCodeName(command.code) + " within " +
                     std::to_string(command.timeoutMs) + " ms");
          break;
      }
      return true;
    case Verb::kUpdate:
      StartUpdate(command);
      return true;
    case Verb::kQuit:
      return false;
    case Verb::kHelp:
      out_ << HelpText() << std::flush;
      return true;
    case Verb::kSetVersion:
    case Verb::kGoOffline:
    case Verb::kResetStatus:
    case Verb::kClearFace:
    case Verb::kForget:
    case Verb::kShake:
    case Verb::kFaceReady:
    case Verb::kFaceDrop:
    case Verb::kMemberFace:
    case Verb::kEmotion:
    case Verb::kGroupLeaveWords:
      ActionCommand(command);
      return true;
    case Verb::kSearchAll:
    case Verb::kGroupSearchAll:
    case Verb::kPeriodSearch:
    case Verb::kGroupPeriodSearch:
      SearchCommand(command);
      return true;
  }
  return true;
}

HostSession::Waited HostSession::WaitFor(int code, uint32_t timeoutMs) {
  const uint64_t deadline = platform::MonotonicMicros() + uint64_t{timeoutMs} * 1000;
  for (;;) {
    Pump();
    auto found = std::find_if(unclaimed_.begin(), unclaimed_.end(),
                              [code](const Unclaimed& result) { return result.code == code; });
    if (found != unclaimed_.end()) {
      const bool refused = found->refused;
      unclaimed_.erase(found);
      return refused ? Waited::kRefused : Waited::kCame;
    }
    if (platform::MonotonicMicros() >= deadline) return Waited::kTimedOut;
    WaitForWork(kPollMs);
  }
}

void HostSession::Shutdown() {
  if (exited_) return;
  exited_ = true;
  if (!pendingLink_.empty()) {
    PrintError("link " + Quoted(UnicodeToUtf8(pendingLink_)) + " not opened: no login completed");
  }
  if (link_ != nullptr) {
    link_->Stop();
    link_.reset();
  }
  if (switch_ != nullptr) {
    // Calls under way end first, so that no capture outlives the channels' hub.
    for (const auto& call : calls_) {
      if (call->phase == CallState::Phase::kEnding) continue;
      const std::string peer = std::to_string(call->peer);
      if (call->phase == CallState::Phase::kRinging) {
        bus_->Post(call->video ? UIREQ_REJECT_AVCALL : UIREQ_AUDIO_CALL_REJECT, peer);
      } else {
        bus_->Post(call->video ? UIREQ_HANGUP_AVCALL : UIREQ_AUDIO_CALL_HANGUP, peer);
      }
    }
    calls_.clear();
    bus_->Post(UIREQ_EXIT, std::string());
    if (WaitFor(UICODE_EXIT_DONE, kExitWaitMs) != Waited::kCame) {
      PrintError("quit: the Switch did not answer");
    }
    switch_->Release();
    switch_ = nullptr;
  }
  if (caches_ != nullptr) {
    ReleaseCacheDataInstance();
    caches_ = nullptr;
  }
  ReleaseDatatoDBInstance();
  ReleaseTempDataInstance();
  if (bus_ != nullptr) {
    signal_ = nullptr;
    ReleaseMessagePumpInstance();
    bus_ = nullptr;
  }
  updateWindow_.reset();
  if (mainWindow_ != platform::Hwnd{}) {
    platform::DestroyWindow(mainWindow_);
    mainWindow_ = platform::Hwnd{};
  }
  instance_.Release();  // an updater waiting to install goes on
}

void HostSession::Login(const Command& command) {
  ILoginUserCache* loginUser = caches_->GetLoginUserCache();
  if (loginUser != nullptr && loginUser->GetUserID() != 0) {
    FriendInfo self;
    loginUser->GetSelfInfo(self);
    PrintError("login: already logged in as " + Quoted(self.userName) + " (logout first)");
    return;
  }
  if (loginPending_) {
    PrintError("login: a login is under way (wait for UICODE_LOGIN_STATE, or logout)");
    return;
  }
  loginPending_ = true;
  msg::ui::Login login;
  login.set_domain(std::string());
  login.set_platformtype(0);
  login.set_status(command.status);
  login.set_username(command.account);
  login.set_userpass(command.password);
  login.set_autologin(false);
  login.set_rememberpassword(false);
  login.set_internalversion(std::string());
  loginRecordsSeen_ = false;
  bus_->Post(UIREQ_LOGIN, pb::Serialize(login));
}

void HostSession::SendChat(const Command& command) {
  if (!RequireLogin("send")) return;
  msg::ui::Message message;
  message.set_userid(command.id);
  message.set_msg(command.text);
  message.set_fontface(std::string());
  message.set_timeclient(caches_->GetLoginUserCache()->GetServerTime());
  message.set_fontcolor(0);
  message.set_fontflag(0);
  message.set_fontsize(10);
  message.set_piccount(0);
  message.set_picname(std::string());
  message.set_messagetype(msg::ui::Message::CHATMSG_TEXT);
  bus_->Post(UIREQ_SEND_MESSAGE, pb::Serialize(message));
}

void HostSession::SendGroupChat(const Command& command) {
  if (!RequireLogin("gsend") || !RequireGroup("gsend", command.id)) return;
  msg::ui::MyGroupChatMessage message;
  message.set_groupid(command.id);
  message.set_msg(command.text);
  message.set_fontface(std::string());
  message.set_timeclient(caches_->GetLoginUserCache()->GetServerTime());
  message.set_fontcolor(0);
  message.set_fontflag(0);
  message.set_fontsize(10);
  message.set_piccount(0);
  message.set_picname(std::string());
  bus_->Post(UIREQ_SEND_GROUP_MESSAGE, pb::Serialize(message));
}

void HostSession::FileCommand(const Command& command) {
  const char* word = OfflineFileWord(command.verb);
  if (!RequireLogin(word)) return;
  if (command.verb == Verb::kGroupFileSend && !RequireGroup(word, command.id)) return;
  const bool sends = command.verb == Verb::kFileSend || command.verb == Verb::kGroupFileSend;
  if (sends && !RequireOfferableFile(word, command.path)) return;
  msg::p2p::FilePathInfo info;
  info.set_userid(command.id);
  if (command.verb == Verb::kFileSend || command.verb == Verb::kGroupFileSend ||
      command.verb == Verb::kFileAccept) {
    // The system's form of the path: UTF-8 with "\" separators.
    Result<std::u16string> wide = platform::WideFromNativePath(command.path);
    if (!wide) {
      PrintError(std::string(word) + ": " + wide.message());
      return;
    }
    info.set_filepath(UnicodeToUtf8(*wide));
  }
  switch (command.verb) {
    case Verb::kFileSend: {
      const auto channel = GetDistinctMicroseconds();
      info.set_filechannelid(channel);
      transfers_.push_back({true, command.id, channel, -1});
      PrintLine("offline upload " + std::to_string(command.id) + " channel " +
                std::to_string(channel));
      bus_->Post(UIREQ_OFFLINE_UPLOAD, pb::Serialize(info));
      return;
    }
    case Verb::kGroupFileSend: {
      msg::ui::MyGroupChatMessage message;
      message.set_groupid(command.id);
      message.set_msg(std::string());
      message.set_fontface(std::string());
      message.set_timeclient(caches_->GetLoginUserCache()->GetServerTime());
      message.set_fontsize(10);
      message.set_piccount(1);
      message.set_picname(info.filepath() + "*");
      bus_->Post(UIREQ_SEND_GROUP_MESSAGE, pb::Serialize(message));
      return;
    }
    case Verb::kFileAccept:
    case Verb::kFileReject: {
      auto offer = std::find_if(offers_.begin(), offers_.end(),
                                [&](const auto& o) { return o.first == command.id; });
      if (offer == offers_.end()) {
        PrintError(std::string(word) + ": no file offered by " + std::to_string(command.id));
        return;
      }
      const uint32_t channel = offer->second;
      offers_.erase(offer);
      if (command.verb == Verb::kFileAccept) {
        // A folder ("/" at the end) takes the file under the name it was offered with, which the
        // offer's handler has checked to be a plain file name.
        if (!command.path.empty() && command.path.back() == '/') {
          FileChannelRecord offered;
          if (ICacheP2P* p2p = caches_->GetCacheP2P()) {
            p2p->GetServerDownload(kTransferOfflineFile, static_cast<int>(command.id),
                                   static_cast<int>(channel), &offered);
          }
          info.set_filepath(info.filepath() + offered.fileName);
        }
        info.set_filechannelid(channel);
        transfers_.push_back({false, command.id, channel, -1});
        bus_->Post(UIREQ_OFFLINE_DOWNLOAD, pb::Serialize(info));
        return;
      }
      msg::p2p::FileChannelKey key;
      key.set_filechannelid(channel);
      key.set_userid(command.id);
      key.set_type(kTransferOfflineFile);
      bus_->Post(UIREQ_REJECT_OFFLINE_FILE, pb::Serialize(key));
      return;
    }
    case Verb::kFileCancel: {
      auto transfer = std::find_if(transfers_.rbegin(), transfers_.rend(), [&](const Transfer& t) {
        return t.peer == command.id && t.upload == command.upload;
      });
      if (transfer == transfers_.rend()) {
        PrintError(std::string(word) + ": no " +
                   (command.upload ? "upload to " : "download from ") + std::to_string(command.id) +
                   " under way");
        return;
      }
      msg::p2p::FileChannelKey key;
      key.set_filechannelid(transfer->channel);
      key.set_userid(command.id);
      key.set_type(kTransferOfflineFile);
      transfers_.erase(std::next(transfer).base());
      bus_->Post(command.upload ? UIREQ_CANCEL_OFFLINE_UPLOAD : UIREQ_CANCEL_OFFLINE_DOWNLOAD,
                 pb::Serialize(key));
      return;
    }
    default:
      return;
  }
}

void HostSession::ShowFileProgress() {
  ICacheP2P* p2p = caches_ == nullptr ? nullptr : caches_->GetCacheP2P();
  if (p2p == nullptr) return;
  for (Transfer& t : transfers_) {
    FileChannelRecord record;
    if (t.upload) {
      p2p->GetServerUpload(kTransferOfflineFile, static_cast<int>(t.peer),
                           static_cast<int>(t.channel), &record);
    } else {
      p2p->GetServerDownload(kTransferOfflineFile, static_cast<int>(t.peer),
                             static_cast<int>(t.channel), &record);
    }
    if (static_cast<int>(record.position) == t.position || record.fileLength == 0) continue;
    t.position = static_cast<int>(record.position);
    PrintLine(std::string(t.upload ? "upload " : "download ") + std::to_string(t.channel) + " " +
              std::to_string(record.position) + "/" + std::to_string(record.fileLength) + " " +
              std::to_string(static_cast<int>(record.rate)) + " KB/s");
  }
}

void HostSession::ListContacts() {
  if (!RequireLogin("contacts")) return;
  ICacheFriend* friends = caches_->GetCacheFriend();
  if (friends == nullptr) return;
  bool listed = false;
  for (const auto& [id, user] : friends->GetFriendMap()) {
    if (user.groupId == kContactGroupSelf || user.isDeleted) continue;
    listed = true;
    PrintLine("  contact " + std::to_string(static_cast<uint32_t>(id)) + " " +
              Quoted(NameOf(user)) + " " + PresenceText(user.onlineStatus) +
              " group=" + std::to_string(user.groupId));
  }
  if (!listed) PrintLine("  (no contacts)");
}

void HostSession::ListGroups() {
  if (!RequireLogin("groups")) return;
  ICacheMyGroup* groups = caches_->GetCacheMyGroup();
  if (groups == nullptr) return;
  std::vector<MyGroupInfo> myGroups;
  groups->GetMyGroups(myGroups);
  for (const MyGroupInfo& group : myGroups) {
    std::vector<GroupMemberInfo> members;
    groups->GetGroupMembersByName(group.groupId, members);
    PrintLine("  group " + std::to_string(static_cast<uint32_t>(group.groupId)) + " " +
              Quoted(group.groupName) + " members=" + std::to_string(members.size()));
  }
  if (myGroups.empty()) PrintLine("  (no groups)");
}

void HostSession::ListRecent() {
  if (!RequireLogin("recent")) return;
  ICacheFriend* friends = caches_->GetCacheFriend();
  if (friends == nullptr) return;
  const std::vector<FriendInfo> recent = friends->GetRecentContacts();
  for (const FriendInfo& user : recent) {
    PrintLine("  recent " + std::to_string(static_cast<uint32_t>(user.userId)) + " " +
              Quoted(NameOf(user)) + " " + PresenceText(user.onlineStatus));
  }
  if (recent.empty()) PrintLine("  (no recent contacts)");
}

void HostSession::ShowHistory(const Command& command) {
  const bool group = command.verb == Verb::kGroupHistory || command.verb == Verb::kGroupSearch;
  const bool search = command.verb == Verb::kSearch || command.verb == Verb::kGroupSearch;
  const char* word = group ? (search ? "gsearch" : "ghistory") : (search ? "search" : "history");
  if (!RequireLogin(word)) return;
  const int32_t id = static_cast<int32_t>(command.id);
  IChatRecord* chats = caches_->GetChatRecord();
  ICacheMyGroupMsg* groupMsgs = caches_->GetCacheMyGroupMsg();
  if ((group ? groupMsgs == nullptr : chats == nullptr)) return;
  // The views show a read that failed as no rows; the count says which it was. It is read first,
  // so rows stored in between can only make the page fuller than the count expects.
  int32_t count = -1;
  // The group searches take a LIKE pattern: the keyword anywhere in the message, as gsearchall.
  const std::string groupPattern = "%" + command.keyword + "%";
  if (group) {
    if (search) {
      groupMsgs->SearchGroupHistoryInPeriod(id, kWholeHistory, groupPattern, &count);
    } else {
      groupMsgs->CountGroupHistory(id, &count);
    }
  } else if (search) {
    chats->SearchContactHistoryInPeriod(id, kWholeHistory, command.keyword, &count);
  } else {
    chats->CountContactHistory(id, &count);
  }
  std::vector<HistoryRecord> rows;
  if (!search) {
    HistoryDayMap days;
    if (group) {
      groupMsgs->GetGroupHistoryPageByDay(id, command.page, command.pageSize, days);
    } else {
      chats->GetContactHistoryPageByDay(id, command.page, command.pageSize, days);
    }
    for (auto& [day, dayRows] : days) rows.insert(rows.end(), dayRows.begin(), dayRows.end());
  } else if (group) {
    groupMsgs->SearchGroupHistoryPage(id, kWholeHistory, groupPattern, command.page,
                                      static_cast<int32_t>(command.pageSize), rows);
  } else {
    chats->SearchContactHistoryPage(id, kWholeHistory, command.keyword, command.page,
                                    static_cast<int32_t>(command.pageSize), rows);
  }
  const uint64_t skipped = uint64_t{command.page - 1} * command.pageSize;
  if (count < 0 || (rows.empty() && static_cast<uint64_t>(count) > skipped)) {
    PrintError(std::string(word) + ": the history of " + (group ? "group " : "") +
               std::to_string(command.id) + " cannot be read from " +
               (group ? "groupmsg.db" : "MsgDB.db"));
    return;
  }
  for (const HistoryRecord& row : rows) {
    std::string line = "  " + DateTimeText(row.time) + " " +
                       std::to_string(static_cast<uint32_t>(row.fromUid)) + " " +
                       HistoryKindWord(row.kind);
    // A call carries no text.
    if (!row.msg.empty() || (row.kind != 4 && row.kind != 5)) line += " " + Quoted(row.msg);
    PrintLine(line);
  }
  PrintLine("  (" + std::to_string(rows.size()) + (rows.size() == 1 ? " message)" : " messages)"));
}

bool HostSession::RequireLogin(const char* what) {
  ILoginUserCache* loginUser = caches_->GetLoginUserCache();
  if (loginUser != nullptr && loginUser->GetUserID() != 0) return true;
  PrintError(std::string(what) + ": not logged in");
  return false;
}

bool HostSession::RequireOfferableFile(const char* what, const std::string& path) {
  const FileOffer offer = CheckOfferableFile(platform::PathText::FromNative(path));
  if (offer == FileOffer::kOfferable) return true;
  PrintError(std::string(what) + ": " + Quoted(path) + " cannot be sent: " + FileOfferText(offer));
  return false;
}

bool HostSession::RequireGroup(const char* what, uint32_t groupId) {
  std::vector<MyGroupInfo> groups;
  if (ICacheMyGroup* myGroups = caches_->GetCacheMyGroup()) myGroups->GetMyGroups(groups);
  for (const MyGroupInfo& group : groups) {
    if (static_cast<uint32_t>(group.groupId) == groupId) return true;
  }
  PrintError(std::string(what) + ": not a member of group " + std::to_string(groupId) +
             " (groups lists them)");
  return false;
}

void HostSession::StartUpdate(const Command& command) {
  IRenewer* renewer = caches_->GetRenewer();
  if (renewer == nullptr) {
    PrintError("update: the updater's addresses cannot be read");
    return;
  }
  RenewerRecord record;
  renewer->GetRenewerRecord(record);
  std::string installed;
  renewer->GetVersion(installed);
  uihost::UpdaterSettings settings;
  settings.versionListUrl = Utf8ToUnicode(record.versionListUrl);
  settings.currentVersion = Utf8ToUnicode(installed);
  settings.versionDownloadUrl = Utf8ToUnicode(record.downloadUrl);
  settings.downloadUrl = Utf8ToUnicode(record.releaseDownloadUrl);
  // The updater speaks through an HTTP proxy only; other kinds leave it connecting directly.
  if (IProxyInfo* proxyInfo = caches_->GetProxyInfo()) {
    ProxyRecord proxy;
    proxyInfo->GetProxy(proxy);
    if (proxy.type == 1) {
      settings.proxyType = 1;
      settings.proxyHostAndPort = Utf8ToUnicode(proxy.host + ":" + std::to_string(proxy.port));
      settings.proxyLogin = Utf8ToUnicode(proxy.user);
      settings.proxyPassword = Utf8ToUnicode(proxy.password);
    }
  }
  Status status = uihost::WriteUpdaterSettings(settings);
  if (status.ok()) {
    status = uihost::StartUpdater(Utf8ToUnicode(command.version), command.mode, command.fullFlag,
                                  platform::DeploySetting("renewer_program"));
  }
  if (!status.ok()) {
    PrintError("update: " + status.message());
    return;
  }
  PrintLine("UPDATER_STARTED " + command.version + " mode=" + std::to_string(command.mode) +
            " full=" + std::to_string(command.fullFlag));
}

void HostSession::BecomeTheMessenger() {
  Result<platform::LockFile> instance =
      platform::LockFile::TryAcquire(hookline::MessengerInstanceLockName());
  if (!instance.ok()) {
    PrintError("the messenger's instance lock: " + instance.message());
    return;
  }
  if (!instance->IsHeld()) {
    PrintError("another messenger of this edition runs here: the URL handler's links go to it");
    return;
  }
  instance_ = std::move(*instance);
  platform::RegisterWindowClass(kMainWindowClass, MainWindowProc);
  mainWindow_ = platform::CreateWindow(kMainWindowClass, u"Velotrix", 0, 0, 0, 100, 100,
                                       platform::Hwnd{}, nullptr);
  Status carried = uihost::CarryMessengerWindowProperty(mainWindow_);
  if (!carried) PrintError("the main window: " + carried.message());
}

void HostSession::OfferLoggedInAccount() {
  if (!instance_.IsHeld()) return;
  FriendInfo self;
  caches_->GetLoginUserCache()->GetSelfInfo(self);
  linkAccount_ = Utf8ToGbk(self.userName);
  {
    platform::MutexLock guard(&linkAccountsLock_);
    linkAccounts_ = {{linkAccount_, Utf8ToGbk(NameOf(self))}};
  }
  if (link_ != nullptr) return;
  uihost::HooklineLink::Options options;
  options.accounts = [this] {
    platform::MutexLock guard(&linkAccountsLock_);
    return linkAccounts_;
  };
  Result<std::unique_ptr<uihost::HooklineLink>> link =
      uihost::HooklineLink::Start(std::move(options));
  if (!link) {
    PrintError("the URL handler's pipe: " + link.message());
    return;
  }
  link_ = std::move(*link);
}

void HostSession::HandleLinkRequests() {
  if (link_ == nullptr) return;
  while (std::optional<uihost::LinkRequest> request = link_->WaitRequest(0)) {
    OpenFromLink(*request);
  }
}

void HostSession::OpenFromLink(const uihost::LinkRequest& request) {
  switch (request.kind) {
    case uihost::LinkRequest::Kind::kOpenChat:
      OpenChatFromLink(request);
      break;
    case uihost::LinkRequest::Kind::kOpenGroup:
      PrintLine("link " + request.Describe());
      PrintError("open group: velotrix-host opens no group windows");
      break;
    default:
      break;  // the handler's own traffic
  }
}

void HostSession::OpenLinkOnceLoggedIn(const std::string& link) {
  const std::u16string text = Utf8ToUnicode(link);
  if (!hookline::IsLinkAcceptable(text)) {
    PrintError("link: " + Quoted(link) + " is not a link of the URL handler; nothing is opened");
    return;
  }
  pendingLink_ = text;
  PrintLine("link " + Quoted(link) + " opens once logged in");
}

void HostSession::OpenPendingLink() {
  if (pendingLink_.empty()) return;
  const std::u16string link = std::exchange(pendingLink_, std::u16string());
  auto parameter = [&](std::u16string_view key) {
    return UnicodeToGbk(hookline::LinkTextParameter(key, link));
  };
  // The account is the one just logged in, as the handler would have chosen it.
  FriendInfo self;
  caches_->GetLoginUserCache()->GetSelfInfo(self);
  uihost::LinkRequest request;
  request.account = Utf8ToGbk(self.userName);
  if (hookline::VerbOfLink(link) == u"group") {
    request.kind = uihost::LinkRequest::Kind::kOpenGroup;
    request.groupId = parameter(u"groupid");
  } else {
    request.kind = uihost::LinkRequest::Kind::kOpenChat;
    request.domain = parameter(u"domain");
    request.domainUserId = parameter(u"domain_user_id");
    request.username = parameter(u"username");
    request.productId = parameter(u"product_id");
  }
  OpenFromLink(request);
}

void HostSession::OpenChatFromLink(const uihost::LinkRequest& request) {
  PrintLine("link " + request.Describe());
  if (!RequireLogin("open chat")) return;
  if (linkAccount_.empty() || request.account != linkAccount_) {
    PrintError("open chat: the account " + Quoted(GbkOrBig5ToUtf8(request.account)) +
               " is not logged in here");
    return;
  }
  ICacheFriend* friends = caches_->GetCacheFriend();
  if (friends == nullptr) return;
  const std::string username = GbkOrBig5ToUtf8(request.username);
  const std::string domain = GbkOrBig5ToUtf8(request.domain);
  const std::string domainUserId = GbkOrBig5ToUtf8(request.domainUserId);
  const std::map<int, FriendInfo> contacts = friends->GetFriendMap();
  // The trade platform's own id names the contact first; the user name otherwise.
  auto find = [&](auto matches) -> const FriendInfo* {
    for (const auto& [id, user] : contacts) {
      if (user.groupId != kContactGroupSelf && !user.isDeleted && matches(user)) return &user;
    }
    return nullptr;
  };
  const FriendInfo* contact = nullptr;
  if (!domainUserId.empty()) {
    contact = find([&](const FriendInfo& user) {
      return user.domain == domain && user.domainUserId == domainUserId;
    });
  }
  if (contact == nullptr && !username.empty()) {
    contact = find([&](const FriendInfo& user) { return user.userName == username; });
  }
  if (contact == nullptr) {
    PrintError("open chat: no contact " + Quoted(username.empty() ? domainUserId : username));
    return;
  }
  PrintLine("chat " + std::to_string(static_cast<uint32_t>(contact->userId)) + " " +
            Quoted(NameOf(*contact)) + " opened");
}

void HostSession::PrintLine(const std::string& text) {
  out_ << LocalClockText() << " " << text << "\n" << std::flush;
}

void HostSession::PrintError(const std::string& text) {
  ++errors_;
  err_ << LocalClockText() << " error: " << text << "\n" << std::flush;
}

std::vector<ShownMessage> HostSession::TakeChatMessages(uint32_t senderId) {
  std::vector<ShownMessage> shown;
  IChatRecord* chats = caches_->GetChatRecord();
  if (chats == nullptr) return shown;
  std::vector<ChatMsgInfo> messages;
  chats->TakeUnreadMessages(static_cast<int32_t>(senderId), messages);
  for (const ChatMsgInfo& message : messages) {
    shown.push_back({ChatKindWord(message.msgType), message.msg});
  }
  return shown;
}

std::vector<ShownMessage> HostSession::TakeGroupMessages(uint32_t groupId) {
  std::vector<ShownMessage> shown;
  ICacheMyGroupMsg* groupMsgs = caches_->GetCacheMyGroupMsg();
  if (groupMsgs == nullptr) return shown;
  std::vector<GroupMsgInfo> messages;
  groupMsgs->TakeUnreadGroupMessages1(static_cast<int32_t>(groupId), messages);
  for (const GroupMsgInfo& message : messages) {
    shown.push_back(
        {"", std::to_string(static_cast<uint32_t>(message.sendUserId)) + ": " + message.msg});
  }
  return shown;
}

}  // namespace velotrix::host

namespace velotrix::host {

void HostSession::SendFile(const Command& command) {
  if (!RequireLogin("sendfile")) return;
  // A fresh channel id from the microsecond counter, as the system makes them, told to the user
  // so that the offer can be cancelled before the contact answers it.
  auto channel = static_cast<uint32_t>(platform::MonotonicMicros());
  if (channel == 0) channel = 1;
  msg::p2p::FilePathInfo request;
  request.set_userid(command.id);
  request.set_filechannelid(channel);
  request.set_filepath(SystemPathOf(command.path));
  bus_->Post(UIREQ_SEND_FILE, pb::Serialize(request));
  // A file that cannot be offered is refused by the Switch, whose UICODE_FILE_OFFER_FAILED line
  // says why; it is not reported offered. (One that goes between this check and the Switch's
  // shows both lines.)
  if (CheckOfferableFile(platform::PathText::FromNative(command.path)) != FileOffer::kOfferable) {
    return;
  }
  PrintLine("  offered channel=" + std::to_string(channel) + " user=" + std::to_string(command.id));
}

void HostSession::AnswerFile(const Command& command) {
  const char* word = command.verb == Verb::kAcceptFile   ? "accept"
                     : command.verb == Verb::kRejectFile ? "reject"
                                                         : "cancel";
  if (!RequireLogin(word)) return;
  // The peer blackboard knows the transfers: an offer received stays there until it is answered
  // or withdrawn, one sent until it ends.
  ICacheP2P* p2p = caches_->GetCacheP2P();
  const int peer = static_cast<int>(command.id);
  const int channel = static_cast<int>(command.channel);
  const bool offeredHere = p2p != nullptr && p2p->HasIncomingChannel(peer, channel);
  const bool sentFromHere = p2p != nullptr && p2p->HasOutgoingChannel(peer, channel);
  if (command.verb == Verb::kCancelFile ? !offeredHere && !sentFromHere : !offeredHere) {
    PrintError(std::string(word) + ": no file of channel " + std::to_string(command.channel) +
               (command.verb == Verb::kCancelFile ? " with " : " offered by ") +
               std::to_string(command.id));
    return;
  }
  if (command.verb == Verb::kAcceptFile) {
    msg::p2p::FilePathInfo request;
    request.set_userid(command.id);
    request.set_filechannelid(command.channel);
    request.set_filepath(SystemPathOf(command.path));
    bus_->Post(UIREQ_ACCEPT_FILE, pb::Serialize(request));
    peerTransfers_.push_back(PeerTransfer{command.id, command.channel, /*outgoing=*/false});
    return;
  }
  msg::p2p::FileChannelKey key;
  key.set_filechannelid(command.channel);
  key.set_userid(command.id);
  key.set_type(kTransferPeerFile);
  bus_->Post(command.verb == Verb::kRejectFile ? UIREQ_REJECT_FILE : UIREQ_CANCEL_FILE,
             pb::Serialize(key));
  std::erase_if(peerTransfers_, [&](const PeerTransfer& transfer) {
    return transfer.peer == command.id && transfer.channel == command.channel;
  });
}

void HostSession::TrackTransfers(int code, const std::string& data) {
  switch (code) {
    case UICODE_FILE_REQUEST:
    case UICODE_FILE_ACCEPT:
    case UICODE_FILE_REJECT:
    case UICODE_FILE_CANCEL:
    case UICODE_FILE_SENT:
    case UICODE_FILE_RECEIVED:
    case UICODE_FILE_SEND_FAILED:
    case UICODE_FILE_RECV_FAILED:
      break;
    default:
      return;
  }
  msg::p2p::FileChannelKey key;
  if (code == UICODE_FILE_SEND_FAILED || code == UICODE_FILE_RECV_FAILED) {
    cache::Msg failure;  // {reason, key}
    pb::Parse(data, &failure);
    pb::Parse(failure.data(), &key);
  } else {
    pb::Parse(data, &key);
  }
  const auto peer = static_cast<uint32_t>(key.userid());
  const auto channel = static_cast<uint32_t>(key.filechannelid());
  ICacheP2P* p2p = caches_->GetCacheP2P();
  if (code == UICODE_FILE_REQUEST) {
    // What the user interface shows of an offer before the user answers it.
    FileChannelRecord offer;
    if (p2p != nullptr)
      p2p->GetIncomingChannel(static_cast<int>(peer), static_cast<int>(channel), &offer);
    PrintLine("  offer " + Quoted(offer.fileName) + " " + std::to_string(offer.fileLength) +
              " bytes: accept " + std::to_string(peer) + " " + std::to_string(channel) +
              " TARGET_PATH, or reject " + std::to_string(peer) + " " + std::to_string(channel));
    return;
  }
  if (code == UICODE_FILE_ACCEPT) {
    peerTransfers_.push_back(PeerTransfer{peer, channel, /*outgoing=*/true});
    return;
  }
  if ((code == UICODE_FILE_SENT || code == UICODE_FILE_RECEIVED) && p2p != nullptr) {
    // A reached link means the blocks went straight between the two, else through the relay.
    PrintLine(std::string("  route ") +
              (p2p->IsLinkReached(static_cast<int>(peer)) ? "direct" : "relay"));
  }
  std::erase_if(peerTransfers_, [&](const PeerTransfer& transfer) {
    return transfer.peer == peer && transfer.channel == channel;
  });
}

void HostSession::ShowPeerProgress() {
  if (peerTransfers_.empty() || caches_ == nullptr) return;
  ICacheP2P* p2p = caches_->GetCacheP2P();
  if (p2p == nullptr) return;
  for (PeerTransfer& transfer : peerTransfers_) {
    FileChannelRecord record;
    const int peer = static_cast<int>(transfer.peer);
    const int channel = static_cast<int>(transfer.channel);
    if (transfer.outgoing) {
      p2p->GetOutgoingChannel(peer, channel, &record);
    } else {
      p2p->GetIncomingChannel(peer, channel, &record);
    }
    if (record.fileLength == 0) continue;
    const auto quarters = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{record.position} * 4 / record.fileLength, 4));
    // The whole file is announced by its result code.
    if (quarters <= transfer.quartersShown || quarters >= 4) continue;
    transfer.quartersShown = quarters;
    PrintLine(std::string("progress ") + (transfer.outgoing ? "sent" : "received") + " channel=" +
              std::to_string(transfer.channel) + " user=" + std::to_string(transfer.peer) + " " +
              std::to_string(record.position) + "/" + std::to_string(record.fileLength) + " bytes");
  }
}

}  // namespace velotrix::host
