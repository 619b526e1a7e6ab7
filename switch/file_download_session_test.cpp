// The download side of the offline file transfers: one start with the chosen path, blocks into
// the data file, the resume pair and its side file (reused only for the same offer and only when
// the data file holds the bytes), completion moving the file into place and reporting itself,
// hostile blocks, a full disk, and group files that never replace or share a target.
#include "file_download_session.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "c2s_file_manager.h"
#include "offline_file_sessions_impl.h"
#include "platform/mutex.h"
#include "platform/testing/scoped_umask.h"
#include "platform/testing/scoped_write_fault.h"
#include "platform/timer_queue.h"
#include "public/block_file_reader.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/cache_p2p.h"
#include "switch/testing/switch_test_support.h"

namespace velotrix::testing {
namespace {

namespace fs = std::filesystem;

std::string DownloadPattern(size_t size, uint32_t seed = 11) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string Header(uint32_t position, uint32_t length) {
  std::string header(kBlockHeaderLength, '\0');
  WriteBlockHeader(BlockHeader{position, length}, reinterpret_cast<uint8_t*>(header.data()));
  return header;
}

std::string ReadAll(const std::string& nativePath) {
  std::ifstream in(nativePath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The 4 bytes of a resume file as a position; nullopt when there is no such file.
std::optional<uint32_t> ResumePosition(const std::string& nativePath) {
  if (!fs::exists(nativePath)) return std::nullopt;
  const std::string bytes = ReadAll(nativePath);
  if (bytes.size() != 4) return std::nullopt;
  Result<BlockHeader> header =
      ReadBlockHeader(reinterpret_cast<const uint8_t*>((bytes + bytes).data()), 8);
  return header->position;
}

// A folder that holds at most about `bytes`: a tmpfs of that size mounted there when the test
// may mount one, else the platform's write fault refusing writes into it past the budget.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, size_t bytes) : folder_(folder), budget_(bytes) {
    fs::create_directories(folder);
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0,
                       ("size=" + std::to_string(bytes)).c_str()) == 0;
    if (!mounted_) {
      fault_.emplace([this](const std::string& path, size_t count) {
        if (path.rfind(folder_ + "/", 0) != 0) return 0;
        platform::MutexLock guard(&lock_);
        if (count > budget_) return ENOSPC;
        budget_ -= count;
        return 0;
      });
    }
  }
  ~SmallDisk() {
    fault_.reset();
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool IsTmpfs() const { return mounted_; }
  // Room for `bytes` more.
  void Grow(size_t bytes) {
    if (mounted_) {
      ASSERT_EQ(::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT,
                        ("size=" + std::to_string(bytes * 2)).c_str()),
                0);
      return;
    }
    platform::MutexLock guard(&lock_);
    budget_ += bytes;
  }

 private:
  const std::string folder_;
  bool mounted_ = false;
  platform::Mutex lock_;
  size_t budget_ VELOTRIX_GUARDED_BY(lock_);
  std::optional<ScopedWriteFault> fault_;
};

class FileDownloadTest : public SwitchFixture {
 protected:
  FileDownloadTest() : manager_(FileLinks()), sessions_(&manager_) {
    // The system settings give each peer its transfer slots.
    caches_->LoadSysCaches();
    LogIn(1001);
  }

  FileSessionLinks FileLinks() {
    FileSessionLinks links;
    links.bus = &bus_;
    links.caches = caches_.get();
    links.connection = [this] { return static_cast<IC2SConnection*>(&connection_); };
    return links;
  }
  static std::string Text(std::string native) {
    for (char& c : native) c = c == '/' ? '\\' : c;
    return native;
  }
  ICacheP2P& P2P() { return *caches_->GetCacheP2P(); }
  // An offer as the offer's handler stores it, by `from` (0: by id1) at `time`.
  void Offer(int16_t kind, uint32_t id1, uint32_t channel, const std::string& name, uint32_t size,
             const std::string& serverName = "srv-1", const std::string& localPath = "",
             uint32_t from = 0, uint32_t time = 1700000000) {
    FileChannelRecord record;
    record.channelId = channel;
    record.fileName = name;
    record.fileLength = size;
    record.localFileName = serverName;
    record.localPath = localPath;
    record.offerFrom = from != 0 ? from : id1;
    record.offerTime = time;
    P2P().SetServerDownload(kind, static_cast<int>(id1), static_cast<int>(channel), record);
  }
  // What the hub does for UIREQ_OFFLINE_DOWNLOAD, then the server's acceptance.
  void Accept(uint32_t channel, const std::string& nativeTarget) {
    sessions_.CreateDownload({kTransferOfflineFile, 2002, channel});
    ASSERT_TRUE(sessions_.StartDownload({kTransferOfflineFile, 2002, channel}, Text(nativeTarget)));
    sessions_.OnDownloadAccepted({kTransferOfflineFile, 2002, channel});
  }
  // The positions of the block requests sent since the last call.
  std::vector<uint32_t> Requests() {
    std::vector<uint32_t> positions;
    for (const C2SPacket& packet : connection_.TakePackets()) {
      if (packet.GetCmd() != "DOWNLOAD_DATA") continue;
      size_t length = 0;
      const char* data = packet.GetAttachment(&length);
      Result<BlockHeader> request =
          ReadBlockHeader(reinterpret_cast<const uint8_t*>(data), data ? length : 0);
      EXPECT_TRUE(request.ok());
      EXPECT_EQ(length, kBlockHeaderLength);
      EXPECT_EQ(request->length, kBlockDataLength);
      positions.push_back(request->position);
    }
    return positions;
  }
  // Answers every request of `content` as the server does, until none is left; the answers'
  // request positions.
  std::vector<uint32_t> Serve(int16_t kind, uint32_t id1, uint32_t channel,
                              const std::string& content) {
    std::vector<uint32_t> served;
    for (std::vector<uint32_t> asked = Requests(); !asked.empty(); asked = Requests()) {
      for (uint32_t position : asked) {
        served.push_back(position);
        const std::string data =
            content.substr(std::min<size_t>(position, content.size()), kBlockDataLength);
        const std::string block = Header(position, static_cast<uint32_t>(data.size())) + data;
        sessions_.OnDownloadBlock({kind, id1, channel}, block);
      }
    }
    return served;
  }
  // The names in the test's home folder.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home_.Path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<int> RequestQueueTypes() {
    std::vector<int> types;
    for (const BusElement& element : TakeRequests()) types.push_back(element.type);
    return types;
  }

