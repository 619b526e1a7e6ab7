/*
 * Routes each parsed server packet by its source: file server answers are turned straight into bus
 * notifications, while the IM and GROUP families go through one static table that names a handler
 * and a parking rule. A chat frame is handled at once if the store has room and nothing is parked;
 * otherwise its text and attachment are copied into the parking and rebuilt into a packet when its
 * turn comes. Both paths meet again in HandleChat and HandleNow, so a chat handler can run on the
 * receive thread or on the parking's thread. The rest are null-tolerant lookups of the shared
 * caches and small text and sender filters that the handlers use.
 */
#include "c2s_response_decoder.h"

#include <map>
#include <string>

#include "public/bus_codes.h"
#include "public/edition.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/safe_file_name.h"
#include "public/string_conversion.h"
#include "public/text_helpers.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/cache_person_set.h"
#include "stowbase/cache_sys.h"
#include "stowbase/datato_db.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "stowbase/settings_records.h"
#include "stowbase/sys_head_image.h"

namespace velotrix {

using D = C2SResponseDecoder;

// clang-format off
const D::Route D::kRoutes[] = {
    // Family IM.
    {"IM", "LOGIN", &D::OnLogin, Parking::kNever},
    {"IM", "ASS_DOMAIN_KEY_END", &D::OnAssDomainKeyEnd, Parking::kNever},
    {"IM", "LOCAL_USER_INFO", &D::OnLocalUserInfo, Parking::kNever},
    {"IM", "USER_ITEM", &D::OnUserItem, Parking::kNever},
    {"IM", "USER_ITEM_RECENT", &D::OnUserItemRecent, Parking::kNever},
    {"IM", "LOCAL_NAT_ADDR", &D::OnLocalNatAddr, Parking::kNever},
    {"IM", "MCU_ITEM", &D::OnMcuItem, Parking::kNever},
    {"IM", "GET_USERSETTINGS", &D::OnGetUserSettings, Parking::kNever},
    {"IM", "SET_USERSETTINGS", &D::OnSetUserSettings, Parking::kNever},
    {"IM", "UPDATE_USER_STATUS", &D::OnUpdateUserStatus, Parking::kNever},
    {"IM", "GROUP_ITEM", &D::OnGroupItem, Parking::kNever},
    {"IM", "FETCH_GROUP_END", &D::OnFetchGroupEnd, Parking::kNever},
    {"IM", "FETCH_LEAVEWORD", &D::OnFetchLeaveword, Parking::kWhenNoRoom},
    {"IM", "HAS_BULLETIN", &D::OnHasBulletin, Parking::kNever},
    {"IM", "FETCH_BULLETIN", &D::OnFetchBulletin, Parking::kNever},
    {"IM", "SET_USERFACE", &D::OnSetUserface, Parking::kNever},
    {"IM", "DELETE_FRIEND", &D::OnDeleteFriend, Parking::kNever},
    {"IM", "ADD_BADUSER", &D::OnAddBaduser, Parking::kNever},
    {"IM", "DELETE_BADUSER", &D::OnDeleteBaduser, Parking::kNever},
    {"IM", "ADD_FRIEND_CHECK", &D::OnAddFriendCheck, Parking::kNever},
    {"IM", "SET_INFO", &D::OnSetInfo, Parking::kNever},
    {"IM", "GET_USERINFO", &D::OnGetUserinfo, Parking::kNever},
    {"IM", "ADD_NOTACTIVEUSER", &D::OnAddNotactiveuser, Parking::kNever},
    {"IM", "DELETE_FRIEND_STRANGER", &D::OnDeleteFriendStranger, Parking::kNever},
    {"IM", "STRANGER_TO_BADUSER", &D::OnStrangerToBaduser, Parking::kNever},
    {"IM", "BADUSER_TO_STRANGER", &D::OnBaduserToStranger, Parking::kNever},
    {"IM", "DELETE_GROUP", &D::OnDeleteGroup, Parking::kNever},
    {"IM", "DEL_RECENT_USER", &D::OnDelRecentUser, Parking::kNever},
    {"IM", "UPDATE_FRIEND_GROUP", &D::OnUpdateFriendGroup, Parking::kNever},
    {"IM", "MESSAGE", &D::OnMessage, Parking::kWhenNoRoom},
    {"IM", "MESSAGE_REPLY", &D::OnMessageReply, Parking::kNever},
    {"IM", "SET_THEME", &D::OnSetTheme, Parking::kNever},
    {"IM", "UPDATE_NICK_NAME", &D::OnUpdateNickName, Parking::kNever},
    {"IM", "PUT_AVCALL", &D::OnPutAvcall, Parking::kNever},
    {"IM", "ACCEPT_AVCALL", &D::OnAcceptAvcall, Parking::kNever},
    {"IM", "REJECT_AVCALL", &D::OnRejectAvcall, Parking::kNever},
    {"IM", "HANGUP_AVCALL", &D::OnHangupAvcall, Parking::kNever},
    {"IM", "GET_OFFLINE_FILE", &D::OnGetOfflineFile, Parking::kNever},
    {"IM", "USER_DATA", &D::OnUserData, Parking::kNever},
    {"IM", "FETCH_FRIEND_END", &D::OnFetchFriendEnd, Parking::kNever},
    {"IM", "KICK_OUT", &D::OnKickOut, Parking::kNever},
    {"IM", "ACCOUNT_ASS", &D::OnAccountAss, Parking::kNever},
    {"IM", "ASS_ACCOUNT", &D::OnAssAccount, Parking::kNever},
    {"IM", "ASS_DOMAIN_KEY", &D::OnAssDomainKey, Parking::kNever},
    {"IM", "GET_MEMBER_LEVEL", &D::OnGetMemberLevel, Parking::kNever},
    {"IM", "FORCE_LOGOUT", &D::OnForceLogout, Parking::kNever},
    // Recognised without effect.
    {"IM", "GET_USER_FILE", nullptr, Parking::kNever},
    {"IM", "FETCH_RECENT_END", nullptr, Parking::kNever},
    {"IM", "MSGNOTICE", nullptr, Parking::kNever},
    {"IM", "FETCH_SYSMSG", nullptr, Parking::kNever},
    {"IM", "FETCH_NEW_SYSMSG", nullptr, Parking::kNever},
    {"IM", "TAB_ITEM", nullptr, Parking::kNever},
    {"IM", "REQUEST_ASK", nullptr, Parking::kNever},
    {"IM", "GET_IPINFO", nullptr, Parking::kNever},
    {"IM", "GET_MEMO", nullptr, Parking::kNever},
    {"IM", "ADD_TEMP_FRIEND", nullptr, Parking::kNever},
    // Family GROUP: the groups the user belongs to.
    {"GROUP", "FETCH_GROUP_END", &D::OnGroupFetchGroupEnd, Parking::kNever},
    {"GROUP", "GROUP_ITEM", &D::OnGroupGroupItem, Parking::kNever},
    {"GROUP", "GROUP_INFO", &D::OnGroupInfo, Parking::kNever},
    {"GROUP", "DELETE_GROUP_MEMBER", &D::OnDeleteGroupMember, Parking::kNever},
    {"GROUP", "GROUP_MEMBER_ITEM", &D::OnGroupMemberItem, Parking::kNever},
    {"GROUP", "FETCH_GROUP_MEMBER_LIST_END", &D::OnFetchGroupMemberListEnd, Parking::kNever},
    {"GROUP", "GROUP_MSG", &D::OnGroupMsg, Parking::kWhenNoRoom},
    {"GROUP", "HAS_BULLETIN", &D::OnGroupHasBulletin, Parking::kNever},
    {"GROUP", "BULLETIN_ITEM", &D::OnBulletinItem, Parking::kNever},
    {"GROUP", "DELETE_GROUP", &D::OnGroupDeleteGroup, Parking::kNever},
    {"GROUP", "EXIT_GROUP", &D::OnExitGroup, Parking::kNever},
    {"GROUP", "GET_UPMAPNUM", &D::OnGetUpmapnum, Parking::kNever},
    {"GROUP", "GROUP_MEMBER_STATUS", &D::OnGroupMemberStatus, Parking::kNever},
    {"GROUP", "APPLY_JOIN_GROUP", &D::OnApplyJoinGroup, Parking::kNever},
    {"GROUP", "ACCEPT_JOIN_GROUP", &D::OnAcceptJoinGroup, Parking::kNever},
    {"GROUP", "REJECT_JOIN_GROUP", &D::OnRejectJoinGroup, Parking::kNever},
    {"GROUP", "ADD_GROUP_MEMBER", &D::OnAddGroupMember, Parking::kNever},
    {"GROUP", "GET_LEAVE_WORD_GROUP", &D::OnGetLeaveWordGroup, Parking::kWhenNoRoom},
    {"GROUP", "GET_LEAVE_WORD_GROUP_END", &D::OnGetLeaveWordGroupEnd, Parking::kBehindParked},
    {"GROUP", "GET_OFFLINE_FILE", &D::OnGetOfflineFile, Parking::kNever},
    {"GROUP", "ADD_GROUP_MANAGER", &D::OnAddGroupManager, Parking::kNever},
    {"GROUP", "DEL_GROUP_MANAGER", &D::OnDelGroupManager, Parking::kNever},
    {"GROUP", "ACCEPT_ADD_GROUP_MEMBER", &D::OnAcceptAddGroupMember, Parking::kNever},
};
// clang-format on

D::C2SResponseDecoder(IMessagePump* bus, ICacheData* caches,
                      std::function<IDatatoDB*()> writeQueues)
    : readBus_(bus),
      bus_(&readBus_),
      caches_(caches),
      writeQueues_(std::move(writeQueues)),
      parked_([this](const ParkedFrame& frame,
                     bool sessionEnds) { return HandParkedFrame(frame, sessionEnds); },
              [this](const std::function<bool()>& giveUp) {
                // The parking's own reason to give up is joined with the connection's stop check,
                // so either one ends the wait. The lambda reads the stop check at each call, which
                // is why it can be set after construction.
                WaitForStoreRoom([&] { return giveUp() || IsStopping(); });
              }) {}

// Releases posts still held back for the current read while the bus and the parking both still
// exist; the members are destroyed only after this body.
D::~C2SResponseDecoder() { readBus_.EndOfRead(); }

// The source is tested before the command because the file server shares none of the route table:
// its two sources differ only in the transfer kind and in the key that holds the id.
void D::Dispatch(const C2SPacket& packet) {
  const std::string src = packet.GetSrc();
  if (src == "FS_UF") {
    DispatchFileServer(packet, kTransferOfflineFile, packet.GetUInt("userid"));
    return;
  }
  if (src == "FS") {
    DispatchFileServer(packet, kTransferGroupFile, packet.GetUInt("groupid"));
    return;
  }
  if (src != "IM" && src != "GROUP") return;
  const std::string cmd = packet.GetCmd();
  switch (ParkingOf(src, cmd)) {
    case Parking::kWhenNoRoom:
      // The parking is tested first and even a store with room does not let a frame past it. If A
      // is parked and room appears before B is read, handling B directly would store it ahead of
      // A; parking B keeps them in order.
      if (!parked_.IsEmpty() || StoreHasNoRoom()) {
        Park(packet);
        return;
      }
      // Below the byte bound a writer that takes keeps the pace of a burst; one that has taken
      // nothing for the stall time lets it pass at once, and the byte bound is never waited at
      // here: a frame coming up to it is parked.
      WaitForStoreRoom([] { return true; });
      // A message that must be looked up again waits in the parking, first, as behind a stuck
      // store: the frames behind it park behind it, and the rest of the traffic goes on.
      if (!HandleChat(src, cmd, packet, /*sessionEnds=*/false)) Park(packet);
      return;
    case Parking::kBehindParked:
      // The end marker does not depend on the store's room, only on frames still ahead of it. With
      // the parking empty it falls through to the direct call below; otherwise it would announce
      // the end before the last parked messages were handled.
      if (!parked_.IsEmpty()) {
        Park(packet);
        return;
      }
      break;
    case Parking::kNever:
      break;
  }
  // Reached by commands that never park, by an end marker with nothing ahead of it, and by unknown
  // commands, which HandleNow then ignores.
  HandleNow(src, cmd, packet);
}

// Source and command must both match, since names such as GROUP_ITEM and HAS_BULLETIN occur in
// both families with different handlers. An unknown pair gets kNever, so it is never parked just
// to be dropped later.
D::Parking D::ParkingOf(std::string_view src, std::string_view cmd) {
  for (const auto& route : kRoutes) {
    if (route.src == src && route.cmd == cmd) return route.parking;
  }
  return Parking::kNever;
}

// The returned views point at the string literals of the route table, so they stay valid for the
// whole run and the caller need not copy them.
std::vector<D::RouteParking> D::RouteParkings() {
  std::vector<RouteParking> parkings;
  for (const auto& route : kRoutes) parkings.push_back({route.src, route.cmd, route.parking});
  return parkings;
}

// The first matching row decides and ends the search, so a second row for the same pair would have
// no effect. A null handler also stops here: the command is known and deliberately does nothing.
void D::HandleNow(const std::string& src, const std::string& cmd, const C2SPacket& packet) {
  for (const auto& route : kRoutes) {
    if (route.src == src && route.cmd == cmd) {
      if (route.handler != nullptr) (this->*route.handler)(packet);
      return;
    }
  }
}

// Takes a full copy because the packet belongs to the caller and the parked frame outlives this
// call. HandParkedFrame rebuilds an equal packet from these two parts.
void D::Park(const C2SPacket& packet) {
  ParkedFrame frame;
  frame.text = packet.ToText();
  size_t length = 0;
  // The length is passed explicitly, so an attachment with zero bytes inside is copied whole.
  // Without an attachment the frame keeps an empty one.
  if (const char* attachment = packet.GetAttachment(&length)) {
    frame.attachment.assign(attachment, length);
  }
  // The stop check goes along so that a wait at the parking's cap ends once the connection is
  // stopping.
  parked_.Park(std::move(frame), [this] { return IsStopping(); });
}

// Only a live one-to-one message can return false, and only outside a session end; each other chat
// command is handled once and reports true. The caller must keep a refused frame: Dispatch parks
// it, and HandParkedFrame passes the false on to the parking.
bool D::HandleChat(const std::string& src, const std::string& cmd, const C2SPacket& packet,
                   bool sessionEnds) {
  if (src == "IM" && cmd == "MESSAGE") {
    return TakeMessage(packet, sessionEnds ? UnsureCopy::kStore : UnsureCopy::kLookUpAgain);
  }
  HandleNow(src, cmd, packet);
  return true;
}

// The source and command are not stored with the frame but read again from the rebuilt packet, so
// the same route table decides here as on arrival.
bool D::HandParkedFrame(const ParkedFrame& frame, bool sessionEnds) {
  C2SPacket packet;
  packet.SetTextAndAttachment(frame.text, frame.attachment.data(), frame.attachment.size());
  const std::string src = packet.GetSrc();
  const std::string cmd = packet.GetCmd();
  // Covers the end marker that was parked behind messages. It has no copy check, so its turn is
  // always final.
  if (ParkingOf(src, cmd) != Parking::kWhenNoRoom) {
    HandleNow(src, cmd, packet);
    return true;
  }
  // At a session's end too: what was read from the wire is stored before the session lets it go,
  // by the writers' last drain, or put in the account's spool when they cannot store it.
  return HandleChat(src, cmd, packet, sessionEnds);
}

void D::BeginSessionEnd() { parked_.BeginSessionEnd(); }

// Posts held back for the last read go out first, then the parking is ended. It is to be called
// after BeginSessionEnd, once no more frames can arrive.
void D::EndSession() {
  readBus_.EndOfRead();
  parked_.EndSession();
}

void D::EndOfRead() { readBus_.EndOfRead(); }

// Only asks and does not wait. Reaching the bound exactly already counts as full, and one full
// queue is enough to park both kinds of message. Without queues the answer is that there is room.
bool D::StoreHasNoRoom() {
  IDatatoDB* queues = writeQueues_ ? writeQueues_() : nullptr;
  // Either queue: chat frames park in one line, whichever store they go to.
  return queues != nullptr && (queues->MessageWriteBytesWaiting() >= kMessageWriteByteBound ||
                               queues->GroupMessageWriteBytesWaiting() >= kMessageWriteByteBound);
}

// The two queues are waited for one after the other, with the same give-up condition for each. The
// queues are looked up once, so both waits use the same object.
void D::WaitForStoreRoom(const std::function<bool()>& giveUp) {
  IDatatoDB* queues = writeQueues_ ? writeQueues_() : nullptr;
  if (queues == nullptr) return;
  queues->WaitForMessageWriteRoom(giveUp);
  queues->WaitForGroupMessageWriteRoom(giveUp);
}

void D::OnFetchFriendEnd(const C2SPacket&) {
  if (caches_ != nullptr) caches_->SetFetchingFriends(false);
}

// The helpers below capture the locals by reference and are called only before this method
// returns. A command that matches no branch posts nothing.
void D::DispatchFileServer(const C2SPacket& packet, short kind, uint32_t id) {
  const std::string cmd = packet.GetCmd();
  const uint32_t channel = packet.GetUInt("channelid");

  // The id goes into the userid field for group files too, where it is the group's id; a receiver
  // has to read the type to know which one it holds.
  auto postKey = [&](int code) {
    msg::p2p::FileChannelKey key;
    key.set_filechannelid(channel);
    key.set_userid(id);
    key.set_type(kind);
    bus_->Post(code, pb::Serialize(key));
  };
  // A block without an attachment is still posted, with empty data and length 0. Building the
  // string from pointer and length keeps zero bytes of binary data.
  auto postData = [&](int code) {
    size_t length = 0;
    const char* data = packet.GetAttachment(&length);
    msg::p2p::FileTransData block;
    block.set_channelid(channel);
    block.set_userid(id);
    block.set_data(data == nullptr ? std::string() : std::string(data, length));
    block.set_datalen(static_cast<int64_t>(length));
    block.set_type(kind);
    bus_->Post(code, pb::Serialize(block));
  };
  // Called ahead of the post in both upload branches, so the file name is already in the cache
  // when a receiver reacts to the notification. Without the peer-to-peer cache the name is dropped
  // but the notification still goes out.
  auto storeUploadName = [&] {
    if (ICacheP2P* p2p = P2P()) {
      p2p->SetServerUploadText(kind, static_cast<int>(id), static_cast<int>(channel),
                               packet.GetString("localfilename"));
    }
  };

  // Only the exact text "error" selects the error code. A missing or different errcode counts as
  // success.
  if (cmd == "UPLOAD_REQ") {
    postKey(packet.GetString("errcode") == "error" ? SRVNOTE_UPLOAD_REQ_ERROR : SRVNOTE_UPLOAD_REQ);
  } else if (cmd == "UPLOAD_DATA") {
    storeUploadName();
    postData(SRVNOTE_UPLOAD_DATA);
  } else if (cmd == "UPLOAD_OVER") {
    storeUploadName();
    postKey(SRVNOTE_UPLOAD_OVER);
  } else if (cmd == "DOWNLOAD_REQ") {
    postKey(packet.GetString("errcode") == "error" ? SRVNOTE_DOWNLOAD_REQ_ERROR
                                                   : SRVNOTE_DOWNLOAD_REQ);
  } else if (cmd == "DOWNLOAD_DATA") {
    // Downloads carry no local file name to remember, so these branches only post.
    postData(SRVNOTE_DOWNLOAD_DATA);
  } else if (cmd == "DOWNLOAD_OVER") {
    postKey(SRVNOTE_DOWNLOAD_OVER);
  }
}

// Sub-caches.

ICacheFriend* D::Friends() const { return caches_ ? caches_->GetCacheFriend() : nullptr; }
ICacheGroup* D::ContactGroups() const { return caches_ ? caches_->GetCacheGroup() : nullptr; }
ILoginUserCache* D::LoginUser() const { return caches_ ? caches_->GetLoginUserCache() : nullptr; }
ILastLogin* D::LastLogin() const { return caches_ ? caches_->GetLastLogin() : nullptr; }
INetStatusCache* D::NetStatus() const { return caches_ ? caches_->GetNetStatusCache() : nullptr; }
ICachePersonSet* D::PersonSet() const { return caches_ ? caches_->GetCachePersonSet() : nullptr; }
ICacheMyGroup* D::MyGroups() const { return caches_ ? caches_->GetCacheMyGroup() : nullptr; }
ICacheMyGroupMsg* D::MyGroupMsgs() const {
  return caches_ ? caches_->GetCacheMyGroupMsg() : nullptr;
}
IMyGroupChatImage* D::GroupChatImages() const {
  return caches_ ? caches_->GetMyGroupChatImage() : nullptr;
}
ICacheLastChatTime* D::LastChatTimes() const {
  return caches_ ? caches_->GetCacheLastChatTime() : nullptr;
}
IChatRecord* D::Chats() const { return caches_ ? caches_->GetChatRecord() : nullptr; }
IChatImage* D::ChatImages() const { return caches_ ? caches_->GetChatImage() : nullptr; }
IBulletinMsg* D::Bulletins() const { return caches_ ? caches_->GetBulletinMsg() : nullptr; }
ICacheP2P* D::P2P() const { return caches_ ? caches_->GetCacheP2P() : nullptr; }

// Shared helpers.

std::string D::StripNameSpaces(const std::string& text) const {
  // The text is filtered in UTF-16 because U+3000 is a single unit there but three bytes in UTF-8.
  // Characters made of surrogate pairs pass unchanged, as neither half equals a space. A name of
  // spaces only becomes empty.
  ICacheSys* sys = caches_ ? caches_->GetCacheSys() : nullptr;
  if (sys == nullptr || sys->GetInstallType() != kEditionInner) return text;
  std::u16string wide = Utf8ToUnicode(text);
  std::u16string kept;
  kept.reserve(wide.size());
  for (char16_t c : wide) {
    if (c != u'\u3000' && c != u' ') kept.push_back(c);
  }
  return UnicodeToUtf8(kept);
}

// Only the first underscore counts: "cn_bob_lee" becomes "bob_lee", and "cn_" becomes an empty
// name.
std::string D::StripUserNamePrefix(const std::string& name) const {
  ICacheSys* sys = caches_ ? caches_->GetCacheSys() : nullptr;
  if (sys == nullptr || sys->GetInstallType() != kEditionEnglish) return name;
  const size_t underscore = name.find('_');
  return underscore == std::string::npos ? name : name.substr(underscore + 1);
}

uint32_t D::OwnId() const {
  ILoginUserCache* login = LoginUser();
  return login == nullptr ? 0 : static_cast<uint32_t>(login->GetUserID());
}

int32_t D::ServerTime() const {
  ILoginUserCache* login = LoginUser();
  return login == nullptr ? 0 : login->GetServerTime();
}

// Valid indexes run from 0 to count - 1, so a face equal to the count is one too high. With 80
// images, 80 becomes 79, while 79 and 81 are returned as they are. Without the image cache nothing
// is changed.
int32_t D::CorrectHeadImage(int32_t face) const {
  ISysHeadImage* images = caches_ ? caches_->GetSysHeadImage() : nullptr;
  if (images == nullptr) return face;
  std::map<int, HeadImageInfo> all;
  images->GetHeadImages(all);
  return face == static_cast<int32_t>(all.size()) ? face - 1 : face;
}

// A block decides alone, before the stranger setting is read. Beware of the setting's name: here a
// true GetRecvStrangerMsg means that strangers are refused. If the friend cache or the settings
// are missing, the sender is let through.
bool D::IsRefusedSender(uint32_t sender) const {
  ICacheFriend* friends = Friends();
  if (friends == nullptr) return false;
  const int id = static_cast<int>(sender);
  if (friends->IsBlocked(id)) return true;
  if (!friends->IsStranger(id)) return false;
  ICachePersonSet* settings = PersonSet();
  return settings != nullptr && settings->GetRecvStrangerMsg();
}

// Traced for "a.png**b.png" (12 characters): the first star is at 5 and gives "a.png"; the next
// piece starts and ends at 6 and is skipped; the last starts at 7, finds no star, ends at 12 and
// gives "b.png". The start is then 13 and the loop ends.
std::vector<std::string> D::PictureNames(const std::string& picName) {
  std::vector<std::string> names;
  size_t start = 0;
  // The cap counts accepted names only, so skipped pieces do not use it up. A start equal to the
  // size is still allowed: that is the empty piece after a trailing star, or an empty list, and it
  // adds nothing.
  while (start <= picName.size() && names.size() < kMaxPicturesPerMessage) {
    size_t star = picName.find('*', start);
    // The last piece has no star behind it, so the end of the text closes it.
    if (star == std::string::npos) star = picName.size();
    // A picture is stored under its name later on: an unsafe name is no picture.
    if (star > start) {
      std::string name = picName.substr(start, star - start);
      if (IsSafeFileName(name)) names.push_back(std::move(name));
    }
    // Steps over the star. After the last piece this lies one past the size, which is what ends
    // the loop.
    start = star + 1;
  }
  return names;
}

std::string D::NewGuidUtf8() { return UnicodeToUtf8(NewGuidText()); }

}  // namespace velotrix
