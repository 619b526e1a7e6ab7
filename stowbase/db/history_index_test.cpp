// The history files: write-ahead logging, and the history queries that read through the indexes and
// the word table give exactly the rows, in exactly the order, of the plain statements they replace
// (kept here as the reference), over a generated history: Chinese, English in mixed case, "%", "_",
// "/", quotes, characters beyond the BMP, equal client times, time texts with a zone offset,
// invalid ones, and the words of a table filled after open, by inserts, and past deleted rows
// whose ids came back; and at every state of that fill (not started, partway, across a reopen,
// done).
#include "db/history_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>

#include "db/group_msg_db_access.h"
#include "db/msg_db_access.h"
#include "public/number_text.h"
#include "public/text_join.h"
#include "stowbase/testing/history_db_test_support.h"

// Its own namespace: test files are compiled several to a unit.
namespace velotrix::history_index_test {
namespace {

using testing::kNow;

const std::vector<std::string> kPieces = {"\xE4\xBD\xA0\xE5\xA5\xBD",  // 你好
                                          "\xE5\x8F\x91\xE7\xA5\xA8",  // 发票
                                          "\xE4\xBC\x9A",              // 会
                                          "\xE8\xAE\xAE",              // 议
                                          "Invoice",
                                          "INVOICE",
                                          "invoice",
                                          "Hello",
                                          "hELLo",
                                          "%",
                                          "_",
                                          "'",
                                          "\"",
                                          "/",
                                          "[x]",
                                          "\xF0\x9F\x98\x80",  // an emoji
                                          "\xF0\xA0\xAE\xB7",  // a CJK character beyond the BMP
                                          "a",
                                          "b",
                                          "A",
                                          " ",
                                          "50%",
                                          "a_b",
                                          "(",
                                          "&",
                                          "ab",
                                          "ba"};

// Chosen from a few values, so that many messages share a client time.
int64_t RandomTime(std::mt19937& random) {
  return kNow - static_cast<int64_t>(random() % 60) * 86400 * 9 - (random() % 3) * 3600;
}

std::string RandomText(std::mt19937& random) {
  std::string text;
  const int pieces = 1 + static_cast<int>(random() % 6);
  for (int i = 0; i < pieces; ++i) text += kPieces[random() % kPieces.size()];
  return text;
}

// The byte offsets of the characters of a UTF-8 text, and its end.
std::vector<size_t> CharStarts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) starts.push_back(i);
  }
  starts.push_back(text.size());
  return starts;
}

