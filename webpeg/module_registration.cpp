/*
 * Builds one ordered list of registry keys and values from a control's identity, then walks it
 * forwards to register and backwards to unregister. The two queries about key tops and value names
 * read the same list, so a key added there reaches all four operations. The scope only picks the
 * hive and a path prefix. Registration stops at the first failure and leaves what it has written
 * so far, while removal carries on past a failure and reports it at the end.
 */
#include "module_registration.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace velotrix::webpeg {
namespace {

struct ScriptKey {
  std::u16string path;  // below the classes root
  // Registering deletes an existing key of this kind with its whole tree, and unregistering
  // deletes the tree without looking for foreign subkeys.
  bool replacedWhole = false;
  // May be empty: the key itself is still created, as for "Programmable".
  std::vector<std::pair<std::u16string, std::u16string>> values;  // name ("" the default), text
};

// The script in its order: every key after its parent.
std::vector<ScriptKey> Script(const ControlIdentity& identity, std::u16string_view modulePath) {
  const std::u16string appId = GuidText(identity.applicationId);
  const std::u16string libraryId = GuidText(identity.libraryId);
  const std::u16string controlClass = u"CLSID\\" + GuidText(identity.controlClassId);
  const std::u16string registrarClass = u"CLSID\\" + GuidText(identity.componentRegistrarClassId);
  const std::u16string module(modulePath);
  const std::u16string description(identity.classDescription);
  const std::u16string versionedProgId(identity.versionedProgId);
  const std::u16string progId(identity.progId);
  // The order matters both ways. A key replaced whole must precede its own subkeys, or its
  // deletion would take away what was just written; the backward walk needs parents last, so that
  // they are empty when their turn comes.
  return {
      {u"AppID\\" + appId, false, {{u"", std::u16string(identity.moduleName)}}},
      {u"AppID\\" + std::u16string(identity.moduleName) + u".DLL", false, {{u"AppID", appId}}},
      {registrarClass, true, {{u"", u"CompReg Class"}}},
      {registrarClass + u"\\InprocServer32",
       false,
       {{u"", module}, {u"ThreadingModel", u"Apartment"}}},
      {registrarClass + u"\\TypeLib", false, {{u"", libraryId}}},
      {versionedProgId, false, {{u"", description}}},
      {versionedProgId + u"\\CLSID", false, {{u"", GuidText(identity.controlClassId)}}},
      {progId, false, {{u"", description}}},
      {progId + u"\\CLSID", false, {{u"", GuidText(identity.controlClassId)}}},
      {progId + u"\\CurVer", false, {{u"", versionedProgId}}},
      {controlClass, true, {{u"", description}, {u"AppID", appId}}},
      {controlClass + u"\\ProgID", false, {{u"", versionedProgId}}},
      {controlClass + u"\\VersionIndependentProgID", false, {{u"", progId}}},
      {controlClass + u"\\Programmable", true, {}},
      {controlClass + u"\\InprocServer32",
       false,
       {{u"", module}, {u"ThreadingModel", u"Apartment"}}},
      {controlClass + u"\\TypeLib", false, {{u"", libraryId}}},
  };
}

// True for strict descendants only. The backslash test keeps "Webpeg.WebpegCtrl.1" from counting
// as below "Webpeg.WebpegCtrl", since a dot follows the shared prefix; the size test comes first
// so that the index is valid.
bool IsBelow(const std::u16string& key, const std::u16string& top) {
  return key.size() > top.size() && key.compare(0, top.size(), top) == 0 &&
         key[top.size()] == u'\\';
}

// A query that fails reads the same as a missing key.
bool Exists(RegistryKeys& registry, Hive hive, const std::u16string& path) {
  Result<bool> exists = registry.KeyExists(hive, path);
  return exists.ok() && *exists;
}

}  // namespace

ClassesRoot RootOf(RegistrationScope scope) {
  if (scope == RegistrationScope::kUser) return {Hive::kCurrentUser, u"Software\\Classes\\"};
  return {Hive::kClassesRoot, u""};
}

std::vector<std::u16string> RegistrationKeyTops(const ControlIdentity& identity,
                                                RegistrationScope scope) {
  // The module path only fills values, never key paths, so an empty one yields the same keys.
  const std::vector<ScriptKey> script = Script(identity, u"");
  std::vector<std::u16string> tops;
  for (const ScriptKey& key : script) {
    const bool below = std::any_of(script.begin(), script.end(), [&key](const ScriptKey& other) {
      return IsBelow(key.path, other.path);
    });
    if (!below) tops.push_back(RootOf(scope).prefix + key.path);
  }
  return tops;
}

std::vector<std::u16string> RegistrationValueNames(const ControlIdentity& identity) {
  std::vector<std::u16string> names;
  for (const ScriptKey& key : Script(identity, u"")) {
    for (const auto& [name, text] : key.values) {
      // Keeps the first occurrence, so the names come out in script order without duplicates.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  return names;
}

bool RegisterModule(RegistryKeys& registry, const ControlIdentity& identity,
                    std::u16string_view modulePath, RegistrationScope scope) {
  const ClassesRoot root = RootOf(scope);
  for (const ScriptKey& key : Script(identity, modulePath)) {
    const std::u16string path = root.prefix + key.path;
    if (key.replacedWhole && Exists(registry, root.hive, path)) {
      if (!DeleteRegTree(registry, root.hive, path)) return false;
    }
    if (!CreateRegPath(registry, root.hive, path)) return false;
    for (const auto& [name, text] : key.values) {
      // The size is in bytes and includes the closing null: "Apartment" has 9 characters, so (9 +
      // 1) * 2 = 20.
      const auto byteCount = static_cast<uint32_t>((text.size() + 1) * sizeof(char16_t));
      if (!SetRegValue(registry, root.hive, path, name, platform::RegistryType::kString,
                       text.c_str(), byteCount)) {
        return false;
      }
    }
  }
  return true;
}

bool UnregisterModule(RegistryKeys& registry, const ControlIdentity& identity,
                      RegistrationScope scope) {
  const ClassesRoot root = RootOf(scope);
  const std::vector<ScriptKey> script = Script(identity, u"");
  bool removed = true;
  for (auto key = script.rbegin(); key != script.rend(); ++key) {
    const std::u16string path = root.prefix + key->path;
    if (!Exists(registry, root.hive, path)) continue;
    if (key->replacedWhole) {
      if (!DeleteRegTree(registry, root.hive, path)) removed = false;
      continue;
    }
    // The script's own subkeys had their turn already, so one still present is foreign or could
    // not be deleted. The key then stays, which is not a failure by itself.
    Result<std::vector<std::u16string>> subKeys = registry.SubKeyNames(root.hive, path);
    if (!subKeys.ok()) {
      removed = false;
    } else if (subKeys->empty() && !registry.DeleteKey(root.hive, path).ok()) {
      removed = false;
    }
  }
  return removed;
}

}  // namespace velotrix::webpeg
