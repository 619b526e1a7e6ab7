#include "parked_frames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/wait_until.h"
#include "public/text_join.h"

namespace velotrix {
namespace {

// The store's room as the test hands it out: each Give lets one room wait return; a wait also
// ends when its give-up check says so (looked at every millisecond, as the store looks at its
// own every poll).
class Room {
 public:
  void Wait(const std::function<bool()>& giveUp) {
    std::unique_lock<std::mutex> lock(lock_);
    ++waiting_;
    while (tokens_ == 0 && !giveUp()) changed_.wait_for(lock, std::chrono::milliseconds(1));
    if (tokens_ > 0) --tokens_;
    --waiting_;
  }
  void Give(int tokens = 1) {
    std::lock_guard<std::mutex> guard(lock_);
    tokens_ += tokens;
    changed_.notify_all();
  }
  int Waiting() {
    std::lock_guard<std::mutex> guard(lock_);
    return waiting_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int tokens_ = 0;
  int waiting_ = 0;
};

// What the handler was given, in order, with the session-end flag of each.
class Handed {
 public:
  void Add(const ParkedFrame& frame, bool sessionEnds) {
    std::lock_guard<std::mutex> guard(lock_);
    frames_.push_back(frame.text + (sessionEnds ? " (end)" : ""));
  }
  std::vector<std::string> Frames() {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_;
  }
  size_t Count() { return Frames().size(); }

