#include "db/db_access_util.h"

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
