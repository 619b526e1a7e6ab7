// Test vocabulary of the response handlers: a fresh VELOTRIX_HOME with the process's real bus and
// cache root (the exported entry points), an account logged in through LOCAL_USER_INFO, a decoder
// over both, and verbs to dispatch packet texts and read back what reached the bus. The root and
// the bus are process-wide, so one fixture lives at a time; everything runs on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "c2s_response_decoder.h"
#include "platform/testing/scoped_temp_home.h"

namespace velotrix {

class ICacheData;
class IMessagePump;

namespace testing {

// One element taken off the bus.
struct BusElement {
  int queue;  // BUS_QUEUE_UI or BUS_QUEUE_SWITCH
  int type;
  std::string data;

  bool operator==(const BusElement& other) const {
    return queue == other.queue && type == other.type && data == other.data;
  }
};
void PrintTo(const BusElement& element, std::ostream* out);

// {BUS_QUEUE_SWITCH, type, data} and {BUS_QUEUE_UI, type, data}.
BusElement Note(int type, std::string data = {});
BusElement ToUi(int type, std::string data = {});

class ResponseFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kOwnId = 1001;

  // Makes the root and the bus and logs kOwnId in; the bus is empty afterwards.
  void SetUp() override;
  // Releases the root, the write queues and the bus.
  void TearDown() override;

  // Parses `text` as a packet text (with the attachment) and dispatches it, read on its own.
  void Dispatch(std::string_view text, std::string_view attachment = {});
  // As Dispatch, for a frame that more frames of the same read follow; EndRead ends the read.
  void DispatchInRead(std::string_view text, std::string_view attachment = {});
  void EndRead();
  // Every element posted since the last call, in order, result queue and request queue each in
  // order (request queue first).
  std::vector<BusElement> Drain();
  // The types of Drain().
  std::vector<int> DrainTypes();

  // The logged-in account's picture folder (UTF-8 path text ending with "\").
  std::string ImageFolder();

  ScopedTempHome home_;
  ICacheData* caches_ = nullptr;
  IMessagePump* bus_ = nullptr;
  C2SResponseDecoder* decoder_ = nullptr;

 private:
  std::unique_ptr<C2SResponseDecoder> ownDecoder_;
};

}  // namespace testing
}  // namespace velotrix
