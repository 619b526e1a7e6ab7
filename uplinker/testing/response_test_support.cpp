/*
 * Runs server packets through a real response decoder wired to the real bus and caches, and hands
 * back what lands on the bus as BusElement values that tests can compare and print. Each test
 * starts logged in as user 1001 with both queues drained. Dispatch plays a packet that is a whole
 * read by itself; DispatchInRead calls followed by one EndRead put several packets into the same
 * read.
 */
#include "uplinker/testing/response_test_support.h"

#include <ostream>

#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/cache_data.h"
#include "stowbase/entry_points.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"

namespace velotrix::testing {

void PrintTo(const BusElement& element, std::ostream* out) {
  *out << "{queue " << element.queue << ", type " << element.type << ", data \"";
  // Unsigned, so that a byte from 0x80 up still gives two indexes from 0 to 15: 0xC3 prints as
  // \xC3.
  for (unsigned char c : element.data) {
    if (c >= 0x20 && c < 0x7F) {
      *out << c;
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      *out << "\\x" << kHex[c >> 4] << kHex[c & 15];
    }
  }
  *out << "\"}";
}

BusElement Note(int type, std::string data) { return {BUS_QUEUE_SWITCH, type, std::move(data)}; }
BusElement ToUi(int type, std::string data) { return {BUS_QUEUE_UI, type, std::move(data)}; }

void ResponseFixture::SetUp() {
  caches_ = GetCacheDataInstance();
  bus_ = GetMessagePumpInstance();
  ASSERT_NE(caches_, nullptr);
  ASSERT_NE(bus_, nullptr);
  ownDecoder_ = std::make_unique<C2SResponseDecoder>(bus_, caches_, &GetDatatoDBInstance);
  decoder_ = ownDecoder_.get();
  Dispatch(
      "<cmd=LOCAL_USER_INFO><src=IM><userid=1001><usernum=1001><username=owner>"
      "<nickname=Owner><status=1><logintime=1700000000>");
  ASSERT_EQ(caches_->GetLoginUserCache()->GetUserID(), static_cast<int>(kOwnId));
  // Throws away what the login packet posted, so that a test's first Drain shows only its own
  // elements.
  Drain();
}

void ResponseFixture::TearDown() {
  // The decoder was given the bus and caches pointers, so it goes before they are released.
  ownDecoder_.reset();
  ReleaseCacheDataInstance();
  ReleaseDatatoDBInstance();
  ReleaseMessagePumpInstance();
}

void ResponseFixture::Dispatch(std::string_view text, std::string_view attachment) {
  DispatchInRead(text, attachment);
  EndRead();
}

void ResponseFixture::DispatchInRead(std::string_view text, std::string_view attachment) {
  C2SPacket packet;
  packet.SetTextAndAttachment(text, attachment.data(), attachment.size());
  decoder_->Dispatch(packet);
}

void ResponseFixture::EndRead() { decoder_->EndOfRead(); }

// Empties the Switch queue first, then the UI queue: order is kept within each queue but not
// between the two.
std::vector<BusElement> ResponseFixture::Drain() {
  std::vector<BusElement> elements;
  std::string bytes;
  while (bus_->Pop(&bytes)) {
    cache::Msg element;
    (void)pb::Parse(bytes, &element);
    elements.push_back({BUS_QUEUE_SWITCH, element.type(), element.data()});
  }
  while (bus_->PopUI(&bytes)) {
    cache::Msg element;
    (void)pb::Parse(bytes, &element);
    elements.push_back({BUS_QUEUE_UI, element.type(), element.data()});
  }
  return elements;
}

std::vector<int> ResponseFixture::DrainTypes() {
  std::vector<int> types;
  for (const BusElement& element : Drain()) types.push_back(element.type);
  return types;
}

std::string ResponseFixture::ImageFolder() {
  std::string folder;
  caches_->GetLoginUserCache()->GetUserImageFolder(folder);
  return folder;
}

}  // namespace velotrix::testing
