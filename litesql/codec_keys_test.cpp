// The derived page keys: a file keyed with the pass phrase opens with the cached raw key and the
// other way round, one derivation per salt and process, keys never cross salts, and concurrent
// opens get their own file's key.
#include "codec_keys.h"

#define SQLITE_HAS_CODEC 1
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "litesql/datasource.h"
#include "litesql/sqlite3_backend.h"
#include "litesql/testing/test_db.h"
#include "litesql/testing/test_support.h"

namespace litesql {
namespace {

using TestDatabase::Msg;
using TestDatabase::TestDB;

class CodecKeys : public ::testing::Test {
 protected:
  // A file made through the layer (a new file: keyed with the pass phrase) holding one message.
  std::string MakeFile(const std::string& name, const std::string& guid) {
    const std::string file = dir_.File(name);
    TestDB db("sqlite3", testing::ConnectionText(file));
    db.create();
    db.execute("INSERT INTO Msg_ (msgGuid_) VALUES (?)", {guid});
    return file;
  }

  // The message guids of `file` read by the C API under `key` (a pass phrase or raw key text) and
  // the cipher settings, in id order; or SQLite's error message.
  static std::string ReadRaw(const std::string& file, std::string_view key) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_key(db, key.data(), static_cast<int>(key.size()));
    for (const char* pragma : kCipherPragmas) sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
    std::string guids;
    const auto onRow = [](void* out, int, char** values, char**) {
      *static_cast<std::string*>(out) += std::string(values[0]) + ";";
      return 0;
    };
    char* error = nullptr;
    if (sqlite3_exec(db, "SELECT msgGuid_ FROM Msg_ ORDER BY id_", onRow, &guids, &error) !=
        SQLITE_OK) {
      guids = std::string("error: ") + (error != nullptr ? error : "");
    }
    sqlite3_free(error);
    sqlite3_close(db);
    return guids;
  }

  static std::string ReadLayer(const std::string& file) {
    TestDB db("sqlite3", testing::ConnectionText(file));
    std::string guids;
    for (const Msg& msg : select<Msg>(db).orderBy(Msg::Id).all())
      guids += msg.msgGuid.value() + ";";
    return guids;
  }

  static Salt SaltOf(const std::string& file) {
    const std::optional<Salt> salt = ReadFileSalt(file);
    EXPECT_TRUE(salt.has_value()) << file;
    return salt.value_or(Salt{});
  }

