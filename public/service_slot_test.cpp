// The holder of the process-wide objects: one object for racing first calls, a failed creation
// retried, and each option (the re-entrant lock, the open on creation, the close before the free,
// the destruction under the lock or beside a new object).
#include "public/service_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velotrix {
namespace {

// Factories that count, fail or take their time.
struct Counted {
  static std::atomic<int> made;
  Counted() { made.fetch_add(1); }
};
std::atomic<int> Counted::made{0};

std::atomic<int> failuresLeft{0};

std::unique_ptr<Counted> SlowFactory() {
  std::this_thread::yield();
  return std::make_unique<Counted>();
}

std::unique_ptr<Counted> FailingFactory() {
  const int left = failuresLeft.fetch_sub(1);
  if (left == 2) throw std::bad_alloc();
  if (left == 1) return nullptr;
  return std::make_unique<Counted>();
}

TEST(ServiceSlot, RacingFirstCallsMakeOneObject) {
  Counted::made = 0;
  ServiceSlot<Counted> slot(&SlowFactory);
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<Counted*> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      got[t] = slot.Get();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Counted::made.load(), 1);
  for (Counted* object : got) EXPECT_EQ(object, got[0]);
  slot.Release();
  EXPECT_EQ(slot.Peek(), nullptr);
}

TEST(ServiceSlot, FailedCreationLeavesTheSlotEmptyAndTheNextCallTriesAgain) {
  Counted::made = 0;
  failuresLeft = 2;  // bad_alloc, then null, then an object
  ServiceSlot<Counted> slot(&FailingFactory);
  EXPECT_EQ(slot.Get(), nullptr);
  EXPECT_EQ(slot.Peek(), nullptr);
  EXPECT_EQ(slot.Get(), nullptr);
  EXPECT_NE(slot.Get(), nullptr);
  EXPECT_EQ(Counted::made.load(), 1);
  slot.Release();
}

TEST(ServiceSlot, ReleaseRunsItsFirstStepWhileTheObjectIsStillHandedOut) {
  ServiceSlot<Counted> slot(&SlowFactory);
  Counted* object = slot.Get();
  Counted* seenDuringRelease = nullptr;
  slot.Release([&](Counted& released) {
    EXPECT_EQ(&released, object);
    seenDuringRelease = slot.Get();  // what a writer thread draining the queues would see
  });
  EXPECT_EQ(seenDuringRelease, object);
  EXPECT_EQ(slot.Peek(), nullptr);
  EXPECT_FALSE(slot.ReleaseIf(object)) << "no longer held";
}

// An object with a file: Open and Close are logged, and the destructor runs a hook.
struct File {
  static std::string log;
  static std::function<void()> onOpen;
  static std::function<void()> onDestroy;
  explicit File(std::string name) : name(std::move(name)) {}
  ~File() {
    log += "free " + name + ";";
    if (onDestroy) onDestroy();
  }
  bool Open() {
    log += "open " + name + ";";
    if (onOpen) onOpen();
    return false;  // the slot does not look at it
  }
  void Close() { log += "close " + name + ";"; }
  const std::string name;
};
std::string File::log;
std::function<void()> File::onOpen;
std::function<void()> File::onDestroy;

class ServiceSlotOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    File::log.clear();
    File::onOpen = nullptr;
    File::onDestroy = nullptr;
  }
  void TearDown() override { SetUp(); }
};

std::unique_ptr<File> MakeA() { return std::make_unique<File>("a"); }

constexpr SlotOptions kDatabase{
    .reentrant = true, .openOnCreate = true, .closeOnRelease = true, .destroyUnderLock = true};

TEST_F(ServiceSlotOptions, OpenOnCreateOpensOnceAndAReentrantGetSeesTheObjectBeingOpened) {
  ServiceSlot<File, kDatabase> slot(&MakeA);
  File* seenWhileOpening = nullptr;
  File::onOpen = [&] { seenWhileOpening = slot.Get(); };
  File* file = slot.Get();
  EXPECT_EQ(seenWhileOpening, file);
  EXPECT_EQ(slot.Get(), file);
  EXPECT_EQ(File::log, "open a;");
  // GetOrMake's maker is used only when the slot is empty.
  EXPECT_EQ(slot.GetOrMake([] { return std::make_unique<File>("b"); }), file);
  slot.Release();
  EXPECT_EQ(File::log, "open a;close a;free a;");
}

TEST_F(ServiceSlotOptions, WithoutOptionsNothingIsOpenedOrClosed) {
  ServiceSlot<File> slot;
  File* file = slot.GetOrMake([] { return std::make_unique<File>("b"); });
  ASSERT_NE(file, nullptr);
  slot.Release();
  EXPECT_EQ(File::log, "free b;");
}

TEST_F(ServiceSlotOptions, CloseOrReleaseFreesOnlyTheObjectHeld) {
  struct Case {
    const char* name;
    bool filled;   // the slot holds "a"
    int argument;  // 0: null, 1: the held object, 2: an object of the caller's
    const char* log;
    bool stillHeld;
  };
  const Case cases[] = {
      {"null releases the held one", true, 0, "close a;free a;", false},
      {"the held one", true, 1, "close a;free a;", false},
      {"another is only closed", true, 2, "close own;", true},
      {"null with nothing held", false, 0, "", false},
      {"another with nothing held", false, 2, "close own;", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceSlot<File, kDatabase> slot(&MakeA);
    File own("own");
    File* held = c.filled ? slot.Get() : nullptr;
    File::log.clear();
    slot.CloseOrRelease(c.argument == 0 ? nullptr : c.argument == 1 ? held : &own);
    EXPECT_EQ(File::log, c.log);
    EXPECT_EQ(slot.Peek() != nullptr, c.stillHeld);
    slot.Release();
  }
}

// Under the lock, a Get that races the release gets its new object only once the old one is gone;
// without it, the Get does not wait for the destruction (the old object here waits for the new).
TEST_F(ServiceSlotOptions, DestroyUnderLockDecidesWhetherGetWaitsForTheDestruction) {
  {
    ServiceSlot<File, SlotOptions{.destroyUnderLock = true}> slot(&MakeA);
    File* old = slot.Get();
    std::atomic<bool> destroyed{false};
    File::onDestroy = [&] {
      for (int i = 0; i < 1000; ++i) std::this_thread::yield();
      destroyed = true;
    };
    std::thread releaser([&] { slot.Release(); });
    File* next = nullptr;
    while ((next = slot.Get()) == old) std::this_thread::yield();
    EXPECT_TRUE(destroyed.load());
    releaser.join();
    File::onDestroy = nullptr;
    slot.Release();
  }
  {
    ServiceSlot<File> slot(&MakeA);
    slot.Get();
    std::atomic<File*> replacement{nullptr};
    File::onDestroy = [&] {
      File::onDestroy = nullptr;
      std::thread getter([&] { replacement = slot.Get(); });
      getter.join();
    };
    slot.Release();
    EXPECT_NE(replacement.load(), nullptr);
    EXPECT_EQ(slot.Peek(), replacement.load());
    slot.Release();
  }
}

}  // namespace
}  // namespace velotrix
