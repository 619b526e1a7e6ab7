// Test vocabulary of the sys.db access object: a fresh folder with deployment settings of its own
// (known hosts, the development pass phrase), links whose edition numbers the test set, and
// verbs to open, reopen and look into the file. For tests only; one thread.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/sys_db_access.h"
#include "litesql/testing/test_support.h"
#include "platform/deploy_settings.h"

namespace velotrix::testing {

// The hosts the defaults take in these tests.
inline constexpr std::pair<std::string_view, std::string_view> kTestHosts[] = {
    {"sysdb_login_host", "login.cn.test"},
    {"sysdb_login_host_internal", "login.int.test"},
    {"sysdb_login_host_en", "login.en.test"},
    {"sysdb_web_host", "web.cn.test"},
    {"sysdb_web_host_internal", "web.int.test"},
    {"sysdb_web_host_en", "web.en.test"},
    {"sysdb_image_host", "img.cn.test"},
    {"sysdb_image_host_en", "img.en.test"},
    {"sysdb_site_host", "site.cn.test"},
    {"sysdb_site_host_en_cn", "site.encn.test"},
    {"sysdb_site_host_en", "site.en.test"},
    {"sysdb_platform_zelcn_member_host", "member.zelcn.test"},
    {"sysdb_platform_zelcn_main_host", "www.zelcn.test"},
    {"sysdb_platform_pexo_host", "www.pexo.test"},
    {"sysdb_platform_rindal_host", "www.rindal.test"},
    {"sysdb_platform_tesk_office_host", "office.tesk.test"},
    {"sysdb_platform_tesk_main_host", "www.tesk.test"},
    {"sysdb_platform_norvaldqz_password_host", "password.norvaldqz.test"},
    {"sysdb_platform_zelmar_member_host", "member.zelmar.test"},
    {"sysdb_platform_zelmar_login_host", "login.zelmar.test"},
    {"sysdb_platform_zelmar_main_host", "www.zelmar.test"},
};

// The links of the cache root as a test sets them. Counts the folder requests (one per open).
class FakeSysDBLinks : public SysDBLinks {
 public:
  std::string GetSysDataDir() override {
    ++folderRequests;
    return folder;
  }
  int32_t GetProductType() override { return productType; }
  std::optional<int32_t> GetInstallType() override { return installType; }

  std::string folder;  // GBK, ending with "\"
  int32_t productType = 0;
  std::optional<int32_t> installType = 0;
  int folderRequests = 0;
};

// Points VELOTRIX_CONF at a settings file with the test hosts for its lifetime.
class ScopedTestSettings {
 public:
  explicit ScopedTestSettings(const litesql::testing::TempDir& dir) {
    if (const char* previous = std::getenv("VELOTRIX_CONF")) previous_ = previous;
    const std::string conf = dir.File("velotrix.conf");
    std::ofstream out(conf);
    out << "db_passphrase = 57204836\n";
    for (const auto& [key, host] : kTestHosts) out << key << " = " << host << "\n";
    out.close();
    setenv("VELOTRIX_CONF", conf.c_str(), 1);
    platform::ReloadDeploySettingsForTesting();
  }
  ~ScopedTestSettings() {
    if (previous_) {
      setenv("VELOTRIX_CONF", previous_->c_str(), 1);
    } else {
      unsetenv("VELOTRIX_CONF");
    }
    platform::ReloadDeploySettingsForTesting();
  }
  ScopedTestSettings(const ScopedTestSettings&) = delete;
  ScopedTestSettings& operator=(const ScopedTestSettings&) = delete;

 private:
  std::optional<std::string> previous_;
};

class SysDBTest : public ::testing::Test {
 protected:
  SysDBTest() : settings_(dir_), links_(std::make_shared<FakeSysDBLinks>()) {
    links_->folder = litesql::testing::PathText(dir_.native()) + "\\";
  }

  // Opens sys.db of the test folder under a product type; the install type follows it, as the
  // system cache would read it from fresh defaults.
  CSysDBAccess& Open(int32_t productType = 0) {
    links_->productType = productType;
    links_->installType = productType;
    return Reopen();
  }
  // Closes the file and opens it again (a restart), keeping the links' numbers.
  CSysDBAccess& Reopen() {
    access_.reset();
    access_ = std::make_unique<CSysDBAccess>(links_);
    return *access_;
  }
  CSysDBAccess& Access() { return *access_; }
  const litesql::Database& Db() { return *access_->GetDatabase(); }

  void Execute(const std::string& sql, const litesql::Params& params = {}) {
    Db().execute(sql, params);
  }
  int Count(std::string_view table) {
    return std::stoi(Db().query("SELECT count(*) FROM " + std::string(table))[0][0]);
  }
  std::string Text(const std::string& sql) {
    const litesql::Records rows = Db().query(sql);
    return rows.empty() ? std::string() : rows[0][0];
  }

  litesql::testing::TempDir dir_;
  ScopedTestSettings settings_;
  std::shared_ptr<FakeSysDBLinks> links_;
  std::unique_ptr<CSysDBAccess> access_;
};

}  // namespace velotrix::testing
