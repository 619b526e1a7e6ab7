#include "event_loop.h"

#include <utility>

namespace sockyard::detail {

EventLoop::EventLoop() : work_(asio::make_work_guard(io_)) {}

EventLoop::~EventLoop() = default;

void EventLoop::Start(std::function<void()> onEnded) {
  thread_ = std::thread([this, onEnded = std::move(onEnded)] {
    // Set here, not by the creator, so that it is in place before the first handler runs.
    threadId_.store(std::this_thread::get_id());
    io_.run();
    onEnded();  // may free this object: nothing below touches it
  });
}

void EventLoop::Join() {
  if (thread_.joinable()) thread_.join();
}

void EventLoop::Detach() {
  if (thread_.joinable()) thread_.detach();
}

bool EventLoop::EndForRelease() {
  Stop();
  if (IsLoopThread()) {
    isReleasedFromLoop_ = true;
    return false;
  }
  Join();
  return true;
}

bool EventLoop::MaybeDetachForRelease() {
  if (!isReleasedFromLoop_) return false;
  Detach();
  return true;
}

void EventLoop::Drain() {
  work_.reset();
  io_.restart();
  io_.poll();
}

}  // namespace sockyard::detail
