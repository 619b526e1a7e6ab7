// C2SResponseDecoder: hands every packet the server sends to its handler, chosen by "src" and then
// "cmd" (exact, case-sensitive). The handlers write what the server says into the caches and post
// server notifications (and a few result codes) on the bus; they never send a request. The file
// server's answers (src "FS_UF", "FS") become server notifications here; unknown families and
// commands are dropped without a trace.
//
// Runs on the networking library's receive thread, one packet at a time, and keeps no state
// between packets (what it knows lives in the caches). Every loop is bounded by the packet's own
// size. Chat frames (one-to-one and group messages, live or kept) read while the store has no room,
// or while others are parked, are parked (ParkedFrames) and handed to their handlers in order on
// the parking's thread as room comes, so that a stuck store never keeps the receive thread from
// the calls, answers and notices behind them; the receive thread waits only at the parking's cap,
// until the connection's stop check says so. A live message whose copy check cannot tell parks
// the same way, first, and is looked up again on the parking's thread. A key the packet lacks
// reads as 0 or empty text.
// The handlers live in one file per family (response_*.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "parked_frames.h"
#include "read_batch_bus.h"
#include "stowbase/chat_record.h"
#include "stowbase/message_records.h"
#include "uplinker/wire/c2s_packet.h"

namespace velotrix {

class IBulletinMsg;
class ICacheData;
class ICacheFriend;
class ICacheGroup;
class ICacheLastChatTime;
class ICacheMyGroup;
class ICacheMyGroupMsg;
class ICacheP2P;
class ICachePersonSet;
class IChatImage;
class IChatRecord;
class IDatatoDB;
class ILastLogin;
class ILoginUserCache;
class IMessagePump;
class IMyGroupChatImage;
class INetStatusCache;
struct FileChannelRecord;
struct FriendInfo;
struct GroupMsgInfo;
struct McuCallInfo;
struct NatInfo;

// The face of a message without one: "Song" (UTF-8), size 10.
inline constexpr char kDefaultFontFace[] = "\xE5\xAE\x8B\xE4\xBD\x93";
inline constexpr int32_t kDefaultFontSize = 10;

// The user interface shows an empty text badly: a text it shows in a field gets one space instead.
inline std::string SpaceWhenEmpty(const std::string& text) { return text.empty() ? " " : text; }

// Where the receiver hands each packet it parsed.
class PacketDispatcher {
 public:
  virtual ~PacketDispatcher() = default;
  // `packet` stays the caller's.
  virtual void Dispatch(const C2SPacket& packet) = 0;
  // The session ends (the connection's Disconnect and Release): BeginSessionEnd before the TCP
  // client closes, so that nothing the receive thread does waits any more; EndSession once no
  // frame can come, holding the caller until what was put off is done with. By default nothing.
  virtual void BeginSessionEnd() {}
  virtual void EndSession() {}
  // The frames read together have all been dispatched. By default nothing.
  virtual void EndOfRead() {}
};

class C2SResponseDecoder final : public PacketDispatcher {
 public:
  // The pictures taken from one chat or group message: each is a database write on this thread,
  // so a message naming thousands cannot stall the receive thread.
  static constexpr size_t kMaxPicturesPerMessage = 64;

  // How a frame of a command meets the parking (a column of the route table, so that every
  // command that carries chat says so where it is routed).
  enum class Parking {
    kNever,         // handled at once: calls, answers, file offers, notices, everything else
    kWhenNoRoom,    // a chat message: parked while the store has no room or others are parked
    kBehindParked,  // the end of a group fetch: parked only behind parked frames, to stay last
  };
  struct RouteParking {
    std::string_view src;
    std::string_view cmd;
    Parking parking;
  };
  // Every routed command with its parking, in the order of the route table.
  static std::vector<RouteParking> RouteParkings();

  // Both borrowed; they outlive the decoder. `bus` is not null. A null cache root, or a root
  // without a sub-cache that a handler needs, makes that handler do nothing at all.
  // `writeQueues` gives the write queues the root's caches write to (looked up on every use, as
  // they may be replaced); empty, or giving null, the store always has room and nothing parks.
  C2SResponseDecoder(IMessagePump* bus, ICacheData* caches,
                     std::function<IDatatoDB*()> writeQueues = {});
  // Ends the parking's thread; frames still parked are dropped unacknowledged (a session's end has
  // handed every one over before).
  ~C2SResponseDecoder() override;

