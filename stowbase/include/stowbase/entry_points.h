// The exported entry points of the data manager (libstowbase.so): the process-wide message bus,
// write queues, temporary store and cache root. The first call of a getter creates its object;
// its release function destroys it, and a later getter call creates a new, empty one. Callers own
// nothing and hold a returned pointer only until the matching release. Any thread may call them.
#pragma once

#include "platform/export.h"

namespace velotrix {

class ICacheData;
class IDatatoDB;
class IMessagePump;
class ITempData;

// Getters: the object, created on the first call (exactly one per kind, however many threads make
// that call at once). Null only when the creation failed; the next call tries again.
VELOTRIX_EXPORT ICacheData* GetCacheDataInstance();
VELOTRIX_EXPORT IDatatoDB* GetDatatoDBInstance();
VELOTRIX_EXPORT IMessagePump* GetMessagePumpInstance();
VELOTRIX_EXPORT ITempData* GetTempDataInstance();

// Releases. Each does nothing when its object does not exist; concurrent or repeated calls release
// once. None may be called from inside a call on the object it releases.
//
// ICacheData::ReleaseAll (which drains the write queues and stops the writer threads), then the
// write-queue entries still waiting are discarded, then the cache root is destroyed.
VELOTRIX_EXPORT void ReleaseCacheDataInstance();
// At a log-out: ICacheData::ReleaseLogOut (the writer threads drain their queues and stop, the
// per-account caches go), then every write-queue entry still waiting is discarded, so nothing
// queued for this account reaches the files of the next one. The cache root stays.
VELOTRIX_EXPORT void ReleaseCacheDataLogOut();
// IDatatoDB::ClearAll (waiting entries are discarded unwritten), then destroys the write queues.
// Release the cache root first: its writer threads use the write queues.
VELOTRIX_EXPORT void ReleaseDatatoDBInstance();
// Destroys the bus and every element still queued.
VELOTRIX_EXPORT void ReleaseMessagePumpInstance();
// Destroys the temporary store and every text still stored.
VELOTRIX_EXPORT void ReleaseTempDataInstance();

}  // namespace velotrix
