#include "desktop_entry.h"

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
  Status created = platform::CreateDirectories(platform::PathText::FromNative(*folder));
  if (!created.ok()) return created;
  const std::string file = *folder + "/" + *fileName;
  Status written = platform::ReplaceFileAtomically(platform::PathText::FromNative(file), *entry,
                                                   /*privateMode=*/false);
  if (!written.ok()) return written;

  Result<std::string> xdgMime = platform::FindProgram("xdg-mime");
  if (!xdgMime.ok()) return Status::Ok();  // no desktop tools: the entry alone is all there is
  const std::string mimeType = "x-scheme-handler/" + *LowerScheme(scheme);
  Result<int> exitCode = platform::SpawnAndWait({*xdgMime, "default", *fileName, mimeType});
  if (!exitCode.ok()) return exitCode.status();
  if (*exitCode != 0) {
    return Status::Error("xdg-mime default " + mimeType + " ended with " +
                         std::to_string(*exitCode));
  }
  return Status::Ok();
}

Status RemoveSchemeHandler(std::u16string_view scheme) {
  Result<std::string> fileName = SchemeDesktopFileName(scheme);
  if (!fileName.ok()) return fileName.status();
  Result<std::string> folder = ApplicationsFolder();
  if (!folder.ok()) return folder.status().WithContext("applications folder");
  const std::string file = *folder + "/" + *fileName;
  if (!platform::PathExists(platform::PathText::FromNative(file))) return Status::Ok();
  return platform::RemoveFile(platform::PathText::FromNative(file));
}

}  // namespace velotrix::webpeg
