// The registry and the upload side of the offline file transfers: the rate window, the keys of
// the file server's commands, the digest taken beside the caller and stopped by every end of its
// upload, uploads answering block requests (short and oversized requests, an empty file,
// completion), the peer's transfer slots with waiting and resumption, how an upload ends
// (finished, cancelled, never started), and the registry's ownership of its sessions.
#include "c2s_file_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "offline_file_sessions_impl.h"
#include "public/block_file_reader.h"
#include "public/bus_codes.h"
#include "public/md5_checksum.h"
#include "public/string_conversion.h"
#include "stowbase/cache_p2p.h"
#include "switch/testing/switch_test_support.h"

namespace velotrix::testing {
namespace {

std::string Pattern(size_t size, uint32_t seed = 7) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string Request(uint32_t position, uint32_t length) {
  std::string request(kBlockHeaderLength, '\0');
  WriteBlockHeader(BlockHeader{position, length}, reinterpret_cast<uint8_t*>(request.data()));
  return request;
}

std::string Attachment(const C2SPacket& packet) {
  size_t length = 0;
  const char* data = packet.GetAttachment(&length);
  return data == nullptr ? std::string() : std::string(data, length);
}

class FileSessionTest : public SwitchFixture {
 protected:
  FileSessionTest() : manager_(FileLinks()), sessions_(&manager_) {
    // The system settings give each peer its transfer slots.
    caches_->LoadSysCaches();
    LogIn(1001);
  }

  using Key = OfflineFileSessions::Key;

  FileSessionLinks FileLinks() {
    FileSessionLinks links;
    links.bus = &bus_;
    links.caches = caches_.get();
    links.connection = [this] { return static_cast<IC2SConnection*>(&connection_); };
    return links;
  }
  // StartUpload on `sessions`, then, once the file opened, the digest's notice handed on as the
  // hub hands it: "UPLOAD_REQ" has gone. The name StartUpload gave.
  std::string Start(const Key& key, const std::string& path) { return Start(sessions_, key, path); }
  std::string Start(OfflineFileSessions& sessions, const Key& key, const std::string& path) {
    std::string name;
    sessions.StartUpload(key, path, &name);
    if (!name.empty()) Digested(sessions, key);
    return name;
  }
  // Waits for the digest thread's notice of `key` (real time: the thread reads the file) and
  // hands it to `sessions`, as the hub does.
  void Digested(OfflineFileSessions& sessions, const Key& key) {
    EXPECT_TRUE(WaitUntil([&] { return TakeDigestNotice(key); }));
    sessions.OnUploadDigested(key);
  }
  // Takes the digest thread's notice of `key` off the request queue when it is there; the other
  // elements stay, in order.
  bool TakeDigestNotice(const Key& key) {
    std::vector<BusElement> elements = TakeRequests();
    const BusElement notice{SRVNOTE_UPLOAD_DIGESTED, FileKey(key.channelId, key.id, key.kind)};
    auto found = std::ranges::find(elements, notice);
    const bool there = found != elements.end();
    if (there) elements.erase(found);
    for (const BusElement& element : elements) bus_.Post(element.type, element.data);
    return there;
  }
  // A file below the home with `content`; its path as the system writes it ("\" separators).
  std::string MakeFile(const std::string& name, const std::string& content) {
    std::ofstream(home_.Join(name), std::ios::binary) << content;
    return Text(home_.Join(name));
  }
  static std::string Text(std::string native) {
    for (char& c : native) c = c == '/' ? '\\' : c;
    return native;
  }
  std::vector<std::string> Commands() {
    std::vector<std::string> commands;
    for (const C2SPacket& packet : connection_.Packets()) commands.push_back(packet.GetCmd());
    return commands;
  }
  ICacheP2P& P2P() { return *caches_->GetCacheP2P(); }
  // Takes every slot of the peer, so that its next upload must wait.
  void FillSlots(int peerId) {
    for (int channel = 900; channel < 1000 && !P2P().IsTransferLimitReached(peerId); ++channel) {
      P2P().CountTransfer(peerId, channel, true, true);
    }
    ASSERT_TRUE(P2P().IsTransferLimitReached(peerId));
  }

  CC2SFileManager manager_;
  FileManagerSessions sessions_;
};

// Uploads whose digests the test holds: the caller goes on meanwhile, and every end of an upload
// stops its digest.
class HeldDigestTest : public FileSessionTest {
 protected:
  HeldDigestTest() : heldManager_(HeldLinks()), held_(&heldManager_) {}

