// velotrix-host's offline files end to end on loopback: files of every size through the file
// server, downloads that resume after a stop, a crash or a full disk, uploads and downloads cut
// by a server restart, and refused downloads. Real time is waited for, with generous limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host_road.h"
#include "platform/path_text.h"
#include "platform/testing/small_file_system.h"
#include "platform/testing/wait_until.h"
#include "public/md5_checksum.h"
#include "public/string_conversion.h"
#include "public/text_join.h"

namespace velotrix::road {
namespace {

std::string Md5Of(const std::string& bytes) {
  return UnicodeToUtf8(GetBufferMD5(bytes.data(), bytes.size()));
}

TEST_F(HostRoad, OfflineFilesOfEverySizeArriveWithTheirMd5AtTheNextLogin) {
  StartServer();
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  ASSERT_NE(alice, nullptr);
  const std::string outbox = home_.Join("outbox");
  const std::string inbox = home_.Join("inbox");
  std::filesystem::create_directories(outbox);
  std::filesystem::create_directories(inbox);
  const std::vector<size_t> sizes = {0, 1, 4095, 4096, 4097, 3 * 1024 * 1024 + 17};
  for (size_t size : sizes) {
    const std::string name = JoinText("f", size, ".bin");
    std::ofstream(outbox + "/" + name, std::ios::binary) << RandomBytes(size);
    alice->Command("fsend 1002 " + outbox + "/" + name);
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_DONE").has_value()) << i;
  }
  // Through the file server only: none of them is offered peer to peer as well.
  EXPECT_EQ(alice->Seen().find("  offered channel="), std::string::npos) << alice->Seen();

  // Bob was not logged in: at his login every file is offered, and taken into his inbox.
  std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_NE(bob, nullptr);
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value()) << i;
    bob->Command("faccept 1001 " + inbox + "/");
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_DONE", milliseconds(120000)).has_value())
        << i;
  }
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string name = JoinText("f", size, ".bin");
    std::optional<std::string> received = ReadFileBytes(inbox + "/" + name);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(Md5Of(*received), Md5Of(RandomBytes(size)));
    EXPECT_FALSE(std::filesystem::exists(inbox + "/" + name + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(inbox + "/" + name + ".bak"));
  }
  EXPECT_EQ(bob->Quit(), 0);
  EXPECT_EQ(alice->Quit(), 0);
}

TEST_F(HostRoad, OfflineDownloadResumesAfterAStopAndAfterACrash) {
  // Each block of 4 KiB leaves the server 5 ms late, so that the download can be stopped and
  // killed in mid-transfer.
  StartServer("on FS_UF DOWNLOAD_DATA delay 5\n");
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  ASSERT_NE(alice, nullptr);
  // Blocks of 4 KiB go one per request, a few hundred KiB a second on loopback: 2 MiB leave the
  // stop (after the first second) and the crash well inside the transfer.
  const std::string content = RandomBytes(2 * 1024 * 1024);
  std::ofstream(home_.Join("big.bin"), std::ios::binary) << content;
  alice->Command("fsend 1002 " + home_.Join("big.bin"));
  ASSERT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_DONE", milliseconds(120000)).has_value());
  EXPECT_EQ(alice->Quit(), 0);

  const std::string target = home_.Join("big-in.bin");
  // The position the resume file holds; 0 when there is none.
  auto resumePosition = [&] {
    std::optional<std::string> bytes = ReadFileBytes(target + ".tmp");
    if (!bytes || bytes->size() != 4) return 0u;
    return static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[3])) << 24;
  };
  std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_NE(bob, nullptr);
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
  bob->Command("faccept 1001 " + target);
  // Stopped by the user once some blocks arrived: the offer comes again at the next login.
  // "download CHANNEL POSITION/LENGTH RATE KB/s", once a second while the position moves.
  for (;;) {
    std::optional<std::string> progress = bob->WaitFor("download ");
    ASSERT_TRUE(progress.has_value());
    const size_t position = progress->find(' ', 9) + 1;
    if (progress->compare(position, 2, "0/") != 0) break;
  }
  bob->Command("fcancel down 1001");
  bob->Command("logout");
  ASSERT_TRUE(bob->WaitFor("UICODE_LOGOUT_DONE").has_value());
  const uint32_t stoppedAt = resumePosition();
  EXPECT_GT(stoppedAt, 0u);
  EXPECT_LT(stoppedAt, content.size());
  LogIn(*bob, "bob", "pw2");
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
  bob->Command("faccept 1001 " + target);
  // Killed in mid-transfer, further on; the checks below tell whether it got that far.
  (void)testing::WaitUntil([&] { return resumePosition() > stoppedAt + 8192; });
  bob->Crash();
  const uint32_t crashedAt = resumePosition();
  EXPECT_GT(crashedAt, stoppedAt);
  EXPECT_FALSE(std::filesystem::exists(target));

  bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_NE(bob, nullptr);
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
  bob->Command("faccept 1001 " + target);
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_DONE", milliseconds(120000)).has_value());
  std::optional<std::string> received = ReadFileBytes(target);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->size(), content.size());
  EXPECT_TRUE(*received == content);
  EXPECT_EQ(bob->Quit(), 0);
}

