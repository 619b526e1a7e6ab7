// Model test of the chat history cache: seeded random adds, read marks, takes, deletes and
// restarts against the real cache over MsgDB.db and a std::map model of the file, the write queue
// and the memory, compared at checkpoints after the queue is written out; takes are compared
// whenever they run, also while earlier takes' read marks wait in the queue.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cache/chat_msg.h"
#include "stowbase/testing/history_db_test_support.h"
#include "stowbase/testing/message_cache_test_support.h"

namespace velotrix {
namespace {

using testing::kNow;
using ModelGuidSet = std::set<std::string>;

constexpr int32_t kOwnId = 1000;

// What the cache and MsgDB.db should hold.
class ChatModel {
 public:
  struct Row {
    int32_t from = 0;
    int32_t to = 0;
    int32_t type = 0;
    bool isRead = false;
    int32_t msgId = 0;
  };

  void Add(const std::string& guid, const Row& m, ChatHandleType handleType) {
    const bool call = m.type == CHATMSG_AVCALL || m.type == CHATMSG_P2P_CALL;
    if (m.type == CHATMSG_SHAKE) {
      lastShake_[m.from] = guid;
    } else if (call) {
      calls_[m.from].push_back({guid, m.isRead});
    } else if (!m.isRead) {  // a text read when it comes is only stored
      texts_[m.from].push_back({guid, m.isRead});
    }
    if (m.type != CHATMSG_SHAKE && !m.isRead) ++counts_[m.from];
    if (!(call && handleType == ChatHandleType::kOffered))
      queue_.push_back({Op::kInsert, guid, m, 0});
  }
  void Forget(int32_t user) {
    counts_.erase(user);
    texts_.erase(user);
    for (Pending& call : calls_[user]) call.isRead = true;
    queue_.push_back({Op::kMarkContact, "", {}, user});
  }
  // The guids TakeUnreadMessages must return; applies its effects. Every unread message of the
  // user it finds is read from now on, and its read mark names them.
  ModelGuidSet Take(int32_t user) {
    ModelGuidSet out;
    ModelGuidSet read;
    for (const auto& [guid, row] : rows_) {
      if (row.from != user || row.isRead || taken_.count(guid)) continue;
      read.insert(guid);
      if (row.type == CHATMSG_TEXT) out.insert(guid);
    }
    for (const Pending& text : texts_[user]) {
      out.insert(text.guid);
      read.insert(text.guid);
    }
    for (const Pending& call : calls_[user]) read.insert(call.guid);
    if (!calls_[user].empty()) out.insert(calls_[user].back().guid);
    if (lastShake_.count(user)) {
      out.insert(lastShake_[user]);
      read.insert(lastShake_[user]);
    }
    texts_.erase(user);
    calls_.erase(user);
    lastShake_.erase(user);
    counts_.erase(user);
    taken_.insert(read.begin(), read.end());
    queue_.push_back({Op::kMarkListed, "", {}, user, read});
    return out;
  }
  void MarkAll() {
    counts_.clear();
    texts_.clear();
    calls_.clear();
    queue_.push_back({Op::kMarkAll, "", {}, 0});
  }
  void DiscardOldestCall(int32_t user) {
    auto it = calls_.find(user);
    if (it == calls_.end() || it->second.empty()) return;
    Lower(user);
    queue_.push_back({Op::kMarkCallsFiles, "", {}, user});
    it->second.erase(it->second.begin());
  }
  // A delete runs at once and again behind what is queued, so a queued insert does not survive.
  void DeleteRow(const std::string& guid) {
    rows_.erase(guid);
    queue_.push_back({Op::kDeleteRow, guid, {}, 0});
  }
  void DeleteContact(int32_t user) {
    EraseContact(user);
    queue_.push_back({Op::kDeleteContact, "", {}, user});
  }
  void EraseContact(int32_t user) {
    std::erase_if(
        rows_, [&](const auto& row) { return row.second.from == user || row.second.to == user; });
  }
  // The writer thread's work.
  void Drain() {
    for (const Op& op : queue_) {
      switch (op.kind) {
        case Op::kInsert:
          rows_[op.guid] = op.row;
          order_.push_back(op.guid);
          break;
        case Op::kMarkContact:
          for (auto& [guid, row] : rows_) {
            if (row.from == op.user) row.isRead = true;
          }
          break;
        case Op::kMarkListed:
          for (const std::string& guid : op.listed) {
            if (auto row = rows_.find(guid); row != rows_.end() && row->second.from == op.user) {
              row->second.isRead = true;
            }
            taken_.erase(guid);
          }
          break;
        case Op::kMarkCallsFiles:
          for (auto& [guid, row] : rows_) {
            const bool call = row.type == CHATMSG_AVCALL || row.type == CHATMSG_P2P_CALL;
            if (call && (row.from == op.user || row.to == op.user)) row.isRead = true;
          }
          break;
        case Op::kMarkAll:
          for (auto& [guid, row] : rows_) row.isRead = true;
          break;
        case Op::kDeleteRow:
          rows_.erase(op.guid);
          break;
        case Op::kDeleteContact:
          EraseContact(op.user);
          break;
      }
    }
    queue_.clear();
  }
  // A new process: memory is lost. The last id is that of the newest row still stored.
  int32_t Restart() {
    Drain();
    texts_.clear();
    calls_.clear();
    lastShake_.clear();
    counts_.clear();
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
      if (auto row = rows_.find(*it); row != rows_.end()) return row->second.msgId;
    }
    return 0;
  }