  CC2SFileManager manager_;
  FileManagerSessions sessions_;
  std::vector<BusElement> posted_;  // the request queue's other elements, kept by a test
};

TEST_F(FileDownloadTest, UserFileStartsOnceAndCompletesAtItsTarget) {
  const std::string content = DownloadPattern(10000);
  const std::string target = home_.Join("plan.doc");
  Offer(3, 2002, 80, "plan.doc", 10000);
  ASSERT_TRUE(sessions_.CreateDownload({kTransferOfflineFile, 2002, 80}));
  EXPECT_TRUE(connection_.Packets().empty());  // created, not started
  ASSERT_TRUE(sessions_.StartDownload({kTransferOfflineFile, 2002, 80}, Text(target)));
  std::vector<C2SPacket> sent = connection_.TakePackets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ToText(),
            "<channelid=80><cmd=DOWNLOAD_REQ><dstid=1001><filelength=10000><filename=plan.doc>"
            "<fromuid=1001><localfilename=srv-1><modifytime=0><src=FS_UF><touid=1001>"
            "<userid=2002>");
  FileChannelRecord record;
  P2P().GetServerDownload(3, 2002, 80, &record);
  EXPECT_EQ(record.localPath, Text(target));
  EXPECT_TRUE(record.ready);

  sessions_.OnDownloadAccepted({kTransferOfflineFile, 2002, 80});
  EXPECT_EQ(ResumePosition(target + ".tmp"), 0u);
  EXPECT_EQ(Serve(3, 2002, 80, content), (std::vector<uint32_t>{0, 4096, 8192}));
  EXPECT_EQ(ReadAll(target), content);
  for (const char* suffix : {".tmp", ".bak", ".offer"}) {
    EXPECT_FALSE(fs::exists(target + suffix)) << suffix;
  }
  EXPECT_EQ(TakeRequests(),
            (std::vector<BusElement>{{SRVNOTE_DOWNLOAD_OVER, FileKey(80, 2002, 3)}}));
  P2P().GetServerDownload(3, 2002, 80, &record);
  EXPECT_EQ(record.position, 10000u);

  EXPECT_EQ(sessions_.RemoveDownload({kTransferOfflineFile, 2002, 80}),
            OfflineFileSessions::DownloadEnd::kComplete);
  sent = connection_.TakePackets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].GetCmd(), "DOWNLOAD_OVER");
  EXPECT_EQ(sent[0].GetUInt("filelength"), 10000u);
  // A second end, as the server's own "DOWNLOAD_OVER", finds no session.
  EXPECT_EQ(sessions_.RemoveDownload({kTransferOfflineFile, 2002, 80}),
            OfflineFileSessions::DownloadEnd::kNoSession);
}

