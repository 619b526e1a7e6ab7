/*
 * Turns writes that did not reach their databases into one message for the user interface.
 * AddMessageWrite reduces each item to a small entry with its kind, GUID, label and sender, while
 * contact and member saves are only counted. Facts walks the entries to build the counts, the
 * received messages with their sources, and the labels; Post serializes the result. The entries
 * keep the order in which they were added, and both the cancelling of a record by a later removal
 * and the order of the output rely on it.
 */
#include "bus/unstored_facts.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

#include "public/bus_codes.h"
#include "public/pbGenerated/db.pb.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/datato_db.h"
#include "stowbase/message_pump.h"
#include "stowbase/message_records.h"

namespace velotrix {
namespace {

using Told = msg::sw::WritesGivenUp;

// Compares the low 32 bits only, as the sender is 64 bits wide and the user id is signed: an id of
// -1 matches a sender of 4294967295 as well as -1. An own id of 0 matches nobody, not even a
// sender of 0.
bool IsOwn(int64_t sender, int32_t ownUserId) {
  return ownUserId != 0 && static_cast<uint32_t>(sender) == static_cast<uint32_t>(ownUserId);
}

}  // namespace

// The spool numbers in storedSpooled are left out, because those records did reach their
// databases.
UnstoredFacts UnstoredFacts::Of(const UnstoredWrites& writes, int32_t ownUserId) {
  UnstoredFacts facts;
  for (const DBWriteItem& item : writes.messageWrites) facts.AddMessageWrite(item, ownUserId);
  for (const DBWriteItem& item : writes.groupMessageWrites) {
    facts.AddMessageWrite(item, ownUserId);
  }
  facts.contactSaves_ = writes.friendSaves.size();
  facts.memberSaves_ = writes.memberSaves.size();
  return facts;
}

void UnstoredFacts::AddMessageWrite(const DBWriteItem& item, int32_t ownUserId) {
  // kKindCount is only a placeholder. Each path that stores the entry must set a real kind first,
  // as Facts uses it as an array index.
  Entry entry{kKindCount, std::string(), std::string(), std::nullopt};
  // The label tells the removal of a record from an ordinary delete, which has none and is counted
  // even when the added message is in the list.
  const bool isRemoval = !item.label.empty() &&
                         (item.type == DBW_DELETE_CHAT_MSG || item.type == DBW_DELETE_GROUP_MSG);
  // The search runs from the newest entry back, so with a repeated GUID the latest one goes.
  // Entries without a GUID are skipped, or a removal with empty data would match them.
  if (isRemoval) {
    // The record it removes never reached the file either: neither is written.
    const auto added = std::find_if(
        messageWrites_.rbegin(), messageWrites_.rend(),
        [&](const Entry& earlier) { return !earlier.guid.empty() && earlier.guid == item.data; });
    if (added != messageWrites_.rend()) {
      // The base of a reverse iterator lies one past its element, hence the step first: for the
      // entry at index 2, added.base() is index 3 and std::next(added).base() is index 2.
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
      // The sender is checked before the type, so the user's own calls and files count as sent
      // messages.
      if (IsOwn(message.fromuid(), ownUserId)) {
        entry.kind = kSentMessage;
      } else if (message.msgtype() == CHATMSG_TEXT || message.msgtype() == CHATMSG_TEXT_TYPE1) {
        entry.kind = kReceivedMessage;
        if (message.fromuid() != 0) {
          entry.received =
              Received{static_cast<uint32_t>(message.fromuid()), 0, message.timeclient()};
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
      // The kind is already set, so a message of the user's own or of an unknown sender is still
      // counted, just not named.
      if (message.senduserid() != 0 && !IsOwn(message.senduserid(), ownUserId)) {
        entry.received = Received{static_cast<uint32_t>(message.senduserid()),
                                  static_cast<uint32_t>(message.groupid()), message.timeclient()};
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
    case DBW_LAST_TIME_WHEN_STORED:
      entry.kind = kStamp;
      break;
    default:
      return;  // writes nothing of its own
  }
  // Only a removal passes its label on; a label on another item type would otherwise be listed as
  // still sent.
  if (isRemoval) entry.label = item.label;
  messageWrites_.push_back(std::move(entry));
}

size_t UnstoredFacts::Records() const {
  return messageWrites_.size() + contactSaves_ + memberSaves_;
}

msg::sw::WritesGivenUp UnstoredFacts::Facts() const {
  // Kinds below kStamp are cast straight to the message's enum, so both must list them in the same
  // order. This checks their number only.
  static_assert(kStamp == Told::Kind_ARRAYSIZE, "one kind of the message for each counted");
  std::array<size_t, kKindCount> counts{};
  for (const Entry& entry : messageWrites_) ++counts[entry.kind];
  counts[kContactSave] = contactSaves_;
  counts[kMemberSave] = memberSaves_;
  Told facts;
  // Stops before kStamp: stamps show up in the record total alone.
  for (size_t kind = 0; kind < kStamp; ++kind) {
    if (counts[kind] == 0) continue;
    Told::Count* count = facts.add_counts();
    count->set_kind(static_cast<Told::Kind>(kind));
    count->set_count(static_cast<int64_t>(counts[kind]));
  }
  facts.set_records(static_cast<int32_t>(Records()));
  // One-to-one messages first, then group ones, each in their order; the sources in the order
  // they are first met.
  for (const bool group : {false, true}) {
    // The pointers lead into facts and stay valid while sources are added, as a repeated message
    // field does not move its elements. Each pass starts with an empty map.
    std::map<std::pair<uint32_t, uint32_t>, Told::Source*> sources;
    for (const Entry& entry : messageWrites_) {
      if (!entry.received || (entry.kind == kGroupMessage) != group) continue;
      const Received& message = *entry.received;
      Told::Received* received = facts.add_received();
      received->set_senderid(message.senderId);
      received->set_groupid(message.groupId);
      received->set_timeclient(message.timeClient);
      // A reference to the map's slot, null for a new pair, so the assignment below also fills the
      // map.
      Told::Source*& source = sources[{message.senderId, message.groupId}];
      if (source == nullptr) {
        source = facts.add_sources();
        source->set_senderid(message.senderId);
        source->set_groupid(message.groupId);
        source->set_count(0);
        source->set_firsttime(message.timeClient);
        source->set_lasttime(message.timeClient);
      }
      source->set_count(source->count() + 1);
      // A time of 0 means none and must not pull the start down. Times 0, 70, 50 give a count of
      // 3, first 50 and last 70: the 70 replaces the initial 0 and the 50 then lowers the start.
      if (message.timeClient != 0) {
        if (source->firsttime() == 0 || message.timeClient < source->firsttime()) {
          source->set_firsttime(message.timeClient);
        }
        source->set_lasttime(std::max(source->lasttime(), message.timeClient));
      }
    }
  }
  for (const Entry& entry : messageWrites_) {
    if (!entry.label.empty()) facts.add_stillsent(entry.label);
  }
  return facts;
}

void UnstoredFacts::Post(const std::function<IMessagePump*()>& bus, int code,
                         const std::string& reason) const {
  // An empty std::function throws when called, so it is tested before the lookup.
  if (!bus || IsEmpty()) return;
  Told facts = Facts();
  if (!reason.empty()) facts.set_reason(reason);
  // With no pump the facts are dropped; this object keeps its entries either way.
  if (IMessagePump* results = bus()) results->PostToUI(code, pb::Serialize(facts));
}

}  // namespace velotrix
