// The tray's parts on the headless surface and the injected clock: the icon record and its
// balloon, the hover tracker's leave after the cursor moves, the animation target with and without
// a clock, and the pop-up that slides up, closes itself after ten seconds and stays while the
// mouse rests on it.
#include "tray.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/wait_until.h"
#include "skinweave/skinweave.h"

namespace velotrix::renewer {
namespace {

TEST(Tray, BalloonsOnlyOnceEnabledAndTextsCut) {
  TraySurface surface;
  Tray tray(&surface);
  EXPECT_FALSE(tray.SetBalloon({u"x", 1, u"t", kNiifUser}));  // no icon yet
  ASSERT_TRUE(tray.Add(platform::Hwnd{7}, std::u16string(200, u't'), 107, kWmTrayCallback));
  EXPECT_EQ(surface.Icon()->tip.size(), 127u);
  EXPECT_EQ(surface.Icon()->flags, kNifMessage | kNifIcon | kNifTip);
  EXPECT_FALSE(tray.SetBalloon({u"x", 1, u"t", kNiifUser}));
  tray.EnableBalloons();
  ASSERT_TRUE(
      tray.SetBalloon({std::u16string(300, u'b'), 30000, std::u16string(70, u'h'), kNiifUser}));
  EXPECT_EQ(surface.Icon()->infoText.size(), 255u);
  EXPECT_EQ(surface.Icon()->infoTitle.size(), 63u);
  EXPECT_EQ(surface.Icon()->timeout, 30000u);
  EXPECT_TRUE(tray.Remove());
  EXPECT_FALSE(surface.Icon().has_value());
  EXPECT_FALSE(tray.Remove());
}

TEST(Tray, AnimationEndsAtTheClockOrTheNotificationArea) {
  platform::RegisterWindowClass(u"TrayTest", platform::DefWindowProc);
  const platform::Hwnd window =
      platform::CreateWindow(u"TrayTest", u"", platform::kWsVisible, 10, 20, 300, 200, {}, nullptr);
  TraySurface surface;
  AnimateToTray(window, surface);
  EXPECT_FALSE(platform::IsWindowVisible(window));
  TraySurface::Geometry noClock = TraySurface::DefaultGeometry();
  noClock.clock.reset();
  surface.SetGeometry(noClock);
  AnimateToTray(window, surface);
  TraySurface::Geometry noTaskbar;
  noTaskbar.desktop = {0, 0, 800, 600};
  surface.SetGeometry(noTaskbar);
  AnimateToTray(window, surface);
  const auto animations = surface.Animations();
  ASSERT_EQ(animations.size(), 2u);
  EXPECT_EQ(animations[0].first, (WindowRect{10, 20, 300, 200}));
  EXPECT_EQ(animations[0].second, (WindowRect{1080, 760, 120, 40}));
  EXPECT_EQ(animations[1].second, (WindowRect{1080, 760, 200, 40}));
  platform::DestroyWindow(window);
}

// Records what the tracker tells.
class RecordingTrayPos final : public CTrayPos {
 public:
  explicit RecordingTrayPos(TraySurface* surface) : CTrayPos(surface) {}
  ~RecordingTrayPos() override { StopPolling(); }
  std::atomic<int> hovers{0};
  std::atomic<int> leaves{0};

 private:
  void OnHover() override { ++hovers; }
  void OnLeave() override { ++leaves; }
};

TEST(TrayPos, HoverOnceThenLeaveWhenThePollFindsTheCursorMoved) {
  testing::ScopedManualClock clock;
  TraySurface surface;
  RecordingTrayPos tracker(&surface);
  surface.SetCursorPos({1100, 780});
  tracker.StartTracking();
  tracker.StartTracking();
  EXPECT_EQ(tracker.hovers.load(), 1);
  ASSERT_TRUE(clock.AwaitBlocked(1));  // the poller, its next look 3000 ms ahead
  surface.SetCursorPos({500, 300});
  clock.AdvanceMs(3000);
  ASSERT_TRUE(testing::WaitUntil([&] { return tracker.leaves.load() == 1; }));
  tracker.StartTracking();
  EXPECT_EQ(tracker.hovers.load(), 2);
}

class UpdateCueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    skinweave::SetSkinFolder(VELOTRIX_SKINS);
    package_ = LoadUI(u"QzRenewer", 2052, 1, u"_chs");
    ASSERT_NE(package_, nullptr);
  }
  void TearDown() override {
    if (package_ != nullptr) package_->Release();
    skinweave::SetSkinFolder("");
  }
  // Runs the pop-up on a thread of its own, as the updater's window thread runs it.
  std::future<int> Show() {
    return std::async(std::launch::async, [this] {
      UpdateCue cue(package_, &surface_, u"A new version");
      return cue.DoModal(platform::Hwnd{});
    });
  }
  platform::Hwnd Cue() { return skinweave::FindAttachedWindow(u"renewertip_window"); }
  // Moves the clock and returns once the pop-up's thread has handled what became due: a message
  // sent to it is taken after its wait on the clock has ended, and it waits on the clock again
  // only once no timer is due (or it has closed).
  void Advance(uint64_t ms) {
    const platform::Hwnd cue = Cue();
    clock_.AdvanceMs(ms);
    platform::SendMessage(cue, platform::kWmUser, 0, 0);
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return clock_.Clock().BlockedThreads() == 1 || !platform::IsWindow(cue); }));
  }

  testing::ScopedTempHome home_;
  testing::ScopedManualClock clock_;
  TraySurface surface_;
  skinweave::Package* package_ = nullptr;
};

TEST_F(UpdateCueTest, SlidesUpAboveTheTaskbarAndClosesItselfAfterTenSeconds) {
  auto shown = Show();
  ASSERT_TRUE(testing::WaitUntil([&] { return platform::RedrawCount(Cue()) > 0; }));
  const platform::Hwnd cue = Cue();
  EXPECT_NE(
      skinweave::ReadPlugin(cue, u"renewertip_control_static_info")->markup.find(u"A new version"),
      std::u16string::npos);
  for (int step = 0; step < 20; ++step) Advance(10);
  EXPECT_EQ(platform::GetWindowRect(cue).height, 105);
  EXPECT_EQ(platform::GetWindowRect(cue), (WindowRect{1280 - 267, 760 - 100, 267, 105}));
  Advance(10);  // the slide ends; the ten seconds start
  Advance(9990);
  EXPECT_TRUE(platform::IsWindow(cue));
  Advance(20);
  EXPECT_EQ(shown.get(), kResultClosed);
}

TEST_F(UpdateCueTest, MouseRestingOnItKeepsItOpenAndOkGoesOn) {
  auto shown = Show();
  ASSERT_TRUE(testing::WaitUntil([&] { return platform::RedrawCount(Cue()) > 0; }));
  const platform::Hwnd cue = Cue();
  for (int step = 0; step < 21; ++step) Advance(10);
  ASSERT_TRUE(platform::PostMessage(cue, kWmMouseHover, 0, 0));
  Advance(30000);
  EXPECT_TRUE(platform::IsWindow(cue));
  ASSERT_TRUE(skinweave::PostClick(cue, u"renewertip_control_button_okbtn"));
  EXPECT_EQ(shown.get(), kResultOk);
}

}  // namespace
}  // namespace velotrix::renewer
