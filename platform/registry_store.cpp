/*
 * Keeps a tree of keys and values in text files, one persistent and one volatile file per hive,
 * shared between processes. Calls on keys and values check their path, then hand a lambda to
 * `Transact`. Outside a batch that goes to `LockedTransact`, which locks the hive, loads both
 * files, runs the lambda and writes back the images it marked as changed. In a batch the lambda
 * works on images in memory, and `CommitBatch` merges the differences into the files as they are
 * by then. Keys and names are matched in folded form but stored as they were spelled.
 */
#include "platform/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>

#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/hex_digit.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "platform/text_encoding.h"
#include "platform/unique_fd.h"
#include "posix_status.h"

namespace velotrix::platform {
namespace {

// `Parse` wants exactly this as the first line. With another text here, `LoadImage` would take
// existing files for damaged ones and set them aside.
constexpr std::string_view kHeader = "velotrix-registry 1";

// Folded: ASCII letters in lower case, the rest as is.
std::u16string Fold(std::u16string_view text) {
  // Names that differ only in ASCII case share one map entry, while "É" and "é" stay two names.
  // Lookups in an `Image` must go through this function, or they miss keys spelled with capitals.
  std::u16string folded(text);
  for (char16_t& c : folded) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return folded;
}

// Compared as a whole when `CommitBatch` looks for changes, so a new spelling of the name alone
// counts as a change.
struct StoredValue {
  std::u16string name;  // as it was set
  RegistryValue value;
  bool operator==(const StoredValue&) const = default;
};

struct KeyRecord {
  std::u16string path;                           // as it was created
  std::map<std::u16string, StoredValue> values;  // by folded name
  bool operator==(const KeyRecord&) const = default;
};

using Image = std::map<std::u16string, KeyRecord>;  // by folded path

// The components of a key path, checked.
Result<std::vector<std::u16string>> SplitKeyPath(std::u16string_view path) {
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  // An empty list stands for the root of the hive. An empty path gives it, and so does a path of
  // nothing but backslashes, since those were stripped above.
  std::vector<std::u16string> parts;
  if (path.empty()) return parts;
  if (path.front() == u'\\') return Status::Error("key path must not start with \"\\\"");
  size_t start = 0;
  // For "A\B" the parts are found at 0 and 2; then `end` is 3, the size, and `start` becomes 4,
  // which ends the loop. A doubled backslash in the middle shows up as an empty part.
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    std::u16string_view part = path.substr(start, end - start);
    if (part.empty()) return Status::Error("key path has an empty name");
    if (part.size() > kMaxKeyNameChars) {
      return Status::Error("key name is longer than " + std::to_string(kMaxKeyNameChars));
    }
    if (part.find(u'\0') != std::u16string_view::npos) {
      return Status::Error("key name holds a zero character");
    }
    // Has to be refused here: `Utf8` would later write such a name as an empty text.
    if (!Utf16ToUtf8(part).ok()) return Status::Error("key name is not valid UTF-16");
    parts.emplace_back(part);
    if (parts.size() > kMaxKeyDepth) return Status::Error("key path is too deep");
    start = end + 1;
  }
  return parts;
}

// Joins the first `count` parts, which must not be more than there are: {"A", "B", "C"} with 2
// gives "A\B". `CreateKey` uses the smaller counts to visit the parents; 0 gives the empty path of
// the root.
std::u16string Join(const std::vector<std::u16string>& parts, size_t count) {
  std::u16string joined;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) joined += u'\\';
    joined += parts[i];
  }
  return joined;
}

// An empty name is allowed. A zero character is too, unlike in key names, because `Quote` writes
// it as an escape.
Status CheckValueName(std::u16string_view name) {
  if (name.size() > kMaxValueNameChars) return Status::Error("value name is too long");
  if (!Utf16ToUtf8(name).ok()) return Status::Error("value name is not valid UTF-16");
  return Status::Ok();
}

Status CheckValue(const RegistryValue& value) {
  // The text of a number is not looked at, since `Serialize` does not write it.
  if (value.type == RegistryType::kNumber) return Status::Ok();
  if (value.text.size() > kMaxValueTextChars) return Status::Error("value text is too long");
  if (!Utf16ToUtf8(value.text).ok()) return Status::Error("value text is not valid UTF-16");
  return Status::Ok();
}

// Gives an empty text for invalid UTF-16, which would change what is stored without an error.
// `SplitKeyPath`, `CheckValueName` and `CheckValue` therefore refuse such input before it reaches
// an image.
std::string Utf8(std::u16string_view text) { return Utf16ToUtf8(text).value_or(std::string()); }

