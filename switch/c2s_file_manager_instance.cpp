// The process's registry of offline file sessions, over the process's bus, cache root and server
// connection. Built into the shared library only: the registry itself takes its links, so the
// tests build it without the exported entry points.
#include <memory>

#include "c2s_file_manager.h"
#include "platform/mutex.h"
#include "stowbase/entry_points.h"
#include "uplinker/c2s_connection.h"

namespace velotrix {
namespace {

platform::Mutex instanceLock;
// Kept for the life of the process.
CC2SFileManager* instance VELOTRIX_GUARDED_BY(instanceLock) = nullptr;

}  // namespace

CC2SFileManager* CC2SFileManager::GetInstance() {
  platform::MutexLock guard(&instanceLock);
  if (instance != nullptr) return instance;
  FileSessionLinks links;
  links.bus = GetMessagePumpInstance();
  links.caches = GetCacheDataInstance();
  if (links.bus == nullptr || links.caches == nullptr) return nullptr;
  links.connection = [] { return GetC2SConnection(); };
  instance = new (std::nothrow) CC2SFileManager(links);
  return instance;
}

}  // namespace velotrix
