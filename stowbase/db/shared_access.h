// SharedAccessSlot: where the process keeps one database access object that many threads use at
// once (the settings and history caches, the writer threads, the cache root). Get hands out a
// shared owner, so an operation ends on the object it began with: a release (at log-out, in
// CloseAllDBs, CloseRecordDB or LoadSysCaches) takes the object out of the slot, and the object,
// its connection with it, goes once its last user is done; the next Get makes a new one. Safe from
// any thread. Lock order: releaseLock_, then objectLock_; no lock of the object is taken under
// them (the getters open a new object after the slot handed it out).
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/mutex.h"
#include "public/crit_sec.h"

namespace velotrix::db {

// A shared owner of `object` that does not own it: for an object whose owner (a test, a fixture)
// keeps it alive for as long as the pointer is used.
template <class T>
std::shared_ptr<T> Borrow(T* object) {
  return std::shared_ptr<T>(std::shared_ptr<T>(), object);
}

// kReentrant: the object lock is a CCritSec, so what the making runs (a collaborator of the
// object) may call Get again, where a plain lock would deadlock.
template <class T, bool kReentrant = false>
class SharedAccessSlot {
  using Lock = std::conditional_t<kReentrant, CCritSec, platform::Mutex>;
  using Guard = std::conditional_t<kReentrant, CAutoLock, platform::MutexLock>;

 public:
  // Makes the object: null, or std::bad_alloc, when it cannot.
  using Factory = std::unique_ptr<T> (*)();

  explicit constexpr SharedAccessSlot(Factory factory) : factory_(factory) {}
  constexpr SharedAccessSlot() = default;
  SharedAccessSlot(const SharedAccessSlot&) = delete;
  SharedAccessSlot& operator=(const SharedAccessSlot&) = delete;

  // The object, made by the slot's factory on the first call after the start or a release. Null
  // when it cannot be made; the next call tries again.
  std::shared_ptr<T> Get() {
    return GetOrMake([this] { return factory_(); });
  }
  // As Get, with `make` (returning std::unique_ptr<T>) making the object under the object lock: a
  // Get meanwhile waits for it. Whatever the object must do before its first use (open its file)
  // the caller does after this returns, outside the slot's locks.
  template <class Make>
  std::shared_ptr<T> GetOrMake(Make&& make) {
    if (pinned_ != nullptr) return *pinned_;
    Guard guard(&objectLock_);
    if (object_ == nullptr) {
      std::unique_ptr<T> made;
      try {
        made = make();
      } catch (const std::bad_alloc&) {
        made = nullptr;
      }
      if (made == nullptr) return nullptr;
      // Held through a pointer the slot allocates, so that the end of the process destroys
      // nothing: an object never released is left to it, never destroyed after the libraries it
      // uses.
      object_ = new std::shared_ptr<T>(std::move(made));
    }
    return *object_;
  }

  // The object when there is one; makes nothing.
  std::shared_ptr<T> Peek() {
    if (pinned_ != nullptr) return *pinned_;
    Guard guard(&objectLock_);
    return object_ != nullptr ? *object_ : nullptr;
  }

  // When the slot holds an object: takes it out (a Get from now on makes a new one), then runs
  // `close(T&)` on it. Its other users finish what they began on it; it is freed with the last of
  // them. Releases run one at a time. The close runs outside the object lock: it may wait for an
  // operation of the object whose collaborators call Get.
  template <class Close>
  void Release(Close&& close) {
    platform::MutexLock releaseGuard(&releaseLock_);
    const std::shared_ptr<T> taken = Take();
    if (taken != nullptr) close(*taken);
  }
  void Release() {
    Release([](T&) {});
  }

  // For objects that may also live outside the slot (a test's own): closes `object` with
  // `close(T&)`, releasing it as Release does when it is the object held or null. An object the
  // slot does not hold stays its owner's.
  template <class Close>
  void CloseOrRelease(T* object, Close&& close) {
    {
      const std::shared_ptr<T> held = Peek();
      if (object != nullptr && object != held.get()) {
        platform::MutexLock releaseGuard(&releaseLock_);
        close(*object);
        return;
      }
    }
    Release(std::forward<Close>(close));
  }

  // Runs `body` with `object` as what Get, GetOrMake and Peek return on the calling thread
  // meanwhile: a batch whose body reaches the getter gets the object the batch holds, and takes no
  // slot lock under the object's locks (the getter takes the slot lock first and then, to open a
  // new object, the object's). Returns what `body` returns.
  template <class Fn>
  decltype(auto) WithPinned(const std::shared_ptr<T>& object, Fn&& body) {
    struct Unpin {
      const std::shared_ptr<T>* previous;
      ~Unpin() { pinned_ = previous; }
    } unpin{std::exchange(pinned_, &object)};
    return std::forward<Fn>(body)();
  }

 private:
  std::shared_ptr<T> Take() {
    std::shared_ptr<T>* held = nullptr;
    {
      Guard guard(&objectLock_);
      held = std::exchange(object_, nullptr);
    }
    if (held == nullptr) return nullptr;
    std::shared_ptr<T> taken = std::move(*held);
    delete held;
    return taken;
  }

  const Factory factory_ = nullptr;
  // Held by the releases for their whole run.
  platform::Mutex releaseLock_ VELOTRIX_ACQUIRED_BEFORE(objectLock_);
  Lock objectLock_;  // held for each read or write of object_, and for the making
  // Null while the slot holds no object; else an owner of it, allocated by the slot.
  std::shared_ptr<T>* object_ VELOTRIX_GUARDED_BY(objectLock_) = nullptr;
  // The calling thread's object inside WithPinned; null elsewhere.
  static inline thread_local const std::shared_ptr<T>* pinned_ = nullptr;
};

}  // namespace velotrix::db
