// UnstoredFacts: what the user interface is told of writes that did not reach their databases:
// what the account's spool holds for the next login (UICODE_SPOOLED), or what is lost for good
// (UICODE_WRITES_GIVEN_UP). Counts by kind, the received messages by sender and group with their
// time span and each one, and each removal of the record of a message of the user's that never
// left, by its label (DBWriteItem::label), the record staying in the file (msg.sw.WritesGivenUp,
// which the user interface words).
// Kinds: MsgDB.db: sent messages (DBW_ADD_CHAT_MSG from the logged-in user), received messages
// (texts of CHATMSG_TEXT or CHATMSG_TEXT_TYPE1 from another user), call and file records (any other
// DBW_ADD_CHAT_MSG), bulletins, read marks, deletes; groupmsg.db: group messages (sent and
// received), read marks, deletes; user.db: contact saves; group.db: group member saves. A received
// message whose sender is not known (0) is counted but not named. A labelled removal added after
// the record it removes (the same GUID) cancels it: neither is counted nor named, as neither
// reaches the file. Records, not counted by kind: the stamps that wait for group messages
// (DBW_LAST_TIME_WHEN_STORED). A value object; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bus/unstored_writes.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "stowbase/datato_db.h"

namespace velotrix {

class IMessagePump;

class UnstoredFacts {
 public:
  // Everything `writes` holds; `ownUserId` is the logged-in user's id (0: none known, then no
  // message counts as sent).
  static UnstoredFacts Of(const UnstoredWrites& writes, int32_t ownUserId);

  // An entry of queue C or D, in order; see the header for `ownUserId`.
  void AddMessageWrite(const DBWriteItem& item, int32_t ownUserId);
  void AddContactSave() { ++contactSaves_; }     // queue A
  void AddGroupMemberSave() { ++memberSaves_; }  // queue B

  // Nothing to tell and no record.
  bool IsEmpty() const { return Records() == 0; }
  // The records the facts cover: every entry but the cancelled pairs, stamps and saves included.
  size_t Records() const;
  // As the header shows; `records` set, no reason.
  msg::sw::WritesGivenUp Facts() const;

  // Posts `code` (UICODE_SPOOLED or UICODE_WRITES_GIVEN_UP) with Facts() and `reason` (when not
  // empty) on the result queue of the bus that `bus` looks up, unless there is nothing to tell
  // (then the bus is not looked up) or no bus.
  void Post(const std::function<IMessagePump*()>& bus, int code,
            const std::string& reason = std::string()) const;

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
    kStamp,  // a work that waits for the store: a record, never counted by kind
    kKindCount
  };

  struct Received {
    uint32_t senderId;
    uint32_t groupId;    // 0 for a one-to-one message
    int32_t timeClient;  // Unix seconds; 0: none
  };

  struct Entry {
    Kind kind;
    std::string label;  // of a removal; else empty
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
