// velotrix-server [--address A] [--port N] [--seed FILE] [--script FILE] [--files FOLDER]
//                 [--relay-port N] [--relay-route udp|tcp] [--silence-limit SECONDS] [--strict]
// Serves on 127.0.0.1 (or --address, of 127.0.0.0/8) until SIGINT or SIGTERM. Prints "listening
// on <address>:<port>" once it accepts connections (port 0 or no --port: a free port). The frame
// key is velotrix.conf's. With --relay-port it also runs the media relay on that port (0: a free
// one) of the same address, names it to every client at login, and prints "relay on
// <address>:<port>" after the listening line. With --files the file service keeps its files and
// offers in that folder, and the server a log of the messages it keeps for users who are away,
// appended to before each answer, and serves them again after a restart or a kill; a folder it
// cannot write stops the start (one line on the standard error, exit status 1), and what it leaves
// out of the folder's index or log is said there too; the files it makes there are 0600 whatever
// the umask. With --relay-route (which implies the relay) clients never reach each other directly,
// and with "tcp" the relay answers TCP legs only; each leg the relay takes is printed ("relay leg:
// ..."). A client that sends nothing for --silence-limit seconds (default 90; 0: never) is dropped.
// With --strict it hands out each chat message once (ServerOptions::handsOutOnce).
#include <arpa/inet.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/deploy_settings.h"
#include "server_double/relay.h"
#include "server_double/velotrix_server.h"
#include "sockyard/sockyard.h"

