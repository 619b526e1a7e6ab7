// The kept messages and their log: a seeded run of every change against a plain model, the store
// reopened from its folder at checkpoints (as after a kill) and compared with what a restart
// keeps; a write cut short, a full disk and a log past its waste bound.
#include "kept_message_store.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/small_file_system.h"

// A namespace of its own: the test files are compiled as one unit.
namespace velotrix::server::kept_store_test {
namespace {

C2SPacket Text(const std::string& text) {
  C2SPacket packet("IM", "FETCH_LEAVEWORD", 1001, 0);
  packet.SetString("msg", text);
  return packet;
}

// What is kept, in the plainest terms: the store's rules written out once more.
class Model {
 public:
  void Keep(uint32_t to, uint32_t group, const std::string& text) {
    (group == 0 ? offline_ : groups_).push_back({to, group, text});
  }
  void Hand(uint64_t session, uint32_t id, uint32_t to, const std::string& text) {
    handed_[session].push_back({id, {to, 0, text}});
  }
  void Acknowledge(uint64_t session, uint32_t id) {
    auto& handed = handed_[session];
    for (auto it = handed.begin(); it != handed.end(); ++it) {
      if (it->first == id) {
        handed.erase(it);
        break;
      }
    }
    if (handed.empty()) handed_.erase(session);
  }
  std::string Fetch(uint64_t session, uint32_t user) {
    fetched_.erase(session);
    for (auto it = offline_.begin(); it != offline_.end(); ++it) {
      if (it->to != user) continue;
      fetched_[session] = *it;
      offline_.erase(it);
      return fetched_[session].text;
    }
    return "(none)";
  }
  std::string HandOutOnce(uint32_t user) {
    for (auto it = offline_.begin(); it != offline_.end(); ++it) {
      if (it->to != user) continue;
      std::string text = it->text;
      offline_.erase(it);
      return text;
    }
    return "(none)";
  }
  std::vector<std::string> Take(uint32_t user, uint32_t group, size_t limit) {
    std::vector<std::string> taken;
    for (auto it = groups_.begin(); it != groups_.end() && taken.size() < limit;) {
      if (it->to == user && it->group == group) {
        taken.push_back(it->text);
        it = groups_.erase(it);
      } else {
        ++it;
      }
    }
    return taken;
  }
  void Close(uint64_t session) {
    if (auto it = fetched_.find(session); it != fetched_.end()) {
      offline_.push_front(it->second);
      fetched_.erase(it);
    }
    if (auto it = handed_.find(session); it != handed_.end()) {
      for (auto& [id, message] : it->second) offline_.push_back(message);
      handed_.erase(it);
    }
  }
  // A start: every session's messages kept again, the fetched ones first, the handed ones last.
  void Restart() {
    std::deque<Message> kept;
    for (auto& [session, message] : fetched_) kept.push_back(message);
    kept.insert(kept.end(), offline_.begin(), offline_.end());
    for (auto& [session, handed] : handed_) {
      for (auto& [id, message] : handed) kept.push_back(message);
    }
    offline_ = kept;
    fetched_.clear();
    handed_.clear();
  }
  std::vector<std::string> Offline() const { return Describe(offline_); }
  std::vector<std::string> Groups() const { return Describe(groups_); }
  // The ids handed to `session` and not acknowledged.
  std::vector<uint32_t> HandedIds(uint64_t session) const {
    std::vector<uint32_t> ids;
    if (auto it = handed_.find(session); it != handed_.end()) {
      for (const auto& [id, message] : it->second) ids.push_back(id);
    }
    return ids;
  }

