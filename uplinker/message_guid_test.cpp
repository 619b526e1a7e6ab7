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

// Stored in MsgDB.db: a copy handed over after an upgrade must still be known by it.
TEST(MessageGuid, KeepsItsValueAcrossVersions) {
  EXPECT_EQ(GuidOf(kMessage), "C52ACAB8-64CE-3A57-84FA-DFA7A709C7B9");
}

// Without a number or a time, "ok" sent again after a server restart that reuses ids would be
// taken for the old "ok": no name, so the decoder gives such a message a new GUID.
TEST(MessageGuid, NoNameWithoutTheServersNumberOrATime) {
  const std::pair<const char*, const char*> changes[] = {
      {"<messageid=77>", ""},
      {"<messageid=77>", "<messageid=0>"},
      {"<timeclient=1700000500>", ""},
      {"<timeclient=1700000500>", "<timeclient=0>"},
  };
  for (const auto& [from, to] : changes) {
    SCOPED_TRACE(std::string(from) + " -> " + to);
    EXPECT_EQ(GuidOf(Replaced(kMessage, from, to)), "");
    // A kept message with a time of its own zero too.
    EXPECT_EQ(GuidOf(Replaced(Replaced(kMessage, from, to), "<cmd=MESSAGE>",
                              "<cmd=FETCH_LEAVEWORD><time=0>")),
              "");
  }
}

// A kept message that carries no sender's time is named after the time the server kept it at.
TEST(MessageGuid, KeptMessageWithoutTheSendersTimeIsNamedAfterTheServersTime) {
  const std::string kept = Replaced(Replaced(kMessage, "<timeclient=1700000500>", ""),
                                    "<cmd=MESSAGE>", "<cmd=FETCH_LEAVEWORD><time=1700000600>");
  const std::string guid = GuidOf(kept);
  EXPECT_EQ(guid.size(), 36u);
  EXPECT_EQ(GuidOf(kept), guid);
  EXPECT_NE(GuidOf(Replaced(kept, "<time=1700000600>", "<time=1700000601>")), guid);
  EXPECT_NE(guid, GuidOf(kMessage));
}

}  // namespace
}  // namespace velotrix
