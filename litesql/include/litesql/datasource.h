// Selections of row objects: select<T>(db, condition) with orderings, limit and offset, then all(),
// one() or count(). A selection without an ordering returns rows in row-id order. Built and used by
// one thread; the statement runs under the connection's lock.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "litesql/database.h"
#include "litesql/except.h"
#include "litesql/expr.h"
#include "litesql/persistent.h"

namespace litesql {
namespace detail {

struct Ordering {
  const FieldType* field;
  bool ascending;
};

// "SELECT <columns> FROM T [WHERE ...] ORDER BY ... [LIMIT ? [OFFSET ?]]", or the count of the
// rows. A limit of 0 means none and an offset of 0 none; an offset alone still skips rows.
std::string SelectSql(const RowSql& rowSql, const Expr& expr, const std::vector<Ordering>& order,
                      int limit, int offset, std::vector<BindValue>& values);
std::string CountSql(const RowSql& rowSql, const Expr& expr, std::vector<BindValue>& values);

// Objects built in place in fixed blocks: adding one never moves the others.
template <class T>
class Chunks {
 public:
  // Blocks of about 32 KiB: small enough for the heap, so a selection of one row stays cheap.
  static constexpr size_t kPerChunk = sizeof(T) < 32768 ? 32768 / sizeof(T) : 1;
  Chunks() = default;
  Chunks(const Chunks&) = delete;
  Chunks& operator=(const Chunks&) = delete;
  ~Chunks() { clear(); }

  template <class... Args>
  void emplace(Args&&... args) {
    if (size_ % kPerChunk == 0) chunks_.push_back(std::make_unique<Slot[]>(kPerChunk));
    new (&chunks_.back()[size_ % kPerChunk]) T(std::forward<Args>(args)...);
    ++size_;
  }
  // Moves every object, in order, into a vector of exactly their number.
  std::vector<T> take() {
    std::vector<T> out;
    out.reserve(size_);
    for (size_t i = 0; i < size_; ++i) out.push_back(std::move(at(i)));
    clear();
    return out;
  }

 private:
  struct alignas(T) Slot {
    unsigned char bytes[sizeof(T)];
  };
  T& at(size_t i) {
    return *std::launder(reinterpret_cast<T*>(&chunks_[i / kPerChunk][i % kPerChunk]));
  }
  void clear() {
    for (size_t i = 0; i < size_; ++i) at(i).~T();
    size_ = 0;
    chunks_.clear();
  }

  std::vector<std::unique_ptr<Slot[]>> chunks_;
  size_t size_ = 0;
};

}  // namespace detail

template <class T>
class DataSource {
 public:
  DataSource(const Database& database, Expr expr) : db_(&database), expr_(std::move(expr)) {}

  // Adds an ordering column; the first added orders first.
  DataSource& orderBy(const FieldType& field, bool ascending = true) {
    order_.push_back({&field, ascending});
    return *this;
  }
  // At most `count` rows (0: no limit), after skipping `count` rows (0: none).
  DataSource& limit(int count) {
    limit_ = count;
    return *this;
  }
  DataSource& offset(int count) {
    offset_ = count;
    return *this;
  }

  // Every matching row as a row object.
  std::vector<T> all() const {
    std::vector<BindValue> values;
    const std::string sql =
        detail::SelectSql(T::rowSql__(), expr_, order_, limit_, offset_, values);
    // Row objects are large: built in place in chunks and moved once into a vector of the right
    // size, they are not moved again and again as a growing vector would move them.
    detail::Chunks<T> built;
    const Database& database = *db_;
    const RowCallback build = [&built, &database](const RowReader& row) {
      built.emplace(database, row);
    };
    db_->runStatement(sql, values, &build);
    return built.take();
  }

  // The first matching row; throws NotFound when there is none.
  T one() const {
    DataSource first = *this;
    if (first.limit_ == 0) first.limit_ = 1;
    std::vector<T> rows = first.all();
    if (rows.empty()) throw NotFound("no row of " + std::string(T::table__));
    return std::move(rows.front());
  }

  // The number of matching rows, counted by the database (orderings, limit and offset play no
  // part).
  int count() const {
    std::vector<BindValue> values;
    const std::string sql = detail::CountSql(T::rowSql__(), expr_, values);
    int total = 0;
    const RowCallback read = [&total](const RowReader& row) { convert::FromColumn(row, 0, total); };
    db_->runStatement(sql, values, &read);
    return total;
  }

  const Expr& expr() const { return expr_; }

 private:
  const Database* db_;  // not owned; outlives the selection
  Expr expr_;
  std::vector<detail::Ordering> order_;
  int limit_ = 0;
  int offset_ = 0;
};

template <class T>
DataSource<T> select(const Database& database, const Expr& expr = Expr()) {
  return DataSource<T>(database, expr);
}

}  // namespace litesql
