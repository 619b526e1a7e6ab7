// The entry points: one object per kind until its release, fresh empty objects after it, releases
// that find nothing do nothing, the cache root is the caches' own, the log-out leaves no write
// queued, and libstowbase.so exports the nine functions and nothing of ours besides.
#include "stowbase/entry_points.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cache/cache_data_impl.h"
#include "core/entry_points_internal.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/scoped_temp_home.h"
#include "stowbase/cache_data.h"
#include "stowbase/datato_db.h"
#include "stowbase/message_pump.h"
#include "stowbase/temp_data.h"

namespace velotrix {
namespace {

// Exercises the process-wide slots with the real objects in them. The slots outlive a single test,
// so the fixture empties them before and after each one. The cache root goes first, because it
// reaches the write queues and the bus through the getters, and a getter called after their
// release would make them again. The last test instead loads the shared library, which has slots
// of its own, separate from those linked into the test program.
void ReleaseEverything() {
  ReleaseCacheDataInstance();
  ReleaseDatatoDBInstance();
  ReleaseTempDataInstance();
  ReleaseMessagePumpInstance();
}

// Looks through the Peek functions, since a getter would create the very object whose absence is
// being checked.
bool NoObjectExists() {
  return detail::PeekCacheDataInstance() == nullptr && detail::PeekDatatoDBInstance() == nullptr &&
         detail::PeekMessagePumpInstance() == nullptr && detail::PeekTempDataInstance() == nullptr;
}

// The root's writer threads sleep on this clock, which advances by itself; its folders are in a
// fresh home.
class EntryPointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetAutoAdvance(true);
    ReleaseEverything();
  }
  // Runs before home_ and clock_ are destroyed, so the root's threads are stopped while the clock
  // they sleep on and their folders still exist.
  void TearDown() override { ReleaseEverything(); }

  // The check consumes what it finds: an entry is taken out by the pop that reports it, and the
  // queues after it are then not looked at. With no queue object present the getter makes an empty
  // one, and the answer is true.
  bool WriteQueuesAreEmpty() {
    IDatatoDB* queues = GetDatatoDBInstance();
    int a = 0;
    int b = 0;
    return !queues->PopFriendSave(&a) && !queues->PopGroupMemberSave(&a, &b) &&
           !queues->TakeMessageWrite() && !queues->TakeGroupMessageWrite();
  }
  // Puts one entry in each queue that WriteQueuesAreEmpty looks at, so a clear that misses one of
  // them shows.
  void QueueOneWriteEach() {
    IDatatoDB* queues = GetDatatoDBInstance();
    queues->QueueFriendSave(1);
    queues->QueueGroupMemberSave(1, 2);
    queues->QueueAddChatMsg("m");
    queues->QueueAddGroupMsg("g");
  }

  testing::ScopedTempHome home_;
  testing::ScopedManualClock clock_;
};

TEST_F(EntryPointsTest, EachGetterReturnsOneObjectUntilItsRelease) {
  const struct {
    const char* name;
    std::function<void*()> get;
    std::function<void()> release;
  } cases[] = {
      {"bus", [] { return GetMessagePumpInstance(); }, &ReleaseMessagePumpInstance},
      {"write queues", [] { return GetDatatoDBInstance(); }, &ReleaseDatatoDBInstance},
      {"temporary store", [] { return GetTempDataInstance(); }, &ReleaseTempDataInstance},
      {"cache root", [] { return GetCacheDataInstance(); }, &ReleaseCacheDataInstance},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* first = c.get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(c.get(), first);
    c.release();
    c.release();  // the second call finds nothing
  }
  // The root's turn comes after the bus and the queues were released, so this also shows that
  // making and releasing a root leaves neither of them behind.
  EXPECT_TRUE(NoObjectExists());
}

