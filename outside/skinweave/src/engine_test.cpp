// The engine: packages chosen by suffix and language, control trees per window, clones in a list,
// rich-text line counts, and notifications posted into the window layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/scoped_temp_home.h"
#include "platform/window.h"
#include "skinweave/skinweave.h"

namespace skinweave {
namespace {

namespace vp = velotrix::platform;

// Handles nothing itself; the test that looks at notifications takes them from the queue with
// GetMessage.
intptr_t PlainProc(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return vp::DefWindowProc(window, message, wParam, lParam);
}

// Writes two small packages into a temporary folder for each test: Pack_chs with texts, numbers
// and a full window, and Pack with a bare window and no texts.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSkinFolder(home_.Path());
    vp::RegisterWindowClass(u"EngineTest", PlainProc);
    // The row is a template for the clone test, and chars_per_line=10 sets the width that the line
    // counts below are worked out with.
    Write("Pack_chs/windows.txt",
          "window main width=300 height=200\n"
          "  list items\n"
          "    item row_ template=1\n"
          "      static label_\n"
          "  richtext text chars_per_line=10\n"
          "  button ok text=@ok_text\n");
    Write("Pack_chs/texts.2052.txt", "ok_text = 确定\n");
    Write("Pack_chs/texts.txt", "ok_text = OK\n");
    Write("Pack_chs/numbers.txt", "space = 4\n");
    Write("Pack/windows.txt", "window plain\n");
  }
  // The engine's folder and trees are global to the process, so both are cleaned up here to keep
  // one test from showing in the next.
  void TearDown() override {
    if (window_) vp::DestroyWindow(window_);
    SetSkinFolder("");
  }
  void Write(const std::string& relative, const std::string& bytes) {
    const std::string path = home_.Join(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << bytes;
  }
  // Creates the window at 10 by 10, so a later width of 300 can only come from the description,
  // and keeps it in window_ for TearDown.
  Hwnd Attached(Package* package, const char16_t* description) {
    window_ = vp::CreateWindow(u"EngineTest", u"", 0, 0, 0, 10, 10, {}, nullptr);
    EXPECT_EQ(WindowManager_Attach(package, window_, description), 1);
    return window_;
  }

  velotrix::testing::ScopedTempHome home_;
  Hwnd window_;
};

TEST_F(EngineTest, PackageIsChosenBySuffixAndTextsByLanguage) {
  Package* chinese = LoadUI(u"Pack", 2052, 1, u"_chs");
  ASSERT_NE(chinese, nullptr);
  EXPECT_EQ(chinese->GetText(u"ok_text"), u"确定");
  EXPECT_EQ(chinese->GetInt(u"space"), 4);
  EXPECT_EQ(chinese->GetText(u"missing"), u"");
  // There is no texts.1033.txt, so this reads texts.txt.
  Package* english = LoadUI(u"Pack", 1033, 1, u"_chs");
  EXPECT_EQ(english->GetText(u"ok_text"), u"OK");
  Package* fallback = LoadUI(u"Pack", 2052, 1, u"_en");  // no "Pack_en": the plain folder
  ASSERT_NE(fallback, nullptr);
  // Pack has no texts file at all; it still loads, and the key is simply unknown.
  EXPECT_EQ(fallback->GetText(u"ok_text"), u"");
  EXPECT_EQ(LoadUI(u"Missing", 2052, 1, u""), nullptr);
  // The folder above exists, so this checks the refusal of the name, not a missing folder.
  EXPECT_EQ(LoadUI(u"..", 2052, 1, u""), nullptr);
  ReleaseStyle(chinese);
  ReleaseStyle(english);
  ReleaseStyle(fallback);
}

TEST_F(EngineTest, AttachedWindowHasItsControlsUntilItIsDestroyed) {
  Package* package = LoadUI(u"Pack", 2052, 1, u"_chs");
  EXPECT_EQ(WindowManager_Attach(package, Hwnd{}, u"main"), 0);
  Hwnd window = Attached(package, u"main");
  ReleaseStyle(package);  // the tree keeps what it took from the package
  EXPECT_EQ(vp::GetWindowRect(window).width, 300);
  EXPECT_EQ(FindAttachedWindow(u"main"), window);
  Plugin* ok = GetPluginByName(window, u"ok");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ReadPlugin(window, u"ok")->text, u"确定");
  EXPECT_EQ(GetPluginByName(window, u"nothing"), nullptr);
  const std::string model = DescribeWindow(window);
  // rfind with position 0 can match only at the start, so this is a prefix test. It also shows
  // that a template is listed, as hidden.
  EXPECT_EQ(model.rfind("window main\n  list items selected=-1\n    item row_ hidden\n", 0), 0u)
      << model;
  EXPECT_NE(model.find("  button ok text=\"\xE7\xA1\xAE\xE5\xAE\x9A\"\n"), std::string::npos)
      << model;
  vp::DestroyWindow(window);
  // Cleared so that TearDown doesn't destroy the window a second time.
  window_ = Hwnd{};
  EXPECT_EQ(Plugin_IsValid(ok), 0);
  EXPECT_FALSE(FindAttachedWindow(u"main"));
  EXPECT_FALSE(ReadPlugin(window, u"ok").has_value());
}

