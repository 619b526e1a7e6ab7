// The groupmsg.db access object: the singleton, opening and release, the pictures of group
// messages and the group message store. The history views are in group_msg_db_history.cpp.
#include "db/group_msg_db_access.h"

#include <mutex>

#include "db/history_index.h"
#include "db/picture_rows.h"
#include "db/record_rows.h"
#include "db/shared_access.h"
#include "litesql/datasource.h"
#include "public/number_text.h"

namespace velotrix {
namespace {

using GroupMsgDatabase::GroupChatImage;
using GroupMsgDatabase::GroupMessage;
using history::TimeColumn;

constinit db::SharedAccessSlot<CGroupMsgDBAccess> instanceSlot(
    &detail::NewWithHistoryLinks<CGroupMsgDBAccess>);

const std::string kMessageTable(GroupMessage::table__);
const std::string kPictureTable(GroupChatImage::table__);

// An old file's time texts are rewritten from the integer times after its schema changed; a
// failure leaves the file usable.
void ConvertTimeTexts(litesql::Database& db) {
  history::RewriteTimeTexts(db, {history::kGroupMessageTimesFromIntegers});
}

void AppendInfos(const std::vector<GroupMessage>& rows, std::vector<GroupMsgInfo>& out) {
  for (const GroupMessage& row : rows) out.push_back(history::GroupRowToMsgInfo(row));
}

litesql::Expr Valid() { return history::ValidRows(TimeColumn::kClienttime); }

}  // namespace

std::shared_ptr<CGroupMsgDBAccess> CGroupMsgDBAccess::GetInstance() {
  return instanceSlot.GetOrMake(&detail::NewWithHistoryLinks<CGroupMsgDBAccess>,
                                [](CGroupMsgDBAccess& access) { (void)access.Open(); });
}

void CGroupMsgDBAccess::ReleaseInstance(CGroupMsgDBAccess* instance) {
  instanceSlot.CloseOrRelease(instance, [](CGroupMsgDBAccess& access) { access.Close(); });
}

CGroupMsgDBAccess::CGroupMsgDBAccess(std::shared_ptr<HistoryDBLinks> links)
    : links_(links != nullptr ? std::move(links) : GetHistoryDBLinks()) {}

CGroupMsgDBAccess::~CGroupMsgDBAccess() = default;

bool CGroupMsgDBAccess::Open() {
  // Asked without the object's lock: the links reach the caches.
  const std::string folder = links_->GetUserDataDir();
  CAutoLock guard(&lock_);
  openFolder_ = folder;
  return OpenInFolder(folder);
}

bool CGroupMsgDBAccess::OpenInFolder(const std::string& named) {
  // A folder once known stays the file's: the object belongs to one account.
  if (openFolder_.empty()) openFolder_ = named;
  db::OpenSteps steps;
  steps.afterUpgrade = ConvertTimeTexts;
  std::unique_ptr<GroupMsgDatabase::GroupMsg> db;
  if (!db::OpenDatabase(openFolder_, u"groupmsg.db", steps, db)) {
    // A half-made file is not kept: every write would fail on its missing tables for the rest of
    // the session. The next operation tries again, so the schema is made once the disk has room,
    // and a folder the settings could not name yet is named then.
    if (db::WorthReopening(openFolder_, u"groupmsg.db")) {
      db_.MarkOpenFailed();
    } else {
      (void)db_.Take();
    }
    return false;
  }
  // Without them the same queries give the same rows, only slower: their failure is no failure of
  // the open. The word table is used only where it exists, so that it never misses a row.
  (void)db::CatchOrmErrors([&db] { history::UseWriteAheadLog(*db); });
  (void)db::CatchOrmErrors([&db] { history::MakeGroupMessageIndexes(*db); });
  words_.Open(*db);
  db_.Publish(std::move(db));
  return true;
}

std::shared_ptr<GroupMsgDatabase::GroupMsg> CGroupMsgDBAccess::Database() {
  if (db_.ReopenDue()) {
    // Asked each time, without the lock: the links make the account's folder again when it is
    // gone.
    const std::string named = links_->GetUserDataDir();
    CAutoLock guard(&lock_);
    // Another thread may have opened it while this one waited for the lock.
    if (db_.ReopenDue()) (void)OpenInFolder(named);
  }
  return db_.Get();
}

void CGroupMsgDBAccess::Close() {
  CAutoLock guard(&lock_);
  const std::shared_ptr<GroupMsgDatabase::GroupMsg> db = db_.Take();
  if (db == nullptr) return;
  // A compaction that fails still closes the file: the next account must not find this one's.
  (void)db::CatchOrmErrors([&db] { db::VacuumDatabase(*db); });
}

bool CGroupMsgDBAccess::FillWordsStep(int maxRows) {
  CAutoLock guard(&lock_);
  const std::shared_ptr<GroupMsgDatabase::GroupMsg> db = db_.Get();
  return db != nullptr && words_.FillStep(*db, maxRows);
}

bool CGroupMsgDBAccess::FillInstanceWords() {
  const std::shared_ptr<CGroupMsgDBAccess> access = instanceSlot.Peek();
  return access != nullptr && access->FillWordsStep();
}

bool CGroupMsgDBAccess::WriteBatch(const std::function<bool()>& body) {
  CAutoLock guard(&lock_);
  const std::shared_ptr<GroupMsgDatabase::GroupMsg> db = Database();
  if (db == nullptr) return false;
  bool stored = false;
  (void)db::CatchOrmErrors([&] {
    db::Transaction transaction(*db);
    if (!body()) return;  // the guard rolls back
    transaction.Commit();
    stored = true;
  });
  return stored;
}

bool CGroupMsgDBAccess::WriteInstanceBatch(const std::function<bool()>& body) {
  // As the running history's: the owner keeps the object through the batch.
  const std::shared_ptr<CGroupMsgDBAccess> access = instanceSlot.Peek();
  return access != nullptr ? access->WriteBatch(body) : body();
}

// ---- group pictures ----

bool CGroupMsgDBAccess::AddGroupChatImage(const ChatImageInfo& image) {
  return Run([&](const GroupMsgDatabase::GroupMsg& db) {
    db::detail::AddPictureUnlessStored<GroupChatImage>(db, image);
  });
}

bool CGroupMsgDBAccess::AddGroupChatImages(const std::vector<ChatImageInfo>& images) {
  return Run([&](const GroupMsgDatabase::GroupMsg& db) {
    for (const ChatImageInfo& image : images) {
      db::detail::AddPictureUnlessStored<GroupChatImage>(db, image);
    }
  });
}

bool CGroupMsgDBAccess::GetGroupChatImages(int32_t groupId, std::vector<ChatImageInfo>& out,
                                           std::vector<std::string>& names) {
  return Run([&](const GroupMsgDatabase::GroupMsg& db) {
    db::detail::AppendPictures(
        litesql::select<GroupChatImage>(db, GroupChatImage::Groupid == db::WidenUserId(groupId))
            .all(),
        out, names);
  });
}

bool CGroupMsgDBAccess::GetGroupChatImagesOfCategory(std::vector<std::string>& names,
                                                     std::vector<ChatImageInfo>& out,
                                                     int32_t selector) {
  std::vector<GroupChatImage> rows;
  if (!Run([&](const GroupMsgDatabase::GroupMsg& db) {
        rows = litesql::select<GroupChatImage>(db).all();
      })) {
    return false;
  }
  std::vector<MyGroupInfo> former;
  links_->GetDbGroupsOfCategory1(former);
  for (const GroupChatImage& row : rows) {
    const int32_t category = history::CategoryOfGroup(former, db::NarrowUserId(row.groupid));
    if (!history::SelectorTakesCategory(selector, category)) continue;
    out.push_back(db::detail::PictureToInfo(row));
    names.push_back(row.image);
  }
  return true;
}

bool CGroupMsgDBAccess::DeleteGroupChatImages(int32_t groupId) {
  return Run([&](const GroupMsgDatabase::GroupMsg& db) {
    db.delete_(kPictureTable, GroupChatImage::Groupid == db::WidenUserId(groupId));
  });
}

bool CGroupMsgDBAccess::DeleteAllGroupChatImages() {
  return Run([&](const GroupMsgDatabase::GroupMsg& db) { db.delete_(kPictureTable); });
}

// ---- the group message store ----

void CGroupMsgDBAccess::StoreGroupMsg(const GroupMsgDatabase::GroupMsg& db,
                                      const GroupMsgInfo& message) {
  GroupMessage row(db);
  history::GroupMsgInfoToRow(message, *links_, row);
  row.update();
  // A guid already stored leaves the id 0: nothing was added.
  words_.AddWordsOfRow(db, row.id.value(), row.msg.value());
}

bool CGroupMsgDBAccess::InsertGroupMsg(const GroupMsgInfo& message) {
  CAutoLock guard(&lock_);
  return Run([&](const GroupMsgDatabase::GroupMsg& db) {
    // The row and its words land together (in the caller's batch when one is open).
    db::JoinedTransaction transaction(db);
    StoreGroupMsg(db, message);
    transaction.Commit();
  });
}

bool CGroupMsgDBAccess::InsertGroupMsgs(const std::vector<GroupMsgInfo>& messages) {
  CAutoLock guard(&lock_);
  return Run([&](const GroupMsgDatabase::GroupMsg& db) {
    db::JoinedTransaction transaction(db);
    // The writer's batches: the rows bound straight to the table's insert, which the connection
    // prepares once, without a row object each.
    for (const GroupMsgInfo& message : messages) {
      const history::GroupMessageInsert row(message, *links_);
      const litesql::ExecResult stored =
          db.runStatement(history::GroupMessageInsert::Sql(), row.Values());
      // A guid already stored adds no row, and no words.
      words_.AddWordsOfRow(db, stored.changes != 0 ? stored.lastInsertRowid : 0, message.msg);
    }
    transaction.Commit();
  });
}

bool CGroupMsgDBAccess::DeleteGroupMsg(const std::string& guid) {
  CAutoLock guard(&lock_);
  return Run([&](const GroupMsgDatabase::GroupMsg& db) {
    db.delete_(kMessageTable, GroupMessage::MsgGuid == guid);
  });
}

bool CGroupMsgDBAccess::DeleteGroupMsgsOfGroup(int32_t groupId) {
  CAutoLock guard(&lock_);
  return Run([&](const GroupMsgDatabase::GroupMsg& db) {
    db.delete_(kMessageTable, GroupMessage::GroupID == NumberToText(groupId));
  });
}

bool CGroupMsgDBAccess::DeleteAllGroupMsgs() {
  CAutoLock guard(&lock_);
  return Run([&](const GroupMsgDatabase::GroupMsg& db) { words_.DeleteAllRows(db); });
}

bool CGroupMsgDBAccess::MarkGroupMsgsRead(uint32_t groupId) {
  CAutoLock guard(&lock_);
  return Run([&](const GroupMsgDatabase::GroupMsg& db) {
    // The store writes the id as signed decimal text; an id above 2^31 queued as unsigned text
    // must be compared in that same form, or its messages would never be marked read.
    db.query("update GroupMessage_ set isread_=1 where isread_=0 and groupID_=?;",
             {NumberToText(static_cast<int32_t>(groupId))});
  });
}

bool CGroupMsgDBAccess::MarkAllGroupMsgsRead() {
  CAutoLock guard(&lock_);
  return Run([&](const GroupMsgDatabase::GroupMsg& db) {
    db.query("update GroupMessage_ set isread_=1 where isread_=0;");
  });
}

bool CGroupMsgDBAccess::GetGroupMessages(int32_t groupId, std::vector<GroupMsgInfo>& out) {
  return Run([&](const GroupMsgDatabase::GroupMsg& db) {
    AppendInfos(
        litesql::select<GroupMessage>(db, Valid() && GroupMessage::GroupID == NumberToText(groupId))
            .all(),
        out);
  });
}

bool CGroupMsgDBAccess::GetAllGroupMessages(std::vector<GroupMsgInfo>& out) {
  return Run([&](const GroupMsgDatabase::GroupMsg& db) {
    AppendInfos(litesql::select<GroupMessage>(db, Valid()).all(), out);
  });
}

bool CGroupMsgDBAccess::GetMyGroupsMessages(std::vector<GroupMsgInfo>& out) {
  std::vector<GroupMessage> rows;
  if (!Run([&](const GroupMsgDatabase::GroupMsg& db) {
        rows = litesql::select<GroupMessage>(db, Valid()).all();
      })) {
    return false;
  }
  std::vector<MyGroupInfo> former;
  links_->GetDbGroupsOfCategory1(former);
  for (const GroupMessage& row : rows) {
    const int32_t category = history::CategoryOfGroup(former, Atol32(row.groupID.value()));
    if (category == MYGROUP_CATEGORY_FORMER2 || category == MYGROUP_CATEGORY_FORMER) {
      out.push_back(history::GroupRowToMsgInfo(row));
    }
  }
  return true;
}

bool CGroupMsgDBAccess::LoadUnreadGroupMsgs(std::map<uint32_t, std::vector<GroupMsgInfo>>& unread) {
  std::vector<GroupMessage> rows;
  if (!Run([&](const GroupMsgDatabase::GroupMsg& db) {
        rows = litesql::select<GroupMessage>(db, Valid() && GroupMessage::Isread == false)
                   .orderBy(GroupMessage::Clienttime, false)
                   .orderBy(GroupMessage::Id, false)
                   .all();
      })) {
    return false;
  }
  // The my-group cache is asked once per group of the load, not once per row.
  std::map<int32_t, bool> skipped;
  for (const GroupMessage& row : rows) {
    const int32_t groupId = Atol32(row.groupID.value());
    auto known = skipped.find(groupId);
    if (known == skipped.end()) {
      known = skipped.emplace(groupId, links_->IsGroupInCategory1(groupId) != 0).first;
    }
    if (known->second) continue;
    std::vector<GroupMsgInfo>& list = unread[static_cast<uint32_t>(groupId)];
    if (list.size() < kUnreadPerGroup) list.push_back(history::GroupRowToMsgInfo(row));
  }
  return true;
}

}  // namespace velotrix
