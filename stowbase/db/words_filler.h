// WordsFiller: a history file's word table as its access object keeps it (history_index.h tells
// what the table is): whether the file has it, how far its fill has come, the set-up at open, the
// fill steps, and the writes that keep it whole. The access object's write lock of the source
// table serialises every call but Candidates and IsReady, which the searches make without it: a
// search that reads an older fill mark only checks more rows with the LIKE.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/history_index.h"
#include "litesql/database.h"
#include "litesql/expr.h"

namespace velotrix::history {

class WordsFiller {
 public:
  // The word table `table` of `sourceTable`, whose column `textColumn` holds the texts:
  //   ("ChatMsgWords_", "ChatMsg_", "msg_")
  WordsFiller(std::string table, std::string sourceTable, std::string textColumn);
  WordsFiller(const WordsFiller&) = delete;
  WordsFiller& operator=(const WordsFiller&) = delete;

  // At the open of the file: makes the word table empty when the file lacks it and reads how far
  // its fill has come. When that fails (an ORM error), the file is used without its word table
  // (IsReady false), which leaves the searches slower, not wrong.
  void Open(const litesql::Database& db);
  // One step of the fill: the words of at most `maxRows` more rows, in one transaction. True when
  // rows are left to fill; false when the fill is complete, the file has no word table, or the
  // step failed (the next one then does nothing until kWordsFillRetryMs have passed on the
  // platform clock).
  bool FillStep(const litesql::Database& db, int maxRows);
  // The file has its word table: every stored row adds to it, searches over all history read it.
  bool IsReady() const { return ready_; }

  // Adds the words of the row just stored with id `rowId` when the file has its word table; id 0
  // (a row already stored, nothing added) adds nothing. Inside the caller's transaction; throws the
  // ORM's exceptions.
  void AddWordsOfRow(const litesql::Database& db, int64_t rowId, std::string_view text);
  // Deletes every row of the source table; with the word table, empties that too in the same
  // transaction (joining the caller's), leaving nothing to fill. Throws the ORM's exceptions.
  void DeleteAllRows(const litesql::Database& db);
  // The rows of the source table that a search for the LIKE pattern `pattern` (with `escape`, or
  // none) needs to read; nullopt when the word table cannot narrow them (the file has none or the
  // pattern has no literal character). Only narrows: the search's own condition decides.
  std::optional<litesql::Expr> Candidates(std::string_view pattern,
                                          std::optional<char> escape) const;
  // As Candidates, for a search over the whole source table: nullopt also when the words are so
  // common that reading their entries and candidates costs more than reading every row
  // (WordsEstimate::NarrowingPays), so such a search is never slower than the plain one. Throws
  // the ORM's exceptions.
  std::optional<litesql::Expr> CandidatesOfTable(const litesql::Database& db,
                                                 std::string_view pattern,
                                                 std::optional<char> escape) const;
  // How far the fill has come, for a search that narrows by the word table itself; nullopt when
  // the file has no word table.
  std::optional<WordsFill> FillState() const;

 private:
  const std::string table_;
  const std::string sourceTable_;
  const std::string textColumn_;
  // Written under the owner's write lock, read by the searches without it; sequentially consistent.
  std::atomic<bool> ready_{false};
  std::atomic<int64_t> filled_{0};  // WordsFill::filled: the rows in (filled, end] lack words
  std::atomic<int64_t> end_{0};     // WordsFill::end
  // Platform-clock time before which a step after a failed one does nothing; 0 after an open.
  std::atomic<uint64_t> retryAtMicros_{0};
};

}  // namespace velotrix::history
