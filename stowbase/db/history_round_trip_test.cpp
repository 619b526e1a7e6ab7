// The history as a whole: a table of chat and group messages (Chinese and English, quotes, % and
// _, guid duplicates) stored, paged both ways, searched, marked read, counted, deleted, exported
// to Record.db and imported back with nothing lost or duplicated; and a model test of the chat
// store against a std::map.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "stowbase/testing/history_db_test_support.h"

namespace velotrix {
namespace {

using testing::kNow;
using GuidList = std::vector<std::string>;

constexpr int32_t kSelf = 1000;
constexpr int32_t kAnn = 2001;
constexpr int32_t kTeam = 11;

// `minute` is added to kNow as minutes * 60 seconds, so 1440 puts a message exactly one day later,
// which gives the day-grouped paging more than one day to handle. An empty `guid` means the
// message is inserted without one.
struct Line {
  const char* guid;
  bool fromAnn;
  int32_t minute;  // after kNow
  const char* text;
};

// Two guid duplicates ("dup", and the group's "gdup"), two messages without a guid.
constexpr Line kChat[] = {
    {"c01", true, 0, "Hello Ann"},
    {"c02", false, 1, "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C"},
    {"c03", true, 2, "it's 100% done"},
    {"c04", false, 3, "file_name.txt"},
    {"dup", true, 4, "first copy"},
    {"dup", true, 5, "second copy"},
    {"c05", false, 1440, "next day: \"quoted\""},
    {"", true, 1441, "no guid one"},
    {"", true, 1442, "no guid two"},
    {"c06", false, 1443, "50_50 or 50%50"},
};

// What identifies a message's content, apart from the row it is stored in.
using Content = std::tuple<int32_t, int32_t, int32_t, std::string, int32_t, bool>;
// The guid is left out here, so the export test compares guids separately.
Content ContentOf(const ChatMsgInfo& m) {
  return {m.fromUid, m.toUid, m.timeClient, m.msg, m.msgType, m.isRead};
}
Content ContentOf(const GroupMsgInfo& m) {
  return {m.groupId, m.sendUserId, m.timeClient, m.msg, m.msgType, m.isRead};
}
// Sorting makes the comparison independent of row order but keeps repeats, so a message imported
// twice still makes two lists differ.
template <class Info>
std::vector<Content> Contents(const std::vector<Info>& infos) {
  std::vector<Content> contents;
  for (const Info& info : infos) contents.push_back(ContentOf(info));
  std::sort(contents.begin(), contents.end());
  return contents;
}

// Fixture holding the chat, group and archive stores, all built on the same `links_` from the base
// class and filled with kChat before a test body runs. The base is constructed first, so `links_`
// is usable in the member initialisers.
class HistoryRoundTrip : public testing::HistoryTest {
 protected:
  HistoryRoundTrip() : chat_("", links_), groups_(links_), archive_(links_) {
    links_->userId = kSelf;
    links_->AddFriend(kAnn, 7, "Ann");
    links_->groupMap[7] = ContactGroupInfo{7, "Colleagues"};
    links_->AddGroup(kTeam, 0, "team");
    // EXPECT rather than ASSERT: gtest's fatal assertions return from the function, which works
    // only where the return type is void, so not in a constructor or in the helpers below that
    // return a GuidList.
    EXPECT_TRUE(chat_.Open());
    EXPECT_TRUE(groups_.Open());
    EXPECT_TRUE(archive_.Open());
    chat_.GetDatabase()->verbose = false;
    groups_.GetDatabase()->verbose = false;
    archive_.GetDatabase()->verbose = false;
    for (const Line& line : kChat) {
      const int64_t time = kNow + line.minute * 60;
      // The second "dup" insert must report success as well: a guid already stored is skipped, not
      // treated as an error.
      EXPECT_TRUE(chat_.InsertChatMsg(
          line.fromAnn ? testing::ChatMessage(line.guid, kAnn, kSelf, time, line.text)
                       : testing::ChatMessage(line.guid, kSelf, kAnn, time, line.text)));
      // An empty guid stays empty. With a bare "g" the two guid-less messages would share one guid
      // and collapse into a single row, leaving 8 group messages instead of 9.
      const std::string groupGuid = *line.guid == 0 ? "" : std::string("g") + line.guid;
      EXPECT_TRUE(groups_.InsertGroupMsg(
          testing::GroupMessage(groupGuid, kTeam, line.fromAnn ? kAnn : kSelf, time, line.text)));
    }
  }

