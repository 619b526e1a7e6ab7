#include "public/thread.h"

#include <system_error>

#include "platform/debug_output.h"

namespace {

std::atomic<uint32_t> lastThreadId{0};

}  // namespace

CThread::CThread() = default;

CThread::~CThread() {
  std::thread* thread = thread_.exchange(nullptr, std::memory_order_acq_rel);
  if (thread == nullptr) return;
  // std::thread must be joined or detached before it goes. A finished run joins at once; a
  // running one (the owner's fault), or our own thread deleting its object, is let go.
  if (idleEvent_.IsSet() && thread->get_id() != std::this_thread::get_id()) {
    thread->join();
  } else {
    thread->detach();
  }
  delete thread;
}

bool CThread::Start() {
  velotrix::platform::MutexLock guard(&startLock_);
  if (thread_.load(std::memory_order_acquire) != nullptr) return true;
  SetStopRequested(false);
  // Reset before the thread exists: a run that returns at once must leave the event set.
  idleEvent_.Reset();
  try {
    auto* thread = new std::thread([this] { ThreadMain(); });
    threadId_.store(lastThreadId.fetch_add(1, std::memory_order_relaxed) + 1,
                    std::memory_order_release);
    thread_.store(thread, std::memory_order_release);
  } catch (const std::system_error& error) {
    velotrix::platform::DebugOutput(std::string("CThread: cannot create a thread: ") +
                                    error.what() + "\n");
    idleEvent_.Set();
    return false;
  }
  return true;
}

void CThread::ThreadMain() {
  workerId_.store(std::this_thread::get_id(), std::memory_order_release);
  Run();
  workerId_.store(std::thread::id(), std::memory_order_release);
  idleEvent_.Set();
}

void CThread::Stop() {
  SetStopRequested(true);
  Wait();
}

void CThread::Wait() {
  if (workerId_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
    velotrix::platform::DebugOutput("CThread: Wait called on the worker thread itself; ignored\n");
    return;
  }
  idleEvent_.Wait();
  std::thread* thread = thread_.exchange(nullptr, std::memory_order_acq_rel);
  if (thread == nullptr) return;
  thread->join();
  delete thread;
}

bool CThread::Terminate() {
  velotrix::platform::DebugOutput("CThread: Terminate is not supported; the thread runs on\n");
  return false;
}