  void Dispatch(const C2SPacket& packet) override;
  // At a session end every parked message, one-to-one and group, live or kept, goes to the store
  // (one whose copy check cannot tell too: a copy is better than a loss), which writes it in its
  // last drain or puts it in the account's spool; none is shown now, and none is acknowledged, as
  // the connection is closed: the next login shows them (from the spool) or counts them among the
  // unread (from the file).
  void BeginSessionEnd() override;
  void EndSession() override;
  // What the handlers posted behind a call offer of this read goes now (ReadBatchBus).
  void EndOfRead() override;
  // Whether the connection is stopping: a wait for room (the parking's cap, the store's bound) ends
  // then, so that the stop never waits for the store. Set before the first packet.
  void SetStopCheck(std::function<bool()> stopping) { stopping_ = std::move(stopping); }
  // Chat frames parked and not yet handed over (the one in hand included). Any thread.
  size_t ParkedFrameCount() { return parked_.Count(); }

  // Name filters of the user texts from the server (UTF-8). StripNameSpaces: on installation type
  // 4 every U+3000 and U+0020 removed ("A B\u3000C" -> "ABC"), else unchanged.
  // StripUserNamePrefix: on installation type 5 the part after the first "_" ("cn_bob" -> "bob"),
  // else unchanged.
  std::string StripNameSpaces(const std::string& text) const;
  std::string StripUserNamePrefix(const std::string& name) const;

  // The relay description of a "run_item" (every field read, the rest zero).
  static McuCallInfo ReadRunItem(const C2SPacket& packet);
  // A peer's addresses of a "P2P_START"-like packet.
  static void ReadNatInfo(const C2SPacket& packet, NatInfo* out);

 private:
  using Handler = void (C2SResponseDecoder::*)(const C2SPacket&);
  // One command of a family; a null handler is a command recognised without effect.
  struct Route {
    std::string_view src;
    std::string_view cmd;
    Handler handler;
    Parking parking;
  };
  static const Route kRoutes[];

  // The parking of the route of `src` and `cmd`; kNever for a command of no route.
  static Parking ParkingOf(std::string_view src, std::string_view cmd);

  // ---- login and own account (response_login.cpp) ----
  void OnLogin(const C2SPacket& packet);
  void OnLocalUserInfo(const C2SPacket& packet);
  void OnAssDomainKey(const C2SPacket& packet);
  void OnAssDomainKeyEnd(const C2SPacket& packet);
  void OnGroupFetchGroupEnd(const C2SPacket& packet);
  void OnKickOut(const C2SPacket& packet);
  void OnAccountAss(const C2SPacket& packet);
  void OnAssAccount(const C2SPacket& packet);
  void OnGetMemberLevel(const C2SPacket& packet);
  void OnLocalNatAddr(const C2SPacket& packet);
  void OnMcuItem(const C2SPacket& packet);
  void OnGetUserSettings(const C2SPacket& packet);
  void OnSetUserSettings(const C2SPacket& packet);
  void StoreUserSettings(const C2SPacket& packet);

  // ---- contact list (response_contacts.cpp) ----
  void OnUserItem(const C2SPacket& packet);
  void OnUserItemRecent(const C2SPacket& packet);
  void OnGetUserinfo(const C2SPacket& packet);
  void OnAddNotactiveuser(const C2SPacket& packet);
  void OnSetInfo(const C2SPacket& packet);
  void OnUpdateUserStatus(const C2SPacket& packet);
  void OnSetUserface(const C2SPacket& packet);
  void OnSetTheme(const C2SPacket& packet);
  void OnUpdateNickName(const C2SPacket& packet);
  void OnDeleteFriend(const C2SPacket& packet);
  void OnDeleteBaduser(const C2SPacket& packet);
  void OnAddBaduser(const C2SPacket& packet);
  void OnStrangerToBaduser(const C2SPacket& packet);
  void OnDeleteFriendStranger(const C2SPacket& packet);
  void OnBaduserToStranger(const C2SPacket& packet);
  void OnUpdateFriendGroup(const C2SPacket& packet);
  void OnDelRecentUser(const C2SPacket& packet);
  void OnAddFriendCheck(const C2SPacket& packet);
  void OnGroupItem(const C2SPacket& packet);
  void OnDeleteGroup(const C2SPacket& packet);
  void OnUserDataKeyInput(const C2SPacket& packet);
  // A user record of the list commands; the kind decides which of the optional keys are read.
  enum class UserRecordKind { kListItem, kRecentItem, kUserInfo, kNotActive };
  FriendInfo ReadUserRecord(const C2SPacket& packet, UserRecordKind kind);
  // SRVNOTE_USER_IMAGE when a custom picture's file id differs from the stored one.
  void MaybePostUserImage(const C2SPacket& packet, const FriendInfo& received);
  // One of the list moves: the cache call and the notification (0: none).
  void MoveContact(const C2SPacket& packet, int32_t groupId, bool deletes, int code);

