// SwitchLinks: the collaborators of the Switch, all borrowed. SwitchContext: what the hub and its
// three handlers share: the links, the server connection, and the steps several cases repeat
// (chat records, the recent-contact steps, the own id and the server time). The hub owns one
// context; it and the handlers use it on the dispatch thread only (ISwitch::Release reads it after
// that thread has ended).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "public/number_text.h"
#include "stowbase/message_records.h"
#include "uplinker/c2s_connection.h"

namespace velotrix {

class ICacheData;
class IDatatoDB;
class IChatRecord;
class ICacheFriend;
class ICacheP2P;
class ILoginUserCache;
class IMessagePump;
class IP2PInstanceCache;
class OfflineFileSessions;
class PeerworksAccess;

struct SwitchLinks {
  IMessagePump* bus = nullptr;                  // not null
  ICacheData* caches = nullptr;                 // not null
  PeerworksAccess* peerworks = nullptr;         // not null
  OfflineFileSessions* fileSessions = nullptr;  // not null
  // Gives the server connection (the process's is CreateC2SConnection); may return null, and the
  // Switch then sends nothing.
  std::function<IC2SConnection*()> createConnection;
  // The log-out release of the caches (the process's is ReleaseCacheDataLogOut).
  std::function<void()> releaseCacheLogOut;
  // The write queues the caches use (the process's is GetDatatoDBInstance); may be empty or
  // return null, and then no record of a message that did not leave is removed.
  std::function<IDatatoDB*()> writeQueues;
};

// How long the fetches of kept messages that a login started may bring nothing before they are
// given up: the user interface then shows its counts with what did not end named
// (UICODE_LOGIN_FETCH_ENDED). A server that never answers the last one-to-one request, or never
// ends a group's answer, holds the counts no longer than this.
inline constexpr uint32_t kLoginFetchSilenceMs = 10000;

// The fetches of kept messages that a login starts: the one-to-one messages, one per
// C2S_FETCH_LEAVEWORD until an answer carries none, and one C2S_GET_LEAVE_WORD_GROUP per group,
// each followed to its end. Times are of the process clock (platform::MonotonicMicros). Dispatch
// thread only.
class LoginFetches {
 public:
  // What the end of a fetch means.
  enum class AfterEnd {
    kNotFollowed,  // no fetch of the login waits for it: an end as any other
    kOneEnded,     // the fetch ended; others still run
    kAllEnded,     // the login's last fetch ended
  };

  // A login's fetches start at `nowMicros`: those of an earlier one are forgotten.
  void Start(uint64_t nowMicros);
  // None runs any more (the session ends).
  void Stop();
  // The first request for the one-to-one messages went; the request for `groupId`'s.
  void AskedOneToOne() { isOneToOneWaiting_ = true; }
  void AskedGroup(int32_t groupId) { groupsWaiting_.insert(groupId); }
  // A kept one-to-one message came at `nowMicros`: the fetch goes on.
  void OneToOneCame(uint64_t nowMicros);
  // An answer with no one-to-one message left came; the END of `groupId`'s answer came.
  AfterEnd OneToOneEnded(uint64_t nowMicros);
  AfterEnd GroupEnded(int32_t groupId, uint64_t nowMicros);
  // Whether a fetch of the login has not ended yet.
  bool IsRunning() const { return isOneToOneWaiting_ || !groupsWaiting_.empty(); }
  // When the fetches still running are given up: kLoginFetchSilenceMs after the last thing one of
  // them brought (or after the start); platform::kNoDeadline while none runs.
  uint64_t GiveUpMicros() const;
  // Gives up the fetches still running: their ends are followed no more. What they were, as
  // UICODE_LOGIN_FETCH_ENDED names them: "one-to-one,5002" (empty when none ran).
  std::string GiveUp();

 private:
  AfterEnd Ended(bool wasWaiting, uint64_t nowMicros);

  bool isOneToOneWaiting_ = false;   // the one-to-one answer with none left has not come
  std::set<int32_t> groupsWaiting_;  // groups whose END has not come
  uint64_t lastProgressMicros_ = 0;  // the start, or the last message or end of a fetch
};

class SwitchContext {
 public:
  // `connection` may be null.
  SwitchContext(const SwitchLinks& links, IC2SConnection* connection);
  SwitchContext(const SwitchContext&) = delete;
  SwitchContext& operator=(const SwitchContext&) = delete;

