// A proxy server of the system (tinyproxy for HTTP CONNECT, microsocks for SOCKS5) on a free
// loopback port, stopped when the object goes. A test that needs one skips when it is
// not installed, and fails under CI, where scripts/install-deps.sh installs both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"

namespace velotrix::peerworks::testing {

// The full path of a program on PATH (or /usr/sbin, /usr/bin); empty when there is none.
std::string FindProgram(const std::string& name);

class ProxyProcess {
 public:
  ProxyProcess() = default;
  ~ProxyProcess();
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;

  // Starts `program` ("tinyproxy" or "microsocks") without authentication on a free loopback
  // port and waits until it accepts connections; false when it cannot.
  bool StartHttp(const std::string& program);
  bool StartSocks5(const std::string& program);
  uint16_t port() const { return port_; }

 private:
  bool Start(const std::vector<std::string>& argv, uint16_t port);
  std::string Folder();

  std::unique_ptr<velotrix::testing::ChildProcess> process_;
  uint16_t port_ = 0;
  std::string folder_;
};

}  // namespace velotrix::peerworks::testing
