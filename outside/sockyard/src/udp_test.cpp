// UDP client over loopback, and the address texts.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sockyard/sockyard.h"
#include "sockyard/testing/test_support.h"

namespace sockyard::testing {
namespace {

// This wait is expected to run out in full, so the test that uses it takes at least this long on
// each run; a shorter value gives a Release that returns too early less time to show.
constexpr auto kUdpHoldMs = std::chrono::milliseconds(200);

// The address and port are kept in host order, which lets tests compare them directly with
// kLoopback and GetLocalPort.
struct Datagram {
  std::string bytes;
  uint32_t address;
  uint16_t port;
};

// One lock guards both the list and the hook. Readers get copies, so a test may go through the
// datagrams while the client's thread adds more.
class DatagramRecorder : public IUdpClientNotify {
 public:
  void OnReceive(const char* data, int length, uint32_t address, uint16_t port) override {
    // The hook is copied under the lock and run after it is dropped. Run under the lock, a hook
    // that called count() would deadlock, and one that waits would block the test's own reads.
    std::function<void()> onDatagram;
    {
      std::lock_guard<std::mutex> lock(lock_);
      // The bytes are copied because the test reads them after the callback has returned. A length
      // of 0 still adds an entry, so empty datagrams are counted.
      datagrams_.push_back({std::string(data, static_cast<size_t>(length)), address, port});
      onDatagram = onDatagram_;
    }
    if (onDatagram) onDatagram();
  }
  // Runs inside OnReceive; set under the lock, so the client's thread sees it.
  void SetOnDatagram(std::function<void()> onDatagram) {
    std::lock_guard<std::mutex> lock(lock_);
    onDatagram_ = std::move(onDatagram);
  }
  std::vector<Datagram> datagrams() {
    std::lock_guard<std::mutex> lock(lock_);
    return datagrams_;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(lock_);
    return datagrams_.size();
  }
  // Satisfied by n or more. The lock is taken afresh inside count() for each check and is not held
  // between checks, so OnReceive can go on adding.
  bool WaitFor(size_t n) {
    return WaitUntil([this, n] { return count() >= n; });
  }

 private:
  std::mutex lock_;
  std::function<void()> onDatagram_;
  std::vector<Datagram> datagrams_;
};

bool SendText(IUdpClient* client, const std::string& bytes, uint16_t port) {
  return client->SendTo(bytes.data(), static_cast<int>(bytes.size()), kLoopback, port);
}

// Two clients on ports the system picks, each with its own recorder. b_ is atomic because tests
// use it from sender, releaser and callback threads. A test that releases b_ itself must set it to
// null, or TearDown releases it a second time.
class UdpPair : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = CreateUdpClient(&aRecorder_, 0);
    b_ = CreateUdpClient(&bRecorder_, 0);
    ASSERT_NE(nullptr, a_);
    ASSERT_NE(nullptr, b_);
  }
  void TearDown() override {
    // The null checks matter when SetUp fails: gtest skips the test body then, but still runs
    // TearDown.
    if (a_ != nullptr) a_->Release();
    if (b_ != nullptr) b_.load()->Release();
  }

  DatagramRecorder aRecorder_;
  DatagramRecorder bRecorder_;
  IUdpClient* a_ = nullptr;
  std::atomic<IUdpClient*> b_{nullptr};
};

TEST_F(UdpPair, DatagramArrivesWithItsSendersAddressAndPort) {
  ASSERT_NE(0, a_->GetLocalPort());
  ASSERT_TRUE(SendText(a_, "hello", b_.load()->GetLocalPort()));
  ASSERT_TRUE(SendText(a_, std::string(kMaxDatagramLength, 'z'), b_.load()->GetLocalPort()));
  // An empty datagram is a delivery like the others and must reach OnReceive with length 0, or the
  // wait for three datagrams runs out.
  ASSERT_TRUE(SendText(a_, "", b_.load()->GetLocalPort()));
  ASSERT_TRUE(bRecorder_.WaitFor(3));
  const auto datagrams = bRecorder_.datagrams();
  EXPECT_EQ("hello", datagrams[0].bytes);
  EXPECT_EQ(kLoopback, datagrams[0].address);
  EXPECT_EQ(a_->GetLocalPort(), datagrams[0].port);
  EXPECT_EQ(static_cast<size_t>(kMaxDatagramLength), datagrams[1].bytes.size());
  EXPECT_EQ("", datagrams[2].bytes);
}

