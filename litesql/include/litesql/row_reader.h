// A read-only view of the current result row of a running statement, handed to row builders while
// the connection's lock is held. Valid only inside the callback that receives it.
#pragma once

#include <cstdint>
#include <string_view>

struct sqlite3_stmt;

namespace litesql {

class RowReader {
 public:
  explicit RowReader(sqlite3_stmt* statement) : statement_(statement) {}

  int columnCount() const;
  bool isNull(int column) const;
  // True when SQLite holds the column as an integer (its text form is then its decimal digits).
  bool isInteger(int column) const;
  int64_t getInteger(int column) const;
  // The column's text; empty for NULL. Valid until the next call on this reader.
  std::string_view getText(int column) const;

 private:
  sqlite3_stmt* const statement_;  // borrowed from the backend for one row
};

}  // namespace litesql
