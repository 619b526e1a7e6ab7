/*
 * Keeps one test peer's shared state in memory: links, relays, file channel records, transfer
 * slots and call set-up, beside a bus that records what is posted and the settings a test chooses.
 * State is stored under a peer id, or a peer and channel id, and read back the same way.
 * Blackboard, bus and settings have a lock each, held for one call, so two calls in a row are not
 * one atomic step. Bus messages stay in one growing list; its readers move their own positions
 * through it, so popping a message doesn't hide it from a test's counts.
 */
#include "testing/fake_blackboard.h"

#include <algorithm>
#include <limits>

#include "public/number_text.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/pb_io.h"

namespace velotrix::peerworks::testing {

// The address lives in the NAT record, so GetNatInfo returns it too.
void FakeBlackboard::SetLocalIp(int ip) {
  CAutoLock guard(&lock_);
  nat_.localIp = static_cast<uint32_t>(ip);
}

int FakeBlackboard::GetLocalIp() {
  CAutoLock guard(&lock_);
  return static_cast<int>(nat_.localIp);
}

void FakeBlackboard::SetLinkState(P2PLinkParams params) {
  CAutoLock guard(&lock_);
  P2PLinkState& link = links_[params.peerId];
  // A second call for the same peer starts the link afresh: state and probe count fall back to
  // their defaults, so probes counted for the old addresses can't fail the new ones.
  link = P2PLinkState();
  link.publicIp = params.publicIp;
  link.publicPort = params.publicPort;
  link.privateIp = params.privateIp;
  link.privatePort = params.privatePort;
  link.upnp = params.upnp;
}

// An unknown peer gives false here and in IsLinkFailed and IsLinkPending, so a false from one of
// them doesn't mean that another is true.
bool FakeBlackboard::IsLinkReached(int peerId) {
  CAutoLock guard(&lock_);
  auto it = links_.find(peerId);
  return it != links_.end() && it->second.state == kLinkReached;
}

bool FakeBlackboard::IsLinkFailed(int peerId) {
  CAutoLock guard(&lock_);
  auto it = links_.find(peerId);
  return it != links_.end() && it->second.state == kLinkFailed;
}

bool FakeBlackboard::IsLinkPending(int peerId) {
  CAutoLock guard(&lock_);
  auto it = links_.find(peerId);
  return it != links_.end() && it->second.state == kLinkPending;
}

bool FakeBlackboard::GetLinkState(int peerId, P2PLinkState* out) {
  CAutoLock guard(&lock_);
  auto it = links_.find(peerId);
  if (it == links_.end()) return false;
  if (out != nullptr) *out = it->second;
  return true;
}

void FakeBlackboard::SetLinkReached(int peerId, int ip, int port) {
  CAutoLock guard(&lock_);
  auto it = links_.find(peerId);
  if (it == links_.end()) return;
  it->second.state = kLinkReached;
  // The port is taken over only when the public address answered, where a NAT may have mapped
  // another port than the one announced. For the private address publicPort stays as it was.
  if (static_cast<uint32_t>(ip) == it->second.publicIp) {
    it->second.publicPort = static_cast<uint16_t>(port);
  }
}

// Unlike SetLinkState this keeps the addresses: the link goes back to pending with its full
// allowance of probes, even after it failed or was reached.
void FakeBlackboard::ResetLinkState(int peerId) {
  CAutoLock guard(&lock_);
  auto it = links_.find(peerId);
  if (it == links_.end()) return;
  it->second.state = kLinkPending;
  it->second.probeCount = 0;
}

// Counts one probe and fails the link once the allowance is used up. After a reset, the calls that
// find 0, 1 and 2 leave the state alone; the fourth finds 3 and marks the link failed, while a
// reached link stays reached. `out` gets the link as it is after this count.
bool FakeBlackboard::CountLinkProbe(int peerId, P2PLinkState* out) {
  CAutoLock guard(&lock_);
  auto it = links_.find(peerId);
  if (it == links_.end()) return false;
  const uint8_t before = it->second.probeCount;
  // Stops at 255: a wrap to 0 would make a long-probed link look fresh to the check below.
  if (before < std::numeric_limits<uint8_t>::max()) ++it->second.probeCount;
  if (before >= 3 && it->second.state != kLinkReached) it->second.state = kLinkFailed;
  if (out != nullptr) *out = it->second;
  return true;
}

// Overrides a reached link as well, which the probe count doesn't.
void FakeBlackboard::SetLinkFailed(int peerId) {
  CAutoLock guard(&lock_);
  auto it = links_.find(peerId);
  if (it != links_.end()) it->second.state = kLinkFailed;
}

int FakeBlackboard::GetFirstMcuServer(McuServerInfo* out) {
  CAutoLock guard(&lock_);
  if (relays_.empty()) return -1;
  if (out != nullptr) *out = relays_.front();
  return 0;
}

// Walks the relays in a ring: of three, index 0 gives 1 and index 2 wraps to 0. With no relays,
// the -1 of GetFirstMcuServer comes back as the largest unsigned value and `out` is untouched.
unsigned FakeBlackboard::GetNextMcuServer(unsigned index, McuServerInfo* out) {
  {
    // This lock ends with the block, before GetFirstMcuServer takes it for itself.
    CAutoLock guard(&lock_);
    const size_t next = static_cast<size_t>(index) + 1;
    if (next < relays_.size()) {
      if (out != nullptr) *out = relays_[next];
      return static_cast<unsigned>(next);
    }
  }
  return static_cast<unsigned>(GetFirstMcuServer(out));
}

// Appends, so the first relay set stays the one GetFirstMcuServer returns.
void FakeBlackboard::SetMcuServers(const McuServerInfo& server) {
  CAutoLock guard(&lock_);
  relays_.push_back(server);
}

NatInfo FakeBlackboard::GetNatInfo() {
  CAutoLock guard(&lock_);
  return nat_;
}

void FakeBlackboard::SetNatAddress(int natIp, short natUdpPort) {
  CAutoLock guard(&lock_);
  nat_.natIp = static_cast<uint32_t>(natIp);
  nat_.natUdpPort = static_cast<uint16_t>(natUdpPort);
}

// Ports above 32767 come in as negative shorts and the cast restores them: 50000 arrives as -15536
// and is stored as 50000. GetLocalUdpPort hands back the negative form.
void FakeBlackboard::SetLocalUdpPort(short port) {
  CAutoLock guard(&lock_);
  nat_.localUdpPort = static_cast<uint16_t>(port);
}

short FakeBlackboard::GetLocalUdpPort() {
  CAutoLock guard(&lock_);
  return static_cast<short>(nat_.localUdpPort);
}

// Replaces the whole record: an address, position or ready flag set earlier for this channel is
// lost unless `record` carries it.
void FakeBlackboard::SetOutgoingChannel(int peerId, int channelId,
                                        const FileChannelRecord& record) {
  CAutoLock guard(&lock_);
  outgoing_[{peerId, channelId}] = record;
}

void FakeBlackboard::SetOutgoingChannelProgress(int peerId, int channelId, int position,
                                                float rate) {
  CAutoLock guard(&lock_);
  // Creates the record if the channel has none, so progress may come before SetOutgoingChannel;
  // the other fields keep their values.
  FileChannelRecord& record = outgoing_[{peerId, channelId}];
  record.position = static_cast<uint32_t>(position);
  record.rate = rate;
}

void FakeBlackboard::SetOutgoingChannelAddress(int peerId, int channelId,
                                               const PeerAddress& address) {
  CAutoLock guard(&lock_);
  FileChannelRecord& record = outgoing_[{peerId, channelId}];
  record.peerAddress = address;
  // Set under the same lock as the address, so a reader can't see the flag without the address
  // that goes with it.
  record.ready = true;
}

void FakeBlackboard::GetOutgoingChannel(int peerId, int channelId, FileChannelRecord* out) {
  CAutoLock guard(&lock_);
  *out = outgoing_[{peerId, channelId}];
}

// Incoming records have a map of their own, so the same peer and channel id can name one transfer
// each way.
void FakeBlackboard::SetIncomingChannel(int peerId, int channelId,
                                        const FileChannelRecord& record) {
  CAutoLock guard(&lock_);
  incoming_[{peerId, channelId}] = record;
}

void FakeBlackboard::SetIncomingChannelProgress(int peerId, int channelId, int position,
                                                float rate) {
  CAutoLock guard(&lock_);
  FileChannelRecord& record = incoming_[{peerId, channelId}];
  record.position = static_cast<uint32_t>(position);
  record.rate = rate;
}

void FakeBlackboard::SetIncomingChannelAddress(int peerId, int channelId,
                                               const PeerAddress& address) {
  CAutoLock guard(&lock_);
  FileChannelRecord& record = incoming_[{peerId, channelId}];
  record.peerAddress = address;
  record.ready = true;
}

void FakeBlackboard::GetIncomingChannel(int peerId, int channelId, FileChannelRecord* out) {
  CAutoLock guard(&lock_);
  *out = incoming_[{peerId, channelId}];
}

// Both directions share a peer's count. With the default maximum of 1, one started transfer gives
// 1 >= 1, and the limit holds until its end brings the count back to 0.
bool FakeBlackboard::IsTransferLimitReached(int peerId) {
  CAutoLock guard(&lock_);
  auto it = transfers_.find(peerId);
  return it != transfers_.end() && it->second >= transferMax_;
}

void FakeBlackboard::CountTransfer(int peerId, int channelId, bool outgoing, bool start) {
  CAutoLock guard(&lock_);
  // An end for a peer without a counter is ignored and creates none.
  if (!start) {
    auto it = transfers_.find(peerId);
    if (it != transfers_.end()) --it->second;
    return;
  }
  ++transfers_[peerId];
  if (outgoing) outgoing_[{peerId, channelId}].ready = true;
}

void FakeBlackboard::QueuePendingTransfer(int peerId, const PendingTransfer& transfer) {
  CAutoLock guard(&lock_);
  pending_[peerId].push_back(transfer);
}

void FakeBlackboard::RemovePendingTransfer(int peerId, int channelId, short kind) {
  CAutoLock guard(&lock_);
  std::deque<PendingTransfer>& queue = pending_[peerId];
  // Channel and kind must both match, as entries of different kinds may carry the same channel id.
  // One call removes one entry, the oldest match; the rest keep their order.
  auto it = std::find_if(queue.begin(), queue.end(), [&](const PendingTransfer& entry) {
    return entry.channelId == channelId && entry.kind == kind;
  });
  if (it != queue.end()) queue.erase(it);
}

// Returns 1 with the oldest entry, or 0 with `out` untouched when nothing waits.
int FakeBlackboard::PopPendingTransfer(int peerId, PendingTransfer* out) {
  CAutoLock guard(&lock_);
  std::deque<PendingTransfer>& queue = pending_[peerId];
  if (queue.empty()) return 0;
  *out = queue.front();
  queue.pop_front();
  return 1;
}

void FakeBlackboard::SetTransferMax(int maximum) {
  CAutoLock guard(&lock_);
  transferMax_ = maximum;
}

int FakeBlackboard::TransferCount(int peerId) {
  CAutoLock guard(&lock_);
  return transfers_[peerId];
}

size_t FakeBlackboard::PendingCount(int peerId) {
  CAutoLock guard(&lock_);
  return pending_[peerId].size();
}

void RecordingBus::PostToUI(int type, const std::string& data) {
  CAutoLock guard(&lock_);
  messages_.push_back({BUS_QUEUE_UI, type, data});
}

// The number goes to the switch queue as text, so whoever handles the event has to parse it back.
void RecordingBus::PostNumber(int type, uint32_t value) {
  CAutoLock guard(&lock_);
  messages_.push_back({BUS_QUEUE_SWITCH, type, NumberToText(value)});
}

void RecordingBus::Post(int type, const std::string& data) {
  CAutoLock guard(&lock_);
  messages_.push_back({BUS_QUEUE_SWITCH, type, data});
}

namespace {

// Moves the cursor past messages of the other queue as well, which loses nothing because the two
// queues have separate cursors. With UI, switch, switch in the list, the first Pop skips index 0,
// returns index 1 and leaves the cursor at 2. At the end the cursor equals the size, so a later
// post is found by the next call. The caller must hold the bus lock.
bool PopQueue(std::vector<BusMessage>& messages, size_t* cursor, int queue, std::string* out) {
  while (*cursor < messages.size()) {
    const BusMessage& message = messages[(*cursor)++];
    if (message.queue != queue) continue;
    cache::Msg element;
    element.set_type(message.type);
    element.set_data(message.data);
    *out = pb::Serialize(element);
    return true;
  }
  return false;
}

}  // namespace

bool RecordingBus::PopUI(std::string* out) {
  CAutoLock guard(&lock_);
  // The null check comes first, so a call without `out` doesn't use up a message.
  return out != nullptr && PopQueue(messages_, &poppedUi_, BUS_QUEUE_UI, out);
}

bool RecordingBus::Pop(std::string* out) {
  CAutoLock guard(&lock_);
  return out != nullptr && PopQueue(messages_, &popped_, BUS_QUEUE_SWITCH, out);
}

std::vector<BusMessage> RecordingBus::Messages() {
  CAutoLock guard(&lock_);
  return messages_;
}

std::vector<BusMessage> RecordingBus::TakeNew() {
  CAutoLock guard(&lock_);
  // `taken_` is an index, as a growing vector would invalidate an iterator. Copying and moving it
  // under one lock keeps a concurrent post from falling between two calls.
  std::vector<BusMessage> fresh(messages_.begin() + static_cast<std::ptrdiff_t>(taken_),
                                messages_.end());
  taken_ = messages_.size();
  return fresh;
}

// Covers both queues and includes messages already popped or taken.
size_t RecordingBus::Count(int type) {
  CAutoLock guard(&lock_);
  return static_cast<size_t>(std::count_if(messages_.begin(), messages_.end(),
                                           [&](const BusMessage& m) { return m.type == type; }));
}

ProxyRecord TestEnvironment::Proxy() {
  CAutoLock guard(&lock_);
  return proxy_;
}

SystemSettingRecord TestEnvironment::SystemSetting() {
  CAutoLock guard(&lock_);
  return setting_;
}

Result<std::string> TestEnvironment::GuardFolder() {
  CAutoLock guard(&lock_);
  // An empty folder becomes an error result, which is how a test turns the guard off.
  if (guardFolder_.empty()) return Result<std::string>::Error("no guard folder");
  return guardFolder_;
}

void TestEnvironment::SetProxy(const ProxyRecord& proxy) {
  CAutoLock guard(&lock_);
  proxy_ = proxy;
}

void TestEnvironment::SetSystemSetting(const SystemSettingRecord& setting) {
  CAutoLock guard(&lock_);
  setting_ = setting;
}

void TestEnvironment::SetGuardFolder(const std::string& folder) {
  CAutoLock guard(&lock_);
  guardFolder_ = folder;
}

namespace {

// Touches the audio fields alone, so a call's video relay survives a change of its audio relay;
// SetVideo is the counterpart.
void SetAudio(McuCallInfo& info, const McuAddress& address) {
  info.audioMcuIp0 = address.ip0;
  info.audioMcuIp1 = address.ip1;
  info.audioMcuIp2 = address.ip2;
  info.audioMcuPort = address.port;
}

void SetVideo(McuCallInfo& info, const McuAddress& address) {
  info.videoMcuIp0 = address.ip0;
  info.videoMcuIp1 = address.ip1;
  info.videoMcuIp2 = address.ip2;
  info.videoMcuPort = address.port;
}

}  // namespace

void FakeBlackboard::SetLocalMcuInfo(int peerId, const McuCallInfo& info) {
  CAutoLock guard(&lock_);
  // Replaces the local half with both relay addresses in it, so SetLocalAudioMcu and
  // SetLocalVideoMcu have to come after it to last. The peer's half is untouched.
  calls_[peerId].local = info;
}

void FakeBlackboard::GetLocalMcuInfo(int peerId, McuCallInfo* out) {
  CAutoLock guard(&lock_);
  *out = calls_[peerId].local;
}

void FakeBlackboard::SetLocalAudioMcu(int peerId, const McuAddress& address) {
  CAutoLock guard(&lock_);
  SetAudio(calls_[peerId].local, address);
}

void FakeBlackboard::SetLocalVideoMcu(int peerId, const McuAddress& address) {
  CAutoLock guard(&lock_);
  SetVideo(calls_[peerId].local, address);
}

void FakeBlackboard::SetPeerMcuInfo(int peerId, const McuCallInfo& info) {
  CAutoLock guard(&lock_);
  calls_[peerId].peer = info;
}

void FakeBlackboard::GetPeerMcuInfo(int peerId, McuCallInfo* out) {
  CAutoLock guard(&lock_);
  *out = calls_[peerId].peer;
}

void FakeBlackboard::SetPeerAudioMcu(int peerId, const McuAddress& address) {
  CAutoLock guard(&lock_);
  SetAudio(calls_[peerId].peer, address);
}

void FakeBlackboard::SetPeerVideoMcu(int peerId, const McuAddress& address) {
  CAutoLock guard(&lock_);
  SetVideo(calls_[peerId].peer, address);
}

}  // namespace velotrix::peerworks::testing
