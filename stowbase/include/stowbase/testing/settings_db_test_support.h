// Test vocabulary of the common.db and user.db access objects: fake links, fixtures that open
// the file in a fresh folder and reopen it, row counts, fault injection through SQLite triggers,
// the number of connections the process holds to a file, and concurrent first calls of a getter.
// For tests only; one thread, except InstancesOfConcurrentFirstCalls.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/common_db_access.h"
#include "db/user_db_access.h"
#include "litesql/datasource.h"
#include "litesql/testing/test_support.h"

namespace velotrix::testing {

// The folder of a temporary directory as the access objects receive it: GBK text ending in "\".
inline std::string FolderText(const litesql::testing::TempDir& dir) {
  return litesql::testing::PathText(dir.native()) + "\\";
}

// How many descriptors of this process are open on the file: one per SQLite connection.
inline int OpenDescriptorsOf(const std::string& nativeFile) {
  char resolved[PATH_MAX];
  if (realpath(nativeFile.c_str(), resolved) == nullptr) return 0;
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  while (dirent* entry = readdir(fds)) {
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0) continue;
    if (std::string(target, static_cast<size_t>(length)) == resolved) ++count;
  }
  closedir(fds);
  return count;
}

// Makes every INSERT into `table` whose `column` equals `value` fail, as a full disk would.
inline void FailInsertsWhere(const litesql::Database& db, const std::string& table,
                             const std::string& column, int value) {
  db.execute("CREATE TRIGGER injected_fault BEFORE INSERT ON " + table + " WHEN NEW." + column +
             " = " + std::to_string(value) + " BEGIN SELECT RAISE(ABORT, 'injected fault'); END");
}

// The instances `getInstance` returns to `threads` threads that call it at the same moment.
template <class GetInstance>
auto InstancesOfConcurrentFirstCalls(GetInstance getInstance, size_t threads = 8) {
  std::atomic<bool> go{false};
  std::vector<decltype(getInstance())> seen(threads);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < threads; ++i) {
    callers.emplace_back([&, i] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      seen[i] = getInstance();
    });
  }
  go.store(true, std::memory_order_release);
  for (std::thread& caller : callers) caller.join();
  return seen;
}

template <class Row>
int RowCount(const litesql::Database& db, const litesql::Expr& condition = litesql::Expr()) {
  return litesql::select<Row>(db, condition).count();
}

// ---- user.db ----

class FakeUserDBLinks : public UserDBLinks {
 public:
  std::string GetUserDataDir() override { return folder; }
  int32_t GetInstallType() override { return installType; }
  std::string GetUserEmotionFolder() override { return emotionFolder; }

  std::string folder;
  int32_t installType = 0;
  std::string emotionFolder;
};

class UserDBTest : public ::testing::Test {
 protected:
  UserDBTest() : links_(std::make_shared<FakeUserDBLinks>()) { links_->folder = FolderText(dir_); }
  // Opens in SetUp, so a file that cannot be opened skips the test body instead of crashing it.
  void SetUp() override { Reopen(); }

  // A restart: the instance is released (VACUUM, close) and a new one opens the file again.
  void Reopen() {
    if (access_ != nullptr) CUserDBAccess::ReleaseInstance(access_.get());
    access_ = std::make_unique<CUserDBAccess>(links_);
    ASSERT_TRUE(access_->Open());
    access_->GetDatabase()->verbose = false;
  }
  const UserDatabase::UserDB& Db() { return *access_->GetDatabase(); }
  std::string DbFile() const { return dir_.File("user.db"); }

  litesql::testing::TempDir dir_;
  std::shared_ptr<FakeUserDBLinks> links_;
  std::unique_ptr<CUserDBAccess> access_;
};

// ---- common.db ----

class FakeCommonDBLinks : public CommonDBLinks {
 public:
  std::string GetCommonDataDir() override { return folder; }
  int32_t GetProductType() override { return productType; }
  int32_t GetLanguage() override { return language; }
  int32_t GetInstallType() override { return installType; }
  int32_t GetUserID() override { return userId; }
  std::string GetUserFolder() override { return userFolder; }
  bool GetBusyAutoReply() override { return busyAutoReply; }
  bool GetQuickReply() override { return quickReply; }
  void ClearQuickReply() override {
    quickReply = false;
    ++quickReplyClears;
  }
  uint32_t GetVolumeSerial() override { return volumeSerial; }
  std::u16string GetWindowsUserName() override { return windowsUserName; }
  std::u16string GetDocumentsFolder() override { return documents; }
  std::u16string GetExeDir() override { return exeDir; }

  std::string folder;
  int32_t productType = 0;
  int32_t language = 2052;
  int32_t installType = 0;
  int32_t userId = 1001;
  std::string userFolder = "\\data\\users\\alice\\";
  bool busyAutoReply = true;
  bool quickReply = true;
  int quickReplyClears = 0;
  uint32_t volumeSerial = 0x1234ABCD;
  std::u16string windowsUserName = u"alice";
  std::u16string documents = u"\\home\\alice\\Documents";
  std::u16string exeDir = u"\\opt\\vtx\\bin\\";
};

class CommonDBTest : public ::testing::Test {
 protected:
  CommonDBTest() : links_(std::make_shared<FakeCommonDBLinks>()) {
    links_->folder = FolderText(dir_);
  }
  // Opens in SetUp, so a file that cannot be opened skips the test body instead of crashing it.
  void SetUp() override { Reopen(); }

  // A restart: the instance is dropped (closing the file) and a new one opens it again.
  void Reopen() {
    access_.reset();
    access_ = std::make_unique<CCommonDBAccess>(links_);
    ASSERT_TRUE(access_->Open());
    access_->GetDatabase()->verbose = false;
  }
  const CommonDatabase::CommonDB& Db() { return *access_->GetDatabase(); }
  std::string DbFile() const { return dir_.File("common.db"); }

  litesql::testing::TempDir dir_;
  std::shared_ptr<FakeCommonDBLinks> links_;
  std::unique_ptr<CCommonDBAccess> access_;
};

}  // namespace velotrix::testing
