#include "bus/given_up_writes.h"

#include <algorithm>
#include <array>
#include <iterator>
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

bool IsOwn(int64_t sender, int32_t ownUserId) {
  return ownUserId != 0 && static_cast<uint32_t>(sender) == static_cast<uint32_t>(ownUserId);
}

}  // namespace

void GivenUpWrites::AddMessageWrite(const DBWriteItem& item, int32_t ownUserId) {
  Entry entry{item, kKindCount, std::string(), std::nullopt};
  const bool isRemoval = !item.label.empty() &&
                         (item.type == DBW_DELETE_CHAT_MSG || item.type == DBW_DELETE_GROUP_MSG);
  if (isRemoval) {
    // The record it removes never reached the file either: neither is written.
    const auto added = std::find_if(
        messageWrites_.rbegin(), messageWrites_.rend(),
        [&](const Entry& earlier) { return !earlier.guid.empty() && earlier.guid == item.data; });
    if (added != messageWrites_.rend()) {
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
      entry.kind = kStoredWork;
      break;
    default:
      return;  // writes nothing of its own
  }
  messageWrites_.push_back(std::move(entry));
}

void GivenUpWrites::Add(GivenUpWrites other) {
  messageWrites_.insert(messageWrites_.end(), std::make_move_iterator(other.messageWrites_.begin()),
                        std::make_move_iterator(other.messageWrites_.end()));
  contactSaves_ += other.contactSaves_;
  memberSaves_ += other.memberSaves_;
}

bool GivenUpWrites::IsEmpty() const {
  return messageWrites_.empty() && contactSaves_ == 0 && memberSaves_ == 0;
}

std::vector<DBWriteItem> GivenUpWrites::TakeMessageWrites() {
  std::vector<DBWriteItem> items;
  items.reserve(messageWrites_.size());
  for (Entry& entry : messageWrites_) items.push_back(std::move(entry.item));
  messageWrites_.clear();
  return items;
}

msg::sw::WritesGivenUp GivenUpWrites::Facts(bool countsOnly) const {
  static_assert(kStoredWork == Told::Kind_ARRAYSIZE, "one kind of the message for each counted");
  std::array<size_t, kKindCount> counts{};
  for (const Entry& entry : messageWrites_) ++counts[entry.kind];
  counts[kContactSave] = contactSaves_;
  counts[kMemberSave] = memberSaves_;
  Told facts;
  for (size_t kind = 0; kind < kStoredWork; ++kind) {
    if (counts[kind] == 0) continue;
    Told::Count* count = facts.add_counts();
    count->set_kind(static_cast<Told::Kind>(kind));
    count->set_count(static_cast<int64_t>(counts[kind]));
  }
  if (countsOnly) return facts;
  // One-to-one messages first, then group ones, each in the order given up.
  for (const bool group : {false, true}) {
    for (const Entry& entry : messageWrites_) {
      if (!entry.received || (entry.kind == kGroupMessage) != group) continue;
      Told::Received* received = facts.add_received();
      received->set_senderid(entry.received->senderId);
      received->set_groupid(entry.received->groupId);
      received->set_timeclient(entry.received->timeClient);
    }
  }
  for (const Entry& entry : messageWrites_) {
    if (entry.item.label.empty() || (entry.kind != kDelete && entry.kind != kGroupDelete)) continue;
    facts.add_stillsent(entry.item.label);
  }
  return facts;
}

void GivenUpWrites::Report(const std::function<IMessagePump*()>& bus, bool countsOnly) const {
  if (!bus) return;
  const Told facts = Facts(countsOnly);
  // Every message named and every removal is counted too: no count, nothing to tell.
  if (facts.counts().empty()) return;
  if (IMessagePump* results = bus())
    results->PostToUI(UICODE_WRITES_GIVEN_UP, pb::Serialize(facts));
}

}  // namespace velotrix
