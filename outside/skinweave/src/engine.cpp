// The engine: packages loaded from folders, control trees per attached window, one lock for all.
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "description.h"
#include "platform/file_system.h"
#include "platform/mutex.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"
#include "skinweave/skinweave.h"

namespace skinweave {
namespace {

using velotrix::Result;
using velotrix::platform::PathText;
namespace vp = velotrix::platform;

// Used by Build when a control gives no chars_per_line, or one that isn't a number.
constexpr int kDefaultCharsPerLine = 40;

vp::Mutex engineLock;  // guards everything below and every control

// Empty: "skins" beside the executables.
std::string skinFolder VELOTRIX_GUARDED_BY(engineLock);

// Reads an attribute as a decimal number. std::stoi throws on text that doesn't start with a
// number and on values outside int, and both end in the fallback. It stops at the first character
// that isn't a digit, so "12px" gives 12.
int IntAttribute(const detail::ControlDescription& d, const char* key, int fallback) {
  auto found = d.attributes.find(key);
  if (found == d.attributes.end()) return fallback;
  try {
    return std::stoi(found->second);
  } catch (...) {
    return fallback;
  }
}

class PackageImpl;

// One control of an attached window. The overrides take engineLock themselves where they touch
// state; code that already holds the lock works on the fields and ItemsLocked directly. What
// ReadPlugin hands out is the state member, so a value that tests or callers should see belongs
// there.
class PluginImpl final : public Plugin {
 public:
  std::u16string GetName() override;
  void SetText(std::u16string_view text) override;
  void SetVisible(bool visible) override;
  void SetState(int state) override;
  void SetLeft(int left) override;
  void SetTop(int top) override;
  void SetHeight(int height) override;
  void ShowImage(std::u16string_view name) override;
  void SetMarkup(std::u16string_view markup, int flag) override;
  int GetLineCount() override;
  int GetPos() override;
  void SetPos(int position) override;
  std::vector<Plugin*> GetItems() override;
  int GetSelectedIndex() override;
  int GetNewItemPosition(int count) override;
  void LayoutItems() override;
  void SelectItem(Plugin* item) override;
  void SetIndexValue(int value) override;
  int GetIndexValue() override;

  PluginImpl* parent VELOTRIX_GUARDED_BY(engineLock) = nullptr;
  Hwnd window VELOTRIX_GUARDED_BY(engineLock);
  PluginState state VELOTRIX_GUARDED_BY(engineLock);
  // A template is the pattern for Plugin_Clone. It stays in the tree and can be found by name, but
  // ItemsLocked leaves it out, so it has no index and isn't counted.
  bool isTemplate VELOTRIX_GUARDED_BY(engineLock) = false;
  int charsPerLine VELOTRIX_GUARDED_BY(engineLock) = kDefaultCharsPerLine;
  // Owns the subtree. The elements are pointers, so adding a clone may move the vector's storage
  // but not the controls, and a Plugin* held by a caller keeps pointing at its control.
  std::vector<std::unique_ptr<PluginImpl>> children VELOTRIX_GUARDED_BY(engineLock);