 private:
  struct Message {
    uint32_t to = 0;
    uint32_t group = 0;
    std::string text;
  };
  static std::vector<std::string> Describe(const std::deque<Message>& messages) {
    std::vector<std::string> lines;
    for (const Message& m : messages) {
      lines.push_back(std::to_string(m.to) + "/" + std::to_string(m.group) + " " + m.text);
    }
    return lines;
  }
  std::deque<Message> offline_;
  std::deque<Message> groups_;
  std::map<uint64_t, std::deque<std::pair<uint32_t, Message>>> handed_;
  std::map<uint64_t, Message> fetched_;
};

std::vector<std::string> OfflineOf(const KeptMessageStore& store) {
  std::vector<std::string> lines;
  for (const StoredMessage& m : store.Offline()) {
    lines.push_back(std::to_string(m.to) + "/0 " + m.keys.GetString("msg"));
  }
  return lines;
}

std::vector<std::string> GroupsOf(const KeptMessageStore& store) {
  std::vector<std::string> lines;
  for (const StoredGroupMessage& m : store.GroupOffline()) {
    lines.push_back(std::to_string(m.to) + "/" + std::to_string(m.group) + " " +
                    m.keys.GetString("msg"));
  }
  return lines;
}

class KeptMessageStoreTest : public ::testing::Test {
 protected:
  // A store on the folder, as a start makes it: what the folder keeps read, the log started.
  std::unique_ptr<KeptMessageStore> Open(std::vector<std::string>* told = nullptr) {
    auto store = std::make_unique<KeptMessageStore>();
    Status loaded = store->Load(folder_.Path(), [&](const std::string& what) {
      if (told != nullptr) told->push_back(what);
    });
    EXPECT_TRUE(loaded) << loaded.message();
    Status started = store->StartLog();
    EXPECT_TRUE(started) << started.message();
    return store;
  }

  std::string LogPath() const { return folder_.Join(kKeptMessageLogName); }
  uintmax_t LogSize() const { return std::filesystem::file_size(LogPath()); }

