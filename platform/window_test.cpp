// The window layer: creation messages, the queue's order and quit, sends from other threads,
// timers on the manual clock, destruction of owned windows, and properties seen across the
// run-time folder.
#include "platform/window.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "platform/runtime_folder.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/unique_fd.h"
#include "platform/window_property.h"

namespace velotrix::platform {
namespace {

// RecordingProc answers this message with twice its wParam, so a result tells whether the
// procedure ran: 21 comes back as 42.
constexpr uint32_t kPing = kWmUser + 1;

// Every window of the tests records what its procedure saw, on its own thread.
struct Seen {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};
// Each thread has its own pointer, null until set. Only the fixture's thread points it at a list,
// so a procedure that runs on another thread records nothing and never touches seen_ concurrently.
thread_local std::vector<Seen>* seen = nullptr;
// Outlives the test that sets it, so SetUp puts it back to false.
thread_local bool refuseCreate = false;
thread_local void* createParamSeen = nullptr;

// Records before it decides, so a creation that it refuses still shows in the list.
intptr_t RecordingProc(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (seen != nullptr) seen->push_back({message, wParam, lParam});
  if (message == kWmNcCreate) {
    // Only for kWmNcCreate is lParam read as a pointer to CreateParams; the check above must stay
    // in front of this cast.
    createParamSeen = reinterpret_cast<CreateParams*>(lParam)->createParam;
  }
  if (message == kWmCreate && refuseCreate) return -1;
  if (message == kPing) return static_cast<intptr_t>(wParam) * 2;
  return DefWindowProc(window, message, wParam, lParam);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterWindowClass(u"TestWindow", RecordingProc);
    seen = &seen_;
    refuseCreate = false;
  }
  void TearDown() override {
    // Runs while seen still points at seen_, because destruction calls the procedure again.
    // Handles that a test has already destroyed are passed here too.
    for (Hwnd window : created_) DestroyWindow(window);
    // seen_ ends with the fixture while the thread's pointer lives on, so it must not be left
    // pointing there.
    seen = nullptr;
  }
  Hwnd Create(Hwnd owner = {}, void* param = nullptr) {
    Hwnd window = CreateWindow(u"TestWindow", u"title", kWsOverlappedWindow, kUseDefault,
                               kUseDefault, kUseDefault, kUseDefault, owner, param);
    // A failed creation yields a handle that tests false; it is returned to the test but not kept
    // for TearDown.
    if (window) created_.push_back(window);
    return window;
  }
  std::vector<uint32_t> SeenMessages() const {
    std::vector<uint32_t> messages;
    for (const Seen& s : seen_) messages.push_back(s.message);
    return messages;
  }