  // The direct children that count as list items, in child order. selectedIndex and itemCount both
  // refer to this sequence: with a template row and two clones the clones have index 0 and 1.
  std::vector<PluginImpl*> ItemsLocked() VELOTRIX_REQUIRES(engineLock) {
    std::vector<PluginImpl*> items;
    for (auto& child : children) {
      if (child->state.kind == "item" && !child->isTemplate) items.push_back(child.get());
    }
    return items;
  }
};

// The address of each control in an attached tree. A Plugin* from a caller is looked up here
// before it is dereferenced, so controls must be entered when they join a tree and removed before
// they are freed.
std::set<const Plugin*> livePlugins VELOTRIX_GUARDED_BY(engineLock);

// The control tree of one window. The root is the "window" line itself, and destroying this entry
// frees the whole tree.
struct AttachedWindow {
  std::u16string description;
  std::unique_ptr<PluginImpl> root;
  // Taken from attachCount, which is raised before use, so the first window gets 1 and 0 is free
  // to mean "none yet" in FindAttachedWindow.
  uint64_t order = 0;  // attach order, for FindAttachedWindow
};
std::unordered_map<uint64_t, AttachedWindow> attached VELOTRIX_GUARDED_BY(engineLock);
uint64_t attachCount VELOTRIX_GUARDED_BY(engineLock) = 0;
// Keeps Forget registered once for the process, however many windows are attached.
bool destroyListenerAdded VELOTRIX_GUARDED_BY(engineLock) = false;

// Makes a subtree known to LiveLocked, children included, since callers can get a pointer to a
// nested control through GetPluginByName.
void Register(PluginImpl* plugin) VELOTRIX_REQUIRES(engineLock) {
  livePlugins.insert(plugin);
  for (auto& child : plugin->children) Register(child.get());
}

// Must run while the subtree still exists, because it walks the children to find their addresses.
void Unregister(PluginImpl* plugin) VELOTRIX_REQUIRES(engineLock) {
  livePlugins.erase(plugin);
  for (auto& child : plugin->children) Unregister(child.get());
}

// Depth-first search that tests a control before its children. Names need not be unique: the first
// match in file order wins, with clones after the children their parent already had.
PluginImpl* FindLocked(PluginImpl* plugin, std::u16string_view name) VELOTRIX_REQUIRES(engineLock) {
  if (plugin->state.name == name) return plugin;
  for (auto& child : plugin->children) {
    if (PluginImpl* found = FindLocked(child.get(), name)) return found;
  }
  return nullptr;
}

// Searches the tree of one window; null if the window isn't attached or has no control of that
// name.
PluginImpl* FindLocked(Hwnd window, std::u16string_view name) VELOTRIX_REQUIRES(engineLock) {
  auto found = attached.find(window.id);
  return found == attached.end() ? nullptr : FindLocked(found->second.root.get(), name);
}

// Turns a caller's pointer into a control, or null if it is null or no longer in a tree. The
// lookup compares addresses only, so a pointer to a freed control is not read. The cast relies on
// the set holding nothing but PluginImpl objects.
PluginImpl* LiveLocked(Plugin* plugin) VELOTRIX_REQUIRES(engineLock) {
  return livePlugins.count(plugin) != 0 ? static_cast<PluginImpl*>(plugin) : nullptr;
}

// Runs when a window is destroyed, for windows without a tree too. The controls leave livePlugins
// before erase frees them; the other order would have Unregister walk freed memory.
void Forget(Hwnd window) {
  vp::MutexLock guard(&engineLock);
  auto found = attached.find(window.id);
  if (found == attached.end()) return;
  Unregister(found->second.root.get());
  attached.erase(found);
}

// Counts display columns: ASCII one, anything else two.
int LineCountOf(std::u16string_view markup, int charsPerLine) {
  int lines = 0;
  int columns = 0;
  bool inTag = false;
  bool sawParagraph = false;
  auto endParagraph = [&] {
    // Rounds up to whole lines: 11 columns at 10 per line give (11 + 9) / 10 = 2. An empty
    // paragraph still takes one line.
    lines += columns == 0 ? 1 : (columns + charsPerLine - 1) / charsPerLine;
    columns = 0;
  };
  for (char16_t c : markup) {
    // Everything between "<" and ">" takes no columns, line breaks included. A "<" that is never
    // closed hides the rest of the markup.
    if (inTag) {
      inTag = c != u'>';
      continue;
    }
    if (c == u'<') {
      inTag = true;
    } else if (c == u'\n') {
      endParagraph();
      sawParagraph = false;
    } else {
      columns += c < 0x80 ? 1 : 2;
      sawParagraph = true;
    }
  }
  // Closes the last paragraph if it has characters. A trailing line break adds no line of its own
  // ("a\n" is 1), while markup without any visible text still counts as one line.
  if (sawParagraph || lines == 0) endParagraph();
  return lines;
}

std::unique_ptr<PluginImpl> Build(const detail::ControlDescription& d, PackageImpl& package,
                                  Hwnd window, PluginImpl* parent) VELOTRIX_REQUIRES(engineLock);

// A loaded package: texts, numbers and window descriptions, none of which change after
// construction. Build copies what a control needs into the control, so an attached tree holds no
// pointer back to its package.
class PackageImpl final : public Package {
 public:
  PackageImpl(std::map<std::u16string, std::u16string, std::less<>> texts,
              std::map<std::u16string, std::u16string, std::less<>> numbers,
              std::vector<detail::ControlDescription> windows)
      : texts_(std::move(texts)), numbers_(std::move(numbers)), windows_(std::move(windows)) {}

