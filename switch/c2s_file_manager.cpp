/*
 * Keeps the running file transfers in maps keyed by two ids, and makes sure each one is stopped
 * before it is deleted. Creating a session first ends the one under the same key; removing takes
 * the session out of its map under the lock, then stops it with the lock released. Starting a
 * download also reads the offer from the peer blackboard and settles which path the session may
 * write to, comparing it with the targets of the other registered downloads. Finders and lists
 * return plain pointers, while ownership stays with the maps.
 */
#include "c2s_file_manager.h"

#include <iterator>
#include <vector>

#include "platform/debug_output.h"
#include "public/resume_target.h"
#include "stowbase/cache_p2p.h"

namespace velotrix {
namespace {

// Path texts compare with either separator, as the file system reads them.
std::string Normalized(std::string path) {
  // "C:/in/a.doc" becomes "C:\in\a.doc", so both spellings count as one target in DownloadsTo.
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

}  // namespace

CC2SFileManager::CC2SFileManager(const FileSessionLinks& links) : links_(links) {}

// The body runs before the members are destroyed, so the sessions still have `links_` and their
// registries while they stop.
CC2SFileManager::~CC2SFileManager() { RemoveAllSessions(); }

// Kinds other than kTransferOfflineFile share one map and the kind is not part of the key:
// creating kind 5 under (2002, 1) replaces a kind 4 session under the same ids.
CC2SFileManager::Registry<CFileUploadSession>& CC2SFileManager::Uploads(int16_t kind) {
  return kind == kTransferOfflineFile ? userUploads_ : otherUploads_;
}

CC2SFileManager::Registry<CFileDownloadSession>& CC2SFileManager::Downloads(int16_t kind) {
  return kind == kTransferOfflineFile ? userDownloads_ : otherDownloads_;
}

template <typename Session>
std::unique_ptr<Session> CC2SFileManager::Take(Registry<Session>& registry, uint32_t id1,
                                               uint32_t id2) {
  CAutoLock guard(&registry.lock);
  auto peer = registry.sessions.find(id1);
  if (peer == registry.sessions.end()) return nullptr;
  auto channel = peer->second.find(id2);
  if (channel == peer->second.end()) return nullptr;
  std::unique_ptr<Session> session = std::move(channel->second);
  peer->second.erase(channel);
  // Drops the peer's map with its last channel, so peers without sessions leave no entries behind.
  if (peer->second.empty()) registry.sessions.erase(peer);
  return session;
}

// The lock covers the lookup, not the use of the result. The pointer stays good afterwards because
// sessions are removed only on the dispatch thread that also uses them.
template <typename Session>
Session* CC2SFileManager::Find(Registry<Session>& registry, uint32_t id1, uint32_t id2) {
  CAutoLock guard(&registry.lock);
  auto peer = registry.sessions.find(id1);
  if (peer == registry.sessions.end()) return nullptr;
  auto channel = peer->second.find(id2);
  return channel == peer->second.end() ? nullptr : channel->second.get();
}

template <typename Session>
void CC2SFileManager::AppendAll(Registry<Session>& registry, std::vector<Session*>* out) {
  CAutoLock guard(&registry.lock);
  for (auto& [id1, channels] : registry.sessions) {
    for (auto& [id2, session] : channels) out->push_back(session.get());
  }
}

template <typename Session>
void CC2SFileManager::Store(Registry<Session>& registry, uint32_t id1, uint32_t id2,
                            std::unique_ptr<Session> session) {
  CAutoLock guard(&registry.lock);
  // Assigning over an occupied key would destroy the old session under the lock and skip the Stop
  // call made here on removal, so the creators empty the key first.
  registry.sessions[id1][id2] = std::move(session);
}

CFileUploadSession* CC2SFileManager::CreateUploadSession(int16_t kind, uint32_t id1, uint32_t id2) {
  RemoveUploadSession(kind, id1, id2, false);
  auto session = std::make_unique<CFileUploadSession>(kind, id1, id2, links_);
  // Read before the move below, which leaves `session` null.
  CFileUploadSession* created = session.get();
  Store(Uploads(kind), id1, id2, std::move(session));
  return created;
}

bool CC2SFileManager::RemoveUploadSession(int16_t kind, uint32_t id1, uint32_t id2, bool finished) {
  // Stopped outside the registry's lock: stopping closes the file and queues packets.
  std::unique_ptr<CFileUploadSession> session = Take(Uploads(kind), id1, id2);
  if (session == nullptr) return false;
  // The session has already left the map, so a lookup made while it stops no longer finds it. It
  // is deleted when this function returns.
  session->Stop(finished);
  return true;
}

CFileDownloadSession* CC2SFileManager::CreateDownloadSession(int16_t kind, uint32_t id1,
                                                             uint32_t id2) {
  RemoveDownloadSession(kind, id1, id2);
  auto owned = std::make_unique<CFileDownloadSession>(kind, id1, id2, links_);
  CFileDownloadSession* session = owned.get();
  // Set before any start, so the session can ask about targets from the beginning. It passes
  // itself as the exception, or its own target would count as in use. The captured raw pointers
  // hold because this registry owns the session that keeps the function.
  session->SetTargetInUse(
      [this, session](const std::string& path) { return !DownloadsTo(path, session).empty(); });
  Store(Downloads(kind), id1, id2, std::move(owned));
  if (kind == kTransferOfflineFile) return session;
  // A group's file is fetched at once, to where its offer put it.
  FileChannelRecord offer;
  // Without a blackboard the offer keeps its default values, and StartDownloadSession refuses an
  // empty local path, so the creation ends in null.
  if (ICacheP2P* p2p = detail::P2POf(links_)) {
    p2p->GetServerDownload(kind, static_cast<int>(id1), static_cast<int>(id2), &offer);
  }
  if (StartDownloadSession(session, offer.localPath)) return session;
  // Deletes the session, so `session` must not be used past this point.
  RemoveDownloadSession(kind, id1, id2);
  return nullptr;
}

bool CC2SFileManager::RemoveDownloadSession(int16_t kind, uint32_t id1, uint32_t id2) {
  std::unique_ptr<CFileDownloadSession> session = Take(Downloads(kind), id1, id2);
  if (session == nullptr) return false;
  session->Stop();
  return true;
}

CFileUploadSession* CC2SFileManager::FindUploadSession(int16_t kind, uint32_t id1, uint32_t id2) {
  return Find(Uploads(kind), id1, id2);
}

CFileDownloadSession* CC2SFileManager::FindDownloadSession(int16_t kind, uint32_t id1,
                                                           uint32_t id2) {
  return Find(Downloads(kind), id1, id2);
}

// Locks the two registries one after the other, never both together. A null `except` leaves no
// session out.
std::vector<CFileDownloadSession*> CC2SFileManager::DownloadsTo(
    const std::string& utf8Path, const CFileDownloadSession* except) {
  const std::string target = Normalized(utf8Path);
  std::vector<CFileDownloadSession*> found;
  for (Registry<CFileDownloadSession>* registry : {&userDownloads_, &otherDownloads_}) {
    CAutoLock guard(&registry->lock);
    for (auto& [id1, channels] : registry->sessions) {
      for (auto& [id2, session] : channels) {
        if (session.get() != except && Normalized(session->TargetUtf8()) == target) {
          found.push_back(session.get());
        }
      }
    }
  }
  return found;
}

bool CC2SFileManager::StartDownloadSession(CFileDownloadSession* session,
                                           const std::string& utf8Path) {
  if (session == nullptr || utf8Path.empty()) return false;
  FileChannelRecord offer;
  if (ICacheP2P* p2p = detail::P2POf(links_)) {
    p2p->GetServerDownload(session->kind(), static_cast<int>(session->id1()),
                           static_cast<int>(session->id2()), &offer);
  }
  const std::string identity = OfferIdentityOf(offer);
  // DownloadsTo returns its own vector, so removing sessions from the maps inside the loop does
  // not disturb the iteration. This has to come before ResumeTarget: once a download of the same
  // offer is gone, its path no longer counts as taken. For example, if a session holds
  // "C:\in\a.doc" for this offer, it is removed and the path is reused; if it holds it for another
  // offer, it stays, and isTaken reports the path as taken.
  for (CFileDownloadSession* other : DownloadsTo(utf8Path, session)) {
    // Superseded: its resume pair carries on in the new session.
    if (other->offerIdentity() == identity) {
      RemoveDownloadSession(other->kind(), other->id1(), other->id2());
    }
  }
  ResumeTargetRules rules;
  rules.suffixes.assign(std::begin(kResumePairSuffixes), std::end(kResumePairSuffixes));
  // The rules capture locals by reference, so they must not be used after this call returns.
  rules.isOurs = [&](const std::string& candidate) { return IsResumePairOf(candidate, identity); };
  rules.isTaken = [&](const std::string& candidate) {
    return !DownloadsTo(candidate, session).empty();
  };
  Result<std::string> target = ResumeTarget(utf8Path, rules);
  // Any superseded download has been removed by now and is not brought back when no target can be
  // found.
  if (!target.ok()) {
    platform::DebugOutput("CC2SFileManager: " + target.message() + "\n");
    return false;
  }
  return session->Start(*target);
}

void CC2SFileManager::DropOffer(int16_t kind, uint32_t id1, uint32_t id2) {
  // Ended first, so that no running download still works on the resume pair when it is deleted
  // below.
  RemoveDownloadSession(kind, id1, id2);
  ICacheP2P* p2p = detail::P2POf(links_);
  if (p2p == nullptr) return;
  FileChannelRecord offer;
  p2p->GetServerDownload(kind, static_cast<int>(id1), static_cast<int>(id2), &offer);
  // A record without a file name counts as no offer, and no files are touched.
  if (!offer.fileName.empty()) DiscardResumePairOf(offer.localPath, OfferIdentityOf(offer));
}

// Works in two phases: ownership moves into local vectors under each lock, then the sessions stop
// with no lock held. A second call, such as the destructor's after an explicit one, finds empty
// maps and does nothing.
void CC2SFileManager::RemoveAllSessions() {
  std::vector<std::unique_ptr<CFileUploadSession>> uploads;
  std::vector<std::unique_ptr<CFileDownloadSession>> downloads;
  for (Registry<CFileUploadSession>* registry : {&userUploads_, &otherUploads_}) {
    CAutoLock guard(&registry->lock);
    for (auto& [id1, channels] : registry->sessions) {
      for (auto& [id2, session] : channels) uploads.push_back(std::move(session));
    }
    // The moves left null pointers in the map. Clearing it under the same lock keeps lookups and
    // lists from ever seeing them.
    registry->sessions.clear();
  }
  for (Registry<CFileDownloadSession>* registry : {&userDownloads_, &otherDownloads_}) {
    CAutoLock guard(&registry->lock);
    for (auto& [id1, channels] : registry->sessions) {
      for (auto& [id2, session] : channels) downloads.push_back(std::move(session));
    }
    registry->sessions.clear();
  }
  // All sessions are stopped before the first is deleted, which happens when the vectors go out of
  // scope.
  for (auto& session : uploads) session->Stop(false);
  for (auto& session : downloads) session->Stop();
}

// The list is a copy, so the caller may remove sessions while walking it, as long as it does not
// touch a removed one again.
std::vector<CFileUploadSession*> CC2SFileManager::UploadSessions() {
  std::vector<CFileUploadSession*> sessions;
  AppendAll(userUploads_, &sessions);
  AppendAll(otherUploads_, &sessions);
  return sessions;
}

std::vector<CFileDownloadSession*> CC2SFileManager::DownloadSessions() {
  std::vector<CFileDownloadSession*> sessions;
  AppendAll(userDownloads_, &sessions);
  AppendAll(otherDownloads_, &sessions);
  return sessions;
}

}  // namespace velotrix
