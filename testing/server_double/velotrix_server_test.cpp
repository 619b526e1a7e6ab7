/*
 * Runs the server in the test process and talks to it over loopback TCP with WireClient. The
 * fixture starts a server that records requests and knows two users; a test connects, sends
 * command texts and compares the packets that come back with the server's counters. The server
 * works on its own threads, so tests wait for a packet count or a condition before they check.
 * Packet indexes run over everything a client has received, the three login packets first.
 */
#include "server_double/velotrix_server.h"

#include <gtest/gtest.h>

#include "platform/testing/loopback_address.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/wait_until.h"
#include "server_double/testing/wire_client.h"
#include "uplinker/wire/c2s_frame.h"

namespace velotrix::server {
namespace {

using testing::kWaitLimit;
using testing::WaitUntil;

constexpr char kKey[] = "0123456789abcdefghijklmnopqrstuv";

// A client of the networking library that opens like the messenger and records what comes back.
using Client = WireClient;
const FrameKey kFrameKey = *FrameKey::FromText(kKey);

class VelotrixServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions options;
    // Bob is a contact of alice, but alice is not one of bob's, so status changes are checked on
    // alice's side.
    options.seed = *ParseSeed(
        "user id=1001 name=alice password=pw1\n"
        "user id=1002 name=bob password=pw2\n"
        "contact owner=1001 user=1002\n");
    options.frameKey = kKey;
    options.recordRequests = true;  // the tests look at what came
    Result<std::unique_ptr<VelotrixServer>> server = VelotrixServer::Start(std::move(options));
    ASSERT_TRUE(server.ok()) << server.message();
    server_ = std::move(*server);
  }

  // Waits for the answer to the opening, so tests that script a silent or refused opening create
  // their Client directly.
  std::unique_ptr<Client> Connect() {
    auto client = std::make_unique<Client>(server_->Port(), kFrameKey);
    EXPECT_TRUE(client->WaitForReply());
    return client;
  }

  // Replaces the whole script; rules from an earlier call are gone. A failed ASSERT leaves this
  // helper but not the test that called it.
  void Script(const std::string& text) {
    Result<ServerScript> script = ParseScript(text);
    ASSERT_TRUE(script.ok()) << script.message();
    server_->SetScript(*script);
  }

  static const char* AliceLogin() {
    return "<cmd=LOGIN><src=IM><status=1><username=alice><userpass=pw1>";
  }

  std::unique_ptr<VelotrixServer> server_;
};

TEST_F(VelotrixServerTest, AnswersTheOpeningThenTheLoginRoadInScrambledFrames) {
  auto alice = Connect();
  // Exact without waiting: the opening is counted before its answer is written, and Connect has
  // seen that answer.
  EXPECT_EQ(server_->Openings(), 1u);
  ASSERT_TRUE(alice->SendText(AliceLogin()));
  ASSERT_TRUE(alice->WaitForPackets(3));
  EXPECT_EQ(alice->Names(),
            (std::vector<std::string>{"IM LOGIN", "IM LOCAL_USER_INFO", "IM ASS_DOMAIN_KEY_END"}));
  EXPECT_TRUE(server_->IsOnline(1001));

  ASSERT_TRUE(alice->SendText("<cmd=FETCH_FRIEND_LIST><src=IM>"));
  // Three login packets and two for the friend list. The one at index 3 is the contact, bob.
  ASSERT_TRUE(alice->WaitForPackets(5));
  EXPECT_EQ(alice->Packets()[3].GetUInt("userid"), 1002u);

  const std::vector<ReceivedRequest> received = server_->Received();
  ASSERT_EQ(received.size(), 2u);
  // Session numbers start at 1, and alice's is the first connection.
  EXPECT_EQ(received[0].session, 1u);
  EXPECT_EQ(received[0].packet.GetString("userpass"), "pw1");
}

TEST_F(VelotrixServerTest, CountsKeepAlivesAndSetsUsersOfflineWhenTheyLeave) {
  auto alice = Connect();
  ASSERT_TRUE(alice->SendText(AliceLogin()));
  ASSERT_TRUE(alice->SendKeepAlive());
  ASSERT_TRUE(alice->SendKeepAlive());
  // Keep-alives get no answer, so the counter is polled. They follow the login on the same
  // connection, so a count of 2 also means that the login was handled.
  ASSERT_TRUE(WaitUntil([&] { return server_->KeepAlives() == 2; }));
  EXPECT_TRUE(server_->IsOnline(1001));
  // Destroying the client ends its connection, which the server has to notice by itself.
  alice.reset();
  EXPECT_TRUE(WaitUntil([&] { return !server_->IsOnline(1001) && server_->OpenSessions() == 0; }));
}