  // A missing key gives an empty string, so a caller can't tell it from a key with an empty value.
  std::u16string GetText(std::u16string_view key) override {
    auto found = texts_.find(key);
    return found == texts_.end() ? std::u16string() : found->second;
  }
  // Gives 0 for a missing key, for text that isn't a number and for a number outside int.
  int GetInt(std::u16string_view key) override {
    auto found = numbers_.find(key);
    if (found == numbers_.end()) return 0;
    Result<std::string> utf8 = vp::Utf16ToUtf8(found->second);
    try {
      return utf8.ok() ? std::stoi(*utf8) : 0;
    } catch (...) {
      return 0;
    }
  }
  void PlaceWindow(Hwnd window, Hwnd, int x, int y, int width, int height,
                   uint32_t flags) override {
    // Starts from the current rectangle, so the part that kPlaceNoMove or kPlaceNoSize excludes
    // keeps its present values in the single MoveWindow call.
    vp::WindowRect rect = vp::GetWindowRect(window);
    if (!(flags & kPlaceNoMove)) rect.x = x, rect.y = y;
    if (!(flags & kPlaceNoSize)) rect.width = width, rect.height = height;
    vp::MoveWindow(window, rect);
    if (flags & kPlaceShow) vp::ShowWindow(window, true);
    // Comes after the show, so hiding wins if both flags are set.
    if (flags & kPlaceHide) vp::ShowWindow(window, false);
  }
  void RefreshWindow(Hwnd window, int) override { vp::RedrawWindow(window); }
  // Requires an object made with new, as LoadFolder does. The pointer, and any description
  // obtained from Window, is dead afterwards.
  void Release() override { delete this; }

  // The text an attribute value names: "@key" is the package text of key.
  std::u16string Resolve(const std::string& value) {
    // "@ok_text" looks up the key ok_text; a value without "@" is the text itself. Bytes that
    // don't convert to UTF-16 give an empty text or key, not an error.
    if (!value.empty() && value[0] == '@')
      return GetText(vp::Utf8ToUtf16(value.substr(1)).value_or(u""));
    return vp::Utf8ToUtf16(value).value_or(u"");
  }
  // The first window of that name, or null. The pointer leads into windows_ and lives only as long
  // as the package.
  const detail::ControlDescription* Window(std::u16string_view name) const {
    for (const auto& window : windows_) {
      if (window.name == name) return &window;
    }
    return nullptr;
  }