  IMessagePump& Bus() { return *links_.bus; }
  ICacheData& Caches() { return *links_.caches; }
  OfflineFileSessions& FileSessions() { return *links_.fileSessions; }
  // Null when none could be had.
  IC2SConnection* Connection() { return connection_; }
  void ForgetConnection() { connection_ = nullptr; }
  void ReleaseCacheLogOut() { links_.releaseCacheLogOut(); }

  // The Peerworks entry points that may build the local media hub (the hub itself and the channel
  // factories) are reached through here, so the hub's release knows whether one may exist.
  PeerworksAccess& Peerworks() {
    mcuMgrMayExist_ = true;
    return *links_.peerworks;
  }
  bool McuMgrMayExist() const { return mcuMgrMayExist_; }
  // The channel registry (builds no hub).
  IP2PInstanceCache& Registry();
  // Whether a call with `peerId` is open here, and then whether it is a video call: the remote
  // channel says so; with only the own side running, the kind its channel was made with (else
  // the peer's run information, if it came).
  std::optional<bool> OpenCallIsVideo(uint32_t peerId);

  // IC2SConnection::SendRequest when a connection is open.
  void SendRequest(int command, const std::string& payload);
  // IC2SConnection::SendUserMessage when a connection is open: a message of the user's whose
  // record says it was sent; `notice` tells the user interface should it never leave, and gains
  // the rest of the record from the payload (C2S_MESSAGE, C2S_GROUP_MSG) for StoreHeldRecords.
  void SendUserMessage(int command, const std::string& payload, const UnsentNotice& notice);

  // The records of the user's messages that do not leave. A message told as not sent does not
  // stay in history looking delivered; one set aside at a log-out for the same account's next
  // login leaves history at the log-out, while that account's store is open (a later exit or
  // another account's login would reach another store), and is stored again once it goes.
  //
  // Posts the notice (UICODE_MESSAGE_NOT_SENT) and removes the record by its GUID (ChatMsg_ or
  // GroupMessage_, behind the writes queued before, the record's own included), unless it left at
  // a log-out (SetHeldRecordsAside).
  void TellNotSent(const UnsentNotice& notice);
  // A log-out set these messages aside: their records leave history now.
  void SetHeldRecordsAside(const std::vector<UnsentNotice>& held);
  // The messages set aside go (the same account logged in again): their records are stored again,
  // with new message ids. Or they were dropped and told (TellNotSent): they are forgotten.
  void StoreHeldRecords();
  void ForgetHeldRecords() { heldAside_.clear(); }
  // The notices of the messages set aside at the last log-out, oldest first.
  const std::vector<UnsentNotice>& HeldRecords() const { return heldAside_; }

  // Sub-caches of the root; null only when the root cannot build one (the steps then skip it).
  ILoginUserCache* LoginUser();
  ICacheFriend* Friends();
  IChatRecord* Chats();
  ICacheP2P* P2P();

  // ILoginUserCache::GetUserID and GetServerTime; 0 without the cache.
  int OwnId();
  int ServerTime();

  // A chat record of this system's own: isRead, fontFace empty, a new GUID, fromUid the own id and
  // the next message id; the caller fills the rest and stores it with StoreChatRecord.
  ChatMsgInfo NewChatRecord();
  void StoreChatRecord(const ChatMsgInfo& record);
  // The contact steps for `peerId` at `time`: its last chat time, the recent list, and
  // SRVNOTE_RECENT_CONTACT_UPDATED back into the request queue, posted as a number.
  void ContactSteps(uint32_t peerId, int time);
  // The same with the notification's data given as text (`Post` in place of `PostNumber`).
  void ContactStepsWithText(uint32_t peerId, int time, const std::string& peerText);

