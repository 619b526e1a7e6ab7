// ChatRoom: velotrix-host's chats and contacts: messages to a contact or a group, the lists of
// contacts, groups and recent contacts, what the user does to a contact, its head image and the
// emoticons, the unread messages a result line shows (a line that would show none is left out),
// and the unread counts of a login with what was shown since. A message typed while a login is
// under way waits for its outcome, as one typed while the connection is down waits for it.
// Session thread only, but ReadUnreadCounts (any thread): the takes from the caches and their
// counts share one lock with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host_commands.h"
#include "host_results.h"
#include "host_room.h"
#include "login_room.h"
#include "platform/mutex.h"

namespace velotrix {
class ICacheMyGroupMsg;
struct GroupMsgInfo;
}  // namespace velotrix

namespace velotrix::host {

class HostCore;

// The most kept messages of a group that one answer of the server brings: the "limit" the client
// asks for. A fetch that brought this many may have left more at the server.
inline constexpr size_t kKeptGroupAnswerLimit = 20;

class ChatRoom final : public HostRoom,
                       public ResultLookups,
                       public UnreadSource,
                       public LoginWaiter {
 public:
  // `core` outlives the room.
  explicit ChatRoom(HostCore& core) : core_(core) {}

  // send, gsend: while a login is under way the message waits for it ("queued: ..."), and its
  // checks are made once the login completes.
  void Send(const Command& command);
  void GroupSend(const Command& command);
  void ListContacts(const Command& command);
  void ListGroups(const Command& command);
  void ListRecent(const Command& command);
  // What the user does to contacts, head images and emoticons that has no reply of its own to
  // wait for.
  void Shake(const Command& command);
  void Forget(const Command& command);
  void ClearFace(const Command& command);
  void FaceReady(const Command& command);
  void FaceDrop(const Command& command);
  void MemberFace(const Command& command);
  void AddEmotion(const Command& command);
  void FetchGroupLeaveWords(const Command& command);

  // HostRoom: a new-message, group-message or kept-group-message result whose messages earlier
  // lines showed (each such result takes all that came since) tells nothing: it gets no line. Its
  // messages are taken here, for its line.
  bool FoldsLine(int code, const std::string& data) override;
  // A message that never left, and what the store gave up, are error lines. A group's kept
  // messages that filled the server's answer are followed by a line saying more may wait:
  // "  group 5001: 20 shown, more may wait (gfetch 5001)".
  void AfterShown(int code, const std::string& data) override;
  // A new session counts what it shows afresh: the counts of the one that ends go at the next
  // completed login, not now, for a count read of that session may hold their lock until the
  // history room ends the read, after this hook.
  void BeforeCachesReleased() override;
  void BeforeShown(int code, const std::string& data) override;
  // A message still waiting for a login never goes: told as not sent.
  void BeforeExit() override;

  // LoginWaiter: the messages typed meanwhile go once the login completes, in the order typed,
  // else each is told as not sent (UICODE_MESSAGE_NOT_SENT), never carried to another login.
  void OnLoginAsked() override { isLoginAwaited_ = true; }
  void OnLoginEnded(bool completed) override;

  // ResultLookups: what is taken is counted as shown since the login.
  std::vector<ShownMessage> TakeChatMessages(uint32_t senderId) override;
  std::vector<ShownMessage> TakeGroupMessages(uint32_t groupId) override;
  std::vector<ShownMessage> TakeKeptGroupMessages(uint32_t groupId) override;
  std::vector<ShownMessage> TakeSpooledGroupMessages(uint32_t groupId) override;
  // From the record of the group's download, which the Switch keeps while the login lasts.
  std::string GroupFilePath(uint32_t groupId, uint32_t channelId) override;

  // UnreadSource: under the lock of the takes. Live group messages shown since the login are
  // not counted (the caches forget them once taken, as a chat window would show them read).
  void ReadUnreadCounts(IChatRecord* chats, ICacheMyGroupMsg* groupMsgs,
                        std::map<int32_t, int32_t>* contacts,
                        std::map<int32_t, int32_t>* groups) override;

 private:
  // The line of the messages a log-out held to send after the account's next login, or of what
  // another account's login gave up of them (UICODE_HELD_FOR_NEXT_LOGIN, UICODE_HELD_GIVEN_UP).
  void TellHeld(int code, const std::string& data);
  // The line of what waits in the account's spool (UICODE_SPOOLED), or the error line of what is
  // lost (UICODE_WRITES_GIVEN_UP): counts, and received messages by sender with their time span;
  // with --verbose, a line per received message by sender and time, never its text.
  void TellUnstored(int code, const std::string& data);
  // The lines of what a login took from the spool (UICODE_SPOOL_REPLAYED); damaged records and a
  // spool that could not be used are error lines.
  void TellReplayed(const std::string& data);
  // Posts `request` with the user's id when logged in and the user, or the group, is known
  // here (RequireKnownUser, RequireGroup); else an error line of `what`.
  void PostForUser(const char* what, int request, const Command& command, bool ofGroup = false);
  // Tells of the custom head image of a command's user under `request`.
  void PostHeadImage(const char* what, int request, const Command& command);
  // Keeps a send or gsend typed while a login is under way; false when none is.
  bool MaybeHoldForLogin(const Command& command);
  // The held messages never go: each is shown as UICODE_MESSAGE_NOT_SENT.
  void TellHeldNotSent();
  // The takes from the caches that the result lines show; `keptTaken` gets how many kept
  // messages were taken.
  std::vector<ShownMessage> TakeChatFromCaches(uint32_t senderId);
  std::vector<ShownMessage> TakeGroupFromCaches(uint32_t groupId);
  std::vector<ShownMessage> TakeKeptGroupFromCaches(uint32_t groupId, size_t* keptTaken);
  std::vector<ShownMessage> TakeSpooledGroupFromCaches(uint32_t groupId);
  // A group's messages that `take` takes from the group cache, under the lock of the takes,
  // counted among the unread of the login (kept and spooled ones were unread when it began);
  // their lines. `taken` gets how many were taken.
  std::vector<ShownMessage> TakeCountedGroupFromCaches(
      uint32_t groupId,
      const std::function<void(ICacheMyGroupMsg&, int32_t, std::vector<GroupMsgInfo>*)>& take,
      size_t* taken);
  // The messages FoldsLine took for the line of result `code` about `id`, handed out once;
  // nullopt when it took none for that line.
  std::optional<std::vector<ShownMessage>> TakenForLine(int code, uint32_t id);

  HostCore& core_;
  // A login is under way: sends wait for it in heldForLogin_ (in the order typed, each with the
  // Unix time it was typed).
  bool isLoginAwaited_ = false;
  struct HeldMessage {
    Command command;
    int32_t typedAt = 0;
  };
  std::vector<HeldMessage> heldForLogin_;
  // Held across each take from the caches with its count, and across the reading of the counts:
  // a message is either still unread in the caches or counted as shown, whenever they are read.
  // Taken before the caches' own locks.
  platform::Mutex shownLock_;
  // Since the login: the messages shown per sender, and the kept group messages per group.
  std::map<int32_t, int32_t> shownFrom_ VELOTRIX_GUARDED_BY(shownLock_);
  std::map<int32_t, int32_t> keptShownIn_ VELOTRIX_GUARDED_BY(shownLock_);
  // The two maps above are of a session that ended (on the session's thread alone).
  bool shownOfEndedSession_ = false;
  // What FoldsLine took for the result being shown, until its line takes it.
  struct LineTake {
    int code = 0;
    uint32_t id = 0;
    std::vector<ShownMessage> messages;
  };
  std::optional<LineTake> lineTake_;
  // The kept messages of a group that the result being shown took: more may wait at the server
  // when they fill an answer.
  uint32_t keptGroupOfLine_ = 0;
  size_t keptTakenForLine_ = 0;
};

}  // namespace velotrix::host
