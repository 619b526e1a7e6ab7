/*
 * Copies the registry trees and desktop files that a registration may change, turns the copy into
 * text and back, and puts the old state back. Save or Parse builds the object, Serialize reads it,
 * and Restore writes to the registry and the file system. It holds saved trees with their keys in
 * parent-first order, the keys above a tree that did not exist, and files with their content or
 * none. A tree without keys, like a file without content, stands for something that was absent,
 * and Restore removes it. Restore runs on past failures and reports the first.
 */
#include "registration_backup.h"

#include <algorithm>
#include <cstdint>

#include "desktop_entry.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/text_encoding.h"

namespace velotrix::webpeg {
namespace {

using platform::Hive;

// The value of a scheme's key that names its handler (RegisterUrlScheme).
constexpr char16_t kUrlProtocolValue[] = u"URL Protocol";

// Folds A to Z only; other letters, such as those with accents, compare exactly.
char16_t Folded(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Key names compare without case, as the registry compares them.
bool SameName(std::u16string_view a, std::u16string_view b) {
  // The sizes are compared first because this form of std::equal takes no end for b and would read
  // past a shorter one.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return Folded(x) == Folded(y); });
}

// Unlike JoinKey, it expects a parent without a trailing backslash. The callers build their paths
// from single names, so that holds.
std::u16string Joined(const std::u16string& parent, std::u16string_view name) {
  return parent.empty() ? std::u16string(name) : parent + u"\\" + std::u16string(name);
}

// Empty pieces are dropped, so doubled or trailing backslashes do no harm: "a\\b\" gives a and b.
// Each part is then one level to look up.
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

// Parse wants exactly these bytes, line end included, before it reads a record.
constexpr std::string_view kTextHeader = "velotrix-registration-backup 1\n";

// Appends the field " <byte count>:<bytes>".
void PutField(std::string& text, std::string_view bytes) {
  // The length comes first so that the bytes need no escaping: blanks, colons and line ends inside
  // them are not taken for separators. "expand" becomes " 6:expand" and an empty text " 0:". The
  // count is of UTF-8 bytes, not of characters.
  text += ' ';
  text += std::to_string(bytes.size());
  text += ':';
  text.append(bytes);
}

// The enumerator's number goes into the text, so renumbering Hive would change the meaning of
// texts already written.
std::string HiveNumber(Hive hive) { return std::to_string(static_cast<int>(hive)); }

// Parse matches these words literally, so both sides must change together. The "?" for any other
// type is a word Parse refuses.
const char* TypeName(platform::RegistryType type) {
  switch (type) {
    case platform::RegistryType::kString:
      return "string";
    case platform::RegistryType::kExpandString:
      return "expand";
    case platform::RegistryType::kNumber:
      return "number";
  }
  return "?";
}

// Reads Serialize's records; the first problem sticks, and reads after it give empty values.
class RecordCursor {
 public:
  // The cursor keeps a view and no copy, and Kind and Field return views into the same text, so
  // the text must outlive them all.
  explicit RecordCursor(std::string_view text) : rest_(text) {}

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // False after an error as well, so a loop must also test ok() or it would not end.
  bool AtEnd() const { return ok() && rest_.empty(); }

  // The record's kind: the bytes up to the first blank or line end.
  std::string_view Kind() {
    // A separator at position 0 means an empty kind, and none at all means the line end is gone.
    // On success the separator stays in rest_, where HasField or EndRecord looks for it.
    const size_t end = rest_.find_first_of(" \n");
    if (end == 0 || end == std::string_view::npos) {
      Refuse("a record is cut off");
      return {};
    }
    const std::string_view kind = rest_.substr(0, end);
    rest_.remove_prefix(end);
    return kind;
  }
  // Whether another field follows in this record.
  bool HasField() const { return ok() && !rest_.empty() && rest_.front() == ' '; }
  // Reads one field as PutField wrote it: from " 3:abc" and a line end it drops the blank, reads
  // the length 3, drops "3:", returns "abc" and leaves the line end for EndRecord.
  std::string_view Field() {
    if (!HasField()) {
      Refuse("a field is missing");
      return {};
    }
    rest_.remove_prefix(1);
    size_t digits = 0;
    uint64_t length = 0;
    // The loop stops after eleven digits at the latest, so length cannot overflow 64 bits however
    // long the run of digits is. Ten digits are accepted and the eleventh leads to a refusal.
    while (digits < rest_.size() && digits <= 10 && rest_[digits] >= '0' && rest_[digits] <= '9') {
      length = length * 10 + static_cast<uint64_t>(rest_[digits] - '0');
      ++digits;
    }
    // The order of these tests matters: the second makes sure a colon stands at rest_[digits], so
    // the subtraction in the third cannot go below zero.
    if (digits > 10) {
      Refuse("a field's length is too long");
    } else if (digits == 0 || digits >= rest_.size() || rest_[digits] != ':') {
      Refuse("a field's length is not a number and a colon");
    } else if (rest_.size() - digits - 1 < length) {
      Refuse("a field goes past the end");
    }
    if (!ok()) return {};
    rest_.remove_prefix(digits + 1);
    const std::string_view field = rest_.substr(0, static_cast<size_t>(length));
    rest_.remove_prefix(static_cast<size_t>(length));
    return field;
  }
  // After an error Field gives an empty view, which converts without trouble, and the first reason
  // is kept.
  std::u16string Text() {
    Result<std::u16string> text = platform::Utf8ToUtf16(Field());
    if (ok() && !text.ok()) Refuse("a text is not UTF-8");
    return ok() ? std::move(*text) : std::u16string();
  }
  uint32_t Number() {
    const std::string_view field = Field();
    uint64_t number = 0;
    for (char c : field) {
      // Stopping once the number exceeds 32 bits keeps the 64-bit sum from overflowing. The digits
      // left unread are still checked below, where the whole field must be decimal: 4294967295
      // passes and 4294967296 is refused.
      if (c < '0' || c > '9' || number > 0xFFFFFFFFu) break;
      number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    const bool decimal =
        !field.empty() && field.find_first_not_of("0123456789") == std::string_view::npos;
    if (ok() && (!decimal || number > 0xFFFFFFFFu)) Refuse("a number is not one");
    return ok() ? static_cast<uint32_t>(number) : 0;
  }
  Hive HiveField() {
    const uint32_t number = Number();
    // The test takes kClassesRoot as the highest enumerator; a hive added after it would be
    // refused here.
    if (ok() && number > static_cast<uint32_t>(Hive::kClassesRoot)) Refuse("no such hive");
    return ok() ? static_cast<Hive>(number) : Hive::kCurrentUser;
  }
  // Each record must end right after the fields its kind reads, so a surplus field is an error and
  // not skipped.
  void EndRecord() {
    if (ok() && (rest_.empty() || rest_.front() != '\n')) {
      Refuse("a record goes on after its last field");
    }
    if (ok()) rest_.remove_prefix(1);
  }
  // Makes the text bad for a reason the caller found.
  void Refuse(std::string_view why) {
    // Later reasons are dropped, since they may only follow from the first.
    if (ok()) error_ = std::string(why);
  }

 private:
  std::string_view rest_;
  std::string error_;
};

}  // namespace

Result<RegistrationBackup> RegistrationBackup::Save(RegistryKeys& registry,
                                                    const ControlIdentity& identity,
                                                    RegistrationScope scope) {
  RegistrationBackup backup(registry);
  // RegistryKeys cannot list a key's values, so they are asked for by name. A value outside this
  // list is not saved, and would be lost when Restore deletes and rebuilds its tree.
  std::vector<std::u16string> valueNames = RegistrationValueNames(identity);
  valueNames.emplace_back(kUrlProtocolValue);
  const Hive hive = RootOf(scope).hive;
  for (const std::u16string& top : RegistrationKeyTops(identity, scope)) {
    if (Status saved = backup.SaveTree(hive, top, valueNames); !saved.ok()) return saved;
  }
  // Without a scheme there is no scheme tree and no desktop file to save.
  if (identity.urlScheme.empty()) return backup;
  const std::u16string scheme(identity.urlScheme);
  if (Status saved = backup.SaveTree(Hive::kClassesRoot, scheme, valueNames); !saved.ok()) {
    return saved;
  }
  // Registering the scheme also touches the desktop: its entry file and the list of default
  // handlers, so both are kept.
  if (Status saved = backup.SaveFile(SchemeDesktopFile(scheme)); !saved.ok()) return saved;
  if (Status saved = backup.SaveFile(DefaultHandlerListFile()); !saved.ok()) return saved;
  return backup;
}

// Nesting is given by order alone: a key belongs to the last tree before it and a value to the
// last key. An expandable default value "abc" is written as "value 0: 6:expand 3:abc".
std::string RegistrationBackup::Serialize() const {
  std::string text(kTextHeader);
  for (const SavedTree& tree : trees_) {
    text += "tree";
    PutField(text, HiveNumber(tree.hive));
    PutField(text, Narrow(tree.top));
    text += '\n';
    for (const SavedKey& key : tree.keys) {
      text += "key";
      PutField(text, Narrow(key.path));
      text += '\n';
      for (const auto& [name, value] : key.values) {
        text += "value";
        PutField(text, Narrow(name));
        PutField(text, TypeName(value.type));
        PutField(text, value.type == platform::RegistryType::kNumber ? std::to_string(value.number)
                                                                     : Narrow(value.text));
        text += '\n';
      }
    }
  }
  // Written in list order, because Restore relies on parents standing before their children here.
  for (const MissingKey& key : missingAbove_) {
    text += "above";
    PutField(text, HiveNumber(key.hive));
    PutField(text, Narrow(key.path));
    text += '\n';
  }
  for (const SavedFile& file : files_) {
    text += "file";
    PutField(text, file.path);
    // A missing file has just its path field, while an existing empty file gets a second field "
    // 0:". Parse tells the two apart with HasField.
    if (file.content) PutField(text, *file.content);
    text += '\n';
  }
  return text;
}

Result<RegistrationBackup> RegistrationBackup::Parse(std::string_view text,
                                                     RegistryKeys& registry) {
  if (!text.starts_with(kTextHeader)) {
    return Status::Error("registration backup: the header line is missing");
  }
  RegistrationBackup backup(registry);
  RecordCursor cursor(text.substr(kTextHeader.size()));
  // Kind takes at least one byte or sets an error, so the loop ends on any input. Errors are not
  // tested after each read; the cursor gives empty values until the loop condition sees them.
  while (!cursor.AtEnd() && cursor.ok()) {
    const std::string_view kind = cursor.Kind();
    if (kind == "tree") {
      const Hive hive = cursor.HiveField();
      backup.trees_.push_back({hive, cursor.Text(), {}});
    } else if (kind == "key") {
      // Refuse does not leave the branch, so the back() calls here and in the value branch are
      // guarded by cursor.ok().
      if (backup.trees_.empty()) cursor.Refuse("a key comes before any tree");
      const std::u16string path = cursor.Text();
      if (cursor.ok()) backup.trees_.back().keys.push_back({path, {}});
    } else if (kind == "value") {
      if (backup.trees_.empty() || backup.trees_.back().keys.empty()) {
        cursor.Refuse("a value comes before any key");
      }
      const std::u16string name = cursor.Text();
      const std::string_view type = cursor.Field();
      platform::RegistryValue value;
      if (type == "number") {
        value = platform::RegistryValue::Number(cursor.Number());
      } else if (type == "string" || type == "expand") {
        value = type == "string" ? platform::RegistryValue::String(cursor.Text())
                                 : platform::RegistryValue::ExpandString(cursor.Text());
      } else {
        cursor.Refuse("unknown value type");
      }
      if (cursor.ok()) backup.trees_.back().keys.back().values.emplace_back(name, value);
    } else if (kind == "above") {
      const Hive hive = cursor.HiveField();
      backup.missingAbove_.push_back({hive, cursor.Text()});
    } else if (kind == "file") {
      SavedFile file{std::string(cursor.Field()), std::nullopt};
      if (cursor.HasField()) file.content = std::string(cursor.Field());
      backup.files_.push_back(std::move(file));
    } else {
      cursor.Refuse("unknown record");
    }
    cursor.EndRecord();
  }
  if (!cursor.ok()) return Status::Error("registration backup: " + cursor.error());
  return backup;
}

// Walks from the hive's root down, matching each level without case. For a top "A\B\C" with just A
// present, the walk stops at B: "A\B" goes to missingAbove_, and the top is saved as a tree
// without keys.
Status RegistrationBackup::SaveTree(Hive hive, const std::u16string& top,
                                    const std::vector<std::u16string>& valueNames) {
  // The top's name as stored, level by level: it is made again with the same spelling.
  const std::vector<std::u16string> parts = Components(top);
  std::u16string stored;
  for (size_t level = 0; level < parts.size(); ++level) {
    // An empty path lists the hive's root. A listing that fails ends the save, as a level that
    // cannot be read must not be recorded as missing.
    Result<std::vector<std::u16string>> names = registry_->SubKeyNames(hive, stored);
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
      // Tops that share a missing parent would otherwise enter it more than once.
      const bool listed = std::any_of(
          missingAbove_.begin(), missingAbove_.end(),
          [&](const MissingKey& key) { return key.hive == hive && SameName(key.path, stored); });
      if (!listed) missingAbove_.push_back({hive, stored});
    }
    // No keys means the tree was absent, so Restore deletes whatever stands there and creates
    // nothing.
    trees_.push_back({hive, top, {}});
    return Status::Ok();
  }
  SavedTree tree{hive, stored, {}};
  if (Status saved = SaveKey(hive, stored, valueNames, &tree); !saved.ok()) return saved;
  trees_.push_back(std::move(tree));
  return Status::Ok();
}

// Adds the key before its children, so RestoreTree can create the list from front to back with
// parents made first.
Status RegistrationBackup::SaveKey(Hive hive, const std::u16string& path,
                                   const std::vector<std::u16string>& valueNames, SavedTree* tree) {
  SavedKey key{path, {}};
  for (const std::u16string& name : valueNames) {
    // A value that cannot be had is missing: the key's file was read whole just above.
    Result<platform::RegistryValue> value = registry_->GetValue(hive, path, name);
    if (value.ok()) key.values.emplace_back(name, std::move(*value));
  }
  tree->keys.push_back(std::move(key));
  Result<std::vector<std::u16string>> children = registry_->SubKeyNames(hive, path);
  if (!children.ok()) return children.status().WithContext(Narrow(path));
  for (const std::u16string& child : *children) {
    if (Status saved = SaveKey(hive, Joined(path, child), valueNames, tree); !saved.ok()) {
      return saved;
    }
  }
  return Status::Ok();
}

// Takes the lookup's result as it is, so a path that could not be found out fails the save here. A
// file that exists but cannot be read is an error too: saved as missing, it would be deleted by
// Restore.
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
  Result<bool> exists = registry_->KeyExists(tree.hive, tree.top);
  if (!exists.ok()) return exists.status();
  // The old tree goes first, so that keys and values added since the save do not survive among the
  // restored ones. If it cannot be deleted, none of the saved keys is written.
  if (*exists && !DeleteRegTree(*registry_, tree.hive, tree.top)) {
    return Status::Error("cannot delete the tree to put it back");
  }
  Status first;
  for (const SavedKey& key : tree.keys) {
    Status made = registry_->CreateKey(tree.hive, key.path);
    Keep(&first, made);
    // Values of a key that was not made are skipped, but the remaining keys are still tried.
    if (!made.ok()) continue;
    for (const auto& [name, value] : key.values) {
      Keep(&first, registry_->SetValue(tree.hive, key.path, name, value));
    }
  }
  return first;
}

Status RegistrationBackup::Restore() {
  Status first;
  // Trees come before the keys above them, because such a key can be deleted only once the tree
  // inside it is gone.
  for (const SavedTree& tree : trees_)
    Keep(&first, RestoreTree(tree).WithContext(Narrow(tree.top)));
  // Backwards, since the list holds parents first and DeleteKey wants a key without subkeys: with
  // "A" and "A\B" listed, "A\B" has to go before "A" can.
  for (auto key = missingAbove_.rbegin(); key != missingAbove_.rend(); ++key) {
    Result<bool> exists = registry_->KeyExists(key->hive, key->path);
    // A key that is already gone needs no work; its lookup status is a success, so Keep records
    // just real failures.
    if (!exists.ok() || !*exists) {
      Keep(&first, exists.status());
      continue;
    }
    // A key that came into it meanwhile is someone else's, and keeps it.
    Result<std::vector<std::u16string>> children = registry_->SubKeyNames(key->hive, key->path);
    if (!children.ok() || !children->empty()) {
      Keep(&first, children.status());
      continue;
    }
    Keep(&first, registry_->DeleteKey(key->hive, key->path).WithContext(Narrow(key->path)));
  }
  for (const SavedFile& file : files_) {
    const platform::PathText path = platform::PathText::FromNative(file.path);
    std::optional<std::string> now;
    if (platform::PathExists(path)) {
      Result<std::string> content = platform::ReadWholeFile(path);
      if (content.ok()) now = std::move(*content);  // unreadable: written again
    }
    // A file that already has the saved content is not written again, and one that was missing
    // then and is missing now also compares equal. An empty file and a missing one differ.
    if (now == file.content) continue;
    // Content means the file existed and is replaced with it; no content means it came after the
    // save and is removed.
    Keep(&first, file.content ? platform::ReplaceFileWithMode(path, *file.content, kDesktopFileMode)
                              : platform::RemoveFile(path));
  }
  return first;
}

}  // namespace velotrix::webpeg
