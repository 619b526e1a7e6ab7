// The file service of the stand-in server. Uploads are pulled: the server answers "UPLOAD_REQ"
// with block requests ("UPLOAD_DATA", [u32 position][u32 length] little-endian), a few out at a
// time (uploadWindow), and asks for more as the blocks come, until the file is whole and its MD5
// matches "filemd5"; "UPLOAD_OVER" then names the server's copy. An upload that stopped waits:
// the same file sent again by its owner goes on where it stopped. "ADD_OFFLINE_FILE" offers the
// copy to a user ("IM") or to every other member of a group ("GROUP"); "GET_OFFLINE_FILE" lists
// the offers at each login until one is downloaded ("DOWNLOAD_OVER") or rejected
// ("REJECT_OFFLINE_FILE"). Downloads are pulled by the client: one data block per
// "DOWNLOAD_DATA" request. Positions and sizes are 32-bit; a block request asks for at most 4096
// bytes. With a data folder every file and the index of files and offers are kept there too, so
// that a restarted server goes on serving them; names are never given out twice. The log of the
// messages kept for someone is kept there as well (kept_message_store.h). Every file the server
// makes there is 0600 whatever the umask: only the server reads them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

#include "file_index.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "public/block_file_reader.h"
#include "public/md5_checksum.h"
#include "public/string_conversion.h"
#include "request_handlers.h"