// A keyword: most often a piece of a stored text (so that it has hits) with its ASCII case
// flipped at random, else a few pieces, now and then nothing at all.
std::string RandomKeyword(std::mt19937& random, const std::vector<std::string>& texts) {
  const unsigned kind = random() % 10;
  if (kind == 0) return RandomText(random);
  if (kind == 1 && random() % 8 == 0) return "";
  const std::string& text = texts[random() % texts.size()];
  const std::vector<size_t> starts = CharStarts(text);
  if (starts.size() < 2) return text;
  const size_t chars = starts.size() - 1;
  const size_t first = random() % chars;
  const size_t length = 1 + random() % std::min<size_t>(5, chars - first);
  std::string keyword = text.substr(starts[first], starts[first + length] - starts[first]);
  for (char& c : keyword) {
    if (random() % 2 == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
  }
  return keyword;
}

std::vector<int32_t> Ids(const litesql::Records& rows) {
  std::vector<int32_t> ids;
  for (const litesql::Record& row : rows) ids.push_back(Atol32(row.at(0)));
  return ids;
}

std::vector<int32_t> RecordIds(const std::vector<HistoryRecord>& records) {
  std::vector<int32_t> ids;
  for (const HistoryRecord& record : records) ids.push_back(record.msgId);
  return ids;
}

// What a comparison needs of display rows: id and labels.
std::vector<std::tuple<int32_t, std::string, std::string>> Labelled(
    const std::vector<HistoryRecord>& records) {
  std::vector<std::tuple<int32_t, std::string, std::string>> rows;
  for (const HistoryRecord& r : records) rows.emplace_back(r.msgId, r.groupName, r.userName);
  return rows;
}

// Ids per day, as the by-day views group them.
std::map<int64_t, std::vector<int32_t>> DayIds(const history::DayMap& days) {
  std::map<int64_t, std::vector<int32_t>> ids;
  for (const auto& [day, records] : days) {
    for (const HistoryRecord& record : records) ids[day].push_back(record.msgId);
  }
  return ids;
}

// The by-day grouping of reference rows (id_, clienttime_), in their order.
std::map<int64_t, std::vector<int32_t>> ReferenceDayIds(const litesql::Records& rows) {
  history::DayMap days;
  for (const litesql::Record& row : rows) {
    HistoryRecord record;
    record.msgId = Atol32(row.at(0));
    record.time = history::TextToTime(row.at(1));
    history::AddToDay(days, record);
  }
  return DayIds(days);
}

// ORM paging: limit 0 is none, an offset alone still skips.
std::string LimitClause(int32_t limit, int32_t offset) {
  std::string clause;
  if (limit != 0 || offset != 0) clause += " LIMIT " + std::to_string(limit != 0 ? limit : -1);
  if (offset != 0) clause += " OFFSET " + std::to_string(offset);
  return clause;
}

// A time text as other programs may have written it: with a zone offset, invalid, or too early.
std::string OddTimeText(std::mt19937& random, const std::string& text) {
  switch (random() % 4) {
    case 0:
      return text + "+05:00";
    case 1:
      return text + "-03:30";
    case 2:
      return random() % 2 == 0 ? "" : "not a time";
    default:
      return "1996-12-31 23:00:00";
  }
}

constexpr int32_t kSelf = 1000;
constexpr int kPartners = 12;
constexpr int32_t kFirstPartner = 2001;
constexpr int kMessages = 1200;
// Per file; the chat reference runs one statement per person and keyword, so it takes fewer.
constexpr int kKeywords = 2000;
constexpr int kChatKeywords = 1000;
// The histories of the fill's states: small, so each state can be compared.
constexpr int kFillMessages = 240;
constexpr int kFillStep = 40;
constexpr int kFillStateKeywords = 60;
// Most group patterns have no "%" at their ends: they hit whole texts only.
constexpr int kGroupFillStatePatterns = 120;

class ChatHistoryExactness : public testing::MsgDBTest {
 protected:
  ChatHistoryExactness() {
    links_->userId = kSelf;
    // Partners in three contact groups, the last two deleted contacts with history, one a
    // stranger; the user is listed in a group too, and talks to self.
    for (int i = 0; i < kPartners; ++i) {
      const int32_t group = i == kPartners - 3 ? 4999 : 10 + i % 3;
      links_->AddFriend(kFirstPartner + i, group, JoinText("p", i));
    }
    links_->AddFriend(kSelf, 11, "me");
    for (int32_t id : {kFirstPartner + kPartners - 2, kFirstPartner + kPartners - 1}) {
      links_->friends[id].isDeleted = true;
      links_->deletedInDb.insert(id);
      links_->deletedWithHistory.push_back(id);
    }
    for (int32_t group : {10, 11, 12}) {
      links_->groupMap[group] = ContactGroupInfo{group, "g" + std::to_string(group)};
    }
  }

  // As the writer thread stores a run of messages (one batch) unless `oneByOne`.
  void StoreRandom(int count, bool oneByOne = false) {
    std::vector<ChatMsgInfo> batch;
    for (int i = 0; i < count; ++i) {
      const int32_t partner =
          random_() % 20 == 0 ? kSelf : kFirstPartner + static_cast<int32_t>(random_() % kPartners);
      const bool incoming = random_() % 2 == 0;
      const std::string text = RandomText(random_);
      texts_.push_back(text);
      batch.push_back(testing::ChatMessage(JoinText("m", next_++), incoming ? partner : kSelf,
                                           incoming ? kSelf : partner, RandomTime(random_), text));
      if (oneByOne) {
        ASSERT_TRUE(access_->InsertChatMsg(batch.back()));
        batch.clear();
      }
    }
    if (!batch.empty()) {
      ASSERT_TRUE(access_->InsertChatMsgs(batch));
    }
  }

  // The history as the tests read it: filled in parts, the word table made at open for the
  // first part, rows deleted, ids reused, time texts from other writers.
  void MakeHistory() {
    StoreRandom(kMessages / 2);
    Db().execute(std::string("DROP TABLE ") + history::kChatMsgWordsTable);
    Reopen();
    while (access_->FillWordsStep(97)) {
    }
    StoreRandom(kMessages / 8, true);
    StoreRandom(kMessages / 8);
    // The newest rows go, so their ids come back with other texts.
    Db().execute("DELETE FROM ChatMsg_ WHERE id_ > (SELECT max(id_) - 40 FROM ChatMsg_)");
    Db().execute("DELETE FROM ChatMsg_ WHERE id_ % 17 = 0");
    StoreRandom(kMessages / 4);
    const litesql::Records rows = Db().query("SELECT id_, clienttime_ FROM ChatMsg_");
    for (const litesql::Record& row : rows) {
      if (random_() % 12 != 0) continue;
      Db().execute("UPDATE ChatMsg_ SET clienttime_=? WHERE id_=?",
                   {OddTimeText(random_, row.at(1)), row.at(0)});
    }
  }

  std::vector<int32_t> People() {
    std::vector<int32_t> people{kSelf};
    for (int i = 0; i < kPartners; ++i) people.push_back(kFirstPartner + i);
    people.push_back(9999);  // no history
    return people;
  }

  // The reference of the searches over lists of people: one statement per person, as before.
  std::vector<int32_t> ReferenceSearch(const std::vector<int32_t>& people, int32_t period,
                                       const std::string& keyword) {
    const std::string start =
        history::TimeToText(static_cast<int32_t>(history::SearchPeriodStart(period)));
    const std::string pattern = "%" + history::EscapeKeyword(keyword) + "%";
    std::vector<int32_t> ids;
    for (int32_t person : people) {
      const std::string id = NumberToText(person);
      const std::vector<int32_t> found =
          Ids(Db().query("SELECT id_ FROM ChatMsg_ WHERE (fromuid_=? OR touid_=?) AND "
                         "DateTime(Clienttime_)>=DateTime(?) AND msg_ LIKE ? ESCAPE '/' "
                         "ORDER BY clienttime_ ASC, id_ ASC",
                         {id, id, start, pattern}));
      ids.insert(ids.end(), found.begin(), found.end());
    }
    return ids;
  }

  // Every contact group's members, then the deleted contacts: the lists of the search over all
  // history.
  std::vector<int32_t> Everyone() {
    std::vector<int32_t> everyone;
    for (const auto& [group, info] : links_->groupMap) {
      for (int32_t id : links_->contactGroupMembers[group]) everyone.push_back(id);
    }
    for (int32_t id : links_->deletedWithHistory) everyone.push_back(id);
    return everyone;
  }

  // The searches of one person against the plain statements: the whole list (by row id), a page
  // (by client time, then row id) and the count.
  void ComparePersonSearches(int32_t person, int32_t period, const std::string& keyword,
                             const std::string& state) {
    SCOPED_TRACE(state + ": person " + std::to_string(person) + ", keyword \"" + keyword + "\"");
    const std::string id = NumberToText(person);
    const std::string condition =
        "(fromuid_=? OR touid_=?) AND DateTime(Clienttime_)>=DateTime(?) AND msg_ LIKE ? ESCAPE "
        "'/'";
    const litesql::Params params{
        id, id, history::TimeToText(static_cast<int32_t>(history::SearchPeriodStart(period))),
        "%" + history::EscapeKeyword(keyword) + "%"};
    std::vector<HistoryRecord> found;
    ASSERT_TRUE(access_->SearchContactMsgs(person, period, keyword, found));
    const std::vector<int32_t> reference =
        Ids(Db().query("SELECT id_ FROM ChatMsg_ WHERE " + condition + " ORDER BY id_", params));
    ASSERT_EQ(RecordIds(found), reference);

    int32_t count = -1;
    ASSERT_TRUE(access_->CountContactHistorySearch(person, period, keyword, count));
    ASSERT_EQ(count, static_cast<int32_t>(reference.size()));

    const int32_t limit = 1 + static_cast<int32_t>(random_() % 8);
    const int32_t offset = static_cast<int32_t>(random_() % (reference.size() + 2));
    std::vector<HistoryRecord> page;
    ASSERT_TRUE(access_->SearchContactMsgsPage(person, period, keyword, limit, offset, page));
    ASSERT_EQ(RecordIds(page),
              Ids(Db().query("SELECT id_ FROM ChatMsg_ WHERE " + condition +
                                 " ORDER BY clienttime_, id_" + LimitClause(limit, offset),
                             params)))
        << "limit " << limit << " offset " << offset;
  }

  // Each piece, which together check every row, then `count` random keywords, over all history
  // against the per-person statements, and every fourth over one person's history.
  void CompareSearches(int count, const std::string& state) {
    const std::vector<int32_t> everyone = Everyone();
    const std::vector<int32_t> people = People();
    size_t hits = 0;
    const int pieces = static_cast<int>(kPieces.size());
    for (int i = -pieces; i < count; ++i) {
      const std::string keyword = i < 0 ? kPieces[i + pieces] : RandomKeyword(random_, texts_);
      const int32_t period = i % 10 == 0 && i >= 0 ? history::kPeriodWeek : history::kPeriodAll;
      std::vector<HistoryRecord> found;
      ASSERT_TRUE(access_->SearchEveryContactHistory(period, keyword, found));
      const std::vector<int32_t> ids = RecordIds(found);
      ASSERT_EQ(ids, ReferenceSearch(everyone, period, keyword))
          << state << ": keyword \"" << keyword << "\"";
      hits += ids.size();
      if (i % 4 == 0) {
        ComparePersonSearches(people[random_() % people.size()], period, keyword, state);
      }
      if (HasFatalFailure()) return;
    }
    // The keywords are not all misses.
    EXPECT_GT(hits, static_cast<size_t>(count)) << state;
  }

  std::mt19937 random_{20261214};
  std::vector<std::string> texts_;
  int next_ = 0;
};

TEST_F(ChatHistoryExactness, PagesAndCountsMatchThePlainStatements) {
  MakeHistory();
  for (int32_t person : People()) {
    const std::string id = NumberToText(person);
    int32_t count = -1;
    ASSERT_TRUE(access_->CountContactHistory(person, count));
    const litesql::Records reference = Db().query(
        "SELECT count(*) FROM ChatMsg_ WHERE (fromuid_=? OR touid_=?) AND "
        "DateTime(Clienttime_)>DateTime('1997-01-01 00:00:00')",
        {id, id});
    ASSERT_EQ(count, Atol32(reference.at(0).at(0))) << person;

    for (int i = 0; i < 40; ++i) {
      const int32_t limit = static_cast<int32_t>(random_() % 25) - 1;
      const int32_t offset = static_cast<int32_t>(random_() % (count + 10)) - 2;
      CMsgDBAccess::DayMap days;
      ASSERT_TRUE(access_->GetContactHistoryPageByDay(person, limit, offset, days));
      const litesql::Records rows = Db().query(
          "SELECT id_, clienttime_ FROM ChatMsg_ WHERE (fromuid_=? OR touid_=?) AND "
          "DateTime(Clienttime_)>DateTime('1997-01-01 00:00:00') ORDER BY clienttime_ ASC, "
          "id_ ASC" +
              LimitClause(limit, offset),
          {id, id});
      ASSERT_EQ(DayIds(days), ReferenceDayIds(rows))
          << person << " limit " << limit << " offset " << offset;
    }
  }
}

TEST_F(ChatHistoryExactness, SearchesOverAllHistoryMatchThePerPersonStatements) {
  MakeHistory();
  CompareSearches(kChatKeywords, "");
}

// A history from before the word table: at open the table is made empty and filled afterwards in
// steps, while new messages get their words as they are stored, ids of deleted old rows come back
// and old rows are deleted. A search is exact before the first step, partway, after a reopen in
// the middle (the fill goes on from where it was) and once the fill is done.
TEST_F(ChatHistoryExactness, SearchesMatchAtEveryStateOfTheFill) {
  StoreRandom(kFillMessages);
  Db().execute(std::string("DROP TABLE ") + history::kChatMsgWordsTable);
  Reopen();
  Db().execute("DELETE FROM ChatMsg_ WHERE id_ > (SELECT max(id_) - 10 FROM ChatMsg_)");
  StoreRandom(20, true);
  StoreRandom(20);
  Db().execute("DELETE FROM ChatMsg_ WHERE id_ % 11 = 0");
  CompareSearches(kFillStateKeywords, "not started");
  int steps = 0;
  for (bool more = true; more;) {
    more = access_->FillWordsStep(kFillStep);
    ++steps;
    if (steps == 2) Reopen();
    CompareSearches(kFillStateKeywords, "step " + std::to_string(steps));
  }
  // The fill went on after the reopen from where it was.
  EXPECT_LE(steps, kFillMessages / kFillStep);
  EXPECT_FALSE(access_->FillWordsStep(kFillStep));
}

// Deleting all history ends a fill that is under way: nothing is left to fill, now or after a
// reopen, and what is stored next is found.
TEST_F(ChatHistoryExactness, DeletingAllHistoryEndsTheFill) {
  StoreRandom(kFillMessages);
  Db().execute(std::string("DROP TABLE ") + history::kChatMsgWordsTable);
  Reopen();
  ASSERT_TRUE(access_->FillWordsStep(kFillStep));
  ASSERT_TRUE(access_->DeleteAllChatMsgs());
  EXPECT_FALSE(access_->FillWordsStep(kFillStep));
  Reopen();
  EXPECT_FALSE(access_->FillWordsStep(kFillStep));
  texts_.clear();
  StoreRandom(50);
  CompareSearches(kFillStateKeywords, "after the delete");
}

// A fill step that fails (here: recording how far it came) keeps none of its words, and the next
// steps do nothing until the pause after a failure has passed on the platform clock; opening the
// file again starts without the pause. Searches stay exact throughout.
TEST_F(ChatHistoryExactness, FailedFillStepIsRetriedAfterItsPause) {
  StoreRandom(kFillMessages);
  Db().execute(std::string("DROP TABLE ") + history::kChatMsgWordsTable);
  Reopen();
  const auto failNextStep = [this] { testing::InjectFault(Db(), "WordsFill_", "UPDATE"); };
  const auto healFile = [this] { Db().execute("DROP TRIGGER injected_UPDATE_WordsFill_"); };

  failNextStep();
  EXPECT_FALSE(access_->FillWordsStep(kFillStep));
  healFile();
  CompareSearches(kFillStateKeywords, "after the failed step");
  time_.Clock().AdvanceMs(history::kWordsFillRetryMs - 1);
  EXPECT_FALSE(access_->FillWordsStep(kFillStep));
  time_.Clock().AdvanceMs(1);
  EXPECT_TRUE(access_->FillWordsStep(kFillStep));
  CompareSearches(kFillStateKeywords, "after the retry");

  failNextStep();
  EXPECT_FALSE(access_->FillWordsStep(kFillStep));
  healFile();
  access_->Close();
  ASSERT_TRUE(access_->Open());
  access_->GetDatabase()->verbose = false;
  EXPECT_TRUE(access_->FillWordsStep(kFillStep));
  CompareSearches(kFillStateKeywords, "after the reopen");
}

TEST_F(ChatHistoryExactness, GroupAndDeletedSearchesKeepTheirLabels) {
  MakeHistory();
  for (int i = 0; i < 100; ++i) {
    const std::string keyword = RandomKeyword(random_, texts_);
    std::vector<HistoryRecord> every;
    ASSERT_TRUE(access_->SearchEveryContactHistory(history::kPeriodAll, keyword, every));
    // The old search: contact group by contact group, then the deleted contacts.
    std::vector<HistoryRecord> byParts;
    for (const auto& [group, info] : links_->groupMap) {
      ASSERT_TRUE(access_->SearchContactGroupHistory(group, history::kPeriodAll, keyword, byParts));
    }
    ASSERT_TRUE(access_->SearchDeletedContactsHistory(history::kPeriodAll, keyword, byParts));
    ASSERT_EQ(Labelled(every), Labelled(byParts)) << keyword;
    for (const HistoryRecord& record : every) {
      const int32_t partner = record.fromUid == kSelf ? record.toUid : record.fromUid;
      if (partner == kFirstPartner + kPartners - 3) {
        EXPECT_EQ(record.groupName, "");  // stranger
      }
    }
  }
}

TEST_F(ChatHistoryExactness, DeletingAllHistoryStartsTheWordsAfresh) {
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(access_->InsertChatMsg(testing::ChatMessage(
        "old" + std::to_string(i), kFirstPartner, kSelf, kNow, "an Invoice " + std::to_string(i))));
  }
  ASSERT_TRUE(access_->DeleteAllChatMsgs());
  ASSERT_TRUE(access_->InsertChatMsg(
      testing::ChatMessage("new", kFirstPartner, kSelf, kNow, "fresh invoice")));
  // Only the new message has words ("inv").
  const litesql::Records words =
      Db().query(std::string("SELECT count(*) FROM ") + history::kChatMsgWordsTable + " WHERE " +
                 history::kChatMsgWordsTable + " MATCH '696e76'");
  EXPECT_EQ(words.at(0).at(0), "1");
  std::vector<HistoryRecord> found;
  ASSERT_TRUE(access_->SearchEveryContactHistory(history::kPeriodAll, "INVOICE", found));
  // Under the partner's contact group and the user's own.
  EXPECT_EQ(testing::Guids(found), (std::vector<std::string>{"new", "new"}));
}

