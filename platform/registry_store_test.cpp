/*
 * Drives a file-backed RegistryStore through its public calls in a temporary home and checks both
 * the answers and the files it leaves. The fixture opens any number of stores over the same
 * folders, so tests write through one store and read through another to see what reached the disk.
 * Other tests put bytes into the hive file themselves and check what the next call makes of them.
 * SetValue needs an existing key, so CreateKey comes first throughout. The last test runs random
 * operations beside an in-memory map and compares the two at checkpoints.
 */
#include "platform/registry_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/testing/scoped_temp_home.h"

namespace velotrix::platform {
namespace {

constexpr Hive kUser = Hive::kCurrentUser;

class RegistryStoreTest : public ::testing::Test {
 protected:
  // Returns a separate store over the same two folders each time. The boot id decides whether
  // volatile keys still count, so with the default a second call acts as another process in the
  // same boot, and another id acts as a restart.
  RegistryStore Store(const std::string& bootId = "boot-1") {
    return RegistryStore({home_.Join("hives"), home_.Join("run"), bootId});
  }
  // Path of the file behind kUser. Tests append suffixes such as ".corrupt" to it to find the
  // copies set aside.
  std::string HiveFile() { return home_.Join("hives/HKEY_CURRENT_USER.reg"); }

  // GoogleTest builds a new fixture for each test, so stores within one test share this home and
  // separate tests do not.
  velotrix::testing::ScopedTempHome home_;
};

TEST_F(RegistryStoreTest, TypedValuesRoundTripThroughTheFile) {
  // Covers the edges of the file format: an empty value name, the largest 32-bit number, an empty
  // string, and quotes, backslashes, line breaks and control characters that would break a
  // line-based file if written raw. U+4F60 checks text outside ASCII.
  const std::pair<std::u16string, RegistryValue> values[] = {
      {u"Version", RegistryValue::String(u"2.1.0.7")},
      {u"", RegistryValue::ExpandString(u"\"%s\" \"%%1\"")},
      {u"bUpdate", RegistryValue::Number(0xFFFFFFFFu)},
      {u"Escapes \"\\\n\t\x01", RegistryValue::String(u"line\r\nquote\"back\\slash\x7F\u4F60")},
      {u"Empty", RegistryValue::String(u"")},
  };
  {
    // The inner scope ends this store before the next one opens, so the values compared below
    // cannot come from its memory.
    RegistryStore store = Store();
    ASSERT_TRUE(store.CreateKey(kUser, u"Software\\Norvald\\QZ2012").ok());
    for (const auto& [name, value] : values) {
      ASSERT_TRUE(store.SetValue(kUser, u"Software\\Norvald\\QZ2012", name, value).ok());
    }
  }
  RegistryStore reopened = Store();
  for (const auto& [name, value] : values) {
    Result<RegistryValue> read = reopened.GetValue(kUser, u"Software\\Norvald\\QZ2012", name);
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_EQ(*read, value);
  }
  // Other hives are other files.
  EXPECT_FALSE(reopened.KeyExists(Hive::kClassesRoot, u"Software").value_or(true));
}

TEST_F(RegistryStoreTest, NamesCompareWithoutCase) {
  RegistryStore store = Store();
  ASSERT_TRUE(store.CreateKey(kUser, u"Software\\MozillaPlugins\\@Velotrix/Plugin").ok());
  // The fallback given to value_or is the opposite of what is expected, here and in similar
  // checks, so a failed call fails the test instead of passing as an answer. The path also shows
  // that one trailing backslash is accepted.
  EXPECT_TRUE(
      store.KeyExists(kUser, u"SOFTWARE\\mozillaplugins\\@VELOTRIX/plugin\\").value_or(false));
  ASSERT_TRUE(store.SetValue(kUser, u"software", u"Path", RegistryValue::String(u"a")).ok());
  // The other spelling replaces the value made above, type included: the string "a" becomes the
  // number 7 rather than a second value beside it.
  ASSERT_TRUE(store.SetValue(kUser, u"SOFTWARE", u"PATH", RegistryValue::Number(7)).ok());
  EXPECT_EQ(store.GetValue(kUser, u"Software", u"path").value_or({}), RegistryValue::Number(7));
  // Creating again under another case keeps the first spelling.
  ASSERT_TRUE(store.CreateKey(kUser, u"SOFTWARE\\MOZILLAPLUGINS").ok());
  // Only direct children are listed, so the plugin key one level further down does not appear.
  std::vector<std::u16string> names = store.SubKeyNames(kUser, u"software").value_or({});
  EXPECT_EQ(names, std::vector<std::u16string>{u"MozillaPlugins"});
}

TEST_F(RegistryStoreTest, KeysFollowWindowsRules) {
  RegistryStore store = Store();
  // One call makes the missing parents too: a, then a\b, then a\b\c.
  ASSERT_TRUE(store.CreateKey(kUser, u"a\\b\\c").ok());
  ASSERT_TRUE(store.CreateKey(kUser, u"a\\B2").ok());
  // "b" comes before "B2" here, whereas a plain comparison of character codes would put the
  // capital first.
  EXPECT_EQ(store.SubKeyNames(kUser, u"a").value_or({}),
            (std::vector<std::u16string>{u"b", u"B2"}));
  // The empty path stands for the root of the hive, which can be listed but, as the end of this
  // test shows, not deleted.
  EXPECT_EQ(store.SubKeyNames(kUser, u"").value_or({}), std::vector<std::u16string>{u"a"});
  EXPECT_FALSE(store.DeleteKey(kUser, u"a\\b").ok());  // has a subkey
  EXPECT_TRUE(store.DeleteKey(kUser, u"a\\b\\c").ok());
  EXPECT_TRUE(store.DeleteKey(kUser, u"a\\b").ok());
  EXPECT_FALSE(store.DeleteKey(kUser, u"a\\b").ok());  // gone
  // Setting a value does not bring back the deleted key; a write to a missing key fails.
  EXPECT_FALSE(store.SetValue(kUser, u"a\\b", u"x", RegistryValue::Number(1)).ok());
  EXPECT_FALSE(store.GetValue(kUser, u"a", u"missing").ok());
  EXPECT_FALSE(store.DeleteValue(kUser, u"a", u"missing").ok());
  ASSERT_TRUE(store.CreateKey(kUser, u"a\\b\\c\\d").ok());
  // Unlike DeleteKey, DeleteTree takes the subkeys along, and it finds the key under another case.
  EXPECT_TRUE(store.DeleteTree(kUser, u"A").ok());
  EXPECT_FALSE(store.KeyExists(kUser, u"a\\b\\c\\d").value_or(true));
  EXPECT_FALSE(store.DeleteTree(kUser, u"").ok());
  EXPECT_FALSE(store.DeleteKey(kUser, u"").ok());
}

TEST_F(RegistryStoreTest, BadNamesAreRefused) {
  RegistryStore store = Store();
  // In order: a leading separator, an empty name between two separators, a name one character over
  // the limit, a high surrogate without its partner, and an embedded NUL. The explicit length 3
  // keeps that NUL, where the plain literal would end at it.
  const std::u16string bad[] = {u"\\leading", u"a\\\\b", std::u16string(256, u'k'),
                                std::u16string{u'a', char16_t{0xD800}}, std::u16string(u"a\0b", 3)};
  for (const std::u16string& path : bad) {
    EXPECT_FALSE(store.CreateKey(kUser, path).ok());
  }
  // 255 characters is the longest key name accepted, one less than the refused name above.
  EXPECT_TRUE(store.CreateKey(kUser, std::u16string(255, u'k')).ok());
  ASSERT_TRUE(store.CreateKey(kUser, u"k").ok());
  EXPECT_FALSE(store
                   .SetValue(kUser, u"k", std::u16string(kMaxValueNameChars + 1, u'n'),
                             RegistryValue::Number(1))
                   .ok());
  // Value data is checked as well as names: a lone low surrogate is not valid UTF-16 and has no
  // UTF-8 form.
  EXPECT_FALSE(
      store.SetValue(kUser, u"k", u"v", RegistryValue::String(std::u16string{char16_t{0xDC00}}))
          .ok());
}

TEST_F(RegistryStoreTest, VolatileKeysAreDroppedAfterARestart) {
  {
    RegistryStore store = Store("boot-1");
    ASSERT_TRUE(store.CreateKey(kUser, u"Software\\Velotrix").ok());
    // The parent is persistent and this key is volatile, so a restart has to split the tree:
    // Renewer goes, Velotrix and its value stay.
    ASSERT_TRUE(
        store.CreateKey(kUser, u"Software\\Velotrix\\Renewer", KeyLifetime::kVolatile).ok());
    ASSERT_TRUE(
        store.SetValue(kUser, u"Software\\Velotrix\\Renewer", u"bInstall", RegistryValue::Number(1))
            .ok());
    ASSERT_TRUE(
        store.SetValue(kUser, u"Software\\Velotrix", u"Kept", RegistryValue::Number(2)).ok());
    // Below a volatile key only volatile keys may be made.
    EXPECT_FALSE(store.CreateKey(kUser, u"Software\\Velotrix\\Renewer\\Child").ok());
    EXPECT_TRUE(
        store.CreateKey(kUser, u"Software\\Velotrix\\Renewer\\Child", KeyLifetime::kVolatile).ok());
    // Persistent and volatile subkeys come back through the same listing.
    EXPECT_EQ(store.SubKeyNames(kUser, u"Software\\Velotrix").value_or({}),
              std::vector<std::u16string>{u"Renewer"});
  }
  // A new store with the same boot id still finds the value, so volatile data outlives the store
  // object and is lost only when the id changes.
  EXPECT_EQ(
      Store("boot-1").GetValue(kUser, u"Software\\Velotrix\\Renewer", u"bInstall").value_or({}),
      RegistryValue::Number(1));
  RegistryStore afterRestart = Store("boot-2");
  EXPECT_FALSE(afterRestart.KeyExists(kUser, u"Software\\Velotrix\\Renewer").value_or(true));
  // The persistent value on the parent is untouched by the loss of the volatile key below it.
  EXPECT_EQ(afterRestart.GetValue(kUser, u"Software\\Velotrix", u"Kept").value_or({}),
            RegistryValue::Number(2));
  // The key can be made again in the new boot.
  EXPECT_TRUE(
      afterRestart.CreateKey(kUser, u"Software\\Velotrix\\Renewer", KeyLifetime::kVolatile).ok());
}

TEST_F(RegistryStoreTest, DamagedHiveIsSetAsideAndReadAsEmpty) {
  // One fault is enough to reject a whole file, even when the lines before it are well formed.
  // 4294967296 is 2^32, one more than a 32-bit number holds. In the empty key name case the eight
  // backslashes of the literal are four in the file and two after unescaping, which gives a\\b. An
  // empty file counts as damaged too, unlike a missing one.
  const std::string damaged[] = {
      "garbage\n",
      "velotrix-registry 1\nkey \"a\"\nvalue \"v\" number 1",  // cut off: no final line break
      "velotrix-registry 1\nvalue \"v\" number 1\n",           // a value before any key
      "velotrix-registry 1\nkey \"a\"\nvalue \"v\" number 4294967296\n",
      "velotrix-registry 1\nkey \"a\"\nvalue \"v\" number -1\n",
      "velotrix-registry 1\nkey \"a\"\nvalue \"v\" binary \"x\"\n",
      "velotrix-registry 1\nkey \"a\\q\"\n",          // unknown escape
      "velotrix-registry 1\nkey \"a\\x4\"\n",         // escape cut off
      "velotrix-registry 1\nkey \"a\\x4g\"\n",        // escape not hexadecimal
      "velotrix-registry 1\nkey \"a\n",               // quote not closed
      "velotrix-registry 1\nkey \"\xFF\"\n",          // not UTF-8
      "velotrix-registry 1\nkey \"a\\\\\\\\b\"\n",    // empty key name
      "velotrix-registry 1\nkey \"a\"\nkey \"A\"\n",  // listed twice
      "velotrix-registry 1\nkey \"a\" trailing\n",
      "velotrix-registry 1\nkey \"a\tb\"\n",  // raw control character
      std::string("velotrix-registry 1\nkey \"a\0\"\n", 26),
      "",
  };
  for (const std::string& content : damaged) {
    SCOPED_TRACE(content);
    // No store has written yet in the first round, so the folder has to be made before the file
    // can be placed in it.
    ASSERT_TRUE(EnsurePrivateFolder(home_.Join("hives")).ok());
    ASSERT_TRUE(
        WriteWholeFile(PathText::FromNative(HiveFile()), content, NewEntries::kOwnerWritesOnly)
            .ok());
    RegistryStore store = Store();
    Result<bool> exists = store.KeyExists(kUser, u"a");
    // Damage is not reported as an error: the call succeeds and answers as for an empty hive.
    ASSERT_TRUE(exists.ok()) << exists.message();
    EXPECT_FALSE(*exists);
    // The copy must match byte for byte. The fallback "?" tells a missing copy from an empty one,
    // which matters for the empty content at the end of the list.
    EXPECT_EQ(ReadWholeFile(PathText::FromNative(HiveFile() + ".corrupt")).value_or("?"), content);
    // The hive must be usable again at once, with a new file in place of the one moved away.
    ASSERT_TRUE(store.CreateKey(kUser, u"a").ok());
    EXPECT_TRUE(store.KeyExists(kUser, u"a").value_or(false));
    // Both files go before the next round. A leftover ".corrupt" would push the next copy to
    // ".corrupt.1", and the check above would read the old one.
    ASSERT_TRUE(RemoveFile(PathText::FromNative(HiveFile())).ok());
    ASSERT_TRUE(RemoveFile(PathText::FromNative(HiveFile() + ".corrupt")).ok());
  }
}

TEST_F(RegistryStoreTest, EveryDamagedCopyIsKept) {
  ASSERT_TRUE(EnsurePrivateFolder(home_.Join("hives")).ok());
  // One store serves all three rounds, so it has to notice each time that the file was replaced
  // behind its back.
  RegistryStore store = Store();
  const std::string copies[] = {".corrupt", ".corrupt.1", ".corrupt.2"};
  for (const std::string& copy : copies) {
    // The content carries the suffix its copy should get, for example "damaged.corrupt.1", so an
    // overwritten or misnumbered copy shows up below.
    ASSERT_TRUE(WriteWholeFile(PathText::FromNative(HiveFile()), "damaged" + copy + "\n",
                               NewEntries::kOwnerWritesOnly)
                    .ok());
    // This read is what moves the damaged file aside and frees its name for the next round.
    ASSERT_TRUE(store.KeyExists(kUser, u"a").ok());
  }
  for (const std::string& copy : copies) {
    EXPECT_EQ(ReadWholeFile(PathText::FromNative(HiveFile() + copy)).value_or("?"),
              "damaged" + copy + "\n");
  }
}

// A file above the load limit reads back as damaged: the write that would make one is refused
// and every key stays. A limit of 64 KiB in place of the default 16 MiB keeps the file small.
TEST_F(RegistryStoreTest, WritePastTheHiveLimitIsRefusedAndChangesNothing) {
  constexpr size_t kLimit = 64 * 1024;
  RegistryStore store({home_.Join("hives"), home_.Join("run"), "boot-1", kLimit});
  // Control characters are stored as four-byte escapes: each value takes about 8 KiB.
  const std::u16string big(2000, u'\x01');
  ASSERT_TRUE(store.CreateKey(kUser, u"keep").ok());
  ASSERT_TRUE(store.CreateKey(kUser, u"big").ok());
  ASSERT_TRUE(store.SetValue(kUser, u"keep", u"small", RegistryValue::Number(7)).ok());
  int stored = 0;
  Status status;
  // Eight values take about 8 x 8000 = 64000 bytes and fit into 65536; a ninth would need about
  // 72000. So v0 to v7 are stored, v8 is refused, and the loop stops there, short of its ten
  // tries.
  for (int i = 0; i < 10 && status.ok(); ++i) {
    status = store.SetValue(kUser, u"big", std::u16string{u'v', static_cast<char16_t>(u'0' + i)},
                            RegistryValue::String(big));
    if (status.ok()) ++stored;
  }
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find("larger than 65536"), std::string::npos) << status.message();
  EXPECT_EQ(stored, 8);
  EXPECT_LE(FileSize(PathText::FromNative(HiveFile())).value_or(0), kLimit);
  // The refusal has to come before the file is replaced; otherwise the next load would set the
  // hive aside as damaged.
  EXPECT_FALSE(PathExists(PathText::FromNative(HiveFile() + ".corrupt")));
  EXPECT_EQ(store.GetValue(kUser, u"keep", u"small").value_or(RegistryValue()),
            RegistryValue::Number(7));
  // v7 was the last value accepted. The refused v8 must not linger in the store's own view either.
  EXPECT_TRUE(store.GetValue(kUser, u"big", u"v7").ok());
  EXPECT_FALSE(store.GetValue(kUser, u"big", u"v8").ok());

