// The chat history queries of MsgDB.db ("ChatMsg_"): unread messages and counts, keyword searches
// and the views of one contact's history, each row labelled with the partner's contact group and
// show name from the caches; and the read mark of call and file messages.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "db/history_index.h"
#include "db/msg_db_access.h"
#include "litesql/datasource.h"
#include "public/number_text.h"
#include "public/text_join.h"

namespace velotrix {
namespace {

using history::TimeColumn;
using MsgDatabase::ChatMsg;

// The label of rows of deleted contacts, by user-interface language; none for other languages.
std::optional<std::string> DeletedContactsLabel(int32_t language) {
  if (language == 1033) return std::string("Deleted Contacts");
  if (language == 2052)
    return std::string("\xE5\xB7\xB2\xE5\x88\xA0\xE9\x99\xA4\xE8\x81\x94\xE7\xB3\xBB\xE4\xBA\xBA");
  return std::nullopt;
}

// The messages from or to the user.
litesql::Expr OfUser(int32_t userId) {
  const std::string id = NumberToText(userId);
  return ChatMsg::Fromuid == id || ChatMsg::Touid == id;
}

// Lookups by a text view in maps keyed by text.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A sort text held in place when it is short, as a stored time text is: a large result keeps one
// per row.
class SortText {
 public:
  void Assign(std::string_view text) {
    if (text.size() <= sizeof(short_)) {
      std::memcpy(short_, text.data(), text.size());
      shortSize_ = static_cast<uint8_t>(text.size());
    } else {
      long_.assign(text);
      shortSize_ = kLong;
    }
  }
  std::string_view View() const {
    return shortSize_ == kLong ? std::string_view(long_) : std::string_view(short_, shortSize_);
  }

 private:
  static constexpr uint8_t kLong = 0xFF;
  char short_[23] = {};
  uint8_t shortSize_ = 0;  // kLong: the text is in long_
  std::string long_;
};

litesql::Expr Valid() { return history::ValidRows(TimeColumn::kClienttime); }

// The unread messages from the sender, read through the unread index: only they are read, however
// long the sender's history.
litesql::Expr UnreadFrom(int32_t senderId) {
  return ChatMsg::Fromuid == NumberToText(senderId) && litesql::RawExpr(history::kUnreadChatMsgs);
}

// The rows up to a row id; "+" keeps SQLite reading through the index the rest of the condition
// chooses instead of through the row ids.
litesql::Expr UpTo(int64_t lastRowId) { return litesql::RawExpr("+id_<=?", {lastRowId}); }

// The rows of the user a keyword search reads: those the word table finds among the user's rows
// when reading its entries for the keyword's words costs less than reading the user's rows (the
// table's fill state `words`; none: the file has no word table), else all the user's rows. Only
// narrows: the search's own conditions decide. Throws the ORM's exceptions.
litesql::Expr SearchedRowsOfUser(const litesql::Database& db, int32_t userId,
                                 const std::string& keyword,
                                 const std::optional<history::WordsFill>& words) {
  const std::string id = NumberToText(userId);
  const std::optional<std::string> query =
      words ? history::WordsQueryOfPattern("%" + history::EscapeKeyword(keyword) + "%", '/')
            : std::nullopt;
  if (!query) return OfUser(userId);
  const int64_t enough = history::EstimateWordsEntries(db, "ChatMsg_", "msg_", *query) /
                             history::kWordsEntriesPerRowRead +
                         1;
  // The user's rows, counted from the indexes only as far as the decision needs.
  const litesql::Records users = db.query(
      "SELECT (SELECT count(*) FROM (SELECT 1 FROM ChatMsg_ WHERE fromuid_=? LIMIT ?)) + "
      "(SELECT count(*) FROM (SELECT 1 FROM ChatMsg_ WHERE touid_=? LIMIT ?))",
      {id, enough, id, enough});
  if (std::stoll(users.at(0).at(0)) < enough) return OfUser(userId);
  // The user's ids from the two indexes, each looked up in the word table's rows (and, while the
  // fill goes on, in the range not yet filled); "+" keeps SQLite from reading by row id instead.
  std::string found = std::string("+id_ IN (SELECT docid FROM ") + history::kChatMsgWordsTable +
                      " WHERE " + history::kChatMsgWordsTable + " MATCH ?)";
  litesql::Params params{id, id, *query};
  if (!words->Complete()) {
    found = "(" + found + " OR +id_ BETWEEN ? AND ?)";
    params.emplace_back(words->filled + 1);
    params.emplace_back(words->end);
  }
  return litesql::RawExpr(
      "ChatMsg_.id_ IN (SELECT id_ FROM ChatMsg_ WHERE (fromuid_=? OR touid_=?) AND " + found + ")",
      std::move(params));
}

litesql::Expr SearchCondition(const litesql::Expr& rowsOfUser, int32_t periodCode,
                              const std::string& keyword) {
  return (rowsOfUser && history::PeriodCondition(TimeColumn::kClienttime, periodCode)) &&
         history::KeywordCondition(ChatMsg::Msg, keyword);
}

// The keys (time text, row id) of the user's valid rows, read from the sender and receiver
// indexes alone; a row both from and to the user is in both ranges and kept once. Binds the id
// twice.
std::string KeysOfUser() {
  const std::string valid = Valid().asString();
  return "SELECT clienttime_,id_ FROM ChatMsg_ WHERE fromuid_=? AND " + valid +
         " UNION SELECT clienttime_,id_ FROM ChatMsg_ WHERE touid_=? AND " + valid;
}

// The user's valid rows of one page in the order (client time, row id): the page is cut from the
// keys, and only its rows are read. Limit and offset as the ORM's: 0 is none.
litesql::Expr PageOfUser(int32_t userId, int32_t limit, int32_t offset) {
  const std::string id = NumberToText(userId);
  return litesql::RawExpr(
      "ChatMsg_.id_ IN (SELECT id_ FROM (" + KeysOfUser() + " ORDER BY 1,2 LIMIT ? OFFSET ?))",
      {id, id, limit != 0 ? limit : -1, offset});
}

}  // namespace

// Labels the display rows of one query with the partner's contact group (or the deleted-contacts
// label) and show name. The answers of the caches are kept for the one query: the logged-in id,
// the group map and the language once, each partner's record once.
class CMsgDBAccess::Labeller {
 public:
  using Variant = LabelVariant;