  testing::ScopedTempHome folder_;
};

// Every change in a seeded random order, flushed as the server does after each request; at each
// checkpoint the folder is read by a new store, as after a kill (no session ended), and what it
// keeps must be what a restart of the model keeps. The run is long enough to compact many times.
TEST_F(KeptMessageStoreTest, ReopenedAfterAnyChangeKeepsWhatARestartKeeps) {
  const uint32_t seed = 20240607;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  Model model;
  std::unique_ptr<KeptMessageStore> store = Open();
  uint64_t nextSession = 1;
  uint32_t nextId = 1;
  int text = 0;
  int compactions = 0;
  for (int step = 1; step <= 60000; ++step) {
    const uint32_t user = 1001 + pick(4);
    const uint64_t session = nextSession + pick(3);  // the sessions of this run
    const uint32_t group = 5001 + pick(2);
    // Weighted so that about as much is delivered as kept: the log then compacts on the way.
    switch (pick(15)) {
      case 0:
      case 1:
        model.Keep(user, 0, "t" + std::to_string(++text));
        store->Keep(user, Text("t" + std::to_string(text)));
        break;
      case 2:
        model.Keep(user, group, "t" + std::to_string(++text));
        store->KeepForGroup(user, group, Text("t" + std::to_string(text)));
        break;
      case 3:
      case 4:
        model.Hand(session, nextId, user, "t" + std::to_string(++text));
        store->Hand(session, nextId++, user, Text("t" + std::to_string(text)));
        break;
      case 5:
      case 6:
      case 7: {
        // Mostly the oldest handed, as receivers acknowledge; now and then any, or none held.
        const std::vector<uint32_t> ids = model.HandedIds(session);
        const uint32_t id = ids.empty() || pick(4) == 0 ? pick(nextId + 1)
                                                        : ids[pick(4) == 0 ? pick(ids.size()) : 0];
        model.Acknowledge(session, id);
        store->Acknowledge(session, id);
        break;
      }
      case 8:
      case 9:
      case 10: {
        const std::string expected = model.Fetch(session, user);
        const C2SPacket* fetched = store->FetchNext(session, user);
        ASSERT_EQ(fetched == nullptr ? "(none)" : fetched->GetString("msg"), expected) << step;
        break;
      }
      case 11:
      case 12: {
        const size_t limit = 1 + pick(3);
        std::vector<std::string> taken;
        for (const C2SPacket& p : store->TakeForGroup(user, group, limit)) {
          taken.push_back(p.GetString("msg"));
        }
        ASSERT_EQ(taken, model.Take(user, group, limit)) << step;
        break;
      }
      case 13:
        model.Close(session);
        store->CloseSession(session);
        break;
      case 14: {
        const std::optional<C2SPacket> handed = store->HandOutOnce(user);
        ASSERT_EQ(handed ? handed->GetString("msg") : "(none)", model.HandOutOnce(user)) << step;
        break;
      }
    }
    const size_t recordsBefore = store->LogRecords();
    Status flushed = store->Flush();
    ASSERT_TRUE(flushed) << flushed.message();
    compactions += store->LogRecords() < recordsBefore;
    if (step % 7500 == 0) {
      store = Open();
      model.Restart();
      nextSession += 3;  // a new run numbers its sessions anew; these never met the old ones
      ASSERT_EQ(OfflineOf(*store), model.Offline()) << step;
      ASSERT_EQ(GroupsOf(*store), model.Groups()) << step;
    }
  }
  EXPECT_GT(compactions, 3);
}

// A kill while a record is written leaves it short by any number of bytes: a start reads the
// records before it, says what it dropped, and the log it writes again is whole.
TEST_F(KeptMessageStoreTest, RecordCutShortByAKillIsDroppedAndTold) {
  std::unique_ptr<KeptMessageStore> store = Open();
  store->Keep(1002, Text("first"));
  ASSERT_TRUE(store->Flush());
  const uintmax_t before = LogSize();
  store->Keep(1002, Text("second"));
  ASSERT_TRUE(store->Flush());
  const uintmax_t after = LogSize();
  store.reset();
  std::ifstream in(LogPath(), std::ios::binary);
  const std::string whole(std::istreambuf_iterator<char>(in), {});
  for (uintmax_t cut = before + 1; cut < after; ++cut) {
    SCOPED_TRACE(cut);
    std::ofstream(LogPath(), std::ios::binary | std::ios::trunc) << whole.substr(0, cut);
    std::vector<std::string> told;
    store = Open(&told);
    EXPECT_EQ(OfflineOf(*store), std::vector<std::string>{"1002/0 first"});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("cut short at byte " + std::to_string(before)), std::string::npos)
        << told[0];
    store.reset();
    told.clear();
    store = Open(&told);
    EXPECT_TRUE(told.empty());  // written again whole
    store.reset();
  }
}

// Damage to one record of a log of ten kept messages, each case on a fresh folder. A damaged body
// or CRC costs that message alone; a damaged length ends the reading there, and the bytes from it
// on are kept aside before the log is written anew; a record a kill cut short is dropped. Each is
// told once, naming the log and the byte; a restart keeps the same, and no later compaction
// touches what was kept aside.
TEST(KeptMessageStoreDamage, EachDamageCostsWhatItMustAndTheRestIsKept) {
  constexpr int kMessages = 10;
  // The messages kept but the damaged one, and those after it only when `laterKept`.
  auto keptTexts = [](int damaged, bool laterKept) {
    std::vector<std::string> lines;
    for (int n = 1; n <= kMessages; ++n) {
      if (n < damaged || (n > damaged && laterKept)) {
        lines.push_back(std::string("1002/0 k").append(std::to_string(n)));
      }
    }
    return lines;
  };
  // The log's bytes and where each record starts.
  auto setUp = [&](const std::string& folder, std::vector<size_t>* starts) {
    KeptMessageStore store;
    EXPECT_TRUE(store.Load(folder, [](const std::string&) {}));
    EXPECT_TRUE(store.StartLog());
    std::string bytes(KeptLogHeader());
    for (int n = 1; n <= kMessages; ++n) {
      starts->push_back(bytes.size());
      const C2SPacket packet = Text(std::string("k").append(std::to_string(n)));
      EXPECT_TRUE(AppendKeptRecord(
          {.change = KeptChange::kKeep, .to = 1002, .packetText = packet.ToText()}, &bytes));
      store.Keep(1002, packet);
      EXPECT_TRUE(store.Flush());
    }
    starts->push_back(bytes.size());
    return bytes;
  };
  enum class Damage { kFlipByte, kSetLength, kCutAt };
  const struct {
    const char* name;
    Damage damage;
    int record;        // the record damaged, 1-based
    size_t byte;       // kFlipByte, kCutAt: that byte of the record
    uint32_t length;   // kSetLength: the length written in its place
    bool laterKept;    // the records after it are read
    const char* told;  // what the one line says, before " at byte <the record's start>"
    bool restKeptAside;
  } cases[] = {
      {"a body byte flipped", Damage::kFlipByte, 4, 20, 0, true, "a damaged record", false},
      {"a CRC byte flipped", Damage::kFlipByte, 4, 6, 0, true, "a damaged record", false},
      {"a length over the cap", Damage::kSetLength, 4, 0, kMaxKeptRecordLength + 1, false,
       "a record", true},
      {"a length past the end", Damage::kSetLength, 4, 0, 1 << 20, false, "a record", true},
      // Cut inside the body, past the fields that give its length.
      {"the last record torn", Damage::kCutAt, kMessages, 30, 0, false, "a record cut short",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedTempHome folder;
    const std::string log = folder.Join(kKeptMessageLogName);
    const std::string aside = log + kDamagedRestInfix + "1";
    std::vector<size_t> starts;
    const std::string written = setUp(folder.Path(), &starts);
    {
      std::ifstream in(log, std::ios::binary);
      ASSERT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), written);
    }
    const size_t at = starts[c.record - 1];
    std::string damaged = written;
    switch (c.damage) {
      case Damage::kFlipByte:
        damaged[at + c.byte] = static_cast<char>(damaged[at + c.byte] ^ 0x01);
        break;
      case Damage::kSetLength:
        for (int i = 0; i < 4; ++i) damaged[at + i] = static_cast<char>(c.length >> (8 * i));
        break;
      case Damage::kCutAt:
        damaged.resize(at + c.byte);
        break;
    }
    std::ofstream(log, std::ios::binary | std::ios::trunc) << damaged;

    auto open = [&](std::vector<std::string>* told) {
      auto store = std::make_unique<KeptMessageStore>();
      EXPECT_TRUE(store->Load(folder.Path(), [&](const std::string& t) { told->push_back(t); }));
      EXPECT_TRUE(store->StartLog());
      return store;
    };
    std::vector<std::string> told;
    std::unique_ptr<KeptMessageStore> store = open(&told);
    EXPECT_EQ(OfflineOf(*store), keptTexts(c.record, c.laterKept));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rfind(log + ": " + c.told + " at byte " + std::to_string(at), 0), 0u)
        << told[0];
    EXPECT_EQ(std::filesystem::exists(aside), c.restKeptAside);
    const std::string rest = damaged.substr(at);
    if (c.restKeptAside) {
      EXPECT_NE(told[0].find(std::to_string(rest.size()) + " bytes from there on"),
                std::string::npos)
          << told[0];
      EXPECT_NE(told[0].find(aside), std::string::npos) << told[0];
    }

