#include "peer_file_room.h"

#include <algorithm>

#include "host_core.h"
#include "host_results.h"
#include "platform/clock.h"
#include "platform/path_text.h"
#include "platform/system_info.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/text_join.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_p2p.h"

namespace velotrix::host {
namespace {

// A native path as the system writes paths: "/" becomes "\" (the parser refused "\").
std::string WithBackslashes(const std::string& nativePath) {
  std::string path = nativePath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// A transfer's key: the peer and the channel.
uint64_t KeyOf(uint32_t peer, uint32_t channel) { return uint64_t{peer} << 32 | channel; }

}  // namespace

void PeerFileRoom::Offer(const Command& command) {
  // What the Switch would refuse late, or a peer that cannot answer, is told now.
  if (!core_.RequireOnline("sendfile") ||
      !core_.RequirePeerOnline("sendfile", command.id,
                               ": use fsend to leave the file on the server") ||
      !core_.RequireOfferableFile("sendfile", command.path)) {
    return;
  }
  // Told to the user so that the offer can be cancelled before the contact answers it.
  const uint32_t channel = DrawChannelId();
  offered_.insert(KeyOf(command.id, channel));
  msg::p2p::FilePathInfo request;
  request.set_userid(command.id);
  request.set_filechannelid(channel);
  request.set_filepath(WithBackslashes(command.path));
  core_.Post(UIREQ_SEND_FILE, pb::Serialize(request));
  // A file that goes between the check and the Switch's is refused there: its
  // UICODE_FILE_OFFER_FAILED line follows this one.
  core_.PrintLine("  offered channel=" + std::to_string(channel) +
                  " user=" + std::to_string(command.id));
}

void PeerFileRoom::Accept(const Command& command) {
  // An accept that cannot reach the sender would wait for a transfer that never starts.
  if (!core_.RequireOnline("accept") || !RequireChannel("accept", command, false) ||
      !core_.RequireTargetFolder("accept", command.path)) {
    return;
  }
  msg::p2p::FilePathInfo request;
  request.set_userid(command.id);
  request.set_filechannelid(command.channel);
  request.set_filepath(WithBackslashes(command.path));
  core_.Post(UIREQ_ACCEPT_FILE, pb::Serialize(request));
  transfers_.push_back(Transfer{command.id, command.channel, /*outgoing=*/false});
}

void PeerFileRoom::Reject(const Command& command) {
  if (!core_.RequireLogin("reject") || !RequireChannel("reject", command, false)) return;
  EndTransfer(UIREQ_REJECT_FILE, command);
}

void PeerFileRoom::Cancel(const Command& command) {
  if (!core_.RequireLogin("cancel") || !RequireChannel("cancel", command, true)) return;
  EndTransfer(UIREQ_CANCEL_FILE, command);
}

uint32_t PeerFileRoom::DrawChannelId() {
  // Random rather than a clock reading: an id that can be guessed lets a stranger on the peer's
  // machine name the transfer.
  for (;;) {
    Result<platform::Guid> guid = platform::NewGuid();
    const uint32_t id =
        guid.ok() ? guid->data1 : static_cast<uint32_t>(platform::MonotonicMicros());
    const bool isLive =
        std::any_of(offered_.begin(), offered_.end(),
                    [id](uint64_t key) { return static_cast<uint32_t>(key) == id; }) ||
        std::any_of(transfers_.begin(), transfers_.end(),
                    [id](const Transfer& transfer) { return transfer.channel == id; });
    if (id != 0 && !isLive) return id;
  }
}

bool PeerFileRoom::RequireChannel(const char* what, const Command& command, bool eitherWay) {
  // The peer blackboard knows the transfers: an offer received stays there until it is answered
  // or withdrawn, one sent until it ends.
  ICacheP2P* p2p = core_.Caches().GetCacheP2P();
  const int peer = static_cast<int>(command.id);
  const int channel = static_cast<int>(command.channel);
  const bool offeredHere = p2p != nullptr && p2p->HasIncomingChannel(peer, channel);
  // An offer made here is on the blackboard once the Switch took it, which may be after a cancel
  // typed right behind it: the Switch takes the two in order.
  const bool sentFromHere = (p2p != nullptr && p2p->HasOutgoingChannel(peer, channel)) ||
                            offered_.contains(KeyOf(command.id, command.channel));
  if (offeredHere || (eitherWay && sentFromHere)) return true;
  core_.PrintError(std::string(what) + ": no file of channel " + std::to_string(command.channel) +
                   (eitherWay ? " with " : " offered by ") + std::to_string(command.id));
  return false;
}

void PeerFileRoom::EndTransfer(int request, const Command& command) {
  msg::p2p::FileChannelKey key;
  key.set_filechannelid(command.channel);
  key.set_userid(command.id);
  key.set_type(kTransferPeerFile);
  core_.Post(request, pb::Serialize(key));
  std::erase_if(transfers_, [&](const Transfer& transfer) {
    return transfer.peer == command.id && transfer.channel == command.channel;
  });
  offered_.erase(KeyOf(command.id, command.channel));
}

void PeerFileRoom::BeforeShown(int code, const std::string& data) {
  if (code != UICODE_FILE_REQUEST) return;
  msg::p2p::FileChannelKey key;
  pb::Parse(data, &key);
  const auto peer = static_cast<int>(static_cast<uint32_t>(key.userid()));
  const auto channel = static_cast<int>(static_cast<uint32_t>(key.filechannelid()));
  shownOffer_.reset();
  // The Switch handles the peer's withdrawal on its own thread, and it may remove the record
  // before this offer is read: its cancel follows, and the offer is never shown.
  ICacheP2P* p2p = core_.Caches().GetCacheP2P();
  if (p2p != nullptr && p2p->HasIncomingChannel(peer, channel)) {
    FileChannelRecord offer;
    p2p->GetIncomingChannel(peer, channel, &offer);
    shownOffer_ = offer;
    return;
  }
  unshownOffers_.push_back(KeyOf(static_cast<uint32_t>(peer), static_cast<uint32_t>(channel)));
  if (unshownOffers_.size() > kMaxFailedKeys) unshownOffers_.pop_front();
}

bool PeerFileRoom::FoldsLine(int code, const std::string& data) {
  if (code == UICODE_FILE_REQUEST) return !shownOffer_.has_value();
  if (code == UICODE_FILE_SEND_FAILED || code == UICODE_FILE_RECV_FAILED) {
    cache::Msg result;  // {reason, key}
    pb::Parse(data, &result);
    msg::p2p::FileChannelKey key;
    pb::Parse(result.data(), &key);
    // Other results may come between the failure and its cancel (a call ended by the same
    // notice): the cancel is matched by its key, not by its place.
    failedKeys_.push_back(
        KeyOf(static_cast<uint32_t>(key.userid()), static_cast<uint32_t>(key.filechannelid())));
    if (failedKeys_.size() > kMaxFailedKeys) failedKeys_.pop_front();
    return false;
  }
  if (code != UICODE_FILE_CANCEL) return false;
  msg::p2p::FileChannelKey key;
  pb::Parse(data, &key);
  const uint64_t cancelled =
      KeyOf(static_cast<uint32_t>(key.userid()), static_cast<uint32_t>(key.filechannelid()));
  if (auto unshown = std::find(unshownOffers_.begin(), unshownOffers_.end(), cancelled);
      unshown != unshownOffers_.end()) {
    unshownOffers_.erase(unshown);
    return true;
  }
  auto it = std::find(failedKeys_.begin(), failedKeys_.end(), cancelled);
  if (it == failedKeys_.end()) return false;
  failedKeys_.erase(it);
  return true;
}

void PeerFileRoom::AfterShown(int code, const std::string& data) {
  switch (code) {
    case UICODE_FILE_REQUEST:
    case UICODE_FILE_ACCEPT:
    case UICODE_FILE_REJECT:
    case UICODE_FILE_CANCEL:
    case UICODE_FILE_SENT:
    case UICODE_FILE_RECEIVED:
    case UICODE_FILE_SEND_FAILED:
    case UICODE_FILE_RECV_FAILED:
    case UICODE_FILE_OFFER_FAILED:
      break;
    default:
      return;
  }
  msg::p2p::FileChannelKey key;
  const bool failed = code == UICODE_FILE_SEND_FAILED || code == UICODE_FILE_RECV_FAILED ||
                      code == UICODE_FILE_OFFER_FAILED;
  if (failed) {
    cache::Msg failure;  // {reason, key}
    pb::Parse(data, &failure);
    pb::Parse(failure.data(), &key);
  } else {
    pb::Parse(data, &key);
  }
  const auto peer = static_cast<uint32_t>(key.userid());
  const auto channel = static_cast<uint32_t>(key.filechannelid());
  if (failed) ShowFailure(code, peer, channel, data);
  ICacheP2P* p2p = core_.Caches().GetCacheP2P();
  if (code == UICODE_FILE_REQUEST) {
    // What the user interface shows of an offer before the user answers it.
    if (!shownOffer_.has_value()) return;
    const FileChannelRecord offer = *shownOffer_;
    shownOffer_.reset();
    core_.PrintLine("  offer " + QuoteEscaped(offer.fileName) + " " +
                    std::to_string(offer.fileLength) + " bytes: accept " + std::to_string(peer) +
                    " " + std::to_string(channel) + " TARGET_PATH, or reject " +
                    std::to_string(peer) + " " + std::to_string(channel));
    return;
  }
  if (code == UICODE_FILE_ACCEPT) {
    transfers_.push_back(Transfer{peer, channel, /*outgoing=*/true});
    return;
  }
  if ((code == UICODE_FILE_SENT || code == UICODE_FILE_RECEIVED) && p2p != nullptr) {
    // A reached link means the blocks went straight between the two, else through the relay.
    core_.PrintLine(std::string("  route ") +
                    (p2p->IsLinkReached(static_cast<int>(peer)) ? "direct" : "relay"));
  }
  std::erase_if(transfers_, [&](const Transfer& transfer) {
    return transfer.peer == peer && transfer.channel == channel;
  });
  offered_.erase(KeyOf(peer, channel));
}

void PeerFileRoom::ShowFailure(int code, uint32_t peer, uint32_t channel, const std::string& data) {
  // Only what a command of this run started: an offer made here, or a file accepted here. A
  // transfer the user ended has left both lists.
  const std::string reason = FileFailureReason(data);
  const std::string which = " of channel " + std::to_string(channel);
  if (code == UICODE_FILE_RECV_FAILED) {
    const bool accepted =
        std::any_of(transfers_.begin(), transfers_.end(), [&](const Transfer& transfer) {
          return !transfer.outgoing && transfer.peer == peer && transfer.channel == channel;
        });
    cache::Msg failure;
    pb::Parse(data, &failure);
    // A transfer cut short (an end of either session, the server's loss, a silent peer) leaves
    // what came beside the target: the same file offered again and accepted to the same target
    // goes on from there.
    const bool isCut = failure.type() == FILE_FAILURE_SESSION_ENDED ||
                       failure.type() == FILE_FAILURE_PEER_OFFLINE ||
                       failure.type() == FILE_FAILURE_SERVER_LOST ||
                       failure.type() == FILE_FAILURE_STALLED;
    const std::string_view resumes = isCut ? " (what came stays: accepted again to the same "
                                             "path, the file goes on where it stopped)"
                                           : "";
    if (accepted) {
      core_.PrintError(
          JoinText("accept: the file", which, " from ", peer, " failed: ", reason, resumes));
    }
  } else if (offered_.contains(KeyOf(peer, channel))) {
    core_.PrintError(std::string("sendfile: the ") +
                     (code == UICODE_FILE_OFFER_FAILED ? "offer" : "file") + which + " to " +
                     std::to_string(peer) + " failed: " + reason);
  }
}

uint64_t PeerFileRoom::NextPollMicros() {
  // The blackboard counts the blocks without telling anyone.
  return transfers_.empty() ? platform::kNoDeadline
                            : platform::MonotonicMicros() + uint64_t{kPollMs} * 1000;
}

void PeerFileRoom::Poll() {
  if (transfers_.empty()) return;
  ICacheP2P* p2p = core_.Caches().GetCacheP2P();
  if (p2p == nullptr) return;
  for (Transfer& transfer : transfers_) {
    FileChannelRecord record;
    const int peer = static_cast<int>(transfer.peer);
    const int channel = static_cast<int>(transfer.channel);
    // The blackboard's read makes a record that is missing: the record of a transfer that ended
    // meanwhile is not made again, where a late cancel or refusal of the peer's would find it.
    if (transfer.outgoing) {
      if (!p2p->HasOutgoingChannel(peer, channel)) continue;
      p2p->GetOutgoingChannel(peer, channel, &record);
    } else {
      if (!p2p->HasIncomingChannel(peer, channel)) continue;
      p2p->GetIncomingChannel(peer, channel, &record);
    }
    if (record.fileLength == 0) continue;
    const auto quarters = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{record.position} * 4 / record.fileLength, 4));
    // The whole file is announced by its result code.
    if (quarters <= transfer.quartersShown || quarters >= 4) continue;
    transfer.quartersShown = quarters;
    core_.PrintLine(
        std::string("progress ") + (transfer.outgoing ? "sent" : "received") +
        " channel=" + std::to_string(transfer.channel) + " user=" + std::to_string(transfer.peer) +
        " " + std::to_string(record.position) + "/" + std::to_string(record.fileLength) + " bytes");
  }
}

}  // namespace velotrix::host
