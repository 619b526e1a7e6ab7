// Transfers that a log-out, the exit or the server's loss cuts short: each one fails its command
// with one error line that says so (the run's exit status is 1), a download keeps its resume pair
// and goes on from it at a later login, and the peer of a peer file fails too, once. The transfers
// are held back on purpose (the server double delays every block; a peer is frozen with SIGSTOP),
// so that the session's end always finds them under way. Real time is waited for, with generous
// limits.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host_road.h"
#include "platform/testing/wait_until.h"

// A namespace of its own: the road test files are compiled as one unit.
namespace velotrix::road::transfer_end {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// A file of `size` zero bytes, sparse: nothing of it is written. Its path.
std::string SparseFile(const std::string& path, uint64_t size) {
  std::ofstream(path, std::ios::binary).flush();
  std::filesystem::resize_file(path, size);
  return path;
}

// The position a download's resume file "<target>.tmp" starts with (4 bytes, little-endian); 0
// when there is none.
uint32_t ResumePositionOf(const std::string& target) {
  const std::optional<std::string> bytes = ReadFileBytes(target + ".tmp");
  if (!bytes || bytes->size() < 4) return 0;
  uint32_t position = 0;
  for (int i = 3; i >= 0; --i) position = position << 8 | static_cast<uint8_t>((*bytes)[i]);
  return position;
}

class TransferEndRoad : public HostRoad {};

TEST_F(TransferEndRoad, UploadCutShortByQuitOrLogoutFailsItsFsend) {
  // Each block the file server asks for after the first is asked for 200 ms late: 60 MB would
  // take hours.
  StartServer("on FS_UF UPLOAD_DATA delay 200\n");
  const std::string file = SparseFile(home_.Join("big.bin"), 60 * kMiB);
  for (const std::string end : {"quit", "logout"}) {
    SCOPED_TRACE(end);
    std::unique_ptr<Host> alice = StartHost("alice-" + end);
    ASSERT_NE(alice, nullptr);
    LogIn(*alice, "alice", "pw1");
    alice->Command("fsend 1002 " + file);
    const std::string channel =
        std::to_string(NumberAfter(alice->WaitFor("offline upload 1002 "), "channel "));
    ASSERT_NE(channel, "-1");
    // Under way: a progress line with some bytes ("upload CHANNEL POSITION/LENGTH RATE KB/s").
    for (;;) {
      const std::optional<std::string> progress = alice->WaitFor("upload " + channel + " ");
      ASSERT_TRUE(progress.has_value());
      if (NumberAfter(progress, "upload " + channel + " ") != 0) break;
    }
    const std::string error =
        "error: fsend: the upload of channel " + channel + " to 1002 failed: the session ended";
    if (end == "logout") {
      alice->Command("logout");
      // Told before the log-out is done.
      ASSERT_TRUE(alice->WaitFor(error).has_value());
      ASSERT_TRUE(alice->WaitFor("UICODE_LOGOUT_DONE").has_value());
    }
    EXPECT_EQ(alice->Quit(), 1);
    const std::string seen = alice->Seen();
    EXPECT_EQ(Occurrences(seen, "UICODE_OFFLINE_UPLOAD_FAILED channel=" + channel), 1) << seen;
    EXPECT_EQ(Occurrences(seen, "  error: "), 1) << seen;
    EXPECT_EQ(Occurrences(seen, "  " + error + "\n"), 1) << seen;
    EXPECT_EQ(Occurrences(seen, "UICODE_OFFLINE_UPLOAD_DONE"), 0) << seen;
  }
}

TEST_F(TransferEndRoad, DownloadCutShortByQuitFailsItsFacceptAndGoesOnAtTheNextLogin) {
  // Each block leaves the server 20 ms late: 2 MiB take about ten seconds.
  StartServer("on FS_UF DOWNLOAD_DATA delay 20\n");
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  ASSERT_NE(alice, nullptr);
  const std::string content = RandomBytes(2 * kMiB);
  const std::string source = home_.Join("catalogue.bin");
  std::ofstream(source, std::ios::binary) << content;
  alice->Command("fsend 1002 " + source);
  ASSERT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_DONE", milliseconds(120000)).has_value());

  std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_NE(bob, nullptr);
  const std::string channel = ChannelIn(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED"));
  ASSERT_FALSE(channel.empty());
  const std::string target = home_.Join("catalogue-in.bin");
  bob->Command("faccept 1001 " + target);
  ASSERT_TRUE(testing::WaitUntil([&] { return ResumePositionOf(target) > 0; }));
  EXPECT_EQ(bob->Quit(), 1);
  const std::string seen = bob->Seen();
  EXPECT_EQ(Occurrences(seen, "UICODE_OFFLINE_DOWNLOAD_FAILED channel=" + channel), 1) << seen;
  EXPECT_EQ(Occurrences(seen, "UICODE_OFFLINE_DOWNLOAD_FAILURE channel=" + channel +
                                  " user=1001 kind=3 reason=\"the session ended\""),
            1)
      << seen;
  EXPECT_EQ(Occurrences(seen, "  error: "), 1) << seen;
  EXPECT_EQ(
      Occurrences(seen, "  error: faccept: the download of channel " + channel +
                            " from 1001 failed: the session ended (faccept takes it again after "
                            "the next login, and goes on where it stopped)\n"),
      1)
      << seen;
  // The resume pair stays beside the target.
  const uint32_t cutAt = ResumePositionOf(target);
  EXPECT_GT(cutAt, 0u);
  EXPECT_LT(cutAt, content.size());
  EXPECT_FALSE(std::filesystem::exists(target));

  // The next run's login offers the file again, and it goes on from the pair: a mark in the data
  // file's first block stays (a download that started over would fetch that block again).
  {
    std::fstream data(target + ".bak", std::ios::binary | std::ios::in | std::ios::out);
    data.write(std::string(4096, 'M').data(), 4096);
  }
  bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_NE(bob, nullptr);
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
  bob->Command("faccept 1001 " + target);
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_DONE", milliseconds(120000)).has_value());
  const std::optional<std::string> received = ReadFileBytes(target);
  ASSERT_TRUE(received.has_value());
  EXPECT_TRUE(*received == std::string(4096, 'M') + content.substr(4096))
      << received->size() << " bytes";
  EXPECT_EQ(bob->Quit(), 0);
  EXPECT_EQ(alice->Quit(), 0);
}

// An fsend whose file's digest takes long (a sparse file just below 4 GiB: many seconds in any
// build, as every byte is digested) leaves the host answering meanwhile: a contact's message is
// shown and a second file goes up. A log-out, fcancel and quit each end such an upload at once:
// the log-out and quit tell it with one error line each (the exit status is 1), fcancel with
// none, the next login works, and the file server never heard of the large file.
TEST_F(TransferEndRoad, FsendWhoseDigestRunsLeavesTheHostAnsweringAndEndsWithTheSession) {
  const std::string files = home_.Join("server-files");
  std::filesystem::create_directory(files);
  StartServer({}, false, {}, {"--files", files});
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_TRUE(alice && bob);
  const std::string huge = SparseFile(home_.Join("huge.bin"), 4096 * kMiB - 1);
  const std::string small = home_.Join("terms.txt");
  std::ofstream(small) << "payment in 30 days";
  const auto fsend = [&](const std::string& path) {
    alice->Command("fsend 1002 " + path);
    return std::to_string(NumberAfter(alice->WaitFor("offline upload 1002 "), "channel "));
  };
  const auto cut = [](const std::string& channel) {
    return "error: fsend: the upload of channel " + channel + " to 1002 failed: the session ended";
  };

  const std::string first = fsend(huge);
  ASSERT_NE(first, "-1");
  bob->Command("send 1001 shown while the digest runs");
  EXPECT_TRUE(
      alice->WaitFor("UICODE_NEW_MESSAGE from=1002 \"shown while the digest runs\"").has_value());
  const std::string second = fsend(small);
  EXPECT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_DONE channel=" + second + " ").has_value());
  alice->Command("logout");
  ASSERT_TRUE(alice->WaitFor(cut(first)).has_value());
  ASSERT_TRUE(alice->WaitFor("UICODE_LOGOUT_DONE").has_value());

  LogIn(*alice, "alice", "pw1");
  const std::string third = fsend(huge);
  alice->Command("fcancel up 1002");
  const std::string fourth = fsend(huge);
  EXPECT_EQ(alice->Quit(), 1);
  const std::string seen = alice->Seen();
  EXPECT_EQ(Occurrences(seen, "  error: "), 2) << seen;
  EXPECT_EQ(Occurrences(seen, "  " + cut(first) + "\n"), 1) << seen;
  EXPECT_EQ(Occurrences(seen, "  " + cut(fourth) + "\n"), 1) << seen;
  EXPECT_EQ(Occurrences(seen, "UICODE_OFFLINE_UPLOAD_FAILED channel=" + third + " "), 0) << seen;
  EXPECT_EQ(bob->Quit(), 0);
  // The file server's index names the small file alone: no digest of the large one was sent.
  const std::string index = ReadAll(files + "/files.idx");
  EXPECT_EQ(Occurrences(index, "\nfile "), 1) << index;
}

// The routes of a peer file: direct, and kept apart by velotrix-server's --relay-route on its
// UDP relay (the TCP relay is reached only after the client's real 30 s on an unanswered UDP
// relay, which the relay road tests wait for).
struct PeerRoute {
  const char* name;       // the test's name suffix
  const char* transport;  // --relay-route; empty for the direct route
};

void PrintTo(const PeerRoute& route, std::ostream* out) { *out << route.name; }

class PeerFileEndRoad : public HostRoad, public ::testing::WithParamInterface<PeerRoute> {
 protected:
  // velotrix-server on the test's route, with `extraArgs`.
  void StartOnRoute(std::vector<std::string> extraArgs = {}) {
    const std::string transport = GetParam().transport;
    if (!transport.empty()) extraArgs.insert(extraArgs.begin(), {"--relay-route", transport});
    StartServer({}, /*relay=*/transport.empty(), {}, extraArgs);
  }
};

// The lines that end the transfer of `channel` on one side: its failure, a cancel, a refusal or
// its arrival.
int EndsOf(const std::string& seen, const std::string& channel) {
  int ends = 0;
  for (const char* end :
       {"UICODE_FILE_SEND_FAILED", "UICODE_FILE_RECV_FAILED", "UICODE_FILE_CANCEL",
        "UICODE_FILE_REJECT", "UICODE_FILE_SENT", "UICODE_FILE_RECEIVED"}) {
    ends += Occurrences(seen, std::string(end) + " channel=" + channel);
  }
  return ends;
}

// A peer file under way when one side's session ends (a quit, or the sender's log-out): that
// side's command fails with one error line that the session ended; the other side, frozen
// meanwhile so that nothing more moves, is never told a cancel (which would look like the user's
// own): once it runs again, the server's notice that the contact went offline fails its command
// with one error line. What came stays beside the receiver's target for a resume; the transfer
// ends once on each side.
TEST_P(PeerFileEndRoad, CutShortByOneSidesSessionEndFailsOnBothSides) {
  ASSERT_NO_FATAL_FAILURE(StartOnRoute());
  // Large enough that it never ends between its first bytes and the freeze.
  const std::string source = SparseFile(home_.Join("samples.bin"), 512 * kMiB);
  const struct {
    const char* row;
    bool receiverEnds;
    bool logsOut;  // else quits
  } kRows[] = {{"the receiver quits", true, false},
               {"the sender quits", false, false},
               {"the sender logs out", false, true}};
  int rowNumber = 0;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.row);
    // Joined in place: GCC 12 takes a literal joined to a temporary for an overflow (-O3).
    const std::string suffix = std::string("-").append(std::to_string(++rowNumber));
    std::unique_ptr<Host> alice = StartHost("alice" + suffix);
    std::unique_ptr<Host> bob = StartHost("bob" + suffix);
    ASSERT_TRUE(alice && bob);
    LogIn(*alice, "alice", "pw1");
    LogIn(*bob, "bob", "pw2");
    ASSERT_NO_FATAL_FAILURE(WaitUntilOnline(*alice, "1002"));
    alice->Command("sendfile 1002 " + source);
    const std::string channel = ChannelIn(alice->WaitFor("  offered channel="));
    ASSERT_FALSE(channel.empty());
    ASSERT_EQ(ChannelIn(bob->WaitFor("UICODE_FILE_REQUEST")), channel);
    const std::string target = home_.Join("samples" + suffix + ".bin");
    bob->Command("accept 1001 " + channel + " " + target);
    ASSERT_TRUE(testing::WaitUntil([&] { return ResumePositionOf(target) > 0; }));

    Host& ender = row.receiverEnds ? *bob : *alice;
    Host& other = row.receiverEnds ? *alice : *bob;
    const std::string sendfileError =
        "error: sendfile: the file of channel " + channel + " to 1002 failed: ";
    const std::string acceptError =
        "error: accept: the file of channel " + channel + " from 1001 failed: ";
    const std::string resumes =
        " (what came stays: accepted again to the same path, the file goes on where it stopped)";
    const std::string enderError = row.receiverEnds ? acceptError + "the session ended" + resumes
                                                    : sendfileError + "the session ended";
    const std::string otherError = row.receiverEnds
                                       ? sendfileError + "the contact went offline"
                                       : acceptError + "the contact went offline" + resumes;
    ASSERT_TRUE(other.Signal(SIGSTOP));
    if (row.logsOut) {
      ender.Command("logout");
      ASSERT_TRUE(ender.WaitFor(enderError).has_value());
      ASSERT_TRUE(ender.WaitFor("UICODE_LOGOUT_DONE").has_value());
    } else {
      EXPECT_EQ(ender.Quit(), 1);
    }
    ASSERT_TRUE(other.Signal(SIGCONT));
    EXPECT_TRUE(other.WaitFor(otherError).has_value());
    EXPECT_GT(ResumePositionOf(target), 0u);
    EXPECT_FALSE(std::filesystem::exists(target));
    if (row.logsOut) {
      EXPECT_EQ(ender.Quit(), 1);
    }
    EXPECT_EQ(other.Quit(), 1);

    for (Host* host : {&ender, &other}) {
      const std::string seen = host->Seen();
      EXPECT_EQ(Occurrences(seen, "  error: "), 1) << seen;
      EXPECT_EQ(Occurrences(seen, "  " + (host == &ender ? enderError : otherError) + "\n"), 1)
          << seen;
      // One end on each side: its failure, and no cancel, refusal or arrival besides.
      EXPECT_EQ(EndsOf(seen, channel), 1) << seen;
    }
  }
}