constexpr int kGroups = 8;
constexpr int32_t kFirstGroup = 500;

class GroupHistoryExactness : public testing::GroupMsgDBTest {
 protected:
  GroupHistoryExactness() {
    // Groups of both category lists, and two groups the lists do not name.
    for (int i = 0; i < kGroups - 2; ++i) {
      links_->AddGroup(kFirstGroup + i, i % 3 == 0 ? 5 : 0, "group" + std::to_string(i));
    }
  }

  // In the first `groups` groups (the last two are in no list).
  void StoreRandom(int count, bool oneByOne = false, int groups = kGroups) {
    std::vector<GroupMsgInfo> batch;
    for (int i = 0; i < count; ++i) {
      const std::string text = RandomText(random_);
      texts_.push_back(text);
      batch.push_back(testing::GroupMessage(
          JoinText("g", next_++), kFirstGroup + static_cast<int32_t>(random_() % groups),
          100 + static_cast<int32_t>(random_() % 5), RandomTime(random_), text));
      if (oneByOne) {
        ASSERT_TRUE(access_->InsertGroupMsg(batch.back()));
        batch.clear();
      }
    }
    if (!batch.empty()) {
      ASSERT_TRUE(access_->InsertGroupMsgs(batch));
    }
  }

  void MakeHistory() {
    StoreRandom(kMessages / 2);
    Db().execute(std::string("DROP TABLE ") + history::kGroupMessageWordsTable);
    Reopen();
    while (access_->FillWordsStep(97)) {
    }
    StoreRandom(kMessages / 8, true);
    StoreRandom(kMessages / 8);
    Db().execute("DELETE FROM GroupMessage_ WHERE id_ > (SELECT max(id_) - 40 FROM GroupMessage_)");
    Db().execute("DELETE FROM GroupMessage_ WHERE id_ % 13 = 0");
    StoreRandom(kMessages / 4);
    const litesql::Records rows = Db().query("SELECT id_, clienttime_ FROM GroupMessage_");
    for (const litesql::Record& row : rows) {
      if (random_() % 12 != 0) continue;
      Db().execute("UPDATE GroupMessage_ SET clienttime_=? WHERE id_=?",
                   {OddTimeText(random_, row.at(1)), row.at(0)});
    }
  }