TEST_F(HostRoad, RefusedOfflineDownloadIsReportedAndLeavesNoFile) {
  StartServer("on FS_UF DOWNLOAD_REQ refuse\n");
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_TRUE(alice && bob);
  std::ofstream(home_.Join("note.txt"), std::ios::binary) << "see you at the fair";
  alice->Command("fsend 1002 " + home_.Join("note.txt"));
  // Bob is online: the offer reaches him at once.
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
  bob->Command("faccept 1001 " + home_.Join("note-in.txt"));
  EXPECT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_FAILED").has_value());
  // The failure of the download faccept started is the failure of faccept, told late.
  EXPECT_TRUE(bob->WaitFor("error: faccept: the download of channel ").has_value());
  EXPECT_FALSE(std::filesystem::exists(home_.Join("note-in.txt")));
  EXPECT_FALSE(std::filesystem::exists(home_.Join("note-in.txt.bak")));
  EXPECT_EQ(bob->Quit(), 1);
  EXPECT_EQ(alice->Quit(), 0);
}

// A file the server refuses to take fails its fsend or gfsend: the failure's result line and one
// error line, and the run's exit status is 1; a run with --stop-on-error ends there.
TEST_F(HostRoad, UploadTheServerRefusesFailsItsCommandWithOneErrorLine) {
  const std::string file = home_.Join("f.bin");
  std::ofstream(file, std::ios::binary) << "bytes";
  const struct {
    const char* what;
    std::string script;
    std::string command;  // with the file's path after it
    std::string to;       // as the error line names the receiver
    std::string folder;   // the host's
  } kCases[] = {
      {"a file the file server refuses", "on FS_UF UPLOAD_REQ refuse\n", "fsend 1002", "1002",
       "1002"},
      {"a group's file the file server refuses", "on FS UPLOAD_REQ refuse\n", "gfsend 5001",
       "group 5001", "5001"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    server_.reset();
    StartServer(c.script);
    std::unique_ptr<Host> alice = StartHost(c.folder);
    ASSERT_NE(alice, nullptr);
    LogIn(*alice, "alice", "pw1");
    alice->Command(c.command + " " + file);
    const std::optional<std::string> failed = alice->WaitFor("UICODE_OFFLINE_UPLOAD_FAILED");
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(alice
                    ->WaitFor("error: " + c.command.substr(0, c.command.find(' ')) +
                              ": the upload of channel " + ChannelIn(failed) + " to " + c.to +
                              " failed")
                    .has_value());
    EXPECT_EQ(alice->Quit(), 1);
    alice->ReadRest(milliseconds(1000));
    EXPECT_EQ(alice->TimedLines("error: ").size(), 1u) << alice->Seen();
  }

  // A script that must not go on after a failure stops at it.
  server_.reset();
  StartServer(kCases[0].script);
  const std::string script = home_.Join("host-script.txt");
  std::ofstream(script) << "login alice pw1\nwait LOGIN_STATE\nfsend 1002 " << file
                        << "\nwait OFFLINE_UPLOAD_FAILED\nsend 1002 after the failure\n";
  Result<std::unique_ptr<ChildProcess>> process = ChildProcess::Start(
      {kBin + "velotrix-host", "--home", home_.Join("script"), "--server", ServerAddress(),
       "--script", script, "--stop-on-error"},
      {.environment = {{"VELOTRIX_NETWORK_ALIVE", "1"}}, .pipeInput = true, .pipeOutput = true});
  ASSERT_TRUE(process.ok()) << process.message();
  Host host(std::move(*process), "script");
  EXPECT_TRUE(host.WaitFor("error: fsend: the upload of channel ").has_value());
  EXPECT_EQ(host.Quit(), 1);
  EXPECT_EQ(host.Seen().find("> send 1002"), std::string::npos) << host.Seen();
}

// The position a resume file holds; 0 when there is none.
uint32_t ResumePositionOf(const std::string& dataPath) {
  std::optional<std::string> bytes = ReadFileBytes(dataPath + ".tmp");
  if (!bytes || bytes->size() != 4) return 0;
  return static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[3])) << 24;
}