 private:
  std::map<std::u16string, std::u16string, std::less<>> texts_;
  std::map<std::u16string, std::u16string, std::less<>> numbers_;
  std::vector<detail::ControlDescription> windows_;
};

// Makes the control for one description and then, recursively, its children. Depth and number of
// controls are bounded by what ParseWindows accepted. The new controls are not in livePlugins yet;
// the caller registers the finished tree.
std::unique_ptr<PluginImpl> Build(const detail::ControlDescription& d, PackageImpl& package,
                                  Hwnd window, PluginImpl* parent) VELOTRIX_REQUIRES(engineLock) {
  auto plugin = std::make_unique<PluginImpl>();
  plugin->parent = parent;
  plugin->window = window;
  plugin->state.name = d.name;
  plugin->state.kind = d.kind;
  auto text = d.attributes.find("text");
  if (text != d.attributes.end()) plugin->state.text = package.Resolve(text->second);
  plugin->isTemplate = IntAttribute(d, "template", 0) != 0;
  // A template starts hidden and any other control visible, unless the file has its own "visible"
  // attribute. isTemplate must therefore be set first.
  plugin->state.visible = IntAttribute(d, "visible", plugin->isTemplate ? 0 : 1) != 0;
  plugin->state.left = IntAttribute(d, "left", 0);
  plugin->state.top = IntAttribute(d, "top", 0);
  plugin->state.height = IntAttribute(d, "height", 0);
  // At least 1, because LineCountOf divides by it.
  plugin->charsPerLine = std::max(1, IntAttribute(d, "chars_per_line", kDefaultCharsPerLine));
  for (const auto& child : d.children) {
    plugin->children.push_back(Build(child, package, window, plugin.get()));
  }
  return plugin;
}

// Copies a subtree and appends the same number to each name in it, so a row's parts can be found
// by position: row_ with a child label_ becomes row_2 with label_2. The copy takes over the
// current state, not the one from the file. isTemplate isn't copied and stays false.
std::unique_ptr<PluginImpl> CloneLocked(const PluginImpl& from, PluginImpl* parent,
                                        const std::u16string& number)
    VELOTRIX_REQUIRES(engineLock) {
  auto copy = std::make_unique<PluginImpl>();
  copy->parent = parent;
  copy->window = parent->window;
  copy->state = from.state;
  copy->state.name = from.state.name + number;
  // These count calls made on the control itself, so a clone starts from zero.
  copy->state.layouts = copy->state.redraws = 0;
  copy->charsPerLine = from.charsPerLine;
  for (const auto& child : from.children) {
    copy->children.push_back(CloneLocked(*child, copy.get(), number));
  }
  return copy;
}

// Writes one line per control, indented two spaces per level as in windows.txt. Text that has no
// UTF-8 form appears as "?", so a bad name doesn't lose the rest of the tree.
void CollectDescription(const PluginImpl& plugin, int depth, std::string* out)
    VELOTRIX_REQUIRES(engineLock) {
  out->append(static_cast<size_t>(depth) * 2, ' ');
  *out += plugin.state.kind + " " + vp::Utf16ToUtf8(plugin.state.name).value_or("?");
  if (!plugin.state.text.empty()) {
    *out += " text=\"" + vp::Utf16ToUtf8(plugin.state.text).value_or("?") + "\"";
  }
  *out += plugin.state.visible ? "" : " hidden";
  if (!plugin.state.image.empty()) {
    *out += " image=" + vp::Utf16ToUtf8(plugin.state.image).value_or("?");
  }
  if (plugin.state.kind == "list")
    *out += " selected=" + std::to_string(plugin.state.selectedIndex);
  *out += "\n";
  for (const auto& child : plugin.children) CollectDescription(*child, depth + 1, out);
}

Result<std::string> ReadPackageFile(const std::string& folder, const char* name) {
  return vp::ReadWholeFile(PathText::FromNative(folder + "/" + name), detail::kMaxFileBytes);
}

// Reads one package folder; null if it can't be used. The caller owns the result and gives it back
// through Release.
PackageImpl* LoadFolder(const std::string& folder, int language) {
  if (!vp::IsDirectory(PathText::FromNative(folder))) return nullptr;
  Result<std::string> texts =
      ReadPackageFile(folder, ("texts." + std::to_string(language) + ".txt").c_str());
  // For language 2052, texts.2052.txt is tried first and texts.txt stands in if it can't be read.
  // The two are not merged, so a key missing from the language file stays missing.
  if (!texts.ok()) texts = ReadPackageFile(folder, "texts.txt");
  Result<std::string> numbers = ReadPackageFile(folder, "numbers.txt");
  Result<std::string> windows = ReadPackageFile(folder, "windows.txt");
  // Only windows.txt is required. Texts or numbers that can't be read count as empty below,
  // whereas a file that was read but doesn't parse rejects the whole package.
  if (!windows.ok()) return nullptr;
  auto parsedTexts = detail::ParseKeyValues(texts.value_or(""), true);
  auto parsedNumbers = detail::ParseKeyValues(numbers.value_or(""), false);
  auto parsedWindows = detail::ParseWindows(*windows);
  if (!parsedTexts.ok() || !parsedNumbers.ok() || !parsedWindows.ok()) return nullptr;
  return new PackageImpl(std::move(parsedTexts).value(), std::move(parsedNumbers).value(),
                         std::move(parsedWindows).value());
}

}  // namespace

// Controls.

std::u16string PluginImpl::GetName() {
  vp::MutexLock guard(&engineLock);
  return state.name;
}
void PluginImpl::SetText(std::u16string_view text) {
  vp::MutexLock guard(&engineLock);
  state.text = std::u16string(text);
}
void PluginImpl::SetVisible(bool visible) {
  vp::MutexLock guard(&engineLock);
  state.visible = visible;
}
void PluginImpl::SetState(int value) {
  vp::MutexLock guard(&engineLock);
  state.state = value;
}
void PluginImpl::SetLeft(int left) {
  vp::MutexLock guard(&engineLock);
  state.left = left;
}
void PluginImpl::SetTop(int top) {
  vp::MutexLock guard(&engineLock);
  state.top = top;
}
void PluginImpl::SetHeight(int height) {
  vp::MutexLock guard(&engineLock);
  state.height = height;
}
void PluginImpl::ShowImage(std::u16string_view name) {
  vp::MutexLock guard(&engineLock);
  state.image = std::u16string(name);
}
// The line count is worked out here and stored, so GetLineCount reflects the last markup set.
void PluginImpl::SetMarkup(std::u16string_view markup, int) {
  vp::MutexLock guard(&engineLock);
  state.markup = std::u16string(markup);
  state.lineCount = LineCountOf(markup, charsPerLine);
}
int PluginImpl::GetLineCount() {
  vp::MutexLock guard(&engineLock);
  return state.lineCount;
}
int PluginImpl::GetPos() {
  vp::MutexLock guard(&engineLock);
  return state.position;
}
void PluginImpl::SetPos(int position) {
  vp::MutexLock guard(&engineLock);
  // Positions outside 0 to 100 are moved to the nearer end, so 130 is stored as 100.
  state.position = std::clamp(position, 0, 100);
}
// A snapshot in index order. Clones added later are not in it, and its pointers last as long as
// the tree does.
std::vector<Plugin*> PluginImpl::GetItems() {
  vp::MutexLock guard(&engineLock);
  std::vector<Plugin*> items;
  for (PluginImpl* item : ItemsLocked()) items.push_back(item);
  return items;
}
int PluginImpl::GetSelectedIndex() {
  vp::MutexLock guard(&engineLock);
  return state.selectedIndex;
}
// Gives the number that Plugin_Clone appends to the names. It touches no shared state, hence no
// lock, and never returns the negative position that Plugin_Clone refuses.
int PluginImpl::GetNewItemPosition(int count) { return count < 0 ? 0 : count; }
// Records the call and the number of items at this moment; no positions are computed.
void PluginImpl::LayoutItems() {
  vp::MutexLock guard(&engineLock);
  ++state.layouts;
  state.itemCount = static_cast<int>(ItemsLocked().size());
}
// Stores the index of the item, or -1 if it is null, a template or not a direct item of this list.
// The pointer is only compared, not read.
void PluginImpl::SelectItem(Plugin* item) {
  vp::MutexLock guard(&engineLock);
  const std::vector<PluginImpl*> items = ItemsLocked();
  auto found = std::find(items.begin(), items.end(), item);
  state.selectedIndex = found == items.end() ? -1 : static_cast<int>(found - items.begin());
}
void PluginImpl::SetIndexValue(int value) {
  vp::MutexLock guard(&engineLock);
  state.indexValue = value;
}
int PluginImpl::GetIndexValue() {
  vp::MutexLock guard(&engineLock);
  return state.indexValue;
}

void SetSkinFolder(std::string nativeFolder) {
  vp::MutexLock guard(&engineLock);
  skinFolder = std::move(nativeFolder);
}

// Returns a copy, so the caller can look at it without the lock and later changes don't show in
// it.
std::optional<PluginState> ReadPlugin(Hwnd window, std::u16string_view name) {
  vp::MutexLock guard(&engineLock);
  PluginImpl* plugin = FindLocked(window, name);
  if (plugin == nullptr) return std::nullopt;
  PluginState state = plugin->state;
  // Counted afresh for lists, because the stored count dates from the last LayoutItems and misses
  // clones made since.
  if (state.kind == "list") state.itemCount = static_cast<int>(plugin->ItemsLocked().size());
  return state;
}

// Several windows can be attached with the same description, and the map has no useful order, so
// the highest attach order decides. A default Hwnd means there is none.
Hwnd FindAttachedWindow(std::u16string_view description) {
  vp::MutexLock guard(&engineLock);
  Hwnd latest;
  uint64_t latestOrder = 0;
  for (const auto& [id, window] : attached) {
    if (window.description == description && window.order > latestOrder) {
      latest = Hwnd{id};
      latestOrder = window.order;
    }
  }
  return latest;
}

std::string DescribeWindow(Hwnd window) {
  vp::MutexLock guard(&engineLock);
  auto found = attached.find(window.id);
  if (found == attached.end()) return "";
  std::string out;
  CollectDescription(*found->second.root, 0, &out);
  return out;
}

namespace {

// Carries the UINotify along with the posted message, since the message itself only has room for a
// pointer to it.
struct NotifyData : vp::MessageData {
  UINotify notify;
};

// Taking Plugin* converts the control to its base before the cast to an integer, which is the type
// a receiver casts wParam back to.
bool PostNotify(Hwnd window, Plugin* plugin, int code, intptr_t arg1) {
  auto data = std::make_unique<NotifyData>();
  data->notify = {code, arg1, 0};
  // Taken before data is moved from. Moving the unique_ptr leaves the object where it is, so the
  // address still holds for the receiver.
  const intptr_t lParam = reinterpret_cast<intptr_t>(&data->notify);
  return vp::PostMessageWithData(window, WM_UI_NOTIFY, reinterpret_cast<uintptr_t>(plugin), lParam,
                                 std::move(data));
}

}  // namespace

// The lock covers the lookup only and is released before posting. False means an unknown control
// or a message that couldn't be posted.
bool PostClick(Hwnd window, std::u16string_view name) {
  PluginImpl* plugin;
  {
    vp::MutexLock guard(&engineLock);
    plugin = FindLocked(window, name);
    if (plugin == nullptr) return false;
  }
  return PostNotify(window, plugin, EVENT_CLICKED, 0);
}

// With three items, 0 to 2 select, 3 is refused and any negative index clears the selection to -1.
// The selection is already stored when the notification is posted, so it stays even if posting
// fails and the result is false.
bool SelectListItem(Hwnd window, std::u16string_view name, int index, bool notify) {
  PluginImpl* list;
  {
    vp::MutexLock guard(&engineLock);
    list = FindLocked(window, name);
    if (list == nullptr || list->state.kind != "list") return false;
    // The size is cast to int to keep the comparison signed; unsigned, -1 would become a huge
    // index and be refused.
    if (index >= static_cast<int>(list->ItemsLocked().size())) return false;
    list->state.selectedIndex = index < 0 ? -1 : index;
  }
  return !notify || PostNotify(window, list, EVENT_ITEM_CHOSEN, index);
}

}  // namespace skinweave