TEST_F(VelotrixServerTest, ChatReachesTheOtherClientOrWaitsForIt) {
  auto alice = Connect();
  ASSERT_TRUE(alice->SendText(AliceLogin()));
  ASSERT_TRUE(alice->WaitForPackets(3));
  ASSERT_TRUE(alice->SendText("<cmd=MESSAGE><msg=early><src=IM><touid=1002>"));
  // Bob has not logged in yet, so the message is kept for him instead of being delivered.
  ASSERT_TRUE(WaitUntil([&] { return server_->KeptMessages(1002) == 1; }));

  auto bob = Connect();
  ASSERT_TRUE(bob->SendText("<cmd=LOGIN><src=IM><username=bob><userpass=pw2>"));
  ASSERT_TRUE(bob->WaitForPackets(3));
  ASSERT_TRUE(alice->SendText("<cmd=MESSAGE><msg=live><src=IM><touid=1002>"));
  // Waiting for the live message before fetching fixes the order: it is at index 3, right after
  // the login packets, and the kept one is at index 4. Logging in does not deliver kept messages;
  // bob has to fetch them.
  ASSERT_TRUE(bob->WaitForPackets(4));
  ASSERT_TRUE(bob->SendText("<cmd=FETCH_LEAVEWORD><src=IM>"));
  ASSERT_TRUE(bob->WaitForPackets(5));
  const std::vector<C2SPacket> packets = bob->Packets();
  EXPECT_EQ(packets[3].GetCmd(), "MESSAGE");
  EXPECT_EQ(packets[3].GetString("msg"), "live");
  EXPECT_EQ(packets[4].GetCmd(), "FETCH_LEAVEWORD");
  EXPECT_EQ(packets[4].GetString("msg"), "early");
  // Fetching a message also removes it from the store.
  EXPECT_EQ(server_->KeptMessages(1002), 0u);
}

TEST_F(VelotrixServerTest, StatusChangesAndKickOutsReachTheOtherConnections) {
  auto alice = Connect();
  ASSERT_TRUE(alice->SendText(AliceLogin()));
  ASSERT_TRUE(alice->WaitForPackets(3));
  auto bob = Connect();
  ASSERT_TRUE(bob->SendText("<cmd=LOGIN><src=IM><status=1><username=bob><userpass=pw2>"));
  // Alice has Bob as a contact: his login and his leaving reach her.
  ASSERT_TRUE(alice->WaitForPackets(4));
  EXPECT_EQ(alice->Packets()[3].GetCmd(), "UPDATE_USER_STATUS");
  EXPECT_EQ(alice->Packets()[3].GetFromUid(), 1002u);
  EXPECT_EQ(alice->Packets()[3].GetInt("status"), 1);
  bob.reset();
  ASSERT_TRUE(alice->WaitForPackets(5));
  EXPECT_EQ(alice->Packets()[4].GetInt("status"), 0);

  auto again = Connect();
  ASSERT_TRUE(again->SendText(AliceLogin()));
  // Alice's second login makes the sixth packet of her first connection: three for the login, two
  // for bob's status changes, then the KICK_OUT.
  ASSERT_TRUE(alice->WaitForPackets(6));
  EXPECT_EQ(alice->Packets()[5].GetCmd(), "KICK_OUT");
  ASSERT_TRUE(again->WaitForPackets(3));
  // The user stays online because the new session has taken the place of the old one.
  EXPECT_TRUE(server_->IsOnline(1001));
}