  // One contact page of `size`, counted from 1, flattened from the day map.
  GuidList Page(uint32_t page, int32_t size) {
    // When the page and size give no window, the result is an empty list and the store isn't
    // asked.
    const std::optional<history::PageWindow> window = history::PageToWindow(page, size);
    if (!window) return {};
    CMsgDBAccess::DayMap days;
    EXPECT_TRUE(chat_.GetContactHistoryPageByDay(kAnn, window->limit, window->offset, days));
    return testing::DayGuids(days);
  }
  // Returns message texts rather than guids, so expectations can be written straight from kChat,
  // including for messages inserted without a guid.
  GuidList Search(const std::string& keyword) {
    std::vector<HistoryRecord> found;
    EXPECT_TRUE(chat_.SearchContactMsgs(kAnn, 0, keyword, found));
    GuidList texts;
    for (const HistoryRecord& record : found) texts.push_back(record.msg);
    return texts;
  }

  CMsgDBAccess chat_;
  CGroupMsgDBAccess groups_;
  CRecordDBAccess archive_;
};

// The steps build on each other: `stored` and `storedGroup` are first used for counts, then read
// again after the read marks, and that second snapshot is both what gets archived and what the
// import is compared with.
TEST_F(HistoryRoundTrip, StorePageSearchMarkDeleteExportImport) {
  // Stored: one row per guid, both guid-less messages kept.
  std::vector<ChatMsgInfo> stored;
  ASSERT_TRUE(chat_.GetAllChatMessages(stored));
  // Ten lines go in; the second "dup" is dropped, leaving nine.
  ASSERT_EQ(stored.size(), 9u);
  std::vector<GroupMsgInfo> storedGroup;
  ASSERT_TRUE(groups_.GetAllGroupMessages(storedGroup));
  ASSERT_EQ(storedGroup.size(), 9u);

  // Paged forwards and backwards: the same 9 messages, each once, in time order.
  int32_t total = 0;
  ASSERT_TRUE(chat_.CountContactHistory(kAnn, total));
  ASSERT_EQ(total, 9);
  GuidList forwards;
  // No page count is used: the loop ends at the first empty page. Nine rows in fours give pages of
  // 4, 4 and 1, so page 4 stops it.
  for (uint32_t page = 1;; ++page) {
    const GuidList rows = Page(page, 4);
    if (rows.empty()) break;
    forwards.insert(forwards.end(), rows.begin(), rows.end());
  }
  GuidList backwards;
  // The last page is worked out from the row count: position 9 with 4 rows a page is page 3.
  for (int32_t page = history::PageOfPosition(total, 4); page >= 1; --page) {
    const GuidList rows = Page(static_cast<uint32_t>(page), 4);
    // Each page goes in front of the later ones with its own rows still in order, so the result
    // reads like the forward walk.
    backwards.insert(backwards.begin(), rows.begin(), rows.end());
  }
  EXPECT_EQ(forwards.size(), 9u);
  EXPECT_EQ(forwards, backwards);
  EXPECT_EQ(forwards[0], "c01");
  // Index 4 is the first row of page 2, so a wrong offset at the page boundary shows up here.
  EXPECT_EQ(forwards[4], "dup");
  EXPECT_TRUE(Page(1, 0).empty());
  EXPECT_TRUE(Page(0, 4).empty());

  // Searched: typed characters match themselves.
  EXPECT_EQ(Search("100%"), GuidList{"it's 100% done"});
  EXPECT_EQ(Search("e_n"), GuidList{"file_name.txt"});
  // The sharpest of the wildcard cases: as a LIKE wildcard a lone underscore would match all nine
  // texts, while taken literally it is in only two.
  EXPECT_EQ(Search("_"), (GuidList{"file_name.txt", "50_50 or 50%50"}));
  EXPECT_EQ(Search("0%5"), GuidList{"50_50 or 50%50"});
  // An apostrophe would end a quoted SQL literal if it were spliced in unescaped.
  EXPECT_EQ(Search("it's"), GuidList{"it's 100% done"});
  EXPECT_EQ(Search("\"quoted\""), GuidList{"next day: \"quoted\""});
  // The keyword is the last six bytes of kChat[1]'s text, so a match inside a multi-byte string is
  // covered.
  EXPECT_EQ(Search("\xE4\xB8\x96\xE7\x95\x8C"), GuidList{kChat[1].text});
  // Finding only the first copy shows that a duplicate insert leaves the stored text alone instead
  // of replacing it.
  EXPECT_EQ(Search("copy"), GuidList{"first copy"});
  std::vector<HistoryRecord> groupFound;
  // Unlike the contact search, this one takes a ready-made LIKE pattern. The slash is an ordinary
  // character, so a text would need to contain "100/"; as an escape it would have matched "it's
  // 100% done".
  ASSERT_TRUE(groups_.SearchGroupHistory("%100/%%", kTeam, 0, groupFound));  // no escape here
  EXPECT_TRUE(groupFound.empty());
  ASSERT_TRUE(groups_.SearchGroupHistory("%100%", kTeam, 0, groupFound));
  EXPECT_EQ(groupFound.size(), 1u);

  // Unread counted, then marked read.
  std::map<int32_t, int32_t> unread;
  ASSERT_TRUE(chat_.CountUnreadChatMsgs(unread));
  // Ann's five are c01, c03, the one stored "dup" and the two guid-less messages; what the user
  // sent isn't counted.
  EXPECT_EQ(unread[kAnn], 5);
  EXPECT_EQ(unread[kSelf], 0);  // the user is a stranger to the fake: not counted
  ASSERT_TRUE(chat_.MarkContactChatMsgsRead(kAnn));
  // operator[] above leaves entries behind, so the map is emptied before the recount. The check
  // then uses count(), as a contact with nothing unread must be absent, not present with zero.
  unread.clear();
  ASSERT_TRUE(chat_.CountUnreadChatMsgs(unread));
  EXPECT_EQ(unread.count(kAnn), 0u);
  ASSERT_TRUE(groups_.MarkGroupMsgsRead(kTeam));
  // Read again so the snapshot carries the new read flags, which are part of the compared content.
  stored.clear();
  storedGroup.clear();
  ASSERT_TRUE(chat_.GetAllChatMessages(stored));
  ASSERT_TRUE(groups_.GetAllGroupMessages(storedGroup));

  // Exported, deleted, imported back: the same contents, twice over changes nothing.
  ASSERT_TRUE(archive_.ArchiveChatMsgs(stored));
  ASSERT_TRUE(archive_.ArchiveGroupMsgs(storedGroup));
  // The stores are emptied after archiving; otherwise the import would meet guids still present
  // and the comparison would prove nothing.
  ASSERT_TRUE(chat_.DeleteAllChatMsgs());
  ASSERT_TRUE(groups_.DeleteAllGroupMsgs());
  // Pass 0 refills the empty stores. Pass 1 inserts the same archived messages again, and these
  // must be recognised by guid and skipped.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    std::vector<ChatMsgInfo> archived;
    std::vector<GroupMsgInfo> archivedGroup;
    ASSERT_TRUE(archive_.ReadArchivedChatMsgs(archived));
    ASSERT_TRUE(archive_.ReadArchivedGroupMsgs(archivedGroup));
    for (const ChatMsgInfo& message : archived) ASSERT_TRUE(chat_.InsertChatMsg(message));
    for (const GroupMsgInfo& message : archivedGroup) ASSERT_TRUE(groups_.InsertGroupMsg(message));
  }
  std::vector<ChatMsgInfo> imported;
  std::vector<GroupMsgInfo> importedGroup;
  ASSERT_TRUE(chat_.GetAllChatMessages(imported));
  ASSERT_TRUE(groups_.GetAllGroupMessages(importedGroup));
  EXPECT_EQ(Contents(imported), Contents(stored));
  EXPECT_EQ(Contents(importedGroup), Contents(storedGroup));
  // Covers what ContentOf leaves out: the messages must come back under the guids they were stored
  // with, including the two that were inserted without one.
  EXPECT_EQ(testing::InfoGuids(imported), testing::InfoGuids(stored));