TEST_F(FileDownloadTest, StoppedDownloadResumesWhereItStoppedForTheSameOffer) {
  const std::string content = DownloadPattern(20000);
  const std::string target = home_.Join("part.bin");
  Offer(3, 2002, 81, "part.bin", 20000);
  Accept(81, target);
  for (uint32_t position : {0u, 4096u}) {
    EXPECT_EQ(Requests(), std::vector<uint32_t>{position});
    const std::string data = content.substr(position, 4096);
    sessions_.OnDownloadBlock({kTransferOfflineFile, 2002, 81}, Header(position, 4096) + data);
  }
  EXPECT_EQ(sessions_.RemoveDownload({kTransferOfflineFile, 2002, 81}),
            OfflineFileSessions::DownloadEnd::kStopped);
  std::vector<C2SPacket> sent = connection_.TakePackets();
  ASSERT_EQ(sent.back().GetCmd(), "DOWNLOAD_STOP");
  EXPECT_EQ(ResumePosition(target + ".tmp"), 8192u);
  EXPECT_EQ(ReadAll(target + ".bak"), content.substr(0, 8192));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(RequestQueueTypes().empty());

  // Offered again (at the next login, under a new channel) and taken to the same target.
  Offer(3, 2002, 82, "part.bin", 20000);
  Accept(82, target);
  const std::vector<uint32_t> served = Serve(3, 2002, 82, content);
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(served.front(), 8192u);
  EXPECT_EQ(ReadAll(target), content);
}

TEST_F(FileDownloadTest, ResumePairIsReusedOnlyForTheSameOfferAndItsBytes) {
  const std::string content = DownloadPattern(20000);
  const uint32_t kTime = 1700000000;
  const struct {
    const char* name;
    uint32_t size;
    std::string serverName;
    uint32_t from;
    uint32_t time;
    std::function<void(const std::string& target)> damage;
    uint32_t first;  // the first position asked for
    bool movesOn;    // the pair is not this offer's: it stays, the file takes the next name
  } cases[] = {
      {"the same offer", 20000, "srv-1", 2002, kTime, [](auto&) {}, 8192, false},
      {"another size", 20001, "srv-1", 2002, kTime, [](auto&) {}, 0, true},
      {"another copy on the server", 20000, "srv-2", 2002, kTime, [](auto&) {}, 0, true},
      {"another sender", 20000, "srv-1", 2003, kTime, [](auto&) {}, 0, true},
      // A server that gave the name out again (it lost its files) offers another file.
      {"offered at another time", 20000, "srv-1", 2002, kTime + 1, [](auto&) {}, 0, true},
      {"no side file", 20000, "srv-1", 2002, kTime,
       [](const std::string& t) { fs::remove(t + ".offer"); }, 0, true},
      {"a side file without a size", 20000, "srv-1", 2002, kTime,
       [](const std::string& t) {
         std::ofstream(t + ".offer", std::ios::binary)
             << "offline file\nfrom=4:2002\nlocalfilename=5:srv-1\ntime=10:1700000000\n";
       },
       0, true},
      {"a side file of the earlier form", 20000, "srv-1", 2002, kTime,
       [](const std::string& t) {
         std::ofstream(t + ".offer", std::ios::binary)
             << "offline file\nname=5:r.bin\nsize=5:20000\nmodifytime=1:0\n"
                "localfilename=5:srv-1\n";
       },
       0, true},
      // This offer's pair that cannot be continued starts over in place.
      {"data file shorter than the position", 20000, "srv-1", 2002, kTime,
       [](const std::string& t) { fs::resize_file(t + ".bak", 5000); }, 0, false},
      {"no data file", 20000, "srv-1", 2002, kTime,
       [](const std::string& t) { fs::remove(t + ".bak"); }, 0, false},
      {"position beyond the size", 20000, "srv-1", 2002, kTime,
       [](const std::string& t) {
         std::ofstream(t + ".tmp", std::ios::binary) << Header(30000, 0).substr(0, 4);
       },
       0, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pair a download of ("r.bin", 20000, "srv-1", from 2002 at kTime) left after two blocks.
    std::string caseName = "case";
    caseName += std::to_string(n++);
    const std::string folder = home_.Join(caseName);
    fs::create_directories(folder);
    const std::string target = folder + "/r.bin";
    Offer(3, 2002, 90, "r.bin", 20000);
    Accept(90, target);
    for (uint32_t position : {0u, 4096u}) {
      Requests();
      sessions_.OnDownloadBlock({kTransferOfflineFile, 2002, 90},
                                Header(position, 4096) + content.substr(position, 4096));
    }
    sessions_.RemoveDownload({kTransferOfflineFile, 2002, 90});
    connection_.Clear();
    c.damage(target);
    std::map<std::string, std::string> before;
    for (const char* suffix : {".bak", ".tmp", ".offer"}) {
      if (fs::exists(target + suffix)) before[suffix] = ReadAll(target + suffix);
    }

    std::string offered = content;
    offered.resize(c.size, 'z');
    // A different file under the same name and size: resuming would splice the two.
    if (c.first == 0) offered[100] ^= 0x5A;
    Offer(3, 2002, 91, "r.bin", c.size, c.serverName, "", c.from, c.time);
    Accept(91, target);
    const std::vector<uint32_t> served = Serve(3, 2002, 91, offered);
    ASSERT_FALSE(served.empty());
    EXPECT_EQ(served.front(), c.first);
    const std::string landed = c.movesOn ? folder + "/r (1).bin" : target;
    EXPECT_EQ(ReadAll(landed), offered);
    if (c.movesOn) {
      EXPECT_FALSE(fs::exists(target));
      for (const auto& [suffix, bytes] : before) {
        EXPECT_EQ(ReadAll(target + suffix), bytes) << suffix;
      }
    }
    for (const char* suffix : {".bak", ".tmp", ".offer"}) {
      EXPECT_FALSE(fs::exists(landed + suffix)) << suffix;
    }
    sessions_.RemoveDownload({kTransferOfflineFile, 2002, 91});
    TakeRequests();
  }
}

TEST_F(FileDownloadTest, FilesOfTheUsersBesideTheTargetAreKeptAndTheFileTakesTheNextName) {
  const std::string content = DownloadPattern(5000);
  const struct {
    const char* name;
    std::vector<std::string> suffixes;  // the user's own files named after the target
  } cases[] = {
      {"a data file", {".bak"}},
      {"a resume file", {".tmp"}},
      {"a side file", {".offer"}},
      {"all three", {".bak", ".tmp", ".offer"}},
  };
  uint32_t channel = 120;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string userName = "user";
    userName += std::to_string(channel);
    const std::string folder = home_.Join(userName);
    fs::create_directories(folder);
    const std::string target = folder + "/report.doc";
    for (const std::string& suffix : c.suffixes) {
      std::ofstream(target + suffix, std::ios::binary) << "the user's own " << suffix;
    }
    Offer(3, 2002, channel, "report.doc", 5000);
    Accept(channel, target);
    Serve(3, 2002, channel, content);
    EXPECT_EQ(ReadAll(folder + "/report (1).doc"), content);
    EXPECT_FALSE(fs::exists(target));
    for (const std::string& suffix : c.suffixes) {
      EXPECT_EQ(ReadAll(target + suffix), "the user's own " + suffix);
    }
    FileChannelRecord record;
    P2P().GetServerDownload(3, 2002, static_cast<int>(channel), &record);
    EXPECT_EQ(record.localPath, Text(folder + "/report (1).doc"));
    sessions_.RemoveDownload({kTransferOfflineFile, 2002, channel});
    ++channel;
  }
  // A file that appears beside the target between the start and the server's acceptance is
  // left as it is: the download fails instead.
  const std::string target = home_.Join("late.doc");
  Offer(3, 2002, 130, "late.doc", 5000);
  sessions_.CreateDownload({kTransferOfflineFile, 2002, 130});
  ASSERT_TRUE(sessions_.StartDownload({kTransferOfflineFile, 2002, 130}, Text(target)));
  std::ofstream(target + ".bak", std::ios::binary) << "late";
  TakeRequests();
  sessions_.OnDownloadAccepted({kTransferOfflineFile, 2002, 130});
  EXPECT_EQ(RequestQueueTypes(), std::vector<int>{SRVNOTE_DOWNLOAD_FAILED});
  EXPECT_EQ(ReadAll(target + ".bak"), "late");
  EXPECT_FALSE(fs::exists(target + ".tmp"));
  EXPECT_FALSE(fs::exists(target + ".offer"));
}