  // `count` random patterns across the groups of the lists against the per-group statements.
  void CompareSearches(int count, const std::string& state);

  std::mt19937 random_{1214};
  std::vector<std::string> texts_;
  int next_ = 0;
};

TEST_F(GroupHistoryExactness, PagesMatchThePlainStatement) {
  MakeHistory();
  for (int32_t group = kFirstGroup - 1; group < kFirstGroup + kGroups; ++group) {
    const std::string id = NumberToText(group);
    int32_t count = 0;
    ASSERT_TRUE(access_->CountGroupHistory(group, count));
    for (int i = 0; i < 60; ++i) {
      const int32_t limit = static_cast<int32_t>(random_() % 25) - 1;
      const int32_t offset = static_cast<int32_t>(random_() % (count + 10)) - 2;
      CGroupMsgDBAccess::DayMap days;
      ASSERT_TRUE(access_->GetGroupHistoryPageByDay(group, limit, offset, days));
      const litesql::Records rows = Db().query(
          "SELECT id_, clienttime_ FROM GroupMessage_ WHERE groupID_=? AND "
          "DateTime(Clienttime_)>DateTime('1997-01-01 00:00:00') ORDER BY clienttime_ ASC, "
          "id_ ASC" +
              LimitClause(limit, offset),
          {id});
      ASSERT_EQ(DayIds(days), ReferenceDayIds(rows))
          << group << " limit " << limit << " offset " << offset;
    }
  }
}