// The server is killed while a peer file is under way, and comes back: both sides fail the
// transfer at once, each with one error line that names the server's loss (the receiver's says
// that what came stays for a resume), and neither ends it a second time once the hosts are logged
// in again, when each side's cancel reaches the other.
TEST_P(PeerFileEndRoad, CutShortByTheServersLossFailsOnceOnBothSides) {
  ASSERT_NO_FATAL_FAILURE(StartOnRoute());
  const std::string port = port_;
  const std::string source = SparseFile(home_.Join("samples.bin"), 512 * kMiB);
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_TRUE(alice && bob);
  ASSERT_NO_FATAL_FAILURE(WaitUntilOnline(*alice, "1002"));
  alice->Command("sendfile 1002 " + source);
  const std::string channel = ChannelIn(alice->WaitFor("  offered channel="));
  ASSERT_FALSE(channel.empty());
  ASSERT_EQ(ChannelIn(bob->WaitFor("UICODE_FILE_REQUEST")), channel);
  const std::string target = home_.Join("samples-in.bin");
  bob->Command("accept 1001 " + channel + " " + target);
  ASSERT_TRUE(testing::WaitUntil([&] { return ResumePositionOf(target) > 0; }));

  server_->KillNow();
  const std::string lost = "the connection to the server was lost";
  const std::string aliceError =
      "error: sendfile: the file of channel " + channel + " to 1002 failed: " + lost;
  const std::string bobError = "error: accept: the file of channel " + channel +
                               " from 1001 failed: " + lost +
                               " (what came stays: accepted again to the same path, the file "
                               "goes on where it stopped)";
  EXPECT_TRUE(alice->WaitFor(aliceError).has_value());
  EXPECT_TRUE(bob->WaitFor(bobError).has_value());
  EXPECT_GT(ResumePositionOf(target), 0u);
  EXPECT_FALSE(std::filesystem::exists(target));

  // Back: each side's cancel, queued while the connection was down, leaves now. A message each
  // way sent behind it comes after it.
  ASSERT_NO_FATAL_FAILURE(StartOnRoute({"--port", port}));
  // Logged in again (the link's own lines may not show a loss and return that came between two
  // of its looks).
  for (Host* host : {alice.get(), bob.get()}) {
    ASSERT_TRUE(host->WaitFor("UICODE_RECONNECTED", milliseconds(90000)).has_value())
        << host->Seen();
  }
  alice->Command("send 1002 after the return");
  EXPECT_TRUE(bob->WaitFor("UICODE_NEW_MESSAGE from=1001 \"after the return\"").has_value());
  bob->Command("send 1001 back too");
  EXPECT_TRUE(alice->WaitFor("UICODE_NEW_MESSAGE from=1002 \"back too\"").has_value());
  EXPECT_EQ(alice->Quit(), 1);
  EXPECT_EQ(bob->Quit(), 1);
  for (Host* host : {alice.get(), bob.get()}) {
    const std::string seen = host->Seen();
    EXPECT_EQ(Occurrences(seen, "  error: "), 1) << seen;
    EXPECT_EQ(Occurrences(seen, "  " + (host == alice.get() ? aliceError : bobError) + "\n"), 1)
        << seen;
    EXPECT_EQ(Occurrences(seen, "reason=\"" + lost + "\""), 1) << seen;
    EXPECT_EQ(EndsOf(seen, channel), 1) << seen;
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, PeerFileEndRoad,
                         ::testing::Values(PeerRoute{"Direct", ""}, PeerRoute{"UdpRelay", "udp"}),
                         [](const ::testing::TestParamInfo<PeerRoute>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velotrix::road::transfer_end
