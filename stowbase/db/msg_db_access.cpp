// The MsgDB.db access object: the singleton, opening and release. The table operations are in
// msg_db_bulletins.cpp, msg_db_chat_images.cpp, msg_db_chat_store.cpp and msg_db_chat_history.cpp.
#include "db/msg_db_access.h"

#include <algorithm>
#include <vector>

#include "db/history_index.h"
#include "db/shared_access.h"
#include "platform/mutex.h"

namespace velotrix {
namespace {

// Re-entrant, so links that reach GetInstance while the instance is being made do not deadlock.
constinit db::SharedAccessSlot<CMsgDBAccess, /*kReentrant=*/true> instanceSlot;

// Every instance alive, so that an interrupt reaches one that a release took out of the slot and
// is closing. Made on first use and never freed: an instance may outlive the statics. Taken alone,
// and before a reader pool's lock.
constinit platform::Mutex liveLock;
std::vector<CMsgDBAccess*>* liveInstances VELOTRIX_GUARDED_BY(liveLock) = nullptr;

// An old file's time texts are rewritten from the integer times after its schema changed. The
// first failure ends the conversion; the file stays usable either way.
void ConvertTimeTexts(litesql::Database& db) {
  history::RewriteTimeTexts(
      db, {history::kChatMsgTimesFromIntegers, history::kBulletinTimesFromIntegers});
}

}  // namespace

std::shared_ptr<CMsgDBAccess> CMsgDBAccess::GetInstance(const std::string& userFolder) {
  std::shared_ptr<CMsgDBAccess> access = instanceSlot.GetOrMake(
      [&] { return std::make_unique<CMsgDBAccess>(userFolder, GetHistoryDBLinks()); });
  // Every use opens a new instance, whichever comes first after a release (not only the chat
  // cache's making): else a release while logged in (CloseAllDBs) would leave the file closed for
  // the rest of the login. Outside the slot's lock: the open takes the object's, and its links
  // reach the caches.
  if (access != nullptr) access->db_.OpenFirstTime();
  return access;
}

void CMsgDBAccess::ReleaseInstance() {
  instanceSlot.Release([](CMsgDBAccess& access) { access.Close(); });
}

void CMsgDBAccess::SetInstanceLockWaitDeadline(uint64_t deadlineMicros) {
  if (const std::shared_ptr<CMsgDBAccess> access = instanceSlot.Peek()) {
    access->SetLockWaitDeadline(deadlineMicros);
  }
}

CMsgDBAccess::CMsgDBAccess(std::string userFolder, std::shared_ptr<HistoryDBLinks> links)
    : userFolder_(std::move(userFolder)),
      links_(links != nullptr ? std::move(links) : GetHistoryDBLinks()),
      db_(&chatMsgLock_, Recipe()) {
  platform::MutexLock guard(&liveLock);
  if (liveInstances == nullptr) liveInstances = new std::vector<CMsgDBAccess*>();
  liveInstances->push_back(this);
}

void CMsgDBAccess::InterruptAllReads() {
  platform::MutexLock guard(&liveLock);
  if (liveInstances == nullptr) return;
  // Under the lock: an instance is destroyed only after it left the list.
  for (CMsgDBAccess* access : *liveInstances) access->db_.InterruptReads();
}

db::OpenRecipe<MsgDatabase::MsgDB> CMsgDBAccess::Recipe() {
  db::OpenRecipe<MsgDatabase::MsgDB> recipe;
  recipe.fileName = u"MsgDB.db";
  recipe.folder = [this] { return FolderToOpen(); };
  recipe.steps.afterUpgrade = ConvertTimeTexts;
  recipe.readers = kReaders;
  recipe.prepare = [this](MsgDatabase::MsgDB& db) VELOTRIX_NO_THREAD_SAFETY_ANALYSIS {
    // Without them the same queries give the same rows, only slower: their failure is no failure
    // of the open. The word table is used only where it exists, so that it never misses a row.
    (void)db::CatchOrmErrors([&db] { history::UseWriteAheadLog(db); });
    (void)db::CatchOrmErrors([&db] { history::MakeChatMsgIndexes(db); });
    words_.Open(db);  // the open runs under chatMsgLock_
    // Another file, or the same one rewritten: no read before the open stands.
    rowChanges_.fetch_add(1, std::memory_order_acq_rel);
  };
  return recipe;
}

CMsgDBAccess::~CMsgDBAccess() {
  platform::MutexLock guard(&liveLock);
  liveInstances->erase(std::find(liveInstances->begin(), liveInstances->end(), this));
}

std::string CMsgDBAccess::FolderToOpen() {
  return !userFolder_.empty() ? userFolder_ : links_->GetUserDataDir();
}

bool CMsgDBAccess::Open() { return db_.Open(); }

std::shared_ptr<MsgDatabase::MsgDB> CMsgDBAccess::Database() { return db_.Get(); }

void CMsgDBAccess::Close() {
  CAutoLock guard(&chatMsgLock_);
  // Returns once the reads on reading connections have ended and those are closed: the
  // compaction needs the file to itself.
  const std::shared_ptr<MsgDatabase::MsgDB> db = db_.Close();
  rowChanges_.fetch_add(1, std::memory_order_acq_rel);
  if (db == nullptr) return;
  // A compaction that fails (a full disk, a busy file) still closes the file: the next account
  // must not find this one's history open.
  (void)db::CompactAtClose(*db, db_.FileName());
}

bool CMsgDBAccess::FillWordsStep(int maxRows) {
  CAutoLock guard(&chatMsgLock_);
  const std::shared_ptr<MsgDatabase::MsgDB> db = db_.Peek();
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
    EndRowChange(/*batchEnded=*/true);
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
  // The body's writes reach this object through the getter, which hands it out on this thread
  // without the slot's lock: taking that under the batch's locks would invert the getter's order,
  // and a new object made meanwhile would take writes outside the batch.
  const bool stored = instanceSlot.WithPinned(
      access, [&] { return access->WriteBatchKeepingEffects(body, &effects); });
  // Outside the batch's locks: an effect takes a cache's lock, whose holders may wait for them.
  for (const std::function<void()>& effect : effects) effect();
  return stored;
}

void CMsgDBAccess::BeginRowChange() { rowChangeOpen_ = true; }

void CMsgDBAccess::EndRowChange(bool batchEnded) {
  // A change inside a batch ends with the batch's commit or rollback. Counted after the commit: a
  // read that starts once the count moved sees the change.
  if (!rowChangeOpen_ || (batchOpen_ && !batchEnded)) return;
  rowChangeOpen_ = false;
  rowChanges_.fetch_add(1, std::memory_order_acq_rel);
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
