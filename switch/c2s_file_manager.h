// CC2SFileManager: the registry of the offline file sessions through the file server. Four
// registries: user uploads, user downloads (kind 3), and uploads and downloads of every other
// kind (4: a group's files); each maps id1 (peer or group) -> id2 (channel) -> session and owns
// its sessions: removing one stops and deletes it. The process has one (GetInstance); tests make
// their own with the links they choose. Only the Switch's dispatch thread creates, removes and
// drives sessions; each registry's lock guards its map.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file_download_session.h"
#include "file_server_link.h"
#include "file_upload_session.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"

namespace velotrix {

class CC2SFileManager {
 public:
  // `links` outlive the registry.
  explicit CC2SFileManager(const FileSessionLinks& links);
  // Stops and deletes every session still registered.
  virtual ~CC2SFileManager();
  CC2SFileManager(const CC2SFileManager&) = delete;
  CC2SFileManager& operator=(const CC2SFileManager&) = delete;

  // The process's registry over the process's bus, cache root and connection, made by the first
  // call and kept for the life of the process. Null only when it cannot be made.
  static CC2SFileManager* GetInstance();

  // A new upload session registered under (id1, id2) of its kind, not started (Start does). A
  // session registered there already is removed first, unfinished.
  virtual CFileUploadSession* CreateUploadSession(int16_t kind, uint32_t id1, uint32_t id2);
  // Stops (Stop(finished)) and deletes the session registered under the key; false when none is.
  virtual bool RemoveUploadSession(int16_t kind, uint32_t id1, uint32_t id2, bool finished);
  // A new download session registered under the key (a session there is removed first). A group
  // file (any kind but 3) is started at once with the local path of its offer; one that cannot
  // start is removed again and null returned. A user's file is started by StartDownloadSession
  // with the path the user chose.
  virtual CFileDownloadSession* CreateDownloadSession(int16_t kind, uint32_t id1, uint32_t id2);
  // Stops and deletes the download session registered under the key; false when none is.
  virtual bool RemoveDownloadSession(int16_t kind, uint32_t id1, uint32_t id2);

  // The session registered under the key; null when none is.
  CFileUploadSession* FindUploadSession(int16_t kind, uint32_t id1, uint32_t id2);
  CFileDownloadSession* FindDownloadSession(int16_t kind, uint32_t id1, uint32_t id2);

  // Starts the registered `session` on `utf8Path`. Two downloads never share a target (their
  // resume pairs would mix): another registered download to the same path is removed when it
  // fetches the same offer (its pair carries on here). The session goes to the next free name
  // beside the path (ResumeTarget) when another download holds the path, or when resume files
  // stand there that are not this offer's: those are left as they are. False when the session
  // did not start (it stays registered).
  bool StartDownloadSession(CFileDownloadSession* session, const std::string& utf8Path);
  // The offer under the key is gone for good: its download session, when one is registered, is
  // removed, and its resume pair at the offer record's local path is deleted when it is that
  // offer's (DiscardResumePairOf). The record stays.
  void DropOffer(int16_t kind, uint32_t id1, uint32_t id2);

  // Stops and deletes every session (the login they belong to has ended); uploads unfinished.
  void RemoveAllSessions();

  // Every registered session, the user registry's first, each in key order. A pointer stays
  // valid until its session is removed.
  std::vector<CFileUploadSession*> UploadSessions();
  std::vector<CFileDownloadSession*> DownloadSessions();

 private:
  template <typename Session>
  struct Registry {
    CCritSec lock;
    std::map<uint32_t, std::map<uint32_t, std::unique_ptr<Session>>> sessions
        VELOTRIX_GUARDED_BY(lock);
  };

  Registry<CFileUploadSession>& Uploads(int16_t kind);
  Registry<CFileDownloadSession>& Downloads(int16_t kind);
  // Takes the session out of its registry (null when none); the caller stops and deletes it.
  template <typename Session>
  static std::unique_ptr<Session> Take(Registry<Session>& registry, uint32_t id1, uint32_t id2);
  template <typename Session>
  static Session* Find(Registry<Session>& registry, uint32_t id1, uint32_t id2);
  template <typename Session>
  static void AppendAll(Registry<Session>& registry, std::vector<Session*>* out);
  template <typename Session>
  static void Store(Registry<Session>& registry, uint32_t id1, uint32_t id2,
                    std::unique_ptr<Session> session);
  // Every registered download other than `except` whose target is `utf8Path`.
  std::vector<CFileDownloadSession*> DownloadsTo(const std::string& utf8Path,
                                                 const CFileDownloadSession* except);

  const FileSessionLinks links_;
  Registry<CFileUploadSession> userUploads_;
  Registry<CFileDownloadSession> userDownloads_;
  Registry<CFileUploadSession> otherUploads_;
  Registry<CFileDownloadSession> otherDownloads_;
};

}  // namespace velotrix