    // Compacted by a long run of messages handed and acknowledged.
    for (uint32_t id = 1; id <= KeptMessageStore::kMinRecordsToCompact; ++id) {
      store->Hand(1, id, 1003, Text("h"));
      store->Acknowledge(1, id);
      ASSERT_TRUE(store->Flush());
    }
    EXPECT_LT(store->LogRecords(), KeptMessageStore::kMinRecordsToCompact);
    store.reset();

    told.clear();
    store = open(&told);
    EXPECT_EQ(OfflineOf(*store), keptTexts(c.record, c.laterKept));
    EXPECT_TRUE(told.empty());
    if (c.restKeptAside) {
      std::ifstream in(aside, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), rest);
    }
    EXPECT_FALSE(std::filesystem::exists(log + kDamagedRestInfix + "2"));
  }
}

// A start that stops after reading a damaged log (its folder cannot keep the index) leaves the log
// as it was; the next start finds the rest kept aside already and keeps it once.
TEST_F(KeptMessageStoreTest, RestAfterADamagedLengthIsKeptAsideOnce) {
  std::unique_ptr<KeptMessageStore> store = Open();
  store->Keep(1002, Text("before"));
  store->Keep(1002, Text("after"));
  ASSERT_TRUE(store->Flush());
  store.reset();
  std::string bytes;
  {
    std::ifstream in(LogPath(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string first(KeptLogHeader());
  ASSERT_TRUE(AppendKeptRecord(
      {.change = KeptChange::kKeep, .to = 1002, .packetText = Text("before").ToText()}, &first));
  ASSERT_EQ(bytes.compare(0, first.size(), first), 0);
  bytes[first.size() + 3] = '\x7F';  // the second record's length, far above the cap
  std::ofstream(LogPath(), std::ios::binary | std::ios::trunc) << bytes;
  for (int start = 0; start < 2; ++start) {
    KeptMessageStore loaded;
    std::vector<std::string> told;
    ASSERT_TRUE(loaded.Load(folder_.Path(), [&](const std::string& t) { told.push_back(t); }));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(LogPath() + kDamagedRestInfix + "1"), std::string::npos) << told[0];
  }
  EXPECT_FALSE(std::filesystem::exists(LogPath() + kDamagedRestInfix + "2"));
  std::vector<std::string> told;
  store = Open(&told);
  EXPECT_EQ(OfflineOf(*store), std::vector<std::string>{"1002/0 before"});
}

// A full disk fails the appends; the changes stay in memory and the log is written whole once
// there is room. A kill meanwhile finds what was written before the disk filled, never damage.
TEST_F(KeptMessageStoreTest, FullDiskIsRiddenOutByWritingTheLogWholeAgain) {
  const std::string disk = folder_.Join("small");
  const Status ran = testing::RunOnSmallFileSystem(disk, 256 * 1024, [&] {
    // Reads the folder; `start`: and starts its log, as a server's start does.
    auto open = [&](std::vector<std::string>* told, bool start = true) {
      auto store = std::make_unique<KeptMessageStore>();
      EXPECT_TRUE(store->Load(disk, [&](const std::string& t) { told->push_back(t); }));
      if (start) {
        EXPECT_TRUE(store->StartLog());
      }
      return store;
    };
    std::vector<std::string> told;
    std::unique_ptr<KeptMessageStore> store = open(&told);
    store->Keep(1002, Text("before"));
    ASSERT_TRUE(store->Flush());
    ASSERT_TRUE(testing::FillUp(disk + "/filler").ok());
    const std::string big(8192, 'x');
    store->Keep(1002, Text("while full " + big));
    EXPECT_FALSE(store->Flush().ok());
    store->Keep(1003, Text("still full"));
    EXPECT_FALSE(store->Flush().ok());
    EXPECT_EQ(store->Offline().size(), 3u);

    // Killed now: what was written before reads back; a record the full disk cut is dropped.
    // (A start on the full disk would stop, unable to write its log.)
    auto killed = open(&told, /*start=*/false);
    EXPECT_EQ(OfflineOf(*killed), std::vector<std::string>{"1002/0 before"});
    killed.reset();

    ASSERT_TRUE(platform::RemoveFile(platform::PathText::FromNative(disk + "/filler")));
    store->Keep(1003, Text("room again"));
    ASSERT_TRUE(store->Flush());
    store.reset();
    told.clear();
    store = open(&told);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(OfflineOf(*store),
              (std::vector<std::string>{"1002/0 before", "1002/0 while full " + big,
                                        "1003/0 still full", "1003/0 room again"}));
  });
  if (!ran.ok()) GTEST_SKIP() << "no small file system here: " << ran.message();
}

// The log grows by a record per change and shrinks back to what is kept once its dead records
// outnumber the live ones: a long run of messages handed and acknowledged keeps it small.
TEST_F(KeptMessageStoreTest, LogOfDeliveredMessagesStaysSmall) {
  std::unique_ptr<KeptMessageStore> store = Open();
  for (uint32_t id = 1; id <= 100000; ++id) {
    store->Hand(1, id, 1002, Text(std::string("m").append(std::to_string(id))));
    store->Acknowledge(1, id);
    ASSERT_TRUE(store->Flush());
  }
  EXPECT_LE(store->LogRecords(), KeptMessageStore::kMinRecordsToCompact + 2);
  EXPECT_LT(LogSize(), 1024u * 1024);
  // And a log of messages still kept is not compacted below them.
  for (int i = 0; i < 10000; ++i)
    store->Keep(1002, Text(std::string("k").append(std::to_string(i))));
  ASSERT_TRUE(store->Flush());
  store = Open();
  EXPECT_EQ(store->Offline().size(), 10000u);
}

}  // namespace
}  // namespace velotrix::server::kept_store_test
