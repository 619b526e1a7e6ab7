#include "platform/crash_report.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "posix_status.h"

namespace velotrix::platform {
namespace {

// A sanitizer reports these signals itself, better than a backtrace can.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr int kReportedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 48;
// The handler's own stack: its frames and backtrace's unwinding, with room to spare.
constexpr size_t kSignalStackBytes = 64 * 1024;

// Written by InstallCrashReport on the main thread before any other thread starts (and before the
// handlers are set), then only read, by the handler: no lock, which the handler could not take.
char reportedProgram[64];
alignas(16) char reportStack[kSignalStackBytes];
bool reportHandlersSet = false;

const char* FatalSignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

// The handler's writes: write(2) until all is written; what cannot be written is dropped, as
// nobody is left to tell.
void WriteError(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(STDERR_FILENO, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

void WriteErrorText(const char* text) { WriteError(text, std::strlen(text)); }

// A non-negative number in decimal, without the formatting functions, which are not safe here.
void WriteErrorNumber(int number) {
  char digits[12];
  size_t start = sizeof digits;
  do {
    digits[--start] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0 && start > 0);
  WriteError(digits + start, sizeof digits - start);
}

void OnFatalSignal(int signal, siginfo_t*, void*) {
  const int savedErrno = errno;
  WriteErrorText(reportedProgram);
  WriteErrorText(": ");
  WriteErrorText(FatalSignalName(signal));
  WriteErrorText(" (signal ");
  WriteErrorNumber(signal);
  WriteErrorText("); the stack of the thread that took it:\n");
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  errno = savedErrno;
  // SA_RESETHAND gave the signal its default action back on entry. A fault comes again once the
  // handler returns; a signal that was sent (kill, abort) would not, so it is raised again: it is
  // blocked until the handler returns, and then takes its course.
  ::raise(signal);
}

}  // namespace

Status InstallCrashReport(std::string_view program) {
  const size_t length = std::min(program.size(), sizeof reportedProgram - 1);
  std::memcpy(reportedProgram, program.data(), length);
  reportedProgram[length] = '\0';
  if (kSanitized || reportHandlersSet) return Status::Ok();
  // backtrace loads the unwinder of libgcc on its first call, which allocates and takes the
  // loader's locks: done here, so that the handler's call only unwinds.
  void* frame[1];
  (void)::backtrace(frame, 1);
  stack_t stack{};
  stack.ss_sp = reportStack;
  stack.ss_size = sizeof reportStack;
  if (::sigaltstack(&stack, nullptr) != 0) return detail::ErrnoStatus("sigaltstack", errno);
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : kReportedSignals) {
    if (::sigaction(signal, &action, nullptr) != 0) {
      return detail::ErrnoStatus(std::string("sigaction ") + FatalSignalName(signal), errno);
    }
  }
  reportHandlersSet = true;
  return Status::Ok();
}

}  // namespace velotrix::platform
