// A bus that keeps what is posted to the user interface as "type:data" texts, in order, for tests
// of what the caches and the writer threads report. Safe from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "bus/message_pump_impl.h"

namespace velotrix::testing {

class RecordingMessagePump : public MessagePump {
 public:
  void PostToUI(int type, const std::string& data) override {
    std::lock_guard<std::mutex> guard(mutex_);
    posted_.push_back(std::to_string(type) + ":" + data);
  }
  std::vector<std::string> Posted() {
    std::lock_guard<std::mutex> guard(mutex_);
    return posted_;
  }
  // The data of what was posted with `type`, in order.
  std::vector<std::string> PostedData(int type) {
    const std::string prefix = std::to_string(type) + ":";
    std::vector<std::string> data;
    for (const std::string& posted : Posted()) {
      if (posted.starts_with(prefix)) data.push_back(posted.substr(prefix.size()));
    }
    return data;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> posted_;
};

}  // namespace velotrix::testing