  FileSessionLinks HeldLinks() {
    FileSessionLinks links = FileLinks();
    links.digest = digest_.Function();
    return links;
  }
  bool HasDigestNotice() {
    return std::ranges::any_of(TakeRequests(), [](const BusElement& element) {
      return element.type == SRVNOTE_UPLOAD_DIGESTED;
    });
  }

  // First: the registries' sessions stop their digests before it goes.
  HeldDigest digest_;
  CC2SFileManager heldManager_;
  FileManagerSessions held_;
};

TEST(TransferRate, IsZeroWithinTheFirstSecondAndCoversTwoWindowsAfter) {
  ScopedManualClock clock;
  TransferRateWindow window;
  EXPECT_EQ(GetTransferRate(&window), 0.0);  // nothing counted
  CountTransferBytes(&window, 4096);
  EXPECT_EQ(GetTransferRate(&window), 0.0);
  clock.AdvanceMs(999);
  EXPECT_EQ(GetTransferRate(&window), 0.0);
  clock.AdvanceMs(1501);  // 2.5 s: two whole seconds
  EXPECT_DOUBLE_EQ(GetTransferRate(&window), 2.0);
  CountTransferBytes(&window, 6144);
  clock.AdvanceMs(3000);  // 5.5 s: the window moves on after this reading
  EXPECT_DOUBLE_EQ(GetTransferRate(&window), 10.0 / 5);
  EXPECT_EQ(window.currentBytes, 0);
  EXPECT_EQ(window.previousBytes, 10240);
  CountTransferBytes(&window, 1024);
  clock.AdvanceMs(500);  // 5.5 s before, 0.5 s now: 6 whole seconds
  EXPECT_DOUBLE_EQ(GetTransferRate(&window), 11.0 / 6);
}

TEST(FileServerPacket, CarriesTheKeysOfItsKindAndDirection) {
  const struct {
    int16_t kind;
    detail::Direction direction;
    const char* text;
  } cases[] = {
      {3, detail::Direction::kUpload,
       "<cmd=X><dstid=1002><fromuid=1001><src=FS_UF><touid=1001><userid=1002>"},
      {3, detail::Direction::kDownload,
       "<cmd=X><dstid=1001><fromuid=1001><src=FS_UF><touid=1001><userid=1002>"},
      {4, detail::Direction::kUpload, "<cmd=X><fromuid=1001><groupid=1002><src=FS><touid=1001>"},
      {4, detail::Direction::kDownload, "<cmd=X><fromuid=1001><groupid=1002><src=FS><touid=1001>"},
      {2, detail::Direction::kUpload, "<cmd=X><fromuid=1001><touid=1001>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(detail::FileServerPacket(c.kind, 1002, 1001, "X", c.direction).ToText(), c.text);
  }
}

TEST_F(FileSessionTest, UploadAnnouncesTheFileAndAnswersEachRequestWithItsBlock) {
  const std::string content = Pattern(10000);
  const std::string path = MakeFile("plan.doc", content);
  EXPECT_EQ(Start({kTransferOfflineFile, 2002, 55}, path), "plan.doc");

  FileChannelRecord record;
  P2P().GetServerUpload(3, 2002, 55, &record);
  EXPECT_EQ(record.fileName, "plan.doc");
  EXPECT_EQ(record.fileLength, 10000u);
  EXPECT_EQ(record.localPath, path);
  const std::string md5 = UnicodeToUtf8(GetBufferMD5(content.data(), content.size()));
  EXPECT_EQ(record.fileMd5, md5);
  std::vector<C2SPacket> sent = connection_.TakePackets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ToText(),
            "<channelid=55><cmd=UPLOAD_REQ><dstid=2002><filelength=10000><filemd5=" + md5 +
                "><filename=plan.doc><fromuid=1001><src=FS_UF><touid=1001><userid=2002>");

  // The receive thread names the server's copy before it posts each request.
  P2P().SetServerUploadText(3, 2002, 55, "srv-1");
  sessions_.OnUploadRequest({kTransferOfflineFile, 2002, 55}, Request(0, 4096));
  sessions_.OnUploadRequest({kTransferOfflineFile, 2002, 55}, Request(4096, 4096));
  P2P().SetServerUploadText(3, 2002, 55, "srv-2");
  sessions_.OnUploadRequest({kTransferOfflineFile, 2002, 55}, Request(8192, 4096));
  sent = connection_.TakePackets();
  ASSERT_EQ(sent.size(), 3u);
  std::string received;
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].GetCmd(), "UPLOAD_DATA");
    EXPECT_EQ(sent[i].GetString("filename"), "plan.doc");
    EXPECT_EQ(sent[i].GetUInt("channelid"), 55u);
    EXPECT_EQ(sent[i].GetUInt("dstid"), 2002u);
    EXPECT_EQ(sent[i].GetString("localfilename"), i < 2 ? "srv-1" : "srv-2");
    const std::string block = Attachment(sent[i]);
    Result<BlockHeader> header =
        ReadBlockHeader(reinterpret_cast<const uint8_t*>(block.data()), block.size());
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(header->position, i * 4096);
    EXPECT_EQ(header->length, block.size() - kBlockHeaderLength);
    received += block.substr(kBlockHeaderLength);
  }
  EXPECT_EQ(received, content);
  P2P().GetServerUpload(3, 2002, 55, &record);
  EXPECT_EQ(record.position, 10000u);

  // Complete: the file is closed and later requests go unanswered.
  sessions_.OnUploadRequest({kTransferOfflineFile, 2002, 55}, Request(0, 4096));
  EXPECT_TRUE(connection_.Packets().empty());
}