 private:
  std::mutex lock_;
  std::vector<std::string> frames_;
};

ParkedFrame Frame(const std::string& text) { return {text, std::string()}; }

// Frames of one size: a cap of `n` of them parks n and holds the next.
constexpr size_t kFrameText = 36;
std::string Sized(int k) {
  std::string text = JoinText("f", k);
  text.resize(kFrameText, '.');
  return text;
}
constexpr size_t kSizedBytes = kFrameText + kParkedFrameEntryBytes;

class ParkedFramesTest : public ::testing::Test {
 protected:
  Room room_;
  Handed handed_;
  ParkedFrames::Handler handler_ = [this](const ParkedFrame& frame, bool sessionEnds) {
    handed_.Add(frame, sessionEnds);
    return true;
  };
  ParkedFrames::RoomWait roomWait_ = [this](const std::function<bool()>& giveUp) {
    room_.Wait(giveUp);
  };
};

// Frames leave in the order they came, one per room given, and the oldest counts as parked until
// its handler is done: nothing behind it is handed over, or seen as passing it, meanwhile.
TEST_F(ParkedFramesTest, FramesAreHandedInOrderAndTheOldestLeavesOnlyOnceHandled) {
  std::mutex inHandler;
  std::unique_lock<std::mutex> holdHandler(inHandler, std::defer_lock);
  std::atomic<int> entered{0};
  ParkedFrames parked(
      [&](const ParkedFrame& frame, bool sessionEnds) {
        ++entered;
        std::lock_guard<std::mutex> wait(inHandler);
        handed_.Add(frame, sessionEnds);
        return true;
      },
      roomWait_);
  EXPECT_TRUE(parked.IsEmpty());
  for (const char* text : {"a", "b", "c"}) parked.Park(Frame(text), {});
  ASSERT_TRUE(testing::WaitUntil([&] { return room_.Waiting() == 1; }));
  EXPECT_EQ(parked.Count(), 3u);
  EXPECT_EQ(parked.Bytes(), 3 * (1 + kParkedFrameEntryBytes));

  holdHandler.lock();
  room_.Give();
  ASSERT_TRUE(testing::WaitUntil([&] { return entered.load() == 1; }));
  // In the handler: still parked, and a frame read now goes behind.
  EXPECT_EQ(parked.Count(), 3u);
  EXPECT_FALSE(parked.IsEmpty());
  parked.Park(Frame("d"), {});
  holdHandler.unlock();
  ASSERT_TRUE(testing::WaitUntil([&] { return handed_.Count() == 1 && room_.Waiting() == 1; }));
  EXPECT_EQ(parked.Count(), 3u);

  room_.Give(3);
  ASSERT_TRUE(testing::WaitUntil([&] { return parked.IsEmpty(); }));
  EXPECT_EQ(handed_.Frames(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(parked.Bytes(), 0u);
}

// At the cap the parking thread stops the reader until a frame is handed over; a reader told to
// give up (the connection stops) parks its frame all the same, beyond the cap, and nothing is lost.
TEST_F(ParkedFramesTest, ReaderAtTheCapWaitsForAHandOverOrUntilItGivesUp) {
  testing::ScopedManualClock clock;
  ParkedFrames parked(handler_, roomWait_, 2 * kSizedBytes);
  parked.Park(Frame(Sized(0)), {});
  parked.Park(Frame(Sized(1)), {});
  ASSERT_TRUE(testing::WaitUntil([&] { return room_.Waiting() == 1; }));

  std::atomic<bool> stopping{false};
  std::atomic<int> parkedByReader{0};
  const int asleep = clock.Clock().BlockedThreads();
  std::thread reader([&] {
    for (int k = 2; k < 4; ++k) {
      parked.Park(Frame(Sized(k)), [&] { return stopping.load(); });
      ++parkedByReader;
    }
  });
  ASSERT_TRUE(clock.AwaitBlocked(asleep + 1));
  clock.AdvanceMs(5 * kParkedFrameGiveUpPollMs);  // asks again, and waits on
  ASSERT_TRUE(clock.AwaitBlocked(asleep + 1));
  EXPECT_EQ(parkedByReader.load(), 0);
  EXPECT_EQ(parked.Count(), 2u);

  room_.Give();  // one handed over: one parked in its place, the next waits again
  ASSERT_TRUE(testing::WaitUntil([&] { return parkedByReader.load() == 1; }));
  ASSERT_TRUE(clock.AwaitBlocked(asleep + 1));
  EXPECT_EQ(parked.Count(), 2u);
  EXPECT_LE(parked.Bytes(), 2 * kSizedBytes);

  stopping = true;
  // It may ask before it sleeps again, or after: the clock moves on until it has asked.
  ASSERT_TRUE(testing::WaitUntil([&] {
    clock.AdvanceMs(kParkedFrameGiveUpPollMs);
    return parkedByReader.load() == 2;
  }));
  reader.join();
  EXPECT_EQ(parked.Count(), 3u);
  room_.Give(3);
  ASSERT_TRUE(testing::WaitUntil([&] { return parked.IsEmpty(); }));
  EXPECT_EQ(handed_.Frames(), (std::vector<std::string>{Sized(0), Sized(1), Sized(2), Sized(3)}));
}

// A session end hands every parked frame over at once, in order, flagged, without waiting for
// room, and waits for the last; a frame parked after it belongs to the next session and waits for
// room again. A reader waiting at the cap lets go at the end too.
TEST_F(ParkedFramesTest, SessionEndHandsEveryFrameOverWithoutRoomAndTheNextSessionWaitsAgain) {
  ParkedFrames parked(handler_, roomWait_, 3 * kSizedBytes);
  for (int k = 0; k < 3; ++k) parked.Park(Frame(Sized(k)), {});
  std::atomic<bool> readerParked{false};
  std::thread reader([&] {
    parked.Park(Frame(Sized(3)), {});  // at the cap, and never told to give up
    readerParked = true;
  });
  ASSERT_TRUE(testing::WaitUntil([&] { return room_.Waiting() == 1; }));
  EXPECT_FALSE(readerParked.load());

  parked.BeginSessionEnd();
  reader.join();
  parked.EndSession();
  EXPECT_TRUE(parked.IsEmpty());
  EXPECT_EQ(handed_.Frames(), (std::vector<std::string>{Sized(0) + " (end)", Sized(1) + " (end)",
                                                        Sized(2) + " (end)", Sized(3) + " (end)"}));

  parked.Park(Frame("next"), {});
  ASSERT_TRUE(testing::WaitUntil([&] { return room_.Waiting() == 1; }));
  EXPECT_EQ(handed_.Count(), 4u);
  room_.Give();
  ASSERT_TRUE(testing::WaitUntil([&] { return parked.IsEmpty(); }));
  EXPECT_EQ(handed_.Frames().back(), "next");
  // Nothing parked: the end returns at once.
  parked.EndSession();
}

// A frame its handler sends back stays first, nothing passing it, and is handed over again once
// the retry spacing of the clock has passed (not before), with room waited for again; a session
// end hands it over at once, flagged, and the handler must be done with it then.
TEST_F(ParkedFramesTest, FrameSentBackStaysFirstAndComesAgainAfterTheSpacingOrAtTheEnd) {
  testing::ScopedManualClock clock;
  std::atomic<int> refusals{2};
  ParkedFrames parked(
      [&](const ParkedFrame& frame, bool sessionEnds) {
        handed_.Add(frame, sessionEnds);
        return sessionEnds || frame.text != "unsure" || refusals.fetch_sub(1) <= 0;
      },
      roomWait_);
  parked.Park(Frame("unsure"), {});
  parked.Park(Frame("behind"), {});
  room_.Give();
  ASSERT_TRUE(testing::WaitUntil([&] { return handed_.Count() == 1; }));
  ASSERT_TRUE(clock.AwaitBlocked(1));
  EXPECT_EQ(parked.Count(), 2u);
  clock.AdvanceMs(kParkedFrameRetryMs - 1);
  ASSERT_TRUE(clock.AwaitBlocked(1));
  EXPECT_EQ(handed_.Count(), 1u) << "handed over again before the spacing";
  clock.AdvanceMs(1);
  // Room is waited for again before each hand-over.
  ASSERT_TRUE(testing::WaitUntil([&] { return room_.Waiting() == 1; }));
  room_.Give();
  ASSERT_TRUE(testing::WaitUntil([&] { return handed_.Count() == 2; }));
  ASSERT_TRUE(clock.AwaitBlocked(1));
  EXPECT_EQ(parked.Count(), 2u);

  parked.EndSession();
  EXPECT_TRUE(parked.IsEmpty());
  EXPECT_EQ(handed_.Frames(),
            (std::vector<std::string>{"unsure", "unsure", "unsure (end)", "behind (end)"}));
}

// The parking goes with frames still waiting for a store that never has room: its thread ends
// (the room wait gives up) and the frames are dropped, not handed over.
TEST_F(ParkedFramesTest, DestroyedParkingDropsWhatWaitsForRoom) {
  {
    ParkedFrames parked(handler_, roomWait_);
    parked.Park(Frame("a"), {});
    parked.Park(Frame("b"), {});
    ASSERT_TRUE(testing::WaitUntil([&] { return room_.Waiting() == 1; }));
  }
  EXPECT_EQ(handed_.Count(), 0u);
  EXPECT_EQ(room_.Waiting(), 0);
}

}  // namespace
}  // namespace velotrix