using skinweave::Hwnd;
using skinweave::Package;
using skinweave::Plugin;
using velotrix::Result;

// Finds the package folder and loads it. The caller owns the result and passes it to ReleaseStyle;
// null means no usable package.
Package* LoadUI(const char16_t* name, int language, int, const char16_t* skinSuffix) {
  if (name == nullptr) return nullptr;
  std::string folder;
  {
    // Only the folder name is copied under the lock, so reading and parsing the files doesn't hold
    // up other engine calls.
    velotrix::platform::MutexLock guard(&skinweave::engineLock);
    folder = skinweave::skinFolder;
  }
  if (folder.empty()) {
    Result<std::string> exeDir = skinweave::vp::ExecutableDirNative();
    if (!exeDir.ok()) return nullptr;
    folder = *exeDir + "/skins";
  }
  Result<std::string> base = skinweave::vp::Utf16ToUtf8(name);
  Result<std::string> suffix = skinweave::vp::Utf16ToUtf8(skinSuffix ? skinSuffix : u"");
  // Name and suffix must form a single folder name directly below the skin folder, so separators,
  // "." and ".." are refused, as is an empty name.
  if (!base.ok() || !suffix.ok() || base->empty() || base->find('/') != std::string::npos ||
      suffix->find('/') != std::string::npos || *base == "." || *base == "..") {
    return nullptr;
  }
  // "Pack" with suffix "_chs" tries Pack_chs, then Pack. The second is also used if the first
  // exists but can't be loaded.
  if (Package* package = skinweave::LoadFolder(folder + "/" + *base + *suffix, language)) {
    return package;
  }
  return skinweave::LoadFolder(folder + "/" + *base, language);
}