  ModelGuidSet StoredOf(int32_t user) const {
    ModelGuidSet out;
    for (const auto& [guid, row] : rows_) {
      if (row.from == user || row.to == user) out.insert(guid);
    }
    return out;
  }
  // GetUnreadMessages: the stored unread rows of the sender, merged with the pending messages (a
  // pending message already listed lends it its read flag), without those read.
  ModelGuidSet UnreadOf(int32_t user) const {
    std::map<std::string, bool> merged;
    for (const auto& [guid, row] : rows_) {
      if (row.from == user && !row.isRead && !taken_.count(guid)) merged[guid] = false;
    }
    const auto merge = [&](const std::map<int32_t, std::vector<Pending>>& pending) {
      if (auto it = pending.find(user); it != pending.end()) {
        for (const Pending& m : it->second) merged[m.guid] = m.isRead;
      }
    };
    merge(texts_);
    merge(calls_);
    ModelGuidSet out;
    for (const auto& [guid, isRead] : merged) {
      if (!isRead) out.insert(guid);
    }
    return out;
  }
  // GetUnreadCounts: stored unread rows per (known) sender, replaced by UnreadOf for the senders
  // pending in memory.
  std::map<int32_t, int32_t> UnreadCounts() const {
    std::map<int32_t, int32_t> counts;
    for (const auto& [guid, row] : rows_) {
      if (!row.isRead && row.from != kOwnId) ++counts[row.from];
    }
    for (const auto& [user, count] : counts_) {
      counts[user] = static_cast<int32_t>(UnreadOf(user).size());
    }
    return counts;
  }
  const std::map<int32_t, int32_t>& PendingCounts() const { return counts_; }
  std::vector<std::string> AnyGuids() const {
    std::vector<std::string> guids;
    for (const auto& [guid, row] : rows_) guids.push_back(guid);
    for (const Op& op : queue_) {
      if (op.kind == Op::kInsert) guids.push_back(op.guid);
    }
    return guids;
  }

 private:
  struct Pending {
    std::string guid;
    bool isRead;
  };
  struct Op {
    enum Kind {
      kInsert,
      kMarkContact,
      kMarkListed,
      kMarkCallsFiles,
      kMarkAll,
      kDeleteRow,
      kDeleteContact
    } kind;
    std::string guid;
    Row row;
    int32_t user;
    ModelGuidSet listed;  // kMarkListed
  };
  void Lower(int32_t user) {
    if (auto it = counts_.find(user); it != counts_.end() && --it->second <= 0) counts_.erase(it);
  }

  std::map<std::string, Row> rows_;  // MsgDB.db by guid
  std::vector<std::string> order_;   // inserts in row id order
  std::vector<Op> queue_;            // the write queue
  std::map<int32_t, std::vector<Pending>> texts_;
  std::map<int32_t, std::vector<Pending>> calls_;
  std::map<int32_t, std::string> lastShake_;
  std::map<int32_t, int32_t> counts_;
  ModelGuidSet taken_;  // taken, read mark still queued
};

class ChatCacheModelTest : public testing::MsgDBTest {
 protected:
  ChatCacheModelTest() {
    for (int32_t id = 1; id <= 5; ++id) {
      links_->AddFriend(id, 0, std::string(1, 'f').append(std::to_string(id)));
    }
    MakeCache();
  }
  ~ChatCacheModelTest() override { root_.chats = nullptr; }

  void MakeCache() {
    cache_ = std::make_unique<CChatMsg>(
        &root_, [this] { return db::Borrow(access_.get()); }, &queues_, &bus_);
    root_.chats = cache_.get();
  }
  void Drain() { testing::DrainMessageQueue(queues_, root_); }
  void Restart() {
    Drain();
    root_.chats = nullptr;
    cache_.reset();
    Reopen();
    MakeCache();
  }

