#include "desktop_entry.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/text_encoding.h"

namespace velotrix::webpeg {
namespace {

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The scheme in lower case, as browsers and MIME types spell it; an error when it is not one.
Result<std::string> LowerScheme(std::u16string_view scheme) {
  if (scheme.empty() || !IsAsciiLetter(scheme.front())) {
    return Status::Error("not a URL scheme");
  }
  std::string lower;
  for (char16_t c : scheme) {
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.') {
      return Status::Error("not a URL scheme");
    }
    const char ascii = static_cast<char>(c);
    lower += (ascii >= 'A' && ascii <= 'Z') ? static_cast<char>(ascii - 'A' + 'a') : ascii;
  }
  return lower;
}

// One argument of an Exec line. Two rules apply in turn when the line is read: the entry file's
// escapes ("\\" is one backslash), then the Exec quoting (inside double quotes, '"', '`', '$' and
// '\' take a backslash); "%" is doubled so that it is no field code.
//   /a "b"$ -> "/a \\"b\\"\\$"
Result<std::string> QuoteExecArgument(std::string_view argument) {
  if (!platform::Utf8ToUtf16(argument).ok()) return Status::Error("the path is not UTF-8");
  std::string quoted = "\"";
  for (char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return Status::Error("the path holds a control character");
    switch (c) {
      case '"':
      case '`':
      case '$':
        quoted += "\\\\";
        quoted += c;
        break;
      case '\\':
        quoted += "\\\\\\\\";
        break;
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

Result<std::string> ApplicationsFolder() {
  return platform::Paths::FromEnvironment().Native(platform::Folder::kApplications);
}

// `text` without blanks and tabs at either end.
std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A list of handlers ("a.desktop;b.desktop;") without `entry`, as the value to write; nullopt when
// it does not name `entry`. Empty when nothing else is left.
std::optional<std::string> WithoutHandler(std::string_view value, std::string_view entry) {
  std::string kept;
  bool named = false;
  size_t start = 0;
  while (start < value.size()) {
    size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view handler = Trimmed(value.substr(start, end - start));
    if (handler == entry) {
      named = true;
    } else if (!handler.empty()) {
      kept += std::string(handler) + ";";
    }
    start = end + 1;
  }
  if (!named) return std::nullopt;
  // Written as it was: a list that did not end in ";" does not end in one now.
  if (!kept.empty() && !Trimmed(value).ends_with(";")) kept.pop_back();
  return kept;
}

// The umask bits the desktop's tools run with besides the caller's.
constexpr uint32_t kToolUmaskAdded = 022;

// The folder a native path lies in: "/a/b" -> "/a".
std::string FolderOf(const std::string& native) {
  const size_t slash = native.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : native.substr(0, slash);
}

// Makes each missing folder of `native` (absolute) mode 0700, whatever the umask; folders that
// exist keep their modes.
Status MakeMissingFoldersPrivate(const std::string& native) {
  std::vector<std::string> missing;
  for (std::string folder = native;
       folder.size() > 1 && !platform::PathExists(platform::PathText::FromNative(folder));
       folder = FolderOf(folder)) {
    missing.push_back(folder);
  }
  // The outermost first: each is the last folder of its call, which kPrivate makes 0700.
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    Status made = platform::CreateDirectories(platform::PathText::FromNative(*folder),
                                              platform::NewEntries::kPrivate);
    if (!made.ok()) return made;
  }
  return Status::Ok();
}

// The first handler that the "[Default Applications]" line of `key` names in the list's `text`;
// nullopt when there is none.
std::optional<std::string> DefaultHandlerIn(std::string_view text, std::string_view key) {
  bool inDefaults = false;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const std::string_view content = Trimmed(line.substr(0, line.find('\r')));
    if (content.starts_with("[")) inDefaults = content == "[Default Applications]";
    const size_t equals = content.find('=');
    if (!inDefaults || equals == std::string_view::npos ||
        Trimmed(content.substr(0, equals)) != key) {
      continue;
    }
    const std::string_view value = content.substr(equals + 1);
    const std::string_view first = Trimmed(value.substr(0, value.find(';')));
    if (!first.empty()) return std::string(first);
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> SchemeDesktopFileName(std::u16string_view scheme) {
  Result<std::string> lower = LowerScheme(scheme);
  if (!lower.ok()) return lower;
  return "velotrix-url-" + *lower + ".desktop";
}

Result<std::string> SchemeDesktopEntry(std::u16string_view scheme, std::string_view handlerNative) {
  Result<std::string> lower = LowerScheme(scheme);
  if (!lower.ok()) return lower;
  if (handlerNative.empty() || handlerNative.front() != '/') {
    return Status::Error("the handler path is not absolute");
  }
  Result<std::string> program = QuoteExecArgument(handlerNative);
  if (!program.ok()) return program;
  Result<std::string> name = platform::Utf16ToUtf8(scheme);
  if (!name.ok()) return name;
  std::string entry = "[Desktop Entry]\nType=Application\n";
  entry += "Name=" + *name + "Protocol\n";
  entry += "Exec=" + *program + " %u\n";
  entry += "Terminal=false\nNoDisplay=true\n";
  entry += "MimeType=x-scheme-handler/" + *lower + ";\n";
  return entry;
}

Status InstallSchemeHandler(std::u16string_view scheme, std::u16string_view handlerPath) {
  Result<std::string> fileName = SchemeDesktopFileName(scheme);
  if (!fileName.ok()) return fileName.status();
  Result<std::string> handler = platform::NativePathFromWide(handlerPath);
  if (!handler.ok()) return handler.status().WithContext("handler path");
  Result<std::string> entry = SchemeDesktopEntry(scheme, *handler);
  if (!entry.ok()) return entry.status().WithContext(*handler);
  Result<std::string> folder = ApplicationsFolder();
  if (!folder.ok()) return folder.status().WithContext("applications folder");
  // The desktop reads the folder and the entry; nobody but the user may change them, or the
  // entry's Exec line, whatever the umask.
  Status created = platform::CreateDirectories(platform::PathText::FromNative(*folder),
                                               platform::NewEntries::kOwnerWritesOnly);
  if (!created.ok()) return created;
  const std::string file = *folder + "/" + *fileName;
  Status written =
      platform::ReplaceFileWithMode(platform::PathText::FromNative(file), *entry, kDesktopFileMode);
  if (!written.ok()) return written;

  Result<std::string> xdgMime = platform::FindProgram("xdg-mime");
  if (!xdgMime.ok()) return Status::Ok();  // no desktop tools: the entry alone is all there is
  Result<std::string> list = DefaultHandlerListFile();
  if (!list.ok()) return list.status();
  // The folder of the user's configuration, which xdg-mime makes under the caller's umask when it
  // is missing: made here first, the user's alone.
  if (Status made = MakeMissingFoldersPrivate(FolderOf(*list)); !made.ok()) return made;
  const std::string mimeType = "x-scheme-handler/" + *LowerScheme(scheme);
  // Nothing it writes (the list through a temporary file beside it) may be written by others,
  // whatever the caller's umask.
  Result<int> exitCode =
      platform::SpawnAndWait({*xdgMime, "default", *fileName, mimeType}, kToolUmaskAdded);
  if (!exitCode.ok()) return exitCode.status();
  // Its exit status tells nothing (it ends with 0 after "Permission denied"): the list must name
  // the entry now. What it names instead is said, so the user sees which handler stands.
  Result<std::string> text = platform::ReadWholeFile(platform::PathText::FromNative(*list));
  const std::optional<std::string> named =
      text.ok() ? DefaultHandlerIn(*text, mimeType) : std::nullopt;
  const std::string holds = "\"" + *list + "\" " +
                            (!text.ok() ? "cannot be read (" + text.message() + ")"
                             : named    ? "names " + *named + " the default"
                                        : "names no default for it");
  if (*exitCode != 0) {
    return Status::Error("xdg-mime default " + mimeType + " ended with " +
                         std::to_string(*exitCode) + ": " + holds);
  }
  if (named != *fileName) {
    return Status::Error("xdg-mime default " + mimeType + " did not make " + *fileName +
                         " the default: " + holds);
  }
  return Status::Ok();
}

Status RemoveSchemeHandler(std::u16string_view scheme) {
  Result<std::string> file = SchemeDesktopFile(scheme);
  if (!file.ok()) return file.status();
  if (!platform::PathExists(platform::PathText::FromNative(*file))) return Status::Ok();
  return platform::RemoveFile(platform::PathText::FromNative(*file));
}

Result<std::string> SchemeDesktopFile(std::u16string_view scheme) {
  Result<std::string> fileName = SchemeDesktopFileName(scheme);
  if (!fileName.ok()) return fileName.status();
  Result<std::string> folder = ApplicationsFolder();
  if (!folder.ok()) return folder.status().WithContext("applications folder");
  return *folder + "/" + *fileName;
}

Result<std::string> DefaultHandlerListFile() {
  // xdg-mime's own rule, so that the file read is the one it writes.
  for (const auto& [variable, below] : {std::pair{"XDG_CONFIG_HOME", ""}, {"HOME", "/.config"}}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') {
      return std::string(value) + below + "/mimeapps.list";
    }
  }
  return Status::Error("neither XDG_CONFIG_HOME nor HOME is set");
}

Status RemoveSchemeDefault(std::u16string_view scheme) {
  Result<std::string> entry = SchemeDesktopFileName(scheme);
  if (!entry.ok()) return entry.status();
  Result<std::string> list = DefaultHandlerListFile();
  if (!list.ok()) return list.status();
  const platform::PathText path = platform::PathText::FromNative(*list);
  if (!platform::PathExists(path)) return Status::Ok();
  Result<std::string> text = platform::ReadWholeFile(path);
  if (!text.ok()) return text.status();

  const std::string key = "x-scheme-handler/" + *LowerScheme(scheme);
  std::string kept;
  bool changed = false;
  bool inDefaults = false;
  for (size_t start = 0; start < text->size();) {
    size_t end = text->find('\n', start);
    end = end == std::string::npos ? text->size() : end + 1;
    const std::string_view line(text->data() + start, end - start);
    start = end;
    const std::string_view content = Trimmed(line.substr(0, line.find_first_of("\r\n")));
    if (content.starts_with("[")) inDefaults = content == "[Default Applications]";
    const size_t equals = content.find('=');
    if (inDefaults && equals != std::string_view::npos &&
        Trimmed(content.substr(0, equals)) == key) {
      if (std::optional<std::string> rest = WithoutHandler(content.substr(equals + 1), *entry)) {
        changed = true;
        if (!rest->empty()) kept += key + "=" + *rest + "\n";
        continue;
      }
    }
    kept += line;
  }
  if (!changed) return Status::Ok();
  return platform::ReplaceFileWithMode(path, kept, kDesktopFileMode);
}

}  // namespace velotrix::webpeg