void ReleaseStyle(Package* package) {
  if (package != nullptr) package->Release();
}

// Builds the tree of the named description for a window and returns 1, or 0 if an argument or the
// name is no good. Attaching a window again replaces its tree, and pointers into the old one
// become invalid.
int WindowManager_Attach(Package* package, Hwnd window, const char16_t* description) {
  if (package == nullptr || description == nullptr || !velotrix::platform::IsWindow(window)) {
    return 0;
  }
  auto* impl = static_cast<skinweave::PackageImpl*>(package);
  const skinweave::detail::ControlDescription* found = impl->Window(description);
  if (found == nullptr) return 0;
  const int width = skinweave::IntAttribute(*found, "width", 0);
  const int height = skinweave::IntAttribute(*found, "height", 0);
  // Resizes only if the description gives both sizes; the window keeps its place. This happens
  // before the lock is taken, so nothing the move sets off runs while this function holds it.
  if (width > 0 && height > 0) {
    velotrix::platform::WindowRect rect = velotrix::platform::GetWindowRect(window);
    velotrix::platform::MoveWindow(window, {rect.x, rect.y, width, height});
  }
  velotrix::platform::MutexLock guard(&skinweave::engineLock);
  std::unique_ptr<skinweave::PluginImpl> root = skinweave::Build(*found, *impl, window, nullptr);
  if (!skinweave::destroyListenerAdded) {
    skinweave::destroyListenerAdded = true;
    velotrix::platform::AddWindowDestroyListener(skinweave::Forget);
  }
  auto& slot = skinweave::attached[window.id];
  // The assignment to slot.root frees the old tree, so its controls have to leave livePlugins
  // first.
  if (slot.root) skinweave::Unregister(slot.root.get());
  slot.description = description;
  slot.root = std::move(root);
  slot.order = ++skinweave::attachCount;
  skinweave::Register(slot.root.get());
  return 1;
}

