// The registration entry points of one control build, with the registry and the control file's
// path passed in: the URL scheme of the build (none for the 64-bit build) and the class
// registration. One call at a time.
#pragma once

#include <string>
#include <string_view>

#include "module_registration.h"
#include "reg_helpers.h"
#include "webpeg/webpeg.h"

namespace velotrix::webpeg {

// The URL scheme's program, in the control file's folder.
inline constexpr char16_t kHandlerProgramName[] = u"hookline";

class WebpegModule {
 public:
  // `registry` must outlive the object; `modulePath` is the control file's path text (empty when
  // unknown or not a path of the system: nothing can be registered then).
  WebpegModule(const ControlIdentity& identity, RegistryKeys& registry, std::u16string modulePath)
      : identity_(identity), registry_(registry), modulePath_(std::move(modulePath)) {}

  // Deletes the scheme's tree, registers the scheme again, then the class registration in
  // `scope`: S_OK; SELFREG_E_CLASS when the class registration fails; else
  // E_URL_SCHEME_NOT_REGISTERED when the build has a scheme that could not be registered (the
  // class stays registered). Without a module path E_BAD_MODULE_PATH, and nothing is written or
  // deleted.
  HRESULT RegisterServer(RegistrationScope scope = RegistrationScope::kMachine);
  // Deletes the scheme's tree, its desktop entry and its line of the user's default-handler list
  // (RemoveSchemeDefault; a failure there is told on the debug output only), then the class
  // registration: S_OK or SELFREG_E_CLASS.
  HRESULT UnregisterServer(RegistrationScope scope = RegistrationScope::kMachine);
  // The class registration goes to the user's classes when `commandLine` is "user" (ASCII case
  // ignored, the whole text; nullptr is no text). With `install`, RegisterServer, with what it
  // would overwrite saved first (RegistrationBackup) and put back when it fails, so that an
  // earlier registration stays as it was (SELFREG_E_CLASS, nothing written, when that cannot be
  // saved; E_BAD_MODULE_PATH, nothing touched, without a module path); else UnregisterServer.
  HRESULT Install(bool install, const char16_t* commandLine);

  // The control file's folder with its trailing "\"; empty when the path has no "\".
  std::u16string ModuleDir() const;

 private:
  const ControlIdentity& identity_;
  RegistryKeys& registry_;
  const std::u16string modulePath_;
};

}  // namespace velotrix::webpeg
