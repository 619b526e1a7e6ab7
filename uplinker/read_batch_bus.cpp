#include "read_batch_bus.h"

#include <utility>

namespace velotrix {

void ReadBatchBus::Hold() {
  platform::MutexLock guard(&lock_);
  holder_ = std::this_thread::get_id();
  holding_.store(true, std::memory_order_relaxed);
}

void ReadBatchBus::EndOfRead() {
  if (!holding_.load(std::memory_order_relaxed)) return;
  std::vector<Held> held;
  {
    platform::MutexLock guard(&lock_);
    holding_.store(false, std::memory_order_relaxed);
    held = std::exchange(held_, {});
  }
  for (const Held& each : held) {
    if (each.toUI) {
      bus_->PostToUI(each.type, each.data);
    } else {
      bus_->Post(each.type, each.data);
    }
  }
}

bool ReadBatchBus::Kept(bool toUI, int type, const std::string& data) {
  // The holder reads its own writes; another thread's post goes at once whatever it reads.
  if (!holding_.load(std::memory_order_relaxed)) return false;
  platform::MutexLock guard(&lock_);
  if (!holding_.load(std::memory_order_relaxed) || holder_ != std::this_thread::get_id()) {
    return false;
  }
  held_.push_back(Held{toUI, type, data});
  return true;
}

void ReadBatchBus::PostToUI(int type, const std::string& data) {
  if (!Kept(/*toUI=*/true, type, data)) bus_->PostToUI(type, data);
}

void ReadBatchBus::PostNumber(int type, uint32_t value) {
  // As the bus keeps a number: its unsigned decimal text.
  if (!Kept(/*toUI=*/false, type, std::to_string(value))) bus_->PostNumber(type, value);
}

void ReadBatchBus::Post(int type, const std::string& data) {
  if (!Kept(/*toUI=*/false, type, data)) bus_->Post(type, data);
}

}  // namespace velotrix
