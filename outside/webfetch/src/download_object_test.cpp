// The download object against the loopback file servers (HTTPS and plain HTTP): a file arrives
// whole with its events, over either and through redirects between them; an error status, a cut
// connection, a body over its limit, an untrusted certificate, an address or redirect of another
// scheme and a closed port each fail with nothing left at the local path; Stop ends a stalled
// transfer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/path_text.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/wait_until.h"
#include "platform/text_encoding.h"
#include "webfetch/testing/https_server.h"
#include "webfetch/webfetch.h"

namespace webfetch {
namespace {

namespace platform = velotrix::platform;
using testing::TestFileServer;
using testing::TestPki;

// Keeps one entry per event in three parallel vectors, so the same index describes the same event.
// The lock is for the Stop test, which polls from the main thread while another thread runs the
// transfer.
class RecordingObserver final : public IHttpAsyncObserver {
 public:
  int OnHttpEvent(IHttpTask* task, int kind, intptr_t) override {
    std::lock_guard<std::mutex> guard(lock_);
    kinds.push_back(kind);
    sizes.push_back(task->GetFileInfo()->fileSize);
    received.push_back(task->GetProgressInfo()->GetReceivedBytes());
    return 1;
  }
  std::mutex lock_;
  std::vector<int> kinds;
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> received;
};

// Gives each test a temporary home with a "served" folder for the servers and a "local" folder for
// downloads, plus a download object that trusts the test authority. Keeping the folders apart lets
// ExpectNothingSaved demand an entirely empty one.
class DownloadObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first call in the process makes the keys; an empty public key is how a failed openssl
    // run shows.
    ASSERT_FALSE(TestPki::Get().publicKeyBase64.empty()) << "openssl could not make the keys";
    ASSERT_TRUE(platform::CreateDirectories(platform::PathText::FromNative(Served("")),
                                            platform::NewEntries::kOwnerWritesOnly)
                    .ok());
    ASSERT_TRUE(platform::CreateDirectories(platform::PathText::FromNative(Local("")),
                                            platform::NewEntries::kOwnerWritesOnly)
                    .ok());
    object_ = CreateDownloadObject();
    ASSERT_NE(object_, nullptr);
    object_->SetObserver(&observer_);
    object_->SetCaFile(TestPki::Get().caFile);
  }
  void TearDown() override {
    // Runs even when SetUp stopped early, hence the null check. The observer is a member and
    // outlives the object destroyed here.
    if (object_ != nullptr) object_->Destroy();
  }
  std::string Served(const std::string& name) { return home_.Join("served/" + name); }
  std::string Local(const std::string& name) { return home_.Join("local/" + name); }
  void Serve(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a server can be asked for it.
    std::ofstream(Served(name), std::ios::binary) << bytes;
  }
  // Sets the request and runs it on the calling thread, returning Run's result: 1 on success, 0 on
  // failure.
  int Fetch(const std::string& address, const std::string& name, uint64_t maxBytes = 0) {
    object_->SetRequest(platform::Utf8ToUtf16(address).value(),
                        platform::WideFromNativePath(Local(name)).value(), maxBytes);
    return object_->Run(1);
  }
  // Nothing at all in the local folder: no file, no partial download.
  void ExpectNothingSaved() {
    EXPECT_TRUE(platform::ListFolder(platform::PathText::FromNative(Local("")))->empty());
  }

  // Members are destroyed in reverse order, after TearDown has freed the object, so the folders
  // outlast each transfer.
  velotrix::testing::ScopedTempHome home_;
  RecordingObserver observer_;
  IDownloadObject* object_ = nullptr;
};

TEST_F(DownloadObjectTest, FileArrivesWholeWithStartProgressAndDoneEvents) {
  // Far larger than the 16 KiB pieces libcurl hands over by default, so the body comes through
  // several OnBody calls.
  const std::string body(300000, 'x');
  Serve("big.bin", body);
  TestFileServer server(Served(""));
  ASSERT_TRUE(server.IsRunning());
  ASSERT_EQ(Fetch(server.Base() + "/big.bin/?versionNum=1", "big.bin"), 1) << object_->LastError();
  EXPECT_EQ(*platform::ReadWholeFile(platform::PathText::FromNative(Local("big.bin"))), body);
  // The minimum is one start, one progress and one done event; how many progress events come
  // depends on how the body is split.
  ASSERT_GE(observer_.kinds.size(), 3u);
  EXPECT_EQ(observer_.kinds.front(), kHttpEventStarted);
  // At the start event the size can only come from the announced length, as nothing has been
  // counted yet.
  EXPECT_EQ(observer_.sizes.front(), body.size());
  EXPECT_EQ(observer_.kinds[1], kHttpEventProgress);
  EXPECT_EQ(observer_.kinds.back(), kHttpEventFileDone);
  EXPECT_EQ(observer_.sizes.back(), body.size());
  EXPECT_EQ(observer_.received.back(), body.size());
  // The path and query must reach the server unchanged, including the slash before the "?".
  EXPECT_EQ(server.Requests(1).at(0), "GET /big.bin/?versionNum=1");
}

