// What the benchmarks of the message caches and their writer threads share: a temporary account
// folder, the caches as the history files ask them, and a root that hands the writer threads the
// message caches only.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "db/history_db_links.h"
#include "stowbase/cache_data.h"
#include "stowbase/testing/null_cache_data.h"

namespace velotrix::bench {

// A temporary account folder as GBK path text, removed with its content.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    native_ = mkdtemp(pattern.data());
    text_ = native_;
    for (char& c : text_) {
      if (c == '/') c = '\\';
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(native_, ignored);
  }
  const std::string& Text() const { return text_; }

 private:
  std::string native_;
  std::string text_;
};

// The caches as the history files ask them; only the folder and the server time matter here.
class BenchLinks : public NullHistoryDBLinks {
 public:
  explicit BenchLinks(std::string folder) : folder_(std::move(folder)) {}
  std::string GetUserDataDir() override { return folder_; }
  std::string GetTempDir() override { return folder_; }
  int32_t GetUserID() override { return 1000; }
  bool IsStranger(int32_t) override { return false; }
  bool IsVisibleStranger(int32_t) override { return true; }

 private:
  std::string folder_;
};

// A root that hands the writer threads the two message caches (null: none) and nothing else.
class BenchRoot : public NullCacheData {
 public:
  void ReleaseAll() override {}
  void ReleaseLogOut() override {}
  int StartDBThreads() override { return 0; }
  void CloseAllDBs() override {}
  ICacheFriend* GetCacheFriend() override { return nullptr; }
  IBulletinMsg* GetBulletinMsg() override { return nullptr; }
  IChatRecord* GetChatRecord() override { return chats; }
  ICacheMyGroup* GetCacheMyGroup() override { return nullptr; }
  ICacheMyGroupMsg* GetCacheMyGroupMsg() override { return groupMsgs; }

  IChatRecord* chats = nullptr;
  ICacheMyGroupMsg* groupMsgs = nullptr;
};

}  // namespace velotrix::bench
