/*
 * Writes, walks and deletes registry keys through a RegistryKeys object, and builds on those steps
 * to enter or remove a URL scheme. Registering goes from the key levels to their string values and
 * then to the desktop entry; it stops at the first step that fails and rolls nothing back. Tree
 * deletion works from the leaves up, because a key can go only once it has no subkeys. The helpers
 * keep no state between calls, so they act on what the passed object answers at that moment.
 */
#include "reg_helpers.h"

#include <cstring>
#include <set>

#include "desktop_entry.h"
#include "platform/debug_output.h"
#include "platform/text_encoding.h"

namespace velotrix::webpeg {
namespace {

// Adds the separator only when the parent lacks one, since DeleteRegTree passes child paths that
// already end in a backslash: both "s" and "s\" with "a" give "s\a". An empty parent is the hive's
// root and gets no separator.
std::u16string JoinKey(std::u16string_view parent, std::u16string_view name) {
  if (parent.empty()) return std::u16string(name);
  std::u16string joined(parent);
  if (joined.back() != u'\\') joined += u'\\';
  joined += name;
  return joined;
}

// Sets a string value with the byte count of its text and terminating zero: (characters + 1) * 2.
bool SetExpandString(RegistryKeys& registry, std::u16string_view subkey,
                     std::u16string_view valueName, const std::u16string& text) {
  // The terminating zero is counted here and taken off again by SetRegValue before the text is
  // stored.
  const auto byteCount = static_cast<uint32_t>((text.size() + 1) * sizeof(char16_t));
  return SetRegValue(registry, Hive::kClassesRoot, subkey, valueName,
                     platform::RegistryType::kExpandString, text.c_str(), byteCount);
}

std::string Utf8(std::u16string_view text) {
  return platform::Utf16ToUtf8(text).value_or("<not UTF-16>");
}

// Why the scheme's registration failed, told on the standard error whatever VELOTRIX_DEBUG says:
// the program that registers (regtool, an installer calling DllInstall) has no other way to learn
// it, and the user must know which handler the desktop keeps.
void TellSchemeNotRegistered(std::u16string_view scheme, const std::string& why) {
  platform::WriteErrorLine("the URL scheme " + Utf8(scheme) + " was not registered: " + why);
}

}  // namespace

// The overrides pass their arguments and the store's answer through unchanged, so the helpers see
// errors as the store reports them.
Result<bool> StoreRegistryKeys::KeyExists(Hive hive, std::u16string_view path) {
  return store_.KeyExists(hive, path);
}
Status StoreRegistryKeys::CreateKey(Hive hive, std::u16string_view path) {
  return store_.CreateKey(hive, path);
}
Status StoreRegistryKeys::SetValue(Hive hive, std::u16string_view path, std::u16string_view name,
                                   const platform::RegistryValue& value) {
  return store_.SetValue(hive, path, name, value);
}
Result<platform::RegistryValue> StoreRegistryKeys::GetValue(Hive hive, std::u16string_view path,
                                                            std::u16string_view name) {
  return store_.GetValue(hive, path, name);
}
Result<std::vector<std::u16string>> StoreRegistryKeys::SubKeyNames(Hive hive,
                                                                   std::u16string_view path) {
  return store_.SubKeyNames(hive, path);
}
Status StoreRegistryKeys::DeleteKey(Hive hive, std::u16string_view path) {
  return store_.DeleteKey(hive, path);
}

Result<std::unique_ptr<StoreRegistryKeys>> OpenUserRegistry() {
  Result<platform::RegistryStore> store = platform::RegistryStore::OpenDefault();
  if (!store.ok()) return store.status();
  // The store is moved out of the result into the new object, which the caller then owns.
  return std::make_unique<StoreRegistryKeys>(std::move(*store));
}

bool SetRegValue(RegistryKeys& registry, Hive root, std::u16string_view subkey,
                 std::u16string_view valueName, platform::RegistryType type, const void* data,
                 uint32_t byteCount) {
  // The value is decoded in full before the registry is touched, so a bad byte count creates no
  // key.
  platform::RegistryValue value;
  value.type = type;
  if (type == platform::RegistryType::kNumber) {
    if (byteCount != sizeof(uint32_t)) return false;
    std::memcpy(&value.number, data, sizeof(uint32_t));
  } else {
    if (byteCount % sizeof(char16_t) != 0) return false;
    value.text.resize(byteCount / sizeof(char16_t));
    // With a count of zero, data is not read and the value becomes an empty text.
    if (byteCount > 0) std::memcpy(value.text.data(), data, byteCount);
    // One zero at most is taken off: 14 bytes of "abcdef" give seven units and then six, while 8
    // bytes end in "d" and stay "abcd".
    if (!value.text.empty() && value.text.back() == u'\0') value.text.pop_back();
  }
  if (!registry.CreateKey(root, subkey).ok()) return false;
  return registry.SetValue(root, subkey, valueName, value).ok();
}

bool DeleteRegSubKey(RegistryKeys& registry, Hive root, std::u16string_view parentPath,
                     std::u16string_view name) {
  // An empty parent path asks about the hive's root. A parent that is missing or cannot be looked
  // up gives false without a delete being tried.
  Result<bool> parentExists = registry.KeyExists(root, parentPath);
  if (!parentExists.ok() || !*parentExists) return false;
  return registry.DeleteKey(root, JoinKey(parentPath, name)).ok();
}

bool CreateRegPath(RegistryKeys& registry, Hive root, std::u16string_view path) {
  // The added backslash lets the loop treat the last level like the others: "a\b" is walked as
  // "a\b\" and creates "a\", then "a\b\". An empty path becomes a lone backslash and fails at i ==
  // 0. Levels made before an empty one is met stay.
  std::u16string walk(path);
  if (walk.empty() || walk.back() != u'\\') walk += u'\\';
  for (size_t i = 0; i < walk.size(); ++i) {
    if (walk[i] != u'\\') continue;
    if (i == 0 || walk[i - 1] == u'\\') return false;  // an empty level
    if (!registry.CreateKey(root, std::u16string_view(walk).substr(0, i + 1)).ok()) return false;
  }
  return true;
}

RegPathParts SplitRegPath(std::u16string_view path) {
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  const size_t cut = path.rfind(u'\\');
  if (cut == std::u16string_view::npos) return {u"", std::u16string(path)};
  return {std::u16string(path.substr(0, cut)), std::u16string(path.substr(cut + 1))};
}

bool DeleteRegTree(RegistryKeys& registry, Hive root, std::u16string_view path) {
  bool allDeleted = true;
  // Subkeys that could not be deleted: asked for again, the registry would list them first
  // forever, so each is tried once and then passed over.
  std::set<std::u16string> undeletable;
  while (true) {
    // The names are read anew on each pass, since the recursive call below changes the list.
    Result<std::vector<std::u16string>> names = registry.SubKeyNames(root, path);
    if (!names.ok()) break;  // the key cannot be opened
    const std::u16string* next = nullptr;
    for (const std::u16string& name : *names) {
      if (!undeletable.count(name)) {
        next = &name;
        break;
      }
    }
    if (next == nullptr) break;
    std::u16string child = JoinKey(path, *next) + u'\\';
    if (!DeleteRegTree(registry, root, child)) {
      allDeleted = false;
      undeletable.insert(*next);
    }
  }
  // The key itself is still tried after a child stayed or the listing failed, and this last delete
  // counts in the result too.
  const RegPathParts parts = SplitRegPath(path);
  if (!DeleteRegSubKey(registry, root, parts.parent, parts.last)) allDeleted = false;
  return allDeleted;
}

int RegisterUrlScheme(RegistryKeys& registry, std::u16string_view scheme,
                      std::u16string_view handlerPath, int32_t iconIndex) {
  if (scheme.empty() || handlerPath.empty()) return kUrlSchemeFailed;
  // Looked up before anything is written, so an existing registration keeps its values. A lookup
  // that fails does not end the call; the creation below then decides.
  Result<bool> present = registry.KeyExists(Hive::kClassesRoot, scheme);
  if (present.ok() && *present) return kUrlSchemeAlreadyPresent;
  if (!CreateRegPath(registry, Hive::kClassesRoot, scheme)) return kUrlSchemeFailed;

  const std::u16string schemeKey(scheme);
  const std::u16string handler(handlerPath);
  const std::u16string iconKey = schemeKey + u"\\DefaultIcon";
  const std::u16string commandKey = schemeKey + u"\\shell\\open\\command";
  const std::string icon = std::to_string(iconIndex);
  // The chain keeps this order and ends at the first refusal, so later keys are not made. The icon
  // text is the path, a comma and the index; digits and a minus sign are ASCII, so widening them
  // one by one loses nothing. The quotes in the command keep a path with blanks together as one
  // argument, and %1 is the place for the URL.
  if (!SetExpandString(registry, schemeKey, u"", schemeKey + u"Protocol") ||
      !SetExpandString(registry, schemeKey, u"URL Protocol", handler) ||
      !CreateRegPath(registry, Hive::kClassesRoot, iconKey) ||
      !SetExpandString(registry, iconKey, u"",
                       handler + u"," + std::u16string(icon.begin(), icon.end())) ||
      !CreateRegPath(registry, Hive::kClassesRoot, commandKey) ||
      !SetExpandString(registry, commandKey, u"", u"\"" + handler + u"\" \"%1\"")) {
    TellSchemeNotRegistered(scheme, "a registry key of it was refused");
    return kUrlSchemeFailed;
  }

  // Comes last, so the desktop entry is made only after the whole key tree was written. A failure
  // here leaves the keys in place.
  Status desktop = InstallSchemeHandler(scheme, handlerPath);
  if (!desktop.ok()) {
    TellSchemeNotRegistered(scheme, desktop.message());
    return kUrlSchemeFailed;
  }
  return kUrlSchemeRegistered;
}

void UnregisterUrlScheme(RegistryKeys& registry, std::u16string_view scheme) {
  // An empty path means the hive's root, so without this test DeleteRegTree would start on
  // everything below HKEY_CLASSES_ROOT.
  if (scheme.empty()) return;
  (void)DeleteRegTree(registry, Hive::kClassesRoot, scheme);  // a missing tree is no error here
  // Runs whatever the tree deletion gave, so a desktop entry left without keys is removed too.
  Status removed = RemoveSchemeHandler(scheme);
  if (!removed.ok()) {
    platform::DebugOutput("webpeg: scheme " + Utf8(scheme) + ": " + removed.message() + "\n");
  }
}

}  // namespace velotrix::webpeg
