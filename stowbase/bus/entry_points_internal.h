// What the data manager's own parts need of its entry points beyond the exports: the factory of
// the cache root, the bus's own release, and looks at the slots that create nothing (for the
// releases that must not create what they release, and for tests).
#pragma once

#include <memory>

namespace velotrix {

class ICacheData;
class IDatatoDB;
class ITempData;
class MessagePump;

namespace detail {

// Makes the cache root for GetCacheDataInstance; null when it cannot. The caches define it
// (cache_data_impl.cpp); the bus's tests link the interim root's definition in its place
// (stowbase/testing/interim_cache_root.h). Must not call GetCacheDataInstance.
std::unique_ptr<ICacheData> NewCacheRoot();

// ReleaseMessagePumpInstance when `pump` is the process's bus; false, and nothing done, otherwise.
bool ReleaseMessagePumpIfInstance(const MessagePump* pump);

// The existing objects, or null; none of them creates anything.
ICacheData* PeekCacheDataInstance();
IDatatoDB* PeekDatatoDBInstance();
MessagePump* PeekMessagePumpInstance();
ITempData* PeekTempDataInstance();

}  // namespace detail
}  // namespace velotrix