// Follows the steps a caller takes to fill a list: clone the template at a position, set the index
// value, show the item, lay out the list.
TEST_F(EngineTest, ClonedItemsAreNumberedByPositionAndSelectable) {
  Package* package = LoadUI(u"Pack", 2052, 1, u"_chs");
  Hwnd window = Attached(package, u"main");
  ReleaseStyle(package);
  Plugin* list = GetPluginByName(window, u"items");
  Plugin* row = GetPluginByName(window, u"row_");
  for (int n = 0; n < 3; ++n) {
    Plugin* item = Plugin_Clone(row, list, list->GetNewItemPosition(n));
    ASSERT_EQ(Plugin_IsValid(item), 1);
    item->SetIndexValue(n);
    Plugin_SetVisible(item, 1);
    list->LayoutItems();
  }
  // Three and not four: the template is a child of the list too but isn't an item.
  EXPECT_EQ(list->GetItems().size(), 3u);
  // The number reaches the children of the row as well, so the label of the third row is label_2.
  EXPECT_EQ(ReadPlugin(window, u"label_2")->name, u"label_2");
  EXPECT_EQ(ReadPlugin(window, u"row_1")->indexValue, 1);
  EXPECT_FALSE(ReadPlugin(window, u"row_")->visible);
  EXPECT_EQ(list->GetSelectedIndex(), -1);
  list->SelectItem(GetPluginByName(window, u"row_0"));
  EXPECT_EQ(list->GetSelectedIndex(), 0);
  EXPECT_TRUE(SelectListItem(window, u"items", 2, false));
  EXPECT_EQ(list->GetSelectedIndex(), 2);
  // Three items end at index 2. The refused call leaves the selection as it was.
  EXPECT_FALSE(SelectListItem(window, u"items", 3, false));
  EXPECT_EQ(Plugin_Clone(nullptr, list, 0), nullptr);
}

TEST_F(EngineTest, RichTextCountsLinesAtItsWidth) {
  Package* package = LoadUI(u"Pack", 2052, 1, u"_chs");
  Hwnd window = Attached(package, u"main");
  ReleaseStyle(package);
  Plugin* text = GetPluginByName(window, u"text");
  // At 10 columns, ten digits fill one line and an eleventh character starts a second; six Chinese
  // characters take 12 columns and so two lines. The tag adds nothing, and a tag alone still
  // counts as one line.
  const struct {
    std::u16string markup;
    int lines;
  } kCases[] = {
      {u"<text Font=\"f\"> ", 1}, {u"<text>0123456789", 1},
      {u"<text>0123456789a", 2},  {u"<text>一二三四五六", 2},  // two columns each
      {u"<text>a\nb\nc", 3},      {u"<text>", 1},
  };
  for (const auto& c : kCases) {
    text->SetMarkup(c.markup, 1);
    EXPECT_EQ(text->GetLineCount(), c.lines);
  }
}

TEST_F(EngineTest, ClickIsPostedAsANotificationWithTheControl) {
  Package* package = LoadUI(u"Pack", 2052, 1, u"_chs");
  Hwnd window = Attached(package, u"main");
  ReleaseStyle(package);
  ASSERT_TRUE(PostClick(window, u"ok"));
  // Index -1 clears the selection, which succeeds and is announced like any other choice.
  ASSERT_TRUE(SelectListItem(window, u"items", -1, true));
  EXPECT_FALSE(PostClick(window, u"nothing"));
  vp::Message message;
  // The messages come out in the order they were posted, the click first. Their lParam is read
  // before the next GetMessage call.
  ASSERT_TRUE(vp::GetMessage(&message));
  EXPECT_EQ(message.message, WM_UI_NOTIFY);
  EXPECT_EQ(reinterpret_cast<Plugin*>(message.wParam)->GetName(), u"ok");
  EXPECT_EQ(reinterpret_cast<UINotify*>(message.lParam)->code, EVENT_CLICKED);
  ASSERT_TRUE(vp::GetMessage(&message));
  EXPECT_EQ(reinterpret_cast<Plugin*>(message.wParam)->GetName(), u"items");
  EXPECT_EQ(reinterpret_cast<UINotify*>(message.lParam)->code, EVENT_ITEM_CHOSEN);
  EXPECT_EQ(MatchString(u"ok", u"ok"), 1);
  EXPECT_EQ(MatchString(u"ok", u"ok2"), 0);
}

}  // namespace
}  // namespace skinweave
