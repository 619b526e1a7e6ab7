#include "public/string_conversion.h"

#include <iconv.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/debug_output.h"
#include "platform/iconv_pool.h"
#include "platform/mutex.h"
#include "platform/text_encoding.h"

namespace velotrix {
namespace {

// char16_t text is handed to iconv as bytes in the host's order.
constexpr const char* kUtf16Host =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr char16_t kReplacementCharacter = u'\uFFFD';

// One conversion descriptor from the platform's pool, for the length of one conversion.
class Iconv {
 public:
  Iconv(const char* toCode, const char* fromCode) : lease_(toCode, fromCode) {}
  bool ok() const { return lease_.ok(); }
  // One iconv call; returns false with errno set when it stopped early.
  bool Convert(const char** in, size_t* inLeft, char** out, size_t* outLeft) const {
    return iconv(lease_.get(), const_cast<char**>(in), inLeft, out, outLeft) !=
           static_cast<size_t>(-1);
  }

 private:
  platform::IconvLease lease_;
};

Result<const char*> CodeName(uint32_t codePage) {
  const char* name = platform::CodeNameOfCodePage(static_cast<int>(codePage));
  if (name == nullptr) {
    return Result<const char*>::Error("unknown code page " + std::to_string(codePage));
  }
  return name;
}

// An output buffer of `Unit`s that iconv fills as bytes and that grows on demand.
template <typename Text>
class Output {
 public:
  explicit Output(size_t units) : text_(units, 0) {}
  char** cursor() { return &cursor_; }
  size_t* left() { return &left_; }
  void Start() {
    cursor_ = reinterpret_cast<char*>(text_.data());
    left_ = text_.size() * sizeof(text_[0]);
  }
  void Grow(size_t atLeastBytes) {
    const size_t used = Used();
    text_.resize(text_.size() * 2 + atLeastBytes / sizeof(text_[0]) + 1);
    cursor_ = reinterpret_cast<char*>(text_.data()) + used;
    left_ = text_.size() * sizeof(text_[0]) - used;
  }
  void Put(typename Text::value_type unit) {
    if (left_ < sizeof unit) Grow(sizeof unit);
    std::memcpy(cursor_, &unit, sizeof unit);
    cursor_ += sizeof unit;
    left_ -= sizeof unit;
  }
  Text Finish() {
    text_.resize(Used() / sizeof(text_[0]));
    return std::move(text_);
  }