// File format, one record per line, texts quoted with C escapes:
//   velotrix-registry 1
//   boot 06aa4e18-d1ab-4e92-a1d5-a4a1847f61da        (volatile files only)
//   key "Software\\Velotrix"
//   value "Version" string "1.2"
//   value "" number 42
std::string Quote(std::u16string_view text) {
  std::string utf8 = Utf8(text);
  std::string quoted = "\"";
  // Unsigned, so that bytes from 0x80 up are not taken for control characters: UTF-8 sequences
  // pass through as they are. Control characters must be escaped because a raw line feed would end
  // the record and `LineCursor` refuses the others; byte 0x01 becomes `\x01`.
  for (unsigned char c : utf8) {
    switch (c) {
      case '\\':
        quoted += "\\\\";
        break;
      case '"':
        quoted += "\\\"";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char kHex[] = "0123456789abcdef";
          quoted += "\\x";
          quoted += kHex[c >> 4];
          quoted += kHex[c & 0xF];
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  quoted += '"';
  return quoted;
}

// `bootId` is null for the persistent file and set for the volatile one, and `Parse` must be given
// the same choice. The order follows the folded names, so equal images give equal texts if their
// spelling is equal too.
std::string Serialize(const Image& image, const std::string* bootId) {
  std::string text(kHeader);
  text += '\n';
  if (bootId != nullptr) text += "boot " + *bootId + "\n";
  for (const auto& [folded, key] : image) {
    text += "key " + Quote(key.path) + "\n";
    for (const auto& [foldedName, stored] : key.values) {
      text += "value " + Quote(stored.name);
      switch (stored.value.type) {
        case RegistryType::kString:
          text += " string " + Quote(stored.value.text);
          break;
        case RegistryType::kExpandString:
          text += " expand " + Quote(stored.value.text);
          break;
        case RegistryType::kNumber:
          text += " number " + std::to_string(stored.value.number);
          break;
      }
      text += '\n';
    }
  }
  return text;
}

// Reads one line of a hive file; the first problem sticks and later reads do nothing.
class LineCursor {
 public:
  explicit LineCursor(std::string_view line) : rest_(line) {}

  // An empty message means that no read has failed, so `Fail` must not be called with an empty
  // one.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Stops before the space and leaves it for `Space`. Two spaces in a row therefore fail at the
  // next word, which comes out empty.
  std::string_view Word() {
    if (!ok()) return {};
    size_t end = rest_.find(' ');
    std::string_view word = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end);
    if (word.empty()) Fail("a word is missing");
    return word;
  }

  void Space() {
    if (!ok()) return;
    if (rest_.empty() || rest_.front() != ' ') {
      Fail("a space is missing");
      return;
    }
    rest_.remove_prefix(1);
  }

  std::u16string Quoted(size_t maxChars) {
    if (!ok()) return {};
    if (rest_.empty() || rest_.front() != '"') return Fail("a quoted text is missing");
    rest_.remove_prefix(1);
    // Escapes are undone into bytes first and the whole is decoded afterwards, because one
    // character may take several bytes and each of them may be written as a `\x` escape.
    std::string bytes;
    while (true) {
      if (rest_.empty()) return Fail("a quoted text is not closed");
      unsigned char c = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      if (c == '"') break;
      if (c < 0x20 || c == 0x7F) return Fail("a control character is not escaped");
      if (c != '\\') {
        bytes += static_cast<char>(c);
        continue;
      }
      if (rest_.empty()) return Fail("an escape is cut off");
      char escape = rest_.front();
      rest_.remove_prefix(1);
      switch (escape) {
        case '\\':
        case '"':
          bytes += escape;
          break;
        case 'n':
          bytes += '\n';
          break;
        case 'r':
          bytes += '\r';
          break;
        case 't':
          bytes += '\t';
          break;
        case 'x': {
          if (rest_.size() < 2) return Fail("an escape is cut off");
          const std::optional<uint8_t> byte = HexByteValue(rest_[0], rest_[1]);
          if (!byte) return Fail("a \\x escape is not hexadecimal");
          bytes += static_cast<char>(*byte);
          rest_.remove_prefix(2);
          break;
        }
        default:
          return Fail("an unknown escape");
      }
      // Four UTF-8 bytes at most per character: a cheap bound before decoding.
      if (bytes.size() > maxChars * 4) return Fail("a text is too long");
    }
    Result<std::u16string> text = Utf8ToUtf16(bytes);
    if (!text.ok()) return Fail("a text is not UTF-8");
    // The limit counts UTF-16 units, as the checks on the way in do, so it can be tested exactly
    // only after decoding.
    if (text->size() > maxChars) return Fail("a text is too long");
    return std::move(*text);
  }

  uint32_t Number() {
    std::string_view digits = Word();
    if (!ok()) return 0;
    // Ten digits reach at most 9999999999, which fits 64 bits, so the sum below cannot wrap before
    // it is compared with the 32-bit limit.
    if (digits.size() > 10) return Fail("a number is too long");
    uint64_t number = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return Fail("a number holds a non-digit");
      number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (number > 0xFFFFFFFFu) return Fail("a number is above 4294967295");
    return static_cast<uint32_t>(number);
  }

  void End() {
    if (ok() && !rest_.empty()) Fail("the line goes on after its last field");
  }

 private:
  // Converts to the empty value of whatever the failing read returns.
  struct Empty {
    template <typename T>
    operator T() const {  // NOLINT: implicit by design
      return T();
    }
  };
  // Keeps the first message, since what fails later is usually a result of it. The returned
  // `Empty` lets readers with different result types all write `return Fail(...)`.
  Empty Fail(std::string message) {
    if (ok()) error_ = std::move(message);
    return {};
  }

  std::string_view rest_;
  std::string error_;
};

// Parses a hive file. A volatile file of another boot gives an empty image.
Result<Image> Parse(std::string_view text, const std::string* bootId) {
  // `Serialize` ends each line with "\n", so a missing one shows that the end of the file is lost.
  // The loop relies on this check too: `find` below then has a line end to find in whatever text
  // is left.
  if (!text.empty() && text.back() != '\n') return Status::Error("file is cut off");
  Image image;
  KeyRecord* current = nullptr;
  size_t lineNumber = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    ++lineNumber;
    auto bad = [&](const std::string& why) {
      return Status::Error("line " + std::to_string(lineNumber) + ": " + why);
    };
    if (lineNumber == 1) {
      if (line != kHeader) return bad("not a registry file");
      continue;
    }
    if (lineNumber == 2 && bootId != nullptr) {
      if (line.substr(0, 5) != "boot ") return bad("the boot id is missing");
      // Not an error: the keys of an earlier boot are simply gone. The old file stays in place
      // until the next volatile change replaces it.
      if (line.substr(5) != *bootId) return Image();  // written before the last restart
      continue;
    }
    LineCursor cursor(line);
    std::string_view kind = cursor.Word();
    if (kind == "key") {
      cursor.Space();
      std::u16string path = cursor.Quoted(kMaxKeyNameChars * kMaxKeyDepth);
      cursor.End();
      if (!cursor.ok()) return bad(cursor.error());
      // The empty path is the root, listed when it holds values.
      Result<std::vector<std::u16string>> parts = SplitKeyPath(path);
      if (!parts.ok()) return bad(parts.message());
      // `SplitKeyPath` drops trailing backslashes without complaint, so they need a test of their
      // own here; `Serialize` writes paths built by `Join`, which have none.
      if (!path.empty() && path.back() == u'\\') return bad("a key path ends in \"\\\"");
      std::u16string joined = Join(*parts, parts->size());
      // Compared in folded form: "Soft" and "SOFT" in one file are the same key listed twice, and
      // the file counts as damaged.
      auto [it, inserted] = image.try_emplace(Fold(joined), KeyRecord{joined, {}});
      if (!inserted) return bad("a key is listed twice");
      // Values that follow belong to this key until the next key record. The pointer stays valid
      // while more keys are added because std::map does not move its nodes.
      current = &it->second;
    } else if (kind == "value") {
      cursor.Space();
      std::u16string name = cursor.Quoted(kMaxValueNameChars);
      cursor.Space();
      std::string_view type = cursor.Word();
      RegistryValue value;
      cursor.Space();
      if (type == "string" || type == "expand") {
        value.type = type == "string" ? RegistryType::kString : RegistryType::kExpandString;
        value.text = cursor.Quoted(kMaxValueTextChars);
      } else if (type == "number") {
        value.type = RegistryType::kNumber;
        value.number = cursor.Number();
      } else if (cursor.ok()) {
        return bad("unknown value type");
      }
      cursor.End();
      // One check covers the whole record. Reads after a failure return empty values, which must
      // not be stored, so nothing may be inserted before this line.
      if (!cursor.ok()) return bad(cursor.error());
      if (current == nullptr) return bad("a value comes before any key");
      if (!current->values.try_emplace(Fold(name), StoredValue{name, value}).second) {
        return bad("a value is listed twice");
      }
    } else {
      return bad(cursor.ok() ? "unknown record" : cursor.error());
    }
  }
  if (lineNumber == 0) return Status::Error("file is empty");
  return image;
}