  Labeller(HistoryDBLinks& links, Variant variant) : links_(links), variant_(variant) {}

  HistoryRecord Make(const ChatMsg& row) {
    HistoryRecord record;
    history::ChatRowToHistory(row, record);
    Label(record);
    return record;
  }

  // From the record's sender and receiver, which are those of its row.
  void Label(HistoryRecord& record) {
    if (!selfId_) selfId_ = links_.GetUserID();
    int32_t partner = record.fromUid;
    if (partner == *selfId_) partner = record.toUid;
    // Rows of one partner mostly come together: the last partner's label is at hand.
    if (last_ == nullptr || last_->first != partner) {
      auto known = labels_.find(partner);
      if (known == labels_.end()) known = labels_.emplace(partner, LabelOf(partner)).first;
      last_ = &*known;
    }
    Apply(last_->second, record);
  }

  // Asks the caches for the labels of the partners (of rows to or from `self`, the logged-in
  // user), so that LabelKnown, which asks nothing, can label their rows from any thread.
  void Learn(const std::vector<int32_t>& partners, int32_t self) {
    selfId_ = self;
    for (const int32_t partner : partners) {
      if (labels_.find(partner) == labels_.end()) labels_.emplace(partner, LabelOf(partner));
    }
  }
  // As Label, for a record whose partner Learn was given.
  void LabelKnown(HistoryRecord& record) const {
    const int32_t partner = record.fromUid == *selfId_ ? record.toUid : record.fromUid;
    Apply(labels_.at(partner), record);
  }

 private:
  struct PartnerLabel {
    std::optional<std::string> groupName;  // none: the record keeps its own
    std::string userName;
  };

  static void Apply(const PartnerLabel& label, HistoryRecord& record) {
    if (label.groupName) record.groupName = *label.groupName;
    record.userName = label.userName;
  }

