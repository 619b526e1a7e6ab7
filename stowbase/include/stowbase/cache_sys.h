// ICacheSys: the system settings of sys.db as the other libraries read them. Guarded by its own
// lock; any thread may call it.
#pragma once

#include <cstdint>
#include <string>

namespace velotrix {

// The configured login server. An empty host or port 0 means that none is configured.
struct ServerRecord {
  std::string host;
  uint16_t port = 0;
};

class ICacheSys {
 public:
  virtual ~ICacheSys() = default;

  // Copies the configured login server into *server.
  virtual void GetServer(ServerRecord& server) = 0;
};

}  // namespace velotrix