// The caller's thread never digests: it has the file's name and record at once, and the
// "UPLOAD_REQ" that carries the digest goes once the digest's notice reaches the session, once.
TEST_F(HeldDigestTest, DigestRunsBesideTheCallerAndTheRequestWaitsForIt) {
  const std::string content = Pattern(5000);
  const Key key{kTransferOfflineFile, 2002, 80};
  std::string name;
  held_.StartUpload(key, MakeFile("held.bin", content), &name);
  EXPECT_EQ(name, "held.bin");
  ASSERT_TRUE(digest_.WaitUntilStarted(1));
  EXPECT_EQ(held_.OpenUploads(), std::vector<Key>{key});
  FileChannelRecord record;
  P2P().GetServerUpload(3, 2002, 80, &record);
  EXPECT_EQ(record.fileName, "held.bin");
  EXPECT_EQ(record.fileLength, 5000u);
  EXPECT_EQ(record.fileMd5, "");
  held_.OnUploadDigested(key);  // a notice of an earlier upload under the key
  EXPECT_TRUE(connection_.Packets().empty());

  digest_.Release();
  Digested(held_, key);
  const std::string md5 = UnicodeToUtf8(GetBufferMD5(content.data(), content.size()));
  std::vector<C2SPacket> sent = connection_.TakePackets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].GetCmd(), "UPLOAD_REQ");
  EXPECT_EQ(sent[0].GetString("filemd5"), md5);
  P2P().GetServerUpload(3, 2002, 80, &record);
  EXPECT_EQ(record.fileMd5, md5);
  held_.OnUploadDigested(key);
  EXPECT_TRUE(connection_.Packets().empty());
  EXPECT_TRUE(digest_.RanBesideItsMaker());
}

// A cancel, the end of the login (a log-out, the exit), a new upload under the same key and the
// registry's own end each stop a digest under way: its thread gives up and has ended when the
// call returns, no notice comes, and the server, which never heard of the upload, is told
// nothing. A user's upload held no slot of its peer and frees none.
TEST_F(HeldDigestTest, EveryEndOfAnUploadStopsItsDigestAndTellsTheServerNothing) {
  const struct {
    const char* name;
    std::function<void(std::unique_ptr<CC2SFileManager>&, const Key&)> end;
  } cases[] = {
      {"cancelled",
       [](auto& manager, const Key& key) {
         FileManagerSessions(manager.get()).RemoveUpload(key, false);
       }},
      {"the login ended", [](auto& manager, const Key&) { manager->RemoveAllSessions(); }},
      {"replaced",
       [](auto& manager, const Key& key) {
         manager->CreateUploadSession(key.kind, key.id, key.channelId);
       }},
      {"registry gone", [](auto& manager, const Key&) { manager.reset(); }},
  };
  const std::string path = MakeFile("stop.bin", Pattern(3000));
  int started = 0;
  for (const auto& c : cases) {
    for (const int16_t kind : {kTransferOfflineFile, kTransferGroupFile}) {
      SCOPED_TRACE(std::string(c.name) + (kind == kTransferOfflineFile ? ", user" : ", group"));
      auto manager = std::make_unique<CC2SFileManager>(HeldLinks());
      const Key key{kind, 2002, 99};
      std::string name;
      FileManagerSessions(manager.get()).StartUpload(key, path, &name);
      ASSERT_EQ(name, "stop.bin");
      ASSERT_TRUE(digest_.WaitUntilStarted(++started));
      c.end(manager, key);
      EXPECT_EQ(digest_.Stopped(), started);
      EXPECT_TRUE(connection_.TakePackets().empty());
      EXPECT_FALSE(HasDigestNotice());
      PendingTransfer waiting;
      EXPECT_EQ(P2P().PopPendingTransfer(2002, &waiting), 0);
      EXPECT_FALSE(P2P().IsTransferLimitReached(2002));
    }
  }
}

