// renewer: the updater. The messenger starts it with the target version, the mode and the full
// flag as its arguments.
#include <cstdio>
#include <string>
#include <string_view>

#include "public/string_conversion.h"
#include "renewer_app.h"

namespace {

// Keep the modes, the argument order and the exit statuses in step with ParseRenewerCommandLine,
// the frame and kExitUpdateFailed; nothing ties this text to them.
constexpr char kUsage[] =
    "usage: renewer VERSION MODE FULL\n"
    "The updater, as the messenger starts it (velotrix-host's update command): it reads the\n"
    "settings the messenger wrote for it (Renewdate.ini in its private run-time folder), fetches\n"
    "the version list and updates towards VERSION, then starts the messenger again.\n"
    "  VERSION           the target version (\"2.0.25.0\")\n"
    "  MODE              0 install, 1 download quietly, 2 ask first, 3 install what is staged,\n"
    "                    4 only tell of a new version, 5 download with the window shown\n"
    "  FULL              1: fetch and run the full installer; 0: file by file\n"
    "  --help            show this text and end\n"
    "environment:\n"
    "  VELOTRIX_CONF     the settings file (update_public_key, update_ca_file,\n"
    "                    messenger_program); without it, velotrix.conf beside the program\n"
    "  VELOTRIX_HOME     the data folder, where downloads are staged\n"
    "  VELOTRIX_DEBUG=1  write the debug output to the standard error (on for 1, yes or true)\n"
    "Nobody answers its windows here: a message box writes its text to the standard error and\n"
    "counts as answered with OK; the pop-up of mode 2 closes itself after ten seconds.\n"
    "exit status: 0 when done, nothing was to do, or the user gave up or declined; 1 when the\n"
    "update failed or was refused (the reason on the standard error)\n";

}  // namespace

int main(int argc, char** argv) {
  // Before anything: a question about the program takes no lock and waits for nothing.
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  // The empty options leave the choice of folders and the rest to ResolveOptions, and the result
  // becomes the process's exit status.
  return velotrix::renewer::RunRenewer(velotrix::Utf8ToUnicode(line), {});
}