namespace velotrix::server {
namespace {

using namespace detail;

constexpr uint64_t kMaxFileLength = 0xFFFFFFFFull;

// The native path of `name` in the data folder.
std::string InFolder(const ServerState& state, const std::string& name) {
  return state.fileFolder + "/" + name;
}

// A path text refers to its text: each call site keeps the text alive while it is used.
platform::PathText Native(const std::string& path) { return platform::PathText::FromNative(path); }

// The index of what the state holds, written over the old one.
Status WriteIndex(const ServerState& state) {
  FileIndex index;
  index.nameTag = state.nameTag;
  index.nextFileNumber = state.nextFileNumber;
  for (const auto& [localName, file] : state.files) {
    index.files.push_back({localName, file.owner, file.length, file.md5, file.complete, file.name});
  }
  index.offers = state.seed.offlineFiles;
  const std::string path = InFolder(state, kFileIndexName);
  return platform::ReplaceFileAtomically(Native(path), FormatFileIndex(index),
                                         platform::NewEntries::kPrivate);
}

// WriteIndex when there is a data folder. The files and offers are kept either way: a failed
// write (the folder was writable at the start) only loses them at the next start.
void SaveIndex(const ServerState& state) {
  if (state.fileFolder.empty()) return;
  Status saved = WriteIndex(state);
  if (!saved) platform::DebugOutput("velotrix-server: " + saved.message() + "\n");
}

// What a client sends as "filemd5": the 32 lower-case hexadecimal digits of an MD5, which the
// server's own sum of the bytes is compared with; any other text is refused before a byte is
// pulled.
bool IsMd5Text(const std::string& text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A name no file of this server had or will have: the counter goes on across restarts with a
// data folder, and the tag (the folder's, or this run's in memory) tells it from the names of
// another folder or an earlier run.
std::string NewLocalName(ServerState& state) {
  for (;;) {
    const std::string name = "f" + std::to_string(state.nextFileNumber++) + state.nameTag + ".dat";
    if (state.files.count(name) != 0) continue;
    // A copy that an index written before it was lost does not name.
    const std::string path = InFolder(state, name);
    if (!state.fileFolder.empty() && platform::PathExists(Native(path))) continue;
    return name;
  }
}

void ForgetFile(ServerState& state, const std::string& localName) {
  state.files.erase(localName);
  const std::string path = InFolder(state, localName);
  if (!state.fileFolder.empty()) (void)platform::RemoveFile(Native(path));
}

// The attachment of a packet as bytes.
std::string_view AttachmentOf(const C2SPacket& packet) {
  size_t length = 0;
  const char* data = packet.GetAttachment(&length);
  return data == nullptr ? std::string_view() : std::string_view(data, length);
}

std::string BlockHeaderBytes(uint32_t position, uint32_t length) {
  std::string bytes(kBlockHeaderLength, '\0');
  WriteBlockHeader(BlockHeader{position, length}, reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

// An answer of the file service for the transfer of `request`: src "FS_UF" with "userid", or
// "FS" with "groupid", and its "channelid".
C2SPacket FileAnswer(const C2SPacket& request, std::string_view cmd, uint32_t userId) {
  C2SPacket answer = Answer(request.GetSrc(), cmd, userId);
  if (request.GetSrc() == "FS") {
    answer.SetUInt("groupid", request.GetUInt("groupid"));
  } else {
    answer.SetUInt("userid", request.GetUInt("userid"));
  }
  answer.SetUInt("channelid", request.GetUInt("channelid"));
  return answer;
}

// "filelength" as the sender wrote it; nullopt when it is no number or 4 GiB or more.
std::optional<uint32_t> LengthOf(const std::string& text) {
  if (text.empty() || text.size() > 10 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const uint64_t value = std::stoull(text);
  if (value > kMaxFileLength) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// Block requests until the window is full or the file is asked for to its end.
void AskForBlocks(const ServerState& state, const C2SPacket& request, Upload& upload,
                  const StoredFile& file, uint32_t userId, Outgoing* out) {
  while (upload.asked < std::max<uint32_t>(state.uploadWindow, 1) && upload.nextAsk < file.length) {
    const uint32_t length = std::min<uint32_t>(file.length - upload.nextAsk, kBlockDataLength);
    C2SPacket ask = FileAnswer(request, "UPLOAD_DATA", userId);
    ask.SetString("localfilename", upload.localName);
    const std::string header = BlockHeaderBytes(upload.nextAsk, length);
    ask.SetAttachment(header.data(), header.size());
    out->toSender.push_back(ask);
    upload.nextAsk += length;
    ++upload.asked;
  }
}

// `localName` is a copy: the upload that may hold it goes first.
void FinishUpload(ServerState& state, const C2SPacket& request, std::string localName,
                  uint32_t userId, Outgoing* out) {
  state.uploads.erase({userId, request.GetUInt("channelid")});
  StoredFile& file = state.files[localName];
  (void)file.copy.Close();  // the bytes are in memory too; the copy is for the next start
  if (UnicodeToUtf8(GetBufferMD5(file.bytes.data(), file.bytes.size())) != file.md5) {
    // The copy is not what the sender has: it is never offered.
    ForgetFile(state, localName);
    SaveIndex(state);
    C2SPacket refused = FileAnswer(request, "UPLOAD_REQ", userId);
    refused.SetString("errcode", "error");
    out->toSender.push_back(refused);
    return;
  }
  file.complete = true;
  SaveIndex(state);
  C2SPacket over = FileAnswer(request, "UPLOAD_OVER", userId);
  over.SetString("localfilename", localName);
  out->toSender.push_back(over);
}

// The owner's copy of this file that an earlier upload left unfinished and no upload fills now.
std::optional<std::string> UnfinishedCopy(const ServerState& state, uint32_t owner,
                                          const std::string& name, uint32_t length,
                                          const std::string& md5) {
  for (const auto& entry : state.files) {
    const StoredFile& file = entry.second;
    if (file.complete || file.owner != owner || file.name != name || file.length != length ||
        file.md5 != md5) {
      continue;
    }
    const bool filling =
        std::any_of(state.uploads.begin(), state.uploads.end(),
                    [&](const auto& u) { return u.second.localName == entry.first; });
    if (!filling) return entry.first;
  }
  return std::nullopt;
}

// The file is for someone this server has: the user "userid" ("FS_UF"), or the group "groupid"
// that the sender belongs to ("FS"); a file for no one is refused before a byte is pulled.
bool HasReceiver(ServerState& state, const SessionInfo& session, const C2SPacket& request) {
  if (request.GetSrc() == "FS") {
    const Group* group = FindGroup(state, request.GetUInt("groupid"));
    return group != nullptr && IsMember(*group, session.userId);
  }
  return FindAccount(state, request.GetUInt("userid")) != nullptr;
}

void OnUploadReq(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                 Outgoing* out) {
  const std::optional<uint32_t> length = LengthOf(request.GetString("filelength"));
  const std::string md5 = request.GetString("filemd5");
  if (!length || !IsMd5Text(md5) || !HasReceiver(state, session, request)) {
    C2SPacket refused = FileAnswer(request, "UPLOAD_REQ", session.userId);
    refused.SetString("errcode", "error");
    out->toSender.push_back(refused);
    return;
  }
  const std::string name = request.GetString("filename");
  const DownloadKey key{session.userId, request.GetUInt("channelid")};
  // A channel reused while its upload runs starts that upload afresh.
  state.uploads.erase(key);
  std::string localName;
  if (std::optional<std::string> earlier =
          UnfinishedCopy(state, session.userId, name, *length, md5)) {
    localName = *earlier;
  } else {
    localName = NewLocalName(state);
    StoredFile& file = state.files[localName];
    file.owner = session.userId;
    file.name = name;
    file.length = *length;
    file.md5 = md5;
    SaveIndex(state);
  }
  StoredFile& file = state.files[localName];
  if (!state.fileFolder.empty() && !file.copy.IsOpen()) {
    const std::string path = InFolder(state, localName);
    // A new copy is made empty and 0600 (File::Open would make it as the umask says); one an
    // earlier upload began is appended to.
    Status made = file.bytes.empty() ? platform::ReplaceFileAtomically(
                                           Native(path), "", platform::NewEntries::kPrivate)
                                     : Status::Ok();
    Result<platform::File> copy =
        made ? platform::File::Open(Native(path), platform::File::Mode::kReadWriteExisting)
             : Result<platform::File>(made);
    Status placed = copy ? copy->Seek(file.bytes.size()) : copy.status();
    // Without its copy the file still arrives; it only would not outlive this run.
    if (placed) {
      file.copy = std::move(*copy);
    } else {
      platform::DebugOutput("velotrix-server: " + placed.message() + "\n");
    }
  }
  Upload& upload = state.uploads[key];
  upload.localName = localName;
  upload.nextAsk = static_cast<uint32_t>(file.bytes.size());
  out->toSender.push_back(FileAnswer(request, "UPLOAD_REQ", session.userId));
  if (file.bytes.size() == file.length) {
    FinishUpload(state, request, localName, session.userId, out);
  } else {
    AskForBlocks(state, request, upload, file, session.userId, out);
  }
}

// A block that is not the next one is dropped; once every request out is answered, the requests
// start again at the end of what arrived.
void OnUploadData(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                  Outgoing* out) {
  auto found = state.uploads.find({session.userId, request.GetUInt("channelid")});
  if (found == state.uploads.end()) return;
  Upload& upload = found->second;
  StoredFile& file = state.files[upload.localName];
  if (upload.asked > 0) --upload.asked;
  const std::string_view block = AttachmentOf(request);
  const uint32_t position = static_cast<uint32_t>(file.bytes.size());
  Result<BlockHeader> header =
      ReadBlockHeader(reinterpret_cast<const uint8_t*>(block.data()), block.size());
  if (header.ok() && header->position == position &&
      header->length == block.size() - kBlockHeaderLength && header->length <= kBlockDataLength &&
      uint64_t{position} + header->length <= file.length && header->length > 0) {
    const std::string_view data = block.substr(kBlockHeaderLength);
    file.bytes.append(data);
    if (file.copy.IsOpen()) {
      Status written = file.copy.Write(data.data(), data.size());
      if (!written) {
        platform::DebugOutput("velotrix-server: " + written.message() + "\n");
        (void)file.copy.Close();
      }
    }
  } else {
    upload.behind = true;
  }
  if (file.bytes.size() == file.length) {
    FinishUpload(state, request, upload.localName, session.userId, out);
    return;
  }
  if (upload.behind) {
    if (upload.asked > 0) return;
    upload.behind = false;
    upload.nextAsk = static_cast<uint32_t>(file.bytes.size());
  }
  AskForBlocks(state, request, upload, file, session.userId, out);
}

// The upload ends here; what arrived of the file waits for its owner to send it again.
void OnUploadStop(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                  Outgoing*) {
  auto upload = state.uploads.find({session.userId, request.GetUInt("channelid")});
  if (upload == state.uploads.end()) return;
  auto file = state.files.find(upload->second.localName);
  if (file != state.files.end()) (void)file->second.copy.Close();
  state.uploads.erase(upload);
}

// The offer as "GET_OFFLINE_FILE" carries it to `to`.
C2SPacket OfferPacket(const OfflineFile& offer, uint32_t to, uint32_t now) {
  C2SPacket packet = Answer(offer.group == 0 ? "IM" : "GROUP", "GET_OFFLINE_FILE", offer.from);
  packet.SetToUid(to);
  if (offer.group != 0) packet.SetUInt("groupid", offer.group);
  packet.SetString("filename", offer.name);
  packet.SetUInt("filesize", offer.size);
  packet.SetString("localfilename", offer.localName);
  packet.SetUInt("time", offer.time != 0 ? offer.time : now);
  packet.SetUInt("remaintime", 7);
  return packet;
}

// Only the uploader offers a whole file, to an account that exists or to a group it belongs to.
// Whoever of the receivers is online hears of it at once; the others at their next login.
void OnAddOfflineFile(ServerState& state, SessionInfo& session, const C2SPacket& request,
                      uint32_t now, Outgoing* out) {
  const std::string localName = request.GetString("localfilename");
  auto file = state.files.find(localName);
  if (file == state.files.end() || !file->second.complete || file->second.owner != session.userId) {
    return;
  }
  std::vector<uint32_t> receivers;
  uint32_t group = 0;
  if (request.GetSrc() == "GROUP") {
    group = request.GetUInt("groupid");
    Group* found = FindGroup(state, group);
    if (found == nullptr || !IsMember(*found, session.userId)) return;
    for (uint32_t member : found->members) {
      if (member != session.userId) receivers.push_back(member);
    }
  } else {
    const uint32_t to = request.GetToUid();
    if (FindAccount(state, to) == nullptr) return;
    receivers.push_back(to);
  }
  for (uint32_t to : receivers) {
    OfflineFile offer;
    offer.from = session.userId;
    offer.to = to;
    offer.name = file->second.name;
    offer.size = file->second.length;
    offer.localName = localName;
    offer.group = group;
    offer.time = now;
    state.seed.offlineFiles.push_back(offer);
    if (IsOnline(state, to)) out->toUsers.emplace_back(to, OfferPacket(offer, to, now));
  }
  SaveIndex(state);
}

// "IM": every offer to the user, its groups' included; "GROUP": those of the group "groupid".
void OnGetOfflineFile(ServerState& state, SessionInfo& session, const C2SPacket& request,
                      uint32_t now, Outgoing* out) {
  const bool oneGroup = request.GetSrc() == "GROUP";
  for (const OfflineFile& offer : state.seed.offlineFiles) {
    if (offer.to != session.userId) continue;
    if (oneGroup && offer.group != request.GetUInt("groupid")) continue;
    out->toSender.push_back(OfferPacket(offer, session.userId, now));
  }
}

std::vector<OfflineFile>::iterator FindOffer(ServerState& state, uint32_t to,
                                             const std::string& localName) {
  return std::find_if(
      state.seed.offlineFiles.begin(), state.seed.offlineFiles.end(),
      [&](const OfflineFile& offer) { return offer.to == to && offer.localName == localName; });
}

void OnDownloadReq(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                   Outgoing* out) {
  const std::string localName = request.GetString("localfilename");
  auto offer = FindOffer(state, session.userId, localName);
  auto file = state.files.find(localName);
  C2SPacket answer = FileAnswer(request, "DOWNLOAD_REQ", session.userId);
  if (offer == state.seed.offlineFiles.end() || file == state.files.end() ||
      !file->second.complete) {
    answer.SetString("errcode", "error");
  } else {
    state.downloads[{session.userId, request.GetUInt("channelid")}] = localName;
  }
  out->toSender.push_back(answer);
}

// [u32 position][u32 length] -> [position][n][n bytes], n at most 4096 and 0 at the end.
void OnDownloadData(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                    Outgoing* out) {
  auto download = state.downloads.find({session.userId, request.GetUInt("channelid")});
  if (download == state.downloads.end()) return;
  auto file = state.files.find(download->second);
  if (file == state.files.end()) return;
  const std::string_view ask = AttachmentOf(request);
  Result<BlockHeader> header =
      ReadBlockHeader(reinterpret_cast<const uint8_t*>(ask.data()), ask.size());
  if (!header.ok()) return;
  const std::string& bytes = file->second.bytes;
  const size_t position = std::min<size_t>(header->position, bytes.size());
  const uint32_t length = static_cast<uint32_t>(
      std::min<size_t>({header->length, kBlockDataLength, bytes.size() - position}));
  std::string block = BlockHeaderBytes(header->position, length);
  block.append(bytes, position, length);
  C2SPacket answer = FileAnswer(request, "DOWNLOAD_DATA", session.userId);
  answer.SetAttachment(block.data(), block.size());
  out->toSender.push_back(answer);
}

// The file is the receiver's now: its offer goes.
void OnDownloadOver(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                    Outgoing* out) {
  auto download = state.downloads.find({session.userId, request.GetUInt("channelid")});
  if (download == state.downloads.end()) return;
  const std::string localName = download->second;
  state.downloads.erase(download);
  auto offer = FindOffer(state, session.userId, localName);
  if (offer != state.seed.offlineFiles.end()) {
    state.seed.offlineFiles.erase(offer);
    SaveIndex(state);
  }
  out->toSender.push_back(FileAnswer(request, "DOWNLOAD_OVER", session.userId));
}

void OnDownloadStop(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                    Outgoing*) {
  state.downloads.erase({session.userId, request.GetUInt("channelid")});
}

void OnRejectOfflineFile(ServerState& state, SessionInfo& session, const C2SPacket& request,
                         uint32_t, Outgoing*) {
  auto offer = FindOffer(state, session.userId, request.GetString("localfilename"));
  if (offer != state.seed.offlineFiles.end()) {
    state.seed.offlineFiles.erase(offer);
    SaveIndex(state);
  }
}

}  // namespace

namespace {

// The files and offers of the index at `indexText` (which exists) into the state; what is left
// out is told.
Status ReadStoredIndex(ServerState& state, const std::string& indexText,
                       const std::function<void(const std::string&)>& tell) {
  Result<std::string> text = platform::ReadWholeFile(Native(indexText));
  if (!text) return text.status();
  Result<FileIndex> index = ParseFileIndex(*text);
  if (!index) return index.status().WithContext(indexText);
  for (const std::string& skipped : index->skipped) {
    tell(indexText + ": " + skipped + " (left out)");
  }
  if (!index->nameTag.empty()) state.nameTag = index->nameTag;
  state.nextFileNumber = index->nextFileNumber;
  for (IndexedFile& indexed : index->files) {
    const std::string path = InFolder(state, indexed.localName);
    Result<std::string> bytes = platform::ReadWholeFile(Native(path));
    // Gone, or longer than it may be: not this file any more.
    if (!bytes || bytes->size() > indexed.length ||
        (indexed.complete && bytes->size() != indexed.length)) {
      tell("stored file " + indexed.localName + " dropped");
      continue;
    }
    StoredFile& file = state.files[indexed.localName];
    file.owner = indexed.owner;
    file.name = std::move(indexed.name);
    file.length = indexed.length;
    file.md5 = std::move(indexed.md5);
    file.bytes = std::move(*bytes);
    file.complete = indexed.complete;
  }
  state.seed.offlineFiles.clear();
  for (OfflineFile& offer : index->offers) {
    auto file = state.files.find(offer.localName);
    if (file != state.files.end() && file->second.complete) {
      state.seed.offlineFiles.push_back(std::move(offer));
    }
  }
  return Status::Ok();
}

}  // namespace

Status LoadStoredFiles(ServerState& state, uint32_t nowSeconds,
                       const std::function<void(const std::string&)>& report) {
  for (OfflineFile& offer : state.seed.offlineFiles) {
    if (offer.time == 0) offer.time = nowSeconds;
  }
  std::random_device random;
  char tag[16];
  std::snprintf(tag, sizeof(tag), "-%08x", static_cast<unsigned>(random()));
  state.nameTag = tag;
  if (state.fileFolder.empty()) return Status::Ok();
  const std::string folderText = "the files folder \"" + state.fileFolder + "\"";
  if (!platform::IsDirectory(Native(state.fileFolder))) {
    return Status::Error(folderText + " cannot be written: it is no folder");
  }
  const std::string indexText = InFolder(state, kFileIndexName);
  // Index writes that a killed server left half done: never read, only in the way.
  Result<size_t> removed = platform::RemoveStaleTemporarySiblings(Native(indexText));
  if (!removed) return removed.status().WithContext(folderText);
  auto tell = [&](const std::string& problem) {
    if (report) {
      report(problem);
    } else {
      platform::DebugOutput("velotrix-server: " + problem + "\n");
    }
  };
  if (platform::PathExists(Native(indexText))) {
    if (Status read = ReadStoredIndex(state, indexText, tell); !read) return read;
  }
  if (Status read = state.kept.Load(state.fileFolder, tell); !read) {
    return read.WithContext(folderText);
  }
  // Written now, also for a new folder (the seed's offers and messages, the folder's tag from now
  // on): a folder that cannot keep anything stops the start rather than lose everything later.
  Status written = WriteIndex(state);
  if (written) written = state.kept.StartLog();
  if (!written) return written.WithContext(folderText + " cannot be written");
  return Status::Ok();
}

namespace detail {

void FlushKeptMessages(ServerState& state) {
  Status flushed = state.kept.Flush();
  if (!flushed) platform::DebugOutput("velotrix-server: " + flushed.message() + "\n");
}

std::vector<Route> FileRoutes() {
  std::vector<Route> routes = {
      {"IM", "ADD_OFFLINE_FILE", OnAddOfflineFile},
      {"GROUP", "ADD_OFFLINE_FILE", OnAddOfflineFile},
      {"IM", "GET_OFFLINE_FILE", OnGetOfflineFile},
      {"GROUP", "GET_OFFLINE_FILE", OnGetOfflineFile},
      {"IM", "REJECT_OFFLINE_FILE", OnRejectOfflineFile},
  };
  // A user's files and a group's files are served alike.
  for (std::string_view src : {"FS_UF", "FS"}) {
    routes.push_back({src, "UPLOAD_REQ", OnUploadReq});
    routes.push_back({src, "UPLOAD_DATA", OnUploadData});
    routes.push_back({src, "UPLOAD_STOP", OnUploadStop});
    routes.push_back({src, "DOWNLOAD_REQ", OnDownloadReq});
    routes.push_back({src, "DOWNLOAD_DATA", OnDownloadData});
    routes.push_back({src, "DOWNLOAD_STOP", OnDownloadStop});
    routes.push_back({src, "DOWNLOAD_OVER", OnDownloadOver});
  }
  return routes;
}

}  // namespace detail
}  // namespace velotrix::server
