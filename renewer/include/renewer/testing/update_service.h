// Test support for the updater's own tests: what an update service publishes, written into the
// folder a loopback file server (webfetch/testing/https_server.h) serves: signed version lists,
// their entries with size and SHA-256, and the files under <version>/<section>/<name>. Reaches
// the updater's private signature header. Used from the test's main thread.
#pragma once

#include <openssl/evp.h>

#include <fstream>
#include <string>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "public/string_conversion.h"
#include "update_signature.h"
#include "webfetch/testing/https_server.h"

namespace velotrix::renewer::served {

// The SHA-256 of `bytes` in lower-case hex.
inline std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += "0123456789abcdef"[digest[i] >> 4];
    hex += "0123456789abcdef"[digest[i] & 0xF];
  }
  return hex;
}

// A list entry for `bytes`, as a signed list gives it: name, version, size and SHA-256.
inline std::string ListEntry(const std::string& name, const std::string& version,
                             const std::string& bytes) {
  return "<file name=\"" + name + "\" version=\"" + version + "\" size=\"" +
         std::to_string(bytes.size()) + "\" sha256=\"" + Sha256Hex(bytes) + "\"/>";
}

// Writes `bytes` to the native path `path`, replacing what is there.
inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The list at `served`/list.xml and beside it its signature for the target `version`; false when
// it cannot be signed.
inline bool ServeSignedList(const std::string& served, const std::string& xml,
                            const std::string& version) {
  WriteBytes(served + "/list.xml", xml);
  return webfetch::testing::TestPki::Get().SignBytes(
      VersionListStatement(Utf8ToUnicode(version), xml), served + "/list.xml.sig");
}

// A file of the update `version`, served at files/<version>/<section>/<name>.
inline bool ServeUpdateFile(const std::string& served, const std::string& version,
                            const std::string& section, const std::string& name,
                            const std::string& bytes) {
  const std::string folder = served + "/files/" + version + "/" + section;
  if (!platform::CreateDirectories(platform::PathText::FromNative(folder),
                                   platform::NewEntries::kOwnerWritesOnly)
           .ok())
    return false;
  WriteBytes(folder + "/" + name, bytes);
  return true;
}

}  // namespace velotrix::renewer::served
