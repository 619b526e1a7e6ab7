// pluginregistrar: registers the browser plug-in and the browser controls once per start of the
// system. Its command line is ignored, but for --help and an option it does not know.
#include <cstdio>
#include <string_view>

#include "plugin_registrar.h"

namespace {

constexpr char kUsage[] =
    "usage: pluginregistrar\n"
    "Once per start of the system, for the Chinese editions: records the browser plug-in in the\n"
    "user's registry (a volatile key, also the mark of the work done) and registers the two\n"
    "browser controls beside it with regtool. Other words are ignored; an option (\"-...\") but\n"
    "--help is a wrong argument, and nothing is registered.\n"
    "  --help            show this text and end\n"
    "environment:\n"
    "  VELOTRIX_HOME     the data folder that holds the registry hives\n"
    "exit status: 0; 2 for a wrong argument\n";

}  // namespace

int main(int argc, char** argv) {
  // Before anything: a question about the program, or a wrong argument, writes no key and starts
  // nothing.
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') {
      std::fprintf(stderr, "pluginregistrar: unknown argument \"%s\" (--help shows the usage)\n",
                   argv[i]);
      return 2;
    }
  }
  velotrix::webpeg::RegisterBrowserPlugins();
  return 0;
}
