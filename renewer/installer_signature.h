// The full installer runs only when its detached signature verifies against the update service's
// public key, a deployment setting (DER SubjectPublicKeyInfo in base64; Ed25519, or RSA or EC
// keys with SHA-256). OpenSSL underneath. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace velotrix::renewer {

// The deployment setting that holds the key.
inline constexpr char kPublicKeySetting[] = "update_public_key";

// Ok when `signature` is a valid signature of `message` by the key `publicKeyBase64`. Errors: no
// key (nothing downloaded may run then), a key that does not decode, a signature that does not
// verify.
Status VerifyDetachedSignature(std::string_view publicKeyBase64, std::string_view message,
                               std::string_view signature);

// The same for the file at `path` and its signature file at `signaturePath` (path texts).
Status VerifyFileSignature(std::string_view publicKeyBase64, const std::u16string& path,
                           const std::u16string& signaturePath);

}  // namespace velotrix::renewer
