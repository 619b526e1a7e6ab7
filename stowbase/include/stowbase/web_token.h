// The web token: a user id as the web services of the messenger receive it in links. Pure
// function of the id and the deployment's key; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace velotrix {

// The id as decimal text, encrypted with GOST 28147-89 (ECB, the test S-boxes of GOST R 34.11-94)
// under the deployment setting web_token_key (32 characters, shared with the web services), in
// URL-safe base64 without "=": 11 characters for ids of 1 to 8 digits, 22 for 9 or 10 digits.
// Empty when the setting is missing or is not 32 bytes long.
std::string EncodeWebToken(uint32_t value);

}  // namespace velotrix