// Offline files through a velotrix-server that keeps them in a data folder, killed and started
// again on its port in the middle of transfers.
class OfflineFileRoad : public HostRoad {
 protected:
  // velotrix-server with the seed, `script` and the data folder; on the port of the one before
  // when there was one.
  void StartFileServer(const std::string& script) {
    std::ofstream(home_.Join("seed.txt")) << kSeed;
    std::ofstream(home_.Join("script.txt")) << script;
    std::filesystem::create_directories(Folder());
    Result<std::unique_ptr<ChildProcess>> server =
        ChildProcess::Start({kBin + "velotrix-server", "--address", address_, "--seed",
                             home_.Join("seed.txt"), "--script", home_.Join("script.txt"),
                             "--files", Folder(), "--port", port_.empty() ? "0" : port_},
                            {.pipeInput = true, .pipeOutput = true});
    ASSERT_TRUE(server.ok()) << server.message();
    server_ = std::move(*server);
    std::optional<std::string> line = server_->WaitForLine("listening on", kWait);
    ASSERT_TRUE(line.has_value());
    port_ = line->substr(line->rfind(':') + 1);
  }
  std::string Folder() const { return home_.Join("server-files"); }
  // The bytes of the server's copies so far (its index left out).
  uint64_t StoredBytes() const {
    uint64_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
      if (entry.path().extension() == ".dat") bytes += entry.file_size();
    }
    return bytes;
  }
  size_t StoredCopies() const {
    size_t copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
      copies += entry.path().extension() == ".dat";
    }
    return copies;
  }
  static std::string Write(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The fields of the first index line of `record` ("file", "offer"); empty when there is none.
  std::vector<std::string> IndexRecord(const std::string& record) const {
    std::istringstream index(ReadFileBytes(Folder() + "/files.idx").value_or(""));
    for (std::string line; std::getline(index, line);) {
      std::istringstream fields(line);
      std::vector<std::string> all{std::istream_iterator<std::string>(fields), {}};
      if (!all.empty() && all[0] == record) return all;
    }
    return {};
  }
  // Makes the stopped server's folder give the name of the file of its one offer out again, as a
  // file server that lost its files may: the file, its offer and its copy go, and the counter goes
  // back to the number in the name. The offer's time (seconds since 1970); *nameHex: the name as
  // the index writes it.
  uint32_t ForgetTheOfferedFile(std::string* nameHex) {
    const std::vector<std::string> offer = IndexRecord("offer");
    EXPECT_EQ(offer.size(), 8u);
    if (offer.size() != 8) return 0;
    *nameHex = offer[6];
    std::string name;  // "f<number><tag>.dat"
    for (size_t i = 0; i + 1 < nameHex->size(); i += 2) {
      name += static_cast<char>(std::stoi(nameHex->substr(i, 2), nullptr, 16));
    }
    const std::string number = name.substr(1, name.find_first_not_of("0123456789", 1) - 1);
    std::istringstream index(ReadFileBytes(Folder() + "/files.idx").value_or(""));
    std::string kept;
    for (std::string line; std::getline(index, line);) {
      if (line.rfind("next ", 0) == 0) line = "next " + number;
      if (line.find(*nameHex) == std::string::npos) kept += line + "\n";
    }
    std::ofstream(Folder() + "/files.idx", std::ios::trunc) << kept;
    std::filesystem::remove(Folder() + "/" + name);
    return static_cast<uint32_t>(std::stoul(offer[4]));
  }
};

