// The lettering helper: each field of a message's lettering survives every copy a sent or
// received message makes of it, from the bus message to the unsent record to the stored record.
#include "switch/lettering.h"

#include <gtest/gtest.h>

#include <string>

#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "stowbase/message_records.h"

namespace velotrix {
namespace {

// A field added to Lettering needs its row in kFields below; this fails until it has one.
static_assert(sizeof(Lettering) == sizeof(std::string) + 4 * sizeof(int32_t),
              "add the new lettering field to kFields");

struct FieldCase {
  const char* name;
  void (*change)(Lettering*);  // gives the field a value no default has
};

const FieldCase kFields[] = {
    {"fontFace", [](Lettering* l) { l->fontFace = "Serif"; }},
    {"fontColor", [](Lettering* l) { l->fontColor = 0x123456; }},
    {"fontFlag", [](Lettering* l) { l->fontFlag = 7; }},
    {"fontSize", [](Lettering* l) { l->fontSize = 23; }},
    {"picCount", [](Lettering* l) { l->picCount = 3; }},
};

// Every copy a message's lettering goes through, from the lettering it starts with to where it
// ends up.
template <typename Message, typename Record>
void ExpectEveryCopyKeeps(const Lettering& lettering) {
  Message message;
  CopyLettering(lettering, &message);
  EXPECT_EQ(LetteringOf(message), lettering) << "bus message";

  Record stored;
  CopyLettering(message, &stored);
  EXPECT_EQ(LetteringOf(stored), lettering) << "stored record";

  msg::sw::UnsentMessage unsent;
  CopyLettering(message, &unsent);
  EXPECT_EQ(LetteringOf(unsent), lettering) << "unsent record";

  Record storedAgain;
  CopyLettering(unsent, &storedAgain);
  EXPECT_EQ(LetteringOf(storedAgain), lettering) << "record stored from the unsent one";
}

TEST(Lettering, EveryFieldSurvivesEveryCopy) {
  for (const FieldCase& field : kFields) {
    SCOPED_TRACE(field.name);
    Lettering lettering;
    field.change(&lettering);
    ASSERT_NE(lettering, Lettering{}) << "the change must differ from the default";
    ExpectEveryCopyKeeps<msg::ui::Message, ChatMsgInfo>(lettering);
    ExpectEveryCopyKeeps<msg::ui::MyGroupChatMessage, GroupMsgInfo>(lettering);
  }
}

TEST(Lettering, PlainLetteringIsTheTypedMessageDefault) {
  msg::ui::Message message;
  CopyLettering(Lettering{}, &message);
  EXPECT_EQ(message.fontface(), "");
  EXPECT_EQ(message.fontcolor(), 0);
  EXPECT_EQ(message.fontflag(), 0);
  EXPECT_EQ(message.fontsize(), 10);
  EXPECT_EQ(message.piccount(), 0);
}

}  // namespace
}  // namespace velotrix