  // What a store of a larger limit wrote is too large here: set aside whole, read as empty.
  ASSERT_TRUE(Store().SetValue(kUser, u"big", u"v8", RegistryValue::String(big)).ok());
  // Read before the next call on the small store, because that call moves the file away.
  const std::string written = ReadWholeFile(PathText::FromNative(HiveFile())).value_or("");
  ASSERT_GT(written.size(), kLimit);
  // This store wrote "keep" itself, yet must now answer from the oversized file, which it reads as
  // empty.
  EXPECT_FALSE(store.KeyExists(kUser, u"keep").value_or(true));
  EXPECT_EQ(ReadWholeFile(PathText::FromNative(HiveFile() + ".corrupt")).value_or(""), written);
}

TEST_F(RegistryStoreTest, ConcurrentWritersLoseNothing) {
  // The key must exist before the threads start, since SetValue does not make it.
  ASSERT_TRUE(Store().CreateKey(kUser, u"k").ok());
  auto writer = [this](char16_t prefix) {
    // Each thread has its own store, so the two are kept apart only by what stores agree on
    // through the files. A writer that saved an outdated view of the hive would drop values of the
    // other.
    RegistryStore store = Store();
    for (uint32_t i = 0; i < 40; ++i) {
      // The name is the prefix, the units digit, then the tens digit: i = 37 under 'a' gives
      // "a73". The 40 names of a thread are distinct, so nothing is overwritten and 80 values must
      // remain.
      std::u16string name{prefix};
      name += static_cast<char16_t>(u'0' + i % 10);
      name += static_cast<char16_t>(u'0' + i / 10);
      EXPECT_TRUE(store.SetValue(kUser, u"k", name, RegistryValue::Number(i)).ok());
    }
  };
  std::thread first(writer, u'a');
  std::thread second(writer, u'b');
  first.join();
  second.join();
  RegistryStore store = Store();
  for (char16_t prefix : {u'a', u'b'}) {
    for (uint32_t i = 0; i < 40; ++i) {
      std::u16string name{prefix};
      name += static_cast<char16_t>(u'0' + i % 10);
      name += static_cast<char16_t>(u'0' + i / 10);
      EXPECT_EQ(store.GetValue(kUser, u"k", name).value_or({}), RegistryValue::Number(i));
    }
  }
}

// A batch's changes are one write: another store, and the file, see none of them until the
// commit, which puts them into the file as it is then (a key another program changed meanwhile
// keeps its change). A discarded batch writes nothing, nor does one that ends where it began.
TEST_F(RegistryStoreTest, BatchWritesItsChangesOnceAtTheCommit) {
  RegistryStore other = Store();
  ASSERT_TRUE(other.CreateKey(kUser, u"Theirs").ok());
  ASSERT_TRUE(other.CreateKey(kUser, u"Gone\\Below").ok());
  // The inode number tells whether the file was replaced: a write that renames a new file into
  // place changes it, while a skipped write leaves it alone.
  auto inode = [this] {
    struct stat info {};
    return ::stat(HiveFile().c_str(), &info) == 0 ? info.st_ino : 0;
  };
  RegistryStore store = Store();
  store.BeginBatch();
  ASSERT_TRUE(store.CreateKey(kUser, u"Mine\\Deep").ok());
  // Mine exists only as the parent made by the pending CreateKey above, so calls in a batch build
  // on one another.
  ASSERT_TRUE(store.SetValue(kUser, u"Mine", u"v", RegistryValue::Number(1)).ok());
  ASSERT_TRUE(store.DeleteTree(kUser, u"Gone").ok());
  ASSERT_TRUE(store.CreateKey(kUser, u"Flags", KeyLifetime::kVolatile).ok());
  EXPECT_FALSE(store.CreateKey(kUser, u"Flags\\Kept").ok());  // persistent below volatile
  // The batching store sees its own pending changes, while the other store still sees the state
  // before them.
  EXPECT_TRUE(store.KeyExists(kUser, u"Mine\\Deep").value_or(false));
  EXPECT_FALSE(store.KeyExists(kUser, u"Gone").value_or(true));
  EXPECT_FALSE(other.KeyExists(kUser, u"Mine").value_or(true));
  EXPECT_FALSE(other.KeyExists(kUser, u"Flags").value_or(true));
  EXPECT_TRUE(other.KeyExists(kUser, u"Gone\\Below").value_or(false));
  // This write lands while the batch is open. Had the commit saved the hive as it was at
  // BeginBatch, the value would be lost.
  ASSERT_TRUE(other.SetValue(kUser, u"Theirs", u"t", RegistryValue::String(u"meanwhile")).ok());
  // Taken after the other store's write, so the change checked below can only come from the
  // commit.
  const ino_t meanwhile = inode();
  ASSERT_TRUE(store.CommitBatch().ok());
  EXPECT_NE(inode(), meanwhile);
  RegistryStore fresh = Store();
  EXPECT_TRUE(fresh.KeyExists(kUser, u"Mine\\Deep").value_or(false));
  EXPECT_EQ(fresh.GetValue(kUser, u"Mine", u"v").value_or({}), RegistryValue::Number(1));
  EXPECT_FALSE(fresh.KeyExists(kUser, u"Gone").value_or(true));
  EXPECT_TRUE(fresh.KeyExists(kUser, u"Flags").value_or(false));
  EXPECT_EQ(fresh.GetValue(kUser, u"Theirs", u"t").value_or({}),
            RegistryValue::String(u"meanwhile"));

  // Baseline for both cases that must not write: the discarded batch and the batch with no net
  // change. The comparison at the end covers the two together.
  const ino_t committed = inode();
  store.BeginBatch();
  ASSERT_TRUE(store.CreateKey(kUser, u"Discarded").ok());
  store.DiscardBatch();
  EXPECT_FALSE(fresh.KeyExists(kUser, u"Discarded").value_or(true));
  store.BeginBatch();
  // Deletes the tree and rebuilds it with the same subkey and value, so the hive ends as it began
  // although three changes were made.
  ASSERT_TRUE(store.DeleteTree(kUser, u"Mine").ok());
  ASSERT_TRUE(store.CreateKey(kUser, u"Mine\\Deep").ok());
  ASSERT_TRUE(store.SetValue(kUser, u"Mine", u"v", RegistryValue::Number(1)).ok());
  ASSERT_TRUE(store.CommitBatch().ok());
  EXPECT_EQ(inode(), committed);
  EXPECT_TRUE(store.CommitBatch().ok());  // none open
}

// What a writer killed between writing its temporary file and renaming it left beside a hive's
// files goes at the next call on that hive; files of that pattern of another user, of another
// hive or of another name stay.
TEST_F(RegistryStoreTest, TemporaryFilesOfAKilledWriterGoAtTheNextCall) {
  // Makes the hive's folder and a real hive file, which the cleanup must leave in place.
  ASSERT_TRUE(Store().CreateKey(kUser, u"k").ok());
  // The key above is persistent, so the folder for volatile data may not exist yet.
  ASSERT_TRUE(
      CreateDirectories(PathText::FromNative(home_.Join("run")), NewEntries::kOwnerWritesOnly)
          .ok());
  // A leftover is the hive's file name, ".tmp" and six letters or digits, in either folder.
  const std::vector<std::string> stale = {"hives/HKEY_CURRENT_USER.reg.tmpAb3xYz",
                                          "run/HKEY_CURRENT_USER.volatile.reg.tmp0a9Zq1"};
  // Near misses: a suffix of three characters instead of six, a leftover of another hive, and an
  // ending that is not ".tmp" at all.
  std::vector<std::string> kept = {"hives/HKEY_CURRENT_USER.reg.tmpAb3",
                                   "hives/HKEY_CLASSES_ROOT.reg.tmpQw7Er2",
                                   "hives/HKEY_CURRENT_USER.reg.bak"};
  for (const auto& list : {stale, kept}) {
    for (const std::string& name : list) {
      ASSERT_TRUE(
          WriteWholeFile(PathText::FromNative(home_.Join(name)), "x", NewEntries::kOwnerWritesOnly)
              .ok())
          << name;
    }
  }
  // This name fits the pattern fully, so only its owner can save it.
  const std::string foreign = home_.Join("hives/HKEY_CURRENT_USER.reg.tmpFo4Re1");
  ASSERT_TRUE(
      WriteWholeFile(PathText::FromNative(foreign), "x", NewEntries::kOwnerWritesOnly).ok());
  // Giving a file away normally needs root. Without that right the file would still be ours and
  // rightly removed, so it is deleted here and the case left out.
  if (::chown(foreign.c_str(), 4242, 4242) == 0) {
    kept.push_back("hives/HKEY_CURRENT_USER.reg.tmpFo4Re1");
  } else {
    ::unlink(foreign.c_str());
  }
  // A plain read through a new store is enough to trigger the cleanup.
  EXPECT_TRUE(Store().KeyExists(kUser, u"k").value_or(false));
  for (const std::string& name : stale) EXPECT_FALSE(std::filesystem::exists(home_.Join(name)));
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(home_.Join(name)));
}