TEST_F(OfflineFileRoad, DownloadCutByAServerRestartResumesTheSameFileAndStartsAnotherAfresh) {
  // Slow blocks, so that the kill falls in the middle of a download.
  const std::string script = "on FS_UF DOWNLOAD_DATA delay 5\n";
  StartFileServer(script);
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_TRUE(alice && bob);
  const size_t kSize = 2 * 1024 * 1024;
  const struct {
    const char* name;
    bool anotherFile;  // after the restart, another file of the same name and size is taken
  } cases[] = {{"the same file", false}, {"another file", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = home_.Join(std::string("out-") + (c.anotherFile ? "b" : "a"));
    const std::string first = RandomBytes(kSize);
    std::string second = first;
    second[10] ^= 0x5A;
    alice->Command("fsend 1002 " + Write(folder + "/1/same.bin", first));
    ASSERT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_DONE", milliseconds(120000)).has_value());
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
    const std::string target = folder + "/in/same.bin";
    std::filesystem::create_directories(folder + "/in");
    bob->Command("faccept 1001 " + target);
    ASSERT_TRUE(testing::WaitUntil([&] { return ResumePositionOf(target) >= 128 * 1024; }));

    // The failure is told at the loss, as the failure of faccept; the resume pair stays.
    server_->KillNow();
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_FAILED").has_value());
    EXPECT_TRUE(bob->WaitFor("error: faccept: the download of channel ").has_value());
    const uint32_t cutAt = ResumePositionOf(target);
    EXPECT_GT(cutAt, 0u);
    EXPECT_LT(cutAt, kSize);
    EXPECT_FALSE(std::filesystem::exists(target));
    StartFileServer(script);
    ASSERT_TRUE(alice->WaitFor("UICODE_RECONNECTED").has_value());
    ASSERT_TRUE(bob->WaitFor("UICODE_RECONNECTED").has_value());
    // A mark in the data file's first block tells a resumed download (it keeps the block) from
    // one that starts over (it fetches the block again).
    {
      std::fstream data(target + ".bak", std::ios::binary | std::ios::in | std::ios::out);
      data.write(std::string(4096, 'M').data(), 4096);
    }
    std::string expected = std::string(4096, 'M') + first.substr(4096);
    if (c.anotherFile) {
      alice->Command("fsend 1002 " + Write(folder + "/2/same.bin", second));
      ASSERT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_DONE", milliseconds(120000)).has_value());
      ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
      bob->Command("freject 1001");  // the first file: the second is the oldest offer now
      expected = second;
    }
    bob->Command("faccept 1001 " + target);
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_DONE", milliseconds(120000)).has_value());
    std::optional<std::string> received = ReadFileBytes(target);
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(*received == expected) << received->size() << " bytes";
    for (const char* suffix : {".tmp", ".bak", ".offer"}) {
      EXPECT_FALSE(std::filesystem::exists(target + suffix)) << suffix;
    }
  }
  EXPECT_EQ(bob->Quit(), 1);  // the cut downloads
  EXPECT_EQ(alice->Quit(), 0);
}

// What the user reads of files through the server: an offer names the file, its size, its
// sender and the commands that answer it; a download's end names where the file went (beside a
// file of its name, under the next free name); gfsend's file is told when it is on the file
// server, the group's members read which file the group message carries and where the file they
// fetched went, and the group's history names it.
TEST_F(OfflineFileRoad, FilesThroughTheServerAreNamedWhereTheyAreOfferedSavedAndSent) {
  StartFileServer("");
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_TRUE(alice && bob);
  const std::string inbox = home_.Join("inbox");
  Write(inbox + "/note.txt", "already here");
  alice->Command("fsend 1002 " + Write(home_.Join("out/note.txt"), "see you at the fair"));
  const std::string channel = ChannelIn(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED"));
  ASSERT_FALSE(channel.empty());
  EXPECT_EQ(bob->WaitFor("  offline file "),
            std::optional<std::string>("  offline file \"note.txt\" 19 bytes from 1001: faccept "
                                       "1001 TARGET_PATH, or freject 1001"));
  bob->Command("faccept 1001 " + inbox + "/");
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_DONE channel=" + channel).has_value());
  EXPECT_EQ(bob->WaitFor("UICODE_OFFLINE_FILE_SAVED"),
            std::optional<std::string>("UICODE_OFFLINE_FILE_SAVED channel=" + channel +
                                       " user=1001 path=\"" + inbox + "/note (1).txt\""));
  EXPECT_EQ(ReadFileBytes(inbox + "/note (1).txt"),
            std::optional<std::string>("see you at the fair"));

  const std::string plan = Write(home_.Join("out/plan.pdf"), "the plan");
  alice->Command("gfsend 5001 " + plan);
  const std::optional<std::string> sent = alice->WaitFor("UICODE_GROUP_FILE_UPLOAD_DONE");
  ASSERT_TRUE(sent.has_value());
  EXPECT_TRUE(sent->ends_with(" group=5001 path=\"" + plan + "\"")) << *sent;
  EXPECT_EQ(bob->WaitFor("UICODE_GROUP_MSG group=5001"),
            std::optional<std::string>("UICODE_GROUP_MSG group=5001 1001: file \"plan.pdf\""));
  // The group's file is fetched at once: its line names the group and where the file went.
  const std::optional<std::string> fetched = bob->WaitFor("UICODE_GROUP_FILE_DOWNLOAD_DONE");
  ASSERT_TRUE(fetched.has_value());
  const std::string pathKey = " group=5001 path=\"";
  const size_t path = fetched->find(pathKey);
  ASSERT_NE(path, std::string::npos) << *fetched;
  ASSERT_TRUE(fetched->ends_with("/plan.pdf\"")) << *fetched;
  const std::string saved =
      fetched->substr(path + pathKey.size(), fetched->size() - path - pathKey.size() - 1);
  EXPECT_EQ(ReadFileBytes(saved), std::optional<std::string>("the plan")) << saved;
  // Both histories name the file as a one-to-one history names one; each read once, after the
  // message was sent or shown.
  for (Host* host : {alice.get(), bob.get()}) {
    std::vector<std::string> page = host->Run("ghistory 5001");
    // The login's counts wait for the store, and may come among these lines.
    std::erase_if(page, [](const std::string& line) { return line.starts_with("  unread "); });
    ASSERT_FALSE(page.empty()) << host->Seen();
    EXPECT_TRUE(page.front().ends_with(" 1001 file \"plan.pdf\"")) << host->Seen();
    EXPECT_EQ(page.back(), "  (1 message)") << host->Seen();
  }
  EXPECT_EQ(bob->Quit(), 1);  // Run's markers are wrong lines
  EXPECT_EQ(alice->Quit(), 1);
}

TEST_F(OfflineFileRoad, NameTheServerGivesOutAgainIsANewOfferAndNeverSplicesTheOldFile) {
  const std::string script = "on FS_UF DOWNLOAD_DATA delay 5\n";
  StartFileServer(script);
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_TRUE(alice && bob);
  const size_t kSize = 2 * 1024 * 1024;
  const struct {
    const char* name;
    bool relogin;  // the receiver logs out and in before the new offer
    size_t secondSize;
  } cases[] = {{"logged in throughout, offered later", false, kSize},
               {"after a re-login, of another size", true, kSize + 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = home_.Join(c.relogin ? "relogin" : "throughout");
    const std::string first = RandomBytes(kSize);
    const std::string second = RandomBytes(c.secondSize + 1).substr(1);
    alice->Command("fsend 1002 " + Write(folder + "/1/same.bin", first));
    ASSERT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_DONE", milliseconds(120000)).has_value());
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
    const std::string target = folder + "/in/same.bin";
    std::filesystem::create_directories(folder + "/in");
    bob->Command("faccept 1001 " + target);
    ASSERT_TRUE(testing::WaitUntil([&] { return ResumePositionOf(target) >= 128 * 1024; }));
    server_->KillNow();
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_FAILED").has_value());
    std::string nameHex;
    const uint32_t offeredAt = ForgetTheOfferedFile(&nameHex);
    ASSERT_NE(offeredAt, 0u);
    // The new offer's time differs from the old one's, as after a real restart.
    ASSERT_TRUE(testing::WaitUntil([&] { return std::time(nullptr) > offeredAt; }));
    StartFileServer(script);
    ASSERT_TRUE(alice->WaitFor("UICODE_RECONNECTED").has_value());
    ASSERT_TRUE(bob->WaitFor("UICODE_RECONNECTED").has_value());
    if (c.relogin) {
      bob->Command("logout");
      ASSERT_TRUE(bob->WaitFor("UICODE_LOGOUT_DONE").has_value());
      LogIn(*bob, "bob", "pw2");
    }

    alice->Command("fsend 1002 " + Write(folder + "/2/same.bin", second));
    ASSERT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_DONE", milliseconds(120000)).has_value());
    if (!c.relogin) {
      // The offer kept since the failure is gone, and said to be.
      std::optional<std::string> gone = bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_FAILURE");
      ASSERT_TRUE(gone.has_value());
      EXPECT_NE(gone->find("another file under its name"), std::string::npos) << *gone;
    }
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
    // The offer is indexed before it is sent on.
    const std::vector<std::string> reoffer = IndexRecord("offer");
    ASSERT_EQ(reoffer.size(), 8u);
    ASSERT_EQ(reoffer[6], nameHex) << "the server gave another name";
    bob->Command("faccept 1001 " + target);
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_DONE", milliseconds(120000)).has_value());
    // Whole and alone: nothing of the first file's bytes. The replaced offer took its resume
    // pair with it; after a re-login nothing tells whose that pair is, and it stays.
    const std::string landed = c.relogin ? folder + "/in/same (1).bin" : target;
    std::optional<std::string> received = ReadFileBytes(landed);
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(*received == second) << received->size() << " bytes";
    EXPECT_EQ(std::filesystem::exists(target + ".bak"), c.relogin);
    EXPECT_EQ(std::filesystem::exists(target + ".offer"), c.relogin);
  }
  EXPECT_EQ(bob->Quit(), 1);  // the cut downloads
  EXPECT_EQ(alice->Quit(), 0);
}

TEST_F(OfflineFileRoad, ServerRefusesAFilesFolderItCannotWrite) {
  std::ofstream(home_.Join("seed.txt")) << kSeed;
  std::ofstream(home_.Join("a-file")) << "x";
  for (const std::string& folder : {home_.Join("missing"), home_.Join("a-file")}) {
    SCOPED_TRACE(folder);
    const std::string errors = home_.Join("server.err");
    Result<std::unique_ptr<ChildProcess>> server = ChildProcess::Start(
        {kBin + "velotrix-server", "--seed", home_.Join("seed.txt"), "--files", folder},
        {.pipeOutput = true, .outputFile = errors});
    ASSERT_TRUE(server.ok()) << server.message();
    EXPECT_EQ((*server)->Finish(kWait), 1);
    EXPECT_FALSE((*server)->ReadLine(milliseconds(0)).has_value());  // never listened
    const std::string said = ReadFileBytes(errors).value_or("");
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("\"" + folder + "\" cannot be written"), std::string::npos) << said;
  }
}

TEST_F(OfflineFileRoad, UploadCutByAServerRestartIsToldAndTheSameFileGoesOnWhereItStopped) {
  // Slow block requests, so that the kill falls in the middle of the upload.
  const std::string script = "on FS_UF UPLOAD_DATA delay 40\n";
  StartFileServer(script);
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  ASSERT_NE(alice, nullptr);
  const std::string content = RandomBytes(2 * 1024 * 1024 + 5);
  const std::string source = Write(home_.Join("up/big.bin"), content);
  alice->Command("fsend 1002 " + source);
  ASSERT_TRUE(testing::WaitUntil([&] { return StoredBytes() >= 256 * 1024; }));
  server_->KillNow();
  ASSERT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_FAILED").has_value());
  EXPECT_TRUE(alice->WaitFor("error: fsend: the upload of channel ").has_value());
  StartFileServer(script);
  ASSERT_TRUE(alice->WaitFor("UICODE_RECONNECTED").has_value());
  // Nothing of the cut upload is offered.
  std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_NE(bob, nullptr);
  bob->Command("status 2");
  ASSERT_TRUE(bob->WaitFor("UICODE_OWN_INFO_CHANGED").has_value());
  const std::vector<std::string> codes = bob->Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "UICODE_OFFLINE_FILE_OFFERED"), 0);

  // Sent again, it goes on in the server's copy of it.
  alice->Command("fsend 1002 " + source);
  ASSERT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_DONE", milliseconds(120000)).has_value());
  EXPECT_EQ(StoredCopies(), 1u);
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
  const std::string target = home_.Join("in/big.bin");
  std::filesystem::create_directories(home_.Join("in"));
  bob->Command("faccept 1001 " + target);
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_DONE", milliseconds(120000)).has_value());
  std::optional<std::string> received = ReadFileBytes(target);
  ASSERT_TRUE(received.has_value());
  EXPECT_TRUE(*received == content) << received->size() << " bytes";
  EXPECT_EQ(bob->Quit(), 0);
  EXPECT_EQ(alice->Quit(), 1);  // the cut upload
}

