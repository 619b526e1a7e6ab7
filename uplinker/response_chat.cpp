// Chat traffic: a message arriving now, one left while the user was away, an offline or group file
// waiting on the file server, the server's order to log out, and the two filters of the user
// names the server sends. A message comes here once the store has room for it (a burst beyond
// that is parked in order, C2SResponseDecoder::Dispatch), and the server hears that it arrived
// (the acknowledgement of a message, the request for the next kept one) only once it is stored:
// one a kill loses before it is stored stays unacknowledged, and only a server that keeps what it
// was never told of hands it over again.
// A message handed over again is known by its GUID (MessageGuidOf): a copy is acknowledged the way
// its route has, and neither stored nor shown again. A live message the store cannot look up
// (MsgDB.db unreadable) is not taken for new yet: it waits in the parking and is looked up again,
// and the session's end stores it (a copy is better than a loss); a kept one is stored at once.
// Nothing relies on the server handing over again what it was not told of: it may never.
#include <string>
#include <vector>

#include "c2s_response_decoder.h"
#include "message_guid.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/msg.ui.raw.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/safe_file_name.h"
#include "public/string_conversion.h"
#include "public/time_helpers.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/cache_person_set.h"
#include "stowbase/chat_image.h"
#include "stowbase/chat_record.h"
#include "stowbase/friend_info.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "stowbase/message_records.h"
#include "stowbase/settings_records.h"

