#include "bus/interim_cache_root.h"

#include <memory>

#include "bus/entry_points_internal.h"

namespace velotrix::detail {

// Weak: the caches' definition, once linked in, takes its place.
__attribute__((weak)) std::unique_ptr<ICacheData> NewCacheRoot() {
  return std::make_unique<InterimCacheRoot>();
}

}  // namespace velotrix::detail
