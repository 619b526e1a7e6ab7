// GivenUpWrites: what the end of a session gave up of the write queues: the entries of queues C
// and D themselves (the cache root keeps them for the account's next login) and the count of the
// saves of queues A and B; and the facts of the one UICODE_WRITES_GIVEN_UP that tells the user
// interface (msg.sw.WritesGivenUp, which the user interface words): the count of each kind, each
// message received from another user, one-to-one then group, in the order given up, with its
// sender, group and time, and each removal of the record of a message of the user's that never
// left, by its label (DBWriteItem::label), the record staying in the file.
// Kinds: MsgDB.db: sent messages (DBW_ADD_CHAT_MSG from the logged-in user), received messages
// (texts of CHATMSG_TEXT or CHATMSG_TEXT_TYPE1 from another user), call and file records (any other
// DBW_ADD_CHAT_MSG), bulletins, read marks, deletes; groupmsg.db: group messages (sent and
// received), read marks, deletes; user.db: contact saves; group.db: group member saves. A received
// message whose sender is not known (0) is counted but not named. A labelled removal given up
// after the record it removes (the same GUID, given up too) cancels it: neither is written,
// counted nor named, as neither reached the file. Kept in their order among the entries, neither
// counted nor told: the stamps that waited for them (DBW_LAST_TIME_WHEN_STORED). Neither counted
// nor kept: the posts that waited for them (DBW_POST_WHEN_STORED), which answer the server of the
// session that ended and go with it; DBW_RESERVED_20 and types of no queue, which write nothing.
// A value object; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "public/pbGenerated/msg.sw.pb.h"
#include "stowbase/datato_db.h"

namespace velotrix {

class IMessagePump;

class GivenUpWrites {
 public:
  // An entry of queue C or D, kept in the order added; `ownUserId` is the logged-in user's id
  // (0: none known, then no message counts as sent).
  void AddMessageWrite(const DBWriteItem& item, int32_t ownUserId);
  void AddContactSave() { ++contactSaves_; }     // queue A
  void AddGroupMemberSave() { ++memberSaves_; }  // queue B
  // Adds what `other` gave up, its entries after these.
  void Add(GivenUpWrites other);

  // Nothing was given up, works included.
  bool IsEmpty() const;
  // As the header shows; no count when nothing that is told was given up. With `countsOnly` the
  // counts alone, no message named: what another account may be told.
  msg::sw::WritesGivenUp Facts(bool countsOnly = false) const;

  // The entries of queues C and D given up and the works kept among them, in the order added; they
  // leave this object, which keeps the counts of queues A and B alone.
  std::vector<DBWriteItem> TakeMessageWrites();

  // Posts one UICODE_WRITES_GIVEN_UP with Facts(`countsOnly`) on the result queue of the bus that
  // `bus` looks up, unless they count nothing (then the bus is not looked up) or there is none.
  void Report(const std::function<IMessagePump*()>& bus, bool countsOnly = false) const;

 private:
  enum Kind : size_t {
    kSentMessage,
    kReceivedMessage,
    kCallOrFileRecord,
    kBulletin,
    kReadMark,
    kDelete,
    kGroupMessage,
    kGroupReadMark,
    kGroupDelete,
    kContactSave,
    kMemberSave,
    kStoredWork,  // a work that waited for the store: kept, never counted
    kKindCount
  };

  struct Received {
    uint32_t senderId;
    uint32_t groupId;    // 0 for a one-to-one message
    int32_t timeClient;  // Unix seconds; 0: none
  };

  struct Entry {
    DBWriteItem item;
    Kind kind;
    // The GUID of an added message (one-to-one or group); else empty.
    std::string guid;
    // A received message whose sender is known; else none.
    std::optional<Received> received;
  };

  std::vector<Entry> messageWrites_;
  size_t contactSaves_ = 0;
  size_t memberSaves_ = 0;
};

}  // namespace velotrix
