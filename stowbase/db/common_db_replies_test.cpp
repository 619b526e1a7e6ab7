/*
 * Checks the auto replies and quick replies that access_ keeps in common.db, with links_ standing
 * in for the program around it. The tests set links_ first, since its language and its two reply
 * switches decide whether an account without rows is given defaults and in which language. They
 * then load, replace or update lists and compare both the returned records and the rows left in
 * the table. Reopen separates what reached the file from what was only in memory. FailInsertsWhere
 * makes one chosen insert fail, to show that a list changes as a whole or not at all.
 */
#include <gtest/gtest.h>

#include "db/common_db_access.h"
#include "stowbase/testing/settings_db_test_support.h"

namespace velotrix {
namespace {

using CommonDatabase::BusyReplySet;
using CommonDatabase::QuickReplySet;
using testing::CommonDBTest;
using testing::RowCount;

// Records that carry account 0 are expected to end up under this id too, while 2002 serves below
// as an account that is not signed in.
constexpr int32_t kSignedIn = 1001;  // the fake links' signed-in account

// Keeps the order of the list, so a comparison also checks the order in which the replies came
// back.
std::vector<std::string> Texts(const std::vector<AutoReplyRecord>& replies) {
  std::vector<std::string> texts;
  for (const AutoReplyRecord& reply : replies) texts.push_back(reply.text);
  return texts;
}

// Keeps the index as the key, so a comparison shows which text won an index as well as which texts
// exist.
std::map<int32_t, std::string> Texts(const std::map<int32_t, QuickReplyRecord>& replies) {
  std::map<int32_t, std::string> texts;
  for (const auto& [index, reply] : replies) texts[index] = reply.text;
  return texts;
}

// ---- auto replies ----

TEST_F(CommonDBTest, AutoReplyDefaultsInEnglish) {
  // Must be set before the first load, because that load writes the defaults in the language of
  // the moment and later loads read the stored rows.
  links_->language = 1033;
  std::vector<AutoReplyRecord> replies;
  ASSERT_TRUE(access_->LoadAutoReplies(kSignedIn, replies));
  EXPECT_EQ(Texts(replies),
            (std::vector<std::string>{"I am away now,I will contact you later.",
                                      "I am working now,Please do not disturb.",
                                      "I am eating now,I will contact you when I get back."}));
  ASSERT_EQ(replies.size(), 3u);
  // Indexes count from 1 while the loop counts from 0: the entry at i = 0 has index 1 and is the
  // only one in use.
  for (size_t i = 0; i < replies.size(); ++i) {
    EXPECT_EQ(replies[i].index, static_cast<int32_t>(i + 1));
    EXPECT_EQ(replies[i].inUse, i == 0);
    EXPECT_EQ(replies[i].userID, kSignedIn);
  }
  // The second load must find the stored rows. If it filled in defaults again, the table would
  // hold 6 rows instead of 3.
  ASSERT_TRUE(access_->LoadAutoReplies(kSignedIn, replies));
  EXPECT_EQ(RowCount<BusyReplySet>(Db()), 3);
}

TEST_F(CommonDBTest, AutoReplyDefaultsInChinese) {
  AutoReplyRecord reply;
  // Nothing was loaded before, so this call has to bring about the defaults itself and then pick
  // the one in use. The language is left as the fixture sets it.
  ASSERT_TRUE(access_->GetCurrentAutoReply(kSignedIn, reply));
  EXPECT_EQ(reply.index, 1);
  EXPECT_TRUE(reply.inUse);
  EXPECT_EQ(reply.text,
            "\xE6\x82\xA8\xE5\xA5\xBD\xEF\xBC\x8C\xE6\x88\x91\xE7\x8E\xB0\xE5\x9C\xA8\xE6\x9C\x89"
            "\xE4\xBA\x8B\xE4\xB8\x8D\xE5\x9C\xA8\xEF\xBC\x8C\xE4\xB8\x80\xE4\xBC\x9A\xE5\x84\xBF"
            "\xE5\x86\x8D\xE5\x92\x8C\xE6\x82\xA8\xE8\x81\x94\xE7\xB3\xBB\xE3\x80\x82");
  std::vector<AutoReplyRecord> replies;
  ASSERT_TRUE(access_->LoadAutoReplies(kSignedIn, replies));
  EXPECT_EQ(Texts(replies)[1],
            "\xE5\xB7\xA5\xE4\xBD\x9C\xE4\xB8\xAD\xEF\xBC\x8C\xE8\xAF\xB7\xE5\x8B\xBF"
            "\xE6\x89\x93\xE6\x90\x85\xE3\x80\x82");  // 工作中，请勿打搅。
}

TEST_F(CommonDBTest, NoAutoReplyDefaultsWhenSwitchedOffOrLanguageUnknown) {
  links_->busyAutoReply = false;
  // The entry put in beforehand shows that a load which finds no rows and gives no defaults
  // succeeds and leaves the caller's list as it was.
  std::vector<AutoReplyRecord> replies{{1, 1, "mine", true}};
  ASSERT_TRUE(access_->LoadAutoReplies(kSignedIn, replies));
  EXPECT_EQ(replies.size(), 1u);
  links_->language = 1041;
  // With no reply to return, the call still reports success and does not touch the record, so
  // "kept" stays.
  AutoReplyRecord reply{0, 9, "kept", false};
  ASSERT_TRUE(access_->GetCurrentAutoReply(kSignedIn, reply));
  EXPECT_EQ(reply.text, "kept");
  EXPECT_EQ(RowCount<BusyReplySet>(Db()), 0);
}

// An account whose replies are all out of use gets no defaults appended to them.
TEST_F(CommonDBTest, CurrentReplyOfAListWithoutOneInUseAppendsNothing) {
  // With no entry in use, the current reply falls back to the first one, "four", with its flag
  // still false. The count of 2 below proves that defaults depend on the account having no rows,
  // not on a missing in-use entry.
  ASSERT_TRUE(
      access_->ReplaceAutoReplies({{kSignedIn, 4, "four", false}, {kSignedIn, 5, "five", false}}));
  AutoReplyRecord reply;
  ASSERT_TRUE(access_->GetCurrentAutoReply(kSignedIn, reply));
  EXPECT_EQ(reply.text, "four");
  EXPECT_FALSE(reply.inUse);
  EXPECT_EQ(RowCount<BusyReplySet>(Db()), 2);
}

// Defaults asked for by another account's load go to that account, not the signed-in one.
TEST_F(CommonDBTest, AutoReplyDefaultsGoToTheAccountTheCallerNames) {
  std::vector<AutoReplyRecord> replies;
  // Account 2002 differs from the signed-in one, so the two counts below tell whether the rows
  // follow the argument or the signed-in account.
  ASSERT_TRUE(access_->LoadAutoReplies(2002, replies));
  EXPECT_EQ(replies.size(), 3u);
  EXPECT_EQ(RowCount<BusyReplySet>(Db(), BusyReplySet::Userid == 2002), 3);
  EXPECT_EQ(RowCount<BusyReplySet>(Db(), BusyReplySet::Userid == kSignedIn), 0);
}

TEST_F(CommonDBTest, ReplacedAutoRepliesSurviveRestart) {
  std::vector<AutoReplyRecord> replies;
  // Stores the three defaults first, so that the replace has old rows to remove: 2 rows must
  // remain at the end, not 5.
  ASSERT_TRUE(access_->LoadAutoReplies(kSignedIn, replies));
  // A new item carries no account yet: it is written for the signed-in account all the same.
  ASSERT_TRUE(
      access_->ReplaceAutoReplies({{kSignedIn, 1, "back soon", false}, {0, 2, "lunch", true}}));
  Reopen();
  // Emptied so that the comparison sees only what this load brings from the reopened file.
  replies.clear();
  ASSERT_TRUE(access_->LoadAutoReplies(kSignedIn, replies));
  EXPECT_EQ(Texts(replies), (std::vector<std::string>{"back soon", "lunch"}));
  AutoReplyRecord current;
  ASSERT_TRUE(access_->GetCurrentAutoReply(kSignedIn, current));
  EXPECT_EQ(current.text, "lunch");
  EXPECT_EQ(RowCount<BusyReplySet>(Db()), 2);
  // An empty list names no account, yet it still clears the signed-in account's replies.
  ASSERT_TRUE(access_->ReplaceAutoReplies({}));
  EXPECT_EQ(RowCount<BusyReplySet>(Db()), 0);
}

// A replace that fails half way leaves the account its whole old list.
TEST_F(CommonDBTest, FailedReplaceKeepsTheOldAutoReplies) {
  std::vector<AutoReplyRecord> replies;
  ASSERT_TRUE(access_->LoadAutoReplies(kSignedIn, replies));
  // Item 13 stands last in the new list, so the old rows are gone and items 11 and 12 are written
  // when the failure comes. All of that has to be undone.
  testing::FailInsertsWhere(Db(), "BusyReplySet_", "busyReplyIndex_", 13);
  EXPECT_FALSE(access_->ReplaceAutoReplies(
      {{kSignedIn, 11, "a", true}, {kSignedIn, 12, "b", false}, {kSignedIn, 13, "c", false}}));
  std::vector<AutoReplyRecord> after;
  ASSERT_TRUE(access_->LoadAutoReplies(kSignedIn, after));
  EXPECT_EQ(Texts(after), Texts(replies));
}

// Updating writes the items back after deleting them, so the user's replies are kept.
TEST_F(CommonDBTest, UpdatedAutoRepliesAreStored) {
  ASSERT_TRUE(
      access_->ReplaceAutoReplies({{kSignedIn, 1, "one", true}, {kSignedIn, 2, "two", false}}));
  // Item 2 equals its stored row, which is removed and written back. Item 3 is new, and item 1 is
  // not named and so stays. The result is three rows, with no second copy of item 2.
  ASSERT_TRUE(
      access_->UpdateAutoReplies({{kSignedIn, 2, "two", false}, {kSignedIn, 3, "three", false}}));
  std::vector<AutoReplyRecord> replies;
  ASSERT_TRUE(access_->LoadAutoReplies(kSignedIn, replies));
  EXPECT_EQ(Texts(replies), (std::vector<std::string>{"one", "two", "three"}));
  // An item differing in its in-use flag removes nothing and is added.
  ASSERT_TRUE(access_->UpdateAutoReplies({{kSignedIn, 1, "one", false}}));
  EXPECT_EQ(RowCount<BusyReplySet>(Db(), BusyReplySet::BusyReplyIndex == 1), 2);
}

TEST_F(CommonDBTest, FailedUpdateLosesNoAutoReply) {
  ASSERT_TRUE(
      access_->ReplaceAutoReplies({{kSignedIn, 1, "one", true}, {kSignedIn, 2, "two", false}}));
  // Set up after the first two rows are stored, since it would otherwise stop the insert of item 2
  // there. The update then fails between deleting the old rows and finishing the new ones.
  testing::FailInsertsWhere(Db(), "BusyReplySet_", "busyReplyIndex_", 2);
  EXPECT_FALSE(
      access_->UpdateAutoReplies({{kSignedIn, 1, "one", true}, {kSignedIn, 2, "two", false}}));
  std::vector<AutoReplyRecord> replies;
  ASSERT_TRUE(access_->LoadAutoReplies(kSignedIn, replies));
  EXPECT_EQ(Texts(replies), (std::vector<std::string>{"one", "two"}));
}

// ---- quick replies ----

TEST_F(CommonDBTest, QuickReplyDefaultsAreGivenOnce) {
  std::map<int32_t, QuickReplyRecord> replies;
  ASSERT_TRUE(access_->LoadQuickReplies(kSignedIn, replies));
  // Must hold before the lookups below, because operator[] on a map would add an empty entry for a
  // missing index.
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[1].text, "OK\xEF\xBC\x8C\xE6\xB2\xA1\xE9\x97\xAE\xE9\xA2\x98\xE3\x80\x82");
  // The size counts bytes: 2 for "OK" and 3 for each of the 5 characters after it, 2 + 15 = 17.
  EXPECT_EQ(replies[1].text.size(), 17u);
  EXPECT_EQ(replies[4].userID, kSignedIn);
  // Giving the defaults switches quickReply off through the links, exactly once. This is what
  // makes them a one-time gift.
  EXPECT_FALSE(links_->quickReply);
  EXPECT_EQ(links_->quickReplyClears, 1);