// The group search binds the user's text as a LIKE pattern: "%" and "_" are wildcards there.
TEST_F(GroupHistoryExactness, SearchesAcrossGroupsMatchThePerGroupStatements) {
  MakeHistory();
  CompareSearches(kKeywords, "");
}

// As ChatHistoryExactness.SearchesMatchAtEveryStateOfTheFill (and DeletingAllHistoryEndsTheFill
// at the end), with the fill's last row kept.
TEST_F(GroupHistoryExactness, SearchesMatchAtEveryStateOfTheFill) {
  // Old rows only in listed groups: a search sees each of them.
  StoreRandom(kFillMessages, false, kGroups - 2);
  Db().execute(std::string("DROP TABLE ") + history::kGroupMessageWordsTable);
  Reopen();
  // Unlike the chat history's, the last old row stays (the fill's end is a row without words).
  Db().execute(
      "DELETE FROM GroupMessage_ WHERE id_ > (SELECT max(id_) - 10 FROM GroupMessage_) AND "
      "id_ < (SELECT max(id_) FROM GroupMessage_)");
  StoreRandom(20, true);
  StoreRandom(20);
  Db().execute("DELETE FROM GroupMessage_ WHERE id_ % 11 = 0");
  CompareSearches(kGroupFillStatePatterns, "not started");
  int steps = 0;
  for (bool more = true; more;) {
    more = access_->FillWordsStep(kFillStep);
    ++steps;
    if (steps == 2) Reopen();
    CompareSearches(kGroupFillStatePatterns, "step " + std::to_string(steps));
  }
  // The fill went on after the reopen from where it was.
  EXPECT_LE(steps, kFillMessages / kFillStep);

  // A new unfinished fill, ended by deleting all history.
  Db().execute(std::string("DROP TABLE ") + history::kGroupMessageWordsTable);
  Reopen();
  ASSERT_TRUE(access_->FillWordsStep(kFillStep));
  ASSERT_TRUE(access_->DeleteAllGroupMsgs());
  EXPECT_FALSE(access_->FillWordsStep(kFillStep));
  Reopen();
  EXPECT_FALSE(access_->FillWordsStep(kFillStep));
  texts_.clear();
  StoreRandom(50);
  CompareSearches(kGroupFillStatePatterns, "after the delete");
}

