/*
 * Checks downloaded content against detached signatures with OpenSSL. The two file-level checks
 * read a signature file of bounded size, build the statement text that ties the content to its
 * version, and hand both to VerifyDetachedSignature, which decodes the base64 key and runs a
 * single verification. A version list enters its statement with its full bytes, an installer as
 * the hex digest that FileSha256 computes from disk. Nothing is kept between calls, and failures
 * come back as a Status.
 */
#include "update_signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "platform/file_system.h"
#include "public/string_conversion.h"

namespace velotrix::renewer {
namespace {

// Counted after whitespace is removed. It also keeps the length far inside the int that
// EVP_DecodeBlock takes.
constexpr size_t kMaxKeyTextChars = 8 * 1024;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Drops blanks and line breaks first, so a key wrapped over several lines decodes like one on a
// single line.
Result<std::string> DecodeBase64(std::string_view text) {
  std::string compact;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact.push_back(c);
  }
  if (compact.empty() || compact.size() % 4 != 0 || compact.size() > kMaxKeyTextChars) {
    return Result<std::string>::Error("public key: not base64");
  }
  // EVP_DecodeBlock writes three bytes for each four characters, padding included, so the buffer
  // must have the full size before it is cut down.
  std::string bytes(compact.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(compact.data()),
                                     static_cast<int>(compact.size()));
  if (length < 0) return Result<std::string>::Error("public key: not base64");
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t padding = 0;
  while (padding < 2 && compact[compact.size() - 1 - padding] == '=') ++padding;
  // For "TQ==" the decoder reports 3 bytes; less 2 for the padding, 1 byte remains.
  bytes.resize(static_cast<size_t>(length) - padding);
  return bytes;
}

}  // namespace

namespace {

Status VerifyWithOpenssl(std::string_view publicKeyBase64, std::string_view message,
                         std::string_view signature) {
  if (publicKeyBase64.empty()) return Status::Error("no public key is configured");
  Result<std::string> der = DecodeBase64(publicKeyBase64);
  if (!der.ok()) return der.status();
  // d2i_PUBKEY advances the pointer it is given, so it gets one of its own.
  const auto* cursor = reinterpret_cast<const unsigned char*>(der->data());
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der->size())));
  if (!key) return Status::Error("public key: not a DER public key");
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  if (!context) return Status::Error("signature: out of memory");
  const int type = EVP_PKEY_get_base_id(key.get());
  // Ed25519 and Ed448 hash inside; the others sign a SHA-256 digest.
  const EVP_MD* digest =
      type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448 ? nullptr : EVP_sha256();
  if (EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key.get()) != 1) {
    return Status::Error("public key: unusable for verifying");
  }
  const int verified = EVP_DigestVerify(
      context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // EVP_DigestVerify returns 0 for a mismatch and other values for other errors; 1 alone is
  // success, so a plain test for nonzero would accept errors.
  if (verified != 1) return Status::Error("the signature does not verify");
  return Status::Ok();
}

}  // namespace

Status VerifyDetachedSignature(std::string_view publicKeyBase64, std::string_view message,
                               std::string_view signature) {
  Status status = VerifyWithOpenssl(publicKeyBase64, message, signature);
  // A failure leaves OpenSSL's per-thread error queue filled; later callers must not see it.
  if (!status.ok()) ERR_clear_error();
  return status;
}

int32_t StatementEdition(int32_t productType) {
  return productType >= 1 && productType <= 5 ? productType : 0;
}

// The list comes last, so its bytes need no end mark. The text must match what was signed byte for
// byte; a changed separator breaks every existing signature.
std::string VersionListStatement(std::u16string_view targetVersion, std::string_view listBytes) {
  return "velotrix version list\n" + UnicodeToUtf8(targetVersion) + "\n" + std::string(listBytes);
}

std::string InstallerStatement(std::u16string_view version, int32_t edition,
                               std::string_view sha256Hex) {
  return "velotrix installer\n" + UnicodeToUtf8(version) + "\n" + std::to_string(edition) + "\n" +
         std::string(sha256Hex) + "\n";
}

Result<std::string> FileSha256(const std::u16string& path) {
  Result<platform::File> file = platform::File::Open(path, platform::File::Mode::kReadExisting,
                                                     platform::File::Links::kRefuse);
  if (!file.ok()) return file.status();
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return Status::Error("SHA-256: out of memory");
  }
  // Reading in pieces of 64 KiB keeps memory use the same however large the installer is.
  std::vector<char> buffer(1 << 16);
  for (;;) {
    Result<size_t> got = file->Read(buffer.data(), buffer.size());
    if (!got.ok()) return got.status();
    // A read of zero bytes is the end of the file, so an empty file gets the digest of no input.
    if (*got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), *got);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
    return Status::Error("SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xAB gives indexes 10 and 11, hence "ab".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

// The four-iterator form of std::equal also compares lengths, so a shortened or empty listed text
// never matches a full digest. Lower-casing is applied to `listed` alone.
bool IsSha256Of(std::string_view listed, std::string_view digest) {
  return std::equal(listed.begin(), listed.end(), digest.begin(), digest.end(), [](char a, char b) {
    // The cast is needed because std::tolower is undefined for negative char values.
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

Status VerifyVersionList(std::string_view publicKeyBase64, std::u16string_view targetVersion,
                         std::string_view listBytes, const std::u16string& signaturePath) {
  Result<std::string> signature = platform::ReadWholeFile(signaturePath, kMaxSignatureBytes);
  if (!signature.ok()) return signature.status().WithContext("signature file");
  return VerifyDetachedSignature(publicKeyBase64, VersionListStatement(targetVersion, listBytes),
                                 *signature);
}

// The installer is hashed anew on each call, so a second call notices a file that changed after
// the first.
Status VerifyInstaller(std::string_view publicKeyBase64, const std::u16string& path,
                       const std::u16string& signaturePath, std::u16string_view version,
                       int32_t edition) {
  Result<std::string> signature = platform::ReadWholeFile(signaturePath, kMaxSignatureBytes);
  if (!signature.ok()) return signature.status().WithContext("signature file");
  Result<std::string> digest = FileSha256(path);
  if (!digest.ok()) return digest.status().WithContext("installer");
  return VerifyDetachedSignature(publicKeyBase64, InstallerStatement(version, edition, *digest),
                                 *signature);
}

}  // namespace velotrix::renewer
