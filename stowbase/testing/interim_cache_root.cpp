#include "stowbase/testing/interim_cache_root.h"

#include <memory>

#include "bus/entry_points_internal.h"
#include "stowbase/entry_points.h"

namespace velotrix::detail {

// The bus's tests make the interim root where the library makes the caches' root. Its writer
// threads find the root through the entry points, as the real root's find themselves.
std::unique_ptr<ICacheData> NewCacheRoot(const CacheRootServices& services) {
  return std::make_unique<InterimCacheRoot>(DBWriterLinks{.writeQueues = services.writeQueues,
                                                          .cacheRoot = &GetCacheDataInstance,
                                                          .resultQueue = services.bus});
}

}  // namespace velotrix::detail
