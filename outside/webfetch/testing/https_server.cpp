/*
 * Makes the key material by running the openssl program in a temporary folder, and runs the Python
 * file server as a child process. The material is made on the first TestPki::Get, shared by all
 * later callers and deleted at process exit. Each server reports its port on its first output line
 * and its requests on the lines after it, so the constructor must read the port before Requests
 * reads anything. Closing the server's input is what ends it.
 */
#include "webfetch/testing/https_server.h"

#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/shell.h"

namespace webfetch::testing {
namespace {

// True only for exit status 0; a program that could not be run counts as -1 and so as a failure.
bool Openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  // openssl writes progress to its standard error; only the exit status matters here.
  return velotrix::platform::SpawnAndWait(args).value_or(-1) == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string Base64(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends: 44 bytes give 4 * 15 + 1 = 61.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  // The returned length leaves out the NUL, so this trims it: 61 becomes 60.
  out.resize(length);
  return out;
}

// Returns an empty text when openssl fails, which callers use as the sign that there is no key.
std::string PublicKeyBase64(const std::string& keyPath, const std::string& derPath) {
  if (!Openssl({"pkey", "-in", keyPath, "-pubout", "-outform", "DER", "-out", derPath})) return "";
  return Base64(ReadFile(derPath));
}

TestPki MakePki() {
  char folderTemplate[] = "/tmp/velotrix-pki-XXXXXX";
  const std::string folder = ::mkdtemp(folderTemplate);
  auto at = [&](const char* name) { return folder + "/" + name; };
  // Filled by position, so the order must match the fields of TestPki; the two public keys stay
  // empty until the steps below succeed.
  TestPki pki{at("ca.pem"),
              at("server.pem"),
              at("server.key"),
              at("rogue.pem"),
              at("rogue.key"),
              at("signing.key"),
              "",
              ""};
  // Clients match an IP address against the subjectAltName entries, so the server certificate
  // needs this one for 127.0.0.1.
  std::ofstream(at("server.ext")) << "subjectAltName=IP:127.0.0.1\n"
                                  << "basicConstraints=CA:FALSE\n";
  // "-nodes" leaves the private keys unencrypted, so openssl does not stop to ask for a
  // passphrase.
  const std::string ec[] = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
  // The chain stops at the first failure, and its order matters: the authority and the request
  // must exist before the server certificate is signed.
  bool ok =
      Openssl({"req", "-x509", ec[0], ec[1], ec[2], ec[3], ec[4], "-keyout", at("ca.key"), "-out",
               pki.caFile, "-days", "2", "-subj", "/CN=Velotrix Test CA", "-addext",
               "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"}) &&
      Openssl({"req", ec[0], ec[1], ec[2], ec[3], ec[4], "-keyout", pki.serverKey, "-out",
               at("server.csr"), "-subj", "/CN=127.0.0.1"}) &&
      Openssl({"x509", "-req", "-in", at("server.csr"), "-CA", pki.caFile, "-CAkey", at("ca.key"),
               "-CAcreateserial", "-days", "2", "-extfile", at("server.ext"), "-out",
               pki.serverCert}) &&
      Openssl({"req", "-x509", ec[0], ec[1], ec[2], ec[3], ec[4], "-keyout", pki.rogueKey, "-out",
               pki.rogueCert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
               "subjectAltName=IP:127.0.0.1"}) &&
      Openssl({"genpkey", "-algorithm", "ed25519", "-out", pki.signingKey}) &&
      Openssl({"genpkey", "-algorithm", "ed25519", "-out", at("other.key")});
  if (ok) {
    pki.publicKeyBase64 = PublicKeyBase64(pki.signingKey, at("signing.der"));
    pki.otherPublicKeyBase64 = PublicKeyBase64(at("other.key"), at("other.der"));
  }
  // Static because atexit takes a plain function, which cannot capture. It is constructed before
  // the handler is registered, so it is destroyed only after the handler has run.
  static std::string toRemove;
  toRemove = folder;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(toRemove, ignored);
  });
  return pki;
}

}  // namespace

const TestPki& TestPki::Get() {
  static const TestPki pki = MakePki();
  return pki;
}

bool TestPki::Sign(const std::string& nativePath, const std::string& signaturePath) const {
  // "-rawin" passes the message itself rather than a digest of it, as Ed25519 signs whole
  // messages.
  return Openssl({"pkeyutl", "-sign", "-rawin", "-inkey", signingKey, "-in", nativePath, "-out",
                  signaturePath});
}

bool TestPki::SignBytes(const std::string& bytes, const std::string& signaturePath) const {
  const std::string input = signaturePath + ".in";
  // The temporary stream closes at the end of this statement, so openssl reads the complete input.
  std::ofstream(input, std::ios::binary | std::ios::trunc) << bytes;
  const bool signedOk = Sign(input, signaturePath);
  std::remove(input.c_str());
  return signedOk;
}

TestFileServer::TestFileServer(const std::string& root, Mode mode) : plain_(mode == Mode::kPlain) {
  const TestPki& pki = TestPki::Get();
  std::vector<std::string> argv{"/usr/bin/python3", VELOTRIX_HTTPS_SERVER_SCRIPT, root};
  if (mode != Mode::kPlain) {
    const bool rogue = mode == Mode::kRogue;
    argv.insert(argv.end(), {"--cert", rogue ? pki.rogueCert : pki.serverCert, "--key",
                             rogue ? pki.rogueKey : pki.serverKey});
  }
  // The input pipe is held open to keep the server alive; the output pipe carries the port and
  // request lines.
  auto started =
      velotrix::testing::ChildProcess::Start(argv, {.pipeInput = true, .pipeOutput = true});
  if (!started.ok()) return;
  process_ = std::move(*started);
  const std::optional<std::string> first = process_->ReadLine();
  // "port 40123" gives 40123, read from offset 5. Any other first line leaves port_ at 0, so
  // IsRunning is false.
  if (first && first->rfind("port ", 0) == 0) port_ = std::atoi(first->c_str() + 5);
}

TestFileServer::~TestFileServer() {
  if (process_) process_->Finish();  // the server ends at the end of its input
}

std::string TestFileServer::Base() const {
  return std::string(plain_ ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> TestFileServer::Requests(size_t count) {
  if (!process_) return {};
  // What has come so far, then more as it comes until there are `count`.
  while (std::optional<std::string> line = process_->ReadLine(std::chrono::milliseconds(0))) {
    requests_.push_back(std::move(*line));
  }
  // Waits for one line at a time and gives up when none comes, so the result can hold fewer than
  // `count`.
  while (requests_.size() < count) {
    std::optional<std::string> line = process_->ReadLine();
    if (!line) break;
    requests_.push_back(std::move(*line));
  }
  // Everything since the server started, not just the lines read by this call.
  return requests_;
}

}  // namespace webfetch::testing