// The tree owns the result. It stays valid until the window is destroyed or attached again, which
// Plugin_IsValid can tell.
Plugin* GetPluginByName(Hwnd window, const char16_t* name) {
  if (name == nullptr) return nullptr;
  velotrix::platform::MutexLock guard(&skinweave::engineLock);
  return skinweave::FindLocked(window, name);
}

// Counts the request as a layout; a null or dead control is ignored, as in the functions below
// that take a Plugin*.
void Plugin_Resize(Plugin* plugin, int) {
  velotrix::platform::MutexLock guard(&skinweave::engineLock);
  if (auto* live = skinweave::LiveLocked(plugin)) ++live->state.layouts;
}

void Plugin_SetVisible(Plugin* plugin, int visible) {
  velotrix::platform::MutexLock guard(&skinweave::engineLock);
  if (auto* live = skinweave::LiveLocked(plugin)) live->state.visible = visible != 0;
}

void Plugin_Redraw(Plugin* plugin, int) {
  velotrix::platform::MutexLock guard(&skinweave::engineLock);
  if (auto* live = skinweave::LiveLocked(plugin)) ++live->state.redraws;
}

// Appends a numbered copy of the template to parent and returns it, or null if either control is
// gone or position is negative. The position goes into the names only: the copy is put last,
// whatever its number.
Plugin* Plugin_Clone(Plugin* templatePlugin, Plugin* parent, int position) {
  velotrix::platform::MutexLock guard(&skinweave::engineLock);
  auto* from = skinweave::LiveLocked(templatePlugin);
  auto* into = skinweave::LiveLocked(parent);
  if (from == nullptr || into == nullptr || position < 0) return nullptr;
  const std::string number = std::to_string(position);
  std::unique_ptr<skinweave::PluginImpl> copy =
      skinweave::CloneLocked(*from, into, std::u16string(number.begin(), number.end()));
  copy->isTemplate = false;
  // A clone starts hidden whatever the template's state, so the caller can fill it in before
  // calling Plugin_SetVisible.
  copy->state.visible = false;
  skinweave::PluginImpl* result = copy.get();
  skinweave::Register(result);
  into->children.push_back(std::move(copy));
  return result;
}

int Plugin_IsValid(Plugin* plugin) {
  velotrix::platform::MutexLock guard(&skinweave::engineLock);
  return skinweave::LiveLocked(plugin) != nullptr ? 1 : 0;
}

// Visits every control of the window, so that one at most ends up focused. With a null or dead
// control, or one from another window, nothing matches and the focus in this window is cleared.
void SetFocusPlugin(Hwnd window, Plugin* plugin) {
  velotrix::platform::MutexLock guard(&skinweave::engineLock);
  auto found = skinweave::attached.find(window.id);
  if (found == skinweave::attached.end()) return;
  auto* live = skinweave::LiveLocked(plugin);
  std::vector<skinweave::PluginImpl*> stack{found->second.root.get()};
  while (!stack.empty()) {
    skinweave::PluginImpl* p = stack.back();
    stack.pop_back();
    p->state.focused = p == live;
    for (auto& child : p->children) stack.push_back(child.get());
  }
}

// Exact, case-sensitive comparison; null matches nothing, not even another null.
int MatchString(const char16_t* name, const char16_t* notifyingName) {
  if (name == nullptr || notifyingName == nullptr) return 0;
  return std::u16string_view(name) == std::u16string_view(notifyingName) ? 1 : 0;
}
