#include "bus/given_up_writes.h"

#include <iterator>

#include "public/bus_codes.h"
#include "public/pbGenerated/db.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/datato_db.h"
#include "stowbase/message_pump.h"
#include "stowbase/message_records.h"

namespace velotrix {
namespace {

// The files in the order of the text; a kind names its file by index.
constexpr const char* kFiles[] = {"MsgDB.db", "groupmsg.db", "user.db", "group.db"};

struct KindName {
  size_t file;
  const char* one;
  const char* many;
};

// By GivenUpWrites::Kind.
constexpr KindName kKindNames[] = {
    {0, "sent message", "sent messages"},
    {0, "call or file record", "call and file records"},
    {0, "bulletin", "bulletins"},
    {0, "read mark", "read marks"},
    {0, "delete", "deletes"},
    {1, "group message", "group messages"},
    {1, "read mark", "read marks"},
    {1, "delete", "deletes"},
    {2, "contact save", "contact saves"},
    {3, "group member save", "group member saves"},
};

}  // namespace

void GivenUpWrites::AddMessageWrite(const DBWriteItem& item, int32_t ownUserId) {
  switch (item.type) {
    case DBW_ADD_CHAT_MSG: {
      db::Message message;
      // A message that does not parse is counted by the fields it has (as it would be stored).
      (void)pb::Parse(item.data, &message);
      const bool own = ownUserId != 0 && static_cast<uint32_t>(message.fromuid()) ==
                                             static_cast<uint32_t>(ownUserId);
      if (own) {
        ++counts_[kSentMessage];
      } else if (message.msgtype() != CHATMSG_TEXT && message.msgtype() != CHATMSG_TEXT_TYPE1) {
        ++counts_[kCallOrFileRecord];
      }
      return;
    }
    case DBW_ADD_BULLETIN:
      ++counts_[kBulletin];
      return;
    case DBW_READ_CHAT_MSGS:
    case DBW_READ_ALL_CHAT_MSGS:
    case DBW_READ_BULLETIN:
    case DBW_READ_ALL_BULLETINS:
      ++counts_[kReadMark];
      return;
    case DBW_DELETE_CHAT_MSG:
    case DBW_DELETE_CONTACT_CHAT_MSGS:
    case DBW_DELETE_CONTACT_GROUP_CHAT_MSGS:
    case DBW_DELETE_DELETED_CONTACTS_CHAT_MSGS:
    case DBW_DELETE_ALL_CHAT_MSGS:
    case DBW_DELETE_BULLETIN:
    case DBW_DELETE_BULLETINS_TYPE1:
    case DBW_DELETE_BULLETINS_TYPE2:
    case DBW_DELETE_ALL_BULLETINS:
      ++counts_[kDelete];
      return;
    case DBW_ADD_GROUP_MSG:
      ++counts_[kGroupMessage];
      return;
    case DBW_READ_GROUP_MSGS:
    case DBW_READ_ALL_GROUP_MSGS:
      ++counts_[kGroupReadMark];
      return;
    case DBW_DELETE_GROUP_MSG:
    case DBW_DELETE_MYGROUP_MSGS:
    case DBW_DELETE_ALL_GROUP_MSGS:
      ++counts_[kGroupDelete];
      return;
    default:
      return;
  }
}

void GivenUpWrites::Add(const GivenUpWrites& other) {
  for (size_t kind = 0; kind < kKindCount; ++kind) counts_[kind] += other.counts_[kind];
}

bool GivenUpWrites::IsEmpty() const {
  for (const size_t count : counts_) {
    if (count != 0) return false;
  }
  return true;
}

std::string GivenUpWrites::Text() const {
  static_assert(std::size(kKindNames) == kKindCount);
  std::string text;
  for (size_t file = 0; file < std::size(kFiles); ++file) {
    bool fileNamed = false;
    for (size_t kind = 0; kind < kKindCount; ++kind) {
      if (kKindNames[kind].file != file || counts_[kind] == 0) continue;
      if (!fileNamed) {
        if (!text.empty()) text += "; ";
        text += kFiles[file];
        text += ": ";
        fileNamed = true;
      } else {
        text += ", ";
      }
      text += std::to_string(counts_[kind]);
      text += ' ';
      text += counts_[kind] == 1 ? kKindNames[kind].one : kKindNames[kind].many;
    }
  }
  return text;
}

void GivenUpWrites::Report(const std::function<IMessagePump*()>& bus) const {
  if (IsEmpty() || !bus) return;
  if (IMessagePump* results = bus()) results->PostToUI(UICODE_WRITES_GIVEN_UP, Text());
}

}  // namespace velotrix
