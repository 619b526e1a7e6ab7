// hookline: the URL-protocol handler. The browser starts it with the link as its one argument.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "hookline_app.h"

namespace {

constexpr char kUsage[] =
    "usage: hookline LINK\n"
    "The URL handler, as the browser starts it with a link of the messenger's scheme:\n"
    "  Velotrix:chat/?username=NAME[&domain=...&domain_user_id=...&product_id=...]\n"
    "                    open the chat with that contact in the messenger\n"
    "  Velotrix:group/?groupid=ID   open the group's window\n"
    "  Velotrix:open/    start the messenger unless it runs\n"
    "It asks the running messenger over its pipe, lets the user choose the account when more\n"
    "than one is logged in, or starts the messenger with the link.\n"
    "  --help            show this text and end\n"
    "environment:\n"
    "  VELOTRIX_CONF     the settings file (messenger_program: the messenger it starts); without\n"
    "                    it, velotrix.conf beside the program\n"
    "  VELOTRIX_HOME     the data folder whose messenger it looks for\n";

}  // namespace

int main(int argc, char** argv) {
  // Before anything: a question about the program creates no folder and starts nothing.
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::vector<std::string> args(argv, argv + argc);
  return velotrix::hookline::RunHookline(args, {});
}
