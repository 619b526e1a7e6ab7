// The report of a fatal signal: each signal named with the stack, then the signal's own end; a
// stack overflow reported from the handler's own stack.
#include "platform/crash_report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace velotrix::platform {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// One frame as backtrace_symbols_fd writes it: "file(+0x1a2b)[0x55d0c1a5a1f2]".
constexpr char kFrame[] = "[^\n]+\\(.*\\)\\[0x[0-9a-f]+\\]";

class CrashReport : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "a sanitizer reports the signals itself";
    // The child runs this binary again: no fork of a process whose other threads hold locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

// The limit of Deeper's descent: read at each step, so that the compiler cannot see it end.
volatile int descentLimit = INT_MAX;

int Deeper(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth >= descentLimit) return frame[0];
  return Deeper(depth + 1) + frame[0];
}

TEST_F(CrashReport, NamesEachSignalWithTheStackThenTheSignalTakesItsCourse) {
  const struct {
    int signal;
    const char* said;
  } cases[] = {
      {SIGSEGV, "crashtest: SIGSEGV \\(signal 11\\)"}, {SIGBUS, "crashtest: SIGBUS \\(signal 7\\)"},
      {SIGFPE, "crashtest: SIGFPE \\(signal 8\\)"},    {SIGILL, "crashtest: SIGILL \\(signal 4\\)"},
      {SIGABRT, "crashtest: SIGABRT \\(signal 6\\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const std::string said =
        std::string(c.said) + "; the stack of the thread that took it:\n" + kFrame;
    EXPECT_EXIT(
        {
          if (!InstallCrashReport("crashtest").ok()) _exit(3);
          ::raise(c.signal);
        },
        ::testing::KilledBySignal(c.signal), said);
  }
}

TEST_F(CrashReport, AStackOverflowIsReportedFromTheHandlersOwnStack) {
  EXPECT_EXIT(
      {
        if (!InstallCrashReport("crashtest").ok()) _exit(3);
        _exit(Deeper(0));
      },
      ::testing::KilledBySignal(SIGSEGV),
      std::string("crashtest: SIGSEGV \\(signal 11\\); the stack of the thread that took it:\n") +
          kFrame);
}

}  // namespace
}  // namespace velotrix::platform
