// What the update service publishes is taken only when it verifies against the service's public
// key, a deployment setting (DER SubjectPublicKeyInfo in base64; Ed25519, or RSA or EC keys with
// SHA-256). A detached signature signs a statement that binds the bytes to what they are for, so
// a list or an installer signed for one version or edition is refused for another:
//   version list: "velotrix version list\n" <target version> "\n" <the list's bytes>
//   full installer: "velotrix installer\n" <version> "\n" <edition number> "\n"
//                   <SHA-256 of the installer, 64 lower-case hex digits> "\n"
// Versions are UTF-8, the edition number decimal: that of the installation when it is 1 to 5, else
// 0 (the Chinese edition, as every other number reads). OpenSSL underneath. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace velotrix::renewer {

// The deployment setting that holds the key.
inline constexpr char kPublicKeySetting[] = "update_public_key";
// The deployment setting that, set to 1 for development only, lets a version list without a
// signature and without SHA-256 attributes be used (as a service that publishes only the plain
// list needs). Unset or anything else: such a list is refused. Such a list, and the files it
// names, are taken over https:// only: nothing else vouches for them.
inline constexpr char kAllowUnsignedListSetting[] = "update_allow_unsigned_list";
// The deployment setting naming a PEM file of the certificate authorities the update service's
// HTTPS certificate is checked against (a private service); unset: the system's.
inline constexpr char kCaFileSetting[] = "update_ca_file";

// Longest signature file taken, in bytes.
inline constexpr uint64_t kMaxSignatureBytes = 16 * 1024;

// Ok when `signature` is a valid signature of `message` by the key `publicKeyBase64`. Errors: no
// key (nothing downloaded may be used then), a key that does not decode, a signature that does not
// verify.
Status VerifyDetachedSignature(std::string_view publicKeyBase64, std::string_view message,
                               std::string_view signature);

// The edition number a statement names for the product type `productType` (-1 without pro.dat).
//   5 -> 5;  0, -1, 9 -> 0
int32_t StatementEdition(int32_t productType);

// The statements above.
//   VersionListStatement(u"2.0.25.0", "<u/>") -> "velotrix version list\n2.0.25.0\n<u/>"
std::string VersionListStatement(std::u16string_view targetVersion, std::string_view listBytes);
std::string InstallerStatement(std::u16string_view version, int32_t edition,
                               std::string_view sha256Hex);

// The SHA-256 of the file at `path` (a path text) as 64 lower-case hex digits, read in pieces.
// Errors: the file cannot be read, or is a link (never followed: what is hashed is the file at the
// path itself).
Result<std::string> FileSha256(const std::u16string& path);

// Whether the hex text `listed` (as a list gives it, either case) is the lower-case `digest`.
//   ("AB12...", "ab12...") -> true
bool IsSha256Of(std::string_view listed, std::string_view digest);

// Ok when the list's bytes and the signature file at `signaturePath` (a path text) verify as the
// list of `targetVersion`.
Status VerifyVersionList(std::string_view publicKeyBase64, std::u16string_view targetVersion,
                         std::string_view listBytes, const std::u16string& signaturePath);

// Ok when the installer at `path` and its signature file verify as the installer of `version`
// for `edition`.
Status VerifyInstaller(std::string_view publicKeyBase64, const std::u16string& path,
                       const std::u16string& signaturePath, std::u16string_view version,
                       int32_t edition);

}  // namespace velotrix::renewer
