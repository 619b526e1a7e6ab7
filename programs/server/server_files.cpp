// The file service of the stand-in server. Uploads are pulled: the server answers "UPLOAD_REQ"
// with a block request ("UPLOAD_DATA", [u32 position][u32 length] little-endian) and each data
// block with the next, until the file is whole and its MD5 matches "filemd5"; "UPLOAD_OVER" then
// names the server's copy. "ADD_OFFLINE_FILE" offers that copy to a user ("IM") or to every other
// member of a group ("GROUP"); "GET_OFFLINE_FILE" lists the offers at each login until one is
// downloaded ("DOWNLOAD_OVER") or rejected ("REJECT_OFFLINE_FILE"). Downloads are pulled by the
// client: one data block per "DOWNLOAD_DATA" request. Positions and sizes are 32-bit; a block
// request asks for at most 4096 bytes.
#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/file_system.h"
#include "public/block_file_reader.h"
#include "public/md5_checksum.h"
#include "public/string_conversion.h"
#include "request_handlers.h"

namespace velotrix::server {
namespace {

using namespace detail;

constexpr uint64_t kMaxFileLength = 0xFFFFFFFFull;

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

void AskForBlock(const C2SPacket& request, const std::string& localName, uint32_t position,
                 uint32_t length, uint32_t userId, Outgoing* out) {
  C2SPacket ask = FileAnswer(request, "UPLOAD_DATA", userId);
  ask.SetString("localfilename", localName);
  const std::string header =
      BlockHeaderBytes(position, std::min<uint32_t>(length - position, kBlockDataLength));
  ask.SetAttachment(header.data(), header.size());
  out->toSender.push_back(ask);
}

void FinishUpload(ServerState& state, const C2SPacket& request, const std::string& localName,
                  StoredFile& file, uint32_t userId, Outgoing* out) {
  state.uploads.erase({userId, request.GetUInt("channelid")});
  if (UnicodeToUtf8(GetBufferMD5(file.bytes.data(), file.bytes.size())) != file.md5) {
    // The copy is not what the sender has: it is never offered.
    state.files.erase(localName);
    C2SPacket refused = FileAnswer(request, "UPLOAD_REQ", userId);
    refused.SetString("errcode", "error");
    out->toSender.push_back(refused);
    return;
  }
  file.complete = true;
  if (!state.fileFolder.empty()) {
    // The copy in the data folder is for whoever runs the server; failing it loses nothing.
    (void)platform::WriteWholeFile(
        platform::PathText::FromNative(state.fileFolder + "/" + localName), file.bytes);
  }
  C2SPacket over = FileAnswer(request, "UPLOAD_OVER", userId);
  over.SetString("localfilename", localName);
  out->toSender.push_back(over);
}

void OnUploadReq(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                 Outgoing* out) {
  const std::optional<uint32_t> length = LengthOf(request.GetString("filelength"));
  const std::string md5 = request.GetString("filemd5");
  if (!length || md5.size() != 32) {
    C2SPacket refused = FileAnswer(request, "UPLOAD_REQ", session.userId);
    refused.SetString("errcode", "error");
    out->toSender.push_back(refused);
    return;
  }
  const std::string localName = "f" + std::to_string(state.nextFileNumber++) + ".dat";
  StoredFile& file = state.files[localName];
  file.owner = session.userId;
  file.name = request.GetString("filename");
  file.length = *length;
  file.md5 = md5;
  state.uploads[{session.userId, request.GetUInt("channelid")}] = localName;
  out->toSender.push_back(FileAnswer(request, "UPLOAD_REQ", session.userId));
  if (file.length == 0) {
    FinishUpload(state, request, localName, file, session.userId, out);
  } else {
    AskForBlock(request, localName, 0, file.length, session.userId, out);
  }
}

// A block that is not the one asked for is dropped, and the same block asked for again.
void OnUploadData(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                  Outgoing* out) {
  auto upload = state.uploads.find({session.userId, request.GetUInt("channelid")});
  if (upload == state.uploads.end()) return;
  const std::string localName = upload->second;
  StoredFile& file = state.files[localName];
  const std::string_view block = AttachmentOf(request);
  const uint32_t position = static_cast<uint32_t>(file.bytes.size());
  Result<BlockHeader> header =
      ReadBlockHeader(reinterpret_cast<const uint8_t*>(block.data()), block.size());
  if (header.ok() && header->position == position &&
      header->length == block.size() - kBlockHeaderLength && header->length <= kBlockDataLength &&
      uint64_t{position} + header->length <= file.length && header->length > 0) {
    file.bytes.append(block.substr(kBlockHeaderLength));
  }
  if (file.bytes.size() == file.length) {
    FinishUpload(state, request, localName, file, session.userId, out);
  } else {
    AskForBlock(request, localName, static_cast<uint32_t>(file.bytes.size()), file.length,
                session.userId, out);
  }
}

void OnUploadStop(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                  Outgoing*) {
  auto upload = state.uploads.find({session.userId, request.GetUInt("channelid")});
  if (upload == state.uploads.end()) return;
  state.files.erase(upload->second);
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
  packet.SetUInt("time", now);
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
    state.seed.offlineFiles.push_back(offer);
    if (IsOnline(state, to)) out->toUsers.emplace_back(to, OfferPacket(offer, to, now));
  }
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

// The file is the receiver's now: its offer goes, and the copy with the last offer of it.
void OnDownloadOver(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                    Outgoing* out) {
  auto download = state.downloads.find({session.userId, request.GetUInt("channelid")});
  if (download == state.downloads.end()) return;
  const std::string localName = download->second;
  state.downloads.erase(download);
  auto offer = FindOffer(state, session.userId, localName);
  if (offer != state.seed.offlineFiles.end()) state.seed.offlineFiles.erase(offer);
  out->toSender.push_back(FileAnswer(request, "DOWNLOAD_OVER", session.userId));
}

void OnDownloadStop(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                    Outgoing*) {
  state.downloads.erase({session.userId, request.GetUInt("channelid")});
}

void OnRejectOfflineFile(ServerState& state, SessionInfo& session, const C2SPacket& request,
                         uint32_t, Outgoing*) {
  auto offer = FindOffer(state, session.userId, request.GetString("localfilename"));
  if (offer != state.seed.offlineFiles.end()) state.seed.offlineFiles.erase(offer);
}

}  // namespace

namespace detail {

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
