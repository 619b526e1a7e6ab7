// The entry points of one control build; the build names its identity with
// VELOTRIX_WEBPEG_IDENTITY (kWebpegIdentity, kWebpegIntlIdentity or kWebpeg64Identity).
#include <memory>
#include <new>
#include <type_traits>

#include "module_path.h"
#include "platform/debug_output.h"
#include "platform/export.h"
#include "webpeg/webpeg.h"
#include "webpeg_ctrl.h"
#include "webpeg_module.h"

#ifndef VELOTRIX_WEBPEG_IDENTITY
#error "VELOTRIX_WEBPEG_IDENTITY names the build's identity"
#endif

namespace velotrix::webpeg {
namespace {

constexpr const ControlIdentity& kIdentity = VELOTRIX_WEBPEG_IDENTITY;

// Runs a registration step on the user's registry, its changes written once at its end (a
// registry batch), so that no reader and no kill part of the way meets half of them; nothing is
// thrown to the loader.
template <typename Step>
HRESULT WithModule(Step step) noexcept {
  try {
    Result<std::unique_ptr<StoreRegistryKeys>> registry = OpenUserRegistry();
    if (!registry.ok()) {
      platform::DebugOutput("webpeg: " + registry.message() + "\n");
      return SELFREG_E_CLASS;
    }
    (*registry)->BeginBatch();
    WebpegModule module(kIdentity, **registry, GetModulePath());
    const HRESULT result = step(module);
    if (Status written = (*registry)->CommitBatch(); !written.ok()) {
      platform::DebugOutput("webpeg: " + written.message() + "\n");
      return Failed(result) ? result : SELFREG_E_CLASS;
    }
    return result;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace
}  // namespace velotrix::webpeg

using velotrix::webpeg::Guid;
using velotrix::webpeg::HRESULT;
using velotrix::webpeg::WebpegModule;

extern "C" {

VELOTRIX_EXPORT HRESULT DllCanUnloadNow() { return velotrix::webpeg::CanUnloadNow(); }

VELOTRIX_EXPORT HRESULT DllGetClassObject(const Guid& classId, const Guid& iid, void** object) {
  return velotrix::webpeg::GetClassObject(velotrix::webpeg::kIdentity, classId, iid, object);
}

VELOTRIX_EXPORT HRESULT DllRegisterServer() {
  return velotrix::webpeg::WithModule([](WebpegModule& module) { return module.RegisterServer(); });
}

VELOTRIX_EXPORT HRESULT DllUnregisterServer() {
  return velotrix::webpeg::WithModule(
      [](WebpegModule& module) { return module.UnregisterServer(); });
}

VELOTRIX_EXPORT HRESULT DllInstall(int install, const char16_t* commandLine) {
  return velotrix::webpeg::WithModule(
      [&](WebpegModule& module) { return module.Install(install != 0, commandLine); });
}

}  // extern "C"

static_assert(
    std::is_same_v<decltype(&DllCanUnloadNow), velotrix::webpeg::DllCanUnloadNowFunction>);
static_assert(
    std::is_same_v<decltype(&DllGetClassObject), velotrix::webpeg::DllGetClassObjectFunction>);
static_assert(
    std::is_same_v<decltype(&DllRegisterServer), velotrix::webpeg::DllRegisterServerFunction>);
static_assert(
    std::is_same_v<decltype(&DllUnregisterServer), velotrix::webpeg::DllUnregisterServerFunction>);
static_assert(std::is_same_v<decltype(&DllInstall), velotrix::webpeg::DllInstallFunction>);