TEST_F(VelotrixServerTest, ScriptedOpeningsAndCommands) {
  Script("silence-opening\n");
  Client silent(server_->Port(), kFrameKey);
  // No answer will come, so the server's counter shows that the opening has arrived.
  ASSERT_TRUE(WaitUntil([&] { return server_->Openings() == 1; }));
  EXPECT_EQ(silent.Replies(), 0);

  Script("refuse\n");
  Client refused(server_->Port(), kFrameKey);
  EXPECT_TRUE(refused.WaitForClose());
  // Still the count from the silent client: a refused connection is closed before anything is read
  // from it.
  EXPECT_EQ(server_->Openings(), 1u);

  Script(
      "on IM LOGIN mute\non IM LOGIN extra <cmd=HAS_BULLETIN><src=IM>\n"
      "on IM LOGIN raw 0102030405\n");
  auto extra = Connect();
  ASSERT_TRUE(extra->SendText(AliceLogin()));
  // Mute holds back the handler's answers, which leaves the two scripted messages, the extra text
  // before the raw bytes.
  ASSERT_TRUE(extra->WaitForPackets(2));
  EXPECT_EQ(extra->Names()[0], "IM HAS_BULLETIN");
  EXPECT_EQ(extra->Raw()[1], "\1\2\3\4\5");
  EXPECT_FALSE(server_->IsOnline(1001));  // muted: the login itself was not handled

  Script("on * * drop\n");
  auto dropped = Connect();
  ASSERT_TRUE(dropped->SendText(AliceLogin()));
  EXPECT_TRUE(dropped->WaitForClose());
  // The drop rule closes the connection without running the handler, so not even the login answer
  // is sent.
  EXPECT_TRUE(dropped->Packets().empty());
}

TEST_F(VelotrixServerTest, DelayedAnswersWaitForTheProcessClock) {
  testing::ScopedManualClock clock;
  Script("on IM LOGIN delay 5000\n");
  auto alice = Connect();
  ASSERT_TRUE(alice->SendText(AliceLogin()));
  // A request is recorded after its delay timer has been set. Moving the clock before that would
  // start the 5000 ms too late, and the steps below would not reach the end.
  ASSERT_TRUE(WaitUntil([&] { return server_->Received().size() == 1; }));
  // One millisecond short of the delay; the next step reaches exactly 5000.
  clock.AdvanceMs(4999);
  EXPECT_TRUE(alice->Packets().empty());
  clock.AdvanceMs(1);
  ASSERT_TRUE(alice->WaitForPackets(3));
  EXPECT_EQ(alice->Names()[0], "IM LOGIN");
}

// A server that no test asks to record keeps no request, however many come (a long burst would
// grow it without end).
TEST_F(VelotrixServerTest, RequestsAreKeptOnlyWhenAsked) {
  ServerOptions options;
  options.seed = *ParseSeed("user id=1001 name=alice password=pw1\n");
  options.frameKey = kKey;
  Result<std::unique_ptr<VelotrixServer>> started = VelotrixServer::Start(std::move(options));
  ASSERT_TRUE(started.ok()) << started.message();
  // Replaces the fixture's server, which is stopped as it is destroyed. Connect then uses the new
  // one.
  server_ = std::move(*started);
  auto alice = Connect();
  ASSERT_TRUE(alice->SendText(AliceLogin()));
  ASSERT_TRUE(alice->SendText("<cmd=FETCH_FRIEND_LIST><src=IM>"));
  // Three login packets and one for the friend list, which is one packet shorter here because the
  // seed has no contacts.
  ASSERT_TRUE(alice->WaitForPackets(4));
  EXPECT_TRUE(server_->IsOnline(1001));
  EXPECT_TRUE(server_->Received().empty());
}

