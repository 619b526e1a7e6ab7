#include "db/history_index.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <unordered_set>
#include <vector>

#include "litesql/except.h"
#include "public/number_text.h"

namespace velotrix::history {
namespace {

// Characters of a word: the folded one at the position and the next ones.
constexpr size_t kWordLength = 3;
// A long literal run needs only some of its words to narrow the candidates well; the LIKE check
// does the rest. First and last are always among them.
constexpr size_t kMostWordsPerRun = 8;
// The fill table: per word table, the fill's end and the last row id filled.
constexpr const char* kWordsFillTable = "WordsFill_";
// Rows whose words one statement of a fill step adds: a step echoes a few statements, not one per
// row.
constexpr size_t kFillRowsPerInsert = 250;

// The lead byte of a UTF-8 sequence -> the value bits it carries (SQLite's table).
constexpr unsigned char kLeadBits[64] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

// Reads one character the way SQLite's LIKE reads it (malformed sequences included, so that both
// sides of a comparison see the same characters); 0 at the end or at a NUL.
uint32_t ReadChar(std::string_view text, size_t& at) {
  if (at >= text.size()) return 0;
  uint32_t c = static_cast<unsigned char>(text[at++]);
  if (c >= 0xc0) {
    c = kLeadBits[c - 0xc0];
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) {
      c = (c << 6) + (0x3f & static_cast<unsigned char>(text[at++]));
    }
    if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
  }
  return c;
}

uint32_t Fold(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// A prefix-free hex code of one character: the hex of its UTF-8 bytes, with "f8" and eight digits
// for values UTF-8 cannot hold.
void AppendHex(uint32_t c, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto byte = [&](uint32_t b) {
    out += kDigits[(b >> 4) & 0xf];
    out += kDigits[b & 0xf];
  };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xc0 | (c >> 6));
    byte(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    byte(0xe0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3f));
    byte(0x80 | (c & 0x3f));
  } else if (c < 0x200000) {
    byte(0xf0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3f));
    byte(0x80 | ((c >> 6) & 0x3f));
    byte(0x80 | (c & 0x3f));
  } else {
    byte(0xf8);
    for (int shift = 24; shift >= 0; shift -= 8) byte(c >> shift);
  }
}

// A word of a text as its folded characters, padded with 0 (never a character: ReadChar ends
// there) where the text ends before the word does.
using Word = std::array<uint32_t, kWordLength>;

struct WordHash {
  size_t operator()(const Word& word) const {
    // FNV-1a over the characters.
    uint64_t hash = 0xcbf29ce484222325u;
    for (const uint32_t c : word) hash = (hash ^ c) * 0x100000001b3u;
    return static_cast<size_t>(hash);
  }
};

std::string WordAt(const std::vector<std::string>& chars, size_t at, size_t length) {
  std::string word;
  for (size_t i = at; i < at + length; ++i) word += chars[i];
  return word;
}

// The query words of one literal run (hex characters).
void AddRunWords(const std::vector<std::string>& run, std::vector<std::string>& words) {
  if (run.empty()) return;
  if (run.size() < kWordLength) {
    words.push_back(WordAt(run, 0, run.size()) + "*");
    return;
  }
  const size_t count = run.size() - kWordLength + 1;
  const size_t taken = std::min(count, kMostWordsPerRun);
  for (size_t k = 0; k < taken; ++k) {
    const size_t at = taken == 1 ? 0 : k * (count - 1) / (taken - 1);
    words.push_back(WordAt(run, at, kWordLength));
  }
}

void CreateWordsTable(const litesql::Database& db, const std::string& table) {
  db.execute("CREATE VIRTUAL TABLE " + table + " USING fts4(content=\"\", words)");
  // Segments are merged a little after each write instead of all at once when a level fills, so
  // no single insert stalls.
  db.execute("INSERT INTO " + table + "(" + table + ") VALUES('automerge=8')");
}

}  // namespace

void MakeChatMsgIndexes(const litesql::Database& db) {
  db.execute("CREATE INDEX IF NOT EXISTS ChatMsg_from_time_ ON ChatMsg_ (fromuid_, clienttime_)");
  db.execute("CREATE INDEX IF NOT EXISTS ChatMsg_to_time_ ON ChatMsg_ (touid_, clienttime_)");
  // Only unread rows, and all the unread count reads (the read state too, or SQLite would read
  // each row to check it): a few index entries, not the table.
  db.execute(
      std::string(
          "CREATE INDEX IF NOT EXISTS ChatMsg_unread_ ON ChatMsg_ (fromuid_, clienttime_, isread_) "
          "WHERE ") +
      kUnreadChatMsgs);
}