void GroupHistoryExactness::CompareSearches(int count, const std::string& state) {
  size_t hits = 0;
  // Each piece in every list first: together they check every row of the lists.
  const int pieces = static_cast<int>(kPieces.size());
  for (int i = -pieces; i < count; ++i) {
    std::string keyword;
    int32_t listKind = 2;
    int32_t period = history::kPeriodAll;
    if (i < 0) {
      keyword = "%" + kPieces[i + pieces] + "%";
    } else {
      keyword = RandomKeyword(random_, texts_);
      if (i % 3 == 0) keyword = "%" + keyword + "%";
      if (i % 7 == 0) keyword = RandomKeyword(random_, texts_) + "%" + keyword;
      listKind = i % 3;
      if (i % 10 == 0) period = history::kPeriodWeek;
    }
    std::vector<HistoryRecord> found;
    ASSERT_TRUE(access_->SearchCategoryGroupHistory(found, period, keyword, listKind));

    std::vector<MyGroupInfo> groups;
    if (listKind == 0 || listKind == 2) links_->GetMyGroupsOfCategory0(groups);
    std::vector<MyGroupInfo> former;
    if (listKind == 1 || listKind == 2) links_->GetDbGroupsOfCategory1(former);
    groups.insert(groups.end(), former.begin(), former.end());
    const std::string start =
        history::TimeToText(static_cast<int32_t>(history::SearchPeriodStart(period)));
    std::vector<int32_t> reference;
    for (const MyGroupInfo& group : groups) {
      const std::vector<int32_t> ids =
          Ids(Db().query("SELECT id_ FROM GroupMessage_ WHERE groupID_=? AND "
                         "DateTime(Clienttime_)>=DateTime(?) AND msg_ LIKE ? ORDER BY id_ ASC",
                         {NumberToText(group.groupId), start, keyword}));
      reference.insert(reference.end(), ids.begin(), ids.end());
    }
    std::vector<int32_t> ids;
    for (const HistoryRecord& record : found) ids.push_back(record.msgId);
    ASSERT_EQ(ids, reference) << state << ": pattern \"" << keyword << "\" list " << listKind;
    hits += ids.size();
  }
  EXPECT_GT(hits, static_cast<size_t>(count)) << state;
}