TEST_F(FileDownloadTest, DroppedOfferTakesItsOwnResumePairAndNoOtherFile) {
  const std::string content = DownloadPattern(20000);
  const std::string target = home_.Join("d.bin");
  Offer(3, 2002, 140, "d.bin", 20000);
  Accept(140, target);
  Requests();
  sessions_.OnDownloadBlock({kTransferOfflineFile, 2002, 140},
                            Header(0, 4096) + content.substr(0, 4096));
  // Refused while it runs: the session goes and so does its pair.
  sessions_.DropOffer({kTransferOfflineFile, 2002, 140});
  EXPECT_EQ(manager_.FindDownloadSession(3, 2002, 140), nullptr);
  for (const char* suffix : {".bak", ".tmp", ".offer"}) {
    EXPECT_FALSE(fs::exists(target + suffix)) << suffix;
  }
  // Another offer whose record names the same place finds the user's files there: untouched.
  std::ofstream(target + ".bak", std::ios::binary) << "the user's own";
  std::ofstream(target + ".offer", std::ios::binary) << "the user's own";
  Offer(3, 2002, 141, "d.bin", 20000, "srv-1", Text(target));
  sessions_.DropOffer({kTransferOfflineFile, 2002, 141});
  EXPECT_EQ(ReadAll(target + ".bak"), "the user's own");
  EXPECT_EQ(ReadAll(target + ".offer"), "the user's own");
}