  testing::TempDir dir_;
};

TEST_F(CodecKeys, FileKeyedWithThePassphraseOpensWithTheCachedKeyAndBack) {
  const std::string file = MakeFile("a.db", "made");
  const size_t before = KeyDerivationCount();
  {
    // An existing file: keyed with the derived key, derived once.
    TestDB db("sqlite3", testing::ConnectionText(file));
    db.execute("INSERT INTO Msg_ (msgGuid_) VALUES (?)", {"raw"});
  }
  EXPECT_EQ(KeyDerivationCount(), before + 1);
  EXPECT_EQ(ReadLayer(file), "made;raw;");
  EXPECT_EQ(KeyDerivationCount(), before + 1);  // the second open derives nothing
  // SQLCipher's own derivation from the pass phrase reads what the raw key wrote, and the raw key
  // text reads the file by itself.
  EXPECT_EQ(ReadRaw(file, DatabaseKey()), "made;raw;");
  EXPECT_EQ(ReadRaw(file, RawKeyText(DatabaseKey(), SaltOf(file)).view()), "made;raw;");
}

TEST_F(CodecKeys, KeysDifferBySaltAndPassphrase) {
  const Salt a = SaltOf(MakeFile("a.db", "a"));
  const Salt b = SaltOf(MakeFile("b.db", "b"));
  ASSERT_NE(a, b);
  const DerivedKey key = CachedKey("5720", a);
  EXPECT_EQ(CachedKey("5720", a), key);
  EXPECT_NE(CachedKey("5720", b), key);
  EXPECT_NE(CachedKey("5721", a), key);
  // The text is the key, then the salt.
  const SecretText text = RawKeyText("5720", a);
  EXPECT_EQ(text.size(), 3 + 2 * (kDerivedKeySize + kSaltSize));
  EXPECT_TRUE(text.view().starts_with("x'"));
  EXPECT_TRUE(text.view().ends_with("'"));
}

// A key that does not belong to the file fails its first statement as a wrong pass phrase does,
// and leaves the file as it was.
TEST_F(CodecKeys, KeyOfAnotherSaltOrPassphraseIsRefused) {
  const std::string a = MakeFile("a.db", "a");
  const std::string b = MakeFile("b.db", "b");
  const std::string other = DatabaseKey() == "9999" ? "8888" : "9999";
  struct Case {
    const char* name;
    SecretText key;
  };
  const Case cases[] = {
      {"salt of another file", RawKeyText(DatabaseKey(), SaltOf(a))},
      {"another pass phrase", RawKeyText(other, SaltOf(b))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadRaw(b, c.key.view()), "error: file is encrypted or is not a database");
  }
  EXPECT_EQ(ReadLayer(b), "b;");
  EXPECT_EQ(ReadRaw(b, DatabaseKey()), "b;");
}

// A file that exists but holds no salt yet is keyed with the pass phrase, as a missing one.
TEST_F(CodecKeys, EmptyFileIsKeyedWithThePassphrase) {
  const std::string file = dir_.File("empty.db");
  std::ofstream{file};
  EXPECT_FALSE(ReadFileSalt(file).has_value());
  {
    TestDB db("sqlite3", testing::ConnectionText(file));
    EXPECT_FALSE(db.isNewFile());
    db.create();
    db.execute("INSERT INTO Msg_ (msgGuid_) VALUES (?)", {"e"});
  }
  EXPECT_TRUE(ReadFileSalt(file).has_value());
  EXPECT_EQ(ReadRaw(file, DatabaseKey()), "e;");
  EXPECT_EQ(ReadLayer(file), "e;");
}

// Threads asking for the same keys at once wait for one derivation per salt and all get it.
TEST_F(CodecKeys, ConcurrentCallersShareOneDerivationPerSalt) {
  // Salts no other case uses, new at every repeat.
  static std::atomic<uint32_t> next{0};
  Salt salts[2] = {};
  for (Salt& salt : salts) {
    salt.fill(0xA5);
    const uint32_t n = next.fetch_add(1);
    std::memcpy(salt.data(), &n, sizeof n);
  }
  const DerivedKey expected[2] = {};
  constexpr int kThreads = 4;
  std::vector<DerivedKey> got(2 * kThreads);
  const size_t before = KeyDerivationCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Half the threads start with the other salt.
      for (int i = 0; i < 2; ++i) {
        const int s = (i + t) % 2;
        got[2 * t + s] = CachedKey("5720", salts[s]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(KeyDerivationCount(), before + 2);
  for (int t = 0; t < kThreads; ++t) {
    for (int s = 0; s < 2; ++s) {
      EXPECT_EQ(got[2 * t + s], got[s]);
      EXPECT_NE(got[2 * t + s], expected[s]);  // not left empty
    }
  }
  EXPECT_NE(got[0], got[1]);
}

// Connections opened at once from several threads to several files each read their own file.
TEST_F(CodecKeys, ConcurrentOpensReadTheirOwnFiles) {
  const std::string files[] = {MakeFile("a.db", "a"), MakeFile("b.db", "b")};
  const size_t before = KeyDerivationCount();
  constexpr int kThreads = 6;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        const int f = (i + t) % 2;
        try {
          if (ReadLayer(files[f]) != std::string(1, static_cast<char>('a' + f)) + ";") ++wrong;
        } catch (const std::exception&) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(KeyDerivationCount(), before + 2);
}

// The keys of the existing files are derived on threads of their own and cached; a missing file,
// a bad text and an empty pass phrase are passed over without a file being made.
TEST_F(CodecKeys, ConcurrentDerivationAtOnceCachesTheKeysOfExistingFiles) {
  const std::string files[] = {MakeFile("a.db", "a"), MakeFile("b.db", "b"), MakeFile("c.db", "c")};
  const std::string missing = dir_.File("missing.db");
  size_t before = KeyDerivationCount();
  {
    testing::ScopedPassphrase none(dir_, "");
    DeriveKeysAtOnce({testing::ConnectionText(files[0])});
  }
  EXPECT_EQ(KeyDerivationCount(), before);
  DeriveKeysAtOnce({testing::ConnectionText(files[0]), testing::ConnectionText(missing),
                    "no database here", testing::ConnectionText(files[1]),
                    testing::ConnectionText(files[2])});
  EXPECT_EQ(KeyDerivationCount(), before + 3);
  EXPECT_EQ(::access(missing.c_str(), F_OK), -1);
  before = KeyDerivationCount();
  EXPECT_EQ(ReadLayer(files[0]) + ReadLayer(files[1]) + ReadLayer(files[2]), "a;b;c;");
  EXPECT_EQ(KeyDerivationCount(), before);
}

}  // namespace
}  // namespace litesql
