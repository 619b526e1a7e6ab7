// The thread of one library object (TCP client, TCP server with its sessions, UDP client) and the
// io_context it runs, plus the gate that keeps one connection's callbacks apart from its Release.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "platform/mutex.h"

namespace sockyard::detail {

class EventLoop {
 public:
  EventLoop();
  // The thread must have been joined or detached.
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  asio::io_context& io() { return io_; }

  // Starts the thread. It runs the io_context until Stop, then calls onEnded on itself; onEnded
  // may free the owner when it has detached the thread first.
  void Start(std::function<void()> onEnded);
  bool IsLoopThread() const { return std::this_thread::get_id() == threadId_.load(); }
  // Makes the loop end after the handler it runs now; any thread.
  void Stop() { io_.stop(); }
  // Ends the loop for the owner's Release. From another thread: stops and joins the thread, and
  // returns true, so that the caller tears down and frees the owner now. From the loop thread
  // (inside a callback): the loop ends after that callback and false is returned; onEnded then
  // gets true from MaybeDetachForRelease and tears down and frees the owner there.
  bool EndForRelease();
  // In onEnded: true, with the thread detached so that the owner may be freed, when Release came
  // from the loop thread; false otherwise (a Release from another thread joins and frees).
  bool MaybeDetachForRelease();
  // Once the thread has ended: runs the handlers left behind, on the calling thread, so that
  // aborted operations give back what they hold. The owner has closed its sockets and gates first.
  void Drain();

 private:
  // Waits for the thread to end; never from the loop thread.
  void Join();
  void Detach();

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
  std::atomic<std::thread::id> threadId_;
  bool isReleasedFromLoop_ = false;  // loop thread only
};

// Runs one connection's callbacks one at a time and none after Close.
class CallbackGate {
 public:
  // Calls fn unless the gate is closed; false when it was closed before or during the call.
  template <typename Fn>
  bool Run(Fn&& fn) {
    velotrix::platform::MutexLock lock(&mutex_);
    if (isClosed_) return false;
    runner_.store(std::this_thread::get_id());
    fn();
    runner_.store(std::thread::id());
    return !isClosed_;
  }

  // No callback starts after this returns. From another thread it waits for a running callback;
  // from inside one it returns at once (the caller holds the lock further up its own stack).
  void Close() {
    if (runner_.load() == std::this_thread::get_id()) {
      mutex_.AssertHeld();
      isClosed_ = true;
      return;
    }
    velotrix::platform::MutexLock lock(&mutex_);
    isClosed_ = true;
  }

 private:
  velotrix::platform::Mutex mutex_;  // held for the whole of each callback
  bool isClosed_ VELOTRIX_GUARDED_BY(mutex_) = false;
  // The thread inside a callback; only ever compared with the caller's own id, which it can equal
  // only while that very thread is inside the callback.
  std::atomic<std::thread::id> runner_;
};

}  // namespace sockyard::detail