TEST_F(FileDownloadTest, EmptyAnswersAreAskedAgainASecondApartAndAMinuteWithoutABytesFails) {
  // Time moves only when the test says: the caches' writer threads, which sleep on this clock,
  // would move it too. They are woken at the end, however the test ends, or the fixture's
  // teardown would wait for them forever.
  clock_.SetAutoAdvance(false);
  struct Resume {
    ScopedManualClock& clock;
    ~Resume() {
      clock.SetAutoAdvance(true);
      clock.AdvanceMs(1000);
    }
  } resume{clock_};
  const std::string content = DownloadPattern(10000);
  const std::string target = home_.Join("e.bin");
  const OfflineFileSessions::Key key{kTransferOfflineFile, 2002, 150};
  Offer(3, 2002, 150, "e.bin", 10000);
  Accept(150, target);
  ASSERT_EQ(Requests(), std::vector<uint32_t>{0});
  sessions_.OnDownloadBlock(key, Header(0, 4096) + content.substr(0, 4096));
  ASSERT_EQ(Requests(), std::vector<uint32_t>{4096});
  // What the hub does with the session's timer: the check it asks for.
  auto advance = [&](uint32_t ms) {
    clock_.AdvanceMs(ms);
    platform::TimerQueue::Instance().WaitUntilIdle();
    for (const BusElement& element : TakeRequests()) {
      if (element.type == SRVNOTE_DOWNLOAD_CHECK) sessions_.OnDownloadCheck(key);
      if (element.type != SRVNOTE_DOWNLOAD_CHECK) posted_.push_back(element);
    }
  };
  // A server that answers nothing, again and again: asked once a second, not at once.
  for (int answer = 0; answer < 5; ++answer) {
    SCOPED_TRACE(answer);
    sessions_.OnDownloadBlock(key, Header(4096, 0));
    sessions_.OnDownloadBlock(key, Header(4096, 0));  // a second empty answer adds nothing
    EXPECT_TRUE(Requests().empty());
    advance(999);
    EXPECT_TRUE(Requests().empty());
    advance(1);
    EXPECT_EQ(Requests(), std::vector<uint32_t>{4096});
  }
  // Bytes again: they count, and the download goes on.
  sessions_.OnDownloadBlock(key, Header(4096, 4096) + content.substr(4096, 4096));
  EXPECT_EQ(Requests(), std::vector<uint32_t>{8192});
  advance(59000);
  EXPECT_TRUE(posted_.empty());
  // Nothing more for a minute: the download fails, its resume pair kept.
  sessions_.OnDownloadBlock(key, Header(8192, 0));
  for (int second = 0; second < 60 && posted_.empty(); ++second) advance(1000);
  cache::Msg failure;
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(posted_[0].type, SRVNOTE_DOWNLOAD_FAILED);
  ASSERT_TRUE(pb::Parse(posted_[0].data, &failure));
  EXPECT_EQ(failure.type(), FILE_FAILURE_STALLED);
  EXPECT_EQ(failure.data(), FileKey(150, 2002, 3));
  EXPECT_EQ(ResumePosition(target + ".tmp"), 8192u);
  EXPECT_EQ(ReadAll(target + ".bak"), content.substr(0, 8192));
  // Ended: no more asking, however long it waits for the hub.
  Requests();
  advance(5000);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(posted_.size(), 1u);
}

TEST_F(FileDownloadTest, ResumeAtTheEndAsksOnceAndAnEmptyBlockCompletes) {
  const std::string content = DownloadPattern(8192);
  const std::string target = home_.Join("end.bin");
  Offer(3, 2002, 83, "end.bin", 8192);
  Accept(83, target);
  Requests();
  sessions_.OnDownloadBlock({kTransferOfflineFile, 2002, 83},
                            Header(0, 4096) + content.substr(0, 4096));
  Requests();
  sessions_.RemoveDownload({kTransferOfflineFile, 2002, 83});
  // The data file got its last block but the position file was not advanced (the client died
  // between the two): a download of the same offer asks once more at the end.
  std::ofstream(target + ".bak", std::ios::binary | std::ios::app) << content.substr(4096);
  std::ofstream(target + ".tmp", std::ios::binary) << Header(8192, 0).substr(0, 4);
  Offer(3, 2002, 84, "end.bin", 8192);
  Accept(84, target);
  EXPECT_EQ(Requests(), std::vector<uint32_t>{8192});
  sessions_.OnDownloadBlock({kTransferOfflineFile, 2002, 84}, Header(8192, 0));
  EXPECT_EQ(ReadAll(target), content);
  EXPECT_EQ(RequestQueueTypes(), std::vector<int>{SRVNOTE_DOWNLOAD_OVER});
}

TEST_F(FileDownloadTest, EmptyFileCompletesWithItsOnlyBlock) {
  const std::string target = home_.Join("empty.txt");
  Offer(3, 2002, 85, "empty.txt", 0);
  Accept(85, target);
  EXPECT_EQ(Serve(3, 2002, 85, ""), std::vector<uint32_t>{0});
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(RequestQueueTypes(), std::vector<int>{SRVNOTE_DOWNLOAD_OVER});
}

