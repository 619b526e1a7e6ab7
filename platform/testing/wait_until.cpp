/*
 * Polls a condition about every millisecond until it holds or the limit passes; even a zero limit
 * tests it once.
 */
#include "platform/testing/wait_until.h"

#include <thread>

namespace velotrix::testing {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace velotrix::testing