namespace velotrix {

using D = C2SResponseDecoder;

void D::AddUnknownSender(const C2SPacket& packet, uint32_t sender, uint32_t undeleteId) {
  ICacheFriend* friends = Friends();
  FriendInfo stranger;
  stranger.userId = static_cast<int32_t>(sender);
  stranger.loginType = packet.GetInt("logintype");
  stranger.sysImage = CorrectHeadImage(packet.GetInt("userface"));
  stranger.groupId = CONTACT_GROUP_STRANGERS;
  stranger.onlineStatus = kOnlineStatusOnline;
  stranger.isOnline = true;
  stranger.onlineDays = 0;
  stranger.onlineToday = 0;
  stranger.isRecent = false;
  stranger.isDeleted = true;
  friends->AddOrUpdateUserInfo(stranger);
  friends->UndeleteContact(static_cast<int>(undeleteId));
  bus_->Post(SRVNOTE_NEED_USERINFO, packet.GetString("fromuid"));
  friends->AddPendingInfoRequest(static_cast<int>(sender));
}

D::ChatMessageIdentity D::IdentifyChatMessage(const C2SPacket& packet) {
  ChatMessageIdentity identity;
  identity.guid = MessageGuidOf(packet);
  if (identity.guid.empty()) {
    // Nothing names the message: it cannot be recognised when it comes again.
    identity.guid = NewGuidUtf8();
    return identity;
  }
  // A copy is one the store holds or still has queued; one whose write was dropped is new again,
  // and stored when it comes back.
  identity.stored = Chats()->IsChatMessageStoredOrQueued(identity.guid);
  return identity;
}

ChatMsgInfo D::StoreChatMessage(const C2SPacket& packet, const std::string& guid,
                                int32_t timeClient) {
  IChatRecord* chats = Chats();
  IChatImage* images = ChatImages();
  ChatMsgInfo record;
  record.msgType = packet.GetInt("messagetype");
  record.fontFace = packet.GetString("fontface");
  record.fontFlag = packet.GetInt("fontflag");
  record.fontSize = packet.GetInt("fontsize");
  record.fontColor = packet.GetInt("fontcolor");
  if (record.fontFace.empty()) {
    record.fontFace = kDefaultFontFace;
    record.fontFlag = 0;
    record.fontSize = kDefaultFontSize;
    record.fontColor = 0;
  }
  record.msgGuid = guid;
  record.timeClient = timeClient;
  record.msg = packet.GetString("msg");
  record.picCount = packet.GetInt("piccount");
  record.picPathName = packet.GetString("picname");
  record.fromUid = static_cast<int32_t>(packet.GetUInt("fromuid"));
  record.toUid = static_cast<int32_t>(packet.GetUInt("touid"));
  record.msgId = chats->NextChatMsgId();
  chats->AddChatMessage(record);

  for (const std::string& name : PictureNames(record.picPathName)) {
    ChatImageInfo picture;
    picture.msgGuid = record.msgGuid;
    picture.toUid = record.toUid;
    picture.fromUid = record.fromUid;
    picture.image = name;
    images->AddChatImage(picture);
  }
  return record;
}

std::string D::BuildUiMessage(const C2SPacket& packet, const ChatMsgInfo& record) {
  // The raw form: "messagetype" goes on as the server sent it, checked by whoever reads it.
  msg::ui::raw::Message message;
  message.set_fontcolor(record.fontColor);
  message.set_fontface(record.fontFace);
  message.set_fontflag(record.fontFlag);
  message.set_fontsize(record.fontSize);
  message.set_msg(SpaceWhenEmpty(packet.GetString("msg")));
  message.set_piccount(record.picCount);
  message.set_picname(SpaceWhenEmpty(packet.GetString("picname")));
  message.set_timeclient(record.timeClient);
  message.set_userid(static_cast<uint32_t>(record.fromUid));
  message.set_messagetype(record.msgType);
  return pb::Serialize(message);
}

void D::ShowHiddenStranger(uint32_t sender) {
  ICacheFriend* friends = Friends();
  const int id = static_cast<int>(sender);
  if (!friends->IsStranger(id) || friends->IsVisibleStranger(id)) return;
  friends->UndeleteContact(id);
  bus_->PostToUI(UICODE_STRANGER_SHOWN, std::to_string(sender));
}

void D::OnMessage(const C2SPacket& packet) { (void)TakeMessage(packet, UnsureCopy::kStore); }

bool D::TakeMessage(const C2SPacket& packet, UnsureCopy unsure) {
  ICacheFriend* friends = Friends();
  if (!friends || !PersonSet() || !Chats() || !ChatImages() || !LoginUser()) return true;
  const uint32_t sender = packet.GetUInt("fromuid");
  const int id = static_cast<int>(sender);
  if (sender == OwnId() || IsRefusedSender(sender)) return true;
  if (friends->IsKnown(id)) {
    if (IsShownOffline(friends->GetFriendInfo(id).onlineStatus)) {
      friends->SetOnlineStatus(id, kOnlineStatusOnline);
      bus_->PostNumber(SRVNOTE_USER_CHANGED, sender);
    }
  }
  int32_t messageType = packet.GetInt("messagetype");
  if (messageType == 0) messageType = 1;
  if (messageType != 1) return true;
  // Again when it is looked up again: a sender known by then is not added twice.
  if (!friends->IsKnown(id)) AddUnknownSender(packet, sender, sender);
  return OnChatMessage(packet, unsure);
}

bool D::OnChatMessage(const C2SPacket& packet, UnsureCopy unsure) {
  ICacheFriend* friends = Friends();
  ICachePersonSet* settings = PersonSet();
  if (!friends || !settings || !Chats() || !ChatImages() || !LoginUser()) return true;
  const uint32_t sender = packet.GetUInt("fromuid");
  const int id = static_cast<int>(sender);
  if (packet.GetInt("messagetype") == 1 && settings->GetContactReplyFlag(id)) {
    // An automatic reply to the own automatic reply: only acknowledged.
    bus_->Post(SRVNOTE_MESSAGE_NEEDS_REPLY, packet.GetString("messageid"));
    return true;
  }
  const ChatMessageIdentity identity = IdentifyChatMessage(packet);
  // Neither stored, shown nor acknowledged yet: the parking looks it up again.
  if (identity.stored == StoreLookup::kCannotTell && unsure == UnsureCopy::kLookUpAgain) {
    return false;
  }
  if (identity.stored == StoreLookup::kStored) {
    Chats()->PostWhenStored(SRVNOTE_MESSAGE_NEEDS_REPLY, packet.GetString("messageid"));
    return true;
  }
  const uint32_t sentAt = packet.GetUInt("timeclient");
  const ChatMsgInfo record = StoreChatMessage(
      packet, identity.guid, sentAt != 0 ? static_cast<int32_t>(sentAt) : ServerTime());
  friends->SetLastChatTime(id, record.timeClient);
  friends->AddRecentContact(id);
  bus_->PostNumber(SRVNOTE_RECENT_CONTACT_UPDATED, sender);
  bus_->Post(SRVNOTE_MESSAGE, BuildUiMessage(packet, record));
  ShowHiddenStranger(sender);
  Chats()->PostWhenStored(SRVNOTE_MESSAGE_NEEDS_REPLY, packet.GetString("messageid"));
  return true;
}

void D::OnMessageReply(const C2SPacket&) {}

void D::OnFetchLeaveword(const C2SPacket& packet) {
  ICacheFriend* friends = Friends();
  if (!friends || !PersonSet() || !Chats() || !ChatImages() || !LoginUser()) return;
  const uint32_t sender = packet.GetUInt("fromuid");
  const int id = static_cast<int>(sender);
  // The server answers the request for the next kept message as it came, from the own user, when
  // it keeps none (or names no sender at all): nothing is stored or shown, and the Switch learns
  // that the fetch has ended, behind the notices of the messages stored before.
  if (sender == 0 || sender == OwnId()) {
    Chats()->PostWhenStored(SRVNOTE_LEAVEWORD_ENDED, std::string());
    return;
  }
  if (IsRefusedSender(sender)) return;
  int32_t messageType = packet.GetInt("messagetype");
  if (messageType == 0) messageType = 1;
  if (messageType != 1) return;
  if (!friends->IsKnown(id)) AddUnknownSender(packet, sender, packet.GetUInt("userid"));

  const ChatMessageIdentity identity = IdentifyChatMessage(packet);
  // One that cannot be looked up is stored: nothing acknowledges a kept message, so nothing
  // would bring it back.
  if (identity.stored == StoreLookup::kStored) {
    // Only the request for the next kept message: an empty notice shows nothing.
    Chats()->PostWhenStored(SRVNOTE_LEAVEWORD, std::string());
    return;
  }
  const uint32_t sentAt = packet.GetUInt("time");
  const ChatMsgInfo record = StoreChatMessage(
      packet, identity.guid, sentAt != 0 ? static_cast<int32_t>(sentAt) : ServerTime());
  friends->SetLastChatTime(id, record.timeClient);
  // The Switch asks for the next kept message on it, which tells the server this one arrived:
  // only once it is stored.
  Chats()->PostWhenStored(SRVNOTE_LEAVEWORD, BuildUiMessage(packet, record));
  friends->AddRecentContact(id);
  bus_->Post(SRVNOTE_RECENT_CONTACT_UPDATED, packet.GetString("fromuid"));
  ShowHiddenStranger(sender);
}

namespace {

// Whether a decimal text (digits only; empty reads as 0) is below 4 GiB.
bool FitsInU32(const std::string& text) {
  if (text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value <= 0xFFFFFFFFu;
}

}  // namespace

void D::OnGetOfflineFile(const C2SPacket& packet) {
  ICacheP2P* p2p = P2P();
  ILoginUserCache* login = LoginUser();
  IChatRecord* chats = Chats();
  if (!p2p || !login || !chats) return;
  FileChannelRecord record;
  record.fileName = packet.GetString("filename");
  // The name becomes a local file name later, for a user's file, or now, for a group's: an
  // unsafe one is refused before anything is kept.
  if (!IsSafeFileName(record.fileName)) return;
  // Sizes and positions travel as 32 bits: a file of 4 GiB or more could not be fetched whole.
  if (!FitsInU32(packet.GetString("filesize"))) return;
  record.fileLength = packet.GetUInt("filesize");
  record.remainTime = packet.GetUInt("remaintime");
  record.localFileName = packet.GetString("localfilename");
  record.isExe = IsExecutableName(record.fileName);
  const uint32_t sender = packet.GetUInt("fromuid");
  record.offerFrom = sender;
  record.offerTime = packet.GetUInt("time");

  const short kind = packet.GetSrc() == "IM" ? kTransferOfflineFile : kTransferGroupFile;
  const uint32_t owner = kind == kTransferOfflineFile ? sender : packet.GetUInt("groupid");
  // The server pushes a file offered while the user logs in, and the login's list names it again;
  // a re-login lists every offer once more. One offer is one sender, server name, size and time:
  // the same four again are the same offer. A server may give a name out again for another file
  // (after it lost its files): a kept offer of that sender and name with another size or time is
  // gone, and the hub drops it before the new one is offered.
  std::vector<int> replaced;
  if (p2p->FindServerDownload(kind, static_cast<int>(owner), record, &replaced) != 0) return;
  for (int channel : replaced) {
    msg::p2p::FileChannelKey gone;
    gone.set_filechannelid(static_cast<uint32_t>(channel));
    gone.set_userid(owner);
    gone.set_type(kind);
    bus_->Post(SRVNOTE_OFFLINE_FILE_REPLACED, pb::Serialize(gone));
  }
  record.channelId = GetDistinctMicroseconds();
  const auto channel = static_cast<int>(record.channelId);
  if (kind == kTransferOfflineFile) {
    p2p->SetServerDownload(kind, static_cast<int>(owner), channel, record);
    ChatMsgInfo offer;
    offer.msgType = CHATMSG_OFFLINE_FILE;
    offer.handleType = ChatHandleType::kOffered;
    offer.isRead = false;
    offer.chatTime = 0;
    offer.filePath = record.localPath;
    offer.fileId = channel;
    offer.fileSize = static_cast<int32_t>(record.fileLength);
    offer.msgGuid = NewGuidUtf8();
    offer.timeClient = static_cast<int32_t>(packet.GetUInt("time"));
    offer.msg = record.fileName;
    offer.fromUid = static_cast<int32_t>(sender);
    offer.toUid = static_cast<int32_t>(OwnId());
    offer.msgId = chats->NextChatMsgId();
    chats->AddChatMessage(offer);
  } else {
    // A group's file is fetched at once into the picture folder, beside what is there.
    std::string folder;
    login->GetUserImageFolder(folder);
    Result<std::string> path = UniqueFilePath(folder, record.fileName);
    if (!path) return;
    record.localPath = *path;
    p2p->SetServerDownload(kind, static_cast<int>(owner), channel, record);
  }
  msg::p2p::FileChannelKey key;
  key.set_filechannelid(record.channelId);
  key.set_userid(owner);
  key.set_type(kind);
  bus_->Post(SRVNOTE_OFFLINE_FILE, pb::Serialize(key));
}

void D::OnForceLogout(const C2SPacket& packet) {
  bus_->PostToUI(UICODE_FORCE_LOGOUT, packet.GetString("msg"));
}

}  // namespace velotrix
