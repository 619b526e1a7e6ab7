// CThread: the base of every worker thread. The derived class's Run loops, one piece of work per
// pass, until the stop flag is set; the owner calls Start, and Stop to end it. Start, Stop and Wait
// belong to the owner's thread (never the worker's own); the stop flag may be read anywhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/event.h"
#include "platform/mutex.h"

class CThread {
 public:
  // Idle: stop flag clear, thread id 0, no thread, the idle event set.
  CThread();
  // Neither stops nor waits: the owner stops the thread first. A thread that is still running is
  // left to itself (detached); a finished one is joined.
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Creates the thread, which calls Run, unless a thread is held already (running, or finished and
  // not yet waited for): then nothing is created. Clears the stop flag before creating one.
  // True when a thread is held afterwards; false when creation failed.
  bool Start();
  // Sets the stop flag, then Wait.
  void Stop();
  // Waits without time-out until no run is in progress, then takes the thread out of the object
  // and joins it; concurrent calls join it once. Returns at once when nothing was started. Called
  // on the worker thread itself it returns at once (it would wait for ever).
  void Wait();
  // A thread cannot be killed safely here: always false, nothing changes.
  bool Terminate();

  // The stop flag: set by Stop, cleared by Start; Run reads it on every pass.
  bool IsStopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
  void SetStopRequested(bool stop) { stopRequested_.store(stop, std::memory_order_release); }
  // The id given to the last thread created (process-unique); 0 before the first start.
  uint32_t GetThreadId() const { return threadId_.load(std::memory_order_acquire); }

 protected:
  // The worker loop of the derived class.
  virtual void Run() = 0;

 private:
  void ThreadMain();

  std::atomic<bool> stopRequested_{false};
  std::atomic<uint32_t> threadId_{0};
  // Set whenever no run is in progress: reset by Start before the thread exists, set by the
  // thread when Run returns.
  velotrix::platform::Event idleEvent_{velotrix::platform::EventMode::kManualReset, true};
  velotrix::platform::Mutex startLock_;        // serialises Start
  std::atomic<std::thread*> thread_{nullptr};  // owned; taken out by one exchange in Wait
  std::atomic<std::thread::id> workerId_{};    // the running worker, for the self-wait check
};
