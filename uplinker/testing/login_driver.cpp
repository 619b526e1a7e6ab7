// velotrix-login-driver: logs one account in through the real connection, caches and bus, plays
// the Switch's part of the login road and prints what arrives, one line each, for the tests that
// run two accounts at once (the connection and the caches are process-wide, so one process is one
// account). VELOTRIX_HOME is the caller's to set.
//
//   velotrix-login-driver [--address A] --port N --user NAME --password PW [--status S]
//                         [--fast-clock]
//
// It logs in to the server at A (default 127.0.0.1) and N.
// --fast-clock runs the process clock by itself (every sleep advances it), so the login watchdog
// expires without waiting. Lines on standard output:
//   NOTE <type>                 every element of the request queue, in order
//   LOGIN_FAILED <code> <hex>   the nested result of a failed login, the text in hexadecimal
//   LOGIN_COMPLETE self=<id> contacts=<id,...> contactgroups=<id,...> mygroups=<id,...>
//   MESSAGE <from> <text>       a chat message; LEAVEWORD <from> <text> one kept while away
//   KICK_OUT                    the account logged in elsewhere
//   CONNECT_FAILED              the connection could not be started (exit status 1)
// Commands on standard input: "send <to> <text>" sends a chat message, "quit" (or the end of the
// input) ends the program. Exit status 0 (also for --help, its usage on standard output), 1 when
// the connection cannot be made, 2 for a wrong argument (one line naming it).
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_group.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_sys.h"
#include "stowbase/entry_points.h"
#include "stowbase/friend_info.h"
#include "stowbase/group_records.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "uplinker/c2s_commands.h"
#include "uplinker/c2s_connection.h"

namespace velotrix {
namespace {

struct Options {
  std::string address = "127.0.0.1";
  int port = 0;
  std::string user;
  std::string password;
  int status = kOnlineStatusOnline;
  bool fastClock = false;
};

// The options, or nullopt with what is wrong in *wrong ("unknown argument \"--prot\"").
std::optional<Options> ParseOptions(int argc, char** argv, std::string* wrong) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--fast-clock") {
      options.fastClock = true;
      continue;
    }
    if (arg != "--address" && arg != "--port" && arg != "--user" && arg != "--password" &&
        arg != "--status") {
      *wrong = "unknown argument \"" + std::string(arg) + "\"";
      return std::nullopt;
    }
    if (i + 1 >= argc) {
      *wrong = std::string(arg) + " wants a value";
      return std::nullopt;
    }
    const std::string value = argv[++i];
    if (arg == "--address") {
      options.address = value;
    } else if (arg == "--port") {
      options.port = std::atoi(value.c_str());
    } else if (arg == "--user") {
      options.user = value;
    } else if (arg == "--password") {
      options.password = value;
    } else {
      options.status = std::atoi(value.c_str());
    }
  }
  if (options.port <= 0 || options.port > 65535) {
    *wrong = "--port wants a number from 1 to 65535";
    return std::nullopt;
  }
  if (options.user.empty()) {
    *wrong = "--user wants a name";
    return std::nullopt;
  }
  return options;
}

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

template <typename T>
std::string Joined(const std::vector<T>& ids) {
  std::string text;
  for (const T& id : ids) {
    if (!text.empty()) text += ',';
    text += std::to_string(id);
  }
  return text.empty() ? "-" : text;
}

class Driver {
 public:
  Driver(ICacheData* caches, IMessagePump* bus, IC2SConnection* connection)
      : caches_(caches), bus_(bus), connection_(connection) {}

  // One element of the request queue, answered as the Switch does on the login road.
  void Handle(int type, const std::string& data) {
    Print("NOTE " + std::to_string(type));
    switch (type) {
      case SRVNOTE_LOCAL_USER_INFO:
        connection_->StopWatchdog();
        break;
      case SRVNOTE_LOGIN_ACCEPTED:
        for (int command : {C2S_GET_USERSETTINGS, C2S_FETCH_GROUP_LIST, C2S_FETCH_FRIEND_LIST,
                            C2S_FETCH_RECENT_LIST, C2S_GROUP_FETCH_GROUP_LIST}) {
          connection_->SendRequest(command, std::string());
        }
        break;
      case SRVNOTE_LOGIN_FAILED: {
        cache::Msg nested;
        (void)pb::Parse(data, &nested);
        Print("LOGIN_FAILED " + std::to_string(nested.type()) + " " + Hex(nested.data()));
        connection_->StopWatchdog();
        connection_->Disconnect();
        break;
      }
      case SRVNOTE_LOGIN_COMPLETE:
        PrintCaches();
        LoadAfterLogin();
        break;
      case SRVNOTE_MESSAGE:
      case SRVNOTE_LEAVEWORD: {
        msg::ui::Message message;
        (void)pb::Parse(data, &message);
        Print(std::string(type == SRVNOTE_MESSAGE ? "MESSAGE " : "LEAVEWORD ") +
              std::to_string(message.userid()) + " " + message.msg());
        if (type == SRVNOTE_LEAVEWORD) connection_->SendRequest(C2S_FETCH_LEAVEWORD, "");
        break;
      }
      case SRVNOTE_MESSAGE_NEEDS_REPLY:
        connection_->SendRequest(C2S_MESSAGE_REPLY, data);
        break;
      case SRVNOTE_NEED_USERINFO:
        connection_->SendRequest(C2S_GET_USERINFO, data);
        break;
      case SRVNOTE_HAS_BULLETIN:
        connection_->SendRequest(C2S_FETCH_BULLETIN, std::string());
        break;
      case SRVNOTE_GROUP_HAS_BULLETIN:
        connection_->SendRequest(C2S_GROUP_FETCH_BULLETIN, std::string());
        break;
      case SRVNOTE_KICK_OUT:
        Print("KICK_OUT");
        break;
      default:
        break;
    }
  }