// Both history files log ahead while open and leave no "-wal" or "-shm" behind when closed; what
// was committed is there at the next open.
TEST_F(ChatHistoryExactness, HistoryFilesLogAheadAndCloseWhole) {
  ASSERT_TRUE(
      access_->InsertChatMsg(testing::ChatMessage("kept", kFirstPartner, kSelf, kNow, "x")));
  EXPECT_EQ(Db().query("PRAGMA journal_mode").at(0).at(0), "wal");
  EXPECT_EQ(Db().query("PRAGMA synchronous").at(0).at(0), "2");  // FULL
  Reopen();
  EXPECT_EQ(testing::CountRows<MsgDatabase::ChatMsg>(Db()), 1);
  access_->Close();
  const std::string folder = dir_.native();
  for (const char* file : {"/MsgDB.db-wal", "/MsgDB.db-shm"}) {
    EXPECT_FALSE(std::filesystem::exists(folder + file)) << file;
  }
  EXPECT_TRUE(std::filesystem::exists(folder + "/MsgDB.db"));

  CGroupMsgDBAccess group(links_);
  ASSERT_TRUE(group.Open());
  group.GetDatabase()->verbose = false;
  EXPECT_EQ(group.GetDatabase()->query("PRAGMA journal_mode").at(0).at(0), "wal");
  group.Close();
  EXPECT_FALSE(std::filesystem::exists(folder + "/groupmsg.db-wal"));
}

