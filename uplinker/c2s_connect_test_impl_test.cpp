/*
 * Runs the connection test against a real server double on the loopback address, with fakes for
 * bus, caches and network. Two kinds of time are mixed: connecting and closing happen on their own
 * and are awaited with WaitUntil, while the check timer moves only when a test advances the manual
 * clock. Results are read as counts of posted bus codes.
 */
#include "c2s_connect_test_impl.h"

#include <gtest/gtest.h>

#include "platform/deploy_settings.h"
#include "platform/testing/scoped_manual_clock.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "server_double/velotrix_server.h"
#include "uplinker/testing/session_test_support.h"

namespace velotrix {
namespace {

using testing::FakeBus;
using testing::FakeCaches;
using testing::FakeNetwork;
using testing::WaitUntil;

std::string ProxyRequest(int type, const std::string& host, int port) {
  msg::ui::ConnectTest request;
  request.set_proxytype(type);
  request.set_proxyhost(host);
  request.set_proxyport(port);
  request.set_proxyuser("user");
  request.set_proxypassword("secret");
  request.set_proxydomain("not read");
  return pb::Serialize(request);
}

class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server::ServerOptions options;
    options.frameKey = platform::DeploySetting("frame_key");
    Result<std::unique_ptr<server::VelotrixServer>> started =
        server::VelotrixServer::Start(std::move(options));
    ASSERT_TRUE(started.ok()) << started.message();
    server_ = std::move(*started);
    // The double picks its port at start, so the caches can be filled only afterwards.
    caches_.SetServer("127.0.0.1", server_->Port());
    C2SConnectTestLinks links{&bus_, &caches_, &network_};
    test_ = new C2SConnectTest(links);
  }

  void TearDown() override {
    // Null when a test has released the object itself, or when SetUp stopped at its assertion
    // before creating it.
    if (test_ != nullptr) test_->Release();
  }

  testing::ScopedManualClock clock_;
  FakeBus bus_;
  FakeCaches caches_;
  FakeNetwork network_;
  std::unique_ptr<server::VelotrixServer> server_;
  // A raw pointer because the destructor is private: Release is what frees it.
  C2SConnectTest* test_ = nullptr;
};

TEST_F(ConnectTest, NoServerConfiguredMeansNoTestAtAll) {
  for (uint16_t port : {uint16_t{0}, uint16_t{65535}}) {
    caches_.SetServer("127.0.0.1", port);
    test_->Start(ProxyRequest(0, "", 0));
  }
  caches_.SetServer("", 80);
  test_->Start(ProxyRequest(0, "", 0));
  // Five check periods, so a failure reported late would show up too.
  clock_.AdvanceMs(5000);
  EXPECT_TRUE(network_.Clients().empty());
  EXPECT_TRUE(bus_.Elements().empty());
}

TEST_F(ConnectTest, NoClientIsOneFailureAtOnce) {
  network_.refuseClients = true;
  test_->Start(ProxyRequest(0, "", 0));
  EXPECT_EQ(bus_.Count(SRVNOTE_CONNECT_TEST_FAILED), 1);
  clock_.AdvanceMs(5000);
  // Still 1 after five periods: the refused start returned before starting the timer.
  EXPECT_EQ(bus_.Count(SRVNOTE_CONNECT_TEST_FAILED), 1);
  // Without a client the test may be started again.
  network_.refuseClients = false;
  test_->Start(ProxyRequest(0, "", 0));
  ASSERT_TRUE(WaitUntil([&] { return bus_.Count(SRVNOTE_CONNECT_TEST_OK) == 1; }));
  // The refused attempt is recorded as well: one refused plus one connected makes 2.
  EXPECT_EQ(network_.Clients().size(), 2u);
}

TEST_F(ConnectTest, ReachableServerIsOneSuccessAndNothingIsSent) {
  test_->Start(ProxyRequest(0, "", 0));
  ASSERT_TRUE(WaitUntil([&] { return bus_.Count(SRVNOTE_CONNECT_TEST_OK) == 1; }));
  test_->Start(ProxyRequest(0, "", 0));  // a second start changes nothing
  // Three checks pass over the open client without posting a failure.
  clock_.AdvanceMs(3000);
  EXPECT_EQ(bus_.Count(SRVNOTE_CONNECT_TEST_OK), 1);
  EXPECT_EQ(bus_.Count(SRVNOTE_CONNECT_TEST_FAILED), 0);
  EXPECT_EQ(network_.Clients().size(), 1u);
  EXPECT_TRUE(network_.Sends().empty());
  EXPECT_EQ(server_->Openings(), 0u);
}

TEST_F(ConnectTest, ClosedConnectionIsAFailureEverySecondUntilRelease) {
  // An HTTP proxy that is not there: the library closes the client.
  test_->Start(ProxyRequest(1, "127.0.0.1", 1));
  const FakeNetwork::ClientArgs args = network_.Clients().at(0);
  EXPECT_EQ(args.proxyType, 1);
  EXPECT_EQ(args.proxyHost, "127.0.0.1");
  EXPECT_EQ(args.proxyPort, 1);
  EXPECT_EQ(args.proxyUser, "user");
  EXPECT_EQ(args.proxyPassword, "secret");
  // The close must come before the clock moves, or the check at 1000 ms could find the client
  // still open and post nothing.
  ASSERT_TRUE(WaitUntil([&] { return network_.NewestClientClosed(); }));
  clock_.AdvanceMs(999);
  EXPECT_EQ(bus_.Count(SRVNOTE_CONNECT_TEST_FAILED), 0);
  clock_.AdvanceMs(1);
  EXPECT_EQ(bus_.Count(SRVNOTE_CONNECT_TEST_FAILED), 1);
  // Checks at 2000 and 3000 ms add two failures to the one at 1000 ms, giving 3.
  clock_.AdvanceMs(2000);
  EXPECT_EQ(bus_.Count(SRVNOTE_CONNECT_TEST_FAILED), 3);
  test_->Release();
  // Release deleted the object; null keeps TearDown from releasing it again.
  test_ = nullptr;
  clock_.AdvanceMs(5000);
  EXPECT_EQ(bus_.Count(SRVNOTE_CONNECT_TEST_FAILED), 3);
  EXPECT_EQ(bus_.Count(SRVNOTE_CONNECT_TEST_OK), 0);
}

}  // namespace
}  // namespace velotrix
