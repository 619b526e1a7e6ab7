/*
 * Runs IsDebugOutputOn over unset, false, true and nearly true values of VELOTRIX_DEBUG, then
 * restores the variable for the tests that follow in this process.
 */
#include "platform/debug_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace velotrix::platform {
namespace {

// Only a true value turns the output on: "no" must not echo every database statement.
TEST(DebugOutput, IsOnForATrueValueOnly) {
  const char* saved = std::getenv("VELOTRIX_DEBUG");
  // Copied, because the setenv and unsetenv calls below may invalidate the pointer from getenv.
  // The optional keeps unset apart from set but empty, so each is restored as it was.
  const std::optional<std::string> previous =
      saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
  const struct {
    const char* value;  // null: unset
    bool on;
  } kCases[] = {
      {nullptr, false}, {"", false},    {"0", false},    {"no", false},    {"false", false},
      {"off", false},   {"2", false},   {"yes!", false}, {"1", true},      {"yes", true},
      {"true", true},   {"TRUE", true}, {"Yes", true},   {"true1", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    if (c.value != nullptr) {
      ::setenv("VELOTRIX_DEBUG", c.value, 1);
    } else {
      ::unsetenv("VELOTRIX_DEBUG");
    }
    // Works without any reload, since the variable is read anew at each call.
    EXPECT_EQ(IsDebugOutputOn(), c.on);
  }
  if (previous) {
    ::setenv("VELOTRIX_DEBUG", previous->c_str(), 1);
  } else {
    ::unsetenv("VELOTRIX_DEBUG");
  }
}

}  // namespace
}  // namespace velotrix::platform
