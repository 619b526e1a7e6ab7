#include "stowbase/testing/interim_cache_root.h"

#include <memory>

#include "bus/entry_points_internal.h"

namespace velotrix::detail {

// The bus's tests make the interim root where the library makes the caches' root.
std::unique_ptr<ICacheData> NewCacheRoot() { return std::make_unique<InterimCacheRoot>(); }

}  // namespace velotrix::detail