TEST_F(FileDownloadTest, HostileBlocksAreDroppedAndTheDownloadGoesOn) {
  const std::string content = DownloadPattern(6000);
  const std::string target = home_.Join("h.bin");
  const std::vector<std::string> before = Names();
  Offer(3, 2002, 86, "h.bin", 6000);
  Accept(86, target);
  ASSERT_EQ(Requests(), std::vector<uint32_t>{0});
  const std::string data = content.substr(0, 4096);
  const struct {
    const char* name;
    std::string block;
  } hostile[] = {
      {"nothing", ""},
      {"half a header", Header(0, 4096).substr(0, 5)},
      {"a length beyond the bytes", Header(0, 4096) + data.substr(0, 100)},
      {"a length short of the bytes", Header(0, 100) + data},
      {"a length near 2^32", Header(0, 0xFFFFFFF8u) + data},
      {"another position", Header(4096, 4096) + data},
      {"a position near 2^32", Header(0xFFFFFFF0u, 16) + data.substr(0, 16)},
      {"past the end of the file", Header(0, 6001) + std::string(6001, 'x')},
  };
  for (const auto& c : hostile) {
    SCOPED_TRACE(c.name);
    sessions_.OnDownloadBlock({kTransferOfflineFile, 2002, 86}, c.block);
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(ResumePosition(target + ".tmp"), 0u);
    EXPECT_EQ(fs::file_size(target + ".bak"), 0u);
  }
  EXPECT_TRUE(RequestQueueTypes().empty());
  // A block of another transfer reaches no session.
  sessions_.OnDownloadBlock({kTransferOfflineFile, 2002, 999}, Header(0, 4096) + data);
  sessions_.OnDownloadBlock({kTransferOfflineFile, 2002, 86}, Header(0, 4096) + data);
  EXPECT_EQ(Serve(3, 2002, 86, content), std::vector<uint32_t>{4096});
  EXPECT_EQ(ReadAll(target), content);
  // The target is the only file the download left in the folder.
  std::vector<std::string> added = Names();
  for (const std::string& name : before) added.erase(std::find(added.begin(), added.end(), name));
  EXPECT_EQ(added, std::vector<std::string>{"h.bin"});
}

TEST_F(FileDownloadTest, FullDiskStopsTheDownloadKeepsItsResumePointAndReportsAFailure) {
  const std::string folder = home_.Join("small");
  const size_t total = 160 * 1024;
  const std::string content = DownloadPattern(total);
  const std::string target = folder + "/big.bin";
  SmallDisk disk(folder, 64 * 1024);
  RecordProperty("small_disk", disk.IsTmpfs() ? "tmpfs" : "write fault");
  Offer(3, 2002, 87, "big.bin", total);
  Accept(87, target);

  uint32_t failedAt = 0;
  std::vector<int> posted;
  for (std::vector<uint32_t> asked = Requests(); !asked.empty() && posted.empty();
       asked = Requests()) {
    failedAt = asked.back();
    const std::string data = content.substr(failedAt, kBlockDataLength);
    sessions_.OnDownloadBlock({kTransferOfflineFile, 2002, 87}, Header(failedAt, 4096) + data);
    posted = RequestQueueTypes();
  }
  ASSERT_EQ(posted, std::vector<int>{SRVNOTE_DOWNLOAD_FAILED});
  EXPECT_GT(failedAt, 0u);
  EXPECT_LT(failedAt, total);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(ResumePosition(target + ".tmp"), failedAt);
  EXPECT_EQ(ReadAll(target + ".bak").substr(0, failedAt), content.substr(0, failedAt));
  // The hub removes the failed session: not complete, and the server hears it stopped.
  EXPECT_EQ(sessions_.RemoveDownload({kTransferOfflineFile, 2002, 87}),
            OfflineFileSessions::DownloadEnd::kStopped);
  EXPECT_EQ(connection_.TakePackets().back().GetCmd(), "DOWNLOAD_STOP");

  // With room again, the same offer, accepted again, continues at the failed block.
  disk.Grow(total);
  Accept(87, target);
  const std::vector<uint32_t> served = Serve(3, 2002, 87, content);
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(served.front(), failedAt);
  EXPECT_EQ(ReadAll(target), content);
}

TEST_F(FileDownloadTest, DataFileThatCannotBeMadeIsReportedAsAFailure) {
  Offer(3, 2002, 89, "x.bin", 10);
  Accept(89, home_.Join("no-such-folder/x.bin"));
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(RequestQueueTypes(), std::vector<int>{SRVNOTE_DOWNLOAD_FAILED});
}