  // Deleted per contact: nothing of Ann's is left.
  ASSERT_TRUE(chat_.DeleteContactChatMsgs(kAnn));
  EXPECT_FALSE(chat_.HasChatHistoryWith(kAnn));
}

using BulletinContent = std::tuple<std::string, int32_t, int32_t, std::string, int32_t, bool>;
// A non-template overload wins over the Contents template for an equal match, so calls with
// bulletins land here. The guid is part of this content, unlike for messages.
std::vector<BulletinContent> Contents(const std::vector<BulletinInfo>& bulletins) {
  std::vector<BulletinContent> contents;
  for (const BulletinInfo& b : bulletins) {
    contents.emplace_back(b.msgGuid, b.msgId, static_cast<int32_t>(b.bulletinType), b.addMsg,
                          b.bulletinTime, b.isRead);
  }
  std::sort(contents.begin(), contents.end());
  return contents;
}
using PictureContent = std::tuple<std::string, int32_t, int32_t, std::string>;
std::vector<PictureContent> Contents(const std::vector<ChatImageInfo>& images) {
  std::vector<PictureContent> contents;
  for (const ChatImageInfo& i : images)
    contents.emplace_back(i.msgGuid, i.toUid, i.fromUid, i.image);
  std::sort(contents.begin(), contents.end());
  return contents;
}

// Bulletins (a guid duplicate, two without a guid) and the pictures of chat and group messages
// (repeated pairs) go out to the archive and come back, twice over, with nothing lost or doubled.
TEST_F(HistoryRoundTrip, BulletinsAndPicturesExportAndImportOnceEach) {
  // The second "b1" is dropped although its id, time and text differ, so three of the four remain.
  const BulletinInfo bulletins[] = {
      testing::Bulletin("b1", 1, 1, kNow, "\xE5\x8A\xA0\xE6\x88\x91"),
      testing::Bulletin("b1", 2, 1, kNow + 1, "same guid"),
      testing::Bulletin("", 3, 2, kNow + 2, "it's 50%_off"),
      testing::Bulletin("", 4, 2, kNow + 3, "no guid two"),
  };
  for (const BulletinInfo& bulletin : bulletins) ASSERT_TRUE(chat_.InsertBulletin(bulletin));
  // Gives the export a bulletin marked read, so a flag lost on the way shows in the comparison.
  ASSERT_TRUE(chat_.MarkBulletinRead("b1"));
  // Only a repeat of both guid and picture collapses: c01 keeps a.png and b.png, and c02 keeps its
  // own a.png, so four entries become three.
  ASSERT_TRUE(chat_.AddChatImages({{"c01", kSelf, kAnn, "a.png"},
                                   {"c01", kSelf, kAnn, "a.png"},
                                   {"c01", kSelf, kAnn, "b.png"},
                                   {"c02", kAnn, kSelf, "a.png"}}));
  ASSERT_TRUE(groups_.AddGroupChatImages({{"gc01", kTeam, kAnn, "g.png"},
                                          {"gc01", kTeam, kAnn, "g.png"},
                                          {"gc02", kTeam, kSelf, "g.png"}}));

  std::vector<BulletinInfo> stored;
  std::vector<ChatImageInfo> storedImages;
  std::vector<ChatImageInfo> storedGroupImages;
  std::vector<std::string> names;
  ASSERT_TRUE(chat_.GetAllBulletins(stored));
  ASSERT_TRUE(chat_.GetAllChatImages(names, storedImages));
  ASSERT_TRUE(groups_.GetGroupChatImages(kTeam, storedGroupImages, names));
  // Exact sizes before the export keep the final comparison from passing on empty lists, and make
  // stored[1] valid at the end.
  ASSERT_EQ(stored.size(), 3u);
  ASSERT_EQ(storedImages.size(), 3u);
  ASSERT_EQ(storedGroupImages.size(), 2u);

  ASSERT_TRUE(archive_.ArchiveBulletins(stored));
  ASSERT_TRUE(archive_.ArchiveChatImages(storedImages));
  ASSERT_TRUE(archive_.ArchiveGroupImages(storedGroupImages));
  ASSERT_TRUE(chat_.DeleteAllBulletins());
  ASSERT_TRUE(chat_.DeleteAllChatImages());
  ASSERT_TRUE(groups_.DeleteAllGroupChatImages());
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    std::vector<BulletinInfo> archived;
    std::vector<ChatImageInfo> images;
    std::vector<ChatImageInfo> groupImages;
    ASSERT_TRUE(archive_.ReadArchivedBulletins(archived));
    ASSERT_TRUE(archive_.ReadArchivedChatImages(images, names));
    ASSERT_TRUE(archive_.ReadArchivedGroupImages(groupImages, names));
    for (const BulletinInfo& bulletin : archived) ASSERT_TRUE(chat_.InsertBulletin(bulletin));
    ASSERT_TRUE(chat_.AddChatImages(images));
    ASSERT_TRUE(groups_.AddGroupChatImages(groupImages));
  }

