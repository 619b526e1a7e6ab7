// Test helper: calls a browser control's DllInstall in a program of its own, as an installer does
// (the system's registration tool with /i), so that road tests see what it leaves under the umask
// and in the environment they give it.
//   webpeg_dll_install CONTROL_FILE [COMMAND_LINE]
// Exit status: 0 when DllInstall(1, COMMAND_LINE) returned S_OK, 1 when it returned a failure
// (printed as 0xXXXXXXXX), 2 for a wrong command line or a file that cannot be loaded.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "platform/text_encoding.h"
#include "webpeg/webpeg.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(
        "usage: webpeg_dll_install CONTROL_FILE [COMMAND_LINE]\n"
        "Test helper: loads the control and calls DllInstall(1, COMMAND_LINE) (\"user\" registers\n"
        "for the user's classes; none, for the machine's). exit status: 0 for S_OK, 1 for a\n"
        "failure (printed), 2 for a wrong command line or a file that cannot be loaded\n",
        stdout);
    return 0;
  }
  if (argc < 2 || argc > 3) {
    std::fputs("webpeg_dll_install: wants CONTROL_FILE [COMMAND_LINE] (--help shows the usage)\n",
               stderr);
    return 2;
  }
  if (argv[1][0] == '-') {
    std::fprintf(stderr, "webpeg_dll_install: unknown argument \"%s\" (--help shows the usage)\n",
                 argv[1]);
    return 2;
  }
  void* control = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (control == nullptr) {
    std::fprintf(stderr, "webpeg_dll_install: %s\n", ::dlerror());
    return 2;
  }
  auto install = reinterpret_cast<velotrix::webpeg::DllInstallFunction>(
      ::dlsym(control, velotrix::webpeg::kDllInstall));
  if (install == nullptr) return 2;
  const std::u16string commandLine =
      argc == 3 ? velotrix::platform::Utf8ToUtf16(argv[2]).value_or(u"") : u"";
  const velotrix::webpeg::HRESULT result = install(1, argc == 3 ? commandLine.c_str() : nullptr);
  ::dlclose(control);
  if (result == velotrix::webpeg::S_OK) return 0;
  std::fprintf(stderr, "webpeg_dll_install: DllInstall returned 0x%08X\n",
               static_cast<unsigned>(result));
  return 1;
}
