// renewerassist: finishes an update whose files the updater could not replace. The updater
// starts it with the staging folder + "/bin" as its one argument.
#include <cstdio>
#include <string>
#include <string_view>

#include "assist.h"
#include "platform/path_text.h"

namespace {

constexpr char kUsage[] =
    "usage: renewerassist STAGED_BIN_FOLDER\n"
    "Finishes an update whose files the updater could not replace, as the updater starts it\n"
    "with its staging folder + \"/bin\": it waits for the updater to end, moves the staged files\n"
    "into the installation and starts the messenger.\n"
    "  --help            show this text and end\n"
    "environment:\n"
    "  VELOTRIX_CONF     the settings file (messenger_program); without it, velotrix.conf\n"
    "                    beside the program\n"
    "  VELOTRIX_HOME     the data folder that holds the staging folder\n"
    "exit status: 0 when every staged file is in place (or no folder was given); 1 otherwise\n";

}  // namespace

int main(int argc, char** argv) {
  // Before anything: a question about the program moves nothing and starts nothing.
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  if (line.empty()) return 0;
  // The argument is a native path; the assistant cuts it in the system's form.
  velotrix::Result<std::u16string> path = velotrix::platform::WideFromNativePath(line);
  if (!path.ok()) return 1;
  return velotrix::renewer::RunRenewerAssist(*path, {});
}