namespace {

constexpr char kUsage[] =
    "usage: velotrix-server [--address A] [--port N] [--seed FILE] [--script FILE]\n"
    "                       [--files FOLDER] [--relay-port N] [--relay-route udp|tcp]\n"
    "                       [--silence-limit SECONDS] [--strict] [--help]\n"
    "The stand-in of the messenger's servers on loopback, until SIGINT or SIGTERM. It prints\n"
    "\"listening on ADDRESS:PORT\" once it takes connections.\n"
    "  --address A       the loopback address it serves on, of 127.0.0.0/8 (default 127.0.0.1):\n"
    "                    servers on addresses of their own never take each other's ports, and\n"
    "                    reach only the clients pointed at them (velotrix-host --server A:PORT)\n"
    "  --port N          the login server's port (0 or left out: a free one)\n"
    "  --seed FILE       the accounts, contacts and groups it serves (the record kinds are in\n"
    "                    testing/server_double/include/server_double/server_seed.h; ./velotrix\n"
    "                    demo writes one to build/demo/seed.txt); without it there is no\n"
    "                    account and every login is refused\n"
    "  --script FILE     how it misbehaves on purpose, for tests: lines such as\n"
    "                    \"on IM MESSAGE drop\" (testing/server_double/include/server_double/\n"
    "                    server_script.h)\n"
    "  --files FOLDER    the file server keeps its offline files and offers there, and the\n"
    "                    server the messages it keeps for users who are away (a log of their\n"
    "                    changes, written before each answer); both are served again after a\n"
    "                    restart or a kill (without it, a restart forgets them)\n"
    "  --relay-port N    also the media relay on that port (0: a free one) of the same\n"
    "                    address, printed as \"relay on ADDRESS:PORT\"\n"
    "  --relay-route R   clients never reach each other directly (each is told an address of\n"
    "                    the other where nothing answers), so calls and files go through the\n"
    "                    relay (started on a free port without --relay-port): R udp, the relay\n"
    "                    as it is; R tcp, it leaves UDP legs unanswered, as where only TCP gets\n"
    "                    through, so both legs end up on TCP. Each leg it takes is printed:\n"
    "                    \"relay leg: tcp sender file channel=17\"\n"
    "  --silence-limit S a connection that sends nothing for S seconds is closed and its user\n"
    "                    goes offline (clients send a keep-alive after 30 s); default 90, 0:\n"
    "                    never\n"
    "  --strict          the strictest server the clients' protocol allows: each chat message\n"
    "                    is handed out once (a live one is never sent again, acknowledged or\n"
    "                    not; a kept one is gone once a fetch handed it out), and a group's\n"
    "                    fetch answers at most its limit; without it, what a session took and\n"
    "                    did not acknowledge is kept again when the session ends\n"
    "  --help            show this text and end\n"
    "environment:\n"
    "  VELOTRIX_CONF     the settings file whose frame_key the server shares with its clients;\n"
    "                    without it, velotrix.conf beside the program\n"
    "exit status: 0 after SIGINT or SIGTERM, 1 when it cannot start, 2 for wrong arguments\n";

// Wrong arguments: one line naming the argument and why, then where the usage is.
int Usage(const std::string& why) {
  std::fprintf(stderr, "velotrix-server: %s (--help shows the usage)\n", why.c_str());
  return 2;
}

// A port number from 0 to 65535, digits only; false for anything else.
bool ParsePort(const std::string& text, uint16_t* port) {
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long value = std::stoul(text);
  if (value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// A dotted IPv4 address of 127.0.0.0/8; false for anything else. Its number in *address.
bool ParseLoopback(const std::string& text, uint32_t* address) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  *address = ntohl(parsed.s_addr);
  return (*address >> 24) == 127;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velotrix;
  server::ServerOptions options;
  // A client silent for three of its keep-alive periods is gone.
  options.silenceLimitMs = 90000;
  std::string seedPath;
  std::string scriptPath;
  bool withRelay = false;
  server::RelayOptions relayOptions;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--strict") {
      options.handsOutOnce = true;
      continue;
    }
    const bool known = arg == "--address" || arg == "--port" || arg == "--seed" ||
                       arg == "--script" || arg == "--files" || arg == "--relay-port" ||
                       arg == "--relay-route" || arg == "--silence-limit";
    if (!known) return Usage("unknown argument \"" + std::string(arg) + "\"");
    if (i + 1 >= argc) return Usage(std::string(arg) + " wants a value");
    const std::string value = argv[++i];
    const std::string notThat = ", not \"" + value + "\"";
    if (arg == "--address") {
      if (!ParseLoopback(value, &relayOptions.address)) {
        return Usage("--address wants an address of 127.0.0.0/8" + notThat);
      }
      options.address = value;
    } else if (arg == "--port") {
      if (!ParsePort(value, &options.port)) {
        return Usage("--port wants a number from 0 to 65535" + notThat);
      }
    } else if (arg == "--seed") {
      seedPath = value;
    } else if (arg == "--script") {
      scriptPath = value;
    } else if (arg == "--files") {
      options.fileFolder = value;
    } else if (arg == "--relay-port") {
      if (!ParsePort(value, &relayOptions.port)) {
        return Usage("--relay-port wants a number from 0 to 65535" + notThat);
      }
      withRelay = true;
    } else if (arg == "--relay-route") {
      if (value != "udp" && value != "tcp")
        return Usage("--relay-route wants udp or tcp" + notThat);
      options.directLinks = false;
      relayOptions.udpLegs = value == "udp";
      relayOptions.onLeg = [](const std::string& leg) {
        std::printf("relay leg: %s\n", leg.c_str());
        std::fflush(stdout);
      };
      withRelay = true;
    } else if (arg == "--silence-limit") {
      char* end = nullptr;
      const unsigned long seconds = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || value[0] < '0' || value[0] > '9' || *end != '\0' || seconds > 86400) {
        return Usage("--silence-limit wants a number of seconds from 0 to 86400" + notThat);
      }
      options.silenceLimitMs = static_cast<uint32_t>(seconds * 1000);
    }
  }
  if (!seedPath.empty()) {
    Result<server::ServerSeed> seed = server::LoadSeedFile(seedPath);
    if (!seed) {
      std::fprintf(stderr, "velotrix-server: %s\n", seed.message().c_str());
      return 1;
    }
    options.seed = std::move(*seed);
  }
  if (!scriptPath.empty()) {
    Result<server::ServerScript> script = server::LoadScriptFile(scriptPath);
    if (!script) {
      std::fprintf(stderr, "velotrix-server: %s\n", script.message().c_str());
      return 1;
    }
    options.script = std::move(*script);
  }
  if (Status settings = platform::RequireDeploySetting("frame_key", 32); !settings) {
    std::fprintf(stderr, "velotrix-server: %s (VELOTRIX_CONF names the file)\n",
                 settings.message().c_str());
    return 1;
  }
  options.frameKey = platform::DeploySetting("frame_key");
  // What the data folder loses at the start is said, not only debugged.
  options.report = [](const std::string& problem) {
    std::fprintf(stderr, "velotrix-server: %s\n", problem.c_str());
  };

  // Blocked before any thread starts, so that only sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // The relay first: the server tells its port at each login.
  std::unique_ptr<server::MediaRelay> relay;
  if (withRelay) {
    Result<std::unique_ptr<server::MediaRelay>> started = server::MediaRelay::Start(relayOptions);
    if (!started) {
      std::fprintf(stderr, "velotrix-server: %s\n", started.message().c_str());
      return 1;
    }
    relay = std::move(*started);
    options.relayPort = relay->Port();
  }
  const bool noAccounts = options.seed.accounts.empty();
  const std::string address = options.address;
  Result<std::unique_ptr<server::VelotrixServer>> server =
      server::VelotrixServer::Start(std::move(options));
  if (!server) {
    std::fprintf(stderr, "velotrix-server: %s\n", server.message().c_str());
    return 1;
  }
  // A server without accounts starts all the same (tests script one), but says so: every login
  // it gets is refused.
  if (noAccounts) {
    std::fprintf(stderr,
                 "velotrix-server: no accounts (%s): every login is refused; --seed FILE gives "
                 "them (./velotrix demo writes one to build/demo/seed.txt)\n",
                 seedPath.empty() ? "no --seed" : "the seed names no user");
  }
  std::printf("listening on %s:%u\n", address.c_str(), static_cast<unsigned>((*server)->Port()));
  if (relay) {
    std::printf("relay on %s:%u\n", GetIpAddr(relay->Address()).c_str(),
                static_cast<unsigned>(relay->Port()));
  }
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  if (relay) relay->Stop();
  (*server)->Stop();
  return 0;
}