TEST_F(EntryPointsTest, GetterAfterReleaseMakesAFreshEmptyObject) {
  GetMessagePumpInstance()->Post(1, "request");
  GetMessagePumpInstance()->PostToUI(2, "result");
  ReleaseMessagePumpInstance();
  std::string out;
  EXPECT_FALSE(GetMessagePumpInstance()->Pop(&out));
  EXPECT_FALSE(GetMessagePumpInstance()->PopUI(&out));

  GetTempDataInstance()->Put("parked");
  ReleaseTempDataInstance();
  // SetUp left no store, so "parked" was given id 0. The same id must find nothing in the new
  // store.
  EXPECT_EQ(GetTempDataInstance()->Get(0, false), "");
  EXPECT_EQ(GetTempDataInstance()->Put("again"), 0) << "a fresh store counts from 0";

  QueueOneWriteEach();
  ReleaseDatatoDBInstance();  // discards unwritten
  EXPECT_TRUE(WriteQueuesAreEmpty());
}

TEST_F(EntryPointsTest, BusReleasedThroughItsInterfaceIsNotHandedOutAgain) {
  IMessagePump* bus = GetMessagePumpInstance();
  bus->Post(1, "x");
  // The process's bus was made with ReleaseProcessBus as its release function, so this call clears
  // the slot too. From here on `bus` points to a destroyed object.
  bus->Release();
  EXPECT_EQ(detail::PeekMessagePumpInstance(), nullptr);
  std::string out;
  EXPECT_FALSE(GetMessagePumpInstance()->Pop(&out));
}

TEST_F(EntryPointsTest, ReleasesOnAnEmptyProcessDoNothing) {
  ReleaseCacheDataLogOut();
  ReleaseMessagePumpInstance();
  ReleaseCacheDataInstance();
  ReleaseTempDataInstance();
  ReleaseDatatoDBInstance();
  ReleaseCacheDataLogOut();
  EXPECT_TRUE(NoObjectExists());
}

TEST_F(EntryPointsTest, LogOutBeforeAnyCacheRootTouchesNothing) {
  GetDatatoDBInstance()->QueueFriendSave(5);
  // Waiting writes are discarded only inside the callback for an existing root. Without a root the
  // callback does not run, and the queued id 5 survives.
  ReleaseCacheDataLogOut();
  EXPECT_EQ(detail::PeekCacheDataInstance(), nullptr);
  int id = 0;
  EXPECT_TRUE(GetDatatoDBInstance()->PopFriendSave(&id));
  EXPECT_EQ(id, 5);
}

TEST_F(EntryPointsTest, LogOutStopsTheWriterThreadsAndLeavesNoWriteQueued) {
  ICacheData* root = GetCacheDataInstance();
  // AreDBThreadsStarted is called on the concrete class, so the test needs the cast, which also
  // proves which class the slot creates.
  auto* real = dynamic_cast<CCacheData*>(root);
  ASSERT_NE(real, nullptr) << "the caches' root";
  EXPECT_NE(root->StartDBThreads(), 0);
  QueueOneWriteEach();
  // The writer threads may or may not have taken some entries by now. The queues must end up empty
  // either way, so the result does not hang on timing.
  ReleaseCacheDataLogOut();
  EXPECT_FALSE(real->AreDBThreadsStarted());
  EXPECT_TRUE(WriteQueuesAreEmpty());
  EXPECT_EQ(GetCacheDataInstance(), root) << "the root stays";

  // Writes queued while no thread runs belong to the account that leaves: they go with it.
  QueueOneWriteEach();
  // The first log-out already stopped the threads, so only the discard step can empty the queues
  // this time.
  ReleaseCacheDataLogOut();
  EXPECT_TRUE(WriteQueuesAreEmpty());
}

TEST_F(EntryPointsTest, FinalReleaseStopsTheThreadsAndLeavesNoWriteQueued) {
  EXPECT_NE(GetCacheDataInstance()->StartDBThreads(), 0);
  QueueOneWriteEach();
  ReleaseCacheDataInstance();
  EXPECT_EQ(detail::PeekCacheDataInstance(), nullptr);
  // Releasing the root leaves the write queues object in its slot, so this inspects the same
  // queues that were filled above.
  EXPECT_TRUE(WriteQueuesAreEmpty());
}

