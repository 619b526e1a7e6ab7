/*
 * Runs the system queries against the machine at hand, so the tests check form, agreement between
 * fields and differences between calls rather than fixed machine data. The network test alone
 * changes the environment, and it puts the old value back.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <optional>
#include <thread>

namespace velotrix::platform {
namespace {

TEST(SystemInfo, UserAndSystem) {
  Result<std::string> user = UserName();
  ASSERT_TRUE(user.ok()) << user.message();
  EXPECT_FALSE(user->empty());
  Result<SystemVersion> version = GetSystemVersion();
  ASSERT_TRUE(version.ok()) << version.message();
  EXPECT_EQ(version->name, "Linux");
  EXPECT_GE(version->major, 3u);
}

TEST(SystemInfo, AdaptersCarryTheirMacText) {
  Result<std::vector<NetworkAdapter>> adapters = ListNetworkAdapters();
  ASSERT_TRUE(adapters.ok()) << adapters.message();
  // A machine with nothing but loopback gives an empty list, which passes too.
  for (const NetworkAdapter& adapter : *adapters) {
    SCOPED_TRACE(adapter.name);
    EXPECT_NE(adapter.name, "lo");
    char expected[18];
    std::snprintf(expected, sizeof expected, "%02X-%02X-%02X-%02X-%02X-%02X", adapter.address[0],
                  adapter.address[1], adapter.address[2], adapter.address[3], adapter.address[4],
                  adapter.address[5]);
    EXPECT_EQ(adapter.macText, expected);
    EXPECT_NE(adapter.description.find(adapter.name), std::string::npos);
  }
}

TEST(SystemInfo, NetworkAliveCanBeForcedForLoopbackTests) {
  // The value is copied because setenv may invalidate getenv's pointer; the optional tells an
  // unset variable from an empty one.
  std::optional<std::string> previous;
  if (const char* value = std::getenv("VELOTRIX_NETWORK_ALIVE")) previous = value;
  setenv("VELOTRIX_NETWORK_ALIVE", "1", 1);
  // EXPECT and not ASSERT: a failure must not return before the variable is restored.
  EXPECT_TRUE(IsNetworkAlive());
  if (previous) {
    setenv("VELOTRIX_NETWORK_ALIVE", previous->c_str(), 1);
  } else {
    unsetenv("VELOTRIX_NETWORK_ALIVE");
  }
}

TEST(SystemInfo, GuidsAreRandomVersionFour) {
  Result<Guid> first = NewGuid();
  Result<Guid> second = NewGuid();
  ASSERT_TRUE(first.ok() && second.ok());
  // data3 holds bytes 6 and 7, so its top digit is the version: 0x4A3F >> 12 is 4.
  EXPECT_EQ(first->data3 >> 12, 4);         // RFC 4122 version 4
  EXPECT_EQ(first->data4[0] & 0xC0, 0x80);  // RFC 4122 variant
  EXPECT_FALSE(first->data1 == second->data1 && first->data4 == second->data4);
}

TEST(SystemInfo, ThreadIdsDifferPerThread) {
  uint32_t mine = CurrentThreadId();
  uint32_t other = 0;
  // The join comes before `other` is read. The calling thread still lives, so its id cannot have
  // been reused.
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(other, 0u);
  EXPECT_NE(mine, other);
  EXPECT_NE(CurrentProcessId(), 0u);
}

TEST(SystemInfo, BootIdIsStable) {
  Result<std::string> boot = BootId();
  ASSERT_TRUE(boot.ok()) << boot.message();
  // 32 hex digits and 4 dashes; a newline left at the end would make it 37.
  EXPECT_EQ(boot->size(), 36u);
  EXPECT_EQ(BootId().value_or(""), *boot);
}

}  // namespace
}  // namespace velotrix::platform
