/*
 * Binds objects to windows, runs them as modal loops and builds a skinned message box on top.
 * Window creation carries the object pointer, WndProc stores it in the window's user data at
 * kWmNcCreate, and later messages other than kWmClose go from there to HandleMessage until
 * kWmNcDestroy unbinds the pair. For a box, kWmCreate lays out the controls while the window is
 * still being created; DoModal then centres it and pumps messages until a click reaches EndModal,
 * which stores the result and destroys the window. The "Common" package is shared under a lock and
 * has to be loaded before a box is made.
 */
#include "winbase/window_base.h"

#include "platform/debug_output.h"
#include "platform/mutex.h"
#include "public/edition.h"
#include "public/string_conversion.h"
#include "public/wide_format.h"
#include "skinweave/skinweave.h"

namespace velotrix {
namespace {

constexpr char16_t kModalClass[] = u"Mavelo";
constexpr int kMessageBoxWidth = 362;

platform::Mutex commonPackageLock;
skinweave::Package* commonPackage VELOTRIX_GUARDED_BY(commonPackageLock) = nullptr;

WindowBase* BoundObject(Hwnd window) {
  return reinterpret_cast<WindowBase*>(platform::GetWindowUserData(window));
}

}  // namespace

std::optional<UINotifyEvent> DecodeUINotify(uintptr_t wParam, intptr_t lParam) {
  const auto* notify = reinterpret_cast<const skinweave::UINotify*>(lParam);
  auto* control = reinterpret_cast<skinweave::Plugin*>(wParam);
  if (notify == nullptr || control == nullptr) return std::nullopt;
  return UINotifyEvent{control, notify->code};
}

std::u16string ClickedControlName(uintptr_t wParam, intptr_t lParam) {
  const std::optional<UINotifyEvent> event = DecodeUINotify(wParam, lParam);
  if (!event || event->code != skinweave::EVENT_CLICKED) return u"";
  return event->control->GetName();
}

WindowBase::~WindowBase() {
  if (!hwnd) return;
  // Clearing the binding first makes WndProc send the destruction messages to DefWindowProc; the
  // derived part of the object is already gone here, so HandleMessage must not run for it.
  platform::SetWindowUserData(hwnd, 0);
  platform::DestroyWindow(hwnd);
}

intptr_t WindowBase::HandleMessage(Hwnd window, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam) {
  return platform::DefWindowProc(window, message, wParam, lParam);
}

bool WindowBase::RegisterWindowClass(std::u16string_view className) {
  return platform::RegisterWindowClass(className, &WindowBase::WndProc);
}

int WindowBase::Create(std::u16string_view className, std::u16string_view title, uint32_t style,
                       int x, int y, int width, int height, Hwnd parent) {
  if (hwnd) {
    platform::DestroyWindow(hwnd);
    hwnd = Hwnd{};
  }
  // WndProc sets hwnd during this call, so HandleMessage already sees kWmCreate with a bound
  // object before CreateWindow returns.
  Hwnd created = platform::CreateWindow(className, title, style, x, y, width, height, parent, this);
  if (!created) return 0;
  hwnd = created;
  if (showOnCreate == 1) {
    platform::ShowWindow(hwnd, true);
    platform::RedrawWindow(hwnd);
  }
  return 1;
}

int WindowBase::DoModal(Hwnd owner) {
  if (hwnd) {
    platform::DestroyWindow(hwnd);
    hwnd = Hwnd{};
  }
  // The result is ignored because false only means that an earlier box registered the class.
  RegisterWindowClass(kModalClass);
  Hwnd window = platform::CreateWindow(kModalClass, kModalClass, platform::kWsOverlappedWindow,
                                       platform::kUseDefault, platform::kUseDefault,
                                       platform::kUseDefault, platform::kUseDefault, owner, this);
  if (!window) return 0;
  if (owner && platform::IsWindowVisible(owner)) {
    // The window already has its final size, set while kWmCreate was handled. An owner at x 100,
    // 640 wide, with a box 362 wide gives 100 + (640 - 362) / 2 = 239.
    const platform::WindowRect outer = platform::GetWindowRect(owner);
    platform::WindowRect rect = platform::GetWindowRect(window);
    rect.x = outer.x + (outer.width - rect.width) / 2;
    rect.y = outer.y + (outer.height - rect.height) / 2;
    platform::MoveWindow(window, rect);
    platform::ShowWindow(window, true);
  } else {
    // From here on owner is whatever the window layer reports, possibly null; the steps that
    // disable, enable and focus it are then skipped.
    owner = platform::GetOwner(window);
  }
  platform::ShowWindow(window, true);
  platform::RedrawWindow(window);
  if (owner) platform::EnableWindow(owner, false);

  bool quit = false;
  platform::Message message;
  // EndModal destroys the window inside DispatchMessage, so the loop ends by this test and needs
  // no quit message.
  while (platform::IsWindow(window)) {
    if (!platform::GetMessage(&message)) {
      quit = true;
      break;
    }
    // Dispatching this message destroys the window, so the owner is enabled and focused
    // beforehand; a disabled window cannot take the focus. The same two calls after the loop serve
    // the other ways out.
    if (message.message == platform::kWmClose && message.window == window && owner) {
      platform::EnableWindow(owner, true);
      platform::SetFocus(owner);
    }
    platform::DispatchMessage(message);
  }
  if (owner) {
    platform::EnableWindow(owner, true);
    platform::SetFocus(owner);
  }
  // This loop consumed the quit message, so it is posted again with the same exit code for the
  // loop outside. The window may still exist at this point; the destructor then destroys it.
  if (quit) platform::PostQuitMessage(static_cast<int>(message.wParam));
  // Without a call to EndModal this is the value the member already had: 1 for a fresh object,
  // also after kWmClose or a quit.
  return modalResult;
}

int WindowBase::EndModal(Hwnd window, int result) {
  modalResult = result;
  platform::DestroyWindow(window);
  return 0;
}

intptr_t WindowBase::WndProc(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Handled before the object is looked up, so an override of HandleMessage can neither see nor
  // refuse a close, and modalResult stays as it was.
  if (message == platform::kWmClose) {
    platform::DestroyWindow(window);
    return 0;
  }
  if (message == platform::kWmNcCreate) {
    auto* params = reinterpret_cast<platform::CreateParams*>(lParam);
    auto* object = static_cast<WindowBase*>(params->createParam);
    if (object != nullptr) {
      object->hwnd = window;
      platform::SetWindowUserData(window, reinterpret_cast<intptr_t>(object));
    }
    return platform::DefWindowProc(window, message, wParam, lParam);
  }
  WindowBase* object = BoundObject(window);
  if (object == nullptr) return platform::DefWindowProc(window, message, wParam, lParam);
  // The object is used again below for kWmNcDestroy, so HandleMessage must not delete it while
  // handling that message.
  const intptr_t result = object->HandleMessage(window, message, wParam, lParam);
  if (message == platform::kWmNcDestroy) {
    // The window is gone: the object no longer names it.
    platform::SetWindowUserData(window, 0);
    if (object->hwnd == window) object->hwnd = Hwnd{};
  }
  return result;
}

intptr_t UIMessageBox::HandleMessage(Hwnd window, uint32_t message, uintptr_t wParam,
                                     intptr_t lParam) {
  switch (message) {
    case platform::kWmCreate:
      SetUp(window);
      return 0;
    case platform::kWmDestroy:
      return 0;
    case skinweave::WM_UI_NOTIFY: {
      const std::u16string name = ClickedControlName(wParam, lParam);
      if (name.empty()) return 0;
      // EndModal destroys the window and its controls before it returns; name is a copy, and
      // nothing after these calls touches the window.
      if (MatchString(u"messagebox_control_button_okbtn", name.c_str())) {
        EndModal(window, okResult);
      } else if (MatchString(u"messagebox_control_button_cancelbtn", name.c_str())) {
        EndModal(window, cancelResult);
      } else if (MatchString(u"sysClose", name.c_str())) {
        EndModal(window, kResultClosed);
      }
      return 0;
    }
    default:
      return platform::DefWindowProc(window, message, wParam, lParam);
  }
}

void UIMessageBox::SetUp(Hwnd window) {
  skinweave::Package* package = CommonPackage();
  if (WindowManager_Attach(package, window, u"messagebox_window") == 0) return;
  if (skinweave::Plugin* frame = GetPluginByName(window, u"messagebox_window")) {
    frame->SetText(caption);
  }
  platform::SetWindowText(window, caption);
  skinweave::Plugin* richText = GetPluginByName(window, u"messagebox_control_richtext_text");
  if (richText == nullptr) return;
  const std::u16string shown = text.empty() ? u" " : text;
  // The text is joined on after formatting, so a percent sign in it is not read as a format
  // directive.
  richText->SetMarkup(
      WideFormat(u"<text ParagraphSpace=\"%d\" Font=\"font_default\" Color=\"RGB(0,0,0)\">",
                 package->GetInt(u"messagebox_control_richtext_ParagraphSpace")) +
          shown,
      1);
  skinweave::Plugin* picture = GetPluginByName(window, u"messagebox_control_button_messageboxpic");
  skinweave::Plugin* okButton = GetPluginByName(window, u"messagebox_control_button_okbtn");
  skinweave::Plugin* cancelButton = GetPluginByName(window, u"messagebox_control_button_cancelbtn");

  const char16_t* image = u"messagebox_image_info";
  // The two halves of style are independent: 0x14 masks to 0x10 here, the error picture, and to
  // 0x04 below, Yes and No. Values without a case, kMbIconInformation among them, keep the info
  // picture.
  switch (style & 0xF0) {
    case kMbIconError:
      image = u"messagebox_image_error";
      break;
    case kMbIconQuestion:
      image = u"messagebox_image_question";
      break;
    case kMbIconWarning:
      image = u"messagebox_image_warning";
      break;
  }

  const char16_t* okText = u"messagebox_ok";
  const char16_t* cancelText = u"messagebox_cannel";
  // An unlisted value falls back to OK and Cancel: 0x23 masks to 3 and takes the default case,
  // with results 1 and 2.
  switch (style & 0x0F) {
    case kMbOk:
      okResult = kResultOk;
      break;
    case kMbOkCancel:
      okResult = kResultOk, cancelResult = kResultCancel;
      break;
    case kMbYesNo:
      okText = u"messagebox_yes", cancelText = u"messagebox_no";
      okResult = kResultYes, cancelResult = kResultNo;
      break;
    case kMbRetryCancel:
      okText = u"messagebox_retry";
      okResult = kResultRetry, cancelResult = kResultCancel;
      break;
    default:
      okResult = kResultOk, cancelResult = kResultCancel;
      break;
  }
  if (okButton != nullptr) okButton->SetText(package->GetText(okText));
  if ((style & 0x0F) == kMbOk) {
    if (okButton != nullptr) {
      okButton->SetLeft(-87);
      Plugin_Resize(okButton, 0);
    }
    if (cancelButton != nullptr) cancelButton->SetVisible(false);
  } else if (cancelButton != nullptr) {
    cancelButton->SetText(package->GetText(cancelText));
  }

  // Counted only after SetMarkup, since the text decides the height: one or two lines give 162,
  // three or four 177, any other count 200.
  const int lines = richText->GetLineCount();
  int height = 200;
  const char16_t* sizeKey = u"6";
  if (lines == 1 || lines == 2) {
    height = 162, sizeKey = u"2";
  } else if (lines == 3 || lines == 4) {
    height = 177, sizeKey = u"4";
  }
  package->PlaceWindow(window, Hwnd{}, 0, 0, kMessageBoxWidth, height, skinweave::kPlaceNoMove);
  // The suffix picks the layout values that belong to the chosen height: three lines read
  // "messagebox_control_richtext_text_Top4". A new height needs its own set of these keys in the
  // package.
  const std::u16string key = sizeKey;
  richText->SetTop(package->GetInt(u"messagebox_control_richtext_text_Top" + key));
  richText->SetHeight(package->GetInt(u"messagebox_control_richtext_text_Height" + key));
  if (picture != nullptr) {
    picture->SetTop(package->GetInt(u"messagebox_control_button_messageboxpic_Top" + key));
    picture->ShowImage(image);
    Plugin_Resize(picture, 0);
  }
  Plugin_Resize(richText, 0);
  SetFocusPlugin(window, okButton);
}

bool LoadCommonPackage() {
  // Held during the whole load, so two threads cannot both load the package. A failed load leaves
  // the pointer null, and the next call tries again.
  platform::MutexLock guard(&commonPackageLock);
  if (commonPackage != nullptr) return true;
  const int32_t language = GetUILanguage();
  commonPackage = LoadUI(u"Common", language, 1, GetLanguageSuffix(language).c_str());
  return commonPackage != nullptr;
}

skinweave::Package* CommonPackage() {
  platform::MutexLock guard(&commonPackageLock);
  // The lock covers reading the pointer, not the use of the package, so ReleaseCommonPackage must
  // wait until no box uses it.
  return commonPackage;
}

void ReleaseCommonPackage() {
  platform::MutexLock guard(&commonPackageLock);
  ReleaseStyle(commonPackage);
  commonPackage = nullptr;
}

int ShowMessageBox(std::u16string_view caption, std::u16string_view text, Hwnd owner,
                   uint32_t style) {
  if (!platform::IsUserInterfaceAttached()) {
    // Nobody could answer the box: its text goes where the user sees it, and it is answered with
    // OK at once rather than waited on for ever.
    platform::WriteErrorLine(caption.empty() ? UnicodeToUtf8(text)
                                             : UnicodeToUtf8(caption) + ": " + UnicodeToUtf8(text));
    return kResultOk;
  }
  // This form does not load the package; callers do that first. The box lives on the stack until
  // DoModal returns, and its destructor removes a window left over by a quit.
  UIMessageBox box(owner, std::u16string(text), std::u16string(caption), style);
  return box.DoModal(owner);
}

int ShowMessageBox(std::u16string_view text, Hwnd owner, std::u16string_view caption) {
  // The interface is tested first, so a process without one never loads the package and still gets
  // kResultOk.
  if (platform::IsUserInterfaceAttached() && !LoadCommonPackage()) return 0;
  return ShowMessageBox(caption, text, owner, kMbOk);
}

}  // namespace velotrix
