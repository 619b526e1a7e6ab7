// ICacheSys: the system settings of sys.db as the other libraries read them: the login server,
// the installation type, the login statuses and the media and transfer settings, loaded once when
// the cache is built. Guarded by its own lock; any thread may call it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "stowbase/settings_records.h"
#include "stowbase/sys_db_records.h"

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

  //
  // The edition number sys.db's configuration row received when the file was created (4 the inner
  // edition, 5 the English edition); 0 when there is none. It, not the current edition, selects
  // the per-edition rows of sys.db.
  virtual int GetInstallType() = 0;
  // Status -> {status, name key, image name}; a copy.
  virtual void GetLoginStatuses(std::map<int, HeadImageInfo>& statuses) = 0;
  // Keeps the new server and writes it into sys.db; the result is the write's (the kept server
  // has changed either way). False, nothing changed, for a port outside 0..65535.
  virtual bool SetServer(const std::string& host, int port) = 0;
  virtual void GetSystemSetting(SystemSettingRecord& setting) = 0;
};

}  // namespace velotrix