TEST_F(OfflineFileRoad, TwoFilesOfOneNameIntoOneFolderAreBothKept) {
  StartFileServer("");
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_TRUE(alice && bob);
  const std::string inbox = home_.Join("inbox");
  std::filesystem::create_directories(inbox);
  const std::vector<std::string> contents = {"the first price list", "the second price list"};
  // The second arrives where the first stands already.
  for (size_t i = 0; i < contents.size(); ++i) {
    alice->Command("fsend 1002 " +
                   Write(home_.Join("out" + std::to_string(i) + "/prices.txt"), contents[i]));
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
    bob->Command("faccept 1001 " + inbox + "/");
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_DONE").has_value());
  }
  EXPECT_EQ(ReadFileBytes(inbox + "/prices.txt"), std::optional<std::string>(contents[0]));
  EXPECT_EQ(ReadFileBytes(inbox + "/prices (1).txt"), std::optional<std::string>(contents[1]));
  EXPECT_EQ(bob->Quit(), 0);
  EXPECT_EQ(alice->Quit(), 0);
}

TEST_F(OfflineFileRoad, FileOfferedWhileTheReceiverLogsInIsOfferedOnce) {
  // The end of the login waits: the server pushes the offer in between, and the login's list of
  // offers names it again.
  StartFileServer("on GROUP FETCH_GROUP_LIST delay 3000\n");
  std::unique_ptr<Host> alice = StartHost("alice");
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_TRUE(alice && bob);
  LogIn(*alice, "alice", "pw1");
  bob->Command("login bob pw2");
  ASSERT_TRUE(bob->WaitFor("UICODE_LOCAL_USER_INFO").has_value());
  alice->Command("fsend 1002 " + Write(home_.Join("out/note.txt"), "see you at the fair"));
  ASSERT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_DONE").has_value());
  ASSERT_TRUE(bob->WaitFor("UICODE_LOGIN_STATE logged in").has_value());
  // Answered after the login's list of offers.
  bob->Command("status 2");
  ASSERT_TRUE(bob->WaitFor("UICODE_OWN_INFO_CHANGED").has_value());
  const std::vector<std::string> codes = bob->Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "UICODE_OFFLINE_FILE_OFFERED"), 1)
      << bob->Seen();
  std::filesystem::create_directories(home_.Join("in"));
  bob->Command("faccept 1001 " + home_.Join("in/"));
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_DONE").has_value());
  EXPECT_EQ(ReadFileBytes(home_.Join("in/note.txt")),
            std::optional<std::string>("see you at the fair"));
  EXPECT_EQ(bob->Quit(), 0);
  EXPECT_EQ(alice->Quit(), 0);
}

