// The group history views of groupmsg.db ("GroupMessage_"): display rows of one group (whole, by
// day, paged, in a time range), keyword searches with their counts, and views across the groups
// of a category. Read-only; no lock of the access object.
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "db/group_msg_db_access.h"
#include "db/history_index.h"
#include "litesql/datasource.h"
#include "public/number_text.h"

namespace velotrix {
namespace {

using GroupMsgDatabase::GroupMessage;
using history::TimeColumn;

litesql::Expr OfGroup(int32_t groupId) { return GroupMessage::GroupID == NumberToText(groupId); }

litesql::Expr ValidGroupMessages() { return history::ValidRows(TimeColumn::kClienttime); }

// The group's messages from the period's start on whose text matches the pattern. The pattern is
// bound as it is: the user's % and _ are wildcards here, as the group history window expects.
litesql::Expr SearchCondition(int32_t groupId, int32_t periodCode, const std::string& keyword) {
  return OfGroup(groupId) && history::PeriodCondition(TimeColumn::kClienttime, periodCode) &&
         litesql::Like(GroupMessage::Msg, keyword);
}

// The group's valid rows of one page in the order (client time, row id): the page is cut from the
// keys in the group's index, and only its rows are read. Limit and offset as the ORM's.
litesql::Expr PageOfGroup(int32_t groupId, int32_t limit, int32_t offset) {
  return litesql::RawExpr(
      "GroupMessage_.id_ IN (SELECT id_ FROM GroupMessage_ WHERE groupID_=? AND " +
          ValidGroupMessages().asString() + " ORDER BY clienttime_,id_ LIMIT ? OFFSET ?)",
      {NumberToText(groupId), limit != 0 ? limit : -1, offset});
}

}  // namespace

// Names the display rows of one query through the my-group cache: the group's display name and
// the sender's. The cache's answers are kept for the one query (per group, per sender).
class CGroupMsgDBAccess::Namer {
 public:
  // `askGroupRecord`: the group's own name is the fallback of its display name; otherwise the
  // fallback is empty.
  Namer(HistoryDBLinks& links, bool askGroupRecord)
      : links_(links), askGroupRecord_(askGroupRecord) {}

  HistoryRecord Make(const GroupMessage& row) {
    HistoryRecord record = history::GroupRowToHistory(row);
    auto group = groupNames_.find(record.groupId);
    if (group == groupNames_.end()) {
      MyGroupInfo info;
      if (askGroupRecord_) (void)links_.GetMyGroupInfo(record.groupId, info);
      group =
          groupNames_
              .emplace(record.groupId, links_.GetMyGroupDisplayName(record.groupId, info.groupName))
              .first;
    }
    record.groupName = group->second;
    const std::pair<int32_t, int32_t> member(record.groupId, record.fromUid);
    auto sender = memberNames_.find(member);
    if (sender == memberNames_.end()) {
      sender =
          memberNames_.emplace(member, links_.GetMemberDisplayName(record.groupId, record.fromUid))
              .first;
    }
    record.userName = sender->second;
    return record;
  }