// Random operations against the store and a map model, compared after reopening; once call by
// call, once in batches between the checkpoints, where a reopened store sees the last commit's
// state until the batch is committed.
TEST_F(RegistryStoreTest, MatchesAModelUnderRandomOperations) {
  const uint32_t seed = 20240611;
  SCOPED_TRACE("seed " + std::to_string(seed));
  // Nested paths make creation of parents and deletion of subtrees matter; the folding below
  // handles ASCII only, which is enough for these names.
  const std::u16string keys[] = {u"Alpha", u"Alpha\\Beta", u"Gamma", u"Gamma\\Delta\\Eps"};
  const std::u16string names[] = {u"", u"One", u"two"};
  auto fold = [](std::u16string text) {
    for (char16_t& c : text) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return text;
  };
  using Model = std::map<std::u16string, std::map<std::u16string, RegistryValue>>;  // folded
  for (const bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "in batches" : "call by call");
    // Seeded anew for each pass. No draw depends on what the store answers, so both passes run the
    // same operations.
    std::mt19937 random(seed);
    auto pick = [&](const auto& options) { return options[random() % std::size(options)]; };
    // Raises about half of the lower-case letters, so the store keeps meeting the same key under
    // new spellings while the model uses the folded one.
    auto randomCase = [&](std::u16string text) {
      for (char16_t& c : text) {
        if (random() % 2 && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
      }
      return text;
    };
    // Each pass has its own hive folder, so the batched pass starts empty like its model.
    const std::string hives = home_.Join(batched ? "batched" : "hives");
    auto open = [&] { return RegistryStore({hives, home_.Join("run"), "boot-1"}); };
    // What a reopened store must show of the model.
    auto expectModel = [&](const Model& expected, int step) {
      // A copy, because operator[] is not available on a const map.
      Model model = expected;
      RegistryStore reopened = open();
      for (const std::u16string& checkKey : keys) {
        bool exists = model.count(fold(checkKey)) == 1;
        // The fallback !exists makes a failed call differ from either expected answer.
        ASSERT_EQ(reopened.KeyExists(kUser, checkKey).value_or(!exists), exists) << "step " << step;
        for (const std::u16string& checkName : names) {
          Result<RegistryValue> read = reopened.GetValue(kUser, checkKey, checkName);
          bool present = exists && model[fold(checkKey)].count(fold(checkName));
          ASSERT_EQ(read.ok(), present) << "step " << step;
          if (present) {
            EXPECT_EQ(*read, model[fold(checkKey)][fold(checkName)]);
          }
        }
      }
    };
    Model model;
    // The model as of the last checkpoint, which is what others may see while a batch is open.
    Model committed;
    RegistryStore store = open();
    if (batched) store.BeginBatch();
    for (int step = 1; step <= 240; ++step) {
      std::u16string key = pick(keys);
      std::u16string name = pick(names);
      switch (random() % 4) {
        case 0: {
          ASSERT_TRUE(store.CreateKey(kUser, randomCase(key)).ok());
          // Adds the parents the store makes by itself. For Gamma\Delta\Eps the cuts at 5 and 11
          // add "gamma" and "gamma\delta"; operator[] leaves entries that already exist, with
          // their values, as they are.
          for (size_t cut = key.find(u'\\'); cut != std::u16string::npos;
               cut = key.find(u'\\', cut + 1)) {
            model[fold(key.substr(0, cut))];
          }
          model[fold(key)];
          break;
        }
        case 1: {
          RegistryValue value = random() % 2 ? RegistryValue::Number(random())
                                             : RegistryValue::String(randomCase(u"vtext"));
          Status status = store.SetValue(kUser, randomCase(key), randomCase(name), value);
          // The write must succeed exactly when the key exists; the model changes only after a
          // success.
          ASSERT_EQ(status.ok(), model.count(fold(key)) == 1) << status.message();
          if (status.ok()) model[fold(key)][fold(name)] = value;
          break;
        }
        case 2: {
          Status status = store.DeleteValue(kUser, randomCase(key), randomCase(name));
          // The count comes first so that operator[] cannot add a missing key to the model.
          bool present = model.count(fold(key)) && model[fold(key)].count(fold(name));
          ASSERT_EQ(status.ok(), present) << status.message();
          if (present) model[fold(key)].erase(fold(name));
          break;
        }
        case 3: {
          Status status = store.DeleteTree(kUser, randomCase(key));
          ASSERT_EQ(status.ok(), model.count(fold(key)) == 1) << status.message();
          std::u16string top = fold(key);
          for (auto it = model.begin(); it != model.end();) {
            // The backslash in the prefix limits the match to real descendants: "alpha\beta" is
            // below "alpha", a sibling such as "alphabet" would not be.
            bool below = it->first == top || it->first.rfind(top + u"\\", 0) == 0;
            it = below ? model.erase(it) : std::next(it);
          }
          break;
        }
      }
      // Checkpoints come every 40 steps, six in the 240.
      if (step % 40 != 0) continue;
      if (batched) {
        // Before the commit a reopened store must still show the previous checkpoint; after it,
        // the check below expects all 40 steps at once.
        expectModel(committed, step);
        ASSERT_TRUE(store.CommitBatch().ok());
        store.BeginBatch();
      }
      expectModel(model, step);
      committed = model;
    }
  }
}

}  // namespace
}  // namespace velotrix::platform