void MakeGroupMessageIndexes(const litesql::Database& db) {
  db.execute(
      "CREATE INDEX IF NOT EXISTS GroupMessage_group_time_ ON GroupMessage_ (groupID_, "
      "clienttime_)");
  // The unread load binds its read state, so a partial index would not serve it.
  db.execute(
      "CREATE INDEX IF NOT EXISTS GroupMessage_read_time_ ON GroupMessage_ (isread_, "
      "clienttime_)");
}

void UseWriteAheadLog(const litesql::Database& db) {
  db.query("PRAGMA journal_mode=WAL");
  db.execute("PRAGMA synchronous=FULL");
  db.query("PRAGMA wal_autocheckpoint=" + NumberToText(kWalCheckpointPages));
}

std::string WordsOfText(std::string_view text) {
  // Words are told apart as characters and only the distinct ones are hex-encoded: a long text
  // repeats most of its words, and encoding each occurrence would take most of the time a long
  // message's store takes.
  std::vector<uint32_t> chars;
  chars.reserve(text.size());
  size_t read = 0;
  while (const uint32_t c = ReadChar(text, read)) chars.push_back(Fold(c));
  std::unordered_set<Word, WordHash> seen;
  std::string words;
  for (size_t at = 0; at < chars.size(); ++at) {
    const size_t length = std::min(kWordLength, chars.size() - at);
    Word word{};
    for (size_t i = 0; i < length; ++i) word[i] = chars[at + i];
    if (!seen.insert(word).second) continue;
    if (!words.empty()) words += ' ';
    for (size_t i = 0; i < length; ++i) AppendHex(word[i], words);
  }
  return words;
}

std::optional<std::string> WordsQueryOfPattern(std::string_view pattern,
                                               std::optional<char> escape) {
  std::vector<std::string> words;
  std::vector<std::string> run;
  size_t at = 0;
  while (const uint32_t c = ReadChar(pattern, at)) {
    if (escape && c == static_cast<unsigned char>(*escape)) {
      // The next character stands for itself; an escape at the end matches nothing more.
      const uint32_t next = ReadChar(pattern, at);
      if (next == 0) break;
      std::string hex;
      AppendHex(Fold(next), hex);
      run.push_back(std::move(hex));
    } else if (c == '%' || c == '_') {
      AddRunWords(run, words);
      run.clear();
    } else {
      std::string hex;
      AppendHex(Fold(c), hex);
      run.push_back(std::move(hex));
    }
  }
  AddRunWords(run, words);
  if (words.empty()) return std::nullopt;
  std::string query;
  for (const std::string& word : words) {
    if (!query.empty()) query += ' ';
    query += word;
  }
  return query;
}

namespace {

bool TableExists(const litesql::Database& db, const std::string& table) {
  const litesql::Records rows =
      db.query("SELECT count(*) FROM sqlite_master WHERE name=?", {table});
  return !rows.empty() && !rows[0].empty() && rows[0][0] != "0";
}

// Runs `body` in one transaction of `db`: committed when it returns, rolled back when it throws.
template <class Fn>
void InTransaction(const litesql::Database& db, Fn&& body) {
  db.begin();
  try {
    body();
    db.commit();
  } catch (...) {
    try {
      db.rollback();
    } catch (const litesql::Except&) {
      // SQLite ended the transaction itself.
    }
    throw;
  }
}

}  // namespace

bool WordsTableExists(const litesql::Database& db, const std::string& table) {
  return TableExists(db, table);
}

WordsFill OpenWordsTable(const litesql::Database& db, const std::string& table,
                         const std::string& sourceTable) {
  WordsFill fill;
  if (WordsTableExists(db, table)) {
    if (!TableExists(db, kWordsFillTable)) return fill;
    const litesql::Records rows = db.query(
        std::string("SELECT filled_, end_ FROM ") + kWordsFillTable + " WHERE words_=?", {table});
    if (!rows.empty()) fill = {std::stoll(rows[0].at(0)), std::stoll(rows[0].at(1))};
    return fill;
  }
  // The table and its record land together: a table without a record reads as complete.
  InTransaction(db, [&] {
    CreateWordsTable(db, table);
    db.execute(std::string("CREATE TABLE IF NOT EXISTS ") + kWordsFillTable +
               " (words_ TEXT PRIMARY KEY, filled_ INTEGER NOT NULL, end_ INTEGER NOT NULL)");
    const litesql::Records range =
        db.query("SELECT coalesce(min(id_), 1) - 1, coalesce(max(id_), 0) FROM " + sourceTable);
    fill = {std::stoll(range.at(0).at(0)), std::stoll(range.at(0).at(1))};
    db.execute(std::string("INSERT OR REPLACE INTO ") + kWordsFillTable +
                   " (words_, filled_, end_) VALUES(?, ?, ?)",
               {table, fill.filled, fill.end});
  });
  return fill;
}

