// A small database declared with the row-class macro, for the tests of litesql itself: one table of
// every field kind and one with a UNIQUE ... ON CONFLICT IGNORE column.
#pragma once

#include <string>
#include <vector>

#include "litesql/database.h"
#include "litesql/persistent.h"

#define TESTDB_NOTE_COLUMNS(X)                           \
  X(flag, Flag, boolean, true, litesql::ColumnOptions()) \
  X(count, Count, integer, 7, litesql::ColumnOptions())  \
  X(userid, Userid, bigint, 0, litesql::ColumnOptions()) \
  X(text, Text, string, 0, litesql::ColumnOptions())     \
  X(when, When, datetime, 0, litesql::ColumnOptions())

#define TESTDB_MSG_COLUMNS(X)                                                          \
  X(msgGuid, MsgGuid, string, 0, litesql::ColumnOptions(" UNIQUE ON CONFLICT IGNORE")) \
  X(body, Body, string, 0, litesql::ColumnOptions())

namespace TestDatabase {

class Note : public litesql::Persistent {
  LITESQL_ROW_CLASS(Note, TESTDB_NOTE_COLUMNS)
};

class Msg : public litesql::Persistent {
  LITESQL_ROW_CLASS(Msg, TESTDB_MSG_COLUMNS)
};

class TestDB : public litesql::Database {
 public:
  TestDB(std::string backendType, std::string connInfo, litesql::OpenOptions options = {})
      : litesql::Database(std::move(backendType), std::move(connInfo), options) {}
  std::vector<SchemaItem> getSchema() const override {
    return litesql::ComposeSchemaOf<Note, Msg>(backend());
  }
};

}  // namespace TestDatabase