 private:
  HistoryDBLinks& links_;  // outlives the query
  const bool askGroupRecord_;
  std::map<int32_t, std::string> groupNames_;
  std::map<std::pair<int32_t, int32_t>, std::string> memberNames_;
};

bool CGroupMsgDBAccess::GetGroupHistory(int32_t groupId, std::vector<HistoryRecord>& out) {
  std::vector<GroupMessage> rows;
  if (!Run([&](const GroupMsgDatabase::GroupMsg& db) {
        rows = litesql::select<GroupMessage>(db, OfGroup(groupId) && ValidGroupMessages()).all();
      })) {
    return false;
  }
  Namer namer(*links_, true);
  for (const GroupMessage& row : rows) out.push_back(namer.Make(row));
  return true;
}

bool CGroupMsgDBAccess::GetGroupHistoryForPage(int32_t groupId, std::vector<HistoryRecord>& out) {
  // The page view's rows in its own order: a message's position here is its place in the pages.
  std::vector<GroupMessage> rows;
  if (!Run([&](const GroupMsgDatabase::GroupMsg& db) {
        rows = litesql::select<GroupMessage>(db, OfGroup(groupId) && ValidGroupMessages())
                   .orderBy(GroupMessage::Clienttime)
                   .orderBy(GroupMessage::Id)
                   .all();
      })) {
    return false;
  }
  Namer namer(*links_, true);
  for (const GroupMessage& row : rows) out.push_back(namer.Make(row));
  return true;
}

bool CGroupMsgDBAccess::GetGroupHistoryByDay(int32_t groupId, DayMap& days) {
  std::vector<GroupMessage> rows;
  if (!Run([&](const GroupMsgDatabase::GroupMsg& db) {
        rows = litesql::select<GroupMessage>(db, OfGroup(groupId) && ValidGroupMessages()).all();
      })) {
    return false;
  }
  Namer namer(*links_, true);
  for (const GroupMessage& row : rows) history::AddToDay(days, namer.Make(row));
  return true;
}

bool CGroupMsgDBAccess::GetGroupHistoryPageByDay(int32_t groupId, int32_t limit, int32_t offset,
                                                 DayMap& days) {
  std::vector<GroupMessage> rows;
  if (!Run([&](const GroupMsgDatabase::GroupMsg& db) {
        rows = litesql::select<GroupMessage>(db, PageOfGroup(groupId, limit, offset))
                   .orderBy(GroupMessage::Clienttime)
                   .orderBy(GroupMessage::Id)
                   .all();
      })) {
    return false;
  }
  Namer namer(*links_, true);
  for (const GroupMessage& row : rows) history::AddToDay(days, namer.Make(row));
  return true;
}

bool CGroupMsgDBAccess::GetGroupHistoryInRange(int32_t groupId, DayMap& days, int64_t from,
                                               int64_t to) {
  std::vector<GroupMessage> rows;
  if (!Run([&](const GroupMsgDatabase::GroupMsg& db) {
        rows =
            litesql::select<GroupMessage>(
                db, OfGroup(groupId) && history::RangeCondition(TimeColumn::kClienttime, from, to))
                .all();
      })) {
    return false;
  }
  Namer namer(*links_, true);
  for (const GroupMessage& row : rows) history::AddToDay(days, namer.Make(row));
  return true;
}

bool CGroupMsgDBAccess::GetFirstGroupHistoryInRange(int32_t groupId, HistoryRecord& out,
                                                    int64_t from, int64_t to) {
  std::vector<GroupMessage> rows;
  if (!Run([&](const GroupMsgDatabase::GroupMsg& db) {
        rows =
            litesql::select<GroupMessage>(
                db, OfGroup(groupId) && history::RangeCondition(TimeColumn::kClienttime, from, to))
                .limit(1)
                .all();
      }) ||
      rows.empty()) {
    return false;
  }
  out = history::GroupRowToHistory(rows.front());
  return true;
}

bool CGroupMsgDBAccess::SearchGroupHistory(const std::string& keyword, int32_t groupId,
                                           int32_t periodCode, std::vector<HistoryRecord>& out) {
  std::vector<GroupMessage> rows;
  if (!Run([&](const GroupMsgDatabase::GroupMsg& db) {
        rows =
            litesql::select<GroupMessage>(db, SearchCondition(groupId, periodCode, keyword)).all();
      })) {
    return false;
  }
  Namer namer(*links_, true);
  for (const GroupMessage& row : rows) out.push_back(namer.Make(row));
  return true;
}

bool CGroupMsgDBAccess::SearchGroupHistoryPage(const std::string& keyword, int32_t groupId,
                                               int32_t periodCode, int32_t limit, int32_t offset,
                                               std::vector<HistoryRecord>& out) {
  std::vector<GroupMessage> rows;
  if (!Run([&](const GroupMsgDatabase::GroupMsg& db) {
        rows = litesql::select<GroupMessage>(db, SearchCondition(groupId, periodCode, keyword))
                   .orderBy(GroupMessage::Clienttime)
                   .orderBy(GroupMessage::Id)
                   .limit(limit)
                   .offset(offset)
                   .all();
      })) {
    return false;
  }
  Namer namer(*links_, true);
  for (const GroupMessage& row : rows) out.push_back(namer.Make(row));
  return true;
}

bool CGroupMsgDBAccess::GetCategoryGroupHistory(std::vector<HistoryRecord>& out, int32_t selector) {
  std::vector<GroupMessage> rows;
  if (!Run([&](const GroupMsgDatabase::GroupMsg& db) {
        rows = litesql::select<GroupMessage>(db, ValidGroupMessages()).all();
      })) {
    return false;
  }
  std::vector<MyGroupInfo> former;
  links_->GetDbGroupsOfCategory1(former);
  Namer namer(*links_, true);
  for (const GroupMessage& row : rows) {
    const int32_t category = history::CategoryOfGroup(former, Atol32(row.groupID.value()));
    if (history::SelectorTakesCategory(selector, category)) out.push_back(namer.Make(row));
  }
  return true;
}

bool CGroupMsgDBAccess::SearchCategoryGroupHistory(std::vector<HistoryRecord>& out,
                                                   int32_t periodCode, const std::string& keyword,
                                                   int32_t listKind) {
  if (Database() == nullptr) return false;
  std::vector<MyGroupInfo> groups;
  if (listKind == 0 || listKind == 2) links_->GetMyGroupsOfCategory0(groups);
  if (listKind == 1 || listKind == 2) {
    // group.db's read empties its list when the user has no former group: it gets a list of its
    // own, so that the groups of category 0 stay.
    std::vector<MyGroupInfo> former;
    links_->GetDbGroupsOfCategory1(former);
    groups.insert(groups.end(), former.begin(), former.end());
  }
  if (groups.empty()) return true;
  // One selection for every group: the word table narrows it when the pattern has literal
  // characters and its words are rare enough to pay, the LIKE decides.
  std::vector<GroupMessage> rows;
  if (!Run([&](const GroupMsgDatabase::GroupMsg& db) {
        litesql::Expr condition = history::PeriodCondition(TimeColumn::kClienttime, periodCode) &&
                                  litesql::Like(GroupMessage::Msg, keyword);
        if (std::optional<litesql::Expr> candidates =
                words_.CandidatesOfTable(db, keyword, std::nullopt)) {
          condition = *candidates && condition;
        }
        rows = litesql::select<GroupMessage>(db, condition).all();
      })) {
    return false;
  }
  // Each group's rows by its id text, as the per-group selection compared them, in row id order
  // (the rows of an incomplete fill's range come after the word table's, not among them).
  std::unordered_map<std::string, std::vector<const GroupMessage*>> byGroup;
  for (const GroupMessage& row : rows) byGroup[row.groupID.value()].push_back(&row);
  Namer namer(*links_, false);
  for (const MyGroupInfo& group : groups) {
    const auto found = byGroup.find(NumberToText(group.groupId));
    if (found == byGroup.end()) continue;
    std::vector<const GroupMessage*>& mine = found->second;
    std::sort(mine.begin(), mine.end(), [](const GroupMessage* a, const GroupMessage* b) {
      return a->id.value() < b->id.value();
    });
    for (const GroupMessage* row : mine) out.push_back(namer.Make(*row));
  }
  return true;
}

bool CGroupMsgDBAccess::CountGroupHistory(int32_t groupId, int32_t& count) {
  return Run([&](const GroupMsgDatabase::GroupMsg& db) {
    count = litesql::select<GroupMessage>(db, OfGroup(groupId) && ValidGroupMessages()).count();
  });
}

bool CGroupMsgDBAccess::CountGroupHistorySearch(int32_t groupId, int32_t periodCode,
                                                const std::string& keyword, int32_t& count) {
  return Run([&](const GroupMsgDatabase::GroupMsg& db) {
    count = litesql::select<GroupMessage>(
                db, ValidGroupMessages() && SearchCondition(groupId, periodCode, keyword))
                .count();
  });
}

}  // namespace velotrix
