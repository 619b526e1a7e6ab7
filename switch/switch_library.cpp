// The exported entry point of libswitch.so.
#include <memory>

#include "c2s_file_manager.h"
#include "library_peerworks.h"
#include "offline_file_sessions.h"
#include "offline_file_sessions_impl.h"
#include "public/service_slot.h"
#include "stowbase/entry_points.h"
#include "switch/switch.h"
#include "switch_impl.h"
#include "uplinker/c2s_connection.h"

namespace velotrix {
namespace {

// Stateless: it only forwards to the exports of libpeerworks.so.
constinit LibraryPeerworks peerworksLibrary;

std::unique_ptr<OfflineFileSessions> NewProcessFileSessions() {
  CC2SFileManager* manager = CC2SFileManager::GetInstance();
  if (manager == nullptr) return std::make_unique<NullOfflineFileSessions>();
  return std::make_unique<FileManagerSessions>(manager);
}

// The offline file sessions of the process, over its registry; sessions that do nothing when the
// registry cannot be made. Never released.
constinit ServiceSlot<OfflineFileSessions> fileSessionsSlot(&NewProcessFileSessions);

}  // namespace

// Nothing throws across the library's border: running out of memory is a null result.
ISwitch* CreateSwitchInstance() {
  try {
    SwitchLinks links;
    links.bus = GetMessagePumpInstance();
    links.caches = GetCacheDataInstance();
    if (links.bus == nullptr || links.caches == nullptr) return nullptr;
    links.peerworks = &peerworksLibrary;
    links.fileSessions = fileSessionsSlot.Get();
    if (links.fileSessions == nullptr) return nullptr;
    links.createConnection = [] { return CreateC2SConnection(); };
    links.releaseCacheLogOut = [] { ReleaseCacheDataLogOut(); };
    links.writeQueues = [] { return GetDatatoDBInstance(); };
    auto* hub = new CSwitch(links);
    if (!hub->Start()) {
      hub->Release();
      return nullptr;
    }
    return hub;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace velotrix
