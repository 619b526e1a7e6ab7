#include "message_guid.h"

#include <gtest/gtest.h>

#include <string>

#include "uplinker/wire/c2s_packet.h"

namespace velotrix {
namespace {

constexpr char kMessage[] =
    "<cmd=MESSAGE><fromuid=2002><messageid=77><msg=hello><picname=a.jpg*><src=IM>"
    "<timeclient=1700000500><touid=1001>";

std::string GuidOf(const std::string& text) {
  C2SPacket packet;
  packet.SetTextAndAttachment(text, nullptr, 0);
  return MessageGuidOf(packet);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(MessageGuid, NamedAfterTheMessageInTheFormOfANewGuid) {
  const std::string guid = GuidOf(kMessage);
  ASSERT_EQ(guid.size(), 36u);
  for (size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(guid[at], '-') << guid;
  EXPECT_EQ(guid[14], '3') << guid;  // version 3: name-based
  EXPECT_NE(std::string("89AB").find(guid[19]), std::string::npos) << guid;
  EXPECT_EQ(guid.find_first_of("abcdef"), std::string::npos) << guid;
  // The kept copy of the same message: another command, the server's time added.
  EXPECT_EQ(GuidOf(Replaced(kMessage, "<cmd=MESSAGE>", "<cmd=FETCH_LEAVEWORD><time=1700000600>")),
            guid);
  EXPECT_EQ(GuidOf("<cmd=MESSAGE><fromuid=2002><msg=hello><src=IM><touid=1001>"), "");
}

TEST(MessageGuid, AnyOtherPartMakesAnotherGuid) {
  const std::string guid = GuidOf(kMessage);
  const std::pair<const char*, const char*> changes[] = {
      {"<fromuid=2002>", "<fromuid=2005>"},
      {"<touid=1001>", "<touid=1002>"},
      {"<messageid=77>", "<messageid=78>"},
      {"<msg=hello>", "<msg=hello!>"},
      {"<picname=a.jpg*>", "<picname=b.jpg*>"},
      {"<timeclient=1700000500>", "<timeclient=1700000501>"},
      // Lengths go into the name: moving a character from one value to the next changes it.
      {"<msg=hello><picname=a.jpg*>", "<msg=helloa><picname=.jpg*>"},
  };
  for (const auto& [from, to] : changes) {
    SCOPED_TRACE(to);
    EXPECT_NE(GuidOf(Replaced(kMessage, from, to)), guid);
  }
}

TEST(MessageGuid, RecentGuidsForgetTheOldestBeyondTheirCapacity) {
  RecentGuids recent;
  for (size_t i = 0; i <= RecentGuids::kCapacity; ++i) recent.Add(std::to_string(i));
  recent.Add("1");  // known already: changes nothing
  EXPECT_FALSE(recent.Contains("0"));
  EXPECT_TRUE(recent.Contains("1"));
  EXPECT_TRUE(recent.Contains(std::to_string(RecentGuids::kCapacity)));
}

}  // namespace
}  // namespace velotrix