// A digest taken just before its upload ended: the notice finds no upload, and one started anew
// under the key answers only its own digest.
TEST_F(HeldDigestTest, NoticeOfADigestWhoseUploadEndedSendsNothing) {
  const Key key{kTransferGroupFile, 7001, 81};
  const std::string path = MakeFile("late.png", "png");
  std::string name;
  held_.StartUpload(key, path, &name);
  digest_.Release();
  ASSERT_TRUE(WaitUntil([&] { return TakeDigestNotice(key); }));
  held_.RemoveUpload(key, false);
  held_.OnUploadDigested(key);
  EXPECT_TRUE(connection_.Packets().empty());

  EXPECT_EQ(Start(held_, key, path), "late.png");
  held_.OnUploadDigested(key);  // the ended upload's notice, come late
  EXPECT_EQ(Commands(), std::vector<std::string>{"UPLOAD_REQ"});
}

TEST_F(FileSessionTest, ShortRequestsAreIgnoredAndLongOnesServeOneBlock) {
  const std::string content = Pattern(9000);
  Start({kTransferGroupFile, 7001, 56}, MakeFile("big.bin", content));
  connection_.TakePackets();
  for (size_t length : {0, 1, 7}) {
    sessions_.OnUploadRequest({kTransferGroupFile, 7001, 56}, Request(0, 4096).substr(0, length));
  }
  EXPECT_TRUE(connection_.Packets().empty());
  sessions_.OnUploadRequest({kTransferGroupFile, 7001, 56}, Request(100, 0xFFFFFFFFu));
  std::vector<C2SPacket> sent = connection_.TakePackets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Attachment(sent[0]).substr(kBlockHeaderLength), content.substr(100, 4096));
  // Trailing bytes after the 8 are not part of the request.
  sessions_.OnUploadRequest({kTransferGroupFile, 7001, 56}, Request(4196, 16) + "junk");
  sent = connection_.TakePackets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Attachment(sent[0]).substr(kBlockHeaderLength), content.substr(4196, 16));
}

TEST_F(FileSessionTest, EmptyFileSendsNoBlock) {
  EXPECT_EQ(Start({kTransferOfflineFile, 2002, 57}, MakeFile("empty.txt", "")), "empty.txt");
  EXPECT_EQ(connection_.TakePackets()[0].GetUInt("filelength"), 0u);
  sessions_.OnUploadRequest({kTransferOfflineFile, 2002, 57}, Request(0, 4096));
  EXPECT_TRUE(connection_.Packets().empty());
  EXPECT_FALSE(manager_.FindUploadSession(3, 2002, 57)->IsOpen());
  // The server's "UPLOAD_OVER" names its copy; the registration carries that name.
  P2P().SetServerUploadText(3, 2002, 57, "srv-empty");
  sessions_.RemoveUpload({kTransferOfflineFile, 2002, 57}, true);
  std::vector<C2SPacket> sent = connection_.TakePackets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].GetCmd(), "ADD_OFFLINE_FILE");
  EXPECT_EQ(sent[0].GetString("localfilename"), "srv-empty");
}

TEST_F(FileSessionTest, UploadThatCannotOpenSendsNothingAndOnlyAGroupsIsRemoved) {
  std::string name = "stale";
  sessions_.StartUpload({kTransferOfflineFile, 2002, 58}, Text(home_.Join("missing.doc")), &name);
  EXPECT_EQ(name, "");
  EXPECT_NE(manager_.FindUploadSession(3, 2002, 58), nullptr);  // until the user cancels it
  sessions_.StartUpload({kTransferGroupFile, 7001, 59}, Text(home_.Join("missing.png")), &name);
  EXPECT_EQ(manager_.FindUploadSession(4, 7001, 59), nullptr);
  // Nothing reached the server, so neither start nor end tells it anything.
  sessions_.RemoveUpload({kTransferOfflineFile, 2002, 58}, false);
  EXPECT_TRUE(connection_.Packets().empty());
  FileChannelRecord record;
  P2P().GetServerUpload(3, 2002, 58, &record);
  EXPECT_EQ(record.fileName, "");
}

