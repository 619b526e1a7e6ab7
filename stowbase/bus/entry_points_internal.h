// What the data manager's own parts need of its entry points beyond the exports: the factory of
// the cache root with what the entry points hand it, and looks at the slots that create nothing
// (for the releases that must not create what they release, and for tests).
#pragma once

#include <functional>
#include <memory>

namespace velotrix {

class ICacheData;
class IDatatoDB;
class IMessagePump;
class ITempData;
class MessagePump;

namespace detail {

// The process's write queues and bus as the entry points hand them to the cache root: looked up
// on each use, since either may be released and made again while the root lives. Both are set.
struct CacheRootServices {
  std::function<IDatatoDB*()> writeQueues;
  std::function<IMessagePump*()> bus;
};

// Makes the cache root for GetCacheDataInstance over `services`; null when it cannot. The caches
// define it (cache_data_impl.cpp); the bus's tests link the interim root's definition in its
// place (stowbase/testing/interim_cache_root.h). Must not call GetCacheDataInstance.
std::unique_ptr<ICacheData> NewCacheRoot(const CacheRootServices& services);

// The existing objects, or null; none of them creates anything.
ICacheData* PeekCacheDataInstance();
IDatatoDB* PeekDatatoDBInstance();
MessagePump* PeekMessagePumpInstance();
ITempData* PeekTempDataInstance();

}  // namespace detail
}  // namespace velotrix
