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
  std::shared_ptr<CGroupMsgDBAccess> access = instanceSlot.Get();
  // Outside the slot's lock: the open takes the object's lock, which a batch holds while its body
  // reaches this getter.
  if (access != nullptr) access->db_.OpenFirstTime();
  return access;
}

void CGroupMsgDBAccess::ReleaseInstance(CGroupMsgDBAccess* instance) {
  instanceSlot.CloseOrRelease(instance, [](CGroupMsgDBAccess& access) { access.Close(); });
}

void CGroupMsgDBAccess::SetInstanceLockWaitDeadline(uint64_t deadlineMicros) {
  if (const std::shared_ptr<CGroupMsgDBAccess> access = instanceSlot.Peek()) {
    access->SetLockWaitDeadline(deadlineMicros);
  }
}

CGroupMsgDBAccess::CGroupMsgDBAccess(std::shared_ptr<HistoryDBLinks> links)
    : links_(links != nullptr ? std::move(links) : GetHistoryDBLinks()), db_(&lock_, Recipe()) {}

db::OpenRecipe<GroupMsgDatabase::GroupMsg> CGroupMsgDBAccess::Recipe() {
  db::OpenRecipe<GroupMsgDatabase::GroupMsg> recipe;
  recipe.fileName = u"groupmsg.db";
  recipe.folder = [this] { return links_->GetUserDataDir(); };
  recipe.steps.afterUpgrade = ConvertTimeTexts;
  recipe.prepare = [this](GroupMsgDatabase::GroupMsg& db) VELOTRIX_NO_THREAD_SAFETY_ANALYSIS {
    // Without them the same queries give the same rows, only slower: their failure is no failure
    // of the open. The word table is used only where it exists, so that it never misses a row.
    (void)db::CatchOrmErrors([&db] { history::UseWriteAheadLog(db); });
    (void)db::CatchOrmErrors([&db] { history::MakeGroupMessageIndexes(db); });
    words_.Open(db);  // the open runs under lock_
  };
  return recipe;
}

CGroupMsgDBAccess::~CGroupMsgDBAccess() = default;

bool CGroupMsgDBAccess::Open() { return db_.Open(); }

std::shared_ptr<GroupMsgDatabase::GroupMsg> CGroupMsgDBAccess::Database() { return db_.Get(); }

void CGroupMsgDBAccess::Close() {
  CAutoLock guard(&lock_);
  const std::shared_ptr<GroupMsgDatabase::GroupMsg> db = db_.Close();
  if (db == nullptr) return;
  // A compaction that fails still closes the file: the next account must not find this one's.
  (void)db::CompactAtClose(*db, db_.FileName());
}

bool CGroupMsgDBAccess::FillWordsStep(int maxRows) {
  CAutoLock guard(&lock_);
  const std::shared_ptr<GroupMsgDatabase::GroupMsg> db = db_.Peek();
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
  // As the running history's: the owner keeps the object through the batch, and the body's
  // writes get it from the getter without the slot's lock (taken under this object's, it would
  // invert the getter's order).
  const std::shared_ptr<CGroupMsgDBAccess> access = instanceSlot.Peek();
  if (access == nullptr) return body();
  return instanceSlot.WithPinned(access, [&] { return access->WriteBatch(body); });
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