// For example "<folder>/HKEY_CURRENT_USER.reg", or "<folder>/HKEY_CURRENT_USER.volatile.reg" for
// the volatile file.
std::string HiveFile(const std::string& folder, Hive hive, bool isVolatile) {
  return folder + "/" + HiveName(hive) + (isVolatile ? ".volatile.reg" : ".reg");
}

// Bounds the damaged copies kept beside a hive file ("<file>.corrupt", "<file>.corrupt.1", ...).
constexpr int kMaxCorruptCopies = 100;

// Loads one hive file: missing is empty; unparsable is set aside as "<file>.corrupt", so that
// nothing is lost, and read as empty. A file that cannot be read is an error.
Result<Image> LoadImage(const std::string& file, const std::string* bootId, size_t maxBytes) {
  PathText path = PathText::FromNative(file);
  if (!PathExists(path)) return Image();
  Result<uint64_t> size = FileSize(path);
  if (!size.ok()) return size.status();
  // Starts as the error for a file above the limit, which is not read at all; otherwise `Parse`
  // replaces it. Either way its message ends up in the debug output below.
  Result<Image> image = Status::Error("file is larger than " + std::to_string(maxBytes));
  if (*size <= maxBytes) {
    Result<std::string> text = ReadWholeFile(path, maxBytes);
    if (!text.ok()) return text.status();
    image = Parse(*text, bootId);
    if (image.ok()) return image;
  }
  // Each damaged copy gets a name of its own: a later one never replaces an earlier one.
  Status moved = Status::Error("too many damaged copies beside it");
  std::string aside;
  for (int number = 0; number < kMaxCorruptCopies && !moved.ok(); ++number) {
    aside = file + ".corrupt";
    // 0 gives "x.reg.corrupt", 1 gives "x.reg.corrupt.1", and the last name tried ends in ".99".
    if (number > 0) aside += '.' + std::to_string(number);
    moved = MoveFile(path, PathText::FromNative(aside), MoveOptions{.replaceExisting = false});
    if (!moved.ok() && !PathExists(PathText::FromNative(aside))) break;  // not a taken name
  }
  // Going on as if the hive were empty would let the next write replace the damaged file, so
  // without a copy the operation fails.
  if (!moved.ok()) return moved.WithContext("cannot set a damaged registry file aside");
  DebugOutput("registry: \"" + file + "\" is damaged (" + image.message() + "); kept as \"" +
              aside + "\", starting empty\n");
  return Image();
}