  std::vector<BulletinInfo> imported;
  std::vector<ChatImageInfo> importedImages;
  std::vector<ChatImageInfo> importedGroupImages;
  ASSERT_TRUE(chat_.GetAllBulletins(imported));
  ASSERT_TRUE(chat_.GetAllChatImages(names, importedImages));
  ASSERT_TRUE(groups_.GetGroupChatImages(kTeam, importedGroupImages, names));
  EXPECT_EQ(Contents(imported), Contents(stored));
  EXPECT_EQ(Contents(importedImages), Contents(storedImages));
  EXPECT_EQ(Contents(importedGroupImages), Contents(storedGroupImages));
  std::vector<HistoryRecord> found;
  ASSERT_TRUE(chat_.SearchBulletins(found, "50%_", 2, 0));
  // stored[1] is the "50%_off" bulletin. It was inserted without a guid, so the expected value
  // comes from the snapshot taken before the export.
  EXPECT_EQ(testing::Guids(found), GuidList{stored[1].msgGuid});
}

// The chat store against a model: random inserts (guids from a small pool, so duplicates occur,
// and some without a guid), deletes by guid and by contact, and read marks, with restarts; after
// each step batch the file and the model hold the same messages.
TEST(HistoryModel, ChatStoreFollowsAMapModel) {
  testing::FixedLocalTime time;
  // Declared before `access`, so it is destroyed after the store that keeps its files there.
  litesql::testing::TempDir dir;
  auto links = std::make_shared<testing::FakeHistoryLinks>();
  links->userDataDir = testing::FolderOf(dir);
  const uint32_t seed = 20231115;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  // Yields 0 to n - 1, and n must be positive. Plain modulo on mt19937 gives the same sequence
  // with any standard library, which uniform_int_distribution doesn't promise, so a failing seed
  // can be replayed.
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };

  struct Stored {
    int32_t from;
    int32_t to;
    std::string msg;
    bool read;
  };
  std::map<std::string, Stored> model;  // by guid; guid-less messages get theirs from the store
  int anonymous = 0;
  auto access = std::make_unique<CMsgDBAccess>("", links);
  ASSERT_TRUE(access->Open());
  access->GetDatabase()->verbose = false;
  const int32_t users[] = {2001, 2002, 2003};

  for (int step = 0; step < 240; ++step) {
    // Of ten values, 0-4 insert, 5-6 delete by guid, 7 deletes a contact's messages and 8-9 mark a
    // contact read.
    const int op = pick(10);
    const std::string guid = "g" + std::to_string(pick(40));
    const int32_t partner = users[pick(3)];
    if (op < 5) {
      const bool incoming = pick(2) == 0;
      const bool noGuid = pick(8) == 0;
      // The step number in the text makes each inserted message unique, so the comparison can tell
      // which of two inserts with the same guid was kept.
      const Stored row{incoming ? partner : kSelf, incoming ? kSelf : partner,
                       "m" + std::to_string(step), false};
      ASSERT_TRUE(access->InsertChatMsg(
          testing::ChatMessage(noGuid ? "" : guid, row.from, row.to, kNow + step, row.msg)));
      if (noGuid) {
        // The "~" prefix keeps these keys apart from the "g" guids, so a delete by guid can't hit
        // them; only a delete by contact removes them.
        model["~" + std::to_string(anonymous++)] = row;
      } else {
        model.emplace(guid, row);  // a stored guid keeps its first message
      }
    } else if (op < 7) {
      // The guid is often not stored; the delete must still succeed, just as erase on a missing
      // key does nothing.
      ASSERT_TRUE(access->DeleteChatMsg(guid));
      model.erase(guid);
    } else if (op < 8) {
      ASSERT_TRUE(access->DeleteContactChatMsgs(partner));
      // Removes both directions, received from and sent to the partner.
      std::erase_if(model, [&](const auto& entry) {
        return entry.second.from == partner || entry.second.to == partner;
      });
    } else {
      ASSERT_TRUE(access->MarkContactChatMsgsRead(partner));
      for (auto& [key, row] : model) {
        // Only messages from the partner become read; those sent to the partner keep false.
        if (row.from == partner) row.read = true;
      }
    }
    // Restarts after steps 59, 119, 179 and 239. The check below also runs on those steps, so it
    // reads what the reopened file really holds.
    if (step % 60 == 59) {
      access->Close();
      access = std::make_unique<CMsgDBAccess>("", links);
      ASSERT_TRUE(access->Open());
      access->GetDatabase()->verbose = false;
    }
    if (step % 20 != 19) continue;
    SCOPED_TRACE(step);
    std::vector<ChatMsgInfo> all;
    ASSERT_TRUE(access->GetAllChatMessages(all));
    // Guids are left out because the model doesn't know those the store made up. Sorting both
    // sides compares them as multisets.
    std::vector<std::tuple<int32_t, int32_t, std::string, bool>> actual, expected;
    for (const ChatMsgInfo& m : all) actual.emplace_back(m.fromUid, m.toUid, m.msg, m.isRead);
    for (const auto& [key, row] : model) expected.emplace_back(row.from, row.to, row.msg, row.read);
    std::sort(actual.begin(), actual.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(actual, expected);
    for (const ChatMsgInfo& m : all) {
      // Only pool guids can be looked up in the model. This relies on the store's own guids not
      // starting with 'g'; at() throws on a key the model lacks, which fails the test.
      if (m.msgGuid.empty() || m.msgGuid[0] != 'g') continue;
      ASSERT_EQ(model.at(m.msgGuid).msg, m.msg);
    }
  }
}

}  // namespace
}  // namespace velotrix
