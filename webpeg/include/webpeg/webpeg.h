// The browser control that web pages create to find the installation: its interface, the
// identities of its three builds (webpeg.so, webpegintl.so, webpeg64.so), and the entry points
// each build exports, as a loader finds them with dlsym. Constants only; no threading rule.
#pragma once

#include <cstdint>
#include <string_view>

#include "webpeg/com.h"

namespace velotrix::webpeg {

// The control's dual interface (`IWebpegCtrl64` in the 64-bit build, with its own id): the two
// page-lifecycle methods of a server-side script host.
class IWebpegCtrl : public IUnknown {
 public:
  // Takes the page's Request, Response, Server, Session and Application from `piUnk`'s scripting
  // context and holds them. E_POINTER for nullptr; the error of the query or of the first getter
  // that fails, holding none of them then.
  virtual HRESULT OnStartPage(IUnknown* piUnk) = 0;
  // Lets the page's intrinsics go. S_OK.
  virtual HRESULT OnEndPage() = 0;

 protected:
  ~IWebpegCtrl() = default;
};

// Dispatch ids of the two methods, as the type library gives them.
inline constexpr int32_t kDispIdOnStartPage = 0x60020000;
inline constexpr int32_t kDispIdOnEndPage = 0x60020001;

// What tells one build from another: its names, its GUIDs and the URL scheme it registers.
struct ControlIdentity {
  std::u16string_view moduleName;  // the AppID text: u"WebpegIntl"
  std::u16string_view typeLibraryName;
  Guid libraryId;
  Guid controlClassId;
  Guid dualInterfaceId;
  Guid eventInterfaceId;
  Guid componentRegistrarClassId;
  Guid applicationId;
  std::u16string_view versionedProgId;  // u"WebpegIntl.WebpegCtrl.1"
  std::u16string_view progId;           // u"WebpegIntl.WebpegCtrl"
  std::u16string_view classDescription;
  std::u16string_view urlScheme;  // empty: the build registers no URL scheme
};

inline constexpr ControlIdentity kWebpegIdentity{
    u"Webpeg",
    u"WebpegLib",
    GuidFromText("{2D7C7D35-6FB0-4903-8F72-E68D8D822601}"),
    GuidFromText("{B4A3493F-8EC9-4892-B512-D3915930BBDA}"),
    GuidFromText("{4DB9E9CA-A627-4EA4-BD0D-15D31C2B0089}"),
    GuidFromText("{CA1883FA-7DEA-4B2D-94DC-86ECC7AC936E}"),
    GuidFromText("{65189374-4AAC-4DB6-86A0-B67D881D4BA9}"),
    GuidFromText("{FC7C96F6-8604-419D-B32E-807A8EBB28B8}"),
    u"Webpeg.WebpegCtrl.1",
    u"Webpeg.WebpegCtrl",
    u"WebpegCtrl Class",
    u"Velotrix",
};

inline constexpr ControlIdentity kWebpegIntlIdentity{
    u"WebpegIntl",
    u"WebpegIntlLib",
    GuidFromText("{FD6373F2-4525-4BB6-A92F-80785B45B99C}"),
    GuidFromText("{2B9918F2-BD1F-450F-8A67-B964D88D5505}"),
    GuidFromText("{E03ED70F-3D24-46A7-B9EE-80DE7EFA4753}"),
    GuidFromText("{7EF1E3BE-7396-4CB3-A80B-CC8DC88F0CB7}"),
    GuidFromText("{003D5699-017B-4A03-9F1E-7120E932AA5A}"),
    GuidFromText("{389B25D1-63CD-4903-9FEF-63B329B512F3}"),
    u"WebpegIntl.WebpegCtrl.1",
    u"WebpegIntl.WebpegCtrl",
    u"WebpegCtrl Class",
    u"Velotrix-en",
};

inline constexpr ControlIdentity kWebpeg64Identity{
    u"Webpeg64",
    u"Webpeg64Lib",
    GuidFromText("{B4BA17C2-9330-4565-A967-39C8A0C1D644}"),
    GuidFromText("{64DE9385-D81A-4B04-9094-4634DF3D6A0F}"),
    GuidFromText("{B4495699-9274-4986-996A-E28F4544A00A}"),
    GuidFromText("{96F2AB35-0337-4E80-ABB3-E0EF03DCD870}"),
    GuidFromText("{158BECD0-CB2F-4FCF-8898-C6C3D7700906}"),
    GuidFromText("{204549F6-C8F2-44EF-B7D1-CA19F92FE025}"),
    u"Webpeg64.WebpegCtrl64.1",
    u"Webpeg64.WebpegCtrl64",
    u"WebpegCtrl64 Class",
    u"",
};

// The exported entry points of each build (extern "C"), by name and type.
//   DllCanUnloadNow: S_OK when no object of the module lives and no lock is held, else S_FALSE.
//   DllGetClassObject: the class factory of the control class, asked for `iid`;
//     CLASS_E_CLASSNOTAVAILABLE for any other class.
//   DllRegisterServer / DllUnregisterServer: S_OK, or the failure of the module's registration.
//   DllInstall: with `install` registers (per user when `commandLine` is "user", in any case),
//     else unregisters.
using DllCanUnloadNowFunction = HRESULT (*)();
using DllGetClassObjectFunction = HRESULT (*)(const Guid& classId, const Guid& iid, void** object);
using DllRegisterServerFunction = HRESULT (*)();
using DllUnregisterServerFunction = HRESULT (*)();
using DllInstallFunction = HRESULT (*)(int install, const char16_t* commandLine);

inline constexpr char kDllCanUnloadNow[] = "DllCanUnloadNow";
inline constexpr char kDllGetClassObject[] = "DllGetClassObject";
inline constexpr char kDllRegisterServer[] = "DllRegisterServer";
inline constexpr char kDllUnregisterServer[] = "DllUnregisterServer";
inline constexpr char kDllInstall[] = "DllInstall";

}  // namespace velotrix::webpeg
