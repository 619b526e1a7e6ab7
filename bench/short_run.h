// The short run of `./velotrix bench`: with VELOTRIX_BENCH_SHORT=1 in the environment, the
// benchmarks that fix their rounds or work on large data take few rounds and little data, so that
// every table shows in minutes; its figures are not the benchmark's. Without it each runs in full.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace velotrix::bench {

inline bool IsShortRun() {
  const char* setting = std::getenv("VELOTRIX_BENCH_SHORT");
  return setting != nullptr && std::string_view(setting) == "1";
}

// `full` in a full run, `brief` in the short one: a count of rounds, items or bytes.
inline int64_t FullOrShort(int64_t full, int64_t brief) { return IsShortRun() ? brief : full; }

}  // namespace velotrix::bench