// A resume file planted as a link in a pair that names this very offer (so that it would be
// continued): the download fails with the write failure and asks for nothing, and the file the
// link points at is neither written nor truncated. A side file that is a link counts the same,
// even pointing at a copy of this offer's own. Links without such a pair are another's files: the
// download takes the next free name and leaves them be.
TEST_F(FileDownloadTest, ResumeFileThatIsALinkFailsTheDownloadAndIsNeverFollowed) {
  const std::string content = DownloadPattern(10000);
  const std::string victim = home_.Join("victim");
  for (const char* linked : {".bak", ".tmp", ".offer"}) {
    SCOPED_TRACE(linked);
    const std::string target = home_.Join(std::string("linked") + linked);
    Offer(3, 2002, 160, "linked", 10000);
    // Stopped after one block: the pair names this offer and holds 4096 bytes.
    Accept(160, target);
    ASSERT_EQ(Requests(), std::vector<uint32_t>{0});
    sessions_.OnDownloadBlock({kTransferOfflineFile, 2002, 160},
                              Header(0, 4096) + content.substr(0, 4096));
    sessions_.RemoveDownload({kTransferOfflineFile, 2002, 160});
    ASSERT_EQ(ResumePosition(target + ".tmp"), 4096u);
    // The side file's link points at a copy of it: the pair still reads as this offer's.
    const std::string planted =
        std::string(linked) == ".offer" ? ReadAll(target + linked) : std::string("the user's own");
    std::ofstream(victim, std::ios::binary | std::ios::trunc) << planted;
    fs::remove(target + linked);
    fs::create_symlink(victim, target + linked);
    connection_.TakePackets();
    TakeRequests();

    Accept(160, target);
    EXPECT_TRUE(Requests().empty());
    const std::vector<BusElement> posted = TakeRequests();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].type, SRVNOTE_DOWNLOAD_FAILED);
    cache::Msg failure;
    ASSERT_TRUE(pb::Parse(posted[0].data, &failure));
    EXPECT_EQ(failure.type(), FILE_FAILURE_WRITE);
    EXPECT_EQ(ReadAll(victim), planted);
    EXPECT_TRUE(fs::is_symlink(target + linked));
    sessions_.RemoveDownload({kTransferOfflineFile, 2002, 160});
  }

  // No pair of this offer: links at the target are left, the file goes to the next name.
  const std::string target = home_.Join("elsewhere.bin");
  std::ofstream(victim, std::ios::binary | std::ios::trunc) << "the user's own";
  fs::create_symlink(victim, target + ".bak");
  fs::create_symlink(victim, target + ".tmp");
  Offer(3, 2002, 161, "elsewhere.bin", 10000);
  connection_.TakePackets();
  Accept(161, target);
  EXPECT_EQ(Serve(3, 2002, 161, content), (std::vector<uint32_t>{0, 4096, 8192}));
  EXPECT_EQ(ReadAll(home_.Join("elsewhere (1).bin")), content);
  EXPECT_EQ(ReadAll(victim), "the user's own");
}

TEST_F(FileDownloadTest, DownloadWithoutAnOfferOrAPathIsNotStarted) {
  sessions_.CreateDownload({kTransferOfflineFile, 2002, 95});
  EXPECT_FALSE(sessions_.StartDownload({kTransferOfflineFile, 2002, 95}, Text(home_.Join("x"))));
  EXPECT_EQ(manager_.FindDownloadSession(3, 2002, 95), nullptr);
  Offer(3, 2002, 96, "y.bin", 10);
  sessions_.CreateDownload({kTransferOfflineFile, 2002, 96});
  EXPECT_FALSE(sessions_.StartDownload({kTransferOfflineFile, 2002, 96}, ""));
  EXPECT_FALSE(sessions_.StartDownload({kTransferOfflineFile, 2002, 97},
                                       Text(home_.Join("y"))));  // no session
  // A group file without an offer is not even kept.
  EXPECT_FALSE(sessions_.CreateDownload({kTransferGroupFile, 7001, 98}));
  EXPECT_EQ(manager_.FindDownloadSession(4, 7001, 98), nullptr);
  EXPECT_TRUE(connection_.Packets().empty());
}

TEST_F(FileDownloadTest, UserFilesNeverShareOrReplaceATarget) {
  const std::string a = DownloadPattern(100, 1);
  const std::string b = DownloadPattern(200, 2);
  std::ofstream(home_.Join("a.txt")) << "received before";
  // Two offers of two files named alike, both taken to the same path.
  Offer(3, 2002, 110, "a.txt", 100, "srv-a");
  Offer(3, 2002, 111, "a.txt", 200, "srv-b");
  Accept(110, home_.Join("a.txt"));
  Accept(111, home_.Join("a.txt"));
  EXPECT_EQ(manager_.FindDownloadSession(3, 2002, 111)->TargetUtf8(),
            Text(home_.Join("a (1).txt")));
  connection_.TakePackets();
  sessions_.OnDownloadBlock({kTransferOfflineFile, 2002, 110}, Header(0, 100) + a);
  sessions_.OnDownloadBlock({kTransferOfflineFile, 2002, 111}, Header(0, 200) + b);
  EXPECT_EQ(ReadAll(home_.Join("a.txt")), "received before");
  EXPECT_EQ(ReadAll(home_.Join("a (1).txt")), b);
  EXPECT_EQ(ReadAll(home_.Join("a (2).txt")), a);
  FileChannelRecord record;
  P2P().GetServerDownload(3, 2002, 110, &record);
  EXPECT_EQ(record.localPath, Text(home_.Join("a (2).txt")));
}

