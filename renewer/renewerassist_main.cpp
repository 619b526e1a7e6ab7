// renewerassist: finishes an update whose files the updater could not replace. The updater
// starts it with the staging folder + "/bin" as its one argument.
#include <string>

#include "assist.h"
#include "platform/path_text.h"

int main(int argc, char** argv) {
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