  // ---- groups (response_groups.cpp) ----
  void OnGroupGroupItem(const C2SPacket& packet);
  void OnGroupInfo(const C2SPacket& packet);
  void OnDeleteGroupMember(const C2SPacket& packet);
  void OnGroupMemberItem(const C2SPacket& packet);
  void OnFetchGroupMemberListEnd(const C2SPacket& packet);
  void OnGroupMsg(const C2SPacket& packet);
  void OnGetLeaveWordGroup(const C2SPacket& packet);
  void OnGetLeaveWordGroupEnd(const C2SPacket& packet);
  void OnAddGroupManager(const C2SPacket& packet);
  void OnDelGroupManager(const C2SPacket& packet);
  void OnAcceptAddGroupMember(const C2SPacket& packet);
  // GROUP_MSG (stored false) and GET_LEAVE_WORD_GROUP (stored true): true when kept.
  bool StoreGroupMessage(const C2SPacket& packet, bool stored);

  // ---- chat and offline messages (response_chat.cpp) ----
  // What a live message does when the copy check cannot tell whether the store has it.
  enum class UnsureCopy {
    kLookUpAgain,  // nothing is done: the frame waits and is looked up again
    kStore,        // stored and shown as new (a session's end: a copy is better than a loss)
  };
  // The route's handler: TakeMessage(kStore). The dispatcher takes "MESSAGE" through HandleChat.
  void OnMessage(const C2SPacket& packet);
  // OnMessage's steps; false when nothing was done (kLookUpAgain and the check cannot tell).
  bool TakeMessage(const C2SPacket& packet, UnsureCopy unsure);
  bool OnChatMessage(const C2SPacket& packet, UnsureCopy unsure);
  void OnMessageReply(const C2SPacket& packet);
  void OnFetchLeaveword(const C2SPacket& packet);
  void OnGetOfflineFile(const C2SPacket& packet);
  void OnForceLogout(const C2SPacket& packet);
  // The stranger entry of an unknown sender: stored, undeleted, details asked for.
  void AddUnknownSender(const C2SPacket& packet, uint32_t sender, uint32_t undeleteId);
  // The chat record of MESSAGE or FETCH_LEAVEWORD, under `guid`, with its pictures, and its bus
  // message.
  ChatMsgInfo StoreChatMessage(const C2SPacket& packet, const std::string& guid,
                               int32_t timeClient);
  std::string BuildUiMessage(const C2SPacket& packet, const ChatMsgInfo& record);
  void ShowHiddenStranger(uint32_t sender);

  // ---- calls and the USER_DATA dispatcher (response_av.cpp) ----
  void OnPutAvcall(const C2SPacket& packet);
  void OnAcceptAvcall(const C2SPacket& packet);
  void OnRejectAvcall(const C2SPacket& packet);
  void OnHangupAvcall(const C2SPacket& packet);
  void OnUserData(const C2SPacket& packet);
  void OnUserDataShake(const C2SPacket& packet);
  void OnUserDataRunItem(const C2SPacket& packet);
  void OnUserDataVideoMcuChange(const C2SPacket& packet);
  void OnUserDataAudioMcuChange(const C2SPacket& packet);
  void OnUserDataAudioCallRequest(const C2SPacket& packet);
  void OnUserDataAudioCallAccept(const C2SPacket& packet);
  void OnUserDataAudioCallReject(const C2SPacket& packet);
  void OnUserDataAudioCallHangup(const C2SPacket& packet);
  // Marks a known sender shown offline (0) as online and tells the Switch.
  void MarkSenderOnline(uint32_t sender);
  // The notice of a peer's call offer, and what follows it in the same read.
  void PostOffer(int type, const std::string& peerText);
  // The call record of a call event; returns its time. An end's handleType and length are the
  // blackboard's (ICacheP2P::EndCall).
  int32_t StoreCallRecord(const C2SPacket& packet, int32_t msgType, ChatHandleType handleType,
                          int32_t chatTime);
  // The recent-contact update that closes each call event.
  void TouchRecentContact(const C2SPacket& packet, int32_t time, bool postAsNumber);

  // ---- USER_DATA files and peer-to-peer (response_user_data.cpp) ----
  void OnUserDataFileRequest(const C2SPacket& packet);
  void OnUserDataFileAccept(const C2SPacket& packet);
  void OnUserDataFileReject(const C2SPacket& packet);
  void OnUserDataFileCancel(const C2SPacket& packet);
  void OnUserDataFileAck(const C2SPacket& packet);
  void OnUserDataFileOk(const C2SPacket& packet);
  void OnUserDataFileStart(const C2SPacket& packet);
  void OnUserDataFileSdp(const C2SPacket& packet);
  void OnUserDataP2P(const C2SPacket& packet);
  void PostFileKey(int code, const C2SPacket& packet, int32_t type);
  void StoreFileRecord(const C2SPacket& packet, const FileChannelRecord& record, int32_t msgType,
                       ChatHandleType handleType, int32_t chatTime, int32_t time);

