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
// candidate is checked again with the original LIKE. Pure functions but for the database calls,
// which throw the ORM's exceptions and run under the caller's serialisation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "litesql/database.h"

namespace velotrix::history {

// The word tables of MsgDB.db and groupmsg.db.
inline constexpr const char* kChatMsgWordsTable = "ChatMsgWords_";
inline constexpr const char* kGroupMessageWordsTable = "GroupMessageWords_";

// CREATE INDEX IF NOT EXISTS of the history queries: messages by sender and by receiver (each then
// by time text, so a page reads only its keys), and the unread ones.
void MakeChatMsgIndexes(const litesql::Database& db);
void MakeGroupMessageIndexes(const litesql::Database& db);

// Write-ahead logging with every commit synced: a committed message survives a crash as with the
// rollback journal, at a third of its cost per transaction. The file then has "-wal" and "-shm"
// siblings while it is open; whatever moves, copies or deletes it must take them along.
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

// Makes the table `table` when the file lacks it and fills it from `sourceTable`'s `textColumn`
// (row id as document id), in one transaction; the fill's statements are not echoed.
void MakeWordsTable(litesql::Database& db, const std::string& table, const std::string& sourceTable,
                    const std::string& textColumn);
bool WordsTableExists(const litesql::Database& db, const std::string& table);
// Empties the table by dropping and making it again (for a table whose rows were all deleted).
void RemakeWordsTable(const litesql::Database& db, const std::string& table);
// Adds the words of one stored message.
void AddWords(const litesql::Database& db, const std::string& table, int64_t rowId,
              std::string_view text);

}  // namespace velotrix::history
