// The updater's run: its command line, the single-instance guard, the settings read once, the
// two UI packages, the main window and the message loop. Runs on the calling thread, which
// becomes the user-interface thread.
#pragma once

#include <string>

#include "main_frame.h"
#include "renewer_options.h"

namespace velotrix::renewer {

// The command line as one string (the program's name left out): the version before the first
// blank; the mode is the leading number of the next word and the full flag that of the word after
// it; with only one word after the version, the mode is 0 and that word gives the full flag.
//   u"2.0.25.0 1 0" -> {u"2.0.25.0", 1, 0};  u"2.0.25.0 5" -> {u"2.0.25.0", 0, 5};
//   u"2.0.25.0" -> {u"", 0, 2}
RenewerRun ParseRenewerCommandLine(std::u16string_view commandLine);

// Runs the updater: 0 for an empty command line or a second updater of the edition (which brings
// the first one forward and logs that it did); kExitUpdateFailed, with the reason logged, when the
// updater cannot run
// (its lock, folders or UI packages); otherwise the quit message's exit code: kExitUpdateFailed
// when the update failed or was refused, else 0 (done, downloaded, or given up by the user).
int RunRenewer(std::u16string_view commandLine, RenewerOptions options);

}  // namespace velotrix::renewer
