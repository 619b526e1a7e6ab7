// The window base and the message box: buttons, pictures and heights by style and text, the
// results of each button, centring on the owner, a quit message that ends the nested loop, and a
// box that no user interface could answer.
#include "winbase/window_base.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/wait_until.h"
#include "skinweave/skinweave.h"

namespace velotrix {
namespace {

constexpr uint32_t kQuitNow = platform::kWmUser + 7;

class OwnerWindow : public WindowBase {
 public:
  intptr_t HandleMessage(Hwnd window, uint32_t message, uintptr_t wParam,
                         intptr_t lParam) override {
    if (message == kQuitNow) platform::PostQuitMessage(static_cast<int>(wParam));
    return WindowBase::HandleMessage(window, message, wParam, lParam);
  }
};

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    skinweave::SetSkinFolder(VELOTRIX_WINBASE_SKINS);
    ASSERT_TRUE(LoadCommonPackage());
    owner_.RegisterWindowClass(u"Owner");
    ASSERT_EQ(owner_.Create(u"Owner", u"owner", platform::kWsOverlappedWindow, 100, 100, 640, 480,
                            Hwnd{}),
              1);
  }
  void TearDown() override {
    ReleaseCommonPackage();
    skinweave::SetSkinFolder("");
  }

  // Shows a box on this thread while `drive` runs on another with the box's window.
  int Show(uint32_t style, std::u16string_view text, const std::function<void(Hwnd)>& drive) {
    auto driver = std::async(std::launch::async, [&] {
      // Disabling the owner is the box's last step before its loop.
      Hwnd box;
      if (!testing::WaitUntil([&] {
            box = skinweave::FindAttachedWindow(u"messagebox_window");
            return box && !platform::IsWindowEnabled(owner_.hwnd);
          })) {
        ADD_FAILURE() << "the box never came up";
        return;
      }
      drive(box);
    });
    const int result = ShowMessageBox(u"caption", text, owner_.hwnd, style);
    driver.get();
    return result;
  }

  testing::ScopedTempHome home_;
  // This test reads the boxes and clicks them: it is their user interface.
  platform::UserInterfaceAttachment userInterface_;
  OwnerWindow owner_;
};

TEST_F(MessageBoxTest, StyleChoosesButtonsPictureAndResults) {
  const struct {
    uint32_t style;
    const char16_t* okText;
    const char16_t* cancelText;  // nullptr: hidden
    const char16_t* image;
    int okResult;
    int cancelResult;
  } kCases[] = {
      {0x00, u"确定", nullptr, u"messagebox_image_info", 1, 0},
      {0x01, u"确定", u"取消", u"messagebox_image_info", 1, 2},
      {0x14, u"是", u"否", u"messagebox_image_error", 6, 7},
      {0x45, u"重试", u"取消", u"messagebox_image_info", 4, 2},
      {0x23, u"确定", u"取消", u"messagebox_image_question", 1, 2},
      {0x30, u"确定", nullptr, u"messagebox_image_warning", 1, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.style);
    for (bool pressOk : {true, false}) {
      if (!pressOk && c.cancelText == nullptr) continue;
      const int result = Show(c.style, u"text", [&](Hwnd box) {
        auto ok = skinweave::ReadPlugin(box, u"messagebox_control_button_okbtn");
        auto cancel = skinweave::ReadPlugin(box, u"messagebox_control_button_cancelbtn");
        auto picture = skinweave::ReadPlugin(box, u"messagebox_control_button_messageboxpic");
        EXPECT_EQ(ok->text, c.okText);
        EXPECT_TRUE(ok->focused);
        EXPECT_EQ(cancel->visible, c.cancelText != nullptr);
        if (c.cancelText != nullptr) {
          EXPECT_EQ(cancel->text, c.cancelText);
        } else {
          EXPECT_EQ(ok->left, -87);
        }
        EXPECT_EQ(picture->image, c.image);
        EXPECT_EQ(platform::GetWindowText(box), u"caption");
        EXPECT_FALSE(platform::IsWindowEnabled(owner_.hwnd));
        skinweave::PostClick(box, pressOk ? u"messagebox_control_button_okbtn"
                                          : u"messagebox_control_button_cancelbtn");
      });
      EXPECT_EQ(result, pressOk ? c.okResult : c.cancelResult);
      EXPECT_TRUE(platform::IsWindowEnabled(owner_.hwnd));
    }
  }
}

