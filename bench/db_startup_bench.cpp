// The start-up cost of the settings databases of an existing installation: opening sys.db,
// common.db and user.db through their access objects and loading every system cache's rows from
// sys.db, beside the bare open of the three files (the key derivation included wherever it runs).
// Run without VELOTRIX_DEBUG: with it the access objects echo every statement to stderr.
// Each runs keyed three ways: /0 every connection with the pass phrase (SQLCipher derives the key
// at its first statement, as before the process kept derived keys), /1 the first open of each file
// in a process (the keys derived and cached), /2 later opens (the cached keys), and for the three
// files /3 their first opens after their keys were derived at once. Side by side in one run,
// interleaved:
//   db_startup_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//     --benchmark_report_aggregates_only=true 2>/dev/null
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_main.h"
#include "db/common_db_access.h"
#include "db/sys_db_access.h"
#include "db/user_db_access.h"
#include "litesql/sqlite3_backend.h"
#include "litesql/testing/derived_keys.h"
#include "platform/deploy_settings.h"

namespace velotrix {
namespace {

// One installation in a temporary folder: the folder of sys.db and common.db and an account's
// folder for user.db, as GBK path text ending with "\".
class Installation {
 public:
  Installation() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dbstartup-XXXXXX").string();
    native_ = mkdtemp(pattern.data());
    std::filesystem::create_directories(native_ + "/users/10001");
    folder_ = Text(native_) + "\\";
    userFolder_ = Text(native_ + "/users/10001") + "\\";
  }
  ~Installation() {
    std::error_code ignored;
    std::filesystem::remove_all(native_, ignored);
  }
  const std::string& Folder() const { return folder_; }
  const std::string& UserFolder() const { return userFolder_; }

 private:
  static std::string Text(std::string native) {
    for (char& c : native) {
      if (c == '/') c = '\\';
    }
    return native;
  }
  std::string native_;
  std::string folder_;
  std::string userFolder_;
};

class BenchSysHost : public SysDBLinks {
 public:
  explicit BenchSysHost(std::string folder) : folder_(std::move(folder)) {}
  std::string GetSysDataDir() override { return folder_; }
  int32_t GetProductType() override { return 0; }
  std::optional<int32_t> GetInstallType() override { return 0; }

 private:
  std::string folder_;
};

class BenchCommonLinks : public CommonDBLinks {
 public:
  explicit BenchCommonLinks(std::string folder) : folder_(std::move(folder)) {}
  std::string GetCommonDataDir() override { return folder_; }
  int32_t GetProductType() override { return 0; }
  int32_t GetLanguage() override { return 2052; }
  int32_t GetInstallType() override { return 0; }
  int32_t GetUserID() override { return 10001; }
  std::string GetUserFolder() override { return folder_; }
  bool GetBusyAutoReply() override { return false; }
  bool GetQuickReply() override { return false; }
  void ClearQuickReply() override {}

 private:
  std::string folder_;
};

class BenchUserLinks : public UserDBLinks {
 public:
  explicit BenchUserLinks(std::string folder) : folder_(std::move(folder)) {}
  std::string GetUserDataDir() override { return folder_; }
  int32_t GetInstallType() override { return 0; }
  std::string GetUserEmotionFolder() override { return folder_; }

