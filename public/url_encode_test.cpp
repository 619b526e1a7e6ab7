#include "public/url_encode.h"

#include <gtest/gtest.h>

#include <string>

namespace velotrix {
namespace {

TEST(UrlEncode, KeepsUnreservedAndEscapesEverythingElse) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"k=v&x?y#z/", "k%3Dv%26x%3Fy%23z%2F"},
      {"50%", "50%25"},
      {"+", "%2B"},
      {"\xE4\xBD\xA0", "%E4%BD%A0"},         // UTF-8 bytes, upper-case hex
      {std::string("\0\xFF", 2), "%00%FF"},  // zero byte and top byte
      {"\n\r", "%0A%0D"},                    // the web token's line breaks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(UrlEncode(c.in), c.out);
  }
}

}  // namespace
}  // namespace velotrix
