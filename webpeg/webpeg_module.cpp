#include "webpeg_module.h"

#include "desktop_entry.h"
#include "platform/debug_output.h"
#include "registration_backup.h"

namespace velotrix::webpeg {
namespace {

bool IsUserSwitch(const char16_t* commandLine) {
  if (commandLine == nullptr) return false;
  const std::u16string_view text(commandLine);
  constexpr std::u16string_view kUser = u"user";
  if (text.size() != kUser.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const char16_t lower = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
    if (lower != kUser[i]) return false;
  }
  return true;
}

}  // namespace

std::u16string WebpegModule::ModuleDir() const {
  const size_t cut = modulePath_.rfind(u'\\');
  if (cut == std::u16string::npos) return u"";
  return modulePath_.substr(0, cut + 1);
}

HRESULT WebpegModule::RegisterServer(RegistrationScope scope) {
  // Classes without their file, and no scheme: nothing is written rather than that.
  if (modulePath_.empty()) return E_BAD_MODULE_PATH;
  UnregisterUrlScheme(registry_, identity_.urlScheme);
  const std::u16string folder = ModuleDir();
  // Without the folder the program's name alone would be looked up wherever the browser runs.
  const std::u16string handler = folder.empty() ? u"" : folder + kHandlerProgramName;
  const bool schemeFailed =
      !identity_.urlScheme.empty() &&
      RegisterUrlScheme(registry_, identity_.urlScheme, handler, 0) == kUrlSchemeFailed;
  if (!RegisterModule(registry_, identity_, modulePath_, scope)) return SELFREG_E_CLASS;
  // Links of the scheme would reach no handler: a registration that must not pass for done.
  return schemeFailed ? E_URL_SCHEME_NOT_REGISTERED : S_OK;
}

HRESULT WebpegModule::UnregisterServer(RegistrationScope scope) {
  UnregisterUrlScheme(registry_, identity_.urlScheme);
  if (!identity_.urlScheme.empty()) {
    // A line left behind would name an entry that is gone; one naming another handler stays.
    Status forgotten = RemoveSchemeDefault(identity_.urlScheme);
    if (!forgotten.ok()) {
      platform::DebugOutput("webpeg: mimeapps.list: " + forgotten.message() + "\n");
    }
  }
  return UnregisterModule(registry_, identity_, scope) ? S_OK : SELFREG_E_CLASS;
}

HRESULT WebpegModule::Install(bool install, const char16_t* commandLine) {
  const RegistrationScope scope =
      IsUserSwitch(commandLine) ? RegistrationScope::kUser : RegistrationScope::kMachine;
  if (!install) return UnregisterServer(scope);
  if (modulePath_.empty()) return E_BAD_MODULE_PATH;
  // A failed install is undone by putting back what it overwrote: taking its keys and files away
  // would take away an earlier registration that worked (another copy's, or regtool's).
  Result<RegistrationBackup> backup = RegistrationBackup::Save(registry_, identity_, scope);
  if (!backup.ok()) {
    platform::DebugOutput("webpeg: install not begun: what it would overwrite cannot be saved: " +
                          backup.message() + "\n");
    return SELFREG_E_CLASS;
  }
  const HRESULT result = RegisterServer(scope);
  if (Failed(result)) {
    const Status restored = backup->Restore();
    if (!restored.ok()) {
      platform::DebugOutput(
          "webpeg: putting back what the install overwrote failed: " + restored.message() + "\n");
    }
  }
  return result;
}

}  // namespace velotrix::webpeg
