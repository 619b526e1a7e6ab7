// Conditions of selections and deletes. An expression is SQL text with "?" placeholders plus the
// values bound to them, in order; no value is ever pasted into the text. Plain values; no threading
// rule.
//
//   select<ChatMsg>(db, ChatMsg::FromUid == "42" && RawExpr("DateTime(Clienttime_)>=DateTime(?)",
//                                                         {since}))
//   renders "(ChatMsg_.fromuid_ = ?) AND (DateTime(Clienttime_)>=DateTime(?))" with ("42", since).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "litesql/field.h"
#include "litesql/value.h"

namespace litesql {

class Expr {
 public:
  // The always-true condition: a selection or delete with it has no WHERE clause.
  Expr() = default;

  bool isTrue() const { return isTrue_; }
  // The SQL text; "1" for the always-true condition.
  const std::string& asString() const { return sql_; }
  const Params& params() const { return params_; }

 protected:
  Expr(std::string sql, Params params)
      : isTrue_(false), sql_(std::move(sql)), params_(std::move(params)) {}
  static Expr Make(std::string sql, Params params) {
    return Expr(std::move(sql), std::move(params));
  }

 private:
  bool isTrue_ = true;
  std::string sql_ = "1";
  Params params_;
};

// SQL text written by the caller, with "?" for each value in `params`.
class RawExpr : public Expr {
 public:
  explicit RawExpr(std::string sql, Params params = {}) : Expr(std::move(sql), std::move(params)) {}
};

// Comparisons of a column with a value: "table.column <op> ?".
class Eq : public Expr {
 public:
  Eq(const FieldType& field, Value value);
};
class NotEq : public Expr {
 public:
  NotEq(const FieldType& field, Value value);
};
class Lt : public Expr {
 public:
  Lt(const FieldType& field, Value value);
};
class LtEq : public Expr {
 public:
  LtEq(const FieldType& field, Value value);
};
class Gt : public Expr {
 public:
  Gt(const FieldType& field, Value value);
};
class GtEq : public Expr {
 public:
  GtEq(const FieldType& field, Value value);
};

// "table.column LIKE ?" and, with an escape character, "... ESCAPE ?". The pattern is bound as it
// is: its % and _ are wildcards unless escaped with the escape character.
class Like : public Expr {
 public:
  Like(const FieldType& field, Value pattern, std::string_view escape = {});
};

// "(a) AND (b)"; the always-true operand drops out.
class And : public Expr {
 public:
  And(const Expr& left, const Expr& right);
};
// "(a) OR (b)"; an always-true operand makes the whole always true.
class Or : public Expr {
 public:
  Or(const Expr& left, const Expr& right);
};
// "NOT (a)".
class Not : public Expr {
 public:
  explicit Not(const Expr& operand);
};

inline Expr operator&&(const Expr& left, const Expr& right) { return And(left, right); }
inline Expr operator||(const Expr& left, const Expr& right) { return Or(left, right); }
inline Expr operator!(const Expr& operand) { return Not(operand); }

inline Expr operator==(const FieldType& field, const Value& value) { return Eq(field, value); }
inline Expr operator!=(const FieldType& field, const Value& value) { return NotEq(field, value); }
inline Expr operator<(const FieldType& field, const Value& value) { return Lt(field, value); }
inline Expr operator<=(const FieldType& field, const Value& value) { return LtEq(field, value); }
inline Expr operator>(const FieldType& field, const Value& value) { return Gt(field, value); }
inline Expr operator>=(const FieldType& field, const Value& value) { return GtEq(field, value); }

}  // namespace litesql