 private:
  size_t Used() const {
    return static_cast<size_t>(cursor_ - reinterpret_cast<const char*>(text_.data()));
  }
  Text text_;
  char* cursor_ = nullptr;
  size_t left_ = 0;
};

// Bytes in a code page -> UTF-16; each malformed byte, and a truncated sequence at the end,
// becomes U+FFFD.
Result<std::u16string> Decode(uint32_t codePage, std::string_view bytes) {
  Result<const char*> name = CodeName(codePage);
  if (!name.ok()) return name.status();
  if (bytes.empty()) return std::u16string();
  Iconv cd(kUtf16Host, *name);
  if (!cd.ok()) return Result<std::u16string>::Error(std::string("iconv lacks ") + *name);
  // Every byte sequence of these code pages gives at most one UTF-16 unit per byte.
  Output<std::u16string> out(bytes.size() + 1);
  out.Start();
  const char* in = bytes.data();
  size_t inLeft = bytes.size();
  while (inLeft > 0 && !cd.Convert(&in, &inLeft, out.cursor(), out.left())) {
    // Read before Put, whose allocation may change errno.
    const int error = errno;
    if (error == E2BIG) {
      out.Grow(16);
      continue;
    }
    out.Put(kReplacementCharacter);
    if (error == EINVAL) break;  // an incomplete sequence ends the input
    ++in;
    --inLeft;
  }
  return out.Finish();
}

// UTF-16 -> bytes in a code page; each character the code page lacks, and each unpaired
// surrogate, becomes "?".
Result<std::string> Encode(uint32_t codePage, std::u16string_view text) {
  Result<const char*> name = CodeName(codePage);
  if (!name.ok()) return name.status();
  if (text.empty()) return std::string();
  Iconv cd(*name, kUtf16Host);
  if (!cd.ok()) return Result<std::string>::Error(std::string("iconv lacks ") + *name);
  // UTF-8 takes at most three bytes per UTF-16 unit, the double-byte code pages two.
  Output<std::string> out(text.size() * (codePage == kCodePageUtf8 ? 3 : 2) + 1);
  out.Start();
  const char* begin = reinterpret_cast<const char*>(text.data());
  const char* in = begin;
  size_t inLeft = text.size() * sizeof(char16_t);
  while (inLeft > 0 && !cd.Convert(&in, &inLeft, out.cursor(), out.left())) {
    const int error = errno;  // before Put, as in Decode
    if (error == E2BIG) {
      out.Grow(16);
      continue;
    }
    out.Put('?');
    if (error == EINVAL || inLeft < sizeof(char16_t)) break;
    // Skip the whole character: a surrogate pair is one character.
    const size_t unit = static_cast<size_t>(in - begin) / sizeof(char16_t);
    const bool pair = unit + 1 < text.size() && text[unit] >= 0xD800 && text[unit] <= 0xDBFF &&
                      text[unit + 1] >= 0xDC00 && text[unit + 1] <= 0xDFFF;
    const size_t skip = (pair ? 2 : 1) * sizeof(char16_t);
    in += skip;
    inLeft -= skip;
  }
  return out.Finish();
}

// The code pages are fixed in these callers, so a failure cannot happen; empty text if it did.
std::u16string DecodeKnown(uint32_t codePage, std::string_view bytes) {
  return Decode(codePage, bytes).value_or(std::u16string());
}
std::string EncodeKnown(uint32_t codePage, std::u16string_view text) {
  return Encode(codePage, text).value_or(std::string());
}

std::string_view UpToZero(std::string_view text) { return text.substr(0, text.find('\0')); }

bool IsBig5System() { return platform::AnsiCodePage() == static_cast<int>(kCodePageBig5); }

// ICU's simplified-to-traditional transliterator, built on first use and kept for the process.
// Its use is serialised: ICU does not promise that every transliterator is safe to share.
platform::Mutex traditionalLock;
icu::Transliterator* traditional VELOTRIX_GUARDED_BY(traditionalLock) = nullptr;
bool traditionalTried VELOTRIX_GUARDED_BY(traditionalLock) = false;

}  // namespace

Result<std::string> CStringConversion::ConvertCodePage(uint32_t from, uint32_t to,
                                                       std::string_view text) {
  Result<std::u16string> wide = Decode(from, text);
  if (!wide.ok()) return wide.status().WithContext("ConvertCodePage");
  Result<std::string> bytes = Encode(to, *wide);
  if (!bytes.ok()) return bytes.status().WithContext("ConvertCodePage");
  return bytes;
}

bool CStringConversion::ConvertCodePageInPlace(uint32_t from, uint32_t to, std::string& text) {
  Result<std::string> converted = ConvertCodePage(from, to, text);
  if (!converted.ok()) return false;
  text = std::move(converted).value();
  return true;
}

std::string CStringConversion::Big5ToGbk(std::string_view big5) {
  return EncodeKnown(kCodePageGbk, DecodeKnown(kCodePageBig5, big5));
}

std::string CStringConversion::GbkToBig5(std::string_view gbk) {
  return EncodeKnown(kCodePageBig5, ToTraditionalChinese(DecodeKnown(kCodePageGbk, gbk)));
}

std::string CStringConversion::ToTraditionalChinese(std::string_view gbk) {
  return EncodeKnown(kCodePageGbk, ToTraditionalChinese(DecodeKnown(kCodePageGbk, gbk)));
}

std::u16string CStringConversion::ToTraditionalChinese(std::u16string_view text) {
  if (text.empty() || text.size() > INT32_MAX) return std::u16string(text);
  platform::MutexLock lock(&traditionalLock);
  if (!traditionalTried) {
    traditionalTried = true;
    UErrorCode status = U_ZERO_ERROR;
    traditional = icu::Transliterator::createInstance("Hans-Hant", UTRANS_FORWARD, status);
    if (U_FAILURE(status)) {
      delete traditional;
      traditional = nullptr;
      platform::DebugOutput("ToTraditionalChinese: ICU has no Hans-Hant transliterator\n");
    }
  }
  if (traditional == nullptr) return std::u16string(text);
  icu::UnicodeString buffer(text.data(), static_cast<int32_t>(text.size()));
  traditional->transliterate(buffer);
  return std::u16string(buffer.getBuffer(), static_cast<size_t>(buffer.length()));
}

uint32_t CStringConversion::GetCodePage() { return IsBig5System() ? kCodePageBig5 : kCodePageGbk; }

std::u16string CStringConversion::ToUnicode(std::string_view text) {
  return DecodeKnown(GetCodePage(), text);
}

std::string CStringConversion::FromUnicode(std::u16string_view text) {
  const uint32_t codePage = GetCodePage();
  if (codePage == kCodePageBig5) return EncodeKnown(codePage, ToTraditionalChinese(text));
  return EncodeKnown(codePage, text);
}

std::string GbkOrBig5ToUtf8(std::string_view text) {
  if (IsBig5System()) {
    return EncodeKnown(kCodePageUtf8,
                       DecodeKnown(kCodePageGbk, CStringConversion::Big5ToGbk(text)));
  }
  return EncodeKnown(kCodePageUtf8, DecodeKnown(kCodePageGbk, text));
}

std::string Utf8ToGbkOrBig5(std::string_view utf8) {
  std::string gbk = EncodeKnown(kCodePageGbk, DecodeKnown(kCodePageUtf8, utf8));
  return IsBig5System() ? CStringConversion::GbkToBig5(gbk) : gbk;
}

std::u16string GbkOrBig5ToUnicode(std::string_view gbk) {
  if (IsBig5System()) return DecodeKnown(kCodePageBig5, CStringConversion::GbkToBig5(gbk));
  return DecodeKnown(kCodePageGbk, gbk);
}

std::string UnicodeToGbk(std::u16string_view text) {
  if (IsBig5System()) {
    return CStringConversion::Big5ToGbk(
        EncodeKnown(kCodePageBig5, CStringConversion::ToTraditionalChinese(text)));
  }
  return EncodeKnown(kCodePageGbk, text);
}

std::string Utf8ToGbk(std::string_view utf8) {
  return UnicodeToGbk(DecodeKnown(kCodePageUtf8, utf8));
}

std::u16string AnsiToUnicode(std::string_view text) {
  return DecodeKnown(static_cast<uint32_t>(platform::AnsiCodePage()), UpToZero(text));
}

std::string UnicodeToAnsi(std::u16string_view text) {
  return EncodeKnown(static_cast<uint32_t>(platform::AnsiCodePage()), text);
}

std::string UnicodeToUtf8(std::u16string_view text) { return EncodeKnown(kCodePageUtf8, text); }

std::u16string Utf8ToUnicode(std::string_view utf8) {
  return DecodeKnown(kCodePageUtf8, UpToZero(utf8));
}

int ConvertCodePageBuf(uint32_t from, uint32_t to, std::string_view input, char* output,
                       size_t outputSize) {
  // Fixed buffers of 4096 UTF-16 units and 8192 bytes, each with its zero.
  constexpr size_t kWideUnits = 4096;
  constexpr size_t kBytes = 8192;
  if (output == nullptr) outputSize = 0;
  if (outputSize > 0) output[0] = '\0';
  input = UpToZero(input);
  // No code page takes more than four bytes for a UTF-16 unit: longer input cannot fit.
  if (input.size() > 4 * (kWideUnits - 1)) return -1;
  Result<std::u16string> wide = Decode(from, input);
  if (!wide.ok() || wide->size() > kWideUnits - 1) return -1;
  Result<std::string> bytes = Encode(to, *wide);
  if (!bytes.ok() || bytes->size() > kBytes - 1 || bytes->size() + 1 > outputSize) return -1;
  std::memcpy(output, bytes->data(), bytes->size());
  output[bytes->size()] = '\0';
  return static_cast<int>(bytes->size());
}

}  // namespace velotrix
