// ServiceSlot: the holder of one process-wide object (the bus's services, the database access
// objects): a pointer guarded by a lock. The first Get creates the object under that lock, so
// threads racing on the first call get one object; Release destroys it and clears the pointer,
// after which Get creates a new one. Constant-initialised, so a slot at namespace scope exists
// before any code runs; with the plain lock it is also trivially destructible and outlives every
// thread. An object never released is left to the process's end. Safe from any thread. Lock
// order: releaseLock_, then objectLock_.
//
// What differs between the objects held is chosen by SlotOptions, named at the slot:
//   constinit ServiceSlot<CUserDBAccess, SlotOptions{.reentrant = true, .openOnCreate = true,
//                                                     .closeOnRelease = true,
//                                                     .destroyUnderLock = true}> slot(&Make);
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/mutex.h"
#include "public/crit_sec.h"

namespace velotrix {

struct SlotOptions {
  // The object lock is a CCritSec: code that the creation, the open or the close runs (a
  // collaborator of the object) may call Get again and gets the object being opened or closed,
  // where a plain lock would deadlock.
  bool reentrant = false;
  // Get calls the new object's Open() once the slot holds it, under the object lock; its result
  // is not looked at (an object that could not open fails each operation cleanly).
  bool openOnCreate = false;
  // Release calls the object's Close() before destroying it, under the object lock.
  bool closeOnRelease = false;
  // Release destroys the object under the object lock, so a Get meanwhile waits and then makes a
  // new object, instead of making it beside the one still closing its file. Without it, the
  // destruction runs after the slot is cleared, and a Get need not wait for it.
  bool destroyUnderLock = false;
};

template <typename T, SlotOptions kOptions = SlotOptions{}>
class ServiceSlot {
  using Lock = std::conditional_t<kOptions.reentrant, CCritSec, platform::Mutex>;
  using Guard = std::conditional_t<kOptions.reentrant, CAutoLock, platform::MutexLock>;

 public:
  // Makes the object: null, or std::bad_alloc, when it cannot. Must not use this slot (with
  // `reentrant`, it may call Get, which then makes a second object).
  using Factory = std::unique_ptr<T> (*)();

  // A slot whose Get makes objects with `factory`.
  explicit constexpr ServiceSlot(Factory factory) : factory_(factory) {}
  // A slot whose objects are made by the callers of GetOrMake only.
  constexpr ServiceSlot() = default;
  ServiceSlot(const ServiceSlot&) = delete;
  ServiceSlot& operator=(const ServiceSlot&) = delete;

  // The object, created with the slot's factory on the first call. Null when the creation failed;
  // the slot then stays empty and the next call tries again. The slot keeps ownership.
  T* Get() { return GetOrMake(factory_); }

  // As Get, but an object that must be made is made by `make` (a callable returning
  // std::unique_ptr<T>, with Factory's rules).
  template <typename Make>
  T* GetOrMake(Make&& make) {
    Guard guard(&objectLock_);
    if (object_ == nullptr) {
      try {
        object_ = make().release();
      } catch (const std::bad_alloc&) {
        object_ = nullptr;
      }
      if constexpr (kOptions.openOnCreate) {
        if (object_ != nullptr) (void)object_->Open();
      }
    }
    return object_;
  }

  // The object when it exists; creates nothing.
  T* Peek() {
    Guard guard(&objectLock_);
    return object_;
  }

  // When the object exists: runs `beforeDestroy` on it while the slot still holds it (threads
  // that look it up meanwhile find it, so work it waits for can finish), then clears the pointer
  // and destroys the object as the options say. Releases run one at a time. `beforeDestroy` must
  // not release this slot.
  template <typename BeforeDestroy>
  void Release(BeforeDestroy&& beforeDestroy) {
    platform::MutexLock releaseGuard(&releaseLock_);
    T* object = Peek();
    if (object == nullptr) return;
    beforeDestroy(*object);
    Destroy(object);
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
    Destroy(object);
    return true;
  }

  // For objects that may also live outside the slot: closes `object` (null: the object held, if
  // any); when it is the object held, releases it as Release does. An object the slot does not
  // hold is only closed, under the object lock, and stays its owner's.
  void CloseOrRelease(T* object) {
    platform::MutexLock releaseGuard(&releaseLock_);
    T* held = Peek();
    if (object == nullptr) object = held;
    if (object == nullptr) return;
    if (object == held) {
      Destroy(object);
      return;
    }
    Guard guard(&objectLock_);
    object->Close();
  }

  // Runs `action` on the object when it exists, one at a time with the releases; creates nothing.
  template <typename Action>
  void WithExisting(Action&& action) {
    platform::MutexLock releaseGuard(&releaseLock_);
    if (T* object = Peek()) action(*object);
  }
  // As WithExisting, holding the object lock as well until `action` returns (lookups of other
  // threads wait), so that `action` may take the object's own locks and look the object up
  // again in the order a release takes them. Returns whether the object existed.
  template <typename Action>
  bool WithExistingHeld(Action&& action) {
    platform::MutexLock releaseGuard(&releaseLock_);
    Guard guard(&objectLock_);
    if (object_ == nullptr) return false;
    action(*object_);
    return true;
  }

 private:
  // `object` is the one held; the caller holds releaseLock_. The slot is cleared before the
  // object is destroyed, so it never hands out an object being destroyed.
  void Destroy(T* object) {
    {
      Guard guard(&objectLock_);
      if constexpr (kOptions.closeOnRelease) object->Close();
      object_ = nullptr;
      if constexpr (kOptions.destroyUnderLock) {
        delete object;
        return;
      }
    }
    delete object;
  }

  const Factory factory_ = nullptr;
  platform::Mutex releaseLock_;  // held by the releases and WithExisting for their whole run
  Lock objectLock_;              // held for each read or write of object_, and for the creation
  T* object_ VELOTRIX_GUARDED_BY(objectLock_) = nullptr;  // owned; null until the first Get
};

// What a slot's factory hands to the objects it makes from now on (a context, a host): a shared
// pointer under a lock, set by the owner of the process and read by the factory. Constant-
// initialised. Safe from any thread; its lock is taken alone.
template <typename T>
class Installed {
 public:
  constexpr Installed() = default;
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

  void Set(std::shared_ptr<T> value) {
    platform::MutexLock guard(&lock_);
    value_ = std::move(value);
  }
  // The value set last; null before the first Set.
  std::shared_ptr<T> Get() {
    platform::MutexLock guard(&lock_);
    return value_;
  }

 private:
  platform::Mutex lock_;
  std::shared_ptr<T> value_ VELOTRIX_GUARDED_BY(lock_);
};

}  // namespace velotrix
