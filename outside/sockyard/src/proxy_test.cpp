// The TCP client through the Debian proxy servers on loopback, each started with a configuration
// of its own: tinyproxy (HTTP CONNECT) and microsocks (SOCKS5). Skipped when not installed, except
// under CI.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "sockyard/sockyard.h"
#include "sockyard/testing/test_support.h"

namespace sockyard::testing {
namespace {

namespace fs = std::filesystem;

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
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

// An absent proxy server skips its tests on a developer's machine; under CI, where
// scripts/install-deps.sh installs both, it fails them, so that a missing install shows.
void RequireProgram(const std::string& path, const char* name) {
  if (!path.empty()) return;
  if (std::getenv("CI") != nullptr) FAIL() << name << " is not installed";
  GTEST_SKIP() << name << " is not installed";
}

uint16_t FreeLoopbackPort() {
  RawListener listener;
  return listener.port();
}

// One proxy server process with its own temporary folder, stopped at the end.
class ProxyProcess {
 public:
  ~ProxyProcess() {
    process_.reset();  // before its folder goes
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  const fs::path& folder() {
    if (folder_.empty()) {
      std::string pattern = (fs::temp_directory_path() / "sockyard-proxy-XXXXXX").string();
      if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    }
    return folder_;
  }

  // Starts argv (argv[0] a full path) with its output in the folder, and waits until `port`
  // accepts connections.
  bool Start(const std::vector<std::string>& argv, uint16_t port) {
    auto started = velotrix::testing::ChildProcess::Start(
        argv, {.outputFile = (folder() / "proxy.log").string()});
    if (!started.ok()) return false;
    process_ = std::move(*started);
    port_ = port;
    return WaitUntil([port] { return RawSocket::Connect(port).ok(); });
  }

  uint16_t port() const { return port_; }

 private:
  std::unique_ptr<velotrix::testing::ChildProcess> process_;
  uint16_t port_ = 0;
  fs::path folder_;
};

class TinyproxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = FindProgram("tinyproxy");
    RequireProgram(program_, "tinyproxy");
    if (program_.empty()) return;
    ASSERT_TRUE(server_.ok());
  }

  // Writes the configuration (Basic authentication when a user is given) and starts tinyproxy.
  void StartProxy(const std::string& user, const std::string& password) {
    const uint16_t port = FreeLoopbackPort();
    const fs::path config = proxy_.folder() / "tinyproxy.conf";
    std::ofstream(config) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\n"
                          << "MaxClients 16\nLogLevel Warning\n"
                          << (user.empty() ? "" : "BasicAuth " + user + " " + password + "\n");
    ASSERT_TRUE(proxy_.Start({program_, "-d", "-c", config.string()}, port));
  }

  std::string program_;
  ProxyProcess proxy_;
  EchoServer server_;
};

TEST_F(TinyproxyTest, ConnectWithoutAuthentication) {
  StartProxy("", "");
  RunProxyAttempt({"dotted host", "127.0.0.1", "", "", true}, kProxyHttp, proxy_.port(), &server_);
  RunProxyAttempt({"host name", "localhost", "", "", true}, kProxyHttp, proxy_.port(), &server_);
}

TEST_F(TinyproxyTest, ConnectWithBasicAuthentication) {
  StartProxy("alice", "s3cret");
  const ProxyAttempt attempts[] = {
      {"right credentials", "127.0.0.1", "alice", "s3cret", true},
      {"wrong password", "127.0.0.1", "alice", "wrong", false},
      {"unknown user", "127.0.0.1", "mallory", "s3cret", false},
      {"no credentials", "127.0.0.1", "", "", false},
  };
  for (const ProxyAttempt& attempt : attempts) {
    RunProxyAttempt(attempt, kProxyHttp, proxy_.port(), &server_);
  }
}

class MicrosocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = FindProgram("microsocks");
    RequireProgram(program_, "microsocks");
    if (program_.empty()) return;
    ASSERT_TRUE(server_.ok());
  }

  void StartProxy(const std::string& user, const std::string& password) {
    const uint16_t port = FreeLoopbackPort();
    std::vector<std::string> argv = {program_, "-i", "127.0.0.1", "-p", std::to_string(port)};
    if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
    ASSERT_TRUE(proxy_.Start(argv, port));
  }

  std::string program_;
  ProxyProcess proxy_;
  EchoServer server_;
};

TEST_F(MicrosocksTest, ConnectWithoutAuthenticationAndNamesResolvedByTheProxy) {
  StartProxy("", "");
  RunProxyAttempt({"dotted host", "127.0.0.1", "", "", true}, kProxySocks5, proxy_.port(),
                  &server_);
  RunProxyAttempt({"host name", "localhost", "", "", true}, kProxySocks5, proxy_.port(), &server_);
}

TEST_F(MicrosocksTest, ConnectWithUserAndPassword) {
  StartProxy("bob", "hunter2");
  const ProxyAttempt attempts[] = {
      {"right credentials", "127.0.0.1", "bob", "hunter2", true},
      {"wrong password", "127.0.0.1", "bob", "wrong", false},
      {"no credentials", "127.0.0.1", "", "", false},
  };
  for (const ProxyAttempt& attempt : attempts) {
    RunProxyAttempt(attempt, kProxySocks5, proxy_.port(), &server_);
  }
}

}  // namespace
}  // namespace sockyard::testing