// Keys whose parents are missing from both files get them, in their own file.
void AddMissingParents(Image& image, const Image& other) {
  // Collected first and inserted after the loop, so that the loop does not walk over records it
  // has just added.
  std::vector<KeyRecord> missing;
  for (const auto& [folded, key] : image) {
    std::u16string path = key.path;
    // Goes from the nearest parent up to the top: for "A\B\C" it looks at "A\B", then at "A".
    for (size_t cut = path.rfind(u'\\'); cut != std::u16string::npos && cut > 0;
         cut = path.rfind(u'\\', cut - 1)) {
      std::u16string parent = path.substr(0, cut);
      std::u16string foldedParent = Fold(parent);
      // A parent that exists in either file ends the climb, as the parents above it are looked
      // after when the loop over its own file reaches it.
      if (image.count(foldedParent) || other.count(foldedParent)) break;
      missing.push_back(KeyRecord{parent, {}});
    }
  }
  // Two siblings may both have asked for the same parent; try_emplace keeps the first record and
  // ignores the second.
  for (KeyRecord& key : missing) image.try_emplace(Fold(key.path), std::move(key));
}

// Both paths must be folded. Below "a", "a\b" is a direct child; "a\b\c" is not because of its
// second backslash, and "ab" is not because no backslash follows the "a".
bool IsDirectChild(const std::u16string& foldedKey, const std::u16string& foldedParent) {
  if (foldedKey.empty()) return false;  // the root's own record
  if (foldedParent.empty()) return foldedKey.find(u'\\') == std::u16string::npos;
  return foldedKey.size() > foldedParent.size() + 1 &&
         foldedKey.compare(0, foldedParent.size(), foldedParent) == 0 &&
         foldedKey[foldedParent.size()] == u'\\' &&
         foldedKey.find(u'\\', foldedParent.size() + 1) == std::u16string::npos;
}

// The character after the prefix must be a backslash, otherwise "ab" would count as being below
// "a" and go with it in `DeleteTree`.
bool IsSelfOrBelow(const std::u16string& foldedKey, const std::u16string& foldedTop) {
  return foldedKey == foldedTop || (foldedKey.size() > foldedTop.size() &&
                                    foldedKey.compare(0, foldedTop.size(), foldedTop) == 0 &&
                                    foldedKey[foldedTop.size()] == u'\\');
}

// Puts into `current` (a hive file as it is now) the keys that `changed` created, changed or
// deleted since `base`, each as `changed` has it; the other keys of `current` stay as they are.
void MergeChanges(const Image& base, const Image& changed, Image& current) {
  // With base {a, b}, changed {a2, c} and current {a, b, d}, where a2 is key a with a new value,
  // this loop drops b and the next one puts in a2 and c. The result is {a2, c, d}.
  for (const auto& [folded, key] : base) {
    if (changed.count(folded) == 0) current.erase(folded);
  }
  for (const auto& [folded, key] : changed) {
    const auto before = base.find(folded);
    // The unit is the whole key with its values, so a key changed on both sides ends up with the
    // values that `changed` has.
    if (before == base.end() || !(before->second == key)) current.insert_or_assign(folded, key);
  }
}

