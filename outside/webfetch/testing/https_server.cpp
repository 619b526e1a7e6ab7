#include "webfetch/testing/https_server.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/mutex.h"
#include "platform/shell.h"
#include "platform/testing/wait_until.h"

extern char** environ;

namespace webfetch::testing {
namespace {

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
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  out.resize(length);
  return out;
}

std::string PublicKeyBase64(const std::string& keyPath, const std::string& derPath) {
  if (!Openssl({"pkey", "-in", keyPath, "-pubout", "-outform", "DER", "-out", derPath})) return "";
  return Base64(ReadFile(derPath));
}

TestPki MakePki() {
  char folderTemplate[] = "/tmp/velotrix-pki-XXXXXX";
  const std::string folder = ::mkdtemp(folderTemplate);
  auto at = [&](const char* name) { return folder + "/" + name; };
  TestPki pki{at("ca.pem"),
              at("server.pem"),
              at("server.key"),
              at("rogue.pem"),
              at("rogue.key"),
              at("signing.key"),
              "",
              ""};
  std::ofstream(at("server.ext")) << "subjectAltName=IP:127.0.0.1\n"
                                  << "basicConstraints=CA:FALSE\n";
  const std::string ec[] = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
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
  return Openssl({"pkeyutl", "-sign", "-rawin", "-inkey", signingKey, "-in", nativePath, "-out",
                  signaturePath});
}

bool TestPki::SignBytes(const std::string& bytes, const std::string& signaturePath) const {
  const std::string input = signaturePath + ".in";
  std::ofstream(input, std::ios::binary | std::ios::trunc) << bytes;
  const bool signedOk = Sign(input, signaturePath);
  std::remove(input.c_str());
  return signedOk;
}

struct TestFileServer::Lines {
  velotrix::platform::Mutex lock;
  std::condition_variable cv;
  std::vector<std::string> lines VELOTRIX_GUARDED_BY(lock);
  bool ended VELOTRIX_GUARDED_BY(lock) = false;
  std::thread reader;
};

TestFileServer::TestFileServer(const std::string& root, Mode mode) : plain_(mode == Mode::kPlain) {
  const TestPki& pki = TestPki::Get();
  std::vector<std::string> argv{"/usr/bin/python3", VELOTRIX_HTTPS_SERVER_SCRIPT, root};
  if (mode != Mode::kPlain) {
    const bool rogue = mode == Mode::kRogue;
    argv.insert(argv.end(), {"--cert", rogue ? pki.rogueCert : pki.serverCert, "--key",
                             rogue ? pki.rogueKey : pki.serverKey});
  }
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  output_ = out[0];
  if (spawned != 0) {
    pid_ = 0;
    return;
  }
  const std::string first = ReadLine();
  if (first.rfind("port ", 0) == 0) port_ = std::atoi(first.c_str() + 5);
  lines_ = std::make_shared<Lines>();
  lines_->reader = std::thread([this, lines = lines_] {
    for (;;) {
      std::string line = ReadLine();
      velotrix::platform::MutexLock guard(&lines->lock);
      if (line.empty()) {
        lines->ended = true;
        lines->cv.notify_all();
        return;
      }
      lines->lines.push_back(std::move(line));
      lines->cv.notify_all();
    }
  });
}

TestFileServer::~TestFileServer() {
  ::close(input_);  // the server ends at the end of its input
  if (pid_ != 0) {
    int status;
    ::waitpid(pid_, &status, 0);
  }
  if (lines_) lines_->reader.join();
  ::close(output_);
}

std::string TestFileServer::Base() const {
  return std::string(plain_ ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> TestFileServer::Requests(size_t count) {
  if (!lines_) return {};
  Lines& lines = *lines_;
  velotrix::platform::MutexLock lock(&lines.lock);
  lock.WaitFor(lines.cv, velotrix::testing::kWaitLimit, [&]() VELOTRIX_REQUIRES(lines.lock) {
    return lines.lines.size() >= count || lines.ended;
  });
  return lines.lines;
}

std::string TestFileServer::ReadLine() {
  std::string line;
  char c;
  while (::read(output_, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace webfetch::testing
