// The MsgDB.db access object: the singleton, opening and release. The table operations are in
// msg_db_bulletins.cpp, msg_db_chat_images.cpp, msg_db_chat_store.cpp and msg_db_chat_history.cpp.
#include "db/msg_db_access.h"

#include "db/history_index.h"
#include "public/service_slot.h"

namespace velotrix {
namespace {

// Re-entrant, so links that reach GetInstance while the instance is being released do not
// deadlock. The instance is opened by its caller, with the account's folder.
constinit ServiceSlot<
    CMsgDBAccess, SlotOptions{.reentrant = true, .closeOnRelease = true, .destroyUnderLock = true}>
    instanceSlot;

// An old file's time texts are rewritten from the integer times after its schema changed. The
// first failure ends the conversion; the file stays usable either way.
void ConvertTimeTexts(litesql::Database& db) {
  history::RewriteTimeTexts(
      db, {history::kChatMsgTimesFromIntegers, history::kBulletinTimesFromIntegers});
}

}  // namespace

CMsgDBAccess* CMsgDBAccess::GetInstance(const std::string& userFolder) {
  return instanceSlot.GetOrMake(
      [&] { return std::make_unique<CMsgDBAccess>(userFolder, GetHistoryDBLinks()); });
}

void CMsgDBAccess::ReleaseInstance() { instanceSlot.Release(); }

CMsgDBAccess::CMsgDBAccess(std::string userFolder, std::shared_ptr<HistoryDBLinks> links)
    : userFolder_(std::move(userFolder)),
      links_(links != nullptr ? std::move(links) : GetHistoryDBLinks()) {}

CMsgDBAccess::~CMsgDBAccess() = default;

bool CMsgDBAccess::Open() {
  const std::string folder = !userFolder_.empty() ? userFolder_ : links_->GetUserDataDir();
  CAutoLock guard(&chatMsgLock_);
  db::OpenSteps steps;
  steps.afterUpgrade = ConvertTimeTexts;
  const bool opened = db::OpenDatabase(folder, u"MsgDB.db", steps, db_);
  if (db_ == nullptr) return false;
  // Without them the same queries give the same rows, only slower: their failure is no failure of
  // the open. The word table is used only where it exists, so that it never misses a row.
  (void)db::CatchOrmErrors([this] { history::UseWriteAheadLog(*db_); });
  (void)db::CatchOrmErrors([this] { history::MakeChatMsgIndexes(*db_); });
  words_.Open(*db_);
  return opened;
}

void CMsgDBAccess::Close() {
  CAutoLock guard(&chatMsgLock_);
  if (db_ == nullptr) return;
  // A compaction that fails (a full disk, a busy file) still closes the file: the next account
  // must not find this one's history open.
  (void)db::CatchOrmErrors([this] { db::VacuumDatabase(*db_); });
  db_.reset();
}

bool CMsgDBAccess::FillWordsStep(int maxRows) {
  CAutoLock guard(&chatMsgLock_);
  return db_ != nullptr && words_.FillStep(*db_, maxRows);
}

bool CMsgDBAccess::FillInstanceWords() {
  bool more = false;
  instanceSlot.WithExisting([&](CMsgDBAccess& access) { more = access.FillWordsStep(); });
  return more;
}

}  // namespace velotrix