  static ModelGuidSet Guids(const std::vector<ChatMsgInfo>& messages) {
    ModelGuidSet guids;
    for (const ChatMsgInfo& m : messages) guids.insert(m.msgGuid);
    return guids;
  }

  void Compare(const ChatModel& model) {
    for (int32_t user : {1, 2, 3, 4, 5, kOwnId}) {
      SCOPED_TRACE("user " + std::to_string(user));
      std::vector<ChatMsgInfo> stored;
      cache_->GetContactChatMessages(user, stored);
      EXPECT_EQ(Guids(stored), model.StoredOf(user));
      EXPECT_EQ(stored.size(), model.StoredOf(user).size());
      if (user == kOwnId) continue;
      std::vector<ChatMsgInfo> unread;
      cache_->GetUnreadMessages(user, unread);
      EXPECT_EQ(Guids(unread), model.UnreadOf(user));
    }
    EXPECT_EQ(cache_->GetUnreadCountMap(), model.PendingCounts());
    std::map<int32_t, int32_t> counts;
    cache_->GetUnreadCounts(counts);
    EXPECT_EQ(counts, model.UnreadCounts());
  }

  void Run(uint32_t seed, int steps) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    ChatModel model;
    int32_t lastId = 0;
    int serial = 0;
    for (int step = 0; step < steps; ++step) {
      const int32_t user = 1 + pick(5);
      const int op = pick(100);
      if (op < 50) {
        ChatModel::Row row;
        row.msgId = cache_->NextChatMsgId();
        ASSERT_EQ(row.msgId, ++lastId);
        const std::string guid = "g" + std::to_string(++serial);
        ChatHandleType handleType = ChatHandleType::kNone;
        if (op < 8) {  // a message the user sent: read, kept under the own id
          row.from = kOwnId;
          row.to = user;
          row.type = CHATMSG_TEXT;
          row.isRead = true;
        } else {
          row.from = user;
          row.to = kOwnId;
          const int kind = pick(10);
          row.type = kind < 5   ? pick(2)  // the two text kinds
                     : kind < 6 ? CHATMSG_SHAKE
                                : CHATMSG_AVCALL + pick(2);
          row.isRead = pick(7) == 0;
          handleType = pick(2) == 0 ? ChatHandleType::kOffered : ChatHandleType::kEndedAfterStart;
        }
        ChatMsgInfo m = testing::ChatMessage(guid, row.from, row.to, kNow + serial, "x", row.type);
        m.msgId = row.msgId;
        m.isRead = row.isRead;
        m.handleType = handleType;
        cache_->AddChatMessage(m);
        model.Add(guid, row, handleType);
      } else if (op < 58) {
        cache_->ForgetContactUnread(user);
        model.Forget(user);
      } else if (op < 66) {
        std::vector<ChatMsgInfo> taken;
        cache_->TakeUnreadMessages(user, taken);
        const ModelGuidSet expected = model.Take(user);
        EXPECT_EQ(Guids(taken), expected) << "take of " << user << " at step " << step;
        EXPECT_EQ(taken.size(), expected.size());
      } else if (op < 69) {
        cache_->MarkAllChatMsgsRead();
        model.MarkAll();
      } else if (op < 76) {
        const std::vector<std::string> guids = model.AnyGuids();
        if (guids.empty()) continue;
        const std::string& guid = guids[pick(static_cast<int>(guids.size()))];
        cache_->DeleteChatMsg(guid);  // also a row still queued, once it is written
        model.DeleteRow(guid);
      } else if (op < 78) {
        cache_->DeleteContactChatMsgs(user);
        model.DeleteContact(user);
      } else if (op < 86) {
        cache_->DiscardPendingCalls(user);
        model.DiscardOldestCall(user);
      } else if (op < 96) {
        Drain();
        model.Drain();
        SCOPED_TRACE("checkpoint at step " + std::to_string(step));
        Compare(model);
      } else {
        Restart();
        lastId = model.Restart();
        SCOPED_TRACE("restart at step " + std::to_string(step));
        Compare(model);
      }
      if (::testing::Test::HasFailure()) return;
    }
    Drain();
    model.Drain();
    Compare(model);
  }

  testing::MessageCacheRoot root_;
  DataPump queues_;
  MessagePump bus_;
  std::unique_ptr<CChatMsg> cache_;
};

TEST_F(ChatCacheModelTest, RandomOperationsMatchTheModel) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    Run(seed, 250);
    if (HasFailure()) return;
    // The next seed starts from an empty file and a new cache.
    cache_->DeleteAllChatMsgs();
    Restart();
    ASSERT_EQ(cache_->NextChatMsgId(), 1);
    Restart();
  }
}

}  // namespace
}  // namespace velotrix
