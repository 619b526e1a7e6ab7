// The URL handler's run: the link from the command line, the "open" verb (find or start the
// messenger) and, for every other verb, the account chooser with its message loop. Runs on the
// calling thread, which becomes the user-interface thread.
#pragma once

#include <string>
#include <vector>

namespace velotrix::hookline {

struct HooklineOptions {
  // The messenger program (native path). Empty: the deployment setting "messenger_program" when
  // set, else GetMessengerExePath().
  std::string messengerProgram;
};

// Exit codes: 1 when "open" found the messenger running; otherwise the quit message's value (0),
// and 0 for no link, a refused link, or a UI package that cannot be loaded. No link, a link empty
// once decoded and a refused link are each told in one line on the standard error, with the
// reason.
// `args` is the command line as main gets it; args[1] is the link.
int RunHookline(const std::vector<std::string>& args, const HooklineOptions& options);

}  // namespace velotrix::hookline