  PartnerLabel LabelOf(int32_t partner) {
    const FriendInfo info = links_.GetFriendInfo(partner);
    PartnerLabel label;
    bool deleted = variant_ == Variant::kDeleted;
    if (variant_ == Variant::kGroupOrDeleted) deleted = links_.IsDeletedInDB(info.userId);
    if (deleted) {
      if (!language_) language_ = links_.GetLanguage();
      label.groupName = DeletedContactsLabel(*language_);
    } else {
      if (!groups_) groups_ = links_.GetGroupMap();
      const auto group = groups_->find(info.groupId);
      label.groupName = group != groups_->end() ? group->second.name : std::string();
    }
    label.userName = info.showName;
    return label;
  }

  HistoryDBLinks& links_;  // outlives the query
  const Variant variant_;
  std::optional<int32_t> selfId_;
  std::optional<int32_t> language_;
  std::optional<std::map<int32_t, ContactGroupInfo>> groups_;
  std::map<int32_t, PartnerLabel> labels_;
  const std::pair<const int32_t, PartnerLabel>* last_ = nullptr;  // an entry of labels_
};

template <class Select, class Add>
bool CMsgDBAccess::ReadLabelled(LabelVariant variant, Select&& select, Add&& add) {
  std::vector<ChatMsg> rows;
  if (!RunRead(db::ReadKind::kLong, [&](const MsgDatabase::MsgDB& db) { rows = select(db); })) {
    return false;
  }
  Labeller labeller(*links_, variant);
  for (const ChatMsg& row : rows) add(labeller.Make(row));
  return true;
}

bool CMsgDBAccess::HasChatHistoryWith(int32_t userId) {
  bool found = false;
  const bool ran = RunRead(db::ReadKind::kShort, [&](const MsgDatabase::MsgDB& db) {
    found = !litesql::select<ChatMsg>(db, OfUser(userId)).limit(1).all().empty();
  });
  return ran && found;
}

StoreLookup CMsgDBAccess::LookUpChatMsg(const std::string& guid) {
  bool found = false;
  const bool ran = RunRead(db::ReadKind::kShort, [&](const MsgDatabase::MsgDB& db) {
    found = !litesql::select<ChatMsg>(db, ChatMsg::MsgGuid == guid).limit(1).all().empty();
  });
  if (!ran) return StoreLookup::kCannotTell;
  return found ? StoreLookup::kStored : StoreLookup::kNotStored;
}

bool CMsgDBAccess::GetLastChatMsgId(int32_t& msgId) {
  return Run([&](const MsgDatabase::MsgDB& db) {
    const std::vector<ChatMsg> rows =
        litesql::select<ChatMsg>(db).orderBy(ChatMsg::Id, false).limit(1).all();
    msgId = rows.empty() ? 0 : Atol32(rows.front().msgid.value());
  });
}

bool CMsgDBAccess::MarkCallAndFileMsgsRead(int32_t userId) {
  return ChangeRows([&](const MsgDatabase::MsgDB& db) {
    if (userId == 0) {
      db.query("update ChatMsg_ set isread_=1 where isread_=0 and msgType_ in (2,3,5,6);");
    } else {
      const std::string id = NumberToText(userId);
      db.query(
          "update ChatMsg_ set isread_=1 where isread_=0 and msgType_ in (2,3,5,6) and "
          "(fromuid_=? or touid_=?);",
          {id, id});
    }
  });
}

bool CMsgDBAccess::GetUnreadChatMsgsFrom(int32_t senderId, std::vector<ChatMsgInfo>& out,
                                         int64_t lastRowId) {
  return RunRead(db::ReadKind::kShort, [&](const MsgDatabase::MsgDB& db) {
    const litesql::Expr condition = UnreadFrom(senderId) && Valid() && UpTo(lastRowId);
    for (const ChatMsg& row : litesql::select<ChatMsg>(db, condition).orderBy(ChatMsg::Id).all()) {
      out.push_back(history::ChatRowToInfo(row));
    }
  });
}

bool CMsgDBAccess::GetUnreadTextMsgsFrom(int32_t senderId, std::vector<ChatMsgInfo>& out) {
  return RunRead(db::ReadKind::kShort, [&](const MsgDatabase::MsgDB& db) {
    const litesql::Expr condition =
        UnreadFrom(senderId) && ChatMsg::MsgType == CHATMSG_TEXT && Valid();
    for (const ChatMsg& row : litesql::select<ChatMsg>(db, condition).orderBy(ChatMsg::Id).all()) {
      out.push_back(history::ChatRowToInfo(row));
    }
  });
}

bool CMsgDBAccess::CountUnreadChatMsgs(std::map<int32_t, int32_t>& counts, int64_t lastRowId) {
  litesql::Records senders;
  const bool ran = RunRead(db::ReadKind::kShort, [&](const MsgDatabase::MsgDB& db) {
    // Counted per sender text by the database, from the unread index alone (its entries carry
    // the row id).
    const litesql::Expr upTo = UpTo(lastRowId);
    senders = db.query(std::string("SELECT fromuid_, count(*) FROM ChatMsg_ WHERE ") +
                           history::kUnreadChatMsgs + " AND " + Valid().asString() + " AND " +
                           upTo.asString() + " GROUP BY fromuid_",
                       upTo.params());
  });
  if (!ran) return false;
  // The contact cache is asked outside the statement: its lock must not be taken under the
  // connection's.
  for (const litesql::Record& sender : senders) {
    if (sender.size() < 2) continue;
    const int32_t senderId = Atol32(sender[0]);
    if (!CountsUnreadOf(senderId)) continue;
    counts[senderId] += Atol32(sender[1]);
  }
  return true;
}

bool CMsgDBAccess::CountsUnreadOf(int32_t senderId) {
  return !links_->IsStranger(senderId) || links_->IsVisibleStranger(senderId);
}

bool CMsgDBAccess::GetLastChatRowId(int64_t& rowId) {
  litesql::Records last;
  const bool ran = RunRead(db::ReadKind::kShort, [&](const MsgDatabase::MsgDB& db) {
    last = db.query("SELECT max(id_) FROM ChatMsg_");
  });
  if (!ran) return false;
  // NULL (no row) reads as the empty text: 0.
  rowId = 0;
  if (!last.empty() && !last.front().empty()) {
    const std::string& text = last.front().front();
    (void)std::from_chars(text.data(), text.data() + text.size(), rowId);
  }
  return true;
}

bool CMsgDBAccess::GetUnreadChatMsgsAfter(int64_t rowId, std::vector<ChatMsgInfo>& out) {
  return RunRead(db::ReadKind::kShort, [&](const MsgDatabase::MsgDB& db) {
    // Through the row ids, the few stored since: "+" keeps SQLite off the unread index, which
    // would have it read every unread entry.
    const litesql::Expr condition = litesql::RawExpr("id_>? AND +isread_=0", {rowId}) && Valid();
    for (const ChatMsg& row : litesql::select<ChatMsg>(db, condition).orderBy(ChatMsg::Id).all()) {
      out.push_back(history::ChatRowToInfo(row));
    }
  });
}

std::optional<history::WordsFill> CMsgDBAccess::WordsForSearch() const {
  return words_.FillState();
}

bool CMsgDBAccess::SearchContactMsgs(int32_t userId, int32_t periodCode, const std::string& keyword,
                                     std::vector<HistoryRecord>& out) {
  return ReadLabelled(
      LabelVariant::kGroupOrDeleted,
      [&](const MsgDatabase::MsgDB& db) {
        const litesql::Expr rowsOfUser = SearchedRowsOfUser(db, userId, keyword, WordsForSearch());
        return litesql::select<ChatMsg>(db, SearchCondition(rowsOfUser, periodCode, keyword))
            .orderBy(ChatMsg::Id)
            .all();
      },
      [&](HistoryRecord record) { out.push_back(std::move(record)); });
}

bool CMsgDBAccess::SearchContactMsgsPage(int32_t userId, int32_t periodCode,
                                         const std::string& keyword, int32_t limit, int32_t offset,
                                         std::vector<HistoryRecord>& out) {
  return ReadLabelled(
      LabelVariant::kGroup,
      [&](const MsgDatabase::MsgDB& db) {
        const litesql::Expr rowsOfUser = SearchedRowsOfUser(db, userId, keyword, WordsForSearch());
        return litesql::select<ChatMsg>(db, SearchCondition(rowsOfUser, periodCode, keyword))
            .orderBy(ChatMsg::Clienttime)
            .orderBy(ChatMsg::Id)
            .limit(limit)
            .offset(offset)
            .all();
      },
      [&](HistoryRecord record) { out.push_back(std::move(record)); });
}

bool CMsgDBAccess::CountContactHistorySearch(int32_t userId, int32_t periodCode,
                                             const std::string& keyword, int32_t& count) {
  return RunRead(db::ReadKind::kLong, [&](const MsgDatabase::MsgDB& db) {
    const litesql::Expr rowsOfUser = SearchedRowsOfUser(db, userId, keyword, WordsForSearch());
    count = litesql::select<ChatMsg>(db, SearchCondition(rowsOfUser, periodCode, keyword)).count();
  });
}

bool CMsgDBAccess::SearchPeople(const std::vector<PeopleList>& lists, int32_t periodCode,
                                const std::string& keyword, std::vector<HistoryRecord>& out) {
  // Each person's rows are those from or to the person's id text, as the per-person selection
  // compared them, in its order. A search for a common word reads most of the table: each row is
  // read once, straight into its record, and kept only when a listed person sent or received it;
  // rows are kept in blocks, so that keeping one never moves the others.
  struct Found {
    ChatMsgInfo info;     // msgId is the row id
    SortText clienttime;  // the sort key with the row id
    int32_t uses = 0;     // how often the lists show it; a row shown once is moved, not copied
  };
  constexpr size_t kBlockRows = 4096;
  constexpr size_t kPrefetchAhead = 8;
  std::vector<std::vector<Found>> blocks;
  size_t kept = 0;
  const auto at = [&blocks](size_t row) -> Found& {
    return blocks[row / kBlockRows][row % kBlockRows];
  };
  const auto earlier = [&at](size_t a, size_t b) {
    const int order = at(a).clienttime.View().compare(at(b).clienttime.View());
    return order != 0 ? order < 0 : at(a).info.msgId < at(b).info.msgId;
  };
  struct Person {
    std::vector<size_t> rows;  // indexes of the kept rows
    int32_t listed = 0;        // how often the lists hold the person
    bool sorted = true;        // the rows came in their order (as they mostly do): nothing to sort
  };
  std::unordered_map<std::string, Person, TextHash, std::equal_to<>> byUser;
  for (const PeopleList& list : lists) {
    for (const FriendInfo& person : list.people) ++byUser[NumberToText(person.userId)].listed;
  }
  // The caches are asked before the read and after it, never while it holds a connection.
  const int32_t self = links_->GetUserID();
  std::unordered_set<int32_t> partners;
  std::string from;
  std::string to;
  history::TimeTextReader times;
  const litesql::RowCallback read = [&](const litesql::RowReader& row) {
    litesql::convert::FromColumn(row, history::kChatHistoryFromColumn, from);
    litesql::convert::FromColumn(row, history::kChatHistoryToColumn, to);
    const auto sender = byUser.find(from);
    const auto receiver = to != from ? byUser.find(to) : byUser.end();
    if (sender == byUser.end() && receiver == byUser.end()) return;
    if (kept % kBlockRows == 0) blocks.emplace_back().reserve(kBlockRows);
    Found& found = blocks.back().emplace_back();
    const history::ChatRowUsers users{to, from};
    history::ChatColumnsToInfo(row, times, found.info, &users);
    found.clienttime.Assign(times.LastText());
    partners.insert(found.info.fromUid == self ? found.info.toUid : found.info.fromUid);
    for (const auto person : {sender, receiver}) {
      if (person == byUser.end()) continue;
      Person& p = person->second;
      if (p.sorted && !p.rows.empty() && earlier(kept, p.rows.back())) p.sorted = false;
      p.rows.push_back(kept);
      found.uses += p.listed;
    }
    ++kept;
  };
  const bool ran = RunRead(db::ReadKind::kLong, [&](const MsgDatabase::MsgDB& db) {
    litesql::Expr condition = history::PeriodCondition(TimeColumn::kClienttime, periodCode) &&
                              history::KeywordCondition(ChatMsg::Msg, keyword);
    // The word table only narrows the rows (where that pays); the LIKE above decides.
    if (std::optional<litesql::Expr> candidates = words_.CandidatesOfTable(
            db, JoinText("%", history::EscapeKeyword(keyword), "%"), '/')) {
      condition = *candidates && condition;
    }
    std::vector<litesql::BindValue> values;
    for (const litesql::Value& value : condition.params()) values.push_back(value.view());
    db.runStatement("SELECT " + history::ChatHistoryColumns() + " FROM ChatMsg_ WHERE " +
                        condition.asString() + " ORDER BY id_",
                    values, &read);
  });
  if (!ran) return false;

  size_t shown = 0;
  for (auto& [user, person] : byUser) {
    if (!person.sorted) std::sort(person.rows.begin(), person.rows.end(), earlier);
    shown += person.rows.size() * static_cast<size_t>(person.listed);
  }
  // Each list's persons' rows in order, each piece labelled by its list's labeller; the records
  // are made in their places in `out`, the many rows of a large result by a few threads at once.
  struct Piece {
    const std::vector<size_t>* rows;
    const Labeller* labeller;
  };
  const std::vector<int32_t> partnerList(partners.begin(), partners.end());
  std::vector<Labeller> labellers;
  labellers.reserve(lists.size());
  std::vector<Piece> pieces;
  for (const PeopleList& list : lists) {
    labellers.emplace_back(
        *links_, list.deletedLabel ? Labeller::Variant::kDeleted : Labeller::Variant::kGroup);
    labellers.back().Learn(partnerList, self);
    for (const FriendInfo& person : list.people) {
      pieces.push_back({&byUser.find(NumberToText(person.userId))->second.rows, &labellers.back()});
    }
  }
  const size_t base = out.size();
  out.resize(base + shown);
  // Pieces [first, end) into `out` from `position` on. A row that several pieces show is copied
  // by each, so that no two threads touch one row but to read it.
  const auto fill = [&](size_t first, size_t end, size_t position) {
    for (size_t r = first; r < end; ++r) {
      const std::vector<size_t>& rows = *pieces[r].rows;
      for (size_t i = 0; i < rows.size(); ++i) {
        // The rows of one person lie apart in memory: ask for the ones a few places ahead now.
        if (i + kPrefetchAhead < rows.size()) {
          const char* ahead = reinterpret_cast<const char*>(&at(rows[i + kPrefetchAhead]));
          for (size_t line = 0; line < sizeof(Found); line += 64) __builtin_prefetch(ahead + line);
        }
        Found& found = at(rows[i]);
        HistoryRecord& record = out[position++];
        if (found.uses == 1) {
          history::ChatInfoToHistory(std::move(found.info), record);
        } else {
          history::ChatInfoToHistory(ChatMsgInfo(found.info), record);
        }
        pieces[r].labeller->LabelKnown(record);
      }
    }
  };
  constexpr size_t kRowsPerThread = 8192;
  const size_t threads = std::clamp<size_t>(
      std::min<size_t>(std::thread::hardware_concurrency(), shown / kRowsPerThread), 1, 4);
  std::vector<std::thread> helpers;
  // Joined however this ends: a thread must not outlive what it fills.
  struct JoinAll {
    std::vector<std::thread>& threads;
    ~JoinAll() {
      for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
      }
    }
  } joinAll{helpers};
  size_t first = 0;
  size_t position = base;
  for (size_t part = 1; part <= threads; ++part) {
    // The pieces up to about part / threads of the rows.
    size_t end = first;
    size_t endPosition = position;
    while (end < pieces.size() &&
           (part == threads || endPosition - base < shown * part / threads)) {
      endPosition += pieces[end++].rows->size();
    }
    if (part == threads) {
      fill(first, end, position);
    } else {
      try {
        helpers.emplace_back(fill, first, end, position);
      } catch (const std::system_error&) {
        fill(first, end, position);  // no thread to spare: this one does it
      }
    }
    first = end;
    position = endPosition;
  }
  return true;
}

