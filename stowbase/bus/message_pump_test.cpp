// The bus: elements keep their order per producer across threads, nothing is lost or doubled, and
// each family of codes lands on its queue. Its signal: a post into an empty queue ends that
// queue's wait and no other, a post behind others signals nothing, a signal given before the wait
// is kept, and a waiting consumer misses no post. The waiter of a bus without signal looks again
// after its poll and ends at Wake.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bus/message_pump_impl.h"
#include "platform/clock.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/wait_until.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/pb_io.h"

namespace velotrix {
namespace {

struct Element {
  int type = -1;
  bool hasData = false;
  std::string data;
};

Element Decode(const std::string& bytes) {
  cache::Msg msg;
  EXPECT_TRUE(pb::Parse(bytes, &msg)) << "not a whole cache.Msg";
  return Element{msg.type(), msg.has_data(), msg.data()};
}

class MessagePumpTest : public ::testing::Test {
 protected:
  // The next element of the request queue (1) or the result queue (0); type -1 when empty.
  Element PopFrom(int queue) {
    std::string bytes;
    const bool popped = queue == BUS_QUEUE_UI ? pump_.PopUI(&bytes) : pump_.Pop(&bytes);
    return popped ? Decode(bytes) : Element{};
  }

  MessagePump pump_;
};

TEST_F(MessagePumpTest, PopOnEmptyQueueLeavesOutUntouched) {
  std::string out = "kept";
  EXPECT_FALSE(pump_.PopUI(&out));
  EXPECT_FALSE(pump_.Pop(&out));
  EXPECT_EQ(out, "kept");
}

TEST_F(MessagePumpTest, NullOutPopsNothing) {
  pump_.Post(5, "x");
  EXPECT_FALSE(pump_.Pop(nullptr));
  EXPECT_EQ(PopFrom(BUS_QUEUE_SWITCH).data, "x");
}

TEST_F(MessagePumpTest, PopsInPostOrderAsWholeElements) {
  pump_.Post(5, "five");
  pump_.Post(6, "");
  pump_.Post(7, std::string("\0\xff", 2));
  std::string bytes;
  ASSERT_TRUE(pump_.Pop(&bytes));
  EXPECT_EQ(bytes, std::string("\x08\x05\x12\x04"
                               "five"));
  const Element empty = PopFrom(BUS_QUEUE_SWITCH);
  EXPECT_EQ(empty.type, 6);
  EXPECT_TRUE(empty.hasData) << "an empty data field is present";
  const Element binary = PopFrom(BUS_QUEUE_SWITCH);
  EXPECT_EQ(binary.type, 7);
  EXPECT_EQ(binary.data, std::string("\0\xff", 2));
  EXPECT_EQ(PopFrom(BUS_QUEUE_SWITCH).type, -1);
}

TEST_F(MessagePumpTest, PostNumberWritesUnsignedDecimal) {
  const struct {
    uint32_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1234567, "1234567"},
      {static_cast<uint32_t>(-1), "4294967295"},
      {2147483648u, "2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    pump_.PostNumber(SRVNOTE_LOGIN_ACCEPTED, c.value);
    const Element element = PopFrom(BUS_QUEUE_SWITCH);
    EXPECT_EQ(element.type, SRVNOTE_LOGIN_ACCEPTED);
    EXPECT_EQ(element.data, c.text);
  }
}

TEST_F(MessagePumpTest, EachFamilyLandsOnItsQueue) {
  // Requests, server notifications and peer-to-peer events go to the Switch; results to the UI.
  pump_.Post(UIREQ_LOGIN, "login");
  pump_.PostNumber(SRVNOTE_LOGIN_ACCEPTED, 7);
  pump_.PostNumber(P2PEVT_PEER_FREE, 9);
  pump_.PostToUI(UICODE_MESSAGES_READ, "");

  EXPECT_EQ(PopFrom(BUS_QUEUE_SWITCH).type, UIREQ_LOGIN);
  EXPECT_EQ(PopFrom(BUS_QUEUE_SWITCH).type, SRVNOTE_LOGIN_ACCEPTED);
  EXPECT_EQ(PopFrom(BUS_QUEUE_SWITCH).type, P2PEVT_PEER_FREE);
  EXPECT_EQ(PopFrom(BUS_QUEUE_SWITCH).type, -1);
  EXPECT_EQ(PopFrom(BUS_QUEUE_UI).type, UICODE_MESSAGES_READ);
  EXPECT_EQ(PopFrom(BUS_QUEUE_UI).type, -1);
}

// Several producers post at once while the queue's one consumer pops: every element arrives once,
// and each producer's elements arrive in the order it posted them.
class MessagePumpConcurrencyTest : public MessagePumpTest,
                                   public ::testing::WithParamInterface<int> {};

TEST_P(MessagePumpConcurrencyTest, ProducersKeepTheirOrderAndNothingIsLost) {
  const int queue = GetParam();
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 5000;
  std::vector<std::thread> producers;
  for (int producer = 0; producer < kProducers; ++producer) {
    producers.emplace_back([this, queue, producer] {
      for (int seq = 0; seq < kPerProducer; ++seq) {
        const std::string data = std::to_string(seq);
        if (queue == BUS_QUEUE_UI) {
          pump_.PostToUI(producer, data);
        } else {
          pump_.Post(producer, data);
        }
      }
    });
  }
  std::map<int, int> nextSeq;  // producer -> the sequence number expected next
  int received = 0;
  while (received < kProducers * kPerProducer) {
    const Element element = PopFrom(queue);
    if (element.type == -1) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_GE(element.type, 0);
    ASSERT_LT(element.type, kProducers);
    ASSERT_EQ(element.data, std::to_string(nextSeq[element.type]))
        << "producer " << element.type << " out of order or doubled";
    ++nextSeq[element.type];
    ++received;
  }
  for (std::thread& producer : producers) producer.join();
  EXPECT_EQ(PopFrom(queue).type, -1) << "more elements than were posted";
  EXPECT_EQ(PopFrom(queue == BUS_QUEUE_UI ? BUS_QUEUE_SWITCH : BUS_QUEUE_UI).type, -1);
}

INSTANTIATE_TEST_SUITE_P(Queues, MessagePumpConcurrencyTest,
                         ::testing::Values(BUS_QUEUE_UI, BUS_QUEUE_SWITCH), [](const auto& info) {
                           return info.param == BUS_QUEUE_UI ? std::string("ResultQueue")
                                                             : std::string("RequestQueue");
                         });

// A wait whose deadline has passed only looks: it tells whether the queue was signalled, and
// consumes the signal. Each case starts with both queues empty.
TEST_F(MessagePumpTest, APostIntoAnEmptyQueueSignalsItOnceUntilTheNextWait) {
  const struct {
    const char* what;
    std::function<void(MessagePump&)> act;
    bool ui;
    bool request;
  } kCases[] = {
      {"nothing", [](MessagePump&) {}, false, false},
      {"Post", [](MessagePump& p) { p.Post(5, "x"); }, false, true},
      {"PostNumber", [](MessagePump& p) { p.PostNumber(5, 1); }, false, true},
      {"PostToUI", [](MessagePump& p) { p.PostToUI(5, "x"); }, true, false},
      {"three posts",
       [](MessagePump& p) {
         for (int i = 0; i < 3; ++i) p.Post(i, "");
       },
       false, true},
      {"Wake", [](MessagePump& p) { p.Wake(BUS_QUEUE_UI); }, true, false},
      {"Wake of no queue", [](MessagePump& p) { p.Wake(7); }, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    c.act(pump_);
    EXPECT_EQ(pump_.WaitForPost(BUS_QUEUE_UI, 0), c.ui);
    EXPECT_EQ(pump_.WaitForPost(BUS_QUEUE_SWITCH, 0), c.request);
    // Consumed: several posts count as one, and the elements stay for the pops.
    EXPECT_FALSE(pump_.WaitForPost(BUS_QUEUE_UI, 0));
    EXPECT_FALSE(pump_.WaitForPost(BUS_QUEUE_SWITCH, 0));
    while (PopFrom(BUS_QUEUE_UI).type != -1 || PopFrom(BUS_QUEUE_SWITCH).type != -1) {
    }
  }
  EXPECT_FALSE(pump_.WaitForPost(-1, 0));
  EXPECT_FALSE(pump_.WaitForPost(MessagePump::kQueueCount, 0));
}

// A consumer takes what waits behind the first element in the same pass, so posts behind it need
// no signal; once it has emptied the queue, the next post signals again.
TEST_F(MessagePumpTest, APostBehindWaitingElementsDoesNotSignal) {
  pump_.Post(1, "first");
  ASSERT_TRUE(pump_.WaitForPost(BUS_QUEUE_SWITCH, 0));
  pump_.Post(2, "behind");
  pump_.PostNumber(3, 3);
  EXPECT_FALSE(pump_.WaitForPost(BUS_QUEUE_SWITCH, 0));
  EXPECT_EQ(PopFrom(BUS_QUEUE_SWITCH).type, 1);
  pump_.Post(4, "still behind");
  EXPECT_FALSE(pump_.WaitForPost(BUS_QUEUE_SWITCH, 0));
  for (int type : {2, 3, 4}) EXPECT_EQ(PopFrom(BUS_QUEUE_SWITCH).type, type);
  pump_.Post(5, "into the empty queue");
  EXPECT_TRUE(pump_.WaitForPost(BUS_QUEUE_SWITCH, 0));
}

TEST_F(MessagePumpTest, OnlyTheDataManagersOwnBusSignals) {
  class ForeignBus final : public IMessagePump {
    void PostToUI(int, const std::string&) override {}
    void PostNumber(int, uint32_t) override {}
    void Post(int, const std::string&) override {}
    bool PopUI(std::string*) override { return false; }
    bool Pop(std::string*) override { return false; }
    void Release() override {}
  } foreign;
  EXPECT_EQ(GetBusSignal(&pump_), static_cast<BusSignal*>(&pump_));
  EXPECT_EQ(GetBusSignal(&foreign), nullptr);
  EXPECT_EQ(GetBusSignal(nullptr), nullptr);
}

// The wait runs on the process clock: it ends at a post from another thread while the clock stands
// still, and without one only when the clock has reached its deadline.
TEST_F(MessagePumpTest, WaitEndsAtAPostOrWhenTheClockHasMovedItsTimeOut) {
  testing::ScopedManualClock clock;
  std::atomic<int> outcome{-1};
  auto waitOnce = [&] {
    outcome = -1;
    return std::thread([&] {
      outcome = pump_.WaitForPost(BUS_QUEUE_SWITCH, platform::MonotonicMicros() + 10000) ? 1 : 0;
    });
  };

  std::thread waiter = waitOnce();
  ASSERT_TRUE(clock.AwaitBlocked(1));
  pump_.Post(5, "x");
  ASSERT_TRUE(testing::WaitUntil([&] { return outcome != -1; }));
  waiter.join();
  EXPECT_EQ(outcome, 1);

  waiter = waitOnce();
  ASSERT_TRUE(clock.AwaitBlocked(1));
  clock.AdvanceMs(9);
  pump_.PostToUI(5, "another queue's post");
  EXPECT_EQ(outcome, -1);
  clock.AdvanceMs(1);
  ASSERT_TRUE(testing::WaitUntil([&] { return outcome != -1; }));
  waiter.join();
  EXPECT_EQ(outcome, 0);
}

// A consumer that pops until the queue is empty and then waits for the signal without a deadline:
// a post whose signal were lost would leave it waiting for good.
TEST_P(MessagePumpConcurrencyTest, ConsumerWaitingOnTheSignalMissesNoPost) {
  const int queue = GetParam();
  testing::ScopedManualClock clock;
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;
  std::atomic<int> received{0};
  std::atomic<bool> inOrder{true};
  std::thread consumer([&] {
    std::map<int, int> nextSeq;
    while (received < kProducers * kPerProducer) {
      const Element element = PopFrom(queue);
      if (element.type == -1) {
        pump_.WaitForPost(queue, platform::kNoDeadline);
        continue;
      }
      if (element.data != std::to_string(nextSeq[element.type]++)) inOrder = false;
      ++received;
    }
  });
  std::vector<std::thread> producers;
  for (int producer = 0; producer < kProducers; ++producer) {
    producers.emplace_back([this, queue, producer] {
      for (int seq = 0; seq < kPerProducer; ++seq) {
        if (queue == BUS_QUEUE_UI) {
          pump_.PostToUI(producer, std::to_string(seq));
        } else {
          pump_.Post(producer, std::to_string(seq));
        }
      }
    });
  }
  for (std::thread& producer : producers) producer.join();
  const bool allArrived = testing::WaitUntil([&] { return received == kProducers * kPerProducer; });
  EXPECT_TRUE(allArrived) << received << " arrived";
  // A consumer stuck in its wait is let go, so that the test ends either way.
  while (received < kProducers * kPerProducer) {
    clock.AdvanceMs(1000);
    pump_.Wake(queue);
    std::this_thread::yield();
  }
  consumer.join();
  EXPECT_TRUE(inOrder);
}

// On a bus that cannot signal, the wait looks again after its poll on the process clock; Wake ends
// it at once. On the data manager's bus, the waiter is the bus's own signal.
TEST_F(MessagePumpTest, WaiterOfABusWithoutSignalLooksAgainAfterItsPoll) {
  class ForeignBus final : public IMessagePump {
    void PostToUI(int, const std::string&) override {}
    void PostNumber(int, uint32_t) override {}
    void Post(int, const std::string&) override {}
    bool PopUI(std::string*) override { return false; }
    bool Pop(std::string*) override { return false; }
    void Release() override {}
  } foreign;
  testing::ScopedManualClock clock;
  BusWaiter waiter(&foreign, BUS_QUEUE_SWITCH);
  std::atomic<int> outcome{-1};
  std::thread waiting([&] { outcome = waiter.WaitUntil(platform::kNoDeadline) ? 1 : 0; });
  ASSERT_TRUE(clock.AwaitBlocked(1));
  clock.AdvanceMs(BusWaiter::kUnsignalledPollMs - 1);
  EXPECT_EQ(outcome, -1);
  clock.AdvanceMs(1);
  ASSERT_TRUE(testing::WaitUntil([&] { return outcome != -1; }));
  waiting.join();
  EXPECT_EQ(outcome, 0);

  waiter.Wake();
  EXPECT_TRUE(waiter.WaitUntil(platform::kNoDeadline));

  BusWaiter own(&pump_, BUS_QUEUE_UI);
  pump_.PostToUI(1, "x");
  EXPECT_TRUE(own.WaitUntil(0));
  own.Wake();
  EXPECT_TRUE(pump_.WaitForPost(BUS_QUEUE_UI, 0));
}

}  // namespace
}  // namespace velotrix