  void Send(uint32_t to, const std::string& text) {
    msg::ui::Message message;
    message.set_userid(to);
    message.set_msg(text);
    message.set_messagetype(msg::ui::Message::CHATMSG_TEXT);
    connection_->SendRequest(C2S_MESSAGE, pb::Serialize(message));
  }

 private:
  void PrintCaches() {
    FriendInfo self;
    caches_->GetLoginUserCache()->GetSelfInfo(self);
    std::vector<int> contacts;
    for (const auto& [id, info] : caches_->GetCacheFriend()->GetFriendMap()) {
      if (id != self.userId && !info.isDeleted) contacts.push_back(id);
    }
    std::vector<int> contactGroups;
    for (const auto& [id, group] : caches_->GetCacheGroup()->GetGroupMap()) {
      contactGroups.push_back(id);
    }
    std::vector<MyGroupInfo> groups;
    caches_->GetCacheMyGroup()->GetMyGroups(groups);
    std::vector<int> groupIds;
    for (const MyGroupInfo& group : groups) groupIds.push_back(group.groupId);
    Print("LOGIN_COMPLETE self=" + std::to_string(self.userId) + " contacts=" + Joined(contacts) +
          " contactgroups=" + Joined(contactGroups) + " mygroups=" + Joined(groupIds));
    myGroups_ = groupIds;
  }

  // What the user interface's first request after the login sets off.
  void LoadAfterLogin() {
    caches_->StartDBThreads();
    connection_->SendRequest(C2S_FETCH_BULLETIN, std::string());
    for (int group : myGroups_) {
      connection_->SendRequest(C2S_FETCH_GROUP_MEMBER_LIST, std::to_string(group));
    }
    for (int command : {C2S_GROUP_FETCH_BULLETIN, C2S_FETCH_LEAVEWORD, C2S_GET_OFFLINE_FILE}) {
      connection_->SendRequest(command, std::string());
    }
    for (int group : myGroups_) {
      connection_->SendRequest(C2S_GET_LEAVE_WORD_GROUP, std::to_string(group));
    }
  }

  ICacheData* const caches_;
  IMessagePump* const bus_;
  IC2SConnection* const connection_;
  std::vector<int> myGroups_;
};

// The next command line of standard input, when one is complete; nullopt at the end of input.
class LineReader {
 public:
  // True with a line in *line; false when none is ready yet. Sets *ended at the end of input.
  bool Next(std::string* line, bool* ended) {
    for (;;) {
      const size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        *line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return true;
      }
      pollfd fd{STDIN_FILENO, POLLIN, 0};
      if (::poll(&fd, 1, 0) <= 0) return false;
      char chunk[4096];
      const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof(chunk));
      if (n <= 0) {
        *ended = true;
        return false;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  std::string buffer_;
};

int Run(const Options& options) {
  std::unique_ptr<platform::ManualClock> clock;
  std::unique_ptr<platform::ScopedClock> clockScope;
  if (options.fastClock) {
    clock = std::make_unique<platform::ManualClock>();
    clock->SetAutoAdvance(true);
    clockScope = std::make_unique<platform::ScopedClock>(clock.get());
  }
  ICacheData* caches = GetCacheDataInstance();
  IMessagePump* bus = GetMessagePumpInstance();
  if (caches == nullptr || bus == nullptr) return 1;
  caches->GetCacheSys()->SetServer(options.address, options.port);
  IC2SConnection* connection = CreateC2SConnection();
  if (connection == nullptr) return 1;

  msg::ui::Login login;
  login.set_username(options.user);
  login.set_userpass(options.password);
  login.set_status(options.status);
  if (!connection->Connect(pb::Serialize(login))) {
    Print("CONNECT_FAILED");
    return 1;
  }
  Driver driver(caches, bus, connection);
  LineReader input;
  bool ended = false;
  for (;;) {
    std::string bytes;
    while (bus->Pop(&bytes)) {
      cache::Msg element;
      (void)pb::Parse(bytes, &element);
      driver.Handle(element.type(), element.data());
    }
    std::string line;
    while (input.Next(&line, &ended)) {
      std::istringstream words(line);
      std::string verb;
      words >> verb;
      if (verb == "quit") ended = true;
      if (verb == "send") {
        uint32_t to = 0;
        words >> to;
        std::string text;
        std::getline(words >> std::ws, text);
        driver.Send(to, text);
      }
    }
    if (ended) break;
    // Real time, not the process clock: a fast clock must not race ahead by this loop's waits.
    ::usleep(5000);
  }
  connection->Release();
  ReleaseCacheDataInstance();
  ReleaseDatatoDBInstance();
  ReleaseMessagePumpInstance();
  return 0;
}

}  // namespace
}  // namespace velotrix

int main(int argc, char** argv) {
  static constexpr char kUsage[] =
      "usage: velotrix-login-driver [--address A] --port N --user NAME --password PW\n"
      "                             [--status S] [--fast-clock]\n"
      "Test helper: logs one account in to the server at A (default 127.0.0.1) and N through\n"
      "the real connection, caches and bus, prints what arrives, one line each, and sends\n"
      "\"send TO TEXT\" from its standard input until \"quit\" or the input's end (the top of\n"
      "uplinker/testing/login_driver.cpp lists the lines). exit status: 0; 1 when the\n"
      "connection cannot be made; 2 for a wrong argument\n";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  std::string wrong;
  std::optional<velotrix::Options> options = velotrix::ParseOptions(argc, argv, &wrong);
  if (!options) {
    std::fprintf(stderr, "velotrix-login-driver: %s (--help shows the usage)\n", wrong.c_str());
    return 2;
  }
  return velotrix::Run(*options);
}
