/*
 * Builds the SELECT and count statements of a selection as text with ? placeholders, and collects
 * the values to bind in a separate list. The two must stay in step: condition values come first,
 * then the limit, then the offset, in the order their placeholders appear.
 */
#include "litesql/datasource.h"

namespace litesql::detail {
namespace {

void AddCondition(const Expr& expr, std::string& sql, std::vector<BindValue>& values) {
  // An always-true condition adds neither a WHERE nor values.
  if (expr.isTrue()) return;
  sql += " WHERE ";
  sql += expr.asString();
  for (const Value& value : expr.params()) values.push_back(value.view());
}

}  // namespace

std::string SelectSql(const RowSql& rowSql, const Expr& expr, const std::vector<Ordering>& order,
                      int limit, int offset, std::vector<BindValue>& values) {
  std::string sql = rowSql.select;
  AddCondition(expr, sql, values);
  sql += " ORDER BY ";
  if (order.empty()) {
    // Without a requested ordering the row id decides, which keeps limit and offset repeatable.
    sql += "id_";
  } else {
    for (size_t i = 0; i < order.size(); ++i) {
      if (i > 0) sql += ',';
      sql += order[i].field->fullName();
      sql += order[i].ascending ? " ASC" : " DESC";
    }
  }
  // SQLite takes OFFSET only after a LIMIT; -1 is no limit.
  if (limit != 0 || offset != 0) {
    sql += " LIMIT ?";
    // A limit of 0 means none: limit 0 with offset 3 binds -1 and then 3.
    values.push_back(BindValue::Integer(limit != 0 ? limit : -1));
  }
  if (offset != 0) {
    sql += " OFFSET ?";
    values.push_back(BindValue::Integer(offset));
  }
  return sql;
}

std::string CountSql(const RowSql& rowSql, const Expr& expr, std::vector<BindValue>& values) {
  std::string sql = "SELECT count(*) FROM " + rowSql.table;
  AddCondition(expr, sql, values);
  return sql;
}

}  // namespace litesql::detail