// An exclusive flock held for one operation; the kernel drops it if the process dies.
class HiveLock {
 public:
  static Result<HiveLock> Acquire(const std::string& file) {
    // A file of its own is locked, not the hive file: writers replace the hive file by a rename,
    // and a lock on the old file would not keep out a process that opens the new one.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.IsValid()) return detail::ErrnoStatus("cannot open lock", file, errno);
    // Waits without a time limit; a signal may interrupt the wait, which then starts again. The
    // lock belongs to this open file, so a second `Acquire` for the same hive in the same thread
    // would wait for itself.
    while (::flock(fd.Get(), LOCK_EX) != 0) {
      if (errno != EINTR) return detail::ErrnoStatus("cannot lock", file, errno);
    }
    return HiveLock(std::move(fd));
  }
  HiveLock(HiveLock&&) noexcept = default;
  HiveLock& operator=(HiveLock&&) = delete;

 private:
  explicit HiveLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // the lock goes when it closes
};

}  // namespace

// These texts are part of the hive and lock file names as well as of messages. Changing one would
// leave the existing files of that hive unread.
const char* HiveName(Hive hive) {
  switch (hive) {
    case Hive::kCurrentUser:
      return "HKEY_CURRENT_USER";
    case Hive::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case Hive::kClassesRoot:
      return "HKEY_CLASSES_ROOT";
  }
  return "HKEY_UNKNOWN";
}

// Both files of one hive in memory. The flags tell `LockedTransact` what to write, so a lambda
// that alters an image must also call `MarkChanged`, or its change is lost.
struct RegistryStore::Images {
  Image persistent;
  Image volatileKeys;
  bool persistentChanged = false;
  bool volatileChanged = false;

  // The key and whether it is volatile; nullptr when missing.
  KeyRecord* Find(const std::u16string& folded, bool* isVolatile = nullptr) {
    // The persistent image is asked first, so a key present in both counts as persistent.
    if (auto it = persistent.find(folded); it != persistent.end()) {
      if (isVolatile != nullptr) *isVolatile = false;
      return &it->second;
    }
    if (auto it = volatileKeys.find(folded); it != volatileKeys.end()) {
      if (isVolatile != nullptr) *isVolatile = true;
      return &it->second;
    }
    return nullptr;
  }
  void MarkChanged(bool isVolatile) { (isVolatile ? volatileChanged : persistentChanged) = true; }
};

// `CommitBatch` compares the two copies to find the changes and does not look at the flags inside
// them.
struct RegistryStore::Batch {
  struct HiveImages {
    Images base;     // the files as the batch read them
    Images current;  // with the batch's changes
  };
  std::map<Hive, HiveImages> hives;  // the hives the batch has read
};

RegistryStore::RegistryStore(Options options) : options_(std::move(options)) {}
// Defined here because deleting `batch_` needs the complete `Batch`, which is known only in this
// file.
RegistryStore::~RegistryStore() = default;
// A copy starts without a batch: uncommitted changes stay with the original.
RegistryStore::RegistryStore(const RegistryStore& other) : options_(other.options_) {}
RegistryStore& RegistryStore::operator=(const RegistryStore& other) {
  if (this != &other) {
    options_ = other.options_;
    // The open batch was read under the old options, so it is dropped together with its changes.
    batch_.reset();
  }
  return *this;
}
RegistryStore::RegistryStore(RegistryStore&& other) noexcept = default;
RegistryStore& RegistryStore::operator=(RegistryStore&& other) noexcept = default;

void RegistryStore::BeginBatch() {
  // A second call joins the open batch. Calls are not counted, so the first commit or discard ends
  // it for all.
  if (!batch_) batch_ = std::make_unique<Batch>();
}

void RegistryStore::DiscardBatch() { batch_.reset(); }

Status RegistryStore::CommitBatch() {
  // Taken out first, so the batch is over whether or not the writes succeed. Hives are then
  // written one at a time; a failure stops the loop, and those written before it stay written.
  const std::unique_ptr<Batch> batch = std::move(batch_);
  if (!batch) return Status::Ok();
  for (const auto& entry : batch->hives) {
    const Batch::HiveImages& images = entry.second;
    // Compared by content, so a value that was changed and changed back causes no write and takes
    // no lock.
    const bool persistentChanged = images.base.persistent != images.current.persistent;
    const bool volatileChanged = images.base.volatileKeys != images.current.volatileKeys;
    if (!persistentChanged && !volatileChanged) continue;
    // Merged into a fresh load under the lock, not written out as the batch last saw it, so that
    // keys other processes changed in the meantime survive.
    Status written = LockedTransact(entry.first, [&](Images& now) {
      if (persistentChanged) {
        MergeChanges(images.base.persistent, images.current.persistent, now.persistent);
        now.persistentChanged = true;
      }
      if (volatileChanged) {
        MergeChanges(images.base.volatileKeys, images.current.volatileKeys, now.volatileKeys);
        now.volatileChanged = true;
      }
      return Status::Ok();
    });
    if (!written.ok()) return written;
  }
  return Status::Ok();
}