TEST_F(MessageBoxTest, HeightFollowsTheLinesOfTheText) {
  const struct {
    std::u16string text;
    const char16_t* markupEnd;
    int height;
    int textTop;
    int pictureTop;
  } kCases[] = {
      {u"", u"> ", 162, 45, 45},  // an empty text shows one space
      {std::u16string(80, u'a'), nullptr, 162, 45, 45},
      {std::u16string(81, u'a'), nullptr, 177, 42, 52},
      {u"a\nb\nc\nd", nullptr, 177, 42, 52},
      {u"a\nb\nc\nd\ne", nullptr, 200, 38, 62},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.height);
    Show(0, c.text, [&](Hwnd box) {
      auto text = skinweave::ReadPlugin(box, u"messagebox_control_richtext_text");
      EXPECT_EQ(text->markup.rfind(
                    u"<text ParagraphSpace=\"4\" Font=\"font_default\" Color=\"RGB(0,0,0)\">", 0),
                0u);
      if (c.markupEnd != nullptr) {
        EXPECT_EQ(text->markup.substr(text->markup.size() - 2), c.markupEnd);
      }
      EXPECT_EQ(text->top, c.textTop);
      EXPECT_EQ(skinweave::ReadPlugin(box, u"messagebox_control_button_messageboxpic")->top,
                c.pictureTop);
      const platform::WindowRect rect = platform::GetWindowRect(box);
      EXPECT_EQ(rect.width, 362);
      EXPECT_EQ(rect.height, c.height);
      // Centred on the visible owner at (100, 100), 640 x 480.
      EXPECT_EQ(rect.x, 100 + (640 - 362) / 2);
      EXPECT_EQ(rect.y, 100 + (480 - c.height) / 2);
      skinweave::PostClick(box, u"messagebox_control_button_okbtn");
    });
  }
}

TEST_F(MessageBoxTest, CloseButtonGivesEightWhateverTheStyle) {
  for (uint32_t style : {0x00u, 0x01u, 0x45u}) {
    EXPECT_EQ(Show(style, u"x", [](Hwnd box) { skinweave::PostClick(box, u"sysClose"); }), 8);
  }
}

TEST_F(MessageBoxTest, QuitEndsTheBoxAndIsPostedAgain) {
  const int result = Show(0x01, u"x", [&](Hwnd) {
    platform::PostMessage(owner_.hwnd, kQuitNow, 3, 0);  // the owner's thread asks to quit
  });
  EXPECT_EQ(result, 1);  // modalResult as it stood
  EXPECT_FALSE(platform::IsWindow(skinweave::FindAttachedWindow(u"messagebox_window")));
  platform::Message message;
  EXPECT_FALSE(platform::GetMessage(&message));
  EXPECT_EQ(message.wParam, 3u);
}

TEST_F(MessageBoxTest, HiddenOwnerIsNotCentredOn) {
  platform::ShowWindow(owner_.hwnd, false);
  Show(0, u"x", [&](Hwnd box) {
    EXPECT_EQ(platform::GetWindowRect(box).x, platform::kDefaultX);
    skinweave::PostClick(box, u"messagebox_control_button_okbtn");
  });
}

// Without a user interface nobody could answer a box: its caption and text go to the standard
// error as one line, and it is answered with OK at once, whatever its buttons; no window is made.
TEST(MessageBoxWithoutUserInterface, IsWrittenToStandardErrorAndAnsweredOkAtOnce) {
  ASSERT_FALSE(platform::IsUserInterfaceAttached());
  const struct {
    std::u16string caption;
    std::u16string text;
    uint32_t style;
    std::string written;
  } kCases[] = {
      {u"提示", u"更新失败，请稍后再试。", kMbOk, "提示: 更新失败，请稍后再试。"},
      {u"Tips", u"Quit the program,\nthen click Retry.", kMbRetryCancel | kMbIconInformation,
       "Tips: Quit the program, then click Retry."},
      {u"", u"no caption", kMbYesNo, "no caption"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.written);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ShowMessageBox(c.caption, c.text, Hwnd{}, c.style), kResultOk);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string(program_invocation_short_name) + ": " + c.written + "\n");
  }
  // The URL handler's form needs no package for it.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ShowMessageBox(u"Choose an account", Hwnd{}, u"Tips"), kResultOk);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string(program_invocation_short_name) + ": Tips: Choose an account\n");
  EXPECT_FALSE(skinweave::FindAttachedWindow(u"messagebox_window"));
  EXPECT_EQ(CommonPackage(), nullptr);
}

TEST(WindowBase, ObjectLeavesItsWindowWhenEitherGoes) {
  WindowBase* object = new WindowBase();
  object->RegisterWindowClass(u"Plain");
  object->showOnCreate = 0;
  ASSERT_EQ(object->Create(u"Plain", u"t", 0, 0, 0, 10, 10, Hwnd{}), 1);
  const Hwnd window = object->hwnd;
  EXPECT_FALSE(platform::IsWindowVisible(window));
  platform::SendMessage(window, platform::kWmClose, 0, 0);  // destroys without the object
  EXPECT_FALSE(platform::IsWindow(window));
  EXPECT_FALSE(object->hwnd);
  ASSERT_EQ(object->Create(u"Plain", u"t", 0, 0, 0, 10, 10, Hwnd{}), 1);
  const Hwnd second = object->hwnd;
  delete object;
  EXPECT_FALSE(platform::IsWindow(second));
}

}  // namespace
}  // namespace velotrix
