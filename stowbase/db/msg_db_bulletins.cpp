// The bulletin history of MsgDB.db ("Bulletin_"): one insert, three deletes, two read marks and the
// queries of the bulletin cache.
#include <string>

#include "db/msg_db_access.h"
#include "db/record_rows.h"
#include "litesql/datasource.h"
#include "public/number_text.h"

namespace velotrix {
namespace {

using history::TimeColumn;
using MsgDatabase::Bulletin;

// The unfiltered, typed and by-guid deletes pass the table by this name; the two read marks and
// the id query spell it out in their SQL.
const std::string kBulletinTable(Bulletin::table__);

BulletinInfo BulletinRowToInfo(const Bulletin& row) {
  BulletinInfo info;
  fields::LoadRow(row, info);
  return info;
}

// Looks at the type alone, so a row without a usable time still matches. Counting, the last time
// and the delete by type rely on that.
litesql::Expr OfType(int32_t type) { return Bulletin::BulletinType == type; }

// For whatever is shown by time: a row whose time text is empty, or exactly 1997-01-01 00:00:00,
// is left out.
litesql::Expr ValidOfType(int32_t type) {
  return history::ValidRows(TimeColumn::kTimebulletin) && OfType(type);
}

// Adds to the end of `out` and keeps what is there, so a caller that reuses a vector clears it
// first.
void AppendHistory(const std::vector<Bulletin>& rows, std::vector<HistoryRecord>& out) {
  for (const Bulletin& row : rows) {
    HistoryRecord record;
    history::BulletinRowToHistory(row, record);
    out.push_back(std::move(record));
  }
}

// Days are keyed by their local midnight. The callers pass rows sorted by time, which puts the
// records of a day in time order.
void AppendByDay(const std::vector<Bulletin>& rows, CMsgDBAccess::DayMap& days) {
  for (const Bulletin& row : rows) {
    HistoryRecord record;
    history::BulletinRowToHistory(row, record);
    history::AddToDay(days, std::move(record));
  }
}

}  // namespace

bool CMsgDBAccess::GetLastBulletinId(int32_t& msgId) {
  return Run([&](const MsgDatabase::MsgDB& db) {
    // The ids are decimal texts: ordered as texts, 9 would come after 10 and ids would repeat.
    const litesql::Records rows =
        db.query("SELECT msgid_ FROM Bulletin_ ORDER BY CAST(msgid_ AS INTEGER) DESC LIMIT 1");
    // An empty table is a success with id 0. When the file cannot be read the method returns false
    // and `msgId` keeps its old value.
    msgId = rows.empty() || rows[0].empty() ? 0 : Atol32(rows[0][0]);
  });
}

// Newest first, unlike the lists below, which run from the oldest.
bool CMsgDBAccess::GetUnreadBulletins(int32_t type, std::vector<BulletinInfo>& out) {
  return Run([&](const MsgDatabase::MsgDB& db) {
    const std::vector<Bulletin> rows =
        litesql::select<Bulletin>(db, Bulletin::Isread == false && ValidOfType(type))
            .orderBy(Bulletin::Timebulletin, false)
            .all();
    for (const Bulletin& row : rows) out.push_back(BulletinRowToInfo(row));
  });
}

bool CMsgDBAccess::SearchBulletins(std::vector<HistoryRecord>& out, const std::string& keyword,
                                   int32_t type, int32_t periodCode) {
  return Run([&](const MsgDatabase::MsgDB& db) {
    // Built as one expression of its own: && binds tighter than ||, so written inline the period
    // and type would restrict only one of the three columns. The keyword is taken literally: "12%"
    // finds "costs 12% more" but not "costs 123 more".
    const litesql::Expr matches = history::KeywordCondition(Bulletin::Addmsg, keyword) ||
                                  history::KeywordCondition(Bulletin::Username, keyword) ||
                                  history::KeywordCondition(Bulletin::Groupname, keyword);
    // The period takes the place of ValidRows here. Period 0 includes 1997-01-01 00:00:00 itself,
    // so a search can give a row that the lists leave out.
    const litesql::Expr condition =
        history::PeriodCondition(TimeColumn::kTimebulletin, periodCode) && matches && OfType(type);
    AppendHistory(litesql::select<Bulletin>(db, condition).orderBy(Bulletin::Timebulletin).all(),
                  out);
  });
}

bool CMsgDBAccess::GetBulletinsByDay(int32_t type, DayMap& days) {
  return Run([&](const MsgDatabase::MsgDB& db) {
    AppendByDay(
        litesql::select<Bulletin>(db, ValidOfType(type)).orderBy(Bulletin::Timebulletin).all(),
        days);
  });
}

// The range is half open: a bulletin at `from` counts, one at `to` does not, and `from` equal to
// `to` finds nothing. False means either no such bulletin or a failed read, and `out` is then
// unchanged.
bool CMsgDBAccess::GetFirstBulletinInRange(int32_t type, int64_t from, int64_t to,
                                           HistoryRecord& out) {
  bool found = false;
  const bool ran = Run([&](const MsgDatabase::MsgDB& db) {
    const litesql::Expr condition =
        history::RangeCondition(TimeColumn::kTimebulletin, from, to) && OfType(type);
    const std::vector<Bulletin> rows =
        litesql::select<Bulletin>(db, condition).orderBy(Bulletin::Timebulletin).limit(1).all();
    // Leaves only the lambda. Run still counts as successful, so `found` is what tells the caller
    // that there was no row.
    if (rows.empty()) return;
    history::BulletinRowToHistory(rows.front(), out);
    found = true;
  });
  return ran && found;
}

// `limit` and `offset` count bulletins, not days, so a page can begin or end inside a day. With
// two bulletins on day 1 and one on day 2, limit 2 and offset 1 give the second of day 1 and the
// one of day 2.
bool CMsgDBAccess::GetBulletinPageByDay(int32_t type, int32_t limit, int32_t offset, DayMap& days) {
  return Run([&](const MsgDatabase::MsgDB& db) {
    AppendByDay(litesql::select<Bulletin>(db, ValidOfType(type))
                    .orderBy(Bulletin::Timebulletin)
                    .limit(limit)
                    .offset(offset)
                    .all(),
                days);
  });
}

// Can exceed the length of GetBulletinList, since rows without a valid time are counted too.
bool CMsgDBAccess::CountBulletins(int32_t type, int32_t& count) {
  return Run([&](const MsgDatabase::MsgDB& db) {
    count = litesql::select<Bulletin>(db, OfType(type)).count();
  });
}

bool CMsgDBAccess::GetBulletinList(int32_t type, std::vector<HistoryRecord>& out) {
  return Run([&](const MsgDatabase::MsgDB& db) {
    AppendHistory(
        litesql::select<Bulletin>(db, ValidOfType(type)).orderBy(Bulletin::Timebulletin).all(),
        out);
  });
}

int32_t CMsgDBAccess::GetLastBulletinTime(int32_t type) {
  // Stays 0 when the type has no bulletin and also when the read fails; the result of Run is
  // dropped, so callers cannot tell the two apart.
  int32_t time = 0;
  (void)Run([&](const MsgDatabase::MsgDB& db) {
    const std::vector<Bulletin> rows = litesql::select<Bulletin>(db, OfType(type))
                                           .orderBy(Bulletin::Timebulletin, false)
                                           .limit(1)
                                           .all();
    if (!rows.empty()) time = history::TextToTime(rows.front().timebulletin.value());
  });
  return time;
}

// Every type together, in no requested order; a caller that needs time order has to sort.
bool CMsgDBAccess::GetAllBulletins(std::vector<BulletinInfo>& out) {
  return Run([&](const MsgDatabase::MsgDB& db) {
    const std::vector<Bulletin> rows =
        litesql::select<Bulletin>(db, history::ValidRows(TimeColumn::kTimebulletin)).all();
    for (const Bulletin& row : rows) out.push_back(BulletinRowToInfo(row));
  });
}

bool CMsgDBAccess::GetBulletinsOfType(std::vector<BulletinInfo>& out, int32_t type) {
  return Run([&](const MsgDatabase::MsgDB& db) {
    const std::vector<Bulletin> rows =
        litesql::select<Bulletin>(db, ValidOfType(type)).orderBy(Bulletin::Timebulletin).all();
    for (const Bulletin& row : rows) out.push_back(BulletinRowToInfo(row));
  });
}

// True means that the query ran, not that a bulletin was found: for an unknown guid `out` keeps
// its content. The time is not checked, so a row missing from the lists can still be fetched.
bool CMsgDBAccess::GetBulletinByGuid(const std::string& guid, BulletinInfo& out) {
  return Run([&](const MsgDatabase::MsgDB& db) {
    const std::vector<Bulletin> rows =
        litesql::select<Bulletin>(db, Bulletin::MsgGuid == guid).all();
    // Guids are unique in the table, so this runs at most once.
    for (const Bulletin& row : rows) out = BulletinRowToInfo(row);
  });
}

// A guid already stored is no error: the first row stays, the new one is dropped and the result is
// still true.
bool CMsgDBAccess::InsertBulletin(const BulletinInfo& bulletin) {
  CAutoLock guard(&bulletinLock_);
  return Run([&](const MsgDatabase::MsgDB& db) {
    Bulletin row(db);
    // AsStored settles the time and guid first: a time up to 852048000 becomes the server time,
    // and an empty guid gets a fresh one.
    fields::StoreRow(history::AsStored(bulletin, *links_), row);
    row.update();
  });
}

bool CMsgDBAccess::InsertBulletins(const std::vector<BulletinInfo>& bulletins) {
  CAutoLock guard(&bulletinLock_);
  return Run([&](const MsgDatabase::MsgDB& db) {
    // One transaction spans the batch. An exception from any row leaves the loop before Commit is
    // reached; a repeated guid raises none and is just skipped.
    db::JoinedTransaction transaction(db);
    // The writer's batches: bound straight to the table's insert, prepared once by the connection.
    for (const BulletinInfo& bulletin : bulletins) {
      const history::BulletinInsert row(bulletin, *links_);
      db.runStatement(Bulletin::rowSql__().insert, row.Values());
    }
    transaction.Commit();
  });
}

bool CMsgDBAccess::DeleteAllBulletins() {
  CAutoLock guard(&bulletinLock_);
  return Run([&](const MsgDatabase::MsgDB& db) { db.delete_(kBulletinTable); });
}

// Selects by type only, so rows the lists hide for their time are deleted as well.
bool CMsgDBAccess::DeleteBulletinsOfType(int32_t type) {
  CAutoLock guard(&bulletinLock_);
  return Run([&](const MsgDatabase::MsgDB& db) { db.delete_(kBulletinTable, OfType(type)); });
}

bool CMsgDBAccess::DeleteBulletin(const std::string& guid) {
  CAutoLock guard(&bulletinLock_);
  return Run(
      [&](const MsgDatabase::MsgDB& db) { db.delete_(kBulletinTable, Bulletin::MsgGuid == guid); });
}

bool CMsgDBAccess::MarkAllBulletinsRead() {
  CAutoLock guard(&bulletinLock_);
  return Run([&](const MsgDatabase::MsgDB& db) {
    db.query("update Bulletin_ set isread_=1 where isread_=0;");
  });
}

bool CMsgDBAccess::MarkBulletinRead(const std::string& guid) {
  CAutoLock guard(&bulletinLock_);
  return Run([&](const MsgDatabase::MsgDB& db) {
    // The guid is bound, not pasted into the SQL, so one with a quote such as "it's" matches
    // itself and nothing else.
    db.query("update Bulletin_ set isread_=1 where isread_=0 and msgGuid_=?;", {guid});
  });
}

}  // namespace velotrix