// Needs an open batch. The first use of a hive reads its files under the lock and releases it
// again; later uses see that snapshot plus the batch's own changes.
Result<RegistryStore::Images*> RegistryStore::BatchImages(Hive hive) {
  if (auto found = batch_->hives.find(hive); found != batch_->hives.end()) {
    return &found->second.current;
  }
  Images loaded;
  Status read = LockedTransact(hive, [&loaded](Images& images) {
    loaded = images;
    return Status::Ok();
  });
  if (!read.ok()) return read;
  // The entry is made only after a successful read, so a failed one is tried again at the next
  // call. The returned pointer stays good while other hives are added, because map nodes do not
  // move.
  Batch::HiveImages& images = batch_->hives[hive];
  images.base = loaded;
  images.current = std::move(loaded);
  return &images.current;
}

Result<RegistryStore> RegistryStore::OpenDefault() {
  Paths paths = Paths::FromEnvironment();
  Result<std::string> hiveFolder = paths.Native(Folder::kRegistry);
  if (!hiveFolder.ok()) return hiveFolder.status();
  Result<std::string> runtime = paths.Native(Folder::kRuntime);
  if (!runtime.ok()) return runtime.status();
  Result<std::string> bootId = BootId();
  if (!bootId.ok()) return bootId.status();
  // The volatile files lie in a subfolder of the runtime folder and carry the boot id, so that
  // keys from before a restart are recognized. The persistent folder is created later, by
  // `LockedTransact`.
  Options options{*hiveFolder, *runtime + "/registry", *bootId};
  Status checked = EnsurePrivateFolder(options.volatileFolder);
  if (!checked.ok()) return checked;
  return RegistryStore(std::move(options));
}

// `action` may fail at any point without lasting effect, as it works on images that are dropped on
// an error. Outside a batch it runs while the hive is locked and must not call this store again
// for the same hive.
Status RegistryStore::Transact(Hive hive, const std::function<Status(Images&)>& action) {
  if (!batch_) return LockedTransact(hive, action);
  const std::string context = std::string("registry ") + HiveName(hive);
  Result<Images*> images = BatchImages(hive);
  // Returned without the context, which `LockedTransact` has already added.
  if (!images.ok()) return images.status();
  // On a copy: a call that fails part of the way changes nothing, as outside a batch.
  Images changed = **images;
  Status status = action(changed);
  if (!status.ok()) return status.WithContext(context);
  **images = std::move(changed);
  return Status::Ok();
}

Status RegistryStore::LockedTransact(Hive hive, const std::function<Status(Images&)>& action) {
  std::string context = std::string("registry ") + HiveName(hive);
  Status folder = EnsurePrivateFolder(options_.hiveFolder);
  if (!folder.ok()) return folder.WithContext(context);
  // Held from here to the end of the function. Loading before the lock is taken would let another
  // process write in between, and its change would be overwritten.
  Result<HiveLock> lock = HiveLock::Acquire(options_.hiveFolder + "/" + HiveName(hive) + ".lock");
  if (!lock.ok()) return lock.status().WithContext(context);

  std::string persistentFile = HiveFile(options_.hiveFolder, hive, false);
  std::string volatileFile = HiveFile(options_.volatileFolder, hive, true);
  // Every writer of the two files writes under this lock: a temporary file of theirs here now is
  // what a writer killed before its rename left. Folders that cannot be listed leave none.
  (void)RemoveStaleTemporarySiblings(PathText::FromNative(persistentFile));
  (void)RemoveStaleTemporarySiblings(PathText::FromNative(volatileFile));
  Images images;
  Result<Image> persistent = LoadImage(persistentFile, nullptr, options_.maxHiveFileBytes);
  if (!persistent.ok()) return persistent.status().WithContext(context);
  Result<Image> volatileKeys = LoadImage(volatileFile, &options_.bootId, options_.maxHiveFileBytes);
  if (!volatileKeys.ok()) return volatileKeys.status().WithContext(context);
  images.persistent = std::move(*persistent);
  images.volatileKeys = std::move(*volatileKeys);
  // Afterwards each key has its parents in one of the two images, which `CreateKey` and
  // `DeleteKey` rely on. The second call sees what the first one added. No flag is set, so the
  // added parents reach a file only with some other change to it.
  AddMissingParents(images.persistent, images.volatileKeys);
  AddMissingParents(images.volatileKeys, images.persistent);

  Status status = action(images);
  if (!status.ok()) return status.WithContext(context);
  // A file above the load limit would read back as damaged and be set aside with every key in
  // it: such a change is refused before either file is written.
  std::string persistentText;
  std::string volatileText;
  // An action that only reads sets no flag, so nothing is serialized and neither file is
  // rewritten.
  if (images.persistentChanged) persistentText = Serialize(images.persistent, nullptr);
  if (images.volatileChanged) volatileText = Serialize(images.volatileKeys, &options_.bootId);
  const size_t maxBytes = options_.maxHiveFileBytes;
  if (persistentText.size() > maxBytes || volatileText.size() > maxBytes) {
    return Status::Error("the change would make the hive larger than " + std::to_string(maxBytes) +
                         " bytes")
        .WithContext(context);
  }
  if (images.persistentChanged) {
    status = ReplaceFileAtomically(PathText::FromNative(persistentFile), persistentText,
                                   NewEntries::kPrivate);
    if (!status.ok()) return status.WithContext(context);
  }
  if (images.volatileChanged) {
    // A store built directly from `Options` has not had this folder created by `OpenDefault`, so
    // it is made sure of before the write.
    status = EnsurePrivateFolder(options_.volatileFolder);
    if (status.ok()) {
      status = ReplaceFileAtomically(PathText::FromNative(volatileFile), volatileText,
                                     NewEntries::kPrivate);
    }
    if (!status.ok()) return status.WithContext(context);
  }
  return Status::Ok();
}

