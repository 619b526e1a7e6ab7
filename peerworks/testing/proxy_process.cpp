/*
 * Runs a proxy program as a child process on the loopback address. StartHttp and StartSocks5 pick
 * a free port and build the arguments for their program, then Start launches it and waits until a
 * trial connection succeeds. The log, and the config if there is one, lie in a temporary folder
 * made on first use and removed by the destructor.
 */
#include "peerworks/testing/proxy_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/testing/wait_until.h"

namespace velotrix::peerworks::testing {
namespace {

namespace fs = std::filesystem;

bool Accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
  ::close(fd);
  return connected;
}

// Port 0 in the zeroed address lets the kernel choose, and getsockname tells which port it chose.
// The socket is closed again so that the proxy can bind that port; a result of 0 means failure.
uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(at);
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0) {
    port = ntohs(at.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  // Searched last, so entries of PATH win. With PATH unset the string begins with a colon, and
  // that empty first entry is skipped.
  dirs += ":/usr/sbin:/usr/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

ProxyProcess::~ProxyProcess() {
  process_.reset();  // before its folder goes
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

std::string ProxyProcess::Folder() {
  if (folder_.empty()) {
    std::string pattern = (fs::temp_directory_path() / "peerworks-proxy-XXXXXX").string();
    // mkdtemp writes the final name into pattern itself. On failure folder_ stays empty and the
    // next call tries again.
    if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
  }
  return folder_;
}

bool ProxyProcess::StartHttp(const std::string& program) {
  const uint16_t port = FreeLoopbackPort();
  const std::string config = Folder() + "/tinyproxy.conf";
  // The temporary stream closes at the end of this statement, so the text is flushed before the
  // program starts.
  std::ofstream(config) << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\n"
                        << "MaxClients 32\nLogLevel Warning\n";
  return Start({program, "-d", "-c", config}, port);
}

bool ProxyProcess::StartSocks5(const std::string& program) {
  const uint16_t port = FreeLoopbackPort();
  return Start({program, "-i", "127.0.0.1", "-p", std::to_string(port)}, port);
}

bool ProxyProcess::Start(const std::vector<std::string>& argv, uint16_t port) {
  auto started =
      velotrix::testing::ChildProcess::Start(argv, {.outputFile = Folder() + "/proxy.log"});
  if (!started.ok()) return false;
  process_ = std::move(*started);
  port_ = port;
  // A child just launched may not be listening yet. If the wait fails, the child stays in process_
  // for the destructor.
  return velotrix::testing::WaitUntil([port] { return Accepts(port); });
}

}  // namespace velotrix::peerworks::testing