 private:
  std::string folder_;
};

// What the system caches load when the cache root preloads them.
void LoadSystemCaches(CSysDBAccess& sys) {
  ServerRecord server;
  std::map<int32_t, HeadImageInfo> statuses;
  SystemSettingRecord setting;
  int32_t installType = 0;
  benchmark::DoNotOptimize(sys.LoadServer(server));
  benchmark::DoNotOptimize(sys.LoadLoginStatuses(statuses));
  benchmark::DoNotOptimize(sys.LoadSystemSetting(setting));
  benchmark::DoNotOptimize(sys.GetConfigInstallType(installType));

  std::string debugPath, releasePath;
  int32_t codeStyle = 0;
  benchmark::DoNotOptimize(sys.LoadSkinPaths(debugPath, releasePath, codeStyle, 2052));
  std::map<int32_t, QZUrlRecord> urls;
  benchmark::DoNotOptimize(sys.LoadQZUrls(urls, 2052));
  std::map<int32_t, EmotionInfo> emotions;
  benchmark::DoNotOptimize(sys.LoadSysEmotions(emotions));
  std::map<int32_t, HeadImageInfo> headImages;
  benchmark::DoNotOptimize(sys.LoadSysHeadImages(headImages));
  std::map<int32_t, HotKeyRecord> hotKeys;
  benchmark::DoNotOptimize(sys.LoadSysHotKeys(hotKeys));
  std::map<int32_t, PlatformLoginRecord> platformMap;
  std::vector<PlatformLoginRecord> platformList;
  benchmark::DoNotOptimize(sys.LoadPlatformMap(platformMap));
  benchmark::DoNotOptimize(sys.LoadPlatformList(platformList));
  std::map<int32_t, HeadImageInfo> groupTypes;
  benchmark::DoNotOptimize(sys.LoadGroupTypes(groupTypes));
  std::vector<std::u16string> words;
  benchmark::DoNotOptimize(sys.LoadSensitiveWords(words));
  RenewerRecord renewer;
  benchmark::DoNotOptimize(sys.LoadRenewerRecord(renewer));

  int32_t limit = 0;
  std::string url;
  benchmark::DoNotOptimize(sys.GetConfigFriendMax(limit));
  benchmark::DoNotOptimize(sys.GetConfigUserGroupMax(limit));
  benchmark::DoNotOptimize(sys.GetConfigRecentMax(limit));
  benchmark::DoNotOptimize(sys.GetConfigBlackMax(limit));
  benchmark::DoNotOptimize(sys.GetConfigGroupUserMax(limit));
  benchmark::DoNotOptimize(sys.GetConfigCGroupMax(limit));
  benchmark::DoNotOptimize(sys.GetConfigAddGroupMax(limit));
  benchmark::DoNotOptimize(sys.GetConfigPicHeight(limit));
  benchmark::DoNotOptimize(sys.GetConfigPicWeight(limit));
  benchmark::DoNotOptimize(sys.GetConfigFaceUploadUrl(url));
  benchmark::DoNotOptimize(sys.GetConfigFaceDownloadUrl(url));
}

struct Fixture {
  Fixture()
      : sysHost(std::make_shared<BenchSysHost>(installation.Folder())),
        commonLinks(std::make_shared<BenchCommonLinks>(installation.Folder())),
        userLinks(std::make_shared<BenchUserLinks>(installation.UserFolder())) {
    if (std::getenv("VELOTRIX_CONF") == nullptr) {
      setenv("VELOTRIX_CONF", VELOTRIX_SOURCE_DIR "/velotrix.conf", 1);
      platform::ReloadDeploySettingsForTesting();
    }
    // The first start: the three files are created with their defaults.
    CSysDBAccess sys(sysHost);
    CCommonDBAccess common(commonLinks);
    CUserDBAccess user(userLinks);
    if (sys.GetDatabase() == nullptr || !common.Open() || !user.Open()) {
      std::abort();
    }
  }