bool CMsgDBAccess::SearchContactGroupHistory(int32_t contactGroupId, int32_t periodCode,
                                             const std::string& keyword,
                                             std::vector<HistoryRecord>& out) {
  if (Database() == nullptr) return false;
  std::vector<PeopleList> lists(1);
  links_->GetContactGroupMembers(contactGroupId, lists.front().people);
  return SearchPeople(lists, periodCode, keyword, out);
}

bool CMsgDBAccess::SearchDeletedContactsHistory(int32_t periodCode, const std::string& keyword,
                                                std::vector<HistoryRecord>& out) {
  if (Database() == nullptr) return false;
  const std::vector<PeopleList> lists{{links_->GetDeletedContactsWithHistory(), true}};
  return SearchPeople(lists, periodCode, keyword, out);
}

bool CMsgDBAccess::SearchEveryContactHistory(int32_t periodCode, const std::string& keyword,
                                             std::vector<HistoryRecord>& out) {
  if (Database() == nullptr) return false;
  std::vector<PeopleList> lists;
  for (const auto& [groupId, group] : links_->GetGroupMap()) {
    lists.emplace_back();
    links_->GetContactGroupMembers(groupId, lists.back().people);
  }
  lists.push_back({links_->GetDeletedContactsWithHistory(), true});
  return SearchPeople(lists, periodCode, keyword, out);
}

