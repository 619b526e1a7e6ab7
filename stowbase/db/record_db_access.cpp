#include "db/record_db_access.h"

#include <optional>

#include "db/history_query.h"
#include "db/picture_rows.h"
#include "db/record_rows.h"
#include "db/shared_access.h"
#include "litesql/datasource.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "public/number_text.h"

namespace velotrix {
namespace {

using RecordDatabase::Bulletin;
using RecordDatabase::ChatImage;
using RecordDatabase::ChatMsg;
using RecordDatabase::GroupChatImage;
using RecordDatabase::GroupMessage;

// The instance is opened when made (an instance that could not open tries again at its next
// operation); its destruction closes the file and creates nothing, so an archive that was never
// used this session stays as it is.
constinit db::SharedAccessSlot<CRecordDBAccess> instanceSlot(
    &detail::NewWithHistoryLinks<CRecordDBAccess>);

// An old file's time texts are rewritten from the integer times after its schema changed. The
// first failure ends the conversion; the file stays usable either way.
void ConvertTimeTexts(litesql::Database& db) {
  history::RewriteTimeTexts(
      db, {history::kChatMsgTimesFromIntegers, history::kBulletinTimesFromIntegers,
           history::kGroupMessageTimesFromIntegers});
}

// The record of an archived row, by its field list.
template <class Record, class Row>
void AppendRecord(const Row& row, std::vector<Record>& out) {
  fields::LoadRow(row, out.emplace_back());
}

}  // namespace

std::shared_ptr<CRecordDBAccess> CRecordDBAccess::GetInstance() {
  std::shared_ptr<CRecordDBAccess> access = instanceSlot.Get();
  // Outside the slot's lock: the open takes the object's, and its links reach the caches.
  if (access != nullptr) access->db_.OpenFirstTime();
  return access;
}

void CRecordDBAccess::ReleaseInstance() { instanceSlot.Release(); }

void CRecordDBAccess::SetInstanceLockWaitDeadline(uint64_t deadlineMicros) {
  if (const std::shared_ptr<CRecordDBAccess> access = instanceSlot.Peek()) {
    access->SetLockWaitDeadline(deadlineMicros);
  }
}

CRecordDBAccess::CRecordDBAccess(std::shared_ptr<HistoryDBLinks> links)
    : links_(links != nullptr ? std::move(links) : GetHistoryDBLinks()), db_(&lock_, Recipe()) {}

CRecordDBAccess::~CRecordDBAccess() = default;

db::OpenRecipe<RecordDatabase::RecordDB> CRecordDBAccess::Recipe() {
  db::OpenRecipe<RecordDatabase::RecordDB> recipe;
  recipe.fileName = u"Record.db";
  recipe.folder = [this] { return links_->GetTempDir(); };
  recipe.steps.afterUpgrade = ConvertTimeTexts;
  recipe.acceptFolder = [](const std::string& folder) {
    // The archive holds the whole history in a shared temporary area: the folder must be ours
    // alone.
    const Result<std::string> native = platform::NativePathFromText(folder);
    return !folder.empty() && native.ok() && platform::EnsurePrivateFolder(*native).ok();
  };
  return recipe;
}

bool CRecordDBAccess::Open() { return db_.Open(); }

bool CRecordDBAccess::IsOpen() const { return db_.Peek() != nullptr; }

template <class Fn>
bool CRecordDBAccess::Read(Fn&& read) {
  CAutoLock guard(&lock_);
  const std::shared_ptr<RecordDatabase::RecordDB> db = db_.Get();
  if (db == nullptr) return false;
  return db::CatchOrmErrorsRetryingBusy([&] { read(*db); }, kBusyRetries, kBusyPauseMs);
}

template <class Item, class Fn>
bool CRecordDBAccess::Archive(const std::vector<Item>& items, Fn&& store) {
  CAutoLock guard(&lock_);
  const std::shared_ptr<RecordDatabase::RecordDB> db = db_.Get();
  if (db == nullptr) return false;
  if (items.empty()) return true;
  const auto retrying = [](auto&& body) {
    return db::CatchOrmErrorsRetryingBusy(body, kBusyRetries, kBusyPauseMs);
  };
  // One transaction: one journal write for the list instead of one per item.
  std::optional<db::Transaction> transaction;
  if (!retrying([&] { transaction.emplace(*db); })) return false;
  bool stored = true;
  for (const Item& item : items) {
    if (!retrying([&] { store(*db, item); })) {
      stored = false;
      break;
    }
  }
  // Committed also after a failed item, so the items before it stay archived. When SQLite itself
  // rolled the transaction back, the commit fails and the guard's rollback ends it.
  if (!retrying([&] { transaction->Commit(); })) stored = false;
  return stored;
}

bool CRecordDBAccess::ReadArchivedChatMsgs(std::vector<ChatMsgInfo>& out) {
  return Read([&](const RecordDatabase::RecordDB& db) {
    for (const ChatMsg& row : litesql::select<ChatMsg>(db).all()) AppendRecord(row, out);
  });
}

bool CRecordDBAccess::ReadArchivedChatImages(std::vector<ChatImageInfo>& out,
                                             std::vector<std::string>& names) {
  return Read([&](const RecordDatabase::RecordDB& db) {
    db::detail::AppendPictures(litesql::select<ChatImage>(db).all(), out, names);
  });
}

bool CRecordDBAccess::ReadArchivedGroupImages(std::vector<ChatImageInfo>& out,
                                              std::vector<std::string>& names) {
  return Read([&](const RecordDatabase::RecordDB& db) {
    db::detail::AppendPictures(litesql::select<GroupChatImage>(db).all(), out, names);
  });
}

bool CRecordDBAccess::ReadArchivedGroupMsgs(std::vector<GroupMsgInfo>& out) {
  return Read([&](const RecordDatabase::RecordDB& db) {
    for (const GroupMessage& row : litesql::select<GroupMessage>(db).all()) {
      AppendRecord(row, out);
    }
  });
}

bool CRecordDBAccess::ReadArchivedBulletins(std::vector<BulletinInfo>& out) {
  return Read([&](const RecordDatabase::RecordDB& db) {
    for (const Bulletin& row : litesql::select<Bulletin>(db).orderBy(Bulletin::Msgid).all()) {
      AppendRecord(row, out);
    }
  });
}

bool CRecordDBAccess::ArchiveChatMsgs(const std::vector<ChatMsgInfo>& messages) {
  return Archive(messages, [](const RecordDatabase::RecordDB& db, const ChatMsgInfo& message) {
    if (litesql::select<ChatMsg>(db, ChatMsg::MsgGuid == message.msgGuid).count() > 0) return;
    ChatMsg row(db);
    fields::StoreRow<fields::SecondsColumns::kLeftOut>(message, row);
    row.update();
  });
}

bool CRecordDBAccess::ArchiveChatImages(const std::vector<ChatImageInfo>& images) {
  return Archive(images, db::detail::AddPictureUnlessStored<ChatImage>);
}

bool CRecordDBAccess::ArchiveGroupImages(const std::vector<ChatImageInfo>& images) {
  return Archive(images, db::detail::AddPictureUnlessStored<GroupChatImage>);
}

bool CRecordDBAccess::ArchiveGroupMsgs(const std::vector<GroupMsgInfo>& messages) {
  return Archive(messages, [](const RecordDatabase::RecordDB& db, const GroupMsgInfo& message) {
    // No look-up first: the unique guid column drops a message that is archived already.
    GroupMessage row(db);
    fields::StoreRow<fields::SecondsColumns::kLeftOut>(message, row);
    row.update();
  });
}

bool CRecordDBAccess::ArchiveBulletins(const std::vector<BulletinInfo>& bulletins) {
  return Archive(bulletins, [](const RecordDatabase::RecordDB& db, const BulletinInfo& bulletin) {
  // g++ 12 at -O3 takes a destroyed litesql::Value's text for uninitialized: a known false
  // positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    if (litesql::select<Bulletin>(db, Bulletin::Msgid == db::WidenUserId(bulletin.msgId)).count() >
        0) {
      return;
    }
#pragma GCC diagnostic pop
    Bulletin row(db);
    fields::StoreRow<fields::SecondsColumns::kLeftOut>(bulletin, row);
    row.update();
  });
}

}  // namespace velotrix
