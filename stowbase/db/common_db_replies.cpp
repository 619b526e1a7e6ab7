// common.db: each account's auto replies ("BusyReplySet_") and quick replies ("QuickReplySet_").
// Every delete-then-insert runs in one transaction, so a failure half way keeps the old list.
#include <array>

#include "db/common_db_access.h"
#include "litesql/datasource.h"
#include "public/string_conversion.h"

namespace velotrix {

using CommonDatabase::BusyReplySet;
using CommonDatabase::QuickReplySet;

namespace {

// The order matters: the text at position i is stored under index i + 1, and the first one becomes
// the reply in use.
constexpr std::array<const char16_t*, 3> kAutoRepliesChinese = {
    u"您好，我现在有事不在，一会儿再和您联系。",
    u"工作中，请勿打搅。",
    u"我去吃饭了，一会儿再联系。",
};
constexpr std::array<const char16_t*, 3> kAutoRepliesEnglish = {
    u"I am away now,I will contact you later.",
    u"I am working now,Please do not disturb.",
    u"I am eating now,I will contact you when I get back.",
};
// The Chinese and English lists must have the same length, because DefaultTexts takes a single N
// for both arrays.
constexpr std::array<const char16_t*, 4> kQuickRepliesChinese = {
    u"OK，没问题。",
    u"我知道了，谢谢！",
    u"现在忙，一会儿和您联系！",
    u"那么晚，还在加班，辛苦了！",
};
constexpr std::array<const char16_t*, 4> kQuickRepliesEnglish = {
    u"OK,No problem.",
    u"I know,Thank you.",
    u"Busy now,for a while and contact you.",
    u"So late,still working overtime,hard!",
};

// The language's default texts; null for a language without defaults.
template <size_t N>
const std::array<const char16_t*, N>* DefaultTexts(int32_t language,
                                                   const std::array<const char16_t*, N>& chinese,
                                                   const std::array<const char16_t*, N>& english) {
  // The result points to the array passed in, so callers must pass arrays that outlive its use, as
  // the constants above do.
  if (language == 2052) return &chinese;
  if (language == 1033) return &english;
  return nullptr;
}

// The id is widened as in InsertAutoReply; without that a negative id would not match the rows
// stored for it.
litesql::Expr AutoRepliesOf(int32_t userId) {
  return BusyReplySet::Userid == db::WidenUserId(userId);
}

litesql::Expr QuickRepliesOf(int32_t userId) {
  return QuickReplySet::Userid == db::WidenUserId(userId);
}

// Adds a row without looking for an existing one, inside the caller's transaction. Callers delete
// or count first so that no copies pile up.
void InsertAutoReply(const CommonDatabase::CommonDB& db, int32_t userId, int32_t index,
                     const std::string& text, bool inUse) {
  BusyReplySet row(db);
  row.userid = db::WidenUserId(userId);
  row.busyReplyIndex = index;
  row.busyReplyMsg = text;
  row.busyReplyUse = inUse;
  row.update();
}

void InsertQuickReply(const CommonDatabase::CommonDB& db, int32_t userId, int32_t index,
                      const std::string& text) {
  QuickReplySet row(db);
  row.userid = db::WidenUserId(userId);
  row.quickReplyIndex = index;
  row.quickReplyMsg = text;
  row.update();
}

}  // namespace

// ---- auto replies ----

bool CCommonDBAccess::FillAutoReplyDefaults(int32_t userId) {
  const auto* texts = DefaultTexts(Links().GetLanguage(), kAutoRepliesChinese, kAutoRepliesEnglish);
  // A language without defaults is not a failure: nothing is written, and the result just tells
  // whether the database is open.
  if (texts == nullptr) return IsOpen();
  return RunInTransaction([&](const CommonDatabase::CommonDB& db) {
    // Counting inside the transaction keeps the defaults from being added to a list that already
    // exists.
    if (litesql::select<BusyReplySet>(db, AutoRepliesOf(userId)).count() > 0) return;
    for (size_t i = 0; i < texts->size(); ++i) {
      // Indexes start at 1: i = 0 gives index 1, in use, and i = 2 gives index 3, not in use.
      InsertAutoReply(db, userId, static_cast<int32_t>(i + 1), UnicodeToUtf8((*texts)[i]), i == 0);
    }
  });
}

// Appends to the caller's list and does not clear it. Defaults are written when the account has no
// replies and the auto reply setting is on.
bool CCommonDBAccess::LoadAutoReplies(int32_t userId, std::vector<AutoReplyRecord>& replies) {
  std::vector<BusyReplySet> rows;
  if (!Select(AutoRepliesOf(userId), 0, rows)) return false;
  // The setting is left as it is: an account that empties its list while it stays on gets the
  // defaults again at the next load.
  if (rows.empty() && Links().GetBusyAutoReply()) {
    (void)FillAutoReplyDefaults(userId);
    // The result of the fill is ignored and this select decides: if the defaults could not be
    // written but the table can be read, the load succeeds with an empty list.
    if (!Select(AutoRepliesOf(userId), 0, rows)) return false;
  }
  for (const BusyReplySet& row : rows) {
    replies.push_back(
        AutoReplyRecord{userId, row.busyReplyIndex, row.busyReplyMsg, row.busyReplyUse});
  }
  return true;
}

bool CCommonDBAccess::GetCurrentAutoReply(int32_t userId, AutoReplyRecord& reply) {
  std::vector<BusyReplySet> rows;
  // The limit of 1 means that one row is returned even if several are marked as in use.
  if (!Select(AutoRepliesOf(userId) && BusyReplySet::BusyReplyUse == 1, 1, rows)) return false;
  // Without a reply in use the account's first reply stands in; only an account without any
  // reply gets the defaults, so they are never appended to a list the user made.
  if (rows.empty() && !SelectOrFill(AutoRepliesOf(userId), 1, rows,
                                    [&] { return FillAutoReplyDefaults(userId); })) {
    return false;
  }
  // Reached when the account has no replies and the language has no defaults. The call succeeds
  // and leaves reply untouched, so the caller has to start it with usable values.
  if (rows.empty()) return true;
  const BusyReplySet& row = rows.front();
  reply.index = row.busyReplyIndex;
  reply.text = row.busyReplyMsg;
  // Taken from the row, where the id is stored widened, so it has to be narrowed back to 32 bits.
  reply.userID = db::NarrowUserId(row.userid);
  reply.inUse = row.busyReplyUse;
  return true;
}

// Stores the list for the signed-in account; the userID inside a record is ignored. An empty list
// removes all replies of that account.
bool CCommonDBAccess::ReplaceAutoReplies(const std::vector<AutoReplyRecord>& replies) {
  const int32_t userId = Links().GetUserID();
  return RunInTransaction([&](const CommonDatabase::CommonDB& db) {
    db.delete_(std::string(BusyReplySet::table__), AutoRepliesOf(userId));
    for (const AutoReplyRecord& reply : replies) {
      InsertAutoReply(db, userId, reply.index, reply.text, reply.inUse);
    }
  });
}

bool CCommonDBAccess::UpdateAutoReplies(const std::vector<AutoReplyRecord>& replies) {
  return RunInTransaction([&](const CommonDatabase::CommonDB& db) {
    for (const AutoReplyRecord& reply : replies) {
      // Removes a row equal in account, index, text and use flag before inserting it again, so
      // sending the same reply twice leaves one row. Here the account comes from the record, not
      // from the signed-in user.
      db.delete_(std::string(BusyReplySet::table__),
                 (BusyReplySet::BusyReplyIndex == reply.index && AutoRepliesOf(reply.userID)) &&
                     BusyReplySet::BusyReplyMsg == reply.text &&
                     BusyReplySet::BusyReplyUse == (reply.inUse ? 1 : 0));
      InsertAutoReply(db, reply.userID, reply.index, reply.text, reply.inUse);
    }
  });
}

// ---- quick replies ----

bool CCommonDBAccess::FillQuickReplyDefaults(int32_t userId) {
  const auto* texts =
      DefaultTexts(Links().GetLanguage(), kQuickRepliesChinese, kQuickRepliesEnglish);
  if (texts == nullptr) return IsOpen();
  return RunInTransaction([&](const CommonDatabase::CommonDB& db) {
    // An account that already has quick replies keeps them as they are, and the fill ends without
    // writing.
    if (litesql::select<QuickReplySet>(db, QuickRepliesOf(userId)).count() > 0) return;
    for (size_t i = 0; i < texts->size(); ++i) {
      // Numbered from 1 like the auto replies, so the four texts get indexes 1 to 4; quick replies
      // have no flag for the one in use.
      InsertQuickReply(db, userId, static_cast<int32_t>(i + 1), UnicodeToUtf8((*texts)[i]));
    }
  });
}

bool CCommonDBAccess::LoadQuickReplies(int32_t userId,
                                       std::map<int32_t, QuickReplyRecord>& replies) {
  std::vector<QuickReplySet> rows;
  if (!Select(QuickRepliesOf(userId), 0, rows)) return false;
  // Unlike the auto replies, the defaults come at most once per setting: the first load that finds
  // no rows switches it off, so a list the user empties later stays empty.
  if (rows.empty() && Links().GetQuickReply()) {
    (void)FillQuickReplyDefaults(userId);
    // The result is kept instead of returned at once, so that the setting is also cleared when
    // this select fails.
    const bool selected = Select(QuickRepliesOf(userId), 0, rows);
    // The defaults are given once: the setting goes off whatever the writer managed.
    Links().ClearQuickReply();
    if (!selected) return false;
  }
  for (const QuickReplySet& row : rows) {
    // The map is keyed by index, so of two rows with the same index the later one wins, where the
    // auto reply list would return both.
    replies[row.quickReplyIndex] = QuickReplyRecord{userId, row.quickReplyIndex, row.quickReplyMsg};
  }
  return true;
}

// Replaces the list of the signed-in account, whatever userID the records hold. The delete comes
// first because InsertQuickReply does not replace rows.
bool CCommonDBAccess::ReplaceQuickReplies(const std::vector<QuickReplyRecord>& replies) {
  const int32_t userId = Links().GetUserID();
  return RunInTransaction([&](const CommonDatabase::CommonDB& db) {
    db.delete_(std::string(QuickReplySet::table__), QuickRepliesOf(userId));
    for (const QuickReplyRecord& reply : replies) {
      InsertQuickReply(db, userId, reply.index, reply.text);
    }
  });
}

bool CCommonDBAccess::UpdateQuickReplies(const std::vector<QuickReplyRecord>& replies) {
  return RunInTransaction([&](const CommonDatabase::CommonDB& db) {
    for (const QuickReplyRecord& reply : replies) {
      // As with the auto replies, an equal row is removed first, so repeating a call adds no
      // copies. The transaction covers the whole list, so a failure at a later record also undoes
      // the earlier ones.
      db.delete_(std::string(QuickReplySet::table__),
                 (QuickReplySet::QuickReplyIndex == reply.index && QuickRepliesOf(reply.userID)) &&
                     QuickReplySet::QuickReplyMsg == reply.text);
      InsertQuickReply(db, reply.userID, reply.index, reply.text);
    }
  });
}

}  // namespace velotrix