TEST_F(UdpPair, SendToRefusesOversizeAndBadArguments) {
  // One byte past the largest length, which the test above sends with success, so the two tests
  // pin the limit from both sides.
  const std::string tooLong(kMaxDatagramLength + 1, 'x');
  EXPECT_FALSE(a_->SendTo(tooLong.data(), static_cast<int>(tooLong.size()), kLoopback, 9));
  EXPECT_FALSE(a_->SendTo("x", -1, kLoopback, 9));
  EXPECT_FALSE(a_->SendTo(nullptr, 4, kLoopback, 9));
}

TEST_F(UdpPair, SendersOnManyThreadsAllGetThrough) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The texts are distinct across threads: thread 2 sends 2000 to 2049. With 4 threads of 50
        // the set must end at 200 entries, so a lost or garbled text shows. Order between threads
        // is not checked.
        EXPECT_TRUE(SendText(a_, std::to_string(t * 1000 + i), b_.load()->GetLocalPort()));
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  ASSERT_TRUE(bRecorder_.WaitFor(kThreads * kPerThread));
  std::set<std::string> seen;
  for (const Datagram& d : bRecorder_.datagrams()) seen.insert(d.bytes);
  EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), seen.size());
}

TEST_F(UdpPair, ReceivingGoesOnAfterAPeerRefusedADatagram) {
  // A datagram to a closed port comes back as an ICMP refusal on a's socket.
  IUdpClient* gone = CreateUdpClient(&aRecorder_, 0);
  ASSERT_NE(nullptr, gone);
  // The port is read while the client still exists; after Release no socket of this test is bound
  // to it.
  const uint16_t closedPort = gone->GetLocalPort();
  gone->Release();
  SendText(a_, "nobody", closedPort);
  ASSERT_TRUE(SendText(b_.load(), "still", a_->GetLocalPort()));
  ASSERT_TRUE(aRecorder_.WaitFor(1));
  EXPECT_EQ("still", aRecorder_.datagrams()[0].bytes);
}

TEST_F(UdpPair, TakenPortCannotBeBound) {
  DatagramRecorder other;
  EXPECT_EQ(nullptr, CreateUdpClient(&other, a_->GetLocalPort()));
  // Port 0 could be bound, so this null comes from the missing notify alone.
  EXPECT_EQ(nullptr, CreateUdpClient(nullptr, 0));
}

TEST_F(UdpPair, ReleaseFromAnotherThreadWaitsForTheRunningCallback) {
  std::atomic<bool> inCallback{false};
  std::atomic<bool> releaseReturned{false};
  std::atomic<bool> callbackDone{false};
  std::atomic<int> callsAfterRelease{0};
  // Starts as true, the failing value, so the test passes only if the callback really ran its wait
  // and stored false.
  std::atomic<bool> releaseSeenInCallback{true};
  bRecorder_.SetOnDatagram([&] {
    if (releaseReturned) ++callsAfterRelease;
    // exchange returns false to the first call only. That call holds the client's thread, and
    // later ones pass straight through.
    if (!inCallback.exchange(true)) {
      releaseSeenInCallback = WaitUntil([&] { return releaseReturned.load(); }, kUdpHoldMs);
      callbackDone = true;
    }
  });
  const uint16_t port = b_.load()->GetLocalPort();
  for (int i = 0; i < 20; ++i) SendText(a_, "d", port);
  // Release has to start while the callback is running; started earlier, it would have nothing to
  // wait for.
  ASSERT_TRUE(WaitUntil([&] { return inCallback.load(); }));
  bool callbackDoneAtReturn = false;
  std::thread releaser([&] {
    b_.load()->Release();
    // A plain bool is enough here, since the test reads it only after join.
    callbackDoneAtReturn = callbackDone;
    releaseReturned = true;
  });
  releaser.join();
  b_ = nullptr;
  EXPECT_FALSE(releaseSeenInCallback);
  EXPECT_TRUE(callbackDoneAtReturn);
  EXPECT_EQ(0, callsAfterRelease.load());
}

