// renewer: the updater. The messenger starts it with the target version, the mode and the full
// flag as its arguments.
#include <string>

#include "public/string_conversion.h"
#include "renewer_app.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return velotrix::renewer::RunRenewer(velotrix::Utf8ToUnicode(line), {});
}
