// SubCacheSlot: where the cache root keeps one sub-cache. The first Get makes it under the slot's
// lock, so threads racing on a first call get one object, made once; Release takes it out under
// the lock and destroys it after. Safe from any thread. A pointer handed out stays valid until the
// next Release, which the root runs only when nothing uses the sub-cache any more; Take hands the
// object over to whoever must keep it alive longer.
#pragma once

#include <memory>
#include <utility>

#include "platform/mutex.h"

namespace velotrix::detail {

template <class Interface>
class SubCacheSlot {
 public:
  SubCacheSlot() = default;
  SubCacheSlot(const SubCacheSlot&) = delete;
  SubCacheSlot& operator=(const SubCacheSlot&) = delete;

  // The sub-cache, made by `make` (returning std::unique_ptr<Interface>, maybe null) when there
  // is none. `make` runs under the slot's lock: it must not ask for this slot again.
  template <class Make>
  Interface* Get(Make&& make) {
    platform::MutexLock guard(&lock_);
    if (cache_ == nullptr) cache_ = std::forward<Make>(make)();
    return cache_.get();
  }
  // The sub-cache when there is one; makes nothing.
  Interface* Peek() {
    platform::MutexLock guard(&lock_);
    return cache_.get();
  }
  // Takes the sub-cache out (the next Get makes a new one) and hands it to the caller, who keeps
  // it alive for the pointers still handed out.
  std::unique_ptr<Interface> Take() {
    platform::MutexLock guard(&lock_);
    return std::move(cache_);
  }
  // Destroys the sub-cache, if any; the next Get makes a new one.
  void Release() {
    std::unique_ptr<Interface> released;
    {
      platform::MutexLock guard(&lock_);
      released = std::move(cache_);
    }
    // Destroyed outside the lock: a destructor that reaches the root must not find it held.
  }

 private:
  platform::Mutex lock_;
  std::unique_ptr<Interface> cache_ VELOTRIX_GUARDED_BY(lock_);
};

}  // namespace velotrix::detail
