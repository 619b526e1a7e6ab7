// pluginregistrar: registers the browser plug-in and the browser controls once per start of the
// system. Its command line is ignored, but for --help.
#include <cstdio>
#include <string_view>

#include "plugin_registrar.h"

namespace {

constexpr char kUsage[] =
    "usage: pluginregistrar\n"
    "Once per start of the system, for the Chinese editions: records the browser plug-in in the\n"
    "user's registry (a volatile key, also the mark of the work done) and registers the two\n"
    "browser controls beside it with regtool. Any other argument is ignored.\n"
    "  --help            show this text and end\n"
    "environment:\n"
    "  VELOTRIX_HOME     the data folder that holds the registry hives\n";

}  // namespace

int main(int argc, char** argv) {
  // Before anything: a question about the program writes no key and starts nothing.
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  velotrix::webpeg::RegisterBrowserPlugins();
  return 0;
}