// Creates the missing parents too, with the same lifetime. A key that exists already is no error
// and keeps its lifetime and values; the root path has no parts and changes nothing.
Status RegistryStore::CreateKey(Hive hive, std::u16string_view path, KeyLifetime lifetime) {
  Result<std::vector<std::u16string>> parts = SplitKeyPath(path);
  if (!parts.ok()) return parts.status();
  return Transact(hive, [&](Images& images) {
    bool underVolatile = false;
    // From the top down: with a persistent "A", a volatile "A\B\C" leaves "A" alone and adds "A\B"
    // and "A\B\C" to the volatile image.
    for (size_t depth = 1; depth <= parts->size(); ++depth) {
      std::u16string prefix = Join(*parts, depth);
      std::u16string folded = Fold(prefix);
      bool isVolatile = false;
      if (images.Find(folded, &isVolatile) != nullptr) {
        underVolatile = underVolatile || isVolatile;
        continue;
      }
      bool makeVolatile = lifetime == KeyLifetime::kVolatile;
      // A persistent key here would lose its parent at the next restart, when the volatile file is
      // no longer read.
      if (underVolatile && !makeVolatile) {
        return Status::Error("cannot create a persistent key below a volatile key");
      }
      (makeVolatile ? images.volatileKeys : images.persistent)
          .emplace(folded, KeyRecord{prefix, {}});
      images.MarkChanged(makeVolatile);
      underVolatile = underVolatile || makeVolatile;
    }
    return Status::Ok();
  });
}

Result<bool> RegistryStore::KeyExists(Hive hive, std::u16string_view path) {
  Result<std::vector<std::u16string>> parts = SplitKeyPath(path);
  if (!parts.ok()) return parts.status();
  bool exists = false;
  Status status = Transact(hive, [&](Images& images) {
    // The root exists even without a record. The transaction still runs for it, so a hive that
    // cannot be read is reported.
    exists = parts->empty() || images.Find(Fold(Join(*parts, parts->size()))) != nullptr;
    return Status::Ok();
  });
  if (!status.ok()) return status;
  return exists;
}

Status RegistryStore::SetValue(Hive hive, std::u16string_view path, std::u16string_view name,
                               const RegistryValue& value) {
  Result<std::vector<std::u16string>> parts = SplitKeyPath(path);
  if (!parts.ok()) return parts.status();
  Status checked = CheckValueName(name);
  if (checked.ok()) checked = CheckValue(value);
  if (!checked.ok()) return checked;
  return Transact(hive, [&](Images& images) {
    std::u16string folded = Fold(Join(*parts, parts->size()));
    bool isVolatile = false;
    KeyRecord* key = images.Find(folded, &isVolatile);
    // Other missing keys are not created here; they need `CreateKey` first. `isVolatile` is still
    // false, so the new root record is marked as persistent.
    if (key == nullptr && parts->empty()) {
      // The root exists without a record until it holds a value.
      key = &images.persistent.emplace(folded, KeyRecord{}).first->second;
    }
    if (key == nullptr) return Status::Error("key not found");
    // Replaces an earlier value under the same folded name, along with its type and the spelling
    // of the name.
    key->values[Fold(name)] = StoredValue{std::u16string(name), value};
    images.MarkChanged(isVolatile);
    return Status::Ok();
  });
}

