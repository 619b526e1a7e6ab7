/*
 * Gives registration tests a registry and desktop folders of their own by redirecting environment
 * variables, and a registry that fails on request. The sandbox records what a variable held before
 * changing it, and its destructor plays those records back. Its lookups open the default store
 * anew, so they depend on the environment in force at that moment. FaultyRegistry passes calls on
 * to a store of its own, but first checks value writes and deletions against lists of refused
 * paths.
 */
#include "testing/registration_sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "public/registry.h"

namespace velotrix::webpeg::testing {

RegistrationSandbox::RegistrationSandbox() {
  Set("XDG_DATA_HOME", home_.Path());
  Set("XDG_CONFIG_HOME", home_.Join("config"));
  for (const char* session :
       {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
        "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID"}) {
    Set(session, std::nullopt);
  }
}

// Restores in reverse order, so that a variable set twice ends with the value it had before the
// first change. This body runs before home_ is destroyed.
RegistrationSandbox::~RegistrationSandbox() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void RegistrationSandbox::Set(const char* name, const std::optional<std::string>& value) {
  const char* previous = std::getenv(name);
  // The old value is copied before the variable changes, because setenv and unsetenv may
  // invalidate the pointer getenv returned. nullopt records an unset variable, which is not the
  // same as an empty one.
  saved_.emplace_back(name,
                      previous != nullptr ? std::optional<std::string>(previous) : std::nullopt);
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

platform::RegistryStore RegistrationSandbox::Store() const {
  Result<platform::RegistryStore> store = platform::RegistryStore::OpenDefault();
  // Throwing keeps a store that did not open from looking like a missing key or value in the
  // lookups below.
  if (!store.ok()) throw std::runtime_error("registry: " + store.message());
  return std::move(*store);
}

bool RegistrationSandbox::KeyExists(platform::Hive hive, std::u16string_view path) const {
  return Store().KeyExists(hive, path).value_or(false);
}

platform::RegistryValue RegistrationSandbox::Value(platform::Hive hive, std::u16string_view path,
                                                   std::u16string_view name) const {
  return Store().GetValue(hive, path, name).value_or(platform::RegistryValue::String(u"<missing>"));
}

uint32_t RegistrationSandbox::ByteCount(platform::Hive hive, std::u16string_view path,
                                        std::u16string_view name) const {
  // Reads through CRegistry instead of the store, so the size is the one its readers are told. The
  // capacity passed is in bytes: 4096 UTF-16 units make 8192.
  CRegistry registry(hive);
  if (!registry.Open(path)) return 0;
  char16_t buffer[4096];
  uint32_t bytesRead = 0;
  if (!registry.QueryValue(name, buffer, sizeof(buffer), &bytesRead)) return 0;
  return bytesRead;
}

std::string RegistrationSandbox::MakeInstallFolder(std::string_view name,
                                                   const std::vector<std::string>& files) const {
  namespace fs = std::filesystem;
  const fs::path folder = home_.Join(name);
  fs::create_directories(folder);
  for (const std::string& file : files) {
    fs::copy_file(file, folder / fs::path(file).filename(), fs::copy_options::overwrite_existing);
  }
  // Copies find the platform library through their $ORIGIN, as an installation does.
  const fs::path platformLibrary = VELOTRIX_PLATFORM_LIBRARY;
  // Throws when the link already exists, so a folder name serves for one call per sandbox,
  // although the steps above would accept an existing folder.
  fs::create_symlink(platformLibrary, folder / platformLibrary.filename());
  return folder.string();
}

FaultyRegistry::FaultyRegistry() : store_(platform::RegistryStore::OpenDefault().value()) {}

// Folds ASCII letters only: "Software\Abc\" becomes "software\abc", while accented capitals stay
// as they are.
std::u16string FaultyRegistry::Normal(std::u16string_view path) {
  std::u16string normal(path);
  while (!normal.empty() && normal.back() == u'\\') normal.pop_back();
  for (char16_t& c : normal) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return normal;
}

bool FaultyRegistry::Listed(const std::vector<std::u16string>& list,
                            std::u16string_view path) const {
  for (const std::u16string& listed : list) {
    if (Normal(listed) == Normal(path)) return true;
  }
  return false;
}

Result<bool> FaultyRegistry::KeyExists(Hive hive, std::u16string_view path) {
  return store_.KeyExists(hive, path);
}
Status FaultyRegistry::CreateKey(Hive hive, std::u16string_view path) {
  return store_.CreateKey(hive, path);
}
Status FaultyRegistry::SetValue(Hive hive, std::u16string_view path, std::u16string_view name,
                                const platform::RegistryValue& value) {
  if (Listed(refusedWrites, path)) return Status::Error("refused by the test");
  return store_.SetValue(hive, path, name, value);
}
Result<platform::RegistryValue> FaultyRegistry::GetValue(Hive hive, std::u16string_view path,
                                                         std::u16string_view name) {
  return store_.GetValue(hive, path, name);
}
Result<std::vector<std::u16string>> FaultyRegistry::SubKeyNames(Hive hive,
                                                                std::u16string_view path) {
  return store_.SubKeyNames(hive, path);
}
Status FaultyRegistry::DeleteKey(Hive hive, std::u16string_view path) {
  // Attempts are counted before any refusal and by path alone, so the same path in two hives
  // shares one count. A listed key is refused 100 times, and the 101st attempt reaches the store.
  if (++deleteAttempts[Normal(path)] > 100) {
    // Only a deletion that retries without end gets here: let it go so that the test ends.
    return store_.DeleteKey(hive, path);
  }
  if (Listed(refusedDeletes, path)) return Status::Error("refused by the test");
  return store_.DeleteKey(hive, path);
}

std::u16string SystemPath(std::string_view nativePath) {
  return platform::WideFromNativePath(nativePath).value_or(u"<not a path>");
}

std::optional<std::vector<std::string>> ReadArgvRecord(const std::string& file) {
  Result<std::string> text = platform::ReadWholeFile(platform::PathText::FromNative(file), 1 << 20);
  if (!text.ok()) return std::nullopt;
  std::vector<std::string> arguments;
  size_t newline = text->find('\n');
  if (newline == std::string::npos) return std::vector<std::string>{"<bad record>"};
  const size_t count = std::stoul(text->substr(0, newline));
  size_t position = newline + 1;
  // The length, not the line end, delimits an argument, so arguments may hold newlines. In
  // "2\n3:a\nb\n0:\n" the first colon is at 3, the text is the 3 bytes from 4, and the next entry
  // starts at 3 + 1 + 3 + 1 = 8, past the closing newline. The second argument is empty.
  for (size_t i = 0; i < count; ++i) {
    const size_t colon = text->find(':', position);
    const size_t length = std::stoul(text->substr(position, colon - position));
    arguments.push_back(text->substr(colon + 1, length));
    position = colon + 1 + length + 1;
  }
  return arguments;
}

}  // namespace velotrix::webpeg::testing