// A group's file, which the client names in the account's picture folder, and its resume pair
// are the user's alone whatever the umask; a user's file keeps the umask the user gave it, its
// resume pair written by the user alone.
TEST_F(FileDownloadTest, GroupFileAndItsResumePairAreTheUsersAlone) {
  const mode_t mask = 002;
  const struct {
    const char* name;
    int16_t kind;
    uint32_t id;
    mode_t data, side;  // the data file (which becomes the target) and the resume pair's others
  } kCases[] = {
      {"a user's file", kTransferOfflineFile, 2002, 0666 & ~mask, 0644 & ~mask},
      {"a group's file", kTransferGroupFile, 7001, 0600, 0600},
  };
  auto modeOf = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
  };
  uint32_t channel = 120;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string target = home_.Join(std::string(c.name) + ".png");
    const std::string content = DownloadPattern(10000);
    ScopedUmask umask(mask);
    ++channel;
    Offer(c.kind, c.id, channel, "x.png", 10000, "srv-" + std::to_string(channel),
          c.kind == kTransferGroupFile ? Text(target) : "");
    ASSERT_TRUE(sessions_.CreateDownload({c.kind, c.id, channel}));
    if (c.kind == kTransferOfflineFile) {
      ASSERT_TRUE(sessions_.StartDownload({c.kind, c.id, channel}, Text(target)));
    }
    sessions_.OnDownloadAccepted({c.kind, c.id, channel});
    EXPECT_EQ(Requests(), std::vector<uint32_t>{0});
    sessions_.OnDownloadBlock({c.kind, c.id, channel}, Header(0, 4096) + content.substr(0, 4096));
    EXPECT_EQ(modeOf(target + ".bak"), c.data);
    EXPECT_EQ(modeOf(target + ".tmp"), c.side);
    EXPECT_EQ(modeOf(target + ".offer"), c.side);
    Serve(c.kind, c.id, channel, content);
    EXPECT_EQ(ReadAll(target), content);
    EXPECT_EQ(modeOf(target), c.data);
  }
}

TEST_F(FileDownloadTest, GroupFilesNeverShareOrReplaceATarget) {
  const std::string a = DownloadPattern(100, 1);
  const std::string b = DownloadPattern(200, 2);
  const std::string path = Text(home_.Join("a.png"));
  // Two offers of two files named alike, both given the same free path.
  Offer(4, 7001, 100, "a.png", 100, "srv-a", path);
  Offer(4, 7001, 101, "a.png", 200, "srv-b", path);
  ASSERT_TRUE(sessions_.CreateDownload({kTransferGroupFile, 7001, 100}));
  ASSERT_TRUE(sessions_.CreateDownload({kTransferGroupFile, 7001, 101}));
  EXPECT_EQ(manager_.FindDownloadSession(4, 7001, 100)->TargetUtf8(), path);
  EXPECT_EQ(manager_.FindDownloadSession(4, 7001, 101)->TargetUtf8(),
            Text(home_.Join("a (1).png")));
  sessions_.OnDownloadAccepted({kTransferGroupFile, 7001, 100});
  sessions_.OnDownloadAccepted({kTransferGroupFile, 7001, 101});
  connection_.TakePackets();
  // Something appears at the first target before its last block: the file goes beside it.
  std::ofstream(home_.Join("a.png")) << "the user's own";
  sessions_.OnDownloadBlock({kTransferGroupFile, 7001, 100}, Header(0, 100) + a);
  sessions_.OnDownloadBlock({kTransferGroupFile, 7001, 101}, Header(0, 200) + b);
  EXPECT_EQ(ReadAll(home_.Join("a.png")), "the user's own");
  EXPECT_EQ(ReadAll(home_.Join("a (1).png")), b);
  EXPECT_EQ(ReadAll(home_.Join("a (2).png")), a);
  FileChannelRecord record;
  P2P().GetServerDownload(4, 7001, 100, &record);
  EXPECT_EQ(record.localPath, Text(home_.Join("a (2).png")));

  // The same offer again (after a reconnection) takes over the earlier session and its pair.
  Offer(4, 7001, 102, "b.png", 8192, "srv-c", Text(home_.Join("b.png")));
  ASSERT_TRUE(sessions_.CreateDownload({kTransferGroupFile, 7001, 102}));
  sessions_.OnDownloadAccepted({kTransferGroupFile, 7001, 102});
  sessions_.OnDownloadBlock({kTransferGroupFile, 7001, 102},
                            Header(0, 4096) + DownloadPattern(4096));
  Offer(4, 7001, 103, "b.png", 8192, "srv-c", Text(home_.Join("b.png")));
  ASSERT_TRUE(sessions_.CreateDownload({kTransferGroupFile, 7001, 103}));
  EXPECT_EQ(manager_.FindDownloadSession(4, 7001, 102), nullptr);
  connection_.TakePackets();
  sessions_.OnDownloadAccepted({kTransferGroupFile, 7001, 103});
  EXPECT_EQ(Requests(), std::vector<uint32_t>{4096});
}

}  // namespace
}  // namespace velotrix::testing
