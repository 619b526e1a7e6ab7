// The desktop side of a URL scheme's registration: a desktop entry that starts the scheme's
// handler program with the link as its one argument, in the applications folder of Paths, made
// the user's default handler of "x-scheme-handler/<scheme>" by xdg-mime when it is installed.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace velotrix::webpeg {

// The mode of the files the desktop reads that a registration writes (the entry, the
// default-handler list): others read them, only the user writes them.
inline constexpr uint32_t kDesktopFileMode = 0644;

// The entry's file name: u"Velotrix-en" -> "velotrix-url-velotrix-en.desktop". An error for a
// text that is not a URL scheme (a letter, then letters, digits, "+", "-" and ".").
Result<std::string> SchemeDesktopFileName(std::u16string_view scheme);

// The entry's text for the handler program `handlerNative` (an absolute native path): its Exec
// line quotes the path by the desktop-entry rules and passes the link as one argument (%u).
// An error for a relative path (it would be looked up in PATH) or one holding a control character
// or invalid UTF-8 (an entry line cannot carry it).
//   "/opt/v x/hookline" -> Exec="/opt/v x/hookline" %u
Result<std::string> SchemeDesktopEntry(std::u16string_view scheme, std::string_view handlerNative);

// Writes the entry for `handlerPath` (a path text), mode kDesktopFileMode, into the applications
// folder (created when missing, with no group or other write) and, when xdg-mime is in PATH,
// runs `xdg-mime default <entry> x-scheme-handler/<scheme in lower case>` and waits for it: the
// folders of the default-handler list that are missing are made first, mode 0700, and xdg-mime
// runs with 022 added to the umask, so that nothing it writes is more open than 0644. An error
// when the entry cannot be written, xdg-mime fails, or the list (DefaultHandlerListFile) does not
// name the entry as the scheme's default afterwards (xdg-mime ends with 0 when it could not
// write it), the last two naming what the list holds:
//   "xdg-mime default x-scheme-handler/velotrix did not make velotrix-url-velotrix.desktop the
//   default: \"/home/a/.config/mimeapps.list\" names other.desktop the default"
//   "... ended with 1: \"/home/a/.config/mimeapps.list\" names no default for it"
Status InstallSchemeHandler(std::u16string_view scheme, std::u16string_view handlerPath);

// Deletes the scheme's entry; success when there is none. The user's default-handler list keeps
// its line (RemoveSchemeDefault takes it away).
Status RemoveSchemeHandler(std::u16string_view scheme);

// The native path of the scheme's entry in the applications folder of Paths (nothing is made).
//   u"Velotrix", VELOTRIX_HOME=/h -> "/h/applications/velotrix-url-velotrix.desktop"
Result<std::string> SchemeDesktopFile(std::u16string_view scheme);

// The user's default-handler list that xdg-mime writes: "$XDG_CONFIG_HOME/mimeapps.list", else
// "$HOME/.config/mimeapps.list". An error when neither variable is set.
Result<std::string> DefaultHandlerListFile();

// Takes the scheme's entry out of the user's default-handler list: in its section
// "[Default Applications]", the line "x-scheme-handler/<scheme in lower case>=..." loses the
// entry's name, and goes when it named nothing else; a line naming other handlers only stays as it
// is, every other byte of the file too. Success when the list or the line is missing; an error
// when the list cannot be read or written.
//   "x-scheme-handler/velotrix=velotrix-url-velotrix.desktop\n" -> the line goes
//   "x-scheme-handler/velotrix=other.desktop;velotrix-url-velotrix.desktop;\n"
//     -> "x-scheme-handler/velotrix=other.desktop;\n"
Status RemoveSchemeDefault(std::u16string_view scheme);

}  // namespace velotrix::webpeg
