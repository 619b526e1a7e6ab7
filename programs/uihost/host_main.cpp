// velotrix-host: the stand-in for the messenger's user-interface program. It drives the whole
// client through the bus from commands on its standard input or in a script file, and prints
// what comes back on the result queue.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "host_commands.h"
#include "host_session.h"
#include "platform/crash_report.h"
#include "platform/deploy_settings.h"
#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "public/account_folder.h"
#include "public/edition.h"
#include "public/string_conversion.h"

namespace {

constexpr int kExitUsage = 2;

// A wrong argument: one line naming it, then where the usage is; the exit status.
int WrongArgument(const std::string& why) {
  std::cerr << "velotrix-host: " << why << " (--help shows the usage)\n";
  return kExitUsage;
}

void PrintUsage(std::ostream& out) {
  out << "usage: velotrix-host [--home DIR] [--server HOST:PORT] [--script FILE] "
         "[--stop-on-error]\n"
         "                     [--verbose] [--help] [LINK]\n"
         "  --home DIR          the data folder (sets VELOTRIX_HOME; a relative DIR is taken\n"
         "                      from the working folder)\n"
         "  --server HOST:PORT  the login server to use (stored in sys.db)\n"
         "  --script FILE       read the commands from FILE instead of the standard input\n"
         "  --stop-on-error     end the run at the first error line (a wrong line, a failed\n"
         "                      command, a wait that timed out or met a refusal, a failure told\n"
         "                      later); without it the run goes on\n"
         "  --verbose           name each message of the lines of what waits in the spool or\n"
         "                      was lost, by sender and time (never its text)\n"
         "  --help              show this text and end\n"
         "  LINK                a link of the URL handler (\"Velotrix:chat/?username=...\"), as\n"
         "                      the handler starts the messenger: its chat opens once logged in\n"
         "commands, one per line (\"#\" starts a comment):\n"
      << velotrix::host::HelpText()
      << "environment:\n"
         "  VELOTRIX_HOME       the data folder when --home is not given (relative: from the\n"
         "                      working folder); without either, per-user data goes under\n"
         "                      $XDG_DATA_HOME/velotrix (~/.local/share/velotrix), the machine's\n"
         "                      under $VELOTRIX_MACHINE_DIR or /var/lib/velotrix when writable,\n"
         "                      run-time files under $XDG_RUNTIME_DIR/velotrix\n"
         "  VELOTRIX_CONF       the settings file (keys, server addresses); without it,\n"
         "                      velotrix.conf beside the program\n"
         "  VELOTRIX_DEBUG=1    write the debug output to the standard error, every database\n"
         "                      statement among it (placeholders, never values); on for 1, yes\n"
         "                      or true, off otherwise\n"
         "  VELOTRIX_NETWORK_ALIVE=1\n"
         "                      count loopback as a network: without it a machine whose only\n"
         "                      interface is loopback (a test machine, a container) cannot log\n"
         "                      in, even to a server on 127.0.0.1\n"
         "exit status: 0 when every command did what it says; 1 when an error line was printed\n"
         "(a wrong line, a failed command, a refused login, an updater that failed...) or the\n"
         "settings or the data folder cannot be used; 2 for wrong arguments\n";
}

// The data folders in the system's own path form, which they must have to be used: a folder
// whose path holds "\\" or a name the code page cannot write, whose database files would get
// longer paths than SQLite opens, or that cannot be made, is refused with its reason before
// anything is stored.
velotrix::Status CheckDataFolders() {
  using velotrix::platform::Folder;
  const velotrix::platform::Paths paths = velotrix::platform::Paths::FromEnvironment();
  // First the folders whose checks make nothing, so that a refused folder is left unmade.
  const std::pair<Folder, const char*> kNamed[] = {
      {Folder::kUserData, "the per-user data folder"},
      {Folder::kMachineData, "the machine's data folder"},
      {Folder::kDocuments, "the documents folder"},
  };
  for (const auto& [folder, name] : kNamed) {
    velotrix::Result<std::string> text = paths.Text(folder);
    if (!text.ok()) return text.status().WithContext(name);
  }
  const char* home = std::getenv("VELOTRIX_HOME");
  if (velotrix::Status lengths =
          velotrix::host::CheckDatabasePathLengths(paths, home != nullptr ? home : "");
      !lengths.ok()) {
    return lengths;
  }
  // The programs' own folders: made or tightened so that nobody else may write them.
  if (velotrix::Status made = paths.PrepareOwnFolders(); !made.ok()) return made;
  // So are the editions' folders in the user's documents folder, which hold the accounts' folders
  // ("\Norvaldia\QZ2012\" -> "<documents>/Norvaldia").
  const std::u16string_view edition = velotrix::GetEditionFolderOf(velotrix::GetProductType());
  const size_t top = edition.find(u'\\', 1);
  velotrix::Result<std::string> documents = paths.Native(Folder::kDocuments);
  if (documents.ok() && top != std::u16string_view::npos) {
    // Folders only: the user's files saved there keep their modes.
    (void)velotrix::platform::TightenFolderTree(
        velotrix::platform::PathText::FromNative(
            *documents + "/" + velotrix::UnicodeToUtf8(edition.substr(1, top - 1))),
        velotrix::platform::NewEntries::kOwnerWritesOnly, velotrix::platform::Tighten::kFolders);
  }
  // The accounts' folders there, every edition's, are the user's alone: an earlier run may have
  // left them, and the folder that lists them, open to every user of the machine.
  if (documents.ok()) {
    for (int32_t product :
         {velotrix::kEditionChinese, velotrix::kEditionInner, velotrix::kEditionEnglish}) {
      // "\Norvaldia\QZ2012\" -> "<documents>/Norvaldia/QZ2012/users"; ASCII.
      std::string tree = velotrix::UnicodeToUtf8(velotrix::GetEditionFolderOf(product));
      std::replace(tree.begin(), tree.end(), '\\', '/');
      (void)velotrix::platform::CloseAccountFolders(velotrix::platform::PathText::FromNative(
          *documents + tree + velotrix::kAccountsFolderName));
    }
  }
  // These are made when missing; their errors name them.
  for (Folder folder : {Folder::kTemp, Folder::kRuntime}) {
    velotrix::Result<std::string> text = paths.Text(folder);
    if (!text.ok()) return text.status();
  }
  return velotrix::Status::Ok();
}

// The file can be read and holds the keys the messenger cannot run without: the databases' pass
// phrase, and the 32-character keys of the server's frames and of the web tokens.
velotrix::Status CheckSettings() {
  using velotrix::platform::RequireDeploySetting;
  const std::pair<const char*, size_t> kRequired[] = {
      {"db_passphrase", 0}, {"frame_key", 32}, {"web_token_key", 32}};
  for (const auto& [key, length] : kRequired) {
    if (velotrix::Status status = RequireDeploySetting(key, length); !status.ok()) return status;
  }
  return velotrix::Status::Ok();
}

// "127.0.0.1:4433" -> host and port; false for anything else.
bool SplitServer(std::string_view text, std::string* host, uint16_t* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= text.size()) return false;
  uint32_t number = 0;
  for (char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9' || number > 65535) return false;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  if (number == 0 || number > 65535) return false;
  *host = std::string(text.substr(0, colon));
  *port = static_cast<uint16_t>(number);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // First, before any thread: a crash says which signal and where, and still ends as it would.
  if (velotrix::Status report = velotrix::platform::InstallCrashReport("velotrix-host");
      !report.ok()) {
    std::cerr << "velotrix-host: crashes go unreported: " << report.message() << "\n";
  }
  std::string script;
  std::string link;
  std::string serverHost;
  uint16_t serverPort = 0;
  bool stopOnError = false;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool takesValue = arg == "--home" || arg == "--script" || arg == "--server";
    if (takesValue && i + 1 >= argc) return WrongArgument(std::string(arg) + " wants a value");
    if (arg == "--help" || arg == "-h") {
      PrintUsage(std::cout);
      return 0;
    } else if (arg == "--home") {
      if (argv[++i][0] == '\0') return WrongArgument("--home wants a folder");
      // Every folder of the data manager moves there; set before anything reads it.
      setenv("VELOTRIX_HOME", argv[i], 1);
    } else if (arg == "--stop-on-error") {
      stopOnError = true;
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (arg == "--script") {
      script = argv[++i];
    } else if (arg == "--server") {
      if (!SplitServer(argv[++i], &serverHost, &serverPort)) {
        return WrongArgument("--server wants HOST:PORT, not \"" + std::string(argv[i]) + "\"");
      }
    } else if (arg.starts_with("-")) {
      return WrongArgument("unknown argument \"" + std::string(arg) + "\"");
    } else if (!link.empty()) {
      return WrongArgument("one link only, not also \"" + std::string(arg) + "\"");
    } else {
      link = arg;
    }
  }

  // The data folder as an absolute path, for this process and the programs it starts: the library
  // refuses a relative one, which would name another folder from each working folder.
  if (const char* home = std::getenv("VELOTRIX_HOME"); home != nullptr && home[0] != '\0') {
    velotrix::Result<std::string> absolute = velotrix::platform::AbsoluteFromWorkingFolder(home);
    if (!absolute.ok()) {
      std::cerr << "velotrix-host: the data folder \"" << home << "\": " << absolute.message()
                << "\n";
      return kExitUsage;
    }
    setenv("VELOTRIX_HOME", absolute->c_str(), 1);
  }

  std::istringstream file;
  if (!script.empty()) {
    velotrix::Result<std::string> text =
        velotrix::platform::ReadWholeFile(velotrix::platform::PathText::FromNative(script));
    if (!text.ok()) {
      std::cerr << "velotrix-host: cannot read the script \"" << script << "\": " << text.message()
                << "\n";
      return kExitUsage;
    }
    file.str(*text);
  }

  // Without its settings the messenger has no keys and no server: said at once, naming the file
  // and the key.
  if (velotrix::Status settings = CheckSettings(); !settings.ok()) {
    std::cerr << "velotrix-host: " << settings.message()
              << " (VELOTRIX_CONF names the file; else velotrix.conf beside the program)\n";
    return velotrix::host::kExitFailed;
  }
  if (velotrix::Status folders = CheckDataFolders(); !folders.ok()) {
    std::cerr << "velotrix-host: " << folders.message() << "\n";
    return velotrix::host::kExitFailed;
  }

  // Errors go with the results: the standard error carries the debug output (VELOTRIX_DEBUG).
  velotrix::host::HostSession session(std::cout, std::cout);
  velotrix::Status started = session.Start(serverHost, serverPort);
  if (!started) {
    std::cerr << "velotrix-host: " << started.message() << "\n";
    return velotrix::host::kExitFailed;
  }
  if (stopOnError) session.StopAtFirstError();
  if (verbose) session.NameEachUnstoredMessage();
  if (!link.empty()) session.OpenLinkOnceLoggedIn(link);
  return session.Run(script.empty() ? static_cast<std::istream&>(std::cin) : file);
}
