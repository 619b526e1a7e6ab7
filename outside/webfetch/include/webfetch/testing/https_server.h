// Test support for downloads: a certificate authority, a server certificate for 127.0.0.1 and a
// signing key pair made with the openssl program once per test process, and the loopback file
// server (testing/https_server.py) started per test. Used from the test's main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"

namespace webfetch::testing {

// Files of one test process's key material (native paths), made at first use.
struct TestPki {
  std::string caFile;      // the authority's certificate (PEM): trust it to reach the server
  std::string serverCert;  // signed by the authority, for IP 127.0.0.1
  std::string serverKey;
  std::string rogueCert;  // self-signed for 127.0.0.1: not trusted
  std::string rogueKey;
  std::string signingKey;       // Ed25519 private key (PEM) that signs installers
  std::string publicKeyBase64;  // its public key, DER in base64 (the deployment setting's form)
  std::string otherPublicKeyBase64;  // a second key's public half

  static const TestPki& Get();
  // Writes the signature of the file `nativePath` to `signaturePath`; false when openssl fails.
  bool Sign(const std::string& nativePath, const std::string& signaturePath) const;
  // The same for `bytes` (a statement the update service signs).
  bool SignBytes(const std::string& bytes, const std::string& signaturePath) const;
};

class TestFileServer {
 public:
  enum class Mode { kTrusted, kRogue, kPlain };
  // Serves the native folder `root`; check IsRunning.
  TestFileServer(const std::string& root, Mode mode = Mode::kTrusted);
  ~TestFileServer();
  TestFileServer(const TestFileServer&) = delete;
  TestFileServer& operator=(const TestFileServer&) = delete;

  bool IsRunning() const { return port_ != 0; }
  // "https://127.0.0.1:<port>" (http:// in plain mode), without a trailing "/".
  std::string Base() const;
  // The request lines seen so far ("GET /path?query"), waiting until at least `count` came. The
  // server's lines wait in a pipe until this reads them: room for a thousand requests or so.
  std::vector<std::string> Requests(size_t count = 0);

 private:
  std::unique_ptr<velotrix::testing::ChildProcess> process_;  // null when it could not start
  std::vector<std::string> requests_;                         // read so far, in order
  int port_ = 0;
  bool plain_ = false;
};

}  // namespace webfetch::testing
