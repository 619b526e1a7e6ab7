// GivenUpWrites: what the end of a session gave up of the write queues, counted by file and kind,
// and the text of the one UICODE_WRITES_GIVEN_UP that tells the user interface. The text names each
// file with something given up, in the order MsgDB.db, groupmsg.db, user.db, group.db, then its
// kinds with their counts in the order below ("1 read mark", "2 read marks"); kinds are joined by
// ", ", files by "; ":
//   "MsgDB.db: 2 sent messages, 1 read mark; groupmsg.db: 12 group messages"
// Kinds: MsgDB.db: sent messages (DBW_ADD_CHAT_MSG from the logged-in user), call and file records
// (any other DBW_ADD_CHAT_MSG counted), bulletins, read marks, deletes; groupmsg.db: group
// messages, read marks, deletes; user.db: contact saves; group.db: group member saves. Not
// counted: a received text (DBW_ADD_CHAT_MSG of CHATMSG_TEXT or CHATMSG_TEXT_TYPE1 from another
// user), which the server hands over again since it was never acknowledged; DBW_POST_WHEN_STORED,
// dropped with what it waited for; DBW_RESERVED_20 and types of no queue, which write nothing.
// A value object; one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace velotrix {

class IMessagePump;
struct DBWriteItem;

class GivenUpWrites {
 public:
  // An entry of queue C or D; `ownUserId` is the logged-in user's id (0: none known, then no
  // message counts as sent).
  void AddMessageWrite(const DBWriteItem& item, int32_t ownUserId);
  void AddContactSave() { ++counts_[kContactSave]; }      // queue A
  void AddGroupMemberSave() { ++counts_[kMemberSave]; }  // queue B
  void Add(const GivenUpWrites& other);

  bool IsEmpty() const;
  // As the header shows; empty when nothing was counted.
  std::string Text() const;

  // Posts one UICODE_WRITES_GIVEN_UP with Text() on the result queue of the bus that `bus` looks
  // up, unless nothing was counted (then the bus is not looked up) or there is none.
  void Report(const std::function<IMessagePump*()>& bus) const;

 private:
  enum Kind : size_t {
    kSentMessage,
    kCallOrFileRecord,
    kBulletin,
    kReadMark,
    kDelete,
    kGroupMessage,
    kGroupReadMark,
    kGroupDelete,
    kContactSave,
    kMemberSave,
    kKindCount
  };

  std::array<size_t, kKindCount> counts_{};
};

}  // namespace velotrix
