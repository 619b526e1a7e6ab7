// The fixed texts the login handlers put on the bus for the user interface. They are GBK bytes
// (code page 936), kept here as byte constants so that no conversion at run time can change them.
// Constants only; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace velotrix {

// Login result code for every "ret" of LOGIN without a text of its own; the server's "errormsg"
// is shown instead.
inline constexpr int32_t kLoginErrorOther = 28;

// The text of ASS_DOMAIN_KEY_END's notification: "login succeeded".
extern const char kLoginSuccessText[];

// The code and GBK text posted for a failed LOGIN answer `ret` (not 0): the table's own code and
// text for 1, 2, 10, 13 and 20 to 27; kLoginErrorOther and `errorMessage` unchanged for any other
// value.
struct LoginFailure {
  int32_t code = 0;
  std::string text;
};
LoginFailure LoginFailureFor(int32_t ret, const std::string& errorMessage);

}  // namespace velotrix
