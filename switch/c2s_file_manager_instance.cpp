// The process's registry of offline file sessions, over the process's bus, cache root and server
// connection. Built into the shared library only: the registry itself takes its links, so the
// tests build it without the exported entry points.
#include <memory>

#include "c2s_file_manager.h"
#include "public/service_slot.h"
#include "stowbase/entry_points.h"
#include "uplinker/c2s_connection.h"

namespace velotrix {
namespace {

std::unique_ptr<CC2SFileManager> NewProcessFileManager() {
  FileSessionLinks links;
  links.bus = GetMessagePumpInstance();
  links.caches = GetCacheDataInstance();
  if (links.bus == nullptr || links.caches == nullptr) return nullptr;
  links.connection = [] { return GetC2SConnection(); };
  return std::make_unique<CC2SFileManager>(links);
}

// Never released: kept for the life of the process.
constinit ServiceSlot<CC2SFileManager> instanceSlot(&NewProcessFileManager);

}  // namespace

CC2SFileManager* CC2SFileManager::GetInstance() { return instanceSlot.Get(); }

}  // namespace velotrix