TEST_F(FileSessionTest, FinishedUploadRegistersTheFileAndCancelledOneStops) {
  const struct {
    const char* name;
    int16_t kind;
    bool finished;
    std::vector<std::string> commands;
    const char* last;  // the text of the last packet, without its MD5 and name keys
  } cases[] = {
      {"user, finished",
       3,
       true,
       {"UPLOAD_REQ", "ADD_OFFLINE_FILE"},
       "<cmd=ADD_OFFLINE_FILE><filesize=3><flag=0><fromuid=1001><localfilename=srv><src=IM>"
       "<touid=2002>"},
      {"group, finished",
       4,
       true,
       {"UPLOAD_REQ", "ADD_OFFLINE_FILE"},
       "<cmd=ADD_OFFLINE_FILE><filesize=3><flag=0><fromuid=1001><groupid=2002>"
       "<localfilename=srv><src=GROUP><touid=1001>"},
      {"user, cancelled",
       3,
       false,
       {"UPLOAD_REQ", "UPLOAD_STOP"},
       "<channelid=60><cmd=UPLOAD_STOP><dstid=2002><fromuid=1001><localfilename=srv><src=FS_UF>"
       "<touid=1001><userid=2002>"},
      {"group, cancelled",
       4,
       false,
       {"UPLOAD_REQ", "UPLOAD_STOP"},
       "<channelid=60><cmd=UPLOAD_STOP><fromuid=1001><groupid=2002><localfilename=srv><src=FS>"
       "<touid=1001>"},
  };
  const std::string path = MakeFile("a.txt", "abc");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connection_.Clear();
    Start({c.kind, 2002, 60}, path);
    P2P().SetServerUploadText(c.kind, 2002, 60, "srv");
    sessions_.OnUploadRequest({c.kind, 2002, 60}, Request(0, 4096));
    sessions_.RemoveUpload({c.kind, 2002, 60}, c.finished);
    EXPECT_EQ(manager_.FindUploadSession(c.kind, 2002, 60), nullptr);
    std::vector<std::string> commands = Commands();
    commands.erase(std::remove(commands.begin(), commands.end(), "UPLOAD_DATA"), commands.end());
    EXPECT_EQ(commands, c.commands);
    C2SPacket last = connection_.Packets().back();
    if (c.finished) {
      EXPECT_EQ(last.GetString("filemd5"), UnicodeToUtf8(GetBufferMD5("abc", 3)));
    }
    last.SetString("filemd5", "");
    last.SetString("filename", "");
    std::string text = last.ToText();
    for (const char* key : {"<filemd5=>", "<filename=>"}) {
      text.erase(text.find(key), std::string(key).size());
    }
    EXPECT_EQ(text, c.last);
  }
}

TEST_F(FileSessionTest, UserUploadWaitsForAFreeSlotOfItsPeerAndGivesItsSlotBack) {
  const std::string content = Pattern(5000);
  const std::string path = MakeFile("wait.bin", content);
  FillSlots(2002);
  Start({kTransferOfflineFile, 2002, 61}, path);
  connection_.TakePackets();
  // The server's requests out, one of them asked again, all while the upload waits.
  sessions_.OnUploadRequest({kTransferOfflineFile, 2002, 61}, Request(0, 4096));
  sessions_.OnUploadRequest({kTransferOfflineFile, 2002, 61}, Request(4096, 4096));
  sessions_.OnUploadRequest({kTransferOfflineFile, 2002, 61}, Request(0, 4096));
  EXPECT_TRUE(connection_.Packets().empty());
  CFileUploadSession* session = manager_.FindUploadSession(3, 2002, 61);
  EXPECT_TRUE(session->IsPaused());
  PendingTransfer waiting;
  ASSERT_EQ(P2P().PopPendingTransfer(2002, &waiting), 1);
  EXPECT_EQ(waiting.channelId, 61);
  EXPECT_EQ(waiting.kind, 3);
  EXPECT_EQ(P2P().PopPendingTransfer(2002, &waiting), 0);  // queued once

  // Another transfer of the peer ends: the hub resumes this one, which answers each request that
  // waited, in order.
  P2P().CountTransfer(2002, 900, true, false);
  sessions_.ResumeUserUpload(2002, 61);
  std::vector<C2SPacket> sent = connection_.TakePackets();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Attachment(sent[0]).substr(kBlockHeaderLength), content.substr(0, 4096));
  EXPECT_EQ(Attachment(sent[1]).substr(kBlockHeaderLength), content.substr(4096));
  EXPECT_FALSE(session->IsPaused());
  sessions_.OnUploadRequest({kTransferOfflineFile, 2002, 61}, Request(4096, 4096));
  EXPECT_TRUE(connection_.Packets().empty());  // the file went whole
  EXPECT_TRUE(session->holdsPeerSlot());
  EXPECT_TRUE(P2P().IsTransferLimitReached(2002));

  // The end gives the slot back and lets the hub resume the next waiting transfer.
  TakeRequests();
  sessions_.RemoveUpload({kTransferOfflineFile, 2002, 61}, true);
  EXPECT_FALSE(P2P().IsTransferLimitReached(2002));
  EXPECT_EQ(TakeRequests(), (std::vector<BusElement>{{P2PEVT_PEER_FREE, "2002"}}));
}

