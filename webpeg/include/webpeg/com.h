// The small object model of the browser control in place of COM: result codes, GUIDs, reference
// counted interfaces found through QueryInterface, the class factory, error-information support,
// connection points, the scripting-safety interface and the page intrinsics a server-side script
// host hands to a control. An interface pointer belongs to the thread that got it (apartment rule).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hex_digit.h"

namespace velotrix::webpeg {

// Result codes, with the values their names have on the system's original platform.
using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
// HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME): a control whose own path is unknown, or cannot be
// written as a path of the system, registers nothing.
inline constexpr HRESULT E_BAD_MODULE_PATH = static_cast<HRESULT>(0x800700A1u);
// HRESULT_FROM_WIN32(ERROR_CANTWRITE): the control's class is registered, but its URL scheme (the
// registry keys or the desktop entry that makes the handler the scheme's) could not be written.
inline constexpr HRESULT E_URL_SCHEME_NOT_REGISTERED = static_cast<HRESULT>(0x800703F5u);

inline constexpr bool Succeeded(HRESULT result) { return result >= 0; }
inline constexpr bool Failed(HRESULT result) { return result < 0; }

// A GUID with the fields as the system's original platform keeps them.
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};
  bool operator==(const Guid&) const = default;
};

namespace detail {
constexpr uint32_t HexField(std::string_view text, size_t offset, size_t digits) {
  uint32_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const std::optional<uint8_t> digit = platform::HexDigitValue(text[offset + i]);
    // A throw is a compile error in the consteval GuidFromText.
    if (!digit) throw "a GUID text holds a character that is not hexadecimal";
    value = value * 16 + *digit;
  }
  return value;
}
}  // namespace detail

// The GUID of its registry text, for the code's own constants (a bad text fails to compile):
//   GuidFromText("{B4A3493F-8EC9-4892-B512-D3915930BBDA}")
consteval Guid GuidFromText(std::string_view text) {
  if (text.size() != 38 || text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' ||
      text[24] != '-' || text[37] != '}') {
    throw "a GUID text is not {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  }
  Guid guid;
  guid.data1 = detail::HexField(text, 1, 8);
  guid.data2 = static_cast<uint16_t>(detail::HexField(text, 10, 4));
  guid.data3 = static_cast<uint16_t>(detail::HexField(text, 15, 4));
  constexpr size_t kOffsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    guid.data4[i] = static_cast<uint8_t>(detail::HexField(text, kOffsets[i], 2));
  }
  return guid;
}

// The registry text of a GUID, upper-case in braces: u"{B4A3493F-8EC9-4892-B512-D3915930BBDA}".
std::u16string GuidText(const Guid& guid);

inline constexpr Guid kIidUnknown = GuidFromText("{00000000-0000-0000-C000-000000000046}");
inline constexpr Guid kIidClassFactory = GuidFromText("{00000001-0000-0000-C000-000000000046}");
inline constexpr Guid kIidSupportErrorInfo = GuidFromText("{DF0B3D60-548F-101B-8E65-08002B2BA6D7}");
inline constexpr Guid kIidConnectionPointContainer =
    GuidFromText("{B196B284-BAB4-101A-B69C-00AA00341D07}");
inline constexpr Guid kIidConnectionPoint = GuidFromText("{B196B286-BAB4-101A-B69C-00AA00341D07}");
inline constexpr Guid kIidObjectSafety = GuidFromText("{CB5BDC81-93C1-11CF-8F20-00805F2CD064}");
inline constexpr Guid kIidScriptingContext = GuidFromText("{D97A6DA0-A868-11CF-83AE-00B0C90C2BD8}");

// Every interface: QueryInterface gives another interface of the same object with one reference
// more (and nullptr in *object with E_NOINTERFACE when the object has none); Release frees the
// object after its last reference. An object is never deleted through an interface pointer.
class IUnknown {
 public:
  virtual HRESULT QueryInterface(const Guid& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  // A new object, asked for `iid`. With `outer` the object is aggregated into it, and only
  // kIidUnknown may be asked for (CLASS_E_NOAGGREGATION otherwise).
  virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** object) = 0;
  // Keeps the module loaded while locked (counted).
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

class ISupportErrorInfo : public IUnknown {
 public:
  // S_OK when the object's interface `iid` reports error information, S_FALSE otherwise.
  virtual HRESULT InterfaceSupportsErrorInfo(const Guid& iid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

class IConnectionPointContainer;

class IConnectionPoint : public IUnknown {
 public:
  // The event interface this point calls.
  virtual HRESULT GetConnectionInterface(Guid* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // Holds `sink` (asked for the event interface; CONNECT_E_CANNOTCONNECT when it has none) and
  // gives the cookie that Unadvise takes (never 0).
  virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
  // Lets the sink of `cookie` go; CONNECT_E_NOCONNECTION for a cookie that holds none.
  virtual HRESULT Unadvise(uint32_t cookie) = 0;

 protected:
  ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
 public:
  // The connection point of the event interface `iid`; CONNECT_E_NOCONNECTION for any other.
  virtual HRESULT FindConnectionPoint(const Guid& iid, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

// Scripting safety options.
inline constexpr uint32_t INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;
inline constexpr uint32_t INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;

class IObjectSafety : public IUnknown {
 public:
  // The options the interface `iid` supports and those enabled; E_NOINTERFACE (both 0) when the
  // object lacks `iid`.
  virtual HRESULT GetInterfaceSafetyOptions(const Guid& iid, uint32_t* supported,
                                            uint32_t* enabled) = 0;
  // Sets the options of `mask` to those of `enabled`; E_FAIL when `mask` holds an option that is
  // not supported, E_NOINTERFACE when the object lacks `iid`.
  virtual HRESULT SetInterfaceSafetyOptions(const Guid& iid, uint32_t mask, uint32_t enabled) = 0;

 protected:
  ~IObjectSafety() = default;
};

// The page intrinsics of a server-side script host. The control only holds them.
class IRequest : public IUnknown {
 protected:
  ~IRequest() = default;
};
class IResponse : public IUnknown {
 protected:
  ~IResponse() = default;
};
class IServer : public IUnknown {
 protected:
  ~IServer() = default;
};
class ISessionObject : public IUnknown {
 protected:
  ~ISessionObject() = default;
};
class IApplicationObject : public IUnknown {
 protected:
  ~IApplicationObject() = default;
};

// What the host hands to OnStartPage (asked for through kIidScriptingContext). Each getter gives
// the intrinsic with one reference for the caller, or an error with nullptr.
class IScriptingContext : public IUnknown {
 public:
  virtual HRESULT GetRequest(IRequest** request) = 0;
  virtual HRESULT GetResponse(IResponse** response) = 0;
  virtual HRESULT GetServer(IServer** server) = 0;
  virtual HRESULT GetSession(ISessionObject** session) = 0;
  virtual HRESULT GetApplication(IApplicationObject** application) = 0;

 protected:
  ~IScriptingContext() = default;
};

}  // namespace velotrix::webpeg