// A client that keeps sending (keep-alives will do) stays; one silent past the limit on the process
// clock is dropped, and its contacts learn that it went offline.
TEST_F(VelotrixServerTest, ConnectionSilentPastTheLimitIsClosedAndItsUserGoesOffline) {
  testing::ScopedManualClock clock;
  ServerOptions options;
  options.seed = *ParseSeed(
      "user id=1001 name=alice password=pw1\n"
      "user id=1002 name=bob password=pw2\n"
      "contact owner=1001 user=1002\n");
  options.frameKey = kKey;
  options.silenceLimitMs = 5000;
  Result<std::unique_ptr<VelotrixServer>> started = VelotrixServer::Start(std::move(options));
  ASSERT_TRUE(started.ok()) << started.message();
  server_ = std::move(*started);
  auto alice = Connect();
  auto bob = Connect();
  ASSERT_TRUE(alice->SendText(AliceLogin()));
  ASSERT_TRUE(bob->SendText("<cmd=LOGIN><src=IM><status=1><username=bob><userpass=pw2>"));
  // Both logins must be handled while the clock stands still, so that both silences are counted
  // from the same moment.
  ASSERT_TRUE(WaitUntil([&] { return server_->IsOnline(1001) && server_->IsOnline(1002); }));
  // Bob's coming online may reach alice before or after this count. It does no harm, since the
  // search below accepts only a status of 0.
  const size_t before = alice->Packets().size();

  clock.AdvanceMs(3000);
  ASSERT_TRUE(alice->SendKeepAlive());
  // The keep-alive must have arrived before the clock moves again, or alice would also seem silent
  // for 6 s and be dropped.
  ASSERT_TRUE(WaitUntil([&] { return server_->KeepAlives() == 1; }));
  // The limit is 5 s, so bob's 6 s are over it and alice's 3 s are not.
  clock.AdvanceMs(3000);  // bob silent 6 s, alice 3 s
  EXPECT_TRUE(bob->WaitForClose());
  EXPECT_TRUE(WaitUntil([&] { return !server_->IsOnline(1002); }));
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<C2SPacket> packets = alice->Packets();
    for (size_t i = before; i < packets.size(); ++i) {
      if (packets[i].GetCmd() == "UPDATE_USER_STATUS" && packets[i].GetUInt("fromuid") == 1002 &&
          packets[i].GetInt("status") == 0) {
        return true;
      }
    }
    return false;
  }));
  EXPECT_TRUE(server_->IsOnline(1001));
  EXPECT_EQ(server_->OpenSessions(), 1u);
}

TEST_F(VelotrixServerTest, InjectedPacketsRawMessagesAndDrops) {
  auto alice = Connect();
  C2SPacket notice("IM", "KICK_OUT", 0, 0);
  server_->SendToAll(notice);
  // The payload looks like a header announcing 9 bytes with only 2 behind it. SendRawToAll puts
  // its own length of 6 in front, so the client gets it whole and unchanged.
  server_->SendRawToAll(std::string("\0\0\0\x09zz", 6));
  ASSERT_TRUE(alice->WaitForPackets(2));
  EXPECT_EQ(alice->Names()[0], "IM KICK_OUT");
  EXPECT_EQ(alice->Raw()[1], std::string("\0\0\0\x09zz", 6));

  server_->DropSessions();
  EXPECT_TRUE(alice->WaitForClose());
  EXPECT_TRUE(WaitUntil([&] { return server_->OpenSessions() == 0; }));
  auto again = Connect();  // the listener stays
  // Connections counts those accepted since the start, so the dropped one is still included.
  EXPECT_EQ(server_->Connections(), 2u);
}

TEST_F(VelotrixServerTest, TakenPortAndBadKeyAreErrors) {
  ServerOptions taken;
  taken.port = server_->Port();
  taken.frameKey = kKey;
  // reuse_address does not let two listeners share a port.
  EXPECT_FALSE(VelotrixServer::Start(std::move(taken)).ok());

  ServerOptions shortKey;
  shortKey.frameKey = "short";
  // The key is read before anything else in Start, so this fails without opening a socket.
  EXPECT_FALSE(VelotrixServer::Start(std::move(shortKey)).ok());

  ServerOptions named;
  // A host name is refused because the address is parsed as a numeric one.
  named.address = "localhost";
  named.frameKey = kKey;
  Result<std::unique_ptr<VelotrixServer>> unnamed = VelotrixServer::Start(std::move(named));
  ASSERT_FALSE(unnamed.ok());
  EXPECT_EQ(unnamed.message(), "listen on \"localhost\": not an IPv4 address");
}

// A server on a loopback address of its own takes a port that 127.0.0.1 has taken, and is reached
// there: a test's servers keep their ports to themselves.
TEST_F(VelotrixServerTest, ServesOnTheLoopbackAddressItIsGiven) {
  const std::string address = testing::OwnLoopbackAddress();
  ServerOptions options;
  options.address = address;
  // The same port on another address is no conflict, since a listener is bound to the pair of
  // address and port.
  options.port = server_->Port();
  options.frameKey = kKey;
  Result<std::unique_ptr<VelotrixServer>> own = VelotrixServer::Start(std::move(options));
  ASSERT_TRUE(own.ok()) << own.message();
  Client client(address, (*own)->Port(), kFrameKey);
  ASSERT_TRUE(client.WaitForReply());
  // The two counts together show that the client reached the new server and not the fixture's one
  // on the same port.
  EXPECT_EQ((*own)->Openings(), 1u);
  EXPECT_EQ(server_->Openings(), 0u);
}

}  // namespace
}  // namespace velotrix::server
