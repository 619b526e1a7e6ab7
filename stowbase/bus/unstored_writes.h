// UnstoredWrites: what a stop of the writer threads left unstored, each queue's part in its order:
// the entries of queues C and D with the works that waited among them (DBW_LAST_TIME_WHEN_STORED;
// the posts are dropped, as they answer the server of the session that ended), the user ids of
// queue A and the (group, member) pairs of queue B; and the spool records that reached their
// databases but are still in the spool (DBWriteItem::spoolSeq). The cache root puts the rest in
// the account's spool, or tells it as given up. A value object; one thread at a time.
#pragma once

#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "stowbase/datato_db.h"

namespace velotrix {

struct UnstoredWrites {
  std::vector<DBWriteItem> messageWrites;        // queue C, works among them
  std::vector<DBWriteItem> groupMessageWrites;   // queue D, works among them
  std::vector<int> friendSaves;                  // queue A
  std::vector<std::pair<int, int>> memberSaves;  // queue B
  std::vector<uint64_t> storedSpooled;           // stored, not yet out of the spool

  bool IsEmpty() const {
    return messageWrites.empty() && groupMessageWrites.empty() && friendSaves.empty() &&
           memberSaves.empty() && storedSpooled.empty();
  }
  // `other`'s parts behind these.
  void Add(UnstoredWrites other) {
    auto append = [](auto& to, auto& from) {
      to.insert(to.end(), std::make_move_iterator(from.begin()),
                std::make_move_iterator(from.end()));
    };
    append(messageWrites, other.messageWrites);
    append(groupMessageWrites, other.groupMessageWrites);
    append(friendSaves, other.friendSaves);
    append(memberSaves, other.memberSaves);
    append(storedSpooled, other.storedSpooled);
  }
  // The part of queue C or D.
  std::vector<DBWriteItem>& Of(WriteQueue queue) {
    return queue == WriteQueue::kMessageWrites ? messageWrites : groupMessageWrites;
  }
};

}  // namespace velotrix