  testing::ScopedTempHome home_;
  std::vector<Seen> seen_;
  std::vector<Hwnd> created_;
};

TEST_F(WindowTest, CreationSendsNcCreateThenCreateWithTheParameter) {
  int param = 0;
  Hwnd window = Create({}, &param);
  ASSERT_TRUE(window);
  ASSERT_EQ(SeenMessages(), (std::vector<uint32_t>{kWmNcCreate, kWmCreate}));
  EXPECT_EQ(createParamSeen, &param);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(GetWindowRect(window),
            (WindowRect{kDefaultX, kDefaultY, kDefaultWidth, kDefaultHeight}));
  EXPECT_FALSE(CreateWindow(u"NoSuchClass", u"", 0, 0, 0, 1, 1, {}, nullptr));
  refuseCreate = true;
  EXPECT_FALSE(Create());
  EXPECT_EQ(seen_.back().message, kWmNcDestroy);  // a refused window is destroyed again
}

TEST_F(WindowTest, PostedMessagesComeInOrderThenTheQuit) {
  Hwnd window = Create();
  seen_.clear();
  ASSERT_TRUE(PostMessage(window, kPing, 1, 0));
  // The quit does not take a place in the queue: with 1 posted before it and 2 after it,
  // GetMessage yields 1, 2 and then the quit carrying 7.
  PostQuitMessage(7);
  ASSERT_TRUE(PostMessage(window, kPing, 2, 0));  // posted before the quit is taken
  Message message;
  for (uintptr_t expected : {1u, 2u}) {
    ASSERT_TRUE(GetMessage(&message));
    EXPECT_EQ(message.wParam, expected);
    EXPECT_EQ(DispatchMessage(message), static_cast<intptr_t>(expected * 2));
  }
  // GetMessage returns false for the quit but still fills in the message, whose wParam is the exit
  // code.
  ASSERT_FALSE(GetMessage(&message));
  EXPECT_EQ(message.message, kWmQuit);
  EXPECT_EQ(message.wParam, 7u);
}

// Reports its own destruction through a flag of the test, which must therefore outlive the
// payload.
struct Payload : MessageData {
  explicit Payload(bool* freed) : freed(freed) {}
  ~Payload() override { *freed = true; }
  bool* freed;
};

TEST_F(WindowTest, PayloadLivesUntilTheMessageGoes) {
  Hwnd window = Create();
  bool freed = false;
  auto payload = std::make_unique<Payload>(&freed);
  // Taken before the call: inside one argument list the unique_ptr could be moved from before
  // get() is evaluated.
  const intptr_t lParam = reinterpret_cast<intptr_t>(payload.get());
  ASSERT_TRUE(PostMessageWithData(window, kPing, 0, lParam, std::move(payload)));
  {
    // The message owns the payload once it is taken, so the inner block decides when it is freed:
    // false before the closing brace, true after it.
    Message message;
    ASSERT_TRUE(GetMessage(&message));
    EXPECT_EQ(reinterpret_cast<Payload*>(message.lParam)->freed, &freed);
    EXPECT_FALSE(freed);
  }
  EXPECT_TRUE(freed);
}

TEST_F(WindowTest, SendFromAnotherThreadRunsOnTheWindowsThread) {
  Hwnd window = Create();
  auto answer = std::async(std::launch::async, [&] {
    // Blocks this worker until the window's thread has handled the message, so the post that
    // follows cannot overtake it.
    const intptr_t result = SendMessage(window, kPing, 21, 0);
    PostMessage(window, kWmUser + 2, 0, 0);  // wakes the loop below once the send is done
    return result;
  });
  Message message;
  ASSERT_TRUE(GetMessage(&message));  // the send is handled inside
  EXPECT_EQ(message.message, kWmUser + 2);
  EXPECT_EQ(answer.get(), 42);
  // The posted message was taken but never dispatched, so the procedure has not seen it and kPing
  // is still last. Had the procedure run on the worker, where seen is null, nothing would be
  // recorded.
  EXPECT_EQ(seen_.back().message, kPing);  // handled on this thread
}

TEST_F(WindowTest, SendToAWindowWhoseThreadEndedReturnsZero) {
  Hwnd window;
  std::thread([&] {
    window = CreateWindow(u"TestWindow", u"", 0, 0, 0, 1, 1, {}, nullptr);
  }).join();
  // The join guarantees that the window's thread is over. The procedure would have answered 42, so
  // 0 shows that it did not run.
  EXPECT_EQ(SendMessage(window, kPing, 21, 0), 0);
  EXPECT_FALSE(PostMessage(window, kPing, 0, 0));
}

TEST_F(WindowTest, TimersFireOnTheManualClock) {
  testing::ScopedManualClock clock;
  Hwnd window = Create();
  ASSERT_TRUE(SetTimer(window, 9, 100));
  // The timer queue's thread may be waiting on the clock too: count this thread on top of it.
  const int others = clock.Clock().BlockedThreads();
  // The clock may move only once this thread waits in GetMessage; AwaitBlocked holds the advance
  // back until one more thread than before is blocked.
  auto advance = std::async(std::launch::async, [&] {
    ASSERT_TRUE(clock.AwaitBlocked(others + 1));
    clock.AdvanceMs(100);
  });
  Message message;
  ASSERT_TRUE(GetMessage(&message));  // waits on the clock until it is advanced
  advance.get();
  EXPECT_EQ(message.message, kWmTimer);
  EXPECT_EQ(message.wParam, 9u);
  EXPECT_EQ(message.window, window);

  // Brings the clock to 200 ms after SetTimer, when a second tick falls due, before the timer is
  // killed. KillTimer thus has to stop a tick that is already due.
  clock.AdvanceMs(100);
  ASSERT_TRUE(KillTimer(window, 9));
  // Posts only after GetMessage has found nothing to return and is waiting, so a leftover tick
  // would have been taken first.
  auto wake = std::async(std::launch::async, [&] {
    ASSERT_TRUE(clock.AwaitBlocked(others + 1));
    PostMessage(window, kPing, 3, 0);
  });
  ASSERT_TRUE(GetMessage(&message));  // a live timer would be due now and come first
  wake.get();
  EXPECT_EQ(message.message, kPing);
}

TEST_F(WindowTest, DestroyTakesOwnedWindowsFirstAndOnlyOnItsThread) {
  Hwnd owner = Create();
  Hwnd owned = Create(owner);
  ASSERT_TRUE(owned);
  EXPECT_EQ(GetOwner(owned), owner);
  // Starts as true so that only a refusal by DestroyWindow can make it false.
  bool destroyedElsewhere = true;
  std::thread([&] { destroyedElsewhere = DestroyWindow(owner); }).join();
  EXPECT_FALSE(destroyedElsewhere);
  seen_.clear();
  ASSERT_TRUE(DestroyWindow(owner));
  // Two complete pairs: the destruction of one window is finished before that of the other begins.
  EXPECT_EQ(SeenMessages(),
            (std::vector<uint32_t>{kWmDestroy, kWmNcDestroy, kWmDestroy, kWmNcDestroy}));
  EXPECT_FALSE(IsWindow(owned));
  EXPECT_FALSE(PostMessage(owner, kPing, 0, 0));
}

constexpr char16_t kProperty[] = u"BB5A674C-DDA3-4e78-9A0E-F2E1E6145270_chinese";

TEST_F(WindowTest, PropertyIsSeenUntilItsWindowGoes) {
  EXPECT_FALSE(AnyWindowHasProperty(kProperty));
  Hwnd window = Create();
  ASSERT_TRUE(SetWindowProperty(window, kProperty).ok());
  EXPECT_TRUE(HasWindowProperty(window, kProperty));
  EXPECT_TRUE(AnyWindowHasProperty(kProperty));
  // This window is the property's only holder, so its end makes RemoveAll close the socket and
  // unlink its file, and the next search finds no entry.
  ASSERT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(AnyWindowHasProperty(kProperty));
  EXPECT_FALSE(SetWindowProperty(window, kProperty).ok());
}

TEST_F(WindowTest, StalePropertyEntryIsRemoved) {
  const std::string folder = RuntimeSubfolder("props/x").value();
  // The name has to be all digits, since ForEachHolder skips any other entry.
  const std::string stale = folder + "/999999";
  {
    // Closing a bound Unix socket leaves its file behind. Connecting to that file gives
    // ECONNREFUSED, on which ForEachHolder unlinks it.
    UniqueFd dead(::socket(AF_UNIX, SOCK_DGRAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, stale.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(dead.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  }
  EXPECT_FALSE(AnyWindowHasProperty(u"x"));
  EXPECT_NE(::access(stale.c_str(), F_OK), 0);
}

TEST_F(WindowTest, MessageToPropertyHoldersReachesEachWindowCarryingIt) {
  Hwnd first = Create();
  Hwnd second = Create();
  Hwnd without = Create();
  ASSERT_TRUE(SetWindowProperty(first, kProperty).ok());
  ASSERT_TRUE(SetWindowProperty(second, kProperty).ok());
  // The count is of sockets reached, not windows: both windows share this process's one socket,
  // and its receiver thread posts to each of them.
  EXPECT_EQ(PostMessageToPropertyHolders(kProperty, 4768, 5, -6), 1);  // one process
  std::vector<Hwnd> reached;
  Message message;
  while (reached.size() < 2 && GetMessage(&message)) {
    EXPECT_EQ(message.message, 4768u);
    EXPECT_EQ(message.wParam, 5u);
    EXPECT_EQ(message.lParam, -6);
    reached.push_back(message.window);
  }
  // The receiver walks a std::set of window ids, so the lower id is posted to first; this order
  // relies on the first window having the lower one.
  EXPECT_EQ(reached, (std::vector<Hwnd>{first, second}));
  EXPECT_NE(reached.front(), without);
}

// A socket path holds at most 107 bytes: whatever the data folder's length, up to the longest path
// the system takes, the property's socket is bound and found through its open folder.
TEST_F(WindowTest, PropertyWorksWhateverTheDataFoldersLength) {
  for (const size_t length : {size_t{200}, size_t{3900}}) {
    SCOPED_TRACE(length);
    ASSERT_EQ(::setenv("VELOTRIX_HOME", home_.MakeLongFolder(length).c_str(), 1), 0);
    Hwnd window = Create();
    ASSERT_TRUE(SetWindowProperty(window, kProperty).ok());
    EXPECT_TRUE(AnyWindowHasProperty(kProperty));
    EXPECT_EQ(PostMessageToPropertyHolders(kProperty, 4768, 1, 2), 1);
    Message message;
    ASSERT_TRUE(GetMessage(&message));
    EXPECT_EQ(message.window, window);
    EXPECT_EQ(message.message, 4768u);
    // Also closes the socket. Otherwise the next round would find the property in the socket map
    // and never bind in the longer folder.
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_FALSE(AnyWindowHasProperty(kProperty));
  }
  ASSERT_EQ(::setenv("VELOTRIX_HOME", home_.Path().c_str(), 1), 0);
}

// A level of the run-time folder planted as a link is refused and never followed.
TEST_F(WindowTest, PropertyFolderThatIsALinkIsRefused) {
  const std::string elsewhere = home_.Join("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_TRUE(RuntimeSubfolder("props").ok());
  ASSERT_EQ(::symlink(elsewhere.c_str(), (RuntimeSubfolder("props").value() + "/x").c_str()), 0);
  Hwnd window = Create();
  // The folder is opened before any socket is made, so the refusal leaves nothing behind the link.
  Status set = SetWindowProperty(window, u"x");
  ASSERT_FALSE(set.ok());
  EXPECT_NE(set.message().find("props/x\" is a link"), std::string::npos) << set.message();
  // With the folder refused, ForEachHolder returns before it looks at any entry, so both searches
  // report no holder instead of an error.
  EXPECT_FALSE(AnyWindowHasProperty(u"x"));
  EXPECT_EQ(PostMessageToPropertyHolders(u"x", 4768, 0, 0), 0);
  EXPECT_EQ(::rmdir(elsewhere.c_str()), 0);  // still empty
}

}  // namespace
}  // namespace velotrix::platform
