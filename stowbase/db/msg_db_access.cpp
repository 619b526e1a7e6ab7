// The MsgDB.db access object: the singleton, opening and release. The table operations are in
// msg_db_bulletins.cpp, msg_db_chat_images.cpp, msg_db_chat_store.cpp and msg_db_chat_history.cpp.
#include "db/msg_db_access.h"

#include "db/history_index.h"
#include "db/shared_access.h"

namespace velotrix {
namespace {

// Re-entrant, so links that reach GetInstance while the instance is being made do not deadlock.
// The instance is opened by its caller, with the account's folder.
constinit db::SharedAccessSlot<CMsgDBAccess, /*kReentrant=*/true> instanceSlot;

// An old file's time texts are rewritten from the integer times after its schema changed. The
// first failure ends the conversion; the file stays usable either way.
void ConvertTimeTexts(litesql::Database& db) {
  history::RewriteTimeTexts(
      db, {history::kChatMsgTimesFromIntegers, history::kBulletinTimesFromIntegers});
}

}  // namespace

std::shared_ptr<CMsgDBAccess> CMsgDBAccess::GetInstance(const std::string& userFolder) {
  return instanceSlot.GetOrMake(
      [&] { return std::make_unique<CMsgDBAccess>(userFolder, GetHistoryDBLinks()); },
      [](CMsgDBAccess&) {});
}

void CMsgDBAccess::ReleaseInstance() {
  instanceSlot.Release([](CMsgDBAccess& access) { access.Close(); });
}

CMsgDBAccess::CMsgDBAccess(std::string userFolder, std::shared_ptr<HistoryDBLinks> links)
    : userFolder_(std::move(userFolder)),
      links_(links != nullptr ? std::move(links) : GetHistoryDBLinks()) {}

CMsgDBAccess::~CMsgDBAccess() = default;

std::string CMsgDBAccess::FolderToOpen() {
  return !userFolder_.empty() ? userFolder_ : links_->GetUserDataDir();
}

bool CMsgDBAccess::Open() {
  const std::string folder = FolderToOpen();
  CAutoLock guard(&chatMsgLock_);
  openFolder_ = folder;
  return OpenInFolder(folder);
}

bool CMsgDBAccess::OpenInFolder(const std::string& named) {
  // A folder once known stays the file's: the object belongs to one account.
  if (openFolder_.empty()) openFolder_ = named;
  db::OpenSteps steps;
  steps.afterUpgrade = ConvertTimeTexts;
  std::unique_ptr<MsgDatabase::MsgDB> db;
  if (!db::OpenDatabase(openFolder_, u"MsgDB.db", steps, db)) {
    // A half-made file is not kept: every write would fail on its missing tables for the rest of
    // the session. The next operation tries again, so the schema is made once the disk has room,
    // and a folder the settings could not name yet is named then.
    if (db::WorthReopening(openFolder_, u"MsgDB.db")) {
      db_.MarkOpenFailed();
    } else {
      (void)db_.Take();
    }
    return false;
  }
  // Without them the same queries give the same rows, only slower: their failure is no failure of
  // the open. The word table is used only where it exists, so that it never misses a row.
  (void)db::CatchOrmErrors([&db] { history::UseWriteAheadLog(*db); });
  (void)db::CatchOrmErrors([&db] { history::MakeChatMsgIndexes(*db); });
  words_.Open(*db);
  db_.Publish(std::move(db));
  return true;
}

std::shared_ptr<MsgDatabase::MsgDB> CMsgDBAccess::Database() {
  if (db_.ReopenDue()) {
    // Asked each time: the links make the account's folder again when it is gone.
    const std::string named = FolderToOpen();
    CAutoLock guard(&chatMsgLock_);
    // Another thread may have opened it while this one waited for the lock.
    if (db_.ReopenDue()) (void)OpenInFolder(named);
  }
  return db_.Get();
}

void CMsgDBAccess::Close() {
  CAutoLock guard(&chatMsgLock_);
  const std::shared_ptr<MsgDatabase::MsgDB> db = db_.Take();
  if (db == nullptr) return;
  // A compaction that fails (a full disk, a busy file) still closes the file: the next account
  // must not find this one's history open.
  (void)db::CatchOrmErrors([&db] { db::VacuumDatabase(*db); });
}

bool CMsgDBAccess::FillWordsStep(int maxRows) {
  CAutoLock guard(&chatMsgLock_);
  const std::shared_ptr<MsgDatabase::MsgDB> db = db_.Get();
  return db != nullptr && words_.FillStep(*db, maxRows);
}

bool CMsgDBAccess::WriteBatch(const std::function<bool()>& body) {
  std::vector<std::function<void()>> effects;
  if (!WriteBatchKeepingEffects(body, &effects)) return false;
  for (const std::function<void()>& effect : effects) effect();
  return true;
}

bool CMsgDBAccess::WriteBatchKeepingEffects(const std::function<bool()>& body,
                                            std::vector<std::function<void()>>* effects) {
  bool stored = false;
  {
    CAutoLock chatGuard(&chatMsgLock_);
    CAutoLock bulletinGuard(&bulletinLock_);
    const std::shared_ptr<MsgDatabase::MsgDB> db = Database();
    if (db == nullptr) return false;
    batchOpen_ = true;
    batchEffects_.clear();
    (void)db::CatchOrmErrors([&] {
      db::Transaction transaction(*db);
      if (!body()) return;  // the guard rolls back
      transaction.Commit();
      stored = true;
    });
    batchOpen_ = false;
    if (stored) effects->swap(batchEffects_);
    batchEffects_.clear();
  }
  return stored;
}

bool CMsgDBAccess::WriteInstanceBatch(const std::function<bool()>& body) {
  // The owner keeps the object through the batch. A release meanwhile closes it only after the
  // batch (Close takes the batch's locks); a batch that finds it closed fails whole, and the
  // writer then stores its entries one by one.
  const std::shared_ptr<CMsgDBAccess> access = instanceSlot.Peek();
  if (access == nullptr) return body();
  std::vector<std::function<void()>> effects;
  const bool stored = access->WriteBatchKeepingEffects(body, &effects);
  // Outside the batch's locks: an effect takes a cache's lock, whose holders may wait for them.
  for (const std::function<void()>& effect : effects) effect();
  return stored;
}

void CMsgDBAccess::AfterStored(std::function<void()> effect) {
  {
    CAutoLock guard(&chatMsgLock_);
    if (batchOpen_) {
      batchEffects_.push_back(std::move(effect));
      return;
    }
  }
  effect();
}

bool CMsgDBAccess::FillInstanceWords() {
  const std::shared_ptr<CMsgDBAccess> access = instanceSlot.Peek();
  return access != nullptr && access->FillWordsStep();
}

}  // namespace velotrix
