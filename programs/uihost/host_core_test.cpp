// velotrix-host's serving loop against a bus of the test's own: a line that comes during a burst
// of results is executed before the burst has been shown, and no result is lost or reordered; a
// wait for a result, whose time-out leaves out the compactions the data manager tells of.
#include "host_core.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "host_room.h"
#include "platform/clock.h"
#include "platform/testing/scoped_manual_clock.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/message_pump.h"

namespace velotrix::host {
namespace {

// Holds the results posted to the user interface; takes no requests.
class ResultBus final : public IMessagePump {
 public:
  void PostToUI(int type, const std::string& data) override {
    cache::Msg result;
    result.set_type(type);
    result.set_data(data);
    results_.push_back(pb::Serialize(result));
  }
  void PostNumber(int, uint32_t) override {}
  void Post(int, const std::string&) override {}
  bool PopUI(std::string* out) override {
    if (results_.empty()) return false;
    *out = std::move(results_.front());
    results_.pop_front();
    return true;
  }
  bool Pop(std::string*) override { return false; }
  void Release() override {}

 private:
  std::deque<std::string> results_;
};

// Lines that become available one by one: line i is there from the `availableAt[i]`-th look on
// (counting looks from 1); the input ends after the last.
class TypedLines final : public LineSource {
 public:
  TypedLines(std::vector<std::string> lines, std::vector<int> availableAt)
      : lines_(std::move(lines)), availableAt_(std::move(availableAt)) {}
  bool Next(std::string* line, bool* ended) override {
    ++looks_;
    *ended = next_ == lines_.size();
    if (*ended || looks_ < availableAt_[next_]) return false;
    *line = lines_[next_++];
    return true;
  }

 private:
  std::vector<std::string> lines_;
  std::vector<int> availableAt_;
  size_t next_ = 0;
  int looks_ = 0;
};

class HostCoreServe : public ::testing::Test {
 protected:
  HostCoreServe() { core_.Attach(&bus_, nullptr); }
  ~HostCoreServe() override { core_.Detach(); }

  // A burst of `count` results.
  void PostBurst(int count) {
    for (int i = 0; i < count; ++i) bus_.PostToUI(UICODE_EXIT_DONE, "");
  }
  // Serves `lines`: each line is printed as "> line" when executed.
  void Serve(TypedLines lines, bool stopAtFirstError = false) {
    core_.Serve(lines, stopAtFirstError, [this](const std::string& line) {
      core_.PrintLine("> " + line);
      if (line == "fail") core_.PrintError("failed");
      return line != "quit";
    });
  }
  // The printed lines without their times.
  std::vector<std::string> Printed() {
    std::vector<std::string> texts;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);)
      texts.push_back(line.substr(line.find(' ') + 1));
    return texts;
  }
  // Where `text` was printed; -1 when it was not.
  int IndexOf(const std::string& text) {
    const std::vector<std::string> texts = Printed();
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == text) return static_cast<int>(i);
    }
    return -1;
  }
  int ResultLines() {
    int count = 0;
    for (const std::string& text : Printed()) count += text.rfind("UICODE_EXIT_DONE", 0) == 0;
    return count;
  }

  // The process clock stands still: slices end at their count.
  velotrix::testing::ScopedManualClock clock_;
  std::ostringstream out_;
  std::ostringstream err_;
  ResultBus bus_;
  HostCore core_{out_, err_};
};

TEST_F(HostCoreServe, LineDuringABurstIsExecutedBeforeTheBurstIsShown) {
  constexpr int kBurst = 20 * static_cast<int>(kSliceResults);
  const struct {
    const char* what;
    int availableAt;  // the look from which the line is there
  } kCases[] = {
      {"waiting from the start", 1},
      {"typed after the first slice", 2},
      {"typed in the middle of the burst", 10},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    out_.str("");
    PostBurst(kBurst);
    Serve(TypedLines({"contacts"}, {c.availableAt}));
    // Within one slice of the look that found it, and long before the burst's last result.
    EXPECT_EQ(IndexOf("> contacts"), c.availableAt * static_cast<int>(kSliceResults));
    EXPECT_EQ(ResultLines(), kBurst);  // the rest is shown after it, none lost
  }
}

