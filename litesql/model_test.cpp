// Model test: a seeded random sequence of inserts, updates, deletes and transactions against the
// real database and a std::map, reopening the file and comparing at checkpoints.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <tuple>

#include "litesql/datasource.h"
#include "litesql/testing/test_db.h"
#include "litesql/testing/test_support.h"

namespace litesql {
namespace {

using TestDatabase::Note;
using TestDatabase::TestDB;

// The expected fields of one row. The defaults repeat those in TESTDB_NOTE_COLUMNS (true, 7, 0,
// empty text), since an insert may leave its Note untouched; the datetime column is not compared.
struct NoteModel {
  bool flag = true;
  int32_t count = 7;
  int64_t userid = 0;
  std::string text;
  friend bool operator==(const NoteModel&, const NoteModel&) = default;
};

class NoteStoreModel : public ::testing::TestWithParam<uint32_t> {
 protected:
  void Open() {
    // Closes the old connection before the next opens on the same file; the assignment alone would
    // build the new one first.
    db_.reset();
    db_ = std::make_unique<TestDB>("sqlite3", testing::ConnectionText(dir_.File("m.db")));
    if (db_->isNewFile()) db_->create();
    ASSERT_FALSE(db_->needsUpgrade());
  }
  std::string RandomText() {
    static const char* const kTexts[] = {"",
                                         "a",
                                         "o'brien",
                                         "50%",
                                         "\xD6\xD0\xCE\xC4",
                                         "x;y=z",
                                         "NULL",
                                         "long text long text long text"};
    return kTexts[random_() % std::size(kTexts)];
  }
  void Randomize(Note& note, NoteModel& model) {
    switch (random_() % 4) {
      case 0:
        model.flag = random_() % 2 == 0;
        note.flag = model.flag;
        break;
      case 1:
        model.count = static_cast<int32_t>(random_()) - 1000;
        note.count = model.count;
        break;
      case 2:
        // Reaches 4294967295 * 4 = 17179869180, so ids past 32 bits are stored too.
        model.userid = static_cast<int64_t>(random_()) * 4;
        note.userid = model.userid;
        break;
      default:
        model.text = RandomText();
        note.text = model.text;
    }
  }
  // Needs a non-empty model_, or the modulo divides by zero. The map's key order makes the pick
  // repeat for the same seed.
  int PickId() {
    auto it = model_.begin();
    std::advance(it, random_() % model_.size());
    return it->first;
  }
  void Step() {
    const uint32_t op = random_() % 10;
    // 0-3 insert, 4-7 update and 8-9 delete; an empty model forces an insert, so PickId has a row
    // to choose.
    if (op < 4 || model_.empty()) {
      Note note(*db_);
      NoteModel model;
      for (uint32_t n = random_() % 3; n > 0; --n) Randomize(note, model);
      note.update();
      // The id is read only after update(), which stores the new row.
      model_[note.id] = model;
    } else if (op < 8) {
      const int id = PickId();
      Note note = select<Note>(*db_, Note::Id == id).one();
      Randomize(note, model_[id]);
      note.update();
    } else {
      const int id = PickId();
      select<Note>(*db_, Note::Id == id).one().del();
      model_.erase(id);
    }
  }
  void Compare() {
    std::map<int, NoteModel> stored;
    for (const Note& note : select<Note>(*db_).all()) {
      stored[note.id] = NoteModel{note.flag, note.count, note.userid, note.text};
    }
    ASSERT_EQ(stored, model_) << "seed " << GetParam();
  }

  testing::TempDir dir_;
  // Declared after dir_ and so destroyed before it: the connection closes before the folder is
  // removed.
  std::unique_ptr<TestDB> db_;
  std::mt19937 random_{GetParam()};
  std::map<int, NoteModel> model_;
};

TEST_P(NoteStoreModel, MatchesTheModelAcrossReopens) {
  Open();
  for (int round = 0; round < 16; ++round) {
    // Most rounds run in a transaction (one sync each); some roll back.
    const bool inTransaction = round % 4 != 0;
    const bool rollBack = round % 5 == 3;
    const std::map<int, NoteModel> before = model_;
    // Round 8 is a multiple of 4 but rolls back, so it needs begin() too; rounds 0, 4 and 12 run
    // without a transaction.
    if (inTransaction || rollBack) db_->begin();
    for (int i = 0; i < 30; ++i) Step();
    if (rollBack) {
      db_->rollback();
      model_ = before;
    } else if (inTransaction) {
      db_->commit();
    }
    Compare();
    // Rounds 4, 9 and 14 reopen after any transaction has ended, so the second compare reads what
    // the file kept.
    if (round % 5 == 4) {
      Open();
      Compare();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, NoteStoreModel, ::testing::Values(1u, 7u, 2024u));

}  // namespace
}  // namespace litesql