  // ---- bulletins and group membership (response_bulletins.cpp) ----
  void OnHasBulletin(const C2SPacket& packet);
  void OnFetchBulletin(const C2SPacket& packet);
  void OnGroupHasBulletin(const C2SPacket& packet);
  void OnBulletinItem(const C2SPacket& packet);
  void OnGroupDeleteGroup(const C2SPacket& packet);
  void OnExitGroup(const C2SPacket& packet);
  void OnGetUpmapnum(const C2SPacket& packet);
  void OnGroupMemberStatus(const C2SPacket& packet);
  void OnApplyJoinGroup(const C2SPacket& packet);
  void OnAcceptJoinGroup(const C2SPacket& packet);
  void OnRejectJoinGroup(const C2SPacket& packet);
  void OnAddGroupMember(const C2SPacket& packet);
  void OnFetchGroupEnd(const C2SPacket& packet);

  // ---- the dispatcher's own (c2s_response_decoder.cpp) ----
  // The handler of (src, cmd), if any, on this thread.
  void HandleNow(const std::string& src, const std::string& cmd, const C2SPacket& packet);
  // A chat frame's handler; false when the frame must come again later (a live message whose
  // copy check cannot tell, never at a session end).
  bool HandleChat(const std::string& src, const std::string& cmd, const C2SPacket& packet,
                  bool sessionEnds);
  // A parked frame's turn, on the parking's thread; false sends it back (ParkedFrames::Handler).
  bool HandParkedFrame(const ParkedFrame& frame, bool sessionEnds);
  // Parks the packet behind the others; at the cap the receive thread waits for hand-overs.
  void Park(const C2SPacket& packet);
  // The one test of the store's room: no room while the chat write queue (queue C) holds its byte
  // bound. A chat frame read then is parked.
  bool StoreHasNoRoom();
  // Holds the calling thread while the chat write queue is at its bounds, or until `giveUp`.
  void WaitForStoreRoom(const std::function<bool()>& giveUp);
  bool IsStopping() const { return stopping_ && stopping_(); }
  // IM FETCH_FRIEND_END: the friend-list re-fetch is over.
  void OnFetchFriendEnd(const C2SPacket& packet);
  // src FS_UF (kind 3, a user's offline file, id "userid") and FS (kind 4, a group file, id
  // "groupid"): transfer answers of the file server for the Switch's offline-file sessions.
  void DispatchFileServer(const C2SPacket& packet, short kind, uint32_t id);

  // ---- helpers shared by the families (c2s_response_decoder.cpp) ----
  // The sub-caches, looked up on every use: the per-account ones are replaced at each log-out.
  // Null when the root is null or lacks one.
  ICacheFriend* Friends() const;
  ICacheGroup* ContactGroups() const;
  ILoginUserCache* LoginUser() const;
  ILastLogin* LastLogin() const;
  INetStatusCache* NetStatus() const;
  ICachePersonSet* PersonSet() const;
  ICacheMyGroup* MyGroups() const;
  ICacheMyGroupMsg* MyGroupMsgs() const;
  IMyGroupChatImage* GroupChatImages() const;
  ICacheLastChatTime* LastChatTimes() const;
  IChatRecord* Chats() const;
  IChatImage* ChatImages() const;
  IBulletinMsg* Bulletins() const;
  ICacheP2P* P2P() const;
  // The logged-in user's id; 0 without a login user cache.
  uint32_t OwnId() const;
  // The server time, or 0 without a login user cache.
  int32_t ServerTime() const;
  // "userface" lowered by one when it equals the number of system head images.
  int32_t CorrectHeadImage(int32_t face) const;
  // The two sender filters: a blocked sender, or a stranger while strangers are refused.
  bool IsRefusedSender(uint32_t sender) const;
  // The pieces of a "*"-separated picture list, empty and unsafe names (IsSafeFileName) skipped,
  // at most kMaxPicturesPerMessage.
  static std::vector<std::string> PictureNames(const std::string& picName);
  static std::string NewGuidUtf8();
  // The stored form of a chat message: its GUID (MessageGuidOf, or a new one when nothing names
  // it) and whether the chat store holds or has queued it (a copy, then neither stored nor shown
  // again, only acknowledged), or cannot tell.
  struct ChatMessageIdentity {
    std::string guid;
    StoreLookup stored = StoreLookup::kNotStored;
  };
  ChatMessageIdentity IdentifyChatMessage(const C2SPacket& packet);

  // The handlers post through it; see ReadBatchBus.
  ReadBatchBus readBus_;
  IMessagePump* const bus_;
  ICacheData* const caches_;
  const std::function<IDatatoDB*()> writeQueues_;  // empty: the store always has room
  std::function<bool()> stopping_;                 // empty: never
  // Last: its thread ends before anything it hands frames to goes.
  ParkedFrames parked_;
};

}  // namespace velotrix