Result<RegistryValue> RegistryStore::GetValue(Hive hive, std::u16string_view path,
                                              std::u16string_view name) {
  Result<std::vector<std::u16string>> parts = SplitKeyPath(path);
  if (!parts.ok()) return parts.status();
  RegistryValue found;
  Status status = Transact(hive, [&](Images& images) {
    KeyRecord* key = images.Find(Fold(Join(*parts, parts->size())));
    if (key == nullptr) return Status::Error("key not found");
    auto it = key->values.find(Fold(name));
    if (it == key->values.end()) return Status::Error("value not found");
    found = it->second.value;
    return Status::Ok();
  });
  if (!status.ok()) return status;
  return found;
}

Status RegistryStore::DeleteValue(Hive hive, std::u16string_view path, std::u16string_view name) {
  Result<std::vector<std::u16string>> parts = SplitKeyPath(path);
  if (!parts.ok()) return parts.status();
  return Transact(hive, [&](Images& images) {
    bool isVolatile = false;
    KeyRecord* key = images.Find(Fold(Join(*parts, parts->size())), &isVolatile);
    if (key == nullptr) return Status::Error("key not found");
    // `erase` returns how many entries it removed, so 0 means there was no such value, and the
    // error leaves the files as they are.
    if (key->values.erase(Fold(name)) == 0) return Status::Error("value not found");
    images.MarkChanged(isVolatile);
    return Status::Ok();
  });
}

Status RegistryStore::DeleteKey(Hive hive, std::u16string_view path) {
  Result<std::vector<std::u16string>> parts = SplitKeyPath(path);
  if (!parts.ok()) return parts.status();
  if (parts->empty()) return Status::Error("the root of a hive cannot be deleted");
  return Transact(hive, [&](Images& images) {
    std::u16string folded = Fold(Join(*parts, parts->size()));
    bool isVolatile = false;
    if (images.Find(folded, &isVolatile) == nullptr) return Status::Error("key not found");
    // Both images are searched because a persistent key can have volatile subkeys. Direct children
    // are enough to look for, since a deeper key has its parents present as well.
    for (const Image* image : {&images.persistent, &images.volatileKeys}) {
      for (const auto& [other, key] : *image) {
        if (IsDirectChild(other, folded)) return Status::Error("key has subkeys");
      }
    }
    (isVolatile ? images.volatileKeys : images.persistent).erase(folded);
    images.MarkChanged(isVolatile);
    return Status::Ok();
  });
}

Status RegistryStore::DeleteTree(Hive hive, std::u16string_view path) {
  Result<std::vector<std::u16string>> parts = SplitKeyPath(path);
  if (!parts.ok()) return parts.status();
  if (parts->empty()) return Status::Error("the root of a hive cannot be deleted");
  return Transact(hive, [&](Images& images) {
    std::u16string folded = Fold(Join(*parts, parts->size()));
    if (images.Find(folded) == nullptr) return Status::Error("key not found");
    // Volatile keys below a persistent one must go too; left behind, they would bring the deleted
    // key back as a missing parent at the next load.
    for (bool isVolatile : {false, true}) {
      Image& image = isVolatile ? images.volatileKeys : images.persistent;
      // Walks the whole image because the tree need not be one block in it: "a!b" sorts between
      // "a" and "a\b".
      for (auto it = image.begin(); it != image.end();) {
        if (IsSelfOrBelow(it->first, folded)) {
          it = image.erase(it);
          images.MarkChanged(isVolatile);
        } else {
          ++it;
        }
      }
    }
    return Status::Ok();
  });
}

Result<std::vector<std::u16string>> RegistryStore::SubKeyNames(Hive hive,
                                                               std::u16string_view path) {
  Result<std::vector<std::u16string>> parts = SplitKeyPath(path);
  if (!parts.ok()) return parts.status();
  // Merges the names of both images, sorted by folded name. A name found in both is listed once,
  // in the spelling of the persistent image, which is read first.
  std::map<std::u16string, std::u16string> names;  // folded name -> name
  Status status = Transact(hive, [&](Images& images) {
    std::u16string folded = Fold(Join(*parts, parts->size()));
    if (!folded.empty() && images.Find(folded) == nullptr) return Status::Error("key not found");
    for (const Image* image : {&images.persistent, &images.volatileKeys}) {
      for (const auto& [other, key] : *image) {
        if (!IsDirectChild(other, folded)) continue;
        // For a key at the top there is no backslash: `rfind` gives npos, adding 1 wraps to 0, and
        // the whole path is the name.
        std::u16string name = key.path.substr(key.path.rfind(u'\\') + 1);
        names.emplace(Fold(name), name);
      }
    }
    return Status::Ok();
  });
  if (!status.ok()) return status;
  std::vector<std::u16string> result;
  for (auto& [folded, name] : names) result.push_back(std::move(name));
  return result;
}

}  // namespace velotrix::platform
