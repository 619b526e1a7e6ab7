#include "db/spool_db.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "db/db_access_util.h"
#include "litesql/database.h"
#include "litesql/except.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "stowbase/datato_db.h"

namespace velotrix {
namespace {

constexpr char kTable[] = "Spool_";
// Each transaction is on the disk before its commit returns: what the spool took is acknowledged
// and told as kept right after.
constexpr char kSynced[] = "PRAGMA synchronous=FULL";
// Rows one read of the scan brings.
constexpr int kReadChunk = 1000;
// Past a damaged part, the places looked up one by one before the rest counts as lost.
constexpr int64_t kMostProbes = 200000;

class SpoolDatabase final : public litesql::Database {
 public:
  SpoolDatabase(std::string backendType, std::string connInfo)
      : Database(std::move(backendType), std::move(connInfo)) {}
  std::vector<SchemaItem> getSchema() const override {
    return {
        SchemaItem("schema_", "table", "CREATE TABLE schema_ (name_ TEXT, type_ TEXT, sql_ TEXT)"),
        SchemaItem(kTable, "table",
                   "CREATE TABLE Spool_ (seq_ INTEGER PRIMARY KEY, type_ INTEGER NOT NULL, "
                   "shown_ INTEGER NOT NULL, label_ TEXT NOT NULL, data_ BLOB NOT NULL, "
                   "sum_ INTEGER NOT NULL)"),
        // The last place appended, on a page of its own near the file's start: past a damaged
        // part it tells how far the records went.
        SchemaItem("SpoolEnd_", "table", "CREATE TABLE SpoolEnd_ (seq_ INTEGER NOT NULL)"),
    };
  }
};

void AppendU32LE(uint32_t value, std::string* out) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// One row of the scan as its text columns; false when it does not make a record whole.
bool RecordOfRow(const litesql::Record& row, SpoolRecord* record) {
  if (row.size() != 6) return false;
  record->seq = std::atoll(row[0].c_str());
  record->type = static_cast<int32_t>(std::atoll(row[1].c_str()));
  record->shown = row[2] != "0";
  record->label = row[3];
  record->data = row[4];
  return record->seq > 0 && std::to_string(SpoolChecksum(*record)) == row[5] &&
         SpoolFileOf(record->type) != SpoolFile::kNone;
}

// The record of a row, counted as lost when it is not whole.
void TakeRow(const litesql::Record& row, std::vector<SpoolRecord>* records, size_t* lost) {
  SpoolRecord record;
  if (RecordOfRow(row, &record)) {
    records->push_back(std::move(record));
  } else {
    ++*lost;
  }
}

constexpr char kColumns[] = "SELECT seq_, type_, shown_, label_, data_, sum_ FROM Spool_ ";

}  // namespace

SpoolFile SpoolFileOf(int32_t type) {
  if (type >= DBW_ADD_CHAT_MSG && type <= DBW_DELETE_ALL_BULLETINS) return SpoolFile::kMsgDB;
  if ((type >= DBW_ADD_GROUP_MSG && type <= DBW_DELETE_ALL_GROUP_MSGS) ||
      type == DBW_LAST_TIME_WHEN_STORED) {
    return SpoolFile::kGroupMsgDB;
  }
  if (type == kSpoolContactSave) return SpoolFile::kUserDB;
  if (type == kSpoolMemberSave) return SpoolFile::kGroupDB;
  return SpoolFile::kNone;
}

uint32_t SpoolChecksum(const SpoolRecord& record) {
  // The type and the label's length first, so that moving bytes between the label and the data
  // changes the sum.
  std::string head;
  AppendU32LE(static_cast<uint32_t>(record.type), &head);
  AppendU32LE(static_cast<uint32_t>(record.label.size()), &head);
  uLong sum = crc32(0L, Z_NULL, 0);
  sum = crc32(sum, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
  sum = crc32(sum, reinterpret_cast<const Bytef*>(record.label.data()),
              static_cast<uInt>(record.label.size()));
  sum = crc32(sum, reinterpret_cast<const Bytef*>(record.data.data()),
              static_cast<uInt>(record.data.size()));
  return static_cast<uint32_t>(sum);
}

Result<std::unique_ptr<SpoolDB>> SpoolDB::Open(const std::string& folderGbk) {
  if (folderGbk.empty()) return Status::Error("spool: no account folder is known");
  Result<std::string> native = platform::NativePathFromText(folderGbk);
  if (!native.ok()) return native.status().WithContext("spool");
  Result<platform::LockFile> lock = platform::LockFile::TryAcquireFolder(folderGbk);
  if (!lock.ok()) return lock.status().WithContext("spool");
  const std::string path = *native + "/spool.db";
  if (!lock->IsHeld()) {
    return Status::Error("spool: " + path + " is in use by another process");
  }
  // A rebuild cut short between its two renames left the whole new file beside no spool.
  const std::string rebuilt = path + ".new";
  if (!platform::PathExists(platform::PathText::FromNative(path)) &&
      platform::PathExists(platform::PathText::FromNative(rebuilt))) {
    (void)std::rename(rebuilt.c_str(), path.c_str());
  }
  std::unique_ptr<SpoolDB> spool(new SpoolDB(folderGbk, std::move(lock).value(), path));
  std::string why;
  if (!spool->OpenFile(&why)) return Status::Error("spool: " + path + ": " + why);
  return spool;
}

SpoolDB::SpoolDB(std::string folderGbk, platform::LockFile lock, std::string path)
    : folderGbk_(std::move(folderGbk)), lock_(std::move(lock)), path_(std::move(path)) {}

SpoolDB::~SpoolDB() {
  // The connection closes before the folder's lock goes.
  db_.reset();
}

bool SpoolDB::OpenFile(std::string* why) {
  db_.reset();
  damaged_ = false;
  std::unique_ptr<SpoolDatabase> db;
  if (db::OpenDatabase(folderGbk_, kFileName, db::OpenSteps{}, db) &&
      db::CatchOrmErrors([&] { db->execute(kSynced); })) {
    db_ = std::move(db);
    return true;
  }
  // A file whose tail was cut (its header counts pages it no longer has) opens only this way:
  // the records on the pages that are left read, and the file is written anew from them.
  const bool recovered = db::CatchOrmErrors([&] {
    auto raw =
        std::make_unique<SpoolDatabase>("sqlite3", db::BuildConnectionText(folderGbk_, kFileName));
    raw->execute("PRAGMA writable_schema=ON");
    raw->execute(kSynced);
    (void)raw->query("SELECT count(*) FROM sqlite_master");
    db_ = std::move(raw);
  });
  if (!recovered) {
    *why = "the file does not open";
    return false;
  }
  damaged_ = true;
  return true;
}

Result<std::vector<SpoolRecord>> SpoolDB::ReadAll(size_t* lost) {
  *lost = 0;
  std::vector<SpoolRecord> records;
  int64_t last = 0;
  bool damaged = false;
  for (;;) {
    litesql::Records rows;
    const bool read = db::CatchOrmErrors([&] {
      rows = db_->query(std::string(kColumns) + "WHERE seq_ > ? ORDER BY seq_ LIMIT ?",
                        {last, kReadChunk});
    });
    if (!read) {
      damaged = true;
      break;
    }
    for (const litesql::Record& row : rows) {
      if (!row.empty()) last = std::max<int64_t>(last, std::atoll(row[0].c_str()));
      TakeRow(row, &records, lost);
    }
    if (rows.size() < static_cast<size_t>(kReadChunk)) break;
  }
  if (damaged) {
    // Past the damage, the places that still read are taken one by one: only the records on the
    // damaged part are lost.
    int64_t end = 0;
    bool knowsEnd = false;
    for (const char* sql : {"SELECT seq_ FROM SpoolEnd_ WHERE rowid = 1",
                            "SELECT seq_ FROM Spool_ ORDER BY seq_ DESC LIMIT 1"}) {
      knowsEnd = db::CatchOrmErrors([&] {
                   const litesql::Records rows = db_->query(sql);
                   if (!rows.empty() && !rows[0].empty()) {
                     end = std::max<int64_t>(end, std::atoll(rows[0][0].c_str()));
                   }
                 }) ||
                 knowsEnd;
    }
    if (!knowsEnd && records.empty() && last == 0) {
      return Status::Error("spool: " + path_ + " cannot be read");
    }
    if (!knowsEnd) end = last;  // nothing past the damage can be found
    if (end - last > kMostProbes) {
      ++*lost;  // at least one record, beyond what the probes reach
      end = last + kMostProbes;
    }
    for (int64_t seq = last + 1; seq <= end; ++seq) {
      litesql::Records rows;
      if (!db::CatchOrmErrors(
              [&] { rows = db_->query(std::string(kColumns) + "WHERE seq_ = ?", {seq}); })) {
        ++*lost;
        continue;
      }
      if (!rows.empty()) TakeRow(rows.front(), &records, lost);  // none: removed once stored
    }
  }
  if (*lost > 0 || damaged || damaged_) {
    // The file is written anew with what read whole, so the damage is told once.
    if (Status rebuilt = Rebuild(records); !rebuilt.ok()) return rebuilt;
  }
  return records;
}

Status SpoolDB::Rebuild(std::vector<SpoolRecord>& records) {
  const std::string fresh = path_ + ".new";
  (void)std::remove(fresh.c_str());
  (void)std::remove((fresh + "-journal").c_str());
  {
    std::unique_ptr<SpoolDatabase> db;
    if (!db::OpenDatabase(folderGbk_, u"spool.db.new", db::OpenSteps{}, db)) {
      return Status::Error("spool: " + fresh + " could not be made");
    }
    const bool written = db::CatchOrmErrors([&] {
      db->begin();
      int64_t last = 0;
      for (const SpoolRecord& record : records) {
        // The records keep their places: the writes queued from them name those.
        db->execute(
            "INSERT INTO Spool_ (seq_, type_, shown_, label_, data_, sum_) VALUES (?,?,?,?,?,?)",
            {record.seq, record.type, record.shown ? 1 : 0, record.label, record.data,
             SpoolChecksum(record)});
        last = std::max(last, record.seq);
      }
      db->execute("INSERT OR REPLACE INTO SpoolEnd_ (rowid, seq_) VALUES (1, ?)", {last});
      db->commit();
    });
    if (!written) return Status::Error("spool: " + fresh + " could not be written");
  }
  db_.reset();
  const std::string damagedCopy = path_ + ".damaged";
  if (std::rename(path_.c_str(), damagedCopy.c_str()) != 0 ||
      std::rename(fresh.c_str(), path_.c_str()) != 0) {
    return Status::Error("spool: " + path_ + " could not be replaced");
  }
  (void)std::remove((path_ + "-journal").c_str());
  std::string why;
  if (!OpenFile(&why)) return Status::Error("spool: " + path_ + ": " + why);
  return Status::Ok();
}

Status SpoolDB::Update(std::span<const int64_t> stored, std::span<const int64_t> nowShown,
                       std::vector<SpoolRecord>& appended) {
  if (stored.empty() && nowShown.empty() && appended.empty()) return Status::Ok();
  std::vector<int64_t> seqs;
  const bool written = db::CatchOrmErrors([&] {
    db_->begin();
    try {
      for (const int64_t seq : stored) db_->execute("DELETE FROM Spool_ WHERE seq_ = ?", {seq});
      for (const int64_t seq : nowShown) {
        db_->execute("UPDATE Spool_ SET shown_ = 1 WHERE seq_ = ?", {seq});
      }
      for (const SpoolRecord& record : appended) {
        const litesql::ExecResult result = db_->runStatement(
            "INSERT INTO Spool_ (type_, shown_, label_, data_, sum_) VALUES (?,?,?,?,?)",
            std::vector<litesql::BindValue>{litesql::BindValue::Integer(record.type),
                                            litesql::BindValue::Integer(record.shown ? 1 : 0),
                                            litesql::BindValue::Text(record.label),
                                            litesql::BindValue::Text(record.data),
                                            litesql::BindValue::Integer(SpoolChecksum(record))});
        seqs.push_back(result.lastInsertRowid);
      }
      if (!seqs.empty()) {
        db_->execute("INSERT OR REPLACE INTO SpoolEnd_ (rowid, seq_) VALUES (1, ?)",
                     {*std::max_element(seqs.begin(), seqs.end())});
      }
      db_->commit();
    } catch (...) {
      db::CatchOrmErrors([&] { db_->rollback(); });
      throw;
    }
  });
  if (!written) return Status::Error("spool: " + path_ + " refused the write");
  for (size_t i = 0; i < appended.size(); ++i) appended[i].seq = seqs[i];
  return Status::Ok();
}

size_t SpoolDB::Count() {
  size_t count = 0;
  (void)db::CatchOrmErrors([&] {
    const litesql::Records rows = db_->query("SELECT count(*) FROM Spool_");
    if (!rows.empty() && !rows[0].empty()) count = static_cast<size_t>(std::stoull(rows[0][0]));
  });
  return count;
}

}  // namespace velotrix
