// hookline: the URL-protocol handler. The browser starts it with the link as its one argument.
#include <string>
#include <vector>

#include "hookline_app.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return velotrix::hookline::RunHookline(args, {});
}