TEST_F(UdpPair, ReleaseInsideItsOwnCallbackStopsDelivery) {
  // Read before the client can free itself.
  const uint16_t port = b_.load()->GetLocalPort();
  std::atomic<int> calls{0};
  std::atomic<bool> returning{false};
  bRecorder_.SetOnDatagram([&] {
    // Only the first call releases. The count goes up before the check, so a wrongly delivered
    // second datagram would show as 2 without releasing again.
    if (++calls == 1) {
      b_.load()->Release();
      returning = true;  // the last touch of the test's state
    }
  });
  for (int i = 0; i < 20; ++i) SendText(a_, "d", port);
  ASSERT_TRUE(WaitUntil([&] { return calls.load() > 0; }));
  // The port is free again once the client is gone.
  DatagramRecorder other;
  IUdpClient* rebound = nullptr;
  // Binding fails while the old client still holds the port, so the first success shows that its
  // socket is closed. Late datagrams then go to the other recorder and leave calls alone.
  ASSERT_TRUE(WaitUntil([&] { return (rebound = CreateUdpClient(&other, port)) != nullptr; }));
  rebound->Release();
  // The callback may still be about to write this flag, which lives on the test's stack, so the
  // test must not end before it is set.
  ASSERT_TRUE(WaitUntil([&] { return returning.load(); }));
  b_ = nullptr;
  EXPECT_EQ(1, calls.load());
}

// Counts the datagrams of each receive batch and echoes every datagram from inside its callback;
// the first callback waits until the test lets it go.
class EchoingBatches : public IUdpClientNotify {
 public:
  void OnReceive(const char* data, int length, uint32_t address, uint16_t port) override {
    // The count goes up before the wait, so the test can see that the first callback has begun.
    // get_future may be called only once on a promise, and only the call that finds 0 gets there.
    if (received_.fetch_add(1) == 0) firstMayReturn_.get_future().wait();
    ++inBatch_;
    client.load()->SendTo(data, length, address, port);
  }
  void OnReceiveBatchEnd() override {
    std::lock_guard<std::mutex> lock(lock_);
    batches_.push_back(inBatch_);
    inBatch_ = 0;
  }
  void LetTheFirstReturn() { firstMayReturn_.set_value(); }
  size_t received() const { return received_.load(); }
  std::vector<int> batches() {
    std::lock_guard<std::mutex> lock(lock_);
    return batches_;
  }

  std::atomic<IUdpClient*> client{nullptr};

 private:
  std::promise<void> firstMayReturn_;
  std::atomic<size_t> received_{0};
  int inBatch_ = 0;  // the client's thread
  std::mutex lock_;
  std::vector<int> batches_;
};

TEST(UdpBatch, WaitingDatagramsComeInOneBatchAndTheRepliesAllGoInOrder) {
  EchoingBatches echo;
  DatagramRecorder sender;
  IUdpClient* b = CreateUdpClient(&echo, 0);
  IUdpClient* a = CreateUdpClient(&sender, 0);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  // Set before the first datagram is sent, because OnReceive uses the pointer without a null
  // check.
  echo.client = b;
  ASSERT_TRUE(SendText(a, "0", b->GetLocalPort()));
  // The first batch must already be closed to newcomers, with "0" alone in it, before more are
  // sent. The other nine then fit one batch of at most 32, which gives the counts 1 and 9.
  ASSERT_TRUE(WaitUntil([&] { return echo.received() == 1; }));
  // Nine more wait in the socket while the first callback runs.
  for (int i = 1; i < 10; ++i) ASSERT_TRUE(SendText(a, std::to_string(i), b->GetLocalPort()));
  echo.LetTheFirstReturn();
  ASSERT_TRUE(sender.WaitFor(10));
  EXPECT_EQ(echo.batches(), (std::vector<int>{1, 9}));
  const std::vector<Datagram> echoes = sender.datagrams();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(echoes[i].bytes, std::to_string(i));
  b->Release();
  a->Release();
}

TEST(GetIpAddr, DottedTextAndNumbers) {
  const struct {
    const char* text;
    uint32_t address;
  } cases[] = {
      {"127.0.0.1", 0x7F000001},
      {"1.2.3.4", 0x01020304},
      {"255.255.255.255", 0xFFFFFFFF},
      {"0.0.0.0", 0},
      {"", 0},
      {"1.2.3", 0},
      {"256.1.1.1", 0},
      {" 1.2.3.4", 0},
      {"1.2.3.4x", 0},
      {"0x7f.0.0.1", 0},
      {"localhost", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.address, GetIpAddr(std::string(c.text))) << c.text;
  EXPECT_EQ("127.0.0.1", GetIpAddr(uint32_t{0x7F000001}));
  // The inner call turns the text into 0x0A141E28 and the outer one turns that back, so both
  // overloads must agree on byte order.
  EXPECT_EQ("10.20.30.40", GetIpAddr(GetIpAddr(std::string("10.20.30.40"))));
}

}  // namespace
}  // namespace sockyard::testing
