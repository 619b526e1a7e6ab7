/*
 * Checks the offline decision in two ways. A table gives exact inputs and results on both sides of
 * the thresholds, and a sweep then starts from sampled times and requires one unchanged decision
 * up to the next threshold. The sweep ties the two functions together: a bound moved in only one
 * of them can make it fail.
 */
#include "offline_notice.h"

#include <gtest/gtest.h>

namespace velotrix {
namespace {

TEST(OfflineNotice, ThresholdsByHowTheConnectionWasLost) {
  constexpr int kDown = kOfflineNetworkDown;
  constexpr int kUnreachable = kOfflineServerUnreachable;
  // In each row the first five values go in and the last three are expected out, with -1 for a net
  // status left alone.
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

// The worker sleeps from one threshold to the next: between them no decision may change, for any
// state of the loss, and past the last one none does.
TEST(OfflineNotice, NoDecisionChangesBeforeTheNextThreshold) {
  // OfflineAction has no operator==, so its fields are compared one by one; a field added there
  // must be added here too.
  auto same = [](const OfflineAction& a, const OfflineAction& b) {
    return a.postShort == b.postShort && a.postLong == b.postLong &&
           a.newNetStatus == b.newNetStatus;
  };
  // Points on and beside each threshold, some well inside the ranges, and the largest uint32_t.
  const uint32_t probes[] = {0,       1,       29999,   30000,      30001,   30002,
                             60000,   89999,   90000,   90001,      3599999, 3600000,
                             3600001, 3600002, 7200000, 4294967295u};
  for (int state : {0, kOfflineNetworkDown, kOfflineServerUnreachable}) {
    for (int netStatus : {1, 2, 4}) {
      for (uint32_t from : probes) {
        SCOPED_TRACE(::testing::Message()
                     << "state " << state << " status " << netStatus << " from " << from << " ms");
        const uint32_t next = NextOfflineThresholdMs(from);
        // A threshold not later than `from` would put `limit` below it, and the loop over the
        // probes would then compare nothing.
        if (next != 0) {
          ASSERT_GT(next, from);
        }
        // The last millisecond the decision must hold for. From 30001 the next threshold is 90000,
        // so the limit is 89999 and the probes 30002, 60000 and 89999 must agree with the first
        // decision.
        const uint32_t limit = next == 0 ? 4294967295u : next - 1;
        // Both posted flags stay false, so a notice that is due shows at every time in its range;
        // a set flag would hide a change.
        OfflineCheck check;
        check.offlineState = state;
        check.netStatus = netStatus;
        check.elapsedMs = from;
        const OfflineAction first = DecideOfflineNotice(check);
        for (uint32_t at : probes) {
          if (at < from || at > limit) continue;
          check.elapsedMs = at;
          EXPECT_TRUE(same(DecideOfflineNotice(check), first)) << "changed at " << at << " ms";
        }
        // Checked apart from the probes, so the end of the range is covered even if the list lacks
        // it.
        check.elapsedMs = limit;
        EXPECT_TRUE(same(DecideOfflineNotice(check), first)) << "changed at " << limit << " ms";
      }
    }
  }
  // The sweep would accept a threshold that comes too early, so the first one and the end of the
  // list are fixed here.
  EXPECT_EQ(NextOfflineThresholdMs(0), 30000u);
  EXPECT_EQ(NextOfflineThresholdMs(3600001), 0u);
}

}  // namespace
}  // namespace velotrix