WordsFill FillWords(const litesql::Database& db, const std::string& table,
                    const std::string& sourceTable, const std::string& textColumn,
                    const WordsFill& fill, int maxRows) {
  WordsFill next = fill;
  if (fill.Complete() || maxRows <= 0) return next;
  InTransaction(db, [&] {
    const litesql::Records rows =
        db.query("SELECT id_, " + textColumn + " FROM " + sourceTable +
                     " WHERE id_>? AND id_<=? ORDER BY id_ LIMIT " + NumberToText(maxRows),
                 {fill.filled, fill.end});
    for (size_t at = 0; at < rows.size(); at += kFillRowsPerInsert) {
      const size_t count = std::min(kFillRowsPerInsert, rows.size() - at);
      std::string insert = "INSERT INTO " + table + "(docid, words) VALUES";
      litesql::Params params;
      for (size_t i = at; i < at + count; ++i) {
        insert += i == at ? "(?, ?)" : ",(?, ?)";
        params.emplace_back(std::stoll(rows[i].at(0)));
        params.emplace_back(WordsOfText(rows[i].at(1)));
      }
      db.execute(insert, params);
    }
    // Fewer rows than asked for: none is left up to the end.
    next.filled =
        rows.size() < static_cast<size_t>(maxRows) ? fill.end : std::stoll(rows.back().at(0));
    db.execute(std::string("UPDATE ") + kWordsFillTable + " SET filled_=? WHERE words_=?",
               {next.filled, table});
  });
  return next;
}

litesql::Expr WordsCandidates(const std::string& sourceTable, const std::string& table,
                              const std::string& words, const WordsFill& fill) {
  const std::string found =
      sourceTable + ".id_ IN (SELECT docid FROM " + table + " WHERE " + table + " MATCH ?)";
  if (fill.Complete()) return litesql::RawExpr(found, {words});
  return litesql::RawExpr("(" + found + " OR " + sourceTable + ".id_ BETWEEN ? AND ?)",
                          {words, fill.filled + 1, fill.end});
}

int64_t EstimateWordsEntries(const litesql::Database& db, const std::string& sourceTable,
                             const std::string& textColumn, const std::string& words) {
  return EstimateWords(db, sourceTable, textColumn, words).entries;
}

bool WordsEstimate::NarrowingPays() const {
  return entries / kWordsEntriesPerRowRead + candidates * kCandidateRowCost < rows;
}

WordsEstimate EstimateWords(const litesql::Database& db, const std::string& sourceTable,
                            const std::string& textColumn, const std::string& words) {
  WordsEstimate estimate;
  const litesql::Records sample =
      db.query("SELECT " + textColumn + " FROM " + sourceTable + " ORDER BY id_ DESC LIMIT " +
               NumberToText(kWordsSampleRows));
  if (sample.empty()) return estimate;
  std::vector<std::set<std::string>> sampleWords;
  for (const litesql::Record& row : sample) {
    std::set<std::string>& own = sampleWords.emplace_back();
    const std::string text = WordsOfText(row.at(0));
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find(' ', at), text.size());
      own.insert(text.substr(at, end - at));
      at = end + 1;
    }
  }
  int64_t holding = 0;
  int64_t rarest = static_cast<int64_t>(sample.size());
  for (size_t at = 0; at < words.size();) {
    const size_t end = std::min(words.find(' ', at), words.size());
    std::string word = words.substr(at, end - at);
    at = end + 1;
    const bool prefix = !word.empty() && word.back() == '*';
    if (prefix) word.pop_back();
    int64_t holdingWord = 0;
    for (const std::set<std::string>& own : sampleWords) {
      const auto found = own.lower_bound(word);
      if (found != own.end() && (prefix ? found->starts_with(word) : *found == word)) {
        ++holdingWord;
      }
    }
    holding += holdingWord;
    rarest = std::min(rarest, holdingWord);
  }
  const litesql::Records top = db.query("SELECT coalesce(max(id_), 0) FROM " + sourceTable);
  estimate.rows = std::stoll(top.at(0).at(0));
  const auto sampled = static_cast<int64_t>(sample.size());
  estimate.entries = holding * estimate.rows / sampled;
  estimate.candidates = rarest * estimate.rows / sampled;
  return estimate;
}

void RemakeWordsTable(const litesql::Database& db, const std::string& table) {
  db.execute("DROP TABLE IF EXISTS " + table);
  CreateWordsTable(db, table);
  if (TableExists(db, kWordsFillTable)) {
    db.execute(std::string("DELETE FROM ") + kWordsFillTable + " WHERE words_=?", {table});
  }
}

void AddWords(const litesql::Database& db, const std::string& table, int64_t rowId,
              std::string_view text) {
  db.execute("INSERT INTO " + table + "(docid, words) VALUES(?, ?)", {rowId, WordsOfText(text)});
}

}  // namespace velotrix::history
