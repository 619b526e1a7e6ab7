/*
 * Turns the hub's key-based operations into calls on the session registry and on the sessions it
 * holds. No session pointer is kept between calls: each operation looks its session up again by
 * kind, id and channel id, so an event that arrives after a removal finds null and does nothing.
 * Creation and removal go through the manager, while digests, block requests and data blocks go
 * straight to the session found.
 */
#include "offline_file_sessions_impl.h"

#include <climits>

#include "platform/debug_output.h"
#include "stowbase/cache_p2p.h"

namespace velotrix {
namespace {

// Block bytes as the sessions take them; the bus caps nothing, an int does.
int LengthOf(const std::string& bytes) {
  // Without the cap a size of 2147483648 would typically turn into a negative int; with it the
  // session is given the first 2147483647 bytes.
  return bytes.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes.size());
}

}  // namespace

void FileManagerSessions::StartUpload(const Key& key, const std::string& utf8Path,
                                      std::string* fileName) {
  // Cleared first, so that a failed start leaves the name empty whatever the caller passed in.
  fileName->clear();
  CFileUploadSession* session = manager_->CreateUploadSession(key.kind, key.id, key.channelId);
  if (session->Start(utf8Path)) {
    *fileName = session->fileName();
    return;
  }
  // A user's upload waits for the user interface to cancel it; nobody would cancel a group's.
  if (key.kind != kTransferOfflineFile) {
    platform::DebugOutput("FileManagerSessions: group upload of \"" + utf8Path +
                          "\" not started and removed\n");
    manager_->RemoveUploadSession(key.kind, key.id, key.channelId, false);
  }
}

void FileManagerSessions::OnUploadDigested(const Key& key) {
  if (CFileUploadSession* session = manager_->FindUploadSession(key.kind, key.id, key.channelId)) {
    session->OnDigested();
  }
}

void FileManagerSessions::RemoveUpload(const Key& key, bool finished) {
  manager_->RemoveUploadSession(key.kind, key.id, key.channelId, finished);
}

void FileManagerSessions::OnUploadRequest(const Key& key, const std::string& request) {
  if (CFileUploadSession* session = manager_->FindUploadSession(key.kind, key.id, key.channelId)) {
    // The session gets a pointer into the caller's string, which is good only while that string
    // lives unchanged.
    session->OnRequest(request.data(), LengthOf(request));
  }
}

void FileManagerSessions::ResumeUserUpload(uint32_t peerId, uint32_t channelId) {
  // The kind is fixed, so a group upload with the same two numbers is not resumed.
  if (CFileUploadSession* session =
          manager_->FindUploadSession(kTransferOfflineFile, peerId, channelId)) {
    session->Resume();
  }
}

bool FileManagerSessions::CreateDownload(const Key& key) {
  return manager_->CreateDownloadSession(key.kind, key.id, key.channelId) != nullptr;
}

bool FileManagerSessions::StartDownload(const Key& key, const std::string& utf8Path) {
  CFileDownloadSession* session = manager_->FindDownloadSession(key.kind, key.id, key.channelId);
  if (session == nullptr) return false;
  if (manager_->StartDownloadSession(session, utf8Path)) return true;
  // After this the key is free, and another StartDownload returns false until CreateDownload has
  // run again.
  manager_->RemoveDownloadSession(key.kind, key.id, key.channelId);
  return false;
}

OfflineFileSessions::DownloadEnd FileManagerSessions::RemoveDownload(const Key& key) {
  CFileDownloadSession* session = manager_->FindDownloadSession(key.kind, key.id, key.channelId);
  if (session == nullptr) return DownloadEnd::kNoSession;
  // Read before the removal, which deletes the session and leaves the pointer dangling.
  const bool done = session->IsDone();
  manager_->RemoveDownloadSession(key.kind, key.id, key.channelId);
  return done ? DownloadEnd::kComplete : DownloadEnd::kStopped;
}

void FileManagerSessions::OnDownloadAccepted(const Key& key) {
  if (CFileDownloadSession* session =
          manager_->FindDownloadSession(key.kind, key.id, key.channelId)) {
    session->OnAccepted();
  }
}

void FileManagerSessions::OnDownloadBlock(const Key& key, const std::string& block) {
  if (CFileDownloadSession* session =
          manager_->FindDownloadSession(key.kind, key.id, key.channelId)) {
    session->OnBlock(block.data(), LengthOf(block));
  }
}

void FileManagerSessions::OnDownloadCheck(const Key& key) {
  if (CFileDownloadSession* session =
          manager_->FindDownloadSession(key.kind, key.id, key.channelId)) {
    session->OnCheck();
  }
}

void FileManagerSessions::DropOffer(const Key& key) {
  manager_->DropOffer(key.kind, key.id, key.channelId);
}

void FileManagerSessions::RemoveAll() { manager_->RemoveAllSessions(); }

// Returns keys by value, not sessions, so the caller can remove uploads while walking the list.
std::vector<OfflineFileSessions::Key> FileManagerSessions::OpenUploads() {
  std::vector<Key> keys;
  for (CFileUploadSession* session : manager_->UploadSessions()) {
    keys.push_back({session->kind(), session->id1(), session->id2()});
  }
  return keys;
}

std::vector<OfflineFileSessions::Key> FileManagerSessions::OpenDownloads() {
  std::vector<Key> keys;
  for (CFileDownloadSession* session : manager_->DownloadSessions()) {
    // A complete one has posted its end, which the hub handles in its turn.
    if (!session->IsDone()) keys.push_back({session->kind(), session->id1(), session->id2()});
  }
  return keys;
}

}  // namespace velotrix