// The words of texts and the queries of patterns: malformed UTF-8 is read as LIKE reads it, the
// text ends at a NUL, only ASCII letters fold, escaped wildcards are literal.
TEST(HistoryWords, TextsAndPatterns) {
  EXPECT_EQ(history::WordsOfText("Ab"), "6162 62");
  EXPECT_EQ(history::WordsOfText("aAa"), "616161 6161 61");
  // Repeated words once, where first seen; a word cut short by the end is a word of its own.
  EXPECT_EQ(history::WordsOfText("abcABCab"), "616263 626361 636162 6162 62");
  EXPECT_EQ(history::WordsOfText(std::string("ab\0cd", 5)), "6162 62");
  EXPECT_EQ(history::WordsOfText("\xC3\x89"), "c389");  // É: not folded
  // A stray continuation byte is a character; an overlong form reads as U+FFFD.
  EXPECT_EQ(history::WordsOfText("\x80"), "c280");
  EXPECT_EQ(history::WordsOfText("\xC0\x80"), "efbfbd");
  EXPECT_EQ(history::WordsOfText(""), "");

  const struct {
    const char* pattern;
    std::optional<char> escape;
    std::optional<std::string> query;
  } kCases[] = {
      {"%abcd%", '/', "616263 626364"},
      {"%AB%", '/', "6162*"},
      {"%a_b%", std::nullopt, "61* 62*"},
      {"%a/_b%", '/', "615f62"},
      {"%50/%%", '/', "353025"},
      {"%%", '/', std::nullopt},
      {"_", std::nullopt, std::nullopt},
      {"%/%", '/', "25*"},
      {"%ab/", '/', "6162*"},  // a trailing escape matches nothing more
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(history::WordsQueryOfPattern(c.pattern, c.escape), c.query) << c.pattern;
  }
}

// How common a query's words are, from the newest messages: each word's share of the sample times
// the highest row id (a prefix word counts the texts holding a word it begins).
class WordsEstimate : public testing::MsgDBTest {};

TEST_F(WordsEstimate, CountsTheSampledTextsHoldingEachWord) {
  EXPECT_EQ(history::EstimateWordsEntries(Db(), "ChatMsg_", "msg_", "766f69"), 0);  // no rows
  int64_t id = 0;
  for (const char* text : {"an invoice", "INVOICE paid", "hello", "void"}) {
    Db().execute("INSERT INTO ChatMsg_ (id_, msg_) VALUES(?, ?)", {id += 10, text});
  }
  const struct {
    const char* pattern;
    int64_t entries;  // the texts holding each word, summed, x 40 (highest id) / 4 (sampled)
  } cases[] = {
      {"%voi%", 3 * 10},                        // "voi": three texts, any case
      {"%invoice%", (2 + 2 + 3 + 2 + 2) * 10},  // "inv", "nvo", "voi", "oic", "ice"
      {"%vo%", 3 * 10},                         // the prefix word "vo": the texts with "voi"
      {"%hell%", 2 * 10},                       // "hel" and "ell" in one text each
      {"%xyz%", 0},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> words = history::WordsQueryOfPattern(c.pattern, '/');
    ASSERT_TRUE(words.has_value()) << c.pattern;
    EXPECT_EQ(history::EstimateWordsEntries(Db(), "ChatMsg_", "msg_", *words), c.entries)
        << c.pattern;
  }
}

// A search over the whole table is narrowed by the words only when their entries and candidate
// rows cost less than reading every row: a word in most rows is searched the plain way.
TEST_F(WordsEstimate, NarrowsOnlyWhenTheWordsAreRareEnough) {
  for (int64_t id = 1; id <= 200; ++id) {
    Db().execute("INSERT INTO ChatMsg_ (id_, msg_) VALUES(?, ?)",
                 {id, id % 20 == 0 ? std::string("rare word") : std::string("common invoice")});
  }
  const struct {
    const char* pattern;
    int64_t candidates;  // the sampled texts holding the rarest word x 200 / 64
    bool pays;
  } cases[] = {
      {"%invoice%", 60 * 200 / 64, false},  // 60 of the newest 64 texts
      {"%rare%", 4 * 200 / 64, true},
      {"%rare invoice%", 0, true},  // no text holds "e i": nothing to read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::optional<std::string> words = history::WordsQueryOfPattern(c.pattern, '/');
    ASSERT_TRUE(words.has_value());
    const history::WordsEstimate estimate =
        history::EstimateWords(Db(), "ChatMsg_", "msg_", *words);
    EXPECT_EQ(estimate.rows, 200);
    EXPECT_EQ(estimate.candidates, c.candidates);
    EXPECT_EQ(estimate.NarrowingPays(), c.pays);
  }
}

}  // namespace
}  // namespace velotrix::history_index_test