TEST_F(EntryPointsTest, ThreadsRacingOnTheFirstCallGetOneObject) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<IDatatoDB*> queues(kThreads);
  std::vector<IMessagePump*> buses(kThreads);
  std::vector<ICacheData*> roots(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A starting gate: each thread counts itself in and then spins until all 8 have arrived, so
      // that the first getter calls overlap as closely as possible.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // Each thread writes only its own element of vectors sized beforehand, and the main thread
      // reads them after the joins, so no lock is needed.
      queues[t] = GetDatatoDBInstance();
      buses[t] = GetMessagePumpInstance();
      roots[t] = GetCacheDataInstance();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 1; t < kThreads; ++t) {
    EXPECT_EQ(queues[t], queues[0]);
    EXPECT_EQ(buses[t], buses[0]);
    EXPECT_EQ(roots[t], roots[0]);
  }
}

// libstowbase.so as the other libraries load it: the nine entry points resolve, our other code
// does not, and the getters work through the loaded copy.
TEST(StowbaseLibrary, ExportsTheNineEntryPointsOnly) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call, and RTLD_LOCAL
  // keeps the library's symbols out of the lookups of libraries loaded later.
  void* library = dlopen(VELOTRIX_STOWBASE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // Mangled C++ names, in which each number is the length of the name after it:
  // GetCacheDataInstance has 20 letters. Renaming an entry point changes both parts.
  const char* exported[] = {
      "_ZN8velotrix20GetCacheDataInstanceEv",     "_ZN8velotrix19GetDatatoDBInstanceEv",
      "_ZN8velotrix22GetMessagePumpInstanceEv",   "_ZN8velotrix19GetTempDataInstanceEv",
      "_ZN8velotrix24ReleaseCacheDataInstanceEv", "_ZN8velotrix22ReleaseCacheDataLogOutEv",
      "_ZN8velotrix23ReleaseDatatoDBInstanceEv",  "_ZN8velotrix26ReleaseMessagePumpInstanceEv",
      "_ZN8velotrix23ReleaseTempDataInstanceEv",
  };
  for (const char* name : exported) EXPECT_NE(dlsym(library, name), nullptr) << name;
  // A free function, a function in the detail namespace and a class method. A name that matches no
  // symbol is also reported as null, so these must follow any change of signature.
  const char* hidden[] = {
      "_ZN8velotrix14EncodeWebTokenEj",
      "_ZN8velotrix6detail21PeekCacheDataInstanceEv",
      "_ZN8velotrix11MessagePump4PostEiRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
  };
  for (const char* name : hidden) EXPECT_EQ(dlsym(library, name), nullptr) << name;

  using Getter = IMessagePump* (*)();
  using Release = void (*)();
  // dlsym returns an untyped pointer and nothing checks the cast, so the two aliases must match
  // the declared signatures.
  auto get = reinterpret_cast<Getter>(dlsym(library, "_ZN8velotrix22GetMessagePumpInstanceEv"));
  auto release =
      reinterpret_cast<Release>(dlsym(library, "_ZN8velotrix26ReleaseMessagePumpInstanceEv"));
  ASSERT_TRUE(get != nullptr && release != nullptr);
  IMessagePump* bus = get();
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(get(), bus);
  EXPECT_NE(bus, GetMessagePumpInstance()) << "the library holds its own bus";
  bus->Post(3, "v");
  std::string out;
  EXPECT_TRUE(bus->Pop(&out));
  // The library's bus must go before dlclose, since its code is unmapped with the library. The
  // next line releases the test program's own bus, which the comparison above created.
  release();
  ReleaseMessagePumpInstance();
  dlclose(library);
}

}  // namespace
}  // namespace velotrix