TEST_F(OfflineFileRoad, DownloadStoppedByAFullDiskIsAcceptedAgainOnceThereIsRoom) {
  StartFileServer("");
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  ASSERT_NE(alice, nullptr);
  const std::string content = RandomBytes(1024 * 1024);
  alice->Command("fsend 1002 " + Write(home_.Join("out/full.bin"), content));
  ASSERT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_DONE", milliseconds(120000)).has_value());
  // The receiver sees a disk of 2 MiB that a filler leaves half a MiB of: the download stops
  // halfway, told as failed, and goes on from there, in the same login, once there is room.
  const std::string disk = home_.Join("small");
  const Status ran = testing::RunOnSmallFileSystem(disk, 2 << 20, [&] {
    const std::string filler = Write(disk + "/filler", std::string(1536 * 1024, 'f'));
    std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
    ASSERT_NE(bob, nullptr);
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
    const std::string target = disk + "/in/full.bin";
    std::filesystem::create_directories(disk + "/in");
    bob->Command("faccept 1001 " + target);
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_FAILED", milliseconds(120000)).has_value());
    EXPECT_TRUE(bob->WaitFor("error: faccept: the download of channel ").has_value());
    const uint32_t stoppedAt = ResumePositionOf(target);
    EXPECT_GT(stoppedAt, 0u);
    EXPECT_LT(stoppedAt, content.size());
    ASSERT_TRUE(std::filesystem::remove(filler));
    // A mark in the first block tells a resumed download from one that starts over.
    {
      std::fstream data(target + ".bak", std::ios::binary | std::ios::in | std::ios::out);
      data.write(std::string(4096, 'M').data(), 4096);
    }
    bob->Command("faccept 1001 " + target);
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_DONE", milliseconds(120000)).has_value());
    std::optional<std::string> received = ReadFileBytes(target);
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(*received == std::string(4096, 'M') + content.substr(4096))
        << received->size() << " bytes";
    EXPECT_EQ(bob->Quit(), 1);  // the stopped download
  });
  if (!ran.ok()) GTEST_SKIP() << "no small file system here: " << ran.message();
  EXPECT_EQ(alice->Quit(), 0);
}

}  // namespace
}  // namespace velotrix::road
