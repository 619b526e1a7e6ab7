// WaitUntil: the one real-time wait of the tests, for what another thread, a socket or a child
// process does in its own time. The limit is generous: a test reaches it only when the code under
// test hangs, never because the machine is slow. Safe from any thread.
#pragma once

#include <chrono>
#include <functional>

namespace velotrix::testing {

// Reached only when the code under test hangs.
inline constexpr std::chrono::milliseconds kWaitLimit{30000};

// Polls `condition` with short sleeps until it holds or `limit` of real time has passed; true when
// it held. `condition` runs on the calling thread.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = kWaitLimit);

}  // namespace velotrix::testing
