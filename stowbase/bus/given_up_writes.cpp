/*
 * Keeps the message queue entries that were given up, counts given-up contact and member saves,
 * and turns both into one line of text for the user interface. AddMessageWrite sorts an entry into
 * a kind by its type and keeps the item with it. CountText tallies the kept entries afresh on each
 * call, Text adds the received messages and labelled deletes, and Report posts one of the two.
 * TakeMessageWrites empties the entries, so a text that should include them must be built first.
 */
#include "bus/given_up_writes.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "public/bus_codes.h"
#include "public/pbGenerated/db.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "public/text_join.h"
#include "public/time_helpers.h"
#include "stowbase/datato_db.h"
#include "stowbase/message_pump.h"
#include "stowbase/message_records.h"

namespace velotrix {
namespace {

// The files in the order of the text; a kind names its file by index.
constexpr const char* kFiles[] = {"MsgDB.db", "groupmsg.db", "user.db", "group.db"};

// `file` is an index into kFiles. A null `one` keeps the kind out of the text, as in the last row.
struct KindName {
  size_t file;
  const char* one;
  const char* many;
};

// By GivenUpWrites::Kind.
constexpr KindName kKindNames[] = {
    {0, "sent message", "sent messages"},
    {0, "received message", "received messages"},
    {0, "call or file record", "call and file records"},
    {0, "bulletin", "bulletins"},
    {0, "read mark", "read marks"},
    {0, "delete", "deletes"},
    {1, "group message", "group messages"},
    {1, "read mark", "read marks"},
    {1, "delete", "deletes"},
    {2, "contact save", "contact saves"},
    {3, "group member save", "group member saves"},
    {0, nullptr, nullptr},
};

// "from 1002 at 2024-03-01 10:00:05", "from 1002 in group 5001 at ..."; the time is left out when
// the message has none.
std::string ReceivedName(uint32_t sender, uint32_t groupId, int32_t time) {
  const std::string when = UnicodeToUtf8(FormatTimestamp(static_cast<uint32_t>(time)));
  return JoinText("from ", sender, groupId != 0 ? " in group " : "",
                  groupId != 0 ? std::to_string(groupId) : std::string(),
                  when.empty() ? "" : " at ", when);
}

// With no known user (0) nothing is own, not even a message whose sender is 0. Both sides are
// compared as uint32_t because a large id is negative in an int32_t: sender 3000000000 matches
// ownUserId -1294967296.
bool IsOwn(int64_t sender, int32_t ownUserId) {
  return ownUserId != 0 && static_cast<uint32_t>(sender) == static_cast<uint32_t>(ownUserId);
}

}  // namespace

void GivenUpWrites::AddMessageWrite(const DBWriteItem& item, int32_t ownUserId) {
  // kKindCount means no kind yet. Each case that reaches the push_back must replace it, since
  // CountText uses the kind as an array index.
  Entry entry{item, kKindCount, std::string(), std::string()};
  const bool isRemoval = !item.label.empty() &&
                         (item.type == DBW_DELETE_CHAT_MSG || item.type == DBW_DELETE_GROUP_MSG);
  // The search runs from the newest entry back and skips entries without a guid, which an empty
  // item.data would otherwise match. It finds only an add that was passed in before its delete.
  if (isRemoval) {
    // The record it removes never reached the file either: neither is written.
    const auto added = std::find_if(
        messageWrites_.rbegin(), messageWrites_.rend(),
        [&](const Entry& earlier) { return !earlier.guid.empty() && earlier.guid == item.data; });
    if (added != messageWrites_.rend()) {
      // base() of a reverse iterator points one past its element, hence the step first: for a
      // match at index 1, added.base() is index 2 and next(added).base() is index 1.
      messageWrites_.erase(std::next(added).base());
      return;
    }
  }
  switch (item.type) {
    case DBW_ADD_CHAT_MSG: {
      db::Message message;
      // A message that does not parse is counted by the fields it has (as it would be stored).
      (void)pb::Parse(item.data, &message);
      entry.guid = message.msgguid();
      if (IsOwn(message.fromuid(), ownUserId)) {
        entry.kind = kSentMessage;
      } else if (message.msgtype() == CHATMSG_TEXT || message.msgtype() == CHATMSG_TEXT_TYPE1) {
        entry.kind = kReceivedMessage;
        // A message without a sender is still counted, but not listed by name.
        if (message.fromuid() != 0) {
          entry.received =
              ReceivedName(static_cast<uint32_t>(message.fromuid()), 0, message.timeclient());
        }
      } else {
        entry.kind = kCallOrFileRecord;
      }
      break;
    }
    case DBW_ADD_BULLETIN:
      entry.kind = kBulletin;
      break;
    case DBW_READ_CHAT_MSGS:
    case DBW_READ_ALL_CHAT_MSGS:
    case DBW_READ_BULLETIN:
    case DBW_READ_ALL_BULLETINS:
      entry.kind = kReadMark;
      break;
    case DBW_DELETE_CHAT_MSG:
    case DBW_DELETE_CONTACT_CHAT_MSGS:
    case DBW_DELETE_CONTACT_GROUP_CHAT_MSGS:
    case DBW_DELETE_DELETED_CONTACTS_CHAT_MSGS:
    case DBW_DELETE_ALL_CHAT_MSGS:
    case DBW_DELETE_BULLETIN:
    case DBW_DELETE_BULLETINS_TYPE1:
    case DBW_DELETE_BULLETINS_TYPE2:
    case DBW_DELETE_ALL_BULLETINS:
      entry.kind = kDelete;
      break;
    case DBW_ADD_GROUP_MSG: {
      entry.kind = kGroupMessage;
      db::GroupMsg message;
      (void)pb::Parse(item.data, &message);
      entry.guid = message.msgguid();
      // Own messages and those without a sender count as group messages too; they only stay out of
      // the received list.
      if (message.senduserid() != 0 && !IsOwn(message.senduserid(), ownUserId)) {
        entry.received =
            ReceivedName(static_cast<uint32_t>(message.senduserid()),
                         static_cast<uint32_t>(message.groupid()), message.timeclient());
      }
      break;
    }
    case DBW_READ_GROUP_MSGS:
    case DBW_READ_ALL_GROUP_MSGS:
      entry.kind = kGroupReadMark;
      break;
    case DBW_DELETE_GROUP_MSG:
    case DBW_DELETE_MYGROUP_MSGS:
    case DBW_DELETE_ALL_GROUP_MSGS:
      entry.kind = kGroupDelete;
      break;
    // Kept so that TakeMessageWrites returns it in its place; IsEmpty is false even if it is the
    // only entry.
    case DBW_LAST_TIME_WHEN_STORED:
      entry.kind = kStoredWork;
      break;
    default:
      return;  // writes nothing of its own
  }
  messageWrites_.push_back(std::move(entry));
}

// Appends the other's entries after the existing ones, keeping their order. Deletes are not paired
// with adds across the two objects.
void GivenUpWrites::Add(GivenUpWrites other) {
  messageWrites_.insert(messageWrites_.end(), std::make_move_iterator(other.messageWrites_.begin()),
                        std::make_move_iterator(other.messageWrites_.end()));
  contactSaves_ += other.contactSaves_;
  memberSaves_ += other.memberSaves_;
}

bool GivenUpWrites::IsEmpty() const {
  return messageWrites_.empty() && contactSaves_ == 0 && memberSaves_ == 0;
}

// Hands the items over in the order they were added. The entries are cleared because CountText
// would still count them after the move; the save counts stay.
std::vector<DBWriteItem> GivenUpWrites::TakeMessageWrites() {
  std::vector<DBWriteItem> items;
  items.reserve(messageWrites_.size());
  for (Entry& entry : messageWrites_) items.push_back(std::move(entry.item));
  messageWrites_.clear();
  return items;
}

std::string GivenUpWrites::CountText() const {
  // A kind indexes both the table and the counts, so a new kind needs a row at the same position;
  // only the number of rows is checked here.
  static_assert(std::size(kKindNames) == kKindCount);
  std::array<size_t, kKindCount> counts{};
  for (const Entry& entry : messageWrites_) ++counts[entry.kind];
  counts[kContactSave] = contactSaves_;
  counts[kMemberSave] = memberSaves_;
  std::string text;
  // Going through all kinds once per file names each file at most once, whatever order the entries
  // came in.
  for (size_t file = 0; file < std::size(kFiles); ++file) {
    bool fileNamed = false;
    for (size_t kind = 0; kind < kKindCount; ++kind) {
      if (kKindNames[kind].one == nullptr || kKindNames[kind].file != file || counts[kind] == 0) {
        continue;
      }
      if (!fileNamed) {
        if (!text.empty()) text += "; ";
        text += kFiles[file];
        text += ": ";
        fileNamed = true;
      } else {
        text += ", ";
      }
      text += std::to_string(counts[kind]);
      text += ' ';
      text += counts[kind] == 1 ? kKindNames[kind].one : kKindNames[kind].many;
    }
  }
  return text;
}

std::string GivenUpWrites::Text() const {
  std::string text = CountText();
  // One-to-one messages first, then group ones, each in the order given up.
  const char* separator = "; received: ";
  for (const bool group : {false, true}) {
    for (const Entry& entry : messageWrites_) {
      if (entry.received.empty() || (entry.kind == kGroupMessage) != group) continue;
      text += separator;
      text += entry.received;
      separator = ", ";
    }
  }
  // Starting again with a heading opens a new section; it appears only if some delete has a label.
  // Deletes without one are just counted.
  separator = "; still in history as sent: ";
  for (const Entry& entry : messageWrites_) {
    if (entry.item.label.empty() || (entry.kind != kDelete && entry.kind != kGroupDelete)) continue;
    text += separator;
    text += entry.item.label;
    separator = ", ";
  }
  return text;
}

void GivenUpWrites::Report(const std::function<IMessagePump*()>& bus, bool countsOnly) const {
  if (!bus) return;
  const std::string text = countsOnly ? CountText() : Text();
  // Tests the text rather than IsEmpty(), since a kept entry of an unnamed kind adds nothing to
  // it. The bus is looked up only after this.
  if (text.empty()) return;
  if (IMessagePump* results = bus()) results->PostToUI(UICODE_WRITES_GIVEN_UP, text);
}

}  // namespace velotrix
