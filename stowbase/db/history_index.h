// What makes the history files fast at a million messages without touching their recorded schema:
// the indexes the access objects add when they open a file (CREATE ... IF NOT EXISTS, never in
// "schema_", so the schema check and its upgrades stay as they are; a table rebuilt by an upgrade
// gets them back at the next open), and the word table that narrows a keyword search over all
// history to its candidate rows.
//
// The word table is a contentless FTS4 table keyed by the message's row id. SQLite has no
// tokenizer that finds any substring, so the layer writes its own words: at each character of the
// text, that character and the next two (fewer at the end), each folded as LIKE folds (ASCII
// letters only) and hex-encoded, so FTS4's simple tokenizer keeps every word whole. A literal run
// of a pattern then needs all its three-character words (or, shorter, a word it begins). The
// table only narrows: rows of deleted messages stay in it and row ids can come back, so every
// candidate is checked again with the original LIKE.
//
// A file that lacks the table (a history from before it existed) gets it empty at open, and its
// rows are filled in short steps afterwards, oldest first: the fill table ("WordsFill_", made
// beside it like the indexes, never in "schema_") records per word table the highest row id at the
// time the table was made (the fill's end) and the last row id filled. Rows stored after the table
// was made get their words as they are stored. Until the fill is complete, a search reads the word
// table's candidates up to the filled mark and checks every row between the mark and the end with
// the LIKE alone. Pure functions but for the database calls, which throw the ORM's exceptions and
// run under the caller's serialisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "litesql/database.h"
#include "litesql/expr.h"

namespace velotrix::history {

// The word tables of MsgDB.db and groupmsg.db.
inline constexpr const char* kChatMsgWordsTable = "ChatMsgWords_";
inline constexpr const char* kGroupMessageWordsTable = "GroupMessageWords_";

// The condition of the partial index of unread chat messages. SQLite reads through a partial index
// only for a query that states its condition in these words (a bound value would not do).
inline constexpr const char* kUnreadChatMsgs = "isread_=0";

// CREATE INDEX IF NOT EXISTS of the history queries: messages by sender and by receiver (each then
// by time text, so a page reads only its keys), and the unread ones (kUnreadChatMsgs).
void MakeChatMsgIndexes(const litesql::Database& db);
void MakeGroupMessageIndexes(const litesql::Database& db);

// Write-ahead logging with every commit synced: a committed message survives a crash as with the
// rollback journal, at a third of its cost per transaction. The file then has "-wal" and "-shm"
// siblings while it is open; whatever moves, copies or deletes it must take them along. The log
// is copied into the file once it holds kWalCheckpointPages pages (of 1 KiB): a burst of messages
// rewrites the same index pages commit after commit, and a copy writes each page once.
inline constexpr int kWalCheckpointPages = 10000;
void UseWriteAheadLog(const litesql::Database& db);

// The words of a message text, separated by spaces, each distinct word once. The text ends at its
// first NUL, as SQLite's LIKE reads it.
//   "Ab" -> "6162 62"
std::string WordsOfText(std::string_view text);

// The FTS4 query that every text matching the LIKE pattern also matches: all words of its literal
// runs (a short run as a prefix). `escape`: the ESCAPE character, or none. nullopt when the pattern
// has no literal character (every text may match: no narrowing).
//   ("%abcd%", '/') -> "616263 626364"; ("%a_b%", none) -> "61* 62*"; ("%%", '/') -> nullopt
std::optional<std::string> WordsQueryOfPattern(std::string_view pattern,
                                               std::optional<char> escape);

// How far a word table is filled: the rows with ids in (filled, end] may lack their words.
struct WordsFill {
  int64_t filled = 0;
  int64_t end = 0;
  bool Complete() const { return filled >= end; }
};

// Rows a fill step reads, in one transaction: about 10 ms of a Release build (more while the disk
// stalls), which a message write or a read of another thread may have to wait.
inline constexpr int kWordsFillStepRows = 500;
// After a fill step failed (a full disk, a busy file), the next waits this long.
inline constexpr uint32_t kWordsFillRetryMs = 10000;

// The word table `table` of `sourceTable` at open: when the file lacks it, makes it empty and
// records in the fill table that every row of `sourceTable` up to its highest row id is still to
// be filled, in one transaction. Returns the recorded fill state; a table without a record (made
// whole before the fill table existed) is complete.
WordsFill OpenWordsTable(const litesql::Database& db, const std::string& table,
                         const std::string& sourceTable);
// One fill step: adds the words of `sourceTable`'s `textColumn` for the next rows of `fill`, at
// most `maxRows` of them, and records how far it came, in one transaction. Returns the new state.
WordsFill FillWords(const litesql::Database& db, const std::string& table,
                    const std::string& sourceTable, const std::string& textColumn,
                    const WordsFill& fill, int maxRows);
bool WordsTableExists(const litesql::Database& db, const std::string& table);
// The rows of `sourceTable` a search narrowed by its word table `table` reads: those the FTS4
// query `words` finds and, while `fill` is incomplete, every row in (filled, end] besides. Only
// narrows: the search's own condition decides.
litesql::Expr WordsCandidates(const std::string& sourceTable, const std::string& table,
                              const std::string& words, const WordsFill& fill);
// How common the words of a query are, from a sample: the FTS4 query `words` reads an entry for
// every row that holds one of its words (a prefix word: a word it begins). Returned is that
// number, each word's share of the newest kWordsSampleRows texts of `sourceTable`'s `textColumn`
// times the table's highest row id; 0 for an empty table. Reading kWordsEntriesPerRowRead entries
// costs about what reading one row of the table costs (a page decrypted per row read).
inline constexpr int kWordsSampleRows = 64;
inline constexpr int64_t kWordsEntriesPerRowRead = 50;
int64_t EstimateWordsEntries(const litesql::Database& db, const std::string& sourceTable,
                             const std::string& textColumn, const std::string& words);

// What a search narrowed by the words would read, from the same sample: the word table's entries
// (EstimateWordsEntries), the candidate rows (those holding every word: at most as many as hold
// its rarest word), each read by its row id, and the rows a plain search reads (the highest row
// id).
struct WordsEstimate {
  int64_t entries = 0;
  int64_t candidates = 0;
  int64_t rows = 0;
  // Whether narrowing by the words reads less than reading every row in table order: a row read
  // by its id costs about kCandidateRowCost rows read in order (a page found through the tree
  // and decrypted for it), so a word found in most rows is searched the plain way.
  bool NarrowingPays() const;
};
inline constexpr int64_t kCandidateRowCost = 4;
WordsEstimate EstimateWords(const litesql::Database& db, const std::string& sourceTable,
                            const std::string& textColumn, const std::string& words);

// Empties the table by dropping and making it again (for a table whose rows were all deleted),
// leaving nothing to fill; inside the caller's transaction.
void RemakeWordsTable(const litesql::Database& db, const std::string& table);
// Adds the words of one stored message.
void AddWords(const litesql::Database& db, const std::string& table, int64_t rowId,
              std::string_view text);

}  // namespace velotrix::history
