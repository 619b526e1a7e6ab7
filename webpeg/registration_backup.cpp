#include "registration_backup.h"

#include <algorithm>

#include "desktop_entry.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/text_encoding.h"

namespace velotrix::webpeg {
namespace {

using platform::Hive;

// The value of a scheme's key that names its handler (RegisterUrlScheme).
constexpr char16_t kUrlProtocolValue[] = u"URL Protocol";

char16_t Folded(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Key names compare without case, as the registry compares them.
bool SameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return Folded(x) == Folded(y); });
}

std::u16string Joined(const std::u16string& parent, std::u16string_view name) {
  return parent.empty() ? std::u16string(name) : parent + u"\\" + std::u16string(name);
}

std::vector<std::u16string> Components(std::u16string_view path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string Narrow(std::u16string_view text) {
  return platform::Utf16ToUtf8(text).value_or("<not UTF-16>");
}

// Keeps the first failure of several steps that all run.
void Keep(Status* first, const Status& status) {
  if (first->ok() && !status.ok()) *first = status;
}

}  // namespace

Result<RegistrationBackup> RegistrationBackup::Save(platform::RegistryStore store,
                                                    const ControlIdentity& identity,
                                                    RegistrationScope scope) {
  RegistrationBackup backup(std::move(store));
  std::vector<std::u16string> valueNames = RegistrationValueNames(identity);
  valueNames.emplace_back(kUrlProtocolValue);
  const Hive hive = RootOf(scope).hive;
  for (const std::u16string& top : RegistrationKeyTops(identity, scope)) {
    if (Status saved = backup.SaveTree(hive, top, valueNames); !saved.ok()) return saved;
  }
  if (identity.urlScheme.empty()) return backup;
  const std::u16string scheme(identity.urlScheme);
  if (Status saved = backup.SaveTree(Hive::kClassesRoot, scheme, valueNames); !saved.ok()) {
    return saved;
  }
  if (Status saved = backup.SaveFile(SchemeDesktopFile(scheme)); !saved.ok()) return saved;
  if (Status saved = backup.SaveFile(DefaultHandlerListFile()); !saved.ok()) return saved;
  return backup;
}

Status RegistrationBackup::SaveTree(Hive hive, const std::u16string& top,
                                    const std::vector<std::u16string>& valueNames) {
  // The top's name as stored, level by level: it is made again with the same spelling.
  const std::vector<std::u16string> parts = Components(top);
  std::u16string stored;
  for (size_t level = 0; level < parts.size(); ++level) {
    Result<std::vector<std::u16string>> names = store_.SubKeyNames(hive, stored);
    if (!names.ok()) return names.status().WithContext(Narrow(top));
    const auto found = std::find_if(names->begin(), names->end(), [&](const std::u16string& name) {
      return SameName(name, parts[level]);
    });
    if (found != names->end()) {
      stored = Joined(stored, *found);
      continue;
    }
    // Missing from this level down: the keys above the top that a registration makes go again.
    for (size_t missing = level; missing + 1 < parts.size(); ++missing) {
      stored = Joined(stored, parts[missing]);
      const bool listed = std::any_of(
          missingAbove_.begin(), missingAbove_.end(),
          [&](const MissingKey& key) { return key.hive == hive && SameName(key.path, stored); });
      if (!listed) missingAbove_.push_back({hive, stored});
    }
    trees_.push_back({hive, top, {}});
    return Status::Ok();
  }
  SavedTree tree{hive, stored, {}};
  if (Status saved = SaveKey(hive, stored, valueNames, &tree); !saved.ok()) return saved;
  trees_.push_back(std::move(tree));
  return Status::Ok();
}

Status RegistrationBackup::SaveKey(Hive hive, const std::u16string& path,
                                   const std::vector<std::u16string>& valueNames, SavedTree* tree) {
  SavedKey key{path, {}};
  for (const std::u16string& name : valueNames) {
    // A value that cannot be had is missing: the key's file was read whole just above.
    Result<platform::RegistryValue> value = store_.GetValue(hive, path, name);
    if (value.ok()) key.values.emplace_back(name, std::move(*value));
  }
  tree->keys.push_back(std::move(key));
  Result<std::vector<std::u16string>> children = store_.SubKeyNames(hive, path);
  if (!children.ok()) return children.status().WithContext(Narrow(path));
  for (const std::u16string& child : *children) {
    if (Status saved = SaveKey(hive, Joined(path, child), valueNames, tree); !saved.ok()) {
      return saved;
    }
  }
  return Status::Ok();
}

Status RegistrationBackup::SaveFile(Result<std::string> path) {
  if (!path.ok()) return path.status();
  SavedFile file{*path, std::nullopt};
  const platform::PathText native = platform::PathText::FromNative(*path);
  if (platform::PathExists(native)) {
    Result<std::string> content = platform::ReadWholeFile(native);
    if (!content.ok()) return content.status();
    file.content = std::move(*content);
  }
  files_.push_back(std::move(file));
  return Status::Ok();
}

Status RegistrationBackup::RestoreTree(const SavedTree& tree) {
  Result<bool> exists = store_.KeyExists(tree.hive, tree.top);
  if (!exists.ok()) return exists.status();
  if (*exists) {
    if (Status deleted = store_.DeleteTree(tree.hive, tree.top); !deleted.ok()) return deleted;
  }
  Status first;
  for (const SavedKey& key : tree.keys) {
    Status made = store_.CreateKey(tree.hive, key.path);
    Keep(&first, made);
    if (!made.ok()) continue;
    for (const auto& [name, value] : key.values) {
      Keep(&first, store_.SetValue(tree.hive, key.path, name, value));
    }
  }
  return first;
}

Status RegistrationBackup::Restore() {
  Status first;
  for (const SavedTree& tree : trees_)
    Keep(&first, RestoreTree(tree).WithContext(Narrow(tree.top)));
  for (auto key = missingAbove_.rbegin(); key != missingAbove_.rend(); ++key) {
    Result<bool> exists = store_.KeyExists(key->hive, key->path);
    if (!exists.ok() || !*exists) {
      Keep(&first, exists.status());
      continue;
    }
    // A key that came into it meanwhile is someone else's, and keeps it.
    Result<std::vector<std::u16string>> children = store_.SubKeyNames(key->hive, key->path);
    if (!children.ok() || !children->empty()) {
      Keep(&first, children.status());
      continue;
    }
    Keep(&first, store_.DeleteKey(key->hive, key->path).WithContext(Narrow(key->path)));
  }
  for (const SavedFile& file : files_) {
    const platform::PathText path = platform::PathText::FromNative(file.path);
    std::optional<std::string> now;
    if (platform::PathExists(path)) {
      Result<std::string> content = platform::ReadWholeFile(path);
      if (content.ok()) now = std::move(*content);  // unreadable: written again
    }
    if (now == file.content) continue;
    Keep(&first, file.content
                     ? platform::ReplaceFileWithMode(path, *file.content, kDesktopFileMode)
                     : platform::RemoveFile(path));
  }
  return first;
}

}  // namespace velotrix::webpeg
