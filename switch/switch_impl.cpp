#include "switch_impl.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "offline_file_sessions.h"
#include "peerworks_access.h"
#include "platform/clock.h"
#include "platform/work_signal.h"
#include "public/bus_codes.h"
#include "public/path_helpers.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/text_helpers.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_last_chat_time.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/chat_record.h"
#include "stowbase/friend_info.h"
#include "stowbase/lettering.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "stowbase/my_group_chat_image.h"
#include "stowbase/net_status_cache.h"
#include "uplinker/c2s_commands.h"
#include "uplinker/c2s_connection.h"

namespace velotrix {
namespace {

// The login error after which the connection stays open for UIREQ_LOGIN_IGNORE_ASSOCIATION.
constexpr int kLoginErrorAssociation = 13;

bool IsRequest(int type) {
  return (type >= kFirstUiRequest && type <= kLastUiRequest) ||
         std::ranges::find(kOwnUiRequests, type) != std::end(kOwnUiRequests);
}
bool IsNotification(int type) {
  return (type >= kFirstServerNote && type <= kLastServerNote) ||
         std::ranges::find(kOwnServerNotes, type) != std::end(kOwnServerNotes);
}
bool IsEvent(int type) {
  return (type >= kFirstP2PEvent && type <= kLastP2PEvent) ||
         std::ranges::find(kOwnP2PEvents, type) != std::end(kOwnP2PEvents);
}

using TransferKey = OfflineFileSessions::Key;

TransferKey KeyOf(const msg::p2p::FileChannelKey& key) {
  return {static_cast<int16_t>(key.type()), Low32(key.userid()), Low32(key.filechannelid())};
}

// The transfer's msg.p2p.FileChannelKey.
std::string KeyText(const TransferKey& key) {
  msg::p2p::FileChannelKey message;
  message.set_filechannelid(key.channelId);
  message.set_userid(key.id);
  message.set_type(key.kind);
  return pb::Serialize(message);
}

// msg.p2p.FilePathInfo: where a transfer's file stands.
std::string FilePathText(uint32_t id, uint32_t channelId, const std::string& utf8Path) {
  msg::p2p::FilePathInfo info;
  info.set_userid(id);
  info.set_filechannelid(channelId);
  info.set_filepath(utf8Path);
  return pb::Serialize(info);
}

// An upload that ends without its file: its session goes (the peer's slot with it), its record
// too, and UICODE_OFFLINE_UPLOAD_FAILED is posted.
void EndUploadAsFailed(SwitchContext& context, const TransferKey& key) {
  context.FileSessions().RemoveUpload(key, /*finished=*/false);
  // Sent again, it is a new upload with a channel of its own.
  if (ICacheP2P* p2p = context.P2P()) p2p->RemoveServerUpload(key.kind, key.id, key.channelId);
  context.Bus().PostToUI(UICODE_OFFLINE_UPLOAD_FAILED, KeyText(key));
}

}  // namespace

CSwitch::CSwitch(const SwitchLinks& links)
    : context_(links, links.createConnection ? links.createConnection() : nullptr),
      uiHandler_(std::make_unique<CUIRequestHandler>(&context_)),
      serverNotifyHandler_(std::make_unique<CServerNotifyHandler>(&context_)),
      p2pEventHandler_(std::make_unique<CP2PEventHandler>(&context_)),
      waiter_(&context_.Bus(), BUS_QUEUE_SWITCH) {}

CSwitch::~CSwitch() = default;

void CSwitch::Release() {
  SetStopRequested(true);
  Wake();
  Stop();  // the dispatch thread finishes its element and ends
  uiHandler_.reset();
  serverNotifyHandler_.reset();
  p2pEventHandler_.reset();
  if (IC2SConnection* connection = context_.Connection()) {
    PostUnsent(connection->DropHeldMessages());
    connection->Release();
    context_.ForgetConnection();
  }
  // Only a hub that may exist is released: building one here would start the media engines just
  // to stop them.
  if (context_.McuMgrMayExist()) {
    if (ILocalMcuMgr* hub = context_.Peerworks().GetLocalMcuMgr()) hub->Release();
  }
  delete this;
}

void CSwitch::Run() {
  while (!IsStopRequested()) {
    Pass();
    if (!IsStopRequested()) {
      waiter_.WaitUntil(
          platform::EarlierDeadline(SessionEndDeadline(), context_.LeaveWordFetchesGiveUpMicros()));
    }
  }
}

int CSwitch::Pass() {
  int taken = 0;
  std::string element;
  while (!IsStopRequested()) {
    if (ending_) {
      AdvanceSessionEnd();
    } else {
      context_.MaybeGiveUpLeaveWordFetches();
    }
    if (!ending_ && !waitingRequests_.empty()) {
      element = std::move(waitingRequests_.front());
      waitingRequests_.pop_front();
      HandleElement(element);
      continue;
    }
    if (!context_.Bus().Pop(&element)) break;
    ++taken;
    if (ending_) {
      HandleElementWhileEnding(element);
    } else {
      HandleElement(element);
    }
  }
  return taken;
}

uint64_t CSwitch::SessionEndDeadline() const {
  if (!ending_) return platform::kNoDeadline;
  return ending_->step == SessionEnd::Step::kPausing ? ending_->pauseEnd
                                                     : ending_->acknowledgementDeadline;
}

void CSwitch::Wake() { waiter_.Wake(); }

void CSwitch::HandleElement(const std::string& element) {
  cache::Msg message;
  pb::Parse(element, &message);
  const int type = message.type();
  const std::string& data = message.data();
  // After a logout only the user interface is heard until the next login.
  if (!IsRequest(type) && dropNotifications_) return;
  if (IsRequest(type)) {
    dropNotifications_ = false;
    if (!HandleSessionCase(type, data) && !HandleOfflineFileCase(type, data)) {
      uiHandler_->Handle(type, data, type - 1);
    }
  } else if (IsNotification(type)) {
    if (!HandleSessionCase(type, data) && !HandleOfflineFileCase(type, data)) {
      serverNotifyHandler_->Handle(type, data);
    }
  } else if (IsEvent(type)) {
    if (type == P2PEVT_PEER_FREE) {
      OnPeerFree(data);
    } else {
      p2pEventHandler_->Handle(type, data);
    }
  }
}

bool CSwitch::HandleSessionCase(int type, const std::string& data) {
  IMessagePump& bus = context_.Bus();
  IC2SConnection* connection = context_.Connection();
  switch (type) {
    case UIREQ_LOGOUT:
    case UIREQ_EXIT:
      OnLogout(type, data);
      return true;
    case UIREQ_LOGIN_IGNORE_ASSOCIATION:
      // Goes on over the connection left open after login error 13.
      if (connection != nullptr) connection->StartWatchdog();
      context_.SendRequest(C2S_LOGIN_IGNORE_ASSOCIATION, data);
      return true;
    case UIREQ_SEND_GROUP_MESSAGE:
      OnSendGroupMessage(data);
      return true;
    case SRVNOTE_LOGIN_FAILED:
      OnLoginFailed(data);
      return true;
    case SRVNOTE_CONNECT_TEST_OK:
      bus.PostToUI(UICODE_CONNECT_TEST_OK, data);
      return true;
    case SRVNOTE_CONNECT_TEST_FAILED:
      bus.PostToUI(UICODE_CONNECT_TEST_FAILED, data);
      return true;
    case SRVNOTE_LOGIN_ACCEPTED:
      // Held since a log-out: they go now, before any message typed after the login, under the
      // same account, never under another one (the server takes the session's user as their
      // sender). The notification handler goes on with the login.
      SettleHeldMessages(heldMessagesOf_ != 0 && context_.OwnId() == heldMessagesOf_
                             ? Settle::kSameAccount
                             : Settle::kAnotherAccount);
      return false;
    case SRVNOTE_LOGIN_COMPLETE:
      loggedOut_ = false;
      SetNetStatus(kNetStatusConnected);
      bus.PostToUI(UICODE_LOGIN_STATE, data);
      // What the login took from the account's spool, its messages never shown among it, comes
      // before what the server kept.
      context_.Caches().PostSpoolNotices();
      // The first call builds the local media hub.
      context_.Peerworks().GetLocalMcuMgr();
      return true;
    case SRVNOTE_OFFLINE_SHORT:
      bus.PostToUI(UICODE_OFFLINE_SHORT, std::string());
      return true;
    case SRVNOTE_RESERVED_186:
      bus.PostToUI(UICODE_OWN_INFO_CHANGED, std::string());
      return true;
    case SRVNOTE_OFFLINE_LONG:
      if (connection != nullptr) connection->GoOffline();
      return true;
    case SRVNOTE_KICK_OUT:
      if (connection != nullptr) connection->GoOffline();
      context_.LeaveWordFetches().Stop();
      bus.PostToUI(UICODE_KICK_OUT, data);
      return true;
    case SRVNOTE_USER_CHANGED:
      OnUserChanged(data);
      return true;
    default:
      return false;
  }
}

void CSwitch::OnLogout(int type, const std::string& data) {
  dropNotifications_ = true;
  context_.LeaveWordFetches().Stop();
  const uint64_t now = platform::MonotonicMicros();
  ending_.emplace();
  SessionEnd& end = *ending_;
  end.type = type;
  end.data = data;
  end.mark = std::to_string(++sessionEnds_);
  end.acknowledgementDeadline = now + uint64_t{kAcknowledgementWaitMs} * 1000;
  end.pauseEnd = now + uint64_t{kLogoutWaitMs} * 1000;
  EndTransfersForSessionEnd();
  // Messages that arrived while logged in are acknowledged before the connection closes, as far
  // as the wait allows; every other one read from the wire goes to the store all the same (or is
  // kept for the account's next login here) and stays unacknowledged. The store's mark comes once
  // what it was given is stored; the acknowledgements come before it.
  IC2SConnection* connection = context_.Connection();
  IChatRecord* chats = context_.Chats();
  if (loggedOut_ || connection == nullptr) {
    CloseForSessionEnd();
  } else if (chats != nullptr) {
    chats->PostWhenStored(SWITCH_MARK_STORED, end.mark);
  } else {
    end.step = SessionEnd::Step::kSending;
    connection->PostWhenSent(SWITCH_MARK_SENT, end.mark);
  }
  AdvanceSessionEnd();
}

void CSwitch::EndTransfersForSessionEnd() {
  OfflineFileSessions& sessions = context_.FileSessions();
  // A group message whose pictures are still on their way will never show them: the message is
  // told as not sent, once, and that tells the end of its pictures' uploads too.
  std::vector<std::string> told;
  const std::vector<TransferKey> open = sessions.OpenUploads();
  for (const auto& [key, notice] : pictureUploads_) {
    if (std::ranges::find(open, key) == open.end()) continue;
    if (std::ranges::find(told, notice.data) != told.end()) continue;
    told.push_back(notice.data);
    context_.TellNotSent(notice);
  }
  for (const TransferKey& key : open) {
    const bool isPicture = std::ranges::any_of(
        pictureUploads_, [&key](const auto& upload) { return upload.first == key; });
    if (!isPicture) EndUploadAsFailed(context_, key);
  }
  pictureUploads_.clear();
  // Every other transfer under way fails once, as its own failure would tell it: the downloads
  // keep their resume files (a user's offer comes again with the next login's list); a peer file
  // offer not accepted yet is withdrawn from the peer while the connection still writes.
  for (const TransferKey& key : sessions.OpenDownloads()) {
    EndDownloadAsFailed(key, FILE_FAILURE_SESSION_ENDED);
  }
  sessions.RemoveAll();
  p2pEventHandler_->OnSessionEnd();
}

void CSwitch::HandleElementWhileEnding(const std::string& element) {
  cache::Msg message;
  pb::Parse(element, &message);
  const int type = message.type();
  SessionEnd& end = *ending_;
  if (type == SWITCH_MARK_STORED && message.data() == end.mark &&
      end.step == SessionEnd::Step::kStoring) {
    end.step = SessionEnd::Step::kSending;
    if (IC2SConnection* connection = context_.Connection()) {
      connection->PostWhenSent(SWITCH_MARK_SENT, end.mark);
    }
  } else if (type == SWITCH_MARK_SENT && message.data() == end.mark &&
             end.step == SessionEnd::Step::kSending) {
    CloseForSessionEnd();
  } else if (type == SRVNOTE_MESSAGE_NEEDS_REPLY && end.step == SessionEnd::Step::kStoring) {
    serverNotifyHandler_->Handle(type, message.data());
  } else if (IsRequest(type)) {
    waitingRequests_.push_back(element);
  }
}

void CSwitch::AdvanceSessionEnd() {
  SessionEnd& end = *ending_;
  const uint64_t now = platform::MonotonicMicros();
  if (end.step != SessionEnd::Step::kPausing && now >= end.acknowledgementDeadline) {
    CloseForSessionEnd();
  }
  if (end.step != SessionEnd::Step::kPausing || now < end.pauseEnd) return;
  // What the store could not take by the release's deadline goes to the account's spool, which
  // the release tells. A log-out tells the messages it holds to send after the next login here.
  context_.ReleaseCacheLogOut();
  if (end.type == UIREQ_LOGOUT) TellHeldForNextLogin();
  SetNetStatus(kNetStatusLoggedOut);
  IC2SConnection* connection = context_.Connection();
  if (end.type == UIREQ_LOGOUT) {
    context_.Bus().PostToUI(UICODE_LOGOUT_DONE, end.data);
  } else {
    if (connection != nullptr) connection->SetStopFlag(false);
    context_.Bus().PostToUI(UICODE_EXIT_DONE, std::string());
  }
  ending_.reset();
}

void CSwitch::CloseForSessionEnd() {
  SessionEnd& end = *ending_;
  IC2SConnection* connection = context_.Connection();
  const bool wasLoggedIn = !loggedOut_;
  loggedOut_ = true;
  // No logout command goes to the server: the connection just closes. The user's messages it has
  // not written are set aside: sent after this account's next login, told as not sent at an exit.
  if (connection != nullptr) {
    connection->Disconnect();
    if (end.type == UIREQ_LOGOUT) connection->SetStopFlag(false);
    if (wasLoggedIn) heldMessagesOf_ = context_.OwnId();
    if (wasLoggedIn && end.type == UIREQ_LOGOUT) {
      context_.SetHeldRecordsAside(connection->HeldMessageNotices());
    }
    if (end.type == UIREQ_EXIT) SettleHeldMessages(Settle::kExit);
  }
  end.step = SessionEnd::Step::kPausing;
}

void CSwitch::SettleHeldMessages(Settle settle) {
  IC2SConnection* connection = context_.Connection();
  if (connection == nullptr) return;
  switch (settle) {
    case Settle::kSameAccount:
      context_.StoreHeldRecords();
      connection->ResumeHeldMessages();
      break;
    case Settle::kExit:
      PostUnsent(connection->DropHeldMessages());
      break;
    case Settle::kAnotherAccount: {
      // The account logged in now sees nothing of the other's messages, not even whom they were
      // for. Their records left that account's history at its log-out.
      const std::vector<UnsentNotice> dropped = connection->DropHeldMessages();
      if (!dropped.empty()) {
        msg::sw::HeldForNextLogin given;
        given.set_unsentcount(static_cast<int32_t>(dropped.size()));
        context_.Bus().PostToUI(UICODE_HELD_GIVEN_UP, pb::Serialize(given));
      }
      break;
    }
  }
  context_.ForgetHeldRecords();
  heldMessagesOf_ = 0;
}

void CSwitch::TellHeldForNextLogin() {
  msg::sw::HeldForNextLogin held;
  for (const UnsentNotice& notice : context_.HeldRecords()) {
    msg::sw::UnsentMessage message;
    (void)pb::Parse(notice.data, &message);
    auto* recipients = held.mutable_unsent();
    auto same = std::find_if(recipients->begin(), recipients->end(), [&](const auto& recipient) {
      return recipient.userid() == message.userid() && recipient.groupid() == message.groupid();
    });
    if (same == recipients->end()) {
      msg::sw::HeldForNextLogin::Recipient* recipient = held.add_unsent();
      recipient->set_userid(message.userid());
      recipient->set_groupid(message.groupid());
      recipient->set_count(1);
    } else {
      same->set_count(same->count() + 1);
    }
  }
  if (held.unsent_size() == 0) return;
  context_.Bus().PostToUI(UICODE_HELD_FOR_NEXT_LOGIN, pb::Serialize(held));
}

void CSwitch::PostUnsent(const std::vector<UnsentNotice>& notices) {
  for (const UnsentNotice& notice : notices) context_.TellNotSent(notice);
}

void CSwitch::OnLoginFailed(const std::string& data) {
  IC2SConnection* connection = context_.Connection();
  if (!loggedOut_) {
    // A login repeated after a loss failed: the connection only goes offline.
    if (connection != nullptr) connection->GoOffline();
  } else {
    cache::Msg failure;
    pb::Parse(data, &failure);
    if (failure.type() != kLoginErrorAssociation) {
      if (connection != nullptr) connection->Disconnect();
      context_.ReleaseCacheLogOut();
      if (connection != nullptr) connection->SetStopFlag(false);
      SetNetStatus(kNetStatusLoggedOut);
    }
  }
  context_.Bus().PostToUI(UICODE_LOGIN_STATE, data);
  if (connection != nullptr) connection->StopWatchdog();
}

void CSwitch::OnUserChanged(const std::string& data) {
  const int userId = static_cast<int>(detail::IdOf(data));
  FriendInfo self;
  if (ILoginUserCache* loginUser = context_.LoginUser()) loginUser->GetSelfInfo(self);
  ICacheMyGroup* groups = context_.Caches().GetCacheMyGroup();
  if (userId == context_.OwnId()) {
    if (groups != nullptr) groups->SetMemberStatus(userId, self.onlineStatus, 0);
    context_.Bus().PostToUI(UICODE_OWN_INFO_CHANGED, data);
    return;
  }
  FriendInfo user;
  if (ICacheFriend* friends = context_.Friends()) user = friends->GetFriendInfo(userId);
  if (groups != nullptr) groups->SetMemberStatus(userId, user.onlineStatus, 0);
  if (user.onlineStatus == kOnlineStatusOffline) {
    if (IChatRecord* chats = context_.Chats()) chats->DiscardPendingFiles(userId);
    // Nothing more comes from a peer that went offline, on any route: its calls and transfers
    // end now rather than wait for a silence that a relay would never show.
    p2pEventHandler_->OnPeerOffline(static_cast<uint32_t>(userId));
  }
  context_.Bus().PostToUI(UICODE_FRIEND_INFO_CHANGED, data);
}

bool CSwitch::HandleOfflineFileCase(int type, const std::string& data) {
  switch (type) {
    case UIREQ_SEND_FILE_OFFLINE_INSTEAD:
    case UIREQ_OFFLINE_UPLOAD:
      OnOfflineUpload(type, data);
      return true;
    case UIREQ_OFFLINE_DOWNLOAD:
      OnOfflineDownload(data);
      return true;
    case UIREQ_CANCEL_OFFLINE_UPLOAD:
      OnCancelOfflineUpload(data);
      return true;
    case UIREQ_CANCEL_OFFLINE_DOWNLOAD:
      OnCancelOfflineDownload(data);
      return true;
    case SRVNOTE_UPLOAD_DIGESTED: {
      msg::p2p::FileChannelKey request;
      pb::Parse(data, &request);
      context_.FileSessions().OnUploadDigested(KeyOf(request));
      return true;
    }
    case SRVNOTE_UPLOAD_DATA:
    case SRVNOTE_DOWNLOAD_DATA:
      OnTransferData(type, data);
      return true;
    case SRVNOTE_UPLOAD_OVER:
      OnUploadOver(data);
      return true;
    case SRVNOTE_UPLOAD_REQ_ERROR:
      OnUploadRefused(data);
      return true;
    case SRVNOTE_DOWNLOAD_REQ:
      OnDownloadAccepted(data);
      return true;
    case SRVNOTE_DOWNLOAD_REQ_ERROR:
      OnDownloadRefused(data);
      return true;
    case SRVNOTE_DOWNLOAD_FAILED:
      OnDownloadFailed(data);
      return true;
    case SRVNOTE_DOWNLOAD_CHECK: {
      msg::p2p::FileChannelKey request;
      pb::Parse(data, &request);
      context_.FileSessions().OnDownloadCheck(KeyOf(request));
      return true;
    }
    case SRVNOTE_OFFLINE_FILE_REPLACED:
      OnOfflineFileReplaced(data);
      return true;
    case SRVNOTE_DOWNLOAD_OVER:
      OnDownloadOver(data);
      return true;
    case SRVNOTE_OFFLINE_FILE:
      OnOfflineFileOffered(data);
      return true;
    case SRVNOTE_CONNECTION_LOST:
      // Every login repeated on a new connection follows this notice: the transfers started
      // after it belong to the new login and go on.
      EndOpenTransfersAsFailed();
      p2pEventHandler_->OnConnectionLost();
      return true;
    default:
      return false;
  }
}

void CSwitch::OnOfflineUpload(int type, const std::string& data) {
  msg::p2p::FilePathInfo request;
  pb::Parse(data, &request);
  const uint32_t peerId = Low32(request.userid());
  const uint32_t channelId = Low32(request.filechannelid());
  if (type == UIREQ_SEND_FILE_OFFLINE_INSTEAD) {
    // The peer-to-peer offer of the same file is cancelled first.
    msg::p2p::FileChannelKey key;
    key.set_filechannelid(channelId);
    key.set_userid(peerId);
    key.set_type(kTransferPeerFile);
    uiHandler_->Handle(UIREQ_CANCEL_FILE_FOR_OFFLINE, pb::Serialize(key),
                       UIREQ_CANCEL_FILE_FOR_OFFLINE - 1);
  }
  std::string fileName;
  context_.FileSessions().StartUpload({kTransferOfflineFile, peerId, channelId}, request.filepath(),
                                      &fileName);
}

void CSwitch::OnOfflineDownload(const std::string& data) {
  OfflineFileSessions& sessions = context_.FileSessions();
  msg::p2p::FilePathInfo request;
  pb::Parse(data, &request);
  const uint32_t peerId = Low32(request.userid());
  const uint32_t channelId = Low32(request.filechannelid());
  // Started once, by this request, with the path the user chose.
  const TransferKey key{kTransferOfflineFile, peerId, channelId};
  sessions.CreateDownload(key);
  if (!sessions.StartDownload(key, request.filepath())) {
    msg::p2p::FileChannelKey key;
    key.set_filechannelid(channelId);
    key.set_userid(peerId);
    key.set_type(kTransferOfflineFile);
    context_.Bus().PostToUI(UICODE_OFFLINE_DOWNLOAD_FAILED, pb::Serialize(key));
  }
}

void CSwitch::OnCancelOfflineUpload(const std::string& data) {
  ICacheP2P* p2p = context_.P2P();
  msg::p2p::FileChannelKey request;
  pb::Parse(data, &request);
  const TransferKey key = KeyOf(request);
  FileChannelRecord upload;
  if (p2p != nullptr) p2p->GetServerUpload(key.kind, key.id, key.channelId, &upload);
  context_.FileSessions().RemoveUpload(key, /*finished=*/false);
  RecordOfflineTransfer(key.id, key.channelId, ChatHandleType::kCancelledBySender,
                        static_cast<int>(upload.position), upload.fileName, upload.localPath,
                        upload.fileLength, false);
  if (p2p != nullptr) p2p->RemoveServerUpload(key.kind, key.id, key.channelId);
}

void CSwitch::OnCancelOfflineDownload(const std::string& data) {
  ICacheP2P* p2p = context_.P2P();
  msg::p2p::FileChannelKey request;
  pb::Parse(data, &request);
  const TransferKey key = KeyOf(request);
  FileChannelRecord download;
  bool ready = false;
  if (p2p != nullptr) {
    p2p->GetServerDownload(key.kind, key.id, key.channelId, &download);
    ready = p2p->IsServerDownloadReady(key.id, key.channelId);
  }
  RecordOfflineTransfer(key.id, key.channelId, ChatHandleType::kOfflineDownloadCancelled,
                        ready ? 1 : 0, download.fileName, download.localPath, download.fileLength,
                        false);
  if (p2p != nullptr) p2p->RemoveServerDownload(key.kind, key.id, key.channelId);
  context_.FileSessions().RemoveDownload(key);
}

void CSwitch::OnTransferData(int type, const std::string& data) {
  msg::p2p::FileTransData block;
  pb::Parse(data, &block);
  // The declared length never reaches past the bytes that came.
  std::string bytes = block.data();
  if (block.datalen() >= 0 && static_cast<uint64_t>(block.datalen()) < bytes.size()) {
    bytes.resize(static_cast<size_t>(block.datalen()));
  }
  const TransferKey key{static_cast<int16_t>(block.type()), Low32(block.userid()),
                        Low32(block.channelid())};
  OfflineFileSessions& sessions = context_.FileSessions();
  if (type == SRVNOTE_UPLOAD_DATA) {
    sessions.OnUploadRequest(key, bytes);
  } else {
    sessions.OnDownloadBlock(key, bytes);
  }
}

void CSwitch::OnUploadOver(const std::string& data) {
  ICacheP2P* p2p = context_.P2P();
  msg::p2p::FileChannelKey request;
  pb::Parse(data, &request);
  const TransferKey key = KeyOf(request);
  FileChannelRecord upload;
  if (p2p != nullptr) p2p->GetServerUpload(key.kind, key.id, key.channelId, &upload);
  context_.FileSessions().RemoveUpload(key, /*finished=*/true);
  std::erase_if(pictureUploads_, [&key](const auto& upload) { return upload.first == key; });
  if (key.kind == kTransferOfflineFile) {
    context_.Bus().PostToUI(UICODE_OFFLINE_UPLOAD_DONE, data);
    RecordOfflineTransfer(key.id, key.channelId, ChatHandleType::kSent,
                          static_cast<int>(upload.position), upload.fileName, upload.localPath,
                          upload.fileLength, false);
  } else if (key.kind == kTransferGroupFile) {
    context_.Bus().PostToUI(UICODE_GROUP_FILE_UPLOAD_DONE,
                            FilePathText(key.id, key.channelId, upload.localPath));
  }
  if (p2p != nullptr) p2p->RemoveServerUpload(key.kind, key.id, key.channelId);
}

void CSwitch::OnUploadRefused(const std::string& data) {
  msg::p2p::FileChannelKey request;
  pb::Parse(data, &request);
  const TransferKey key = KeyOf(request);
  // Told once: a refusal repeated, or one for an upload already ended, finds none open.
  const std::vector<TransferKey> open = context_.FileSessions().OpenUploads();
  if (std::ranges::find(open, key) != open.end()) EndUploadAsFailed(context_, key);
}

void CSwitch::OnDownloadAccepted(const std::string& data) {
  msg::p2p::FileChannelKey request;
  pb::Parse(data, &request);
  const TransferKey key = KeyOf(request);
  context_.FileSessions().OnDownloadAccepted(key);
}

void CSwitch::OnDownloadRefused(const std::string& data) {
  context_.Bus().PostToUI(UICODE_OFFLINE_DOWNLOAD_FAILED, data);
  msg::p2p::FileChannelKey request;
  pb::Parse(data, &request);
  const TransferKey key = KeyOf(request);
  context_.FileSessions().RemoveDownload(key);
}

void CSwitch::OnDownloadFailed(const std::string& data) {
  cache::Msg failure;
  pb::Parse(data, &failure);
  msg::p2p::FileChannelKey request;
  pb::Parse(failure.data(), &request);
  // Removed first: the user interface may accept the offer again at once.
  context_.FileSessions().RemoveDownload(KeyOf(request));
  PostDownloadFailure(failure.data(), failure.type());
}

void CSwitch::OnOfflineFileReplaced(const std::string& data) {
  ICacheP2P* p2p = context_.P2P();
  msg::p2p::FileChannelKey request;
  pb::Parse(data, &request);
  const TransferKey key = KeyOf(request);
  if (p2p == nullptr) return;
  FileChannelRecord offer;
  p2p->GetServerDownload(key.kind, key.id, key.channelId, &offer);
  if (offer.channelId == 0) {
    // Gone already (a record read here is made empty when missing).
    p2p->RemoveServerDownload(key.kind, key.id, key.channelId);
    return;
  }
  // Its bytes could never be fetched again: the server serves the new file under its name.
  context_.FileSessions().DropOffer(key);
  p2p->RemoveServerDownload(key.kind, key.id, key.channelId);
  PostDownloadFailure(data, FILE_FAILURE_OFFER_REPLACED);
}

void CSwitch::PostDownloadFailure(const std::string& key, int reason) {
  context_.Bus().PostToUI(UICODE_OFFLINE_DOWNLOAD_FAILED, key);
  cache::Msg failure;
  failure.set_type(reason);
  failure.set_data(key);
  context_.Bus().PostToUI(UICODE_OFFLINE_DOWNLOAD_FAILURE, pb::Serialize(failure));
}

void CSwitch::OnDownloadOver(const std::string& data) {
  msg::p2p::FileChannelKey request;
  pb::Parse(data, &request);
  const TransferKey key = KeyOf(request);
  // The session posts this itself when the last byte is written, and the server may answer its
  // "DOWNLOAD_OVER" with one more: only the end of a session counts, and only a complete one is
  // done.
  switch (context_.FileSessions().RemoveDownload(key)) {
    case OfflineFileSessions::DownloadEnd::kNoSession:
      return;
    case OfflineFileSessions::DownloadEnd::kStopped:
      context_.Bus().PostToUI(UICODE_OFFLINE_DOWNLOAD_FAILED, data);
      return;
    case OfflineFileSessions::DownloadEnd::kComplete:
      break;
  }
  if (key.kind != kTransferOfflineFile) {
    context_.Bus().PostToUI(UICODE_GROUP_FILE_DOWNLOAD_DONE, data);
    return;
  }
  context_.Bus().PostToUI(UICODE_OFFLINE_DOWNLOAD_DONE, data);
  ICacheP2P* p2p = context_.P2P();
  FileChannelRecord download;
  if (p2p != nullptr) {
    p2p->GetServerDownload(kTransferOfflineFile, key.id, key.channelId, &download);
  }
  // The session put the path the file took into the record: another name than the one asked
  // for when a file stood there.
  context_.Bus().PostToUI(UICODE_OFFLINE_FILE_SAVED,
                          FilePathText(key.id, key.channelId, download.localPath));
  RecordOfflineTransfer(key.id, key.channelId, ChatHandleType::kReceived,
                        static_cast<int>(download.position),
                        GetFileNameFromPathA(download.localPath), download.localPath,
                        download.fileLength, download.isExe);
  if (p2p != nullptr) p2p->RemoveServerDownload(kTransferOfflineFile, key.id, key.channelId);
}

void CSwitch::OnOfflineFileOffered(const std::string& data) {
  msg::p2p::FileChannelKey request;
  pb::Parse(data, &request);
  const TransferKey key = KeyOf(request);
  if (key.kind == kTransferOfflineFile) {
    context_.Bus().PostToUI(UICODE_OFFLINE_FILE_OFFERED, data);  // the user decides
  } else if (!context_.FileSessions().CreateDownload({kTransferGroupFile, key.id, key.channelId})) {
    // A group file: the creation starts its download.
    context_.Bus().PostToUI(UICODE_OFFLINE_DOWNLOAD_FAILED, data);
  }
}

void CSwitch::EndOpenTransfersAsFailed() {
  OfflineFileSessions& sessions = context_.FileSessions();
  for (const TransferKey& key : sessions.OpenUploads()) EndUploadAsFailed(context_, key);
  for (const TransferKey& key : sessions.OpenDownloads()) EndDownloadAsFailed(key, 0);
}

void CSwitch::EndDownloadAsFailed(const TransferKey& key, int reason) {
  // The resume files stay. A user's offer stays too, to be accepted again; a group's file is
  // fetched by its offer alone, which the next list of offers brings again.
  context_.FileSessions().RemoveDownload(key);
  ICacheP2P* p2p = context_.P2P();
  if (key.kind != kTransferOfflineFile && p2p != nullptr) {
    p2p->RemoveServerDownload(key.kind, key.id, key.channelId);
  }
  if (reason == 0) {
    context_.Bus().PostToUI(UICODE_OFFLINE_DOWNLOAD_FAILED, KeyText(key));
  } else {
    PostDownloadFailure(KeyText(key), reason);
  }
}

void CSwitch::RecordOfflineTransfer(uint32_t peerId, uint32_t channelId, ChatHandleType handleType,
                                    int chatTime, const std::string& text,
                                    const std::string& localPath, uint32_t fileLength, bool isExe) {
  const int time = context_.ServerTime();
  ChatMsgInfo record = context_.NewChatRecord();
  record.msgType = CHATMSG_OFFLINE_FILE;
  record.handleType = handleType;
  record.chatTime = chatTime;
  record.timeClient = time;
  record.fileId = static_cast<int32_t>(channelId);
  record.msg = text;
  record.filePath = localPath;
  record.fileSize = static_cast<int32_t>(fileLength);
  record.isExe = isExe;
  record.toUid = static_cast<int32_t>(peerId);
  context_.StoreChatRecord(record);
  context_.ContactSteps(peerId, time);
}

void CSwitch::OnPeerFree(const std::string& data) {
  const uint32_t peerId = detail::IdOf(data);
  ICacheP2P* p2p = context_.P2P();
  if (p2p == nullptr) return;
  PendingTransfer next;
  next.kind = kTransferPeerFile;
  if (p2p->PopPendingTransfer(static_cast<int>(peerId), &next) == 0) return;
  const uint32_t channelId = static_cast<uint32_t>(next.channelId);
  if (next.kind == kTransferPeerFile) {
    if (ILocalFileChannel* channel = context_.Registry().FindLocalFileChannel(peerId, channelId)) {
      channel->Resume();
    }
  } else {
    context_.FileSessions().ResumeUserUpload(peerId, channelId);
  }
}

void CSwitch::OnSendGroupMessage(const std::string& data) {
  msg::ui::MyGroupChatMessage message;
  pb::Parse(data, &message);
  const uint32_t groupId = Low32(message.groupid());
  const int ownId = context_.OwnId();
  ICacheData& caches = context_.Caches();

  // The own copy's GUID names the message should it never leave whole.
  const std::string ownGuid = detail::NewGuidUtf8();
  const UnsentNotice notice =
      detail::UnsentNoticeOf(ownGuid, 0, groupId, message.msg(), message.timeclient());
  std::vector<std::string> paths;
  SplitByStar(message.picname(), paths);
  std::string names;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    std::string name;
    const OfflineFileSessions::Key upload{kTransferGroupFile, groupId, detail::NewChannelId()};
    context_.FileSessions().StartUpload(upload, path, &name);
    // A picture that could not be opened is left out of the message rather than named empty;
    // its upload failed.
    if (name.empty()) {
      context_.Bus().PostToUI(UICODE_OFFLINE_UPLOAD_FAILED, KeyText(upload));
      continue;
    }
    pictureUploads_.emplace_back(upload, notice);
    ChatImageInfo image;
    image.msgGuid = detail::NewGuidUtf8();
    image.toUid = static_cast<int32_t>(groupId);
    image.fromUid = ownId;
    image.image = name;
    if (IMyGroupChatImage* images = caches.GetMyGroupChatImage()) images->AddGroupChatImage(image);
    names += name + "*";
  }
  message.set_picname(names);
  context_.SendUserMessage(C2S_GROUP_MSG, pb::Serialize(message), notice);

