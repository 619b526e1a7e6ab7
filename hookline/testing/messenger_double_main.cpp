// hookline_messenger_double: a test double of the messenger for the URL handler's tests.
//   hookline_messenger_double --serve [--account a&A]... [--keep-open] [--drop-reply]
//     serves the messenger's pipe with those accounts, carries the messenger's window property,
//     prints "ready" and then one line per request on standard output; ends at the end of its
//     standard input.
//   hookline_messenger_double <anything else>
//     a messenger started by the handler: writes "started" and each argument ("arg <text>") to the
//     file named by UIHOST_DOUBLE_LOG (else standard output) and ends.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "hookline/hookline_link.h"
#include "platform/window.h"

namespace {

using namespace velotrix;

intptr_t MainProc(platform::Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return platform::DefWindowProc(window, message, wParam, lParam);
}

void WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

int Started(int argc, char** argv) {
  std::string text = "started " + std::to_string(argc - 1) + "\n";
  for (int i = 1; i < argc; ++i) text += std::string("arg ") + argv[i] + "\n";
  const char* log = std::getenv("UIHOST_DOUBLE_LOG");
  const int fd = log != nullptr ? ::open(log, O_WRONLY | O_APPEND | O_CLOEXEC) : 1;
  if (fd < 0) return 2;
  WriteAll(fd, text);
  return 0;
}

int Serve(int argc, char** argv) {
  hookline::HooklineLink::Options options;
  std::vector<hookline::LinkAccount> accounts;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--account" && i + 1 < argc) {
      const std::string entry = argv[++i];
      const size_t amp = entry.find('&');
      accounts.push_back(
          {entry.substr(0, amp), amp == std::string::npos ? "" : entry.substr(amp + 1)});
    } else if (arg == "--keep-open") {
      options.closeAfterOpen = false;
    } else if (arg == "--drop-reply") {
      options.dropReply = true;
    } else {
      std::fprintf(stderr,
                   "hookline_messenger_double: --serve takes no \"%s\" (--help shows the usage)\n",
                   arg.c_str());
      return 2;
    }
  }
  options.accounts = [accounts] { return accounts; };
  options.onRequest = [](const hookline::LinkRequest& request) {
    WriteAll(1, request.Describe() + "\n");
  };
  Result<std::unique_ptr<hookline::HooklineLink>> link = hookline::HooklineLink::Start(options);
  if (!link.ok()) {
    std::fprintf(stderr, "hookline_messenger_double: %s\n", link.message().c_str());
    return 1;
  }
  platform::RegisterWindowClass(u"VelotrixMain", MainProc);
  platform::Hwnd window =
      platform::CreateWindow(u"VelotrixMain", u"Velotrix", 0, 0, 0, 100, 100, {}, nullptr);
  if (!hookline::CarryMessengerWindowProperty(window).ok()) return 1;
  WriteAll(1, "ready\n");
  // The main window's loop would run here; the double only waits for its input to end.
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  (*link)->Stop();
  platform::DestroyWindow(window);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(
        "usage: hookline_messenger_double --serve [--account a&A]... [--keep-open] "
        "[--drop-reply]\n"
        "       hookline_messenger_double [ARGUMENT...]\n"
        "Test double of the messenger for the URL handler's tests: serves the messenger's pipe,\n"
        "or, started by the handler, writes \"started\" and its arguments to the file\n"
        "UIHOST_DOUBLE_LOG names (else the standard output).\n",
        stdout);
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]) == "--serve") return Serve(argc, argv);
  return Started(argc, argv);
}
