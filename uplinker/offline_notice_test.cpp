#include "offline_notice.h"

#include <gtest/gtest.h>

namespace velotrix {
namespace {

TEST(OfflineNotice, ThresholdsByHowTheConnectionWasLost) {
  constexpr int kDown = kOfflineNetworkDown;
  constexpr int kUnreachable = kOfflineServerUnreachable;
  const struct {
    int state;
    uint32_t elapsedMs;
    bool shortPosted;
    bool longPosted;
    int netStatus;
    bool postShort;
    bool postLong;
    int newNetStatus;
  } cases[] = {
      // Network down: the short notice at once, the long one after an hour.
      {kDown, 0, false, false, 2, true, false, 1},
      {kDown, 3599999, false, false, 2, true, false, 1},
      {kDown, 5000, true, false, 1, false, false, -1},
      {kDown, 3600000, true, false, 1, false, true, -1},
      {kDown, 3600000, true, true, 1, false, false, -1},
      // Server unreachable: reconnecting status first, notices later.
      {kUnreachable, 0, false, false, 2, false, false, 4},
      {kUnreachable, 29999, false, false, 2, false, false, 4},
      {kUnreachable, 29999, false, false, 1, false, false, -1},
      {kUnreachable, 30000, false, false, 2, false, false, -1},
      {kUnreachable, 30001, false, false, 4, true, false, 1},
      {kUnreachable, 89999, false, false, 4, true, false, 1},
      {kUnreachable, 89999, true, false, 1, false, false, -1},
      {kUnreachable, 90000, false, false, 4, false, false, -1},
      {kUnreachable, 3600000, true, false, 1, false, false, -1},
      {kUnreachable, 3600001, true, false, 1, false, true, -1},
      {kUnreachable, 3600001, true, true, 1, false, false, -1},
      // No loss watched.
      {0, 40000, false, false, 2, false, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << c.state << " at " << c.elapsedMs << " ms");
    OfflineCheck check;
    check.offlineState = c.state;
    check.elapsedMs = c.elapsedMs;
    check.shortPosted = c.shortPosted;
    check.longPosted = c.longPosted;
    check.netStatus = c.netStatus;
    const OfflineAction action = DecideOfflineNotice(check);
    EXPECT_EQ(action.postShort, c.postShort);
    EXPECT_EQ(action.postLong, c.postLong);
    EXPECT_EQ(action.newNetStatus, c.newNetStatus);
  }
}

}  // namespace
}  // namespace velotrix
