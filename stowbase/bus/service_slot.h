// ServiceSlot: the holder of one process-wide service object of the data manager: a pointer
// guarded by a mutex. The first Get creates the object under that lock, so threads racing on the
// first call get one object; Release destroys it and clears the pointer, after which Get creates
// a new one. Constant-initialised and trivially destructible, so a slot at namespace scope exists
// before any code runs and outlives every thread; an object never released is left to the
// process's end. Safe from any thread. Lock order: releaseLock_, then objectLock_.
#pragma once

#include <memory>
#include <new>

#include "platform/mutex.h"

namespace velotrix::detail {

template <typename T>
class ServiceSlot {
 public:
  // Makes the object: null, or std::bad_alloc, when it cannot. Must not use this slot.
  using Factory = std::unique_ptr<T> (*)();

  explicit constexpr ServiceSlot(Factory factory) : factory_(factory) {}
  ServiceSlot(const ServiceSlot&) = delete;
  ServiceSlot& operator=(const ServiceSlot&) = delete;

  // The object, created on the first call. Null when the creation failed; the slot then stays
  // empty and the next call tries again. The slot keeps ownership.
  T* Get() {
    platform::MutexLock guard(&objectLock_);
    if (object_ == nullptr) {
      try {
        object_ = factory_().release();
      } catch (const std::bad_alloc&) {
        object_ = nullptr;
      }
    }
    return object_;
  }

  // The object when it exists; creates nothing.
  T* Peek() {
    platform::MutexLock guard(&objectLock_);
    return object_;
  }

  // When the object exists: runs `beforeDestroy` on it while the slot still holds it (threads
  // that look it up meanwhile find it, so work it waits for can finish), then clears the pointer
  // and destroys the object. Releases run one at a time. `beforeDestroy` must not release this
  // slot.
  template <typename BeforeDestroy>
  void Release(BeforeDestroy&& beforeDestroy) {
    platform::MutexLock releaseGuard(&releaseLock_);
    T* object = Peek();
    if (object == nullptr) return;
    beforeDestroy(*object);
    Clear();
    delete object;
  }
  void Release() {
    Release([](T&) {});
  }

  // Release without a first step, but only when `expected` is the object held; false, and
  // nothing done, otherwise.
  bool ReleaseIf(const T* expected) {
    platform::MutexLock releaseGuard(&releaseLock_);
    T* object = Peek();
    if (object == nullptr || object != expected) return false;
    Clear();
    delete object;
    return true;
  }

  // Runs `action` on the object when it exists, one at a time with the releases; creates nothing.
  template <typename Action>
  void WithExisting(Action&& action) {
    platform::MutexLock releaseGuard(&releaseLock_);
    if (T* object = Peek()) action(*object);
  }

 private:
  void Clear() {
    platform::MutexLock guard(&objectLock_);
    object_ = nullptr;
  }

  const Factory factory_;
  platform::Mutex releaseLock_;  // held by Release, ReleaseIf and WithExisting for their whole run
  platform::Mutex objectLock_;   // held for each read or write of object_, and for the creation
  T* object_ VELOTRIX_GUARDED_BY(objectLock_) = nullptr;  // owned; null until the first Get
};

}  // namespace velotrix::detail