bool CMsgDBAccess::GetContactHistoryList(int32_t userId, std::vector<HistoryRecord>& out) {
  return ReadLabelled(
      LabelVariant::kGroup,
      [&](const MsgDatabase::MsgDB& db) {
        // The page view's order: a message's position here is its place in the pages.
        return litesql::select<ChatMsg>(db, OfUser(userId) && Valid())
            .orderBy(ChatMsg::Clienttime)
            .orderBy(ChatMsg::Id)
            .all();
      },
      [&](HistoryRecord record) { out.push_back(std::move(record)); });
}

bool CMsgDBAccess::GetContactHistoryByDay(int32_t userId, DayMap& days) {
  return ReadLabelled(
      LabelVariant::kGroup,
      [&](const MsgDatabase::MsgDB& db) {
        return litesql::select<ChatMsg>(db, OfUser(userId) && Valid()).all();
      },
      [&](HistoryRecord record) { history::AddToDay(days, std::move(record)); });
}

bool CMsgDBAccess::GetContactHistoryPageByDay(int32_t userId, int32_t limit, int32_t offset,
                                              DayMap& days) {
  return ReadLabelled(
      LabelVariant::kGroup,
      [&](const MsgDatabase::MsgDB& db) {
        return litesql::select<ChatMsg>(db, PageOfUser(userId, limit, offset))
            .orderBy(ChatMsg::Clienttime)
            .orderBy(ChatMsg::Id)
            .all();
      },
      [&](HistoryRecord record) { history::AddToDay(days, std::move(record)); });
}

