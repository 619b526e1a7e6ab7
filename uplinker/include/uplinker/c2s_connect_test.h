// IC2SConnectTest: checks whether the configured server can be reached through the proxy settings
// of a request (not necessarily the saved ones). The outcome arrives on the bus as
// SRVNOTE_CONNECT_TEST_OK (114) or SRVNOTE_CONNECT_TEST_FAILED (115). Created and released by the
// user interface's thread; nothing is ever sent on the test connection.
#pragma once

#include <string>

#include "platform/export.h"

namespace velotrix {

class IC2SConnectTest {
 public:
  // Starts the test with a serialized msg.ui.ConnectTest: proxy host, port (its low 16 bits),
  // user, password and type. Does nothing when no server is configured (empty host, port 0 or
  // 65535) or while its client exists (a second Start). Posts 115 at once when no client can be
  // made; else 114 once the connection is up, and 115 every second while it is closed.
  virtual void Start(const std::string& request) = 0;
  // Stops the checks, closes the connection and frees the object.
  virtual void Release() = 0;

 protected:
  virtual ~IC2SConnectTest() = default;
};

// A new test object per call; the caller releases it. Null when it cannot be made.
VELOTRIX_EXPORT IC2SConnectTest* CreateC2SConnectTest();

}  // namespace velotrix
