/*
 * Formats a Guid as braced uppercase hexadecimal text, its fields separated by hyphens.
 */
#include "webpeg/com.h"

namespace velotrix::webpeg {

std::u16string GuidText(const Guid& guid) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string text = u"{";
  auto put = [&text](uint32_t value, int digits) {
    // Starts at the highest digit and keeps leading zeros: 0x1F with 4 digits starts at shift 12
    // and gives 001F.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text += kHex[(value >> shift) & 0xF];
  };
  put(guid.data1, 8);
  text += u'-';
  put(guid.data2, 4);
  text += u'-';
  put(guid.data3, 4);
  text += u'-';
  put(guid.data4[0], 2);
  put(guid.data4[1], 2);
  text += u'-';
  for (size_t i = 2; i < 8; ++i) put(guid.data4[i], 2);
  text += u'}';
  return text;
}

}  // namespace velotrix::webpeg