TEST_F(FileSessionTest, CancelledWaitingUploadLeavesThePeersQueue) {
  FillSlots(2002);
  Start({kTransferOfflineFile, 2002, 62}, MakeFile("w.bin", "data"));
  sessions_.OnUploadRequest({kTransferOfflineFile, 2002, 62}, Request(0, 4096));
  connection_.TakePackets();
  sessions_.RemoveUpload({kTransferOfflineFile, 2002, 62}, false);
  PendingTransfer waiting;
  EXPECT_EQ(P2P().PopPendingTransfer(2002, &waiting), 0);
  EXPECT_TRUE(TakeRequests().empty());  // no slot was taken, none is freed
  ASSERT_EQ(Commands(), std::vector<std::string>{"UPLOAD_STOP"});
}

TEST_F(FileSessionTest, RegistryOwnsItsSessionsByKindAndKey) {
  CFileUploadSession* user = manager_.CreateUploadSession(3, 2002, 1);
  CFileUploadSession* group = manager_.CreateUploadSession(4, 2002, 1);
  EXPECT_NE(user, group);
  EXPECT_EQ(manager_.FindUploadSession(3, 2002, 1), user);
  EXPECT_EQ(manager_.FindUploadSession(4, 2002, 1), group);
  EXPECT_EQ(manager_.FindUploadSession(5, 2002, 1), group);  // every other kind shares one
  EXPECT_EQ(manager_.FindUploadSession(3, 2002, 2), nullptr);
  EXPECT_EQ(manager_.FindDownloadSession(3, 2002, 1), nullptr);

  // A second creation under one key replaces the first, which is stopped and deleted.
  CFileUploadSession* again = manager_.CreateUploadSession(3, 2002, 1);
  EXPECT_EQ(manager_.FindUploadSession(3, 2002, 1), again);
  EXPECT_TRUE(manager_.RemoveUploadSession(3, 2002, 1, false));
  EXPECT_FALSE(manager_.RemoveUploadSession(3, 2002, 1, false));

  // The transfers a lost connection ends: every upload, every download not yet complete.
  manager_.CreateDownloadSession(3, 2002, 3);
  EXPECT_EQ(sessions_.OpenUploads(), (std::vector<Key>{{kTransferGroupFile, 2002, 1}}));
  EXPECT_EQ(sessions_.OpenDownloads(), (std::vector<Key>{{kTransferOfflineFile, 2002, 3}}));
  FileChannelRecord offer;
  offer.fileName = "done.bin";
  offer.fileLength = 0;
  P2P().SetServerDownload(3, 2002, 4, offer);
  sessions_.CreateDownload({kTransferOfflineFile, 2002, 4});
  ASSERT_TRUE(
      sessions_.StartDownload({kTransferOfflineFile, 2002, 4}, MakeFile("done.bin", "") + "-in"));
  sessions_.OnDownloadAccepted({kTransferOfflineFile, 2002, 4});
  sessions_.OnDownloadBlock({kTransferOfflineFile, 2002, 4},
                            Request(0, 0));  // the empty file's only block
  ASSERT_TRUE(manager_.FindDownloadSession(3, 2002, 4)->IsDone());
  EXPECT_EQ(sessions_.OpenDownloads(), (std::vector<Key>{{kTransferOfflineFile, 2002, 3}}));

  sessions_.RemoveAll();
  EXPECT_EQ(manager_.FindUploadSession(4, 2002, 1), nullptr);
  EXPECT_EQ(manager_.FindDownloadSession(3, 2002, 3), nullptr);
}

}  // namespace
}  // namespace velotrix::testing