// Plain HTTP is fetched as HTTPS is (what it brings is the caller's to check), the scheme in any
// case, and a redirect may go from one to the other.
TEST_F(DownloadObjectTest, HttpAndHttpsAddressesAreFetched) {
  Serve("ok.bin", "fetched");
  TestFileServer trusted(Served(""));
  TestFileServer plain(Served(""), TestFileServer::Mode::kPlain);
  ASSERT_TRUE(trusted.IsRunning() && plain.IsRunning());
  Serve("to-https.bin", "");
  // Written after the servers started, because the target address holds a port known only then.
  // The two files send each server's client to the other one.
  Serve("to-https.bin.redirect", trusted.Base() + "/ok.bin");
  Serve("to-http.bin", "");
  Serve("to-http.bin.redirect", plain.Base() + "/ok.bin");
  const struct {
    const char* name;
    std::string address;
  } kCases[] = {
      {"https", trusted.Base() + "/ok.bin"},
      {"http", plain.Base() + "/ok.bin?versionNum=1"},
      {"scheme in capitals", "HTTP" + plain.Base().substr(4) + "/ok.bin"},
      {"http redirected to https", plain.Base() + "/to-https.bin"},
      {"https redirected to http", trusted.Base() + "/to-http.bin"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    (void)platform::RemoveFile(platform::PathText::FromNative(Local("out.bin")));
    ASSERT_EQ(Fetch(c.address, "out.bin"), 1) << object_->LastError();
    EXPECT_EQ(*platform::ReadWholeFile(platform::PathText::FromNative(Local("out.bin"))),
              "fetched");
    EXPECT_TRUE(object_->LastError().empty());
  }
}

// Runs each kind of failure through the same object with a stale file already in place, and
// expects an error text and an empty local folder each time.
TEST_F(DownloadObjectTest, FailuresLeaveNothingAtTheLocalPath) {
  Serve("ok.bin", std::string(1000, 'o'));
  Serve("error.html", "<html>server error</html>");
  Serve("error.html.status", "500");
  // The settings for a served file sit beside it under an added suffix: a 500 status here, a cut
  // after 70000 of 200000 bytes below.
  Serve("cut.bin", std::string(200000, 'c'));
  Serve("cut.bin.cut-at", "70000");
  Serve("to-file.bin", "");
  Serve("to-file.bin.redirect", "file:///etc/passwd");
  Serve("to-ftp.bin", "");
  Serve("to-ftp.bin.redirect", "ftp://127.0.0.1:1/ok.bin");
  TestFileServer trusted(Served(""));
  // Presents the self-signed certificate, which the authority set in SetUp did not sign.
  TestFileServer rogue(Served(""), TestFileServer::Mode::kRogue);
  TestFileServer plain(Served(""), TestFileServer::Mode::kPlain);
  ASSERT_TRUE(trusted.IsRunning() && rogue.IsRunning() && plain.IsRunning());
  const struct {
    const char* name;
    std::string address;
    uint64_t maxBytes;
  } kCases[] = {
      {"404 page", trusted.Base() + "/missing.bin", 0},
      {"500 with a body", trusted.Base() + "/error.html", 0},
      {"connection cut mid-body", trusted.Base() + "/cut.bin", 0},
      {"body over its limit", trusted.Base() + "/ok.bin", 999},
      {"untrusted certificate", rogue.Base() + "/ok.bin", 0},
      {"https to a plain server", "https" + plain.Base().substr(4) + "/ok.bin", 0},
      {"plain HTTP over its limit", plain.Base() + "/ok.bin", 999},
      {"no address", "", 0},
      // Only http:// and https:// addresses are fetched, also where a redirect leads.
      {"file address", "file://" + Served("ok.bin"), 0},
      {"ftp address", "ftp://127.0.0.1:1/ok.bin", 0},
      {"no scheme", plain.Base().substr(7) + "/ok.bin", 0},
      {"redirect to a file address", plain.Base() + "/to-file.bin", 0},
      {"redirect to an ftp address", trusted.Base() + "/to-ftp.bin", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A file of an earlier run at the path must not pass for this one's.
    std::ofstream(Local("out.bin")) << "stale";
    // The limit of 999 against the 1000 bytes of ok.bin misses by a single byte, which pins the
    // comparison from above.
    EXPECT_EQ(Fetch(c.address, "out.bin", c.maxBytes), 0);
    EXPECT_FALSE(object_->LastError().empty());
    // Covers both the stale file and the ".download" one beside it.
    ExpectNothingSaved();
    object_->CloseRequest();
  }
  // The other side of the limit: exactly 1000 bytes under a limit of 1000 pass, since only a
  // longer body is refused. It also shows that the object still works after all those failures.
  EXPECT_EQ(Fetch(trusted.Base() + "/ok.bin", "out.bin", 1000), 1) << object_->LastError();
}

// tinyproxy (HTTP CONNECT with Basic authentication) on a loopback port of its own.
class Tinyproxy {
 public:
  // Finds a port, writes a configuration, starts the program and waits until it accepts. Port()
  // stays 0 when any of the last two steps fails, so a test checks that one value.
  Tinyproxy(const std::string& folder, const std::string& user, const std::string& password) {
    // A port that was free a moment ago: bound, read back, released.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port is left at 0 by the zero initialisation, which asks the system to pick a free one;
    // getsockname then fills in the chosen number.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    // Taken from network byte order for the configuration text; `address` keeps the same port for
    // the connection attempts below.
    port_ = ntohs(address.sin_port);
    const std::string config = folder + "/tinyproxy.conf";
    std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\n"
                          << "MaxClients 16\nLogLevel Warning\nBasicAuth " << user << " "
                          << password << "\n";
    auto started =
        velotrix::testing::ChildProcess::Start({"/usr/bin/tinyproxy", "-d", "-c", config});
    if (!started.ok()) {
      port_ = 0;
      return;
    }
    process_ = std::move(*started);
    // Ready once it accepts connections.
    const bool listening = velotrix::testing::WaitUntil([&] {
      // A fresh socket for each attempt, as one whose connect failed cannot be relied on for
      // another.
      const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool connected =
          ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
      ::close(client);
      return connected;
    });
    if (!listening) port_ = 0;
  }
  uint16_t Port() const { return port_; }

 private:
  std::unique_ptr<velotrix::testing::ChildProcess> process_;  // stopped with the object
  uint16_t port_ = 0;
};

TEST_F(DownloadObjectTest, HttpAndHttpsGoThroughTheProxyWithItsCredentials) {
  Serve("ok.bin", "through the proxy");
  TestFileServer server(Served(""));
  TestFileServer plain(Served(""), TestFileServer::Mode::kPlain);
  ASSERT_TRUE(server.IsRunning() && plain.IsRunning());
  Tinyproxy proxy(home_.Path(), "alice", "s3cret");
  ASSERT_NE(proxy.Port(), 0) << "tinyproxy did not start";
  // An https address is tunnelled through the proxy with CONNECT while an http one is requested
  // from it directly, so both bases are tried.
  for (const std::string& base : {server.Base(), plain.Base()}) {
    SCOPED_TRACE(base);
    (void)platform::RemoveFile(platform::PathText::FromNative(Local("ok.bin")));
    // The wrong password goes first: its failure proves that the proxy checks the credentials, so
    // the success after it means they were sent.
    object_->SetProxy(kProxyHttp, u"127.0.0.1", proxy.Port(), u"alice", u"wrong");
    EXPECT_EQ(Fetch(base + "/ok.bin", "ok.bin"), 0);
    // Replaces the whole stored proxy, so nothing of the earlier password remains.
    object_->SetProxy(kProxyHttp, u"127.0.0.1", proxy.Port(), u"alice", u"s3cret");
    ASSERT_EQ(Fetch(base + "/ok.bin", "ok.bin"), 1) << object_->LastError();
    EXPECT_EQ(*platform::ReadWholeFile(platform::PathText::FromNative(Local("ok.bin"))),
              "through the proxy");
  }
}

TEST_F(DownloadObjectTest, ProxyIsUsedForTheTransfer) {
  Serve("ok.bin", "ok");
  TestFileServer server(Served(""));
  ASSERT_TRUE(server.IsRunning());
  // Port 1 on loopback has no listener: the transfer fails only because it goes to the proxy.
  object_->SetProxy(kProxyHttp, u"127.0.0.1", 1, u"user", u"secret");
  EXPECT_EQ(Fetch(server.Base() + "/ok.bin", "ok.bin"), 0);
  // Type 0 is not kProxyHttp, so the stored proxy is dropped and the same address now succeeds
  // over a direct connection.
  object_->SetProxy(0, u"", 0, u"", u"");
  EXPECT_EQ(Fetch(server.Base() + "/ok.bin", "ok.bin"), 1) << object_->LastError();
}

// Stop must end a transfer in which no more bytes arrive, so it has to take effect through the
// progress callback rather than through OnBody.
TEST_F(DownloadObjectTest, StopFromAnotherThreadEndsAStalledTransfer) {
  Serve("slow.bin", std::string(100000, 's'));
  Serve("slow.bin.stall-at", "1000");
  TestFileServer server(Served(""));
  ASSERT_TRUE(server.IsRunning());
  // Starts at -1, which Run never returns, so a 0 can only come from the finished Fetch.
  std::atomic<int> result{-1};
  std::thread runner([&] { result = Fetch(server.Base() + "/slow.bin", "slow.bin"); });
  // Waits until the 1000 bytes before the stall have been reported, so that Stop meets a running
  // transfer and not one yet to begin. The lock guards the vector the runner thread is still
  // appending to.
  ASSERT_TRUE(velotrix::testing::WaitUntil([&] {
    std::lock_guard<std::mutex> guard(observer_.lock_);
    return !observer_.received.empty() && observer_.received.back() >= 1000;
  }));
  object_->Stop();
  // After the join no other thread uses the object, so the main thread may call Fetch on it again.
  runner.join();
  EXPECT_EQ(result.load(), 0);
  ExpectNothingSaved();
  EXPECT_EQ(Fetch(server.Base() + "/slow.bin", "slow.bin"), 0);  // stopped for good
}

}  // namespace
}  // namespace webfetch