  // With the switch off, a list the user emptied stays empty at the next load.
  ASSERT_TRUE(access_->ReplaceQuickReplies({}));
  replies.clear();
  ASSERT_TRUE(access_->LoadQuickReplies(kSignedIn, replies));
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(RowCount<QuickReplySet>(Db()), 0);
}

TEST_F(CommonDBTest, QuickReplyDefaultsInEnglishAndNoneForOtherLanguages) {
  links_->language = 1033;
  std::map<int32_t, QuickReplyRecord> replies;
  ASSERT_TRUE(access_->LoadQuickReplies(kSignedIn, replies));
  EXPECT_EQ(Texts(replies),
            (std::map<int32_t, std::string>{{1, "OK,No problem."},
                                            {2, "I know,Thank you."},
                                            {3, "Busy now,for a while and contact you."},
                                            {4, "So late,still working overtime,hard!"}}));
  links_->language = 1041;
  // The first load switched this off, so it is set again to let the language alone decide. The
  // switch is used up below although language 1041 has no defaults to give.
  links_->quickReply = true;
  replies.clear();
  ASSERT_TRUE(access_->LoadQuickReplies(2002, replies));
  EXPECT_TRUE(replies.empty());
  EXPECT_FALSE(links_->quickReply);
}

// Defaults asked for another account go to that account: the signed-in one never holds two full
// sets.
TEST_F(CommonDBTest, QuickReplyDefaultsGoToTheAccountTheCallerNames) {
  std::map<int32_t, QuickReplyRecord> replies;
  ASSERT_TRUE(access_->LoadQuickReplies(kSignedIn, replies));
  // Without this the load for 2002 would find the switch already off and give nothing.
  links_->quickReply = true;
  std::map<int32_t, QuickReplyRecord> other;
  ASSERT_TRUE(access_->LoadQuickReplies(2002, other));
  EXPECT_EQ(other.size(), 4u);
  EXPECT_EQ(RowCount<QuickReplySet>(Db(), QuickReplySet::Userid == kSignedIn), 4);
  EXPECT_EQ(RowCount<QuickReplySet>(Db(), QuickReplySet::Userid == 2002), 4);
}

TEST_F(CommonDBTest, LaterQuickReplyOfAnIndexWins) {
  ASSERT_TRUE(access_->ReplaceQuickReplies({{kSignedIn, 2, "first"}, {kSignedIn, 2, "second"}}));
  // Index 7 is not stored, so its survival shows that a load merges into the caller's map and does
  // not clear it.
  std::map<int32_t, QuickReplyRecord> replies{{7, {kSignedIn, 7, "kept"}}};
  ASSERT_TRUE(access_->LoadQuickReplies(kSignedIn, replies));
  EXPECT_EQ(Texts(replies), (std::map<int32_t, std::string>{{2, "second"}, {7, "kept"}}));
}

TEST_F(CommonDBTest, QuickRepliesChangeSurvivesRestart) {
  std::map<int32_t, QuickReplyRecord> replies;
  // Uses up the one-time defaults, so the replies compared after Reopen can only come from the two
  // writes below.
  ASSERT_TRUE(access_->LoadQuickReplies(kSignedIn, replies));
  ASSERT_TRUE(access_->ReplaceQuickReplies({{0, 1, "yes"}, {kSignedIn, 2, "no"}}));
  // After the replace the table holds 1 and 2. The update rewrites the equal item 2 and adds 3,
  // while item 1, which it does not name, stays: 3 rows.
  ASSERT_TRUE(access_->UpdateQuickReplies({{kSignedIn, 2, "no"}, {kSignedIn, 3, "maybe"}}));
  Reopen();
  replies.clear();
  ASSERT_TRUE(access_->LoadQuickReplies(kSignedIn, replies));
  EXPECT_EQ(Texts(replies), (std::map<int32_t, std::string>{{1, "yes"}, {2, "no"}, {3, "maybe"}}));
  EXPECT_EQ(RowCount<QuickReplySet>(Db()), 3);
}

TEST_F(CommonDBTest, FailedQuickReplyWritesKeepTheOldList) {
  ASSERT_TRUE(access_->ReplaceQuickReplies({{kSignedIn, 1, "one"}, {kSignedIn, 2, "two"}}));
  testing::FailInsertsWhere(Db(), "QuickReplySet_", "quickReplyIndex_", 2);
  // Item 1 would already be written as "uno" when item 2 fails, so finding "one" afterwards proves
  // that the earlier steps were undone too.
  EXPECT_FALSE(access_->ReplaceQuickReplies({{kSignedIn, 1, "uno"}, {kSignedIn, 2, "dos"}}));
  EXPECT_FALSE(access_->UpdateQuickReplies({{kSignedIn, 1, "one"}, {kSignedIn, 2, "two"}}));
  std::map<int32_t, QuickReplyRecord> replies;
  // No load has used up the quickReply switch yet. The stored rows alone keep defaults from being
  // added here.
  ASSERT_TRUE(access_->LoadQuickReplies(kSignedIn, replies));
  EXPECT_EQ(Texts(replies), (std::map<int32_t, std::string>{{1, "one"}, {2, "two"}}));
}

}  // namespace
}  // namespace velotrix