  // Which login FetchAfterLogin follows.
  enum class LoginKind {
    kFirst,    // the user interface's UIREQ_LOAD_AFTER_LOGIN after a first login
    kRelogin,  // SRVNOTE_RELOGIN_ACCEPTED after the connection was lost
  };
  // The fetches that follow a login, each login in its own order: a first login asks for the
  // bulletins (C2S_FETCH_BULLETIN), each group of the user marked and its member list
  // (C2S_FETCH_GROUP_MEMBER_LIST), the group notices (C2S_GROUP_FETCH_BULLETIN), the kept
  // one-to-one messages (C2S_FETCH_LEAVEWORD), the offline files (C2S_GET_OFFLINE_FILE); a re-login
  // for the bulletins, the offline files, the kept one-to-one messages and the group notices; both
  // then for each group's kept messages (C2S_GET_LEAVE_WORD_GROUP, the group's notify flag set
  // false). The kept messages are the login's fetches, followed to their ends (those of an earlier
  // login are forgotten); UICODE_LOGIN_FETCH_ENDED at once when none runs.
  void FetchAfterLogin(LoginKind kind);

  // The fetches of kept messages of the login.
  LoginFetches& LeaveWordFetches() { return loginFetches_; }
  // UICODE_LOGIN_FETCH_ENDED once no fetch of the login runs: after the login's requests went.
  void MaybeTellLeaveWordFetchesEnded();
  // When the fetches still running are given up were they to bring nothing more; then gives them
  // up, with UICODE_LOGIN_FETCH_ENDED naming them, once that time has come.
  uint64_t LeaveWordFetchesGiveUpMicros() const { return loginFetches_.GiveUpMicros(); }
  void MaybeGiveUpLeaveWordFetches();

  // The user's peer file offers that the peer accepted: under way from the acceptance on, before
  // any block was asked for. Kept until the transfer ends here; forgetting a key not kept does
  // nothing.
  void MarkOfferAccepted(uint32_t peerId, uint32_t channelId);
  bool IsOfferAccepted(uint32_t peerId, uint32_t channelId) const;
  void ForgetOfferAccepted(uint32_t peerId, uint32_t channelId);

 private:
  // Asks the server for the first kept one-to-one message (C2S_FETCH_LEAVEWORD) as a fetch of the
  // login; each message that comes asks for the next.
  void AskLeaveWordChats();
  // Asks the server for `groupId`'s kept messages (C2S_GET_LEAVE_WORD_GROUP) as a fetch of the
  // login, and sets the group's notify flag false (its kept messages wait for the END).
  void AskLeaveWordOfGroup(int32_t groupId);
  // Removes the record of a message of the user's by its GUID; the removal names the message
  // ("to 1002 at 2024-03-01 10:00:05") should a session's end give it up.
  void RemoveRecord(const UnsentNotice& notice);

  const SwitchLinks links_;
  IC2SConnection* connection_;
  bool mcuMgrMayExist_ = false;
  // The notices of the messages set aside at the last log-out whose records left history then,
  // oldest first; empty once they went or were told.
  std::vector<UnsentNotice> heldAside_;
  LoginFetches loginFetches_;
  // {peer, channel} of MarkOfferAccepted's offers, until their transfers end here.
  std::set<uint64_t> acceptedOffers_;
};

namespace detail {

// A new GUID text, upper-case hexadecimal, as UTF-8: "6B29FC40-CA47-1067-B31D-00DD010662DA".
std::string NewGuidUtf8();
// An identifier written as decimal text, read as an unsigned 32-bit number (strtoul semantics):
// "4294967295" -> 4294967295, "" -> 0.
uint32_t IdOf(const std::string& text);
// A fresh channel id: GetDistinctMicroseconds, distinct from every id the process handed out
// (the offers of the server's answers included), never 0.
uint32_t NewChannelId();
// UICODE_MESSAGE_NOT_SENT with the msg.sw.UnsentMessage of a record: `userId` the contact of a
// one-to-one message, `groupId` the group of a group message (the other 0).
UnsentNotice UnsentNoticeOf(const std::string& msgGuid, uint32_t userId, uint32_t groupId,
                            const std::string& text, int32_t timeClient);
// The notice with the rest of the record filled from the message's payload: the sender `ownId`,
// the type, font and pictures of a msg.ui.Message (C2S_MESSAGE) or msg.ui.MyGroupChatMessage
// (C2S_GROUP_MSG); unchanged for another command.
UnsentNotice WithRecordOf(const UnsentNotice& notice, int command, const std::string& payload,
                          int32_t ownId);

}  // namespace detail
}  // namespace velotrix
