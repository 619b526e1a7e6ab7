/*
 * Fills a printf-like pattern with typed arguments in one pass. Literal text is copied up to the
 * next percent sign; then flags, width, an optional "l" and the conversion letter are read, and
 * the matching argument is padded and appended. A pattern that does not fit its arguments gives an
 * error and no partial text, while surplus arguments are ignored.
 */
#include "public/wide_format.h"

namespace velotrix {
namespace {

struct Flags {
  bool leftJustify = false;
  bool zeroPad = false;
  size_t width = 0;
};

// Limits a width from outside text to something a formatted line can sensibly hold.
constexpr size_t kMaxWidth = 4096;

std::u16string NumberText(uint32_t magnitude, unsigned base, bool upper) {
  const char16_t* digits = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
  // Room enough for 32 bits in the bases used: at most 10 decimal or 8 hex digits.
  char16_t buffer[16];
  size_t start = sizeof buffer / sizeof buffer[0];
  // Digits come out lowest first, so the buffer fills from its end. The test stands at the bottom
  // so that 0 still yields one digit.
  do {
    buffer[--start] = digits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  return std::u16string(buffer + start, buffer + sizeof buffer / sizeof buffer[0]);
}

void AppendPadded(std::u16string& out, std::u16string_view sign, std::u16string_view body,
                  const Flags& flags, bool isNumber) {
  const size_t length = sign.size() + body.size();
  const size_t padding = flags.width > length ? flags.width - length : 0;
  // Left justification wins over zero padding, since zeros after a number would change its value.
  if (flags.leftJustify) {
    out.append(sign).append(body).append(padding, u' ');
  } else if (flags.zeroPad && isNumber) {
    // The sign goes before the zeros: -42 in width 5 becomes "-0042". Text never gets zeros and
    // falls to the spaces below.
    out.append(sign).append(padding, u'0').append(body);
  } else {
    out.append(padding, u' ').append(sign).append(body);
  }
}

}  // namespace

Result<std::u16string> TryWideFormat(std::u16string_view pattern, std::span<const WideArg> args) {
  std::u16string out;
  out.reserve(pattern.size() + 16);
  size_t nextArg = 0;
  size_t pos = 0;
  while (pos < pattern.size()) {
    const size_t percent = pattern.find(u'%', pos);
    out.append(pattern.substr(
        pos, percent == std::u16string_view::npos ? std::u16string_view::npos : percent - pos));
    if (percent == std::u16string_view::npos) break;
    pos = percent + 1;

    Flags flags;
    // Leading zeros are taken here as flags, so "05" means zero padding and width 5, while in "10"
    // the zero belongs to the width.
    for (; pos < pattern.size(); ++pos) {
      if (pattern[pos] == u'-') {
        flags.leftJustify = true;
      } else if (pattern[pos] == u'0') {
        flags.zeroPad = true;
      } else {
        break;
      }
    }
    for (; pos < pattern.size() && pattern[pos] >= u'0' && pattern[pos] <= u'9'; ++pos) {
      flags.width = flags.width * 10 + static_cast<size_t>(pattern[pos] - u'0');
      // Checked after each digit, so the width never passes 40969 and a long run of digits cannot
      // overflow it.
      if (flags.width > kMaxWidth) return Result<std::u16string>::Error("format: width too large");
    }
    // One "l" changes nothing. A second one is then read as the conversion letter and refused.
    if (pos < pattern.size() && pattern[pos] == u'l') ++pos;
    if (pos >= pattern.size())
      return Result<std::u16string>::Error("format: unfinished conversion");
    const char16_t conversion = pattern[pos++];

    if (conversion == u'%') {
      // Uses up no argument, and flags or width before it are dropped: "%5%" gives a single
      // percent sign.
      out.push_back(u'%');
      continue;
    }
    const bool wantsText = conversion == u's';
    if (!wantsText && conversion != u'd' && conversion != u'i' && conversion != u'u' &&
        conversion != u'x' && conversion != u'X') {
      return Result<std::u16string>::Error("format: unknown conversion");
    }
    if (nextArg >= args.size()) {
      return Result<std::u16string>::Error("format: conversion without argument");
    }
    const WideArg& arg = args[nextArg++];
    // The kind is settled before Text() or Bits() is read below.
    if (arg.IsText() != wantsText) {
      return Result<std::u16string>::Error("format: argument of the wrong kind");
    }
    if (wantsText) {
      AppendPadded(out, {}, arg.Text(), flags, false);
    } else if (conversion == u'd' || conversion == u'i') {
      // The letter, not the argument's type, decides the sign: 4294967295 under %d prints as -1.
      const int32_t value = static_cast<int32_t>(arg.Bits());
      // Magnitude in unsigned arithmetic, so INT32_MIN does not overflow.
      const uint32_t magnitude = value < 0 ? 0u - arg.Bits() : arg.Bits();
      AppendPadded(out, value < 0 ? u"-" : u"", NumberText(magnitude, 10, false), flags, true);
    } else {
      const unsigned base = conversion == u'u' ? 10 : 16;
      AppendPadded(out, {}, NumberText(arg.Bits(), base, conversion == u'X'), flags, true);
    }
  }
  return out;
}

}  // namespace velotrix