TEST_F(HostCoreServe, EndOfInputStillShowsEveryWaitingResult) {
  PostBurst(5 * static_cast<int>(kSliceResults) + 3);
  Serve(TypedLines({}, {}));
  EXPECT_EQ(ResultLines(), 5 * static_cast<int>(kSliceResults) + 3);
}

TEST_F(HostCoreServe, QuitOrAFirstErrorEndsTheRunBetweenSlices) {
  const struct {
    const char* line;
    bool stopAtFirstError;
  } kCases[] = {{"quit", false}, {"fail", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    out_.str("");
    PostBurst(10 * static_cast<int>(kSliceResults));
    Serve(TypedLines({c.line, "after"}, {1, 1}), c.stopAtFirstError);
    EXPECT_EQ(IndexOf("> after"), -1);
    EXPECT_LT(ResultLines(), 10 * static_cast<int>(kSliceResults));
    core_.Pump();  // the rest of the burst, before the next case
  }
}

// Results posted once the process clock reaches their time, as the Switch and the data manager
// would post them while the core waits: the core's pumps give the room its turns.
class ScheduledResults final : public HostRoom {
 public:
  struct Result {
    uint64_t atMs;  // after the start
    int code;
    std::string data;
  };
  ScheduledResults(ResultBus& bus, std::vector<Result> results)
      : bus_(bus),
        startMicros_(platform::MonotonicMicros()),
        due_(results.begin(), results.end()) {}
  void Poll() override {
    while (!due_.empty() &&
           platform::MonotonicMicros() >= startMicros_ + due_.front().atMs * 1000) {
      bus_.PostToUI(due_.front().code, due_.front().data);
      due_.pop_front();
    }
  }

 private:
  ResultBus& bus_;
  const uint64_t startMicros_;
  std::deque<Result> due_;
};

// The exit's wait for the Switch's answer: the time of each compaction the data manager tells of
// (started to ended) does not count against the time-out, however long it takes; the silence
// around it does, and an answer after it comes.
TEST_F(HostCoreServe, CompactionsTimeDoesNotCountAgainstAWait) {
  constexpr uint32_t kTimeoutMs = 10000;
  const struct {
    const char* what;
    std::vector<ScheduledResults::Result> results;
    HostCore::Waited waited;
    uint64_t endsAtMs;  // when the wait returns
  } kCases[] = {
      {"silence alone", {}, HostCore::Waited::kTimedOut, kTimeoutMs},
      {"the answer after a minute of compaction",
       {{2000, UICODE_COMPACTION_STARTED, "MsgDB.db"},
        {62000, UICODE_COMPACTION_ENDED, "MsgDB.db"},
        {69000, UICODE_EXIT_DONE, ""}},
       HostCore::Waited::kCame,
       69000},
      {"silence after two compactions",
       {{1000, UICODE_COMPACTION_STARTED, "MsgDB.db"},
        {31000, UICODE_COMPACTION_ENDED, "MsgDB.db"},
        {32000, UICODE_COMPACTION_STARTED, "groupmsg.db"},
        {52000, UICODE_COMPACTION_ENDED, "groupmsg.db"}},
       HostCore::Waited::kTimedOut,
       60000},
  };
  // Each wait of the core is a short look on a bus that does not signal: the clock runs with it.
  clock_.SetAutoAdvance(true);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ScheduledResults switchAndStore(bus_, c.results);
    HostCore core(out_, err_);
    core.Attach(&bus_, nullptr);
    core.AddRoom(&switchAndStore);
    const uint64_t start = platform::MonotonicMicros();
    EXPECT_EQ(core.WaitFor(UICODE_EXIT_DONE, kTimeoutMs), c.waited);
    const uint64_t tookMs = (platform::MonotonicMicros() - start) / 1000;
    // Within a look or two of the moment.
    EXPECT_GE(tookMs, c.endsAtMs);
    EXPECT_LE(tookMs, c.endsAtMs + 2 * BusWaiter::kUnsignalledPollMs);
    core.Detach();
  }
  clock_.SetAutoAdvance(false);
}

}  // namespace
}  // namespace velotrix::host
