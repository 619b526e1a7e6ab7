// renewer_messenger_double: a test double of the messenger for the updater's tests.
//   renewer_messenger_double --serve
//     holds the messenger's instance lock, carries the "update ready" property, prints "ready",
//     then "update-ready" for each message 4768; ends at the end of its standard input (the
//     updater then sees the messenger gone).
//   renewer_messenger_double <anything else>
//     a messenger started by the updater: appends "started" and its arguments to the file named
//     by UIHOST_RENEW_LOG (else standard output) and ends.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/window.h"
#include "renewer/renewer_link.h"

namespace {

using namespace velotrix;

void WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

intptr_t MainProc(platform::Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == renewer::kWmUpdateReady) WriteAll(1, "update-ready\n");
  return platform::DefWindowProc(window, message, wParam, lParam);
}

int Started(int argc, char** argv) {
  std::string text = "started";
  for (int i = 1; i < argc; ++i) text += std::string(" ") + argv[i];
  text += "\n";
  const char* log = std::getenv("UIHOST_RENEW_LOG");
  const int fd = log != nullptr ? ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : 1;
  if (fd < 0) return 2;
  WriteAll(fd, text);
  return 0;
}

int Serve() {
  Result<platform::LockFile> instance = renewer::HoldMessengerInstance();
  if (!instance.ok() || !instance->IsHeld()) return 1;
  platform::RegisterWindowClass(u"VelotrixMain", MainProc);
  platform::Hwnd window =
      platform::CreateWindow(u"VelotrixMain", u"Velotrix", 0, 0, 0, 100, 100, {}, nullptr);
  if (!renewer::CarryUpdateReadyProperty(window).ok()) return 1;
  WriteAll(1, "ready\n");
  std::atomic<bool> inputEnded{false};
  std::thread input([&] {
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    inputEnded = true;
    platform::PostMessage(window, platform::kWmClose, 0, 0);
  });
  platform::Message message;
  while (!inputEnded && platform::GetMessage(&message)) {
    if (message.message == platform::kWmClose) break;
    platform::DispatchMessage(message);
  }
  input.join();
  platform::DestroyWindow(window);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(
        "usage: renewer_messenger_double --serve\n"
        "       renewer_messenger_double [ARGUMENT...]\n"
        "Test double of the messenger for the updater's tests: holds the messenger's instance\n"
        "lock and carries the \"update ready\" property, or, started by the updater, appends\n"
        "\"started\" and its arguments to the file UIHOST_RENEW_LOG names (else the standard\n"
        "output).\n",
        stdout);
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]) == "--serve") {
    if (argc > 2) {
      std::fprintf(stderr,
                   "renewer_messenger_double: --serve takes no \"%s\" (--help shows the usage)\n",
                   argv[2]);
      return 2;
    }
    return Serve();
  }
  return Started(argc, argv);
}
