// velotrix-host's serving loop against a bus of the test's own: a line that comes during a burst
// of results is executed before the burst has been shown, and no result is lost or reordered.
#include "host_core.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace velotrix::host