bool CMsgDBAccess::GetContactHistoryInRange(int32_t userId, int64_t from, int64_t to,
                                            DayMap& days) {
  return ReadLabelled(
      LabelVariant::kGroup,
      [&](const MsgDatabase::MsgDB& db) {
        return litesql::select<ChatMsg>(
                   db, OfUser(userId) && history::RangeCondition(TimeColumn::kClienttime, from, to))
            .all();
      },
      [&](HistoryRecord record) { history::AddToDay(days, std::move(record)); });
}

bool CMsgDBAccess::GetFirstContactMsgInRange(int32_t userId, int64_t from, int64_t to,
                                             HistoryRecord& out) {
  std::vector<ChatMsg> rows;
  const bool ran = RunRead(db::ReadKind::kLong, [&](const MsgDatabase::MsgDB& db) {
    const litesql::Expr condition =
        OfUser(userId) && history::RangeCondition(TimeColumn::kClienttime, from, to);
    rows = litesql::select<ChatMsg>(db, condition).limit(1).all();
  });
  if (!ran || rows.empty()) return false;
  history::ChatRowToHistory(rows.front(), out);
  Labeller(*links_, Labeller::Variant::kGroup).Label(out);
  return true;
}

bool CMsgDBAccess::CountContactHistory(int32_t userId, int32_t& count) {
  return RunRead(db::ReadKind::kLong, [&](const MsgDatabase::MsgDB& db) {
    // The rows from the user and those to the user, each counted from its index alone, less the
    // rows both from and to the user, which both ranges hold: no key is sorted or kept.
    const std::string valid = Valid().asString();
    const std::string id = NumberToText(userId);
    const litesql::Records rows =
        db.query("SELECT (SELECT count(*) FROM ChatMsg_ WHERE fromuid_=? AND " + valid +
                     ") + (SELECT count(*) FROM ChatMsg_ WHERE touid_=? AND " + valid +
                     ") - (SELECT count(*) FROM ChatMsg_ WHERE fromuid_=? AND " + valid +
                     " AND id_ IN (SELECT id_ FROM ChatMsg_ WHERE touid_=?))",
                 {id, id, id, id});
    count = rows.empty() || rows[0].empty() ? 0 : Atol32(rows[0][0]);
  });
}

}  // namespace velotrix
