#include "hookline_app.h"

#include <algorithm>
#include <string_view>

#include "choose_account_window.h"
#include "hookline/link_text.h"
#include "hookline/platform_pipe.h"
#include "platform/debug_output.h"
#include "platform/deploy_settings.h"
#include "platform/path_text.h"
#include "platform/shell.h"
#include "platform/window_property.h"
#include "public/edition.h"
#include "public/string_conversion.h"
#include "public/text_helpers.h"
#include "skinweave/skinweave.h"

namespace velotrix::hookline {
namespace {

constexpr char16_t kWindowTitle[] = u"Hookline";  // string 103
constexpr char16_t kWindowClass[] = u"HOOKLINE";  // string 109

std::string MessengerProgram(const HooklineOptions& options) {
  if (!options.messengerProgram.empty()) return options.messengerProgram;
  std::string configured = platform::DeploySetting("messenger_program");
  if (!configured.empty()) return configured;
  return platform::NativePathFromWide(GetMessengerExePath()).value_or("");
}

// The messenger gets the link as its one argument: the link text without its opening quote.
void StartMessenger(const std::string& program, std::u16string_view link) {
  if (program.empty()) return;
  std::vector<std::string> argv{program};
  if (!link.empty()) {
    if (link.front() == u'"') link.remove_prefix(1);
    argv.push_back(UnicodeToUtf8(link));
  }
  (void)platform::SpawnDetached(argv);  // a messenger that cannot be started is not reported
}

// The link as the user gave it, for one line of text: quoted and escaped so that the line maps
// back to it (EscapeControlBytes), its first kShownChars bytes cut at a character's start.
std::string Shown(std::string_view link) {
  constexpr size_t kShownChars = 60;
  size_t shown = std::min(link.size(), kShownChars);
  // A UTF-8 character cut in two would show as the escapes of its bytes.
  for (size_t back = 0; back < 3 && shown < link.size() && shown > 0 &&
                        (static_cast<unsigned char>(link[shown]) & 0xC0) == 0x80;
       ++back) {
    --shown;
  }
  std::string text = QuoteEscapedBytes(link.substr(0, shown));
  if (shown < link.size()) text.insert(text.size() - 1, "...");
  return text;
}

}  // namespace

int RunHookline(const std::vector<std::string>& args, const HooklineOptions& options) {
  if (args.size() < 2) {
    platform::WriteErrorLine("no link to open (usage: hookline LINK)");
    return 0;
  }
  // The browser's command line quotes the link; the decoding expects it so.
  const std::u16string rawLink = Utf8ToUnicode(args[1]);
  const std::u16string linkText = LinkTextOfCommandLine(u"\"" + rawLink + u"\"");
  // Refused links end the run as the empty one does, with exit code 0, but never unexplained.
  if (linkText.empty()) {
    platform::WriteErrorLine("nothing to open: the link " + Shown(args[1]) +
                             " is empty once decoded (an escaped zero byte, %00, ends it)");
    return 0;
  }
  if (const std::string why = WhyLinkIsRefused(linkText); !why.empty()) {
    platform::WriteErrorLine("link refused: " + Shown(args[1]) + ": " + why);
    return 0;
  }
  const std::u16string verb = VerbOfLink(linkText);
  const std::string program = MessengerProgram(options);

  if (verb == u"open") {
    if (platform::AnyWindowHasProperty(MessengerWindowProperty())) return 1;
    StartMessenger(program, u"");
    return 0;
  }

  const int32_t language = GetUILanguage();
  skinweave::Package* package =
      LoadUI(u"Hookline", language, 1, GetLanguageSuffix(language).c_str());
  if (package == nullptr) return 0;

  ChooseAccountOptions chooserOptions;
  chooserOptions.linkText = linkText;
  chooserOptions.rawLink = rawLink;
  chooserOptions.verb = verb;
  chooserOptions.package = package;
  chooserOptions.startMessenger = [program](std::u16string_view link) {
    StartMessenger(program, link);
  };
  auto window = std::make_unique<ChooseAccountWindow>(std::move(chooserOptions));
  window->RegisterWindowClass(kWindowClass);
  int exitCode = 0;
  if (window->Create(kWindowClass, kWindowTitle, platform::kWsOverlappedWindow,
                     platform::kUseDefault, platform::kUseDefault, platform::kUseDefault,
                     platform::kUseDefault, Hwnd{}) == 1) {
    platform::Message message;
    while (platform::GetMessage(&message)) platform::DispatchMessage(message);
    exitCode = static_cast<int>(message.wParam);
  }
  // A window that could not be made ends the run instead of waiting in the loop.
  window.reset();
  ReleaseStyle(package);
  ReleaseCommonPackage();
  return exitCode;
}

}  // namespace velotrix::hookline
