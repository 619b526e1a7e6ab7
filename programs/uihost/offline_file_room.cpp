/*
 * Sends files to users and groups by way of the server, takes, refuses or cancels the files users
 * offer, and tells progress and failures. A command checks its arguments, notes what it starts and
 * posts a serialized request; the outcome arrives later through BeforeShown and AfterShown, which
 * match it to those notes. The state is a list of open offers as (peer, channel) pairs, a list of
 * user transfers with the position last shown, and a count of pending uploads per group. All three
 * are emptied by a log-out or kick-out, and sessionEnding_ silences progress as soon as the caches
 * are about to be released.
 */
#include "offline_file_room.h"

#include <algorithm>
#include <iterator>

#include "host_core.h"
#include "platform/clock.h"
#include "platform/path_text.h"
#include "public/bus_codes.h"
#include "public/offerable_file.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "public/text_join.h"
#include "public/time_helpers.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/login_user_cache.h"

namespace velotrix::host {

// The channel is chosen here, not by the server's answer, so EndTransfer can match a later result
// by peer and channel.
void OfflineFileRoom::Send(const Command& command) {
  // A user the server does not have would only be told as a failed upload, without its reason.
  if (!core_.RequireOnline("fsend") || !core_.RequireKnownUser("fsend", command.id) ||
      !core_.RequireOfferableFile("fsend", command.path)) {
    return;
  }
  const std::optional<std::string> path = SystemPathOf("fsend", command.path);
  if (!path) return;
  msg::p2p::FilePathInfo info;
  info.set_userid(command.id);
  info.set_filepath(*path);
  const auto channel = GetDistinctMicroseconds();
  info.set_filechannelid(channel);
  // Listed before the request is posted, so that its result finds the entry. Position -1 differs
  // from any real position: even a transfer still at 0 gets one progress line.
  transfers_.push_back({true, command.id, channel, -1});
  core_.PrintLine("offline upload " + std::to_string(command.id) + " channel " +
                  std::to_string(channel));
  core_.Post(UIREQ_OFFLINE_UPLOAD, pb::Serialize(info));
}

void OfflineFileRoom::GroupSend(const Command& command) {
  if (!core_.RequireOnline("gfsend") || !core_.RequireGroup("gfsend", command.id) ||
      !core_.RequireOfferableFile("gfsend", command.path)) {
    return;
  }
  const std::optional<std::string> path = SystemPathOf("gfsend", command.path);
  if (!path) return;
  // A group's file goes as a group message whose picture names it.
  msg::ui::MyGroupChatMessage message;
  message.set_groupid(command.id);
  message.set_msg(std::string());
  message.set_fontface(std::string());
  message.set_timeclient(core_.Caches().GetLoginUserCache()->GetServerTime());
  message.set_fontsize(10);
  message.set_piccount(1);
  message.set_picname(*path + "*");
  // No channel is known here, so uploads are only counted per group: two gfsend to group 5001 make
  // 2, and EndTransfer counts them down again.
  ++groupUploads_[command.id];
  core_.Post(UIREQ_SEND_GROUP_MESSAGE, pb::Serialize(message));
}

// The path and its folder are checked before TakeOffer, because that call removes the offer: after
// a mistyped path the offer is still there for another faccept.
void OfflineFileRoom::Accept(const Command& command) {
  if (!core_.RequireLogin("faccept")) return;
  std::optional<std::string> path = SystemPathOf("faccept", command.path);
  if (!path || !core_.RequireTargetFolder("faccept", command.path)) return;
  const std::optional<uint32_t> channel = TakeOffer("faccept", command.id);
  if (!channel) return;
  // A folder ("/" at the end) takes the file under the name it was offered with, which the
  // offer's handler has checked to be a plain file name.
  if (!command.path.empty() && command.path.back() == '/') {
    FileChannelRecord offered;
    if (ICacheP2P* p2p = core_.Caches().GetCacheP2P()) {
      p2p->GetServerDownload(kTransferOfflineFile, static_cast<int>(command.id),
                             static_cast<int>(*channel), &offered);
    }
    *path += offered.fileName;
  }
  msg::p2p::FilePathInfo info;
  info.set_userid(command.id);
  info.set_filepath(*path);
  info.set_filechannelid(*channel);
  // From here the file is a transfer and no longer an offer; AfterShown puts the offer back if the
  // download fails.
  transfers_.push_back({false, command.id, *channel, -1});
  core_.Post(UIREQ_OFFLINE_DOWNLOAD, pb::Serialize(info));
}

void OfflineFileRoom::Reject(const Command& command) {
  if (!core_.RequireLogin("freject")) return;
  const std::optional<uint32_t> channel = TakeOffer("freject", command.id);
  if (!channel) return;
  msg::p2p::FileChannelKey key;
  key.set_filechannelid(*channel);
  key.set_userid(command.id);
  key.set_type(kTransferOfflineFile);
  core_.Post(UIREQ_REJECT_OFFLINE_FILE, pb::Serialize(key));
}

// Searches from the back, so with several transfers to the same peer in the same direction the one
// started last is cancelled.
void OfflineFileRoom::Cancel(const Command& command) {
  if (!core_.RequireLogin("fcancel")) return;
  auto transfer = std::find_if(transfers_.rbegin(), transfers_.rend(), [&](const Transfer& t) {
    return t.peer == command.id && t.upload == command.upload;
  });
  if (transfer == transfers_.rend()) {
    core_.PrintError(std::string("fcancel: no ") +
                     (command.upload ? "upload to " : "download from ") +
                     std::to_string(command.id) + " under way");
    return;
  }
  msg::p2p::FileChannelKey key;
  key.set_filechannelid(transfer->channel);
  key.set_userid(command.id);
  key.set_type(kTransferOfflineFile);
  // A reverse iterator's base() is one place past its element, hence the std::next: for a match at
  // index 1, transfer.base() is index 2 and std::next(transfer).base() is index 1. The key is
  // filled before this, since the erase invalidates the iterator. With the entry gone, a late
  // failure of this channel prints no error line.
  transfers_.erase(std::next(transfer).base());
  core_.Post(command.upload ? UIREQ_CANCEL_OFFLINE_UPLOAD : UIREQ_CANCEL_OFFLINE_DOWNLOAD,
             pb::Serialize(key));
}

void OfflineFileRoom::BeforeShown(int code, const std::string& /*data*/) {
  // Channels live as long as their login: taken after it, they would name nothing, or another
  // login's transfer.
  if (code == UICODE_LOGOUT_DONE || code == UICODE_KICK_OUT) {
    offers_.clear();
    transfers_.clear();
    groupUploads_.clear();
  }
  // LoginRoom announces the release of the caches before a login as well as before a log-out, so
  // the answer to either one clears the flag.
  if (code == UICODE_LOGOUT_DONE || code == UICODE_LOGIN_STATE) sessionEnding_ = false;
}

// From now on Poll leaves the transfer records in the caches alone, and a failure that is shown
// says that the session ended.
void OfflineFileRoom::BeforeCachesReleased() { sessionEnding_ = true; }

// The payload depends on the code: the download failure wraps a channel key in a cache::Msg, the
// finished group upload carries a FilePathInfo, and the remaining codes carry the key itself.
// Parsing one as another would give wrong ids.
void OfflineFileRoom::AfterShown(int code, const std::string& data) {
  if (code == UICODE_OFFLINE_DOWNLOAD_FAILURE) {
    cache::Msg failure;
    pb::Parse(data, &failure);
    msg::p2p::FileChannelKey key;
    pb::Parse(failure.data(), &key);
    // The file server no longer has that file: the offer cannot be taken again.
    if (failure.type() == FILE_FAILURE_OFFER_REPLACED) {
      std::erase(offers_, std::make_pair(static_cast<uint32_t>(key.userid()),
                                         static_cast<uint32_t>(key.filechannelid())));
    }
    return;
  }
  if (code == UICODE_GROUP_FILE_UPLOAD_DONE) {
    msg::p2p::FilePathInfo sent;
    pb::Parse(data, &sent);
    EndTransfer(code, kTransferGroupFile, static_cast<uint32_t>(sent.userid()),
                static_cast<uint32_t>(sent.filechannelid()));
    return;
  }
  if (code != UICODE_OFFLINE_FILE_OFFERED && code != UICODE_OFFLINE_UPLOAD_DONE &&
      code != UICODE_OFFLINE_DOWNLOAD_DONE && code != UICODE_OFFLINE_DOWNLOAD_FAILED &&
      code != UICODE_OFFLINE_UPLOAD_FAILED) {
    return;
  }
  msg::p2p::FileChannelKey key;
  pb::Parse(data, &key);
  const auto peer = static_cast<uint32_t>(key.userid());
  const auto channel = static_cast<uint32_t>(key.filechannelid());
  const bool failedDownload =
      code == UICODE_OFFLINE_DOWNLOAD_FAILED && key.type() == kTransferOfflineFile;
  if (code == UICODE_OFFLINE_FILE_OFFERED) {
    // Runs before the offer is added below, so that the count of earlier offers in its line does
    // not include the offer itself.
    ShowOffer(peer, channel);
  } else {
    EndTransfer(code, key.type(), peer, channel);
  }
  // A user's file that failed stays offered: faccept takes it again (it resumes).
  if (code == UICODE_OFFLINE_FILE_OFFERED || failedDownload) {
    const std::pair<uint32_t, uint32_t> offer(peer, channel);
    // A pair already listed is not added twice. A failed download goes to the back: with channels
    // 11 and 12 offered by 1001, a failed faccept of 11 leaves 12, 11, and the next faccept takes
    // 12.
    if (std::find(offers_.begin(), offers_.end(), offer) == offers_.end()) {
      offers_.push_back(offer);
    }
  }
}

void OfflineFileRoom::ShowOffer(uint32_t peer, uint32_t channel) {
  // The offer's handler keeps the offer's record until it is answered.
  FileChannelRecord offer;
  if (ICacheP2P* p2p = core_.Caches().GetCacheP2P()) {
    p2p->GetServerDownload(kTransferOfflineFile, static_cast<int>(peer), static_cast<int>(channel),
                           &offer);
  }
  std::string line =
      JoinText("  offline file ", QuoteEscaped(offer.fileName), " ", offer.fileLength,
               " bytes from ", peer, ": faccept ", peer, " TARGET_PATH, or freject ", peer);
  // Both take the sender's oldest offer.
  const auto earlier = std::count_if(offers_.begin(), offers_.end(),
                                     [peer](const auto& o) { return o.first == peer; });
  // With two offers of this peer still open, the line ends in "(once the 2 offered before it are
  // answered)".
  if (earlier > 0) {
    line += JoinText(" (once the ", earlier, " offered before it ", earlier == 1 ? "is" : "are",
                     " answered)");
  }
  core_.PrintLine(line);
}

// Takes an ended transfer off the books and prints an error line if it failed; a success prints
// nothing here. What was not started by a command of this room, or was cancelled, is passed over
// silently.
void OfflineFileRoom::EndTransfer(int code, int kind, uint32_t id, uint32_t channel) {
  const std::string_view cut = sessionEnding_ ? ": the session ended" : "";
  if (kind == kTransferGroupFile) {
    // Only gfsend's uploads: a group's downloads are the Switch's own.
    if (code != UICODE_GROUP_FILE_UPLOAD_DONE && code != UICODE_OFFLINE_UPLOAD_FAILED) return;
    auto sent = groupUploads_.find(id);
    if (sent == groupUploads_.end()) return;
    // The entry goes at zero, so a group is in the map only while uploads are pending: 2 becomes 1
    // at the first end, and the second end erases it. A further result for that group then returns
    // above.
    if (--sent->second == 0) groupUploads_.erase(sent);
    if (code == UICODE_OFFLINE_UPLOAD_FAILED) {
      core_.PrintError(
          JoinText("gfsend: the upload of channel ", channel, " to group ", id, " failed", cut));
    }
    return;
  }
  // The transfers listed are the ones fsend and faccept started (fcancel takes its transfer off
  // the list): the failure of one is the failure of its command, told late.
  const size_t ended = std::erase_if(
      transfers_, [&](const Transfer& t) { return t.peer == id && t.channel == channel; });
  // The list holds only transfers with users, so nothing erased means there is no command to
  // report to.
  if (ended == 0 || kind != kTransferOfflineFile) return;
  if (code == UICODE_OFFLINE_UPLOAD_FAILED) {
    core_.PrintError(
        JoinText("fsend: the upload of channel ", channel, " to ", id, " failed", cut));
  } else if (code == UICODE_OFFLINE_DOWNLOAD_FAILED) {
    // The resume files stay beside the target, and the offer with the server: taken again to
    // the same target, the download goes on where it stopped.
    core_.PrintError(
        JoinText("faccept: the download of channel ", channel, " from ", id, " failed", cut,
                 sessionEnding_ ? " (faccept takes it again after the next login, and goes on "
                                  "where it stopped)"
                                : " (faccept takes it again)"));
  }
}

void OfflineFileRoom::Poll() {
  // At most one progress line a second per transfer: blocks come many times a second.
  const uint64_t now = platform::MonotonicMicros();
  // One clock serves all transfers: a single look each second covers the whole list. The >=
  // matches the deadline NextPollMicros gives; with > a wake exactly on it would show nothing.
  if (!transfers_.empty() && !sessionEnding_ && now - lastProgressMicros_ >= 1000000) {
    lastProgressMicros_ = now;
    ShowProgress();
  }
}

// With nothing to show there is no deadline, so the room causes no wakes. After an idle time the
// deadline already lies in the past, and the first look at a new transfer is due at once.
uint64_t OfflineFileRoom::NextPollMicros() {
  return transfers_.empty() || sessionEnding_ ? platform::kNoDeadline
                                              : lastProgressMicros_ + 1000000;
}

// Turns a typed path into the UTF-8 text the requests carry. On failure it has already printed the
// error under the command's name `what`, so callers just return.
std::optional<std::string> OfflineFileRoom::SystemPathOf(const char* what,
                                                         const std::string& nativePath) {
  Result<std::u16string> wide = platform::WideFromNativePath(nativePath);
  if (!wide) {
    core_.PrintError(std::string(what) + ": " + wide.message());
    return std::nullopt;
  }
  return UnicodeToUtf8(*wide);
}

// Offers are appended as they come, so the first match is the peer's oldest. It is removed at
// once, which keeps a second faccept or freject from taking the same channel; callers therefore do
// their other checks first.
std::optional<uint32_t> OfflineFileRoom::TakeOffer(const char* what, uint32_t peer) {
  auto offer =
      std::find_if(offers_.begin(), offers_.end(), [&](const auto& o) { return o.first == peer; });
  if (offer == offers_.end()) {
    core_.PrintError(std::string(what) + ": no file offered by " + std::to_string(peer));
    return std::nullopt;
  }
  const uint32_t channel = offer->second;
  offers_.erase(offer);
  return channel;
}

void OfflineFileRoom::ShowProgress() {
  ICacheP2P* p2p = core_.Caches().GetCacheP2P();
  if (p2p == nullptr) return;
  for (Transfer& t : transfers_) {
    FileChannelRecord record;
    if (t.upload) {
      p2p->GetServerUpload(kTransferOfflineFile, static_cast<int>(t.peer),
                           static_cast<int>(t.channel), &record);
    } else {
      p2p->GetServerDownload(kTransferOfflineFile, static_cast<int>(t.peer),
                             static_cast<int>(t.channel), &record);
    }
    // A stalled transfer prints nothing, and neither does one whose record has no length yet.
    // Starting from -1, a 2048-byte file shows 0/2048 once, then a line only when a look finds the
    // position changed.
    if (static_cast<int>(record.position) == t.position || record.fileLength == 0) continue;
    t.position = static_cast<int>(record.position);
    core_.PrintLine(std::string(t.upload ? "upload " : "download ") + std::to_string(t.channel) +
                    " " + std::to_string(record.position) + "/" +
                    std::to_string(record.fileLength) + " " +
                    std::to_string(static_cast<int>(record.rate)) + " KB/s");
  }
}

}  // namespace velotrix::host
