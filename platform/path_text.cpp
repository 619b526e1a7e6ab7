#include "platform/path_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/text_encoding.h"

namespace velotrix::platform {
namespace {

Status CheckNative(std::string_view native) {
  if (native.size() > kMaxNativePathBytes) {
    return Status::Error("path is longer than " + std::to_string(kMaxNativePathBytes) + " bytes");
  }
  return Status::Ok();
}

template <typename Text>
Status CheckPathText(const Text& text) {
  if (text.empty()) return Status::Error("empty path");
  if (std::find(text.begin(), text.end(), 0) != text.end()) {
    return Status::Error("path holds a zero character");
  }
  return Status::Ok();
}

std::string ToNativeSeparators(std::string utf8) {
  // After decoding: a GBK trail byte may be 0x5C, so "\" is replaced only in UTF-8.
  std::replace(utf8.begin(), utf8.end(), '\\', '/');
  return utf8;
}

// Checks a native path on its way into a path text and gives it with "\" separators.
Result<std::string> NativeToTextSeparators(std::string_view native) {
  Status status = CheckPathText(native);
  if (!status.ok()) return status;
  if (native.find('\\') != std::string_view::npos) {
    return Status::Error("native name holds \"\\\", which a path text cannot carry: \"" +
                         std::string(native) + "\"");
  }
  status = CheckNative(native);
  if (!status.ok()) return status;
  std::string text(native);
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// The first character of the valid UTF-8 text that GBK cannot write or does not read back as it
// was, as a user reads its number (an invisible one, a tag character, shows too); empty when
// there is none. Character by character: GBK keeps no state from one to the next.
//   "a\xF0\x9F\x98\x80" -> "U+1F600"
std::string FirstCharacterGbkLacks(std::string_view utf8) {
  size_t start = 0;
  while (start < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[start]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string_view character = utf8.substr(start, length);
    start += length;
    // ASCII is the same in GBK.
    if (lead < 0x80 || ConvertEncoding(character, kCodeUtf8, kCodeGbk).ok()) continue;
    uint32_t code = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t i = 1; i < character.size(); ++i) {
      code = (code << 6) | (static_cast<unsigned char>(character[i]) & 0x3F);
    }
    char number[16];
    std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(code));
    return number;
  }
  return {};
}

}  // namespace

Result<std::string> NativePathFromText(std::string_view gbkPathText) {
  Status status = CheckPathText(gbkPathText);
  if (!status.ok()) return status;
  Result<std::string> utf8 = ConvertEncoding(gbkPathText, kCodeGbk, kCodeUtf8);
  if (!utf8.ok()) return Status::Error("path text is not GBK: " + utf8.message());
  std::string native = ToNativeSeparators(std::move(*utf8));
  status = CheckNative(native);
  if (!status.ok()) return status;
  return native;
}

Result<std::string> NativePathFromWide(std::u16string_view widePathText) {
  Status status = CheckPathText(widePathText);
  if (!status.ok()) return status;
  Result<std::string> utf8 = Utf16ToUtf8(widePathText);
  if (!utf8.ok()) return Status::Error("path text is not UTF-16: " + utf8.message());
  std::string native = ToNativeSeparators(std::move(*utf8));
  status = CheckNative(native);
  if (!status.ok()) return status;
  return native;
}

Result<std::string> TextFromNativePath(std::string_view nativePath) {
  Result<std::string> text = NativeToTextSeparators(nativePath);
  if (!text.ok()) return text;
  // Validate UTF-8 first so that the error says which of the two is wrong.
  Result<std::u16string> wide = Utf8ToUtf16(*text);
  if (!wide.ok()) return Status::Error("native path is not UTF-8: " + wide.message());
  Result<std::string> gbk = ConvertEncoding(*text, kCodeUtf8, kCodeGbk);
  if (!gbk.ok()) {
    return Status::Error("native path \"" + std::string(nativePath) +
                         "\" holds a character that GBK cannot represent");
  }
  return gbk;
}

Result<std::u16string> WideFromNativePath(std::string_view nativePath) {
  Result<std::string> text = NativeToTextSeparators(nativePath);
  if (!text.ok()) return text.status();
  Result<std::u16string> wide = Utf8ToUtf16(*text);
  if (!wide.ok()) return Status::Error("native path is not UTF-8: " + wide.message());
  return wide;
}

Result<std::string> PathText::ToNative() const {
  switch (kind_) {
    case Kind::kGbk:
      return NativePathFromText(narrow_);
    case Kind::kWide:
      return NativePathFromWide(wide_);
    case Kind::kNative: {
      Status status = CheckPathText(narrow_);
      if (status.ok()) status = CheckNative(narrow_);
      if (!status.ok()) return status;
      return std::string(narrow_);
    }
  }
  return Status::Error("unknown path kind");
}

Status CheckFolderName(std::string_view utf8Name) {
  // The longest name of a folder or file that Linux file systems take.
  constexpr size_t kMaxNameBytes = 255;
  if (utf8Name.empty()) return Status::Error("the name is empty");
  if (utf8Name == "." || utf8Name == "..") {
    return Status::Error("\".\" and \"..\" name folders that are there already");
  }
  if (utf8Name.find('\0') != std::string_view::npos) {
    return Status::Error("the name holds a zero character");
  }
  if (utf8Name.find_first_of("/\\") != std::string_view::npos) {
    return Status::Error(
        "the name holds a separator (\"/\" or \"\\\"), so it would name a folder inside "
        "another");
  }
  if (utf8Name.size() > kMaxNameBytes) {
    return Status::Error("the name is " + std::to_string(utf8Name.size()) +
                         " bytes long (UTF-8); a folder's name holds at most " +
                         std::to_string(kMaxNameBytes));
  }
  if (!Utf8ToUtf16(utf8Name).ok()) return Status::Error("the name is not UTF-8");
  if (const std::string lacked = FirstCharacterGbkLacks(utf8Name); !lacked.empty()) {
    return Status::Error("the name holds " + lacked +
                         ", a character that GBK, the code page of the paths, cannot write");
  }
  return Status::Ok();
}

std::string ShownPath(const PathText& path) {
  Result<std::string> native = path.ToNative();
  return native.ok() ? std::move(native).value() : "(no path: " + native.message() + ")";
}

}  // namespace velotrix::platform