  ICacheMyGroupMsg* groupMsgs = caches.GetCacheMyGroupMsg();
  if (groupMsgs != nullptr) {
    GroupMsgInfo own;
    own.groupId = static_cast<int32_t>(groupId);
    own.sendUserId = ownId;
    own.msgId = groupMsgs->NextGroupMsgId();
    own.msgType = 0;
    own.msgGuid = ownGuid;
    own.timeClient = message.timeclient();
    CopyLettering(message, &own);
    own.msg = message.msg();
    own.picPathName = names;
    own.isRead = true;
    groupMsgs->QueueGroupMessage(own);
  }
  // The own member record takes the time of the message; a group that does not list the user
  // gets no member record made up for it.
  if (ICacheMyGroup* groups = caches.GetCacheMyGroup()) {
    GroupMemberInfo member;
    if (groups->GetGroupMember(static_cast<int>(groupId), ownId, &member) != 0) {
      member.lastChatTime = FormatUnsigned(static_cast<uint32_t>(message.timeclient()));
      groups->AddOrUpdateGroupMember(member);
    }
  }
  if (ICacheLastChatTime* lastTimes = caches.GetCacheLastChatTime()) {
    lastTimes->SetLastTime(static_cast<int>(groupId), message.timeclient());
  }
}

void CSwitch::SetNetStatus(int status) {
  if (INetStatusCache* netStatus = context_.Caches().GetNetStatusCache()) {
    netStatus->SetNetStatus(status);
  }
}

}  // namespace velotrix
