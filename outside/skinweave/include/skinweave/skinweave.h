// Skinweave: the UI engine's stand-in, headless. A package (skin) is a folder of texts, layout
// numbers and window descriptions; attaching a window to a description gives it a tree of
// controls ("plugins") reached by name. Controls are in-memory objects with the properties the
// programs read and write; clicks and item choices arrive as WM_UI_NOTIFY posted into the window
// layer (platform/window.h). Tests and the user-interface program read the model through the
// snapshot functions at the end and drive it with PostClick and PostItemChosen.
// Every function is safe from any thread (one engine lock); a plugin pointer is valid while its
// window lives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"

#define SKINWEAVE_API __attribute__((visibility("default")))

namespace skinweave {

using velotrix::platform::Hwnd;

// The notification the engine posts to an attached window: wParam is the control (Plugin*),
// lParam points at a UINotify that lives until the message is gone.
inline constexpr uint32_t WM_UI_NOTIFY = 1416;
inline constexpr int EVENT_CLICKED = 13;
inline constexpr int EVENT_ITEM_CHOSEN = 23;

struct UINotify {
  int code = 0;
  intptr_t arg1 = 0;
  intptr_t arg2 = 0;
};

// Flags of Package::PlaceWindow (as SetWindowPos takes them).
inline constexpr uint32_t kPlaceNoSize = 0x0001;
inline constexpr uint32_t kPlaceNoMove = 0x0002;
inline constexpr uint32_t kPlaceShow = 0x0040;
inline constexpr uint32_t kPlaceHide = 0x0080;

class SKINWEAVE_API Package {
 public:
  virtual ~Package() = default;
  // The localized text of `key`; empty when the package lacks it.
  virtual std::u16string GetText(std::u16string_view key) = 0;
  // The layout number of `key`; 0 when the package lacks it.
  virtual int GetInt(std::u16string_view key) = 0;
  // Moves and sizes the window (flags above; `insertAfter` is accepted and has no effect here).
  virtual void PlaceWindow(Hwnd window, Hwnd insertAfter, int x, int y, int width, int height,
                           uint32_t flags) = 0;
  // Repaints the window and its controls.
  virtual void RefreshWindow(Hwnd window, int all) = 0;
  // Frees the package; the pointer is gone afterwards (ReleaseStyle does the same).
  virtual void Release() = 0;
};

class SKINWEAVE_API Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::u16string GetName() = 0;
  virtual void SetText(std::u16string_view text) = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual void SetState(int state) = 0;
  virtual void SetLeft(int left) = 0;
  virtual void SetTop(int top) = 0;
  virtual void SetHeight(int height) = 0;
  // Shows the package image `name` in the control.
  virtual void ShowImage(std::u16string_view name) = 0;
  // Rich text: the markup shown (tags in "<>", text between them) and its number of lines, laid
  // out at the control's characters per line (a character outside ASCII takes two).
  virtual void SetMarkup(std::u16string_view markup, int flag) = 0;
  virtual int GetLineCount() = 0;
  // Progress bar position, 0 to 100 (clamped).
  virtual int GetPos() = 0;
  virtual void SetPos(int position) = 0;
  // List: its items in order (the template excluded), the selected index (negative: none), the
  // position a new item numbered `count` takes, the layout after an added item, and the item
  // selected when the window shows.
  virtual std::vector<Plugin*> GetItems() = 0;
  virtual int GetSelectedIndex() = 0;
  virtual int GetNewItemPosition(int count) = 0;
  virtual void LayoutItems() = 0;
  virtual void SelectItem(Plugin* item) = 0;
  // List item: its index value.
  virtual void SetIndexValue(int value) = 0;
  virtual int GetIndexValue() = 0;
};

// Where packages are looked for: the folder "skins" beside the executables unless set here.
SKINWEAVE_API void SetSkinFolder(std::string nativeFolder);

// A snapshot of one control, for tests and logs.
struct PluginState {
  std::u16string name;
  std::string kind;  // "window", "button", "static", "richtext", "list", "item", "progress", ...
  std::u16string text;
  bool visible = false;
  int state = 0;
  int left = 0;
  int top = 0;
  int height = 0;
  std::u16string image;
  std::u16string markup;
  int lineCount = 0;
  int position = 0;        // progress
  int selectedIndex = -1;  // list
  int itemCount = 0;       // list
  int indexValue = 0;      // item
  int layouts = 0;         // times laid out
  int redraws = 0;         // times repainted
  bool focused = false;
};
// The control `name` of the window; nullopt when the window has no such control.
SKINWEAVE_API std::optional<PluginState> ReadPlugin(Hwnd window, std::u16string_view name);
// The window attached to `description` most recently that still lives; null when none.
SKINWEAVE_API Hwnd FindAttachedWindow(std::u16string_view description);
// The whole control tree as text, one control a line, indented by depth.
SKINWEAVE_API std::string DescribeWindow(Hwnd window);
// Posts EVENT_CLICKED for the control `name`; false when there is no such control.
SKINWEAVE_API bool PostClick(Hwnd window, std::u16string_view name);
// Selects item `index` of the list `name` (negative: none) and, when `notify`, posts
// EVENT_ITEM_CHOSEN for the list; false when there is no such list or item.
SKINWEAVE_API bool SelectListItem(Hwnd window, std::u16string_view name, int index, bool notify);

}  // namespace skinweave

// The engine's functions under the names the programs link.
// Loads package `name` for `language` (2052, 1033) and the skin suffix: the folder
// "<skins>/<name><suffix>", else "<skins>/<name>". Null when neither loads.
SKINWEAVE_API skinweave::Package* LoadUI(const char16_t* name, int language, int flag,
                                         const char16_t* skinSuffix);
SKINWEAVE_API void ReleaseStyle(skinweave::Package* package);
// Gives the window the control tree of the package's description; non-zero on success.
SKINWEAVE_API int WindowManager_Attach(skinweave::Package* package, skinweave::Hwnd window,
                                       const char16_t* description);
SKINWEAVE_API skinweave::Plugin* GetPluginByName(skinweave::Hwnd window, const char16_t* name);
SKINWEAVE_API void Plugin_Resize(skinweave::Plugin* plugin, int flag);
SKINWEAVE_API void Plugin_SetVisible(skinweave::Plugin* plugin, int visible);
SKINWEAVE_API void Plugin_Redraw(skinweave::Plugin* plugin, int all);
// Copies the template (hidden, its own and its descendants' names followed by `position`) into
// `parent` at `position`; null when either is not a live control.
SKINWEAVE_API skinweave::Plugin* Plugin_Clone(skinweave::Plugin* templatePlugin,
                                              skinweave::Plugin* parent, int position);
SKINWEAVE_API int Plugin_IsValid(skinweave::Plugin* plugin);
SKINWEAVE_API void SetFocusPlugin(skinweave::Hwnd window, skinweave::Plugin* plugin);
// Non-zero when the two names are equal.
SKINWEAVE_API int MatchString(const char16_t* name, const char16_t* notifyingName);
