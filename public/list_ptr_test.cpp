/*
 * Checks CListPtr, a list of untyped pointers, against contents written out by hand and against
 * std::list. The pointers come from the fixture's P and are told apart by address alone; Contents
 * walks the list with its iterators where the whole order matters. The hand-written tests cover
 * empty lists, duplicates, insert positions and long-held iterators, and the random test mixes the
 * same operations.
 */
#include "public/list_ptr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <random>
#include <vector>

namespace velotrix {
namespace {

// Pointers into a fixed array: the list must never free or touch them.
class ListPtrTest : public ::testing::Test {
 protected:
  // `i` must be 0 to 7, the bounds of items_. One index gives one address throughout a test, so
  // pushing P(0) twice makes a real duplicate.
  void* P(int i) { return &items_[i]; }
  std::vector<void*> Contents(CListPtr& list) {
    std::vector<void*> out;
    for (CListPtr::iterator it = list.begin(); it != list.end(); ++it) out.push_back(*it);
    return out;
  }

  int items_[8] = {};
};

TEST_F(ListPtrTest, EmptyListGivesNullAndIgnoresPops) {
  CListPtr list;
  EXPECT_EQ(nullptr, list.Front());
  EXPECT_EQ(nullptr, list.Back());
  list.PopFront();
  list.PopBack();
  // Find gives end() for a missing value, so Erase must accept end(): the random test erases by
  // Find without checking first.
  list.Erase(list.end());
  EXPECT_EQ(0, list.GetCount());
  EXPECT_TRUE(list.begin() == list.end());
}

TEST_F(ListPtrTest, PushBackThenPopFrontIsFirstInFirstOut) {
  CListPtr list;
  list.PushBack(P(0));
  list.PushBack(P(1));
  list.PushBack(P(2));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(P(i), list.Front());
    list.PopFront();
  }
  EXPECT_EQ(0, list.GetCount());
}

TEST_F(ListPtrTest, RemoveTakesOnlyTheFirstOfDuplicatesAndIgnoresStrangers) {
  CListPtr list;
  list.PushBack(P(0));
  list.PushBack(P(1));
  list.PushBack(P(0));
  list.Remove(P(5));
  EXPECT_EQ(3, list.GetCount());
  list.Remove(P(0));
  // The order shows which duplicate went: removing the last P(0) instead would leave P(0), P(1).
  EXPECT_EQ((std::vector<void*>{P(1), P(0)}), Contents(list));
  EXPECT_TRUE(list.Find(P(5)) == list.end());
}

TEST_F(ListPtrTest, InsertGoesInFrontOfItsIteratorOrAtTheBackForEnd) {
  CListPtr list;
  list.Insert(list.end(), P(2));
  list.Insert(list.begin(), P(0));
  list.Insert(list.Find(P(2)), P(1));
  list.Insert(list.end(), P(3));
  EXPECT_EQ((std::vector<void*>{P(0), P(1), P(2), P(3)}), Contents(list));
  EXPECT_EQ(P(0), list.Front());
  EXPECT_EQ(P(3), list.Back());
}

TEST_F(ListPtrTest, IteratorSurvivesInsertsAndErasesAroundIt) {
  CListPtr list;
  for (int i = 0; i < 4; ++i) list.PushBack(P(i));
  // Held across all the changes below: 0 1 2 3, then 0 1 2, 0 1 2 5, 0 2 5 and 0 2 5 6.
  CListPtr::iterator at2 = list.Find(P(2));
  list.Erase(list.Find(P(3)));    // its successor
  list.Insert(list.end(), P(5));  // becomes its successor
  list.Erase(list.Find(P(1)));    // its predecessor
  list.Insert(list.end(), P(6));
  EXPECT_EQ(P(2), *at2);
  // Erasing through the old iterator also tests its links: P(0) and P(5) must end up as
  // neighbours.
  list.Erase(at2);
  EXPECT_EQ((std::vector<void*>{P(0), P(5), P(6)}), Contents(list));
}

// Random operations against std::list; the seed is fixed and printed on failure.
TEST_F(ListPtrTest, RandomOperationsMatchStdList) {
  const unsigned seed = 20240611;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  CListPtr list;
  std::list<void*> model;
  for (int step = 0; step < 5000; ++step) {
    // Only eight values, so duplicates and successful searches are frequent.
    void* value = P(rng() % 8);
    switch (rng() % 7) {
      case 0:
        list.PushFront(value);
        model.push_front(value);
        break;
      case 1:
        list.PushBack(value);
        model.push_back(value);
        break;
      case 2:
        list.PopFront();
        // Popping an empty std::list is undefined, whereas CListPtr must ignore it; hence the
        // check on the model's side only.
        if (!model.empty()) model.pop_front();
        break;
      case 3:
        list.PopBack();
        if (!model.empty()) model.pop_back();
        break;
      case 4: {
        list.Remove(value);
        auto it = std::find(model.begin(), model.end(), value);
        if (it != model.end()) model.erase(it);
        break;
      }
      case 5: {
        list.Insert(list.Find(value), P(7));
        // When `value` is missing, both searches give the end and P(7) is appended to both lists.
        model.insert(std::find(model.begin(), model.end(), value), P(7));
        break;
      }
      case 6: {
        list.Erase(list.Find(value));
        auto it = std::find(model.begin(), model.end(), value);
        if (it != model.end()) model.erase(it);
        break;
      }
    }
    // Each step compares only the count and both ends; the order in between is compared once,
    // after the loop.
    ASSERT_EQ(static_cast<int>(model.size()), list.GetCount()) << "step " << step;
    ASSERT_EQ(model.empty() ? nullptr : model.front(), list.Front());
    ASSERT_EQ(model.empty() ? nullptr : model.back(), list.Back());
  }
  EXPECT_EQ(std::vector<void*>(model.begin(), model.end()), Contents(list));
}

TEST_F(ListPtrTest, DestroyingAFullListFreesOnlyItsNodes) {
  // Stack objects: freeing them would be caught by the address sanitizer build.
  auto list = std::make_unique<CListPtr>();
  for (int i = 0; i < 8; ++i) list->PushBack(P(i));
  list.reset();
  items_[7] = 1;
  EXPECT_EQ(1, items_[7]);
}

}  // namespace
}  // namespace velotrix
