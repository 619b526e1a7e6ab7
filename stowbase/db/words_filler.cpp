#include "db/words_filler.h"

#include "db/db_access_util.h"
#include "platform/clock.h"

namespace velotrix::history {

WordsFiller::WordsFiller(std::string table, std::string sourceTable, std::string textColumn)
    : table_(std::move(table)),
      sourceTable_(std::move(sourceTable)),
      textColumn_(std::move(textColumn)) {}

void WordsFiller::Open(const litesql::Database& db) {
  WordsFill fill;
  const bool made = db::CatchOrmErrors([&] { fill = OpenWordsTable(db, table_, sourceTable_); });
  filled_ = fill.filled;
  end_ = fill.end;
  ready_ = made;
  retryAtMicros_ = 0;
}

bool WordsFiller::FillStep(const litesql::Database& db, int maxRows) {
  WordsFill fill{filled_, end_};
  if (!ready_ || fill.Complete()) return false;
  if (platform::MonotonicMicros() < retryAtMicros_) return false;
  if (!db::CatchOrmErrors(
          [&] { fill = FillWords(db, table_, sourceTable_, textColumn_, fill, maxRows); })) {
    retryAtMicros_ = platform::MonotonicMicros() + uint64_t{kWordsFillRetryMs} * 1000;
    return false;
  }
  // Only now that the words are committed may a search leave these rows to the word table.
  filled_ = fill.filled;
  return !fill.Complete();
}

void WordsFiller::AddWordsOfRow(const litesql::Database& db, int64_t rowId, std::string_view text) {
  if (ready_ && rowId != 0) AddWords(db, table_, rowId, text);
}

void WordsFiller::DeleteAllRows(const litesql::Database& db) {
  if (!ready_) {
    db.delete_(sourceTable_);
    return;
  }
  // Every word now names a deleted row: the table starts afresh with the rows, with nothing left
  // to fill.
  db::JoinedTransaction transaction(db);
  db.delete_(sourceTable_);
  RemakeWordsTable(db, table_);
  transaction.Commit();
  // Inside a caller's batch, which may still roll back, the fill goes on over rows that are gone:
  // harmless, and the next open reads the record.
  if (!db.inTransaction()) {
    end_ = 0;
    filled_ = 0;
  }
}

std::optional<litesql::Expr> WordsFiller::Candidates(std::string_view pattern,
                                                     std::optional<char> escape) const {
  if (!ready_) return std::nullopt;
  const std::optional<std::string> words = WordsQueryOfPattern(pattern, escape);
  if (!words) return std::nullopt;
  return WordsCandidates(sourceTable_, table_, *words, {filled_, end_});
}

std::optional<litesql::Expr> WordsFiller::CandidatesOfTable(const litesql::Database& db,
                                                            std::string_view pattern,
                                                            std::optional<char> escape) const {
  if (!ready_) return std::nullopt;
  const std::optional<std::string> words = WordsQueryOfPattern(pattern, escape);
  if (!words) return std::nullopt;
  if (!EstimateWords(db, sourceTable_, textColumn_, *words).NarrowingPays()) return std::nullopt;
  return WordsCandidates(sourceTable_, table_, *words, {filled_, end_});
}

std::optional<WordsFill> WordsFiller::FillState() const {
  if (!ready_) return std::nullopt;
  return WordsFill{filled_, end_};
}

}  // namespace velotrix::history
