/*
 * Builds SQL conditions as text with ? placeholders, next to a list of the values they take.
 * Comparisons form the leaves; And, Or and Not wrap the text of their operands in parentheses and
 * carry the values along. Text and values are both joined left before right, so the nth value
 * belongs to the nth placeholder.
 */
#include "litesql/expr.h"

namespace litesql {
namespace {

std::string Comparison(const FieldType& field, std::string_view op) {
  std::string sql = field.fullName();
  sql += ' ';
  sql += op;
  sql += " ?";
  return sql;
}

Params Concat(const Params& left, const Params& right) {
  Params all;
  all.reserve(left.size() + right.size());
  all.insert(all.end(), left.begin(), left.end());
  all.insert(all.end(), right.begin(), right.end());
  return all;
}

}  // namespace

Eq::Eq(const FieldType& field, Value value) : Expr(Comparison(field, "="), {std::move(value)}) {}
NotEq::NotEq(const FieldType& field, Value value)
    : Expr(Comparison(field, "<>"), {std::move(value)}) {}
Lt::Lt(const FieldType& field, Value value) : Expr(Comparison(field, "<"), {std::move(value)}) {}
LtEq::LtEq(const FieldType& field, Value value)
    : Expr(Comparison(field, "<="), {std::move(value)}) {}
Gt::Gt(const FieldType& field, Value value) : Expr(Comparison(field, ">"), {std::move(value)}) {}
GtEq::GtEq(const FieldType& field, Value value)
    : Expr(Comparison(field, ">="), {std::move(value)}) {}

// An escape is bound as a second value after the pattern, giving LIKE ? ESCAPE ?; an empty one
// leaves the clause out.
Like::Like(const FieldType& field, Value pattern, std::string_view escape)
    : Expr(Comparison(field, "LIKE") + (escape.empty() ? "" : " ESCAPE ?"),
           escape.empty() ? Params{std::move(pattern)}
                          : Params{std::move(pattern), Value(std::string(escape))}) {}

// An always-true side adds nothing, so the other side is taken over unchanged, without
// parentheses.
And::And(const Expr& left, const Expr& right)
    : Expr(left.isTrue() || right.isTrue()
               ? (left.isTrue() ? right : left)
               : Make("(" + left.asString() + ") AND (" + right.asString() + ")",
                      Concat(left.params(), right.params()))) {}

// One always-true side makes the whole condition true. The other side's values go with its text,
// as no placeholder would be left for them.
Or::Or(const Expr& left, const Expr& right)
    : Expr(left.isTrue() || right.isTrue()
               ? Expr()
               : Make("(" + left.asString() + ") OR (" + right.asString() + ")",
                      Concat(left.params(), right.params()))) {}

// The parentheses make NOT cover a whole AND or OR and not just its first part.
Not::Not(const Expr& operand) : Expr(Make("NOT (" + operand.asString() + ")", operand.params())) {}

}  // namespace litesql
