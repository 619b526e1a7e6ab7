#include "db/db_access_util.h"

#include <charconv>
#include <optional>
#include <system_error>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/path_text.h"
#include "platform/text_encoding.h"
#include "public/string_conversion.h"
#include "public/wide_format.h"

namespace velotrix::db {

std::string BuildConnectionText(std::string_view folderGbk, std::u16string_view fileName) {
  // Every data folder is absolute; text that is not GBK, or a relative folder, would name a file
  // somewhere else (the decoder turns bad bytes into "?").
  const Result<std::string> native = platform::NativePathFromText(folderGbk);
  if (!native.ok() || native->empty() || native->front() != '/') return {};
  const std::u16string folder = GbkOrBig5ToUnicode(folderGbk);
  if (folder.empty()) return {};
  const std::u16string pattern =
      u"database=%s\\" + std::u16string(fileName) + u";transaction=immediate";
  const std::u16string text = WideFormat(pattern, folder);
  if (text.empty()) return {};
  return UnicodeToGbk(text);
}

bool WorthReopening(std::string_view folderGbk, std::u16string_view fileName) {
  return folderGbk.empty() || !BuildConnectionText(folderGbk, fileName).empty();
}

void ReportOpenFailure(std::string_view folderGbk, std::u16string_view fileName,
                       std::string_view reason) {
  const Result<std::string> native = platform::NativePathFromText(folderGbk);
  const Result<std::string> file = platform::Utf16ToUtf8(fileName);
  std::string folder = native.value_or(std::string(folderGbk));
  if (folder.empty() || folder.back() != '/') folder += '/';
  platform::DebugOutput("db: cannot open \"" + folder + file.value_or("?") +
                        "\": " + std::string(reason) + "\n");
}

bool IsBusyError(const litesql::Except& error) {
  // The layer keeps only SQLite's message; SQLITE_BUSY's is this one.
  return std::string_view(error.what()).find("database is locked") != std::string_view::npos;
}

void PauseBeforeRetry(uint32_t pauseMs) { platform::SleepMs(pauseMs); }

void VacuumDatabase(const litesql::Database& database) { database.query("VACUUM"); }

namespace {

constinit platform::Mutex listenerLock;
std::shared_ptr<CompactionListener> installedListener VELOTRIX_GUARDED_BY(listenerLock);

std::shared_ptr<CompactionListener> InstalledListener() {
  platform::MutexLock guard(&listenerLock);
  return installedListener;
}

// The file's free pages; none when they cannot be read.
std::optional<int64_t> CountFreePages(const litesql::Database& database) {
  std::optional<int64_t> count;
  (void)CatchOrmErrors([&] {
    const litesql::Records rows = database.query("PRAGMA freelist_count");
    if (rows.empty() || rows[0].empty()) return;
    int64_t value = 0;
    const std::string& text = rows[0][0];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size()) count = value;
  });
  return count;
}

}  // namespace

void SetCompactionListener(std::shared_ptr<CompactionListener> listener) {
  platform::MutexLock guard(&listenerLock);
  installedListener = std::move(listener);
}

void RemoveCompactionListener(const CompactionListener* listener) {
  std::shared_ptr<CompactionListener> removed;  // freed outside the lock
  platform::MutexLock guard(&listenerLock);
  if (installedListener.get() == listener) removed = std::move(installedListener);
}

Compaction CompactAtClose(const litesql::Database& database, std::u16string_view fileName) {
  // No free page: VACUUM would give nothing back, yet rewrite a large history for seconds.
  if (CountFreePages(database) == 0) return Compaction::kSkipped;
  const std::string name = platform::Utf16ToUtf8(fileName).value_or("?");
  const std::shared_ptr<CompactionListener> listener = InstalledListener();
  // The end is told on every way out: a user interface that heard of the start waits for it.
  struct TellEnd {
    CompactionListener* listener;
    const std::string& name;
    ~TellEnd() {
      if (listener != nullptr) listener->CompactionEnded(name);
    }
  } tellEnd{listener.get(), name};
  if (listener != nullptr) listener->CompactionStarted(name);
  return CatchOrmErrors([&] { VacuumDatabase(database); }) ? Compaction::kDone
                                                           : Compaction::kFailed;
}

Transaction::Transaction(const litesql::Database& database) : database_(database) {
  database_.begin();
}

Transaction::~Transaction() {
  if (!open_) return;
  try {
    database_.rollback();
  } catch (const litesql::Except&) {
    // SQLite ended the transaction itself (a failed statement can roll it back); nothing is left.
  }
}

void Transaction::Commit() {
  database_.commit();
  open_ = false;
}

JoinedTransaction::JoinedTransaction(const litesql::Database& database) {
  if (!database.inTransaction()) own_ = std::make_unique<Transaction>(database);
}

JoinedTransaction::~JoinedTransaction() = default;

void JoinedTransaction::Commit() {
  if (own_ != nullptr) own_->Commit();
}

}  // namespace velotrix::db
