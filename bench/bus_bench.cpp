// The message bus against a plain mutex-guarded deque of the same serialized cache.Msg elements,
// in the same run: post and pop on one thread, and one producer with one consumer thread. The
// bus should reach at least 0.9 of the deque's items per second in both. The two-thread figures
// swing with the scheduler; compare medians of interleaved runs:
//   bus_bench --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true
//             --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "bench_main.h"
#include "bus/message_pump_impl.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/pb_io.h"

namespace {

// The data of a chat request: about the size of a serialized msg.ui.Message of 200 characters.
const std::string& ChatData() {
  static const std::string data(230, 'x');
  return data;
}

// The baseline: what the bus does, with a std::mutex and nothing else.
class PlainDeque {
 public:
  void Post(int type, const std::string& data) {
    cache::Msg element;
    element.set_type(type);
    element.set_data(data);
    std::string bytes = velotrix::pb::Serialize(element);
    std::lock_guard<std::mutex> guard(lock_);
    elements_.push_back(std::move(bytes));
  }
  bool Pop(std::string* out) {
    std::lock_guard<std::mutex> guard(lock_);
    if (elements_.empty()) return false;
    *out = std::move(elements_.front());
    elements_.pop_front();
    return true;
  }

 private:
  std::mutex lock_;
  std::deque<std::string> elements_;
};

template <typename Queue>
void BM_PostPopOneThread(benchmark::State& state) {
  Queue queue;
  std::string out;
  for (auto _ : state) {
    queue.Post(velotrix::UIREQ_SEND_MESSAGE, ChatData());
    bool popped = queue.Pop(&out);
    benchmark::DoNotOptimize(popped);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_PostPopOneThread, velotrix::MessagePump);
BENCHMARK_TEMPLATE(BM_PostPopOneThread, PlainDeque);

// Thread 0 posts, thread 1 pops as many, yielding while the queue is empty as a polling consumer
// does; both run the same number of iterations.
template <typename Queue>
void BM_ProducerConsumer(benchmark::State& state) {
  static Queue queue;
  std::string out;
  const bool producer = state.thread_index() == 0;
  for (auto _ : state) {
    if (producer) {
      queue.Post(velotrix::UIREQ_SEND_MESSAGE, ChatData());
    } else {
      while (!queue.Pop(&out)) std::this_thread::yield();
    }
  }
  if (!producer) state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_ProducerConsumer, velotrix::MessagePump)->Threads(2)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ProducerConsumer, PlainDeque)->Threads(2)->UseRealTime();

}  // namespace

VELOTRIX_BENCHMARK_MAIN();
