// The exceptions of the ORM layer, with litesql's names and texts. Only litesql/ throws; the
// database access objects catch `litesql::Except` in one helper. Plain values; no threading rule.
#pragma once

#include <exception>
#include <string>

namespace litesql {

// Base of every error of the layer; what() is the whole text ("SQLError: no such table: x").
class Except : public std::exception {
 public:
  explicit Except(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A statement failed; the text is "SQLError: " and SQLite's message.
class SQLError : public Except {
 public:
  explicit SQLError(const std::string& message) : Except("SQLError: " + message) {}
};

// The database could not be opened or configured; the text is "DatabaseError: " and the reason.
class DatabaseError : public Except {
 public:
  explicit DatabaseError(const std::string& message) : Except("DatabaseError: " + message) {}
};

// A selection that must yield a row (`DataSource::one`) yielded none.
class NotFound : public Except {
 public:
  explicit NotFound(const std::string& message = "") : Except("NotFound: " + message) {}
};

}  // namespace litesql