  Installation installation;
  std::shared_ptr<BenchSysHost> sysHost;
  std::shared_ptr<BenchCommonLinks> commonLinks;
  std::shared_ptr<BenchUserLinks> userLinks;
};

enum KeyMode { kPassphrase = 0, kFirstOpen = 1, kLaterOpen = 2, kDerivedAtOnce = 3 };

// The connection texts of the three files.
std::vector<std::string> ThreeFiles(const Fixture& fixture) {
  return {db::BuildConnectionText(fixture.installation.Folder(), u"sys.db"),
          db::BuildConnectionText(fixture.installation.Folder(), u"common.db"),
          db::BuildConnectionText(fixture.installation.UserFolder(), u"user.db")};
}

// Keys a benchmark's connections as its argument says: `open` is one iteration's work, run once
// before the loop so that later opens find the keys cached.
class Keying {
 public:
  // `files`: the connection texts whose keys kDerivedAtOnce derives at once before the opens.
  Keying(benchmark::State& state, const std::function<void()>& open,
         std::vector<std::string> files = {})
      : mode_(static_cast<KeyMode>(state.range(0))), files_(std::move(files)) {
    static const char* const kLabels[] = {"pass phrase", "first open", "later opens",
                                          "first open, keys derived at once"};
    state.SetLabel(kLabels[mode_]);
    if (mode_ == kPassphrase) passphrase_.emplace();
    if (mode_ == kLaterOpen) open();
  }
  // At the start of every iteration.
  void Next() const {
    if (mode_ == kFirstOpen || mode_ == kDerivedAtOnce) litesql::testing::ForgetDerivedKeys();
    if (mode_ == kDerivedAtOnce) litesql::DeriveKeysAtOnce(files_);
  }

 private:
  KeyMode mode_;
  std::vector<std::string> files_;
  std::optional<litesql::testing::ScopedPassphraseKeying> passphrase_;
};

// Opening each file and running its first statement, which derives the key; no schema check.
void BM_BareOpenOfThreeFiles(benchmark::State& state) {
  Fixture fixture;
  const std::vector<std::string> connections = ThreeFiles(fixture);
  const auto open = [&] {
    for (const std::string& connection : connections) {
      litesql::Database database("sqlite3", connection);
      benchmark::DoNotOptimize(database.query("SELECT count(*) FROM sqlite_master"));
    }
  };
  const Keying keying(state, open, connections);
  for (auto _ : state) {
    keying.Next();
    open();
  }
}
BENCHMARK(BM_BareOpenOfThreeFiles)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The whole start-up: the three access objects open their files (schema check included) and the
// system caches load their rows.
void BM_StartupOfThreeFiles(benchmark::State& state) {
  Fixture fixture;
  const auto open = [&] {
    CSysDBAccess sys(fixture.sysHost);
    LoadSystemCaches(sys);
    CCommonDBAccess common(fixture.commonLinks);
    benchmark::DoNotOptimize(common.Open());
    CUserDBAccess user(fixture.userLinks);
    benchmark::DoNotOptimize(user.Open());
  };
  const Keying keying(state, open, ThreeFiles(fixture));
  for (auto _ : state) {
    keying.Next();
    open();
  }
}
BENCHMARK(BM_StartupOfThreeFiles)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// sys.db alone: its bare open beside its access object's open with every system cache's loads.
void BM_BareOpenOfSysDB(benchmark::State& state) {
  Fixture fixture;
  const std::string connection = db::BuildConnectionText(fixture.installation.Folder(), u"sys.db");
  const auto open = [&] {
    litesql::Database database("sqlite3", connection);
    benchmark::DoNotOptimize(database.query("SELECT count(*) FROM sqlite_master"));
  };
  const Keying keying(state, open);
  for (auto _ : state) {
    keying.Next();
    open();
  }
}
BENCHMARK(BM_BareOpenOfSysDB)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_StartupOfSysDB(benchmark::State& state) {
  Fixture fixture;
  const auto open = [&] {
    CSysDBAccess sys(fixture.sysHost);
    LoadSystemCaches(sys);
  };
  const Keying keying(state, open);
  for (auto _ : state) {
    keying.Next();
    open();
  }
}
BENCHMARK(BM_StartupOfSysDB)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The loads alone, on an open sys.db.
void BM_SystemCacheLoads(benchmark::State& state) {
  Fixture fixture;
  CSysDBAccess sys(fixture.sysHost);
  for (auto _ : state) LoadSystemCaches(sys);
}
BENCHMARK(BM_SystemCacheLoads)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velotrix

VELOTRIX_BENCHMARK_MAIN();
