/*
 * Turns typed chat and contact commands into requests for the Switch, and the results that come
 * back into terminal lines. A command passes the checks it needs, then goes out as a serialized
 * message or a bare id. A message result goes through FoldsLine, which takes the unread messages
 * out of the caches, then a lookup that hands them to the line, then AfterShown, which prints what
 * belongs after it. The takes that are counted share shownLock_ and two count maps with
 * ReadUnreadCounts, which may run on another thread. Those maps outlive the caches of their
 * session and are cleared when the next login is accepted.
 */
#include "chat_room.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_core.h"
#include "host_results.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "public/bus_codes.h"
#include "public/number_text.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/text_helpers.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/chat_record.h"
#include "stowbase/friend_info.h"
#include "stowbase/group_records.h"
#include "stowbase/lettering.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_records.h"
#include "stowbase/settings_records.h"

namespace velotrix::host {
namespace {

// The word of a chat message's kind that a new-message line shows: empty for a plain text;
// nullopt for the kinds told by result lines of their own when they come (calls, files, shakes),
// which a new-message line would only repeat.
std::optional<std::string> NewMessageWord(int32_t msgType) {
  // TakeChatFromCaches tests the optional, not the string: an empty word still shows the message,
  // while nullopt drops it from the line.
  switch (msgType) {
    case CHATMSG_TEXT:
      return std::string();
    case CHATMSG_TEXT_TYPE1:
      return std::string("automatic reply");
    default:
      return std::nullopt;
  }
}

// A status without a word here is shown by its number, so such a contact still gets a full line in
// the lists.
std::string PresenceText(int status) {
  switch (status) {
    case kOnlineStatusOffline:
      return "offline";
    case kOnlineStatusOnline:
      return "online";
    case kOnlineStatusAway:
      return "away";
    case kOnlineStatusBusy:
      return "busy";
    case kOnlineStatusInvisible:
      return "invisible";
    default:
      return "status " + std::to_string(status);
  }
}

// A contact's group as the list shows it: strangers and the blocked by what they are, the user's
// own groups by number.
std::string ContactGroupText(int32_t groupId) {
  switch (groupId) {
    case CONTACT_GROUP_STRANGERS:
      return "stranger";
    case CONTACT_GROUP_BLOCKED:
      return "blocked";
    default:
      return "group=" + std::to_string(groupId);
  }
}

// A group message as the result lines show it: its text after its sender, and each file it
// carries by name; one that carries only files shows them alone: "1001: file \"big.bin\"".
void AppendGroupMessage(const GroupMsgInfo& message, std::vector<ShownMessage>* shown) {
  // The cast matters for ids from 2147483648 up, which are negative in a signed 32-bit field:
  // -1294967296 prints as 3000000000.
  const std::string sender = std::to_string(static_cast<uint32_t>(message.sendUserId));
  std::vector<std::string> files;
  SplitByStar(message.picPathName, files);
  // A star after the last name, as in "big.bin*", can leave an empty piece, which would show as a
  // file without a name.
  std::erase(files, std::string());
  // A message with neither text nor files still gets its sender's line, so a message that was
  // taken always shows something. One message can give several entries: "see" with "a.png*b.png*"
  // gives three. The number of entries is therefore not the number of messages.
  if (!message.msg.empty() || files.empty()) shown->push_back({"", sender + ": " + message.msg});
  for (const std::string& file : files) shown->push_back({sender + ": file", file});
}

}  // namespace

// True tells the caller to stop at once: nothing has been checked or posted yet, and OnLoginEnded
// runs the same command through Send or GroupSend again.
bool ChatRoom::MaybeHoldForLogin(const Command& command) {
  if (!isLoginAwaited_) return false;
  const bool ofGroup = command.Verb() == "gsend";
  core_.PrintLine("queued: the message to " + std::string(ofGroup ? "group " : "") +
                  std::to_string(command.id) + " waits for the login");
  // The time of typing is used if the message is told as not sent. One that does go out is stamped
  // by Send or GroupSend with the server time of that moment.
  heldForLogin_.push_back({command, static_cast<int32_t>(platform::UnixTimeSeconds())});
  return true;
}

void ChatRoom::OnLoginEnded(bool completed) {
  // Cleared before the messages are replayed: Send and GroupSend ask MaybeHoldForLogin first, and
  // with the flag still set they would hold each message again instead of posting it.
  isLoginAwaited_ = false;
  if (!completed) {
    TellHeldNotSent();
    return;
  }
  // Sent as if typed now, behind the login's own requests and before any line typed later.
  for (const HeldMessage& held : std::exchange(heldForLogin_, {})) {
    // The replay makes the full checks, so a gsend to a group that is not known fails here, after
    // the login, and not when it was typed.
    if (held.command.Verb() == "gsend") {
      GroupSend(held.command);
    } else {
      Send(held.command);
    }
  }
}

// The exchange empties the list before the first result is shown, so a later call, such as the one
// from BeforeExit, tells no message twice. The error line itself comes from AfterShown, which
// handles this code for messages the Switch gave up as well.
void ChatRoom::TellHeldNotSent() {
  for (const HeldMessage& held : std::exchange(heldForLogin_, {})) {
    msg::sw::UnsentMessage message;
    message.set_msgguid(std::string());  // never stored
    const bool ofGroup = held.command.Verb() == "gsend";
    // One of the two ids is left at 0, because AfterShown takes a group id other than 0 as the
    // sign of a group message.
    message.set_userid(ofGroup ? 0 : held.command.id);
    message.set_groupid(ofGroup ? held.command.id : 0);
    message.set_msg(held.command.text);
    message.set_timeclient(held.typedAt);
    core_.ShowResult(UICODE_MESSAGE_NOT_SENT, pb::Serialize(message));
  }
}

void ChatRoom::BeforeExit() {
  // With the flag down, a send that still arrives is no longer held for a login whose end would
  // have to release it.
  isLoginAwaited_ = false;
  TellHeldNotSent();
}

void ChatRoom::Send(const Command& command) {
  // A message sent while the connection is closed or lost waits for it (across a log-out too,
  // for this account's next login); one that never leaves is told by UICODE_MESSAGE_NOT_SENT.
  if (MaybeHoldForLogin(command)) return;
  // Asked after the hold, so that a message typed during a login is kept and judged when the login
  // has ended, not refused before.
  if (!core_.RequireLogin("send")) return;
  // This line only informs: there is no return, and the message is posted below whether the link
  // is up or down.
  if (!core_.IsLinkUp()) {
    core_.PrintLine("queued: the message to " + std::to_string(command.id) +
                    " waits for the connection");
  }
  msg::ui::Message message;
  message.set_userid(command.id);
  message.set_msg(command.text);
  CopyLettering(Lettering{}, &message);
  message.set_timeclient(core_.Caches().GetLoginUserCache()->GetServerTime());
  message.set_picname(std::string());
  message.set_messagetype(msg::ui::Message::CHATMSG_TEXT);
  core_.Post(UIREQ_SEND_MESSAGE, pb::Serialize(message));
}

void ChatRoom::GroupSend(const Command& command) {
  if (MaybeHoldForLogin(command)) return;
  // The group is looked up only when the login check has passed, so a command typed while logged
  // out fails on the login alone.
  if (!core_.RequireLogin("gsend") || !core_.RequireGroup("gsend", command.id)) return;
  if (!core_.IsLinkUp()) {
    core_.PrintLine("queued: the message to group " + std::to_string(command.id) +
                    " waits for the connection");
  }
  msg::ui::MyGroupChatMessage message;
  message.set_groupid(command.id);
  message.set_msg(command.text);
  CopyLettering(Lettering{}, &message);
  message.set_timeclient(core_.Caches().GetLoginUserCache()->GetServerTime());
  message.set_picname(std::string());
  core_.Post(UIREQ_SEND_GROUP_MESSAGE, pb::Serialize(message));
}

bool ChatRoom::FoldsLine(int code, const std::string& data) {
  // Drops what the previous result's line did not ask for, so a take lasts for one result at most
  // and cannot turn up under a later one.
  lineTake_.reset();
  keptTakenForLine_ = 0;
  // The message codes carry a bare decimal id. Other results may carry a serialized message; the
  // number read from it then goes unused, since their cases do not look at it.
  const uint32_t id = Strtoul32(data);
  LineTake take{code, id, {}};
  // Whether a line would show anything is known only by taking the messages, so the take happens
  // here, before the line exists, and is kept in lineTake_ for it.
  switch (code) {
    case UICODE_NEW_MESSAGE:
      take.messages = TakeChatFromCaches(id);
      break;
    case UICODE_GROUP_MSG:
      take.messages = TakeGroupFromCaches(id);
      break;
    case UICODE_LEAVE_WORD_GROUP_END:
      take.messages = TakeKeptGroupFromCaches(id, &keptTakenForLine_);
      keptGroupOfLine_ = id;
      break;
    case UICODE_SPOOL_GROUP_MSG:
      take.messages = TakeSpooledGroupFromCaches(id);
      break;
    case UICODE_SPOOLED:
    case UICODE_SPOOL_REPLAYED:
    case UICODE_WRITES_GIVEN_UP:
      // Told in a line of words (AfterShown), once.
      return true;
    default:
      return false;
  }
  // Worked out before the move below, after which the vector in take can no longer be relied on.
  const bool showsNothing = take.messages.empty();
  lineTake_ = std::move(take);
  return showsNothing;
}

std::optional<std::vector<ShownMessage>> ChatRoom::TakenForLine(int code, uint32_t id) {
  // Both the code and the id must match. On a mismatch the stored take stays where it is, for the
  // line it was made for.
  if (!lineTake_ || lineTake_->code != code || lineTake_->id != id) return std::nullopt;
  std::vector<ShownMessage> messages = std::move(lineTake_->messages);
  // A second request for the same line gets nullopt, and its lookup then asks the caches, which
  // hold only what has come since.
  lineTake_.reset();
  return messages;
}

void ChatRoom::AfterShown(int code, const std::string& data) {
  // The server sends at most one answer's worth of a group's kept messages per request: a full
  // one may have left more, which only another request brings.
  if (code == UICODE_LEAVE_WORD_GROUP_END) {
    // With the limit at 20, 20 messages taken give the hint and 19 do not. The count is of
    // messages, not of printed entries, so a message with three files counts once.
    if (keptTakenForLine_ >= kKeptGroupAnswerLimit) {
      const std::string group = std::to_string(keptGroupOfLine_);
      core_.PrintLine("  group " + group + ": " + std::to_string(keptTakenForLine_) +
                      " shown, more may wait (gfetch " + group + ")");
    }
    keptTakenForLine_ = 0;
    return;
  }
  if (code == UICODE_WRITES_GIVEN_UP || code == UICODE_SPOOLED) {
    TellUnstored(code, data);
    return;
  }
  if (code == UICODE_SPOOL_REPLAYED) {
    TellReplayed(data);
    return;
  }
  if (code == UICODE_HELD_FOR_NEXT_LOGIN || code == UICODE_HELD_GIVEN_UP) {
    TellHeld(code, data);
    return;
  }
  // The message's command succeeded long ago; that it never left is a failure all the same.
  if (code != UICODE_MESSAGE_NOT_SENT) return;
  msg::sw::UnsentMessage message;
  pb::Parse(data, &message);
  const std::string to = message.groupid() != 0 ? "group " + std::to_string(message.groupid())
                                                : std::to_string(message.userid());
  core_.PrintError((message.groupid() != 0 ? "gsend: " : "send: ") +
                   std::string("the message to ") + to + " " + QuoteEscaped(message.msg()) +
                   " was not sent");
}

void ChatRoom::TellHeld(int code, const std::string& data) {
  msg::sw::HeldForNextLogin held;
  pb::Parse(data, &held);
  const auto messages = [](int32_t count) {
    return std::to_string(count) + (count == 1 ? " message" : " messages");
  };
  if (code == UICODE_HELD_GIVEN_UP) {
    // Another account's: how many, nothing more.
    core_.PrintError("login: " + messages(held.unsentcount()) +
                     " that the account logged out before held for its next login were not sent");
    return;
  }
  // Held in this process alone: the next login of the account here sends them.
  int32_t total = 0;
  std::string whom;
  // One pass builds both the total and the list: 2 for user 1001 and 1 for group 5001 end as "3
  // messages to send (2 to 1001, 1 to group 5001)".
  for (const auto& recipient : held.unsent()) {
    total += recipient.count();
    whom += whom.empty() ? "" : ", ";
    whom += std::to_string(recipient.count()) + " to " +
            (recipient.groupid() != 0 ? "group " + std::to_string(recipient.groupid())
                                      : std::to_string(recipient.userid()));
  }
  core_.PrintLine(
      "held for this account's next login in this process (an exit or a kill loses "
      "them): " +
      messages(total) + " to send (" + whom + ")");
}

void ChatRoom::TellUnstored(int code, const std::string& data) {
  msg::sw::WritesGivenUp facts;
  pb::Parse(data, &facts);
  const std::string text = TerminalText(GivenUpText(facts, code == UICODE_SPOOLED));
  if (code == UICODE_SPOOLED) {
    // On disk: the account's next login, in any process, stores it first.
    const int32_t records = facts.records();
    core_.PrintLine("spool: " + std::to_string(records) +
                    (records == 1 ? " record waits" : " records wait") +
                    " for this account's next login: " + text);
  } else {
    // Lost for good: a failure of the run.
    std::string reason = facts.reason();
    // An empty reason leaves out the parentheses altogether. A given one is free text, so its
    // control characters are escaped before it reaches the terminal.
    core_.PrintError("lost, not stored" +
                     (reason.empty() ? std::string() : " (" + EscapeControls(reason) + ")") + ": " +
                     text);
  }
  if (!core_.IsVerbose()) return;
  // The names are printed as plain lines in both cases, so a loss makes one error line however
  // many messages it covers.
  const char* prefix = code == UICODE_SPOOLED ? "  spool: " : "  lost: ";
  for (const std::string& name : ReceivedNames(facts)) core_.PrintLine(prefix + name);
}

void ChatRoom::TellReplayed(const std::string& data) {
  msg::sw::SpoolReplayed replayed;
  pb::Parse(data, &replayed);
  // The three parts are independent: one result can report a problem, damaged records and replayed
  // records one after the other, errors first.
  if (replayed.has_problem()) {
    core_.PrintError("spool: " + EscapeControls(replayed.problem()));
  }
  if (replayed.lost() > 0) {
    core_.PrintError("spool: " + std::to_string(replayed.lost()) +
                     (replayed.lost() == 1 ? " damaged record is" : " damaged records are") +
                     " lost; the rest goes to the store");
  }
  // With nothing replayed, the errors above are all there is to tell. FoldsLine leaves out this
  // result's own line, so without errors the login prints nothing about the spool.
  if (replayed.records() == 0) return;
  core_.PrintLine("spool: " + std::to_string(replayed.records()) +
                  " records of earlier sessions go to the store first; " +
                  std::to_string(replayed.shown()) + " messages never shown are shown now");
}

void ChatRoom::ListContacts(const Command& /*command*/) {
  if (!core_.RequireLogin("contacts")) return;
  ICacheFriend* friends = core_.Caches().GetCacheFriend();
  if (friends == nullptr) return;
  // The map's size cannot decide the closing line: a map that holds only the user's own entry and
  // deleted contacts is not empty, yet lists nobody.
  bool listed = false;
  for (const auto& [id, user] : friends->GetFriendMap()) {
    if (user.groupId == kContactGroupSelf || user.isDeleted) continue;
    listed = true;
    core_.PrintLine("  contact " + std::to_string(static_cast<uint32_t>(id)) + " " +
                    QuoteEscaped(NameOf(user)) + " " + PresenceText(user.onlineStatus) + " " +
                    ContactGroupText(user.groupId));
  }
  if (!listed) core_.PrintLine("  (no contacts)");
}

void ChatRoom::ListGroups(const Command& /*command*/) {
  if (!core_.RequireLogin("groups")) return;
  ICacheMyGroup* groups = core_.Caches().GetCacheMyGroup();
  if (groups == nullptr) return;
  std::vector<MyGroupInfo> myGroups;
  groups->GetMyGroups(myGroups);
  for (const MyGroupInfo& group : myGroups) {
    // Declared inside the loop, so each group starts with an empty list and members= counts that
    // group alone.
    std::vector<GroupMemberInfo> members;
    groups->GetGroupMembersByName(group.groupId, members);
    core_.PrintLine("  group " + std::to_string(static_cast<uint32_t>(group.groupId)) + " " +
                    QuoteEscaped(group.groupName) + " members=" + std::to_string(members.size()));
  }
  if (myGroups.empty()) core_.PrintLine("  (no groups)");
}

void ChatRoom::ListRecent(const Command& /*command*/) {
  if (!core_.RequireLogin("recent")) return;
  ICacheFriend* friends = core_.Caches().GetCacheFriend();
  if (friends == nullptr) return;
  // The cache's order is kept and no entry is skipped, unlike in ListContacts, so the emptiness of
  // the list itself decides the last line.
  const std::vector<FriendInfo> recent = friends->GetRecentContacts();
  for (const FriendInfo& user : recent) {
    core_.PrintLine("  recent " + std::to_string(static_cast<uint32_t>(user.userId)) + " " +
                    QuoteEscaped(NameOf(user)) + " " + PresenceText(user.onlineStatus));
  }
  if (recent.empty()) core_.PrintLine("  (no recent contacts)");
}

void ChatRoom::PostForUser(const char* what, int request, const Command& command, bool ofGroup) {
  if (!core_.RequireLogin(what)) return;
  // One of the two checks runs, chosen by ofGroup, because a group's number would not be found
  // among the users, nor a user's among the groups.
  if (ofGroup ? !core_.RequireGroup(what, command.id) : !core_.RequireKnownUser(what, command.id)) {
    return;
  }
  // The body is the bare decimal id, not a serialized message as in Send or PostHeadImage; the
  // handler of each request posted here must expect that form.
  core_.Post(request, std::to_string(command.id));
}

void ChatRoom::Shake(const Command& command) { PostForUser("shake", UIREQ_SHAKE, command); }

void ChatRoom::Forget(const Command& command) {
  PostForUser("forget", UIREQ_DELETE_CONTACT_LOCAL, command);
}

void ChatRoom::ClearFace(const Command& command) {
  PostForUser("clearface", UIREQ_CLEAR_HEAD_IMAGE, command);
}

// This is the command that the hint in AfterShown names: one run brings at most one answer of kept
// messages, so a long backlog takes several.
void ChatRoom::FetchGroupLeaveWords(const Command& command) {
  PostForUser("gfetch", UIREQ_GET_LEAVE_WORD_GROUP, command, /*ofGroup=*/true);
}

// The login is the one check made here. FaceReady checks the user and the picture before it calls
// this, while FaceDrop and MemberFace pass their command on as typed.
void ChatRoom::PostHeadImage(const char* what, int request, const Command& command) {
  if (!core_.RequireLogin(what)) return;
  msg::ui::UseerImage image;
  image.set_imgmd5(command.md5);
  image.set_fileid(command.image);
  image.set_fileext(std::string());
  image.set_userface(99);  // a custom image
  image.set_userid(command.id);
  image.set_groupid(0);
  core_.Post(request, pb::Serialize(image));
}

void ChatRoom::FaceReady(const Command& command) {
  if (!core_.RequireLogin("faceready") || !core_.RequireKnownUser("faceready", command.id)) return;
  // The picture is in place only once it lies in the head-image folder under its name.
  std::string folder;
  core_.Caches().GetLoginUserCache()->GetUserHeadImageFolder(folder, std::string());
  Result<std::string> native = platform::PathText(folder).ToNative();
  // ok() is tested first, since the text may be read only when the conversion succeeded. An empty
  // folder is refused too: the picture's name alone would be looked up relative to the working
  // directory.
  if (!native.ok() || native->empty()) {
    // The folder is named after the account's number, which comes with the account's details.
    core_.PrintError(
        "faceready: the head-image folder is not known yet (it comes with the account's "
        "details: UICODE_LOCAL_USER_INFO)");
    return;
  }
  // The check above has ruled out an empty text, on which back() would be undefined. Without the
  // slash, "/data/heads" and "a.png" would join to "/data/headsa.png".
  if (native->back() != '/') *native += '/';
  if (!platform::PathExists(platform::PathText::FromNative(*native + command.image))) {
    core_.PrintError("faceready: no picture " + QuoteEscaped(command.image) + " in " +
                     QuoteEscaped(*native));
    return;
  }
  PostHeadImage("faceready", UIREQ_HEAD_IMAGE_READY, command);
}

void ChatRoom::FaceDrop(const Command& command) {
  PostHeadImage("facedrop", UIREQ_HEAD_IMAGE_PATH, command);
}

void ChatRoom::MemberFace(const Command& command) {
  PostHeadImage("memberface", UIREQ_MEMBER_HEAD_IMAGE_READY, command);
}

void ChatRoom::AddEmotion(const Command& command) {
  if (!core_.RequireLogin("emotion")) return;
  msg::ui::EmotionAdd emotion;
  emotion.set_emotionid(command.emotionId);
  emotion.set_emotiontype(command.emotionType);
  emotion.set_emotionmd5(command.md5);
  emotion.set_emotionname(command.text);
  core_.Post(UIREQ_ADD_EMOTION, pb::Serialize(emotion));
}

std::vector<ShownMessage> ChatRoom::TakeChatMessages(uint32_t senderId) {
  // The stored take comes first because the caches have already given those messages up: asking
  // them again would lose the messages from the line. With no take stored for this line, the
  // caches are asked directly.
  if (auto taken = TakenForLine(UICODE_NEW_MESSAGE, senderId)) return std::move(*taken);
  return TakeChatFromCaches(senderId);
}

std::vector<ShownMessage> ChatRoom::TakeGroupMessages(uint32_t groupId) {
  if (auto taken = TakenForLine(UICODE_GROUP_MSG, groupId)) return std::move(*taken);
  return TakeGroupFromCaches(groupId);
}

std::vector<ShownMessage> ChatRoom::TakeSpooledGroupMessages(uint32_t groupId) {
  if (auto taken = TakenForLine(UICODE_SPOOL_GROUP_MSG, groupId)) return std::move(*taken);
  return TakeSpooledGroupFromCaches(groupId);
}

std::vector<ShownMessage> ChatRoom::TakeKeptGroupMessages(uint32_t groupId) {
  if (auto taken = TakenForLine(UICODE_LEAVE_WORD_GROUP_END, groupId)) return std::move(*taken);
  // Discarded: a take made outside FoldsLine leaves keptTakenForLine_ alone, so it does not lead
  // to the hint that more may wait.
  size_t keptTaken = 0;
  return TakeKeptGroupFromCaches(groupId, &keptTaken);
}

std::string ChatRoom::GroupFilePath(uint32_t groupId, uint32_t channelId) {
  ICacheP2P* p2p = core_.Caches().GetCacheP2P();
  if (p2p == nullptr) return std::string();
  FileChannelRecord download;
  p2p->GetServerDownload(kTransferGroupFile, static_cast<int>(groupId), static_cast<int>(channelId),
                         &download);
  return download.localPath;
}

std::vector<ShownMessage> ChatRoom::TakeChatFromCaches(uint32_t senderId) {
  std::vector<ShownMessage> shown;
  // Outside the session's span the Switch may be releasing these caches: the ids alone.
  if (!core_.AreAccountCachesOpen()) return shown;
  IChatRecord* chats = core_.Caches().GetChatRecord();
  if (chats == nullptr) return shown;
  std::vector<ChatMsgInfo> messages;
  // Held from the take until the count below is updated. With 5 unread texts from one sender, a
  // count read between the two steps would find 0; under the lock it finds 5 unread before, or 5
  // shown after.
  platform::MutexLock guard(&shownLock_);
  chats->TakeUnreadMessages(static_cast<int32_t>(senderId), messages);
  // Everything taken counts as read: the calls, files and shakes were seen in their own lines.
  for (const ChatMsgInfo& message : messages) {
    if (std::optional<std::string> word = NewMessageWord(message.msgType)) {
      shown.push_back({*word, message.msg});
    }
  }
  const auto sender = static_cast<int32_t>(senderId);
  // What was shown is counted, not what was taken: 3 texts and a shake add 3, and the shake leaves
  // the unread count for good. The test keeps operator[] from creating an entry of 0.
  if (!shown.empty()) shownFrom_[sender] += static_cast<int32_t>(shown.size());
  return shown;
}

std::vector<ShownMessage> ChatRoom::TakeGroupFromCaches(uint32_t groupId) {
  std::vector<ShownMessage> shown;
  if (!core_.AreAccountCachesOpen()) return shown;
  ICacheMyGroupMsg* groupMsgs = core_.Caches().GetCacheMyGroupMsg();
  if (groupMsgs == nullptr) return shown;
  std::vector<GroupMsgInfo> messages;
  // Not counted as shown: no lock.
  groupMsgs->TakeUnreadGroupMessages1(static_cast<int32_t>(groupId), messages);
  for (const GroupMsgInfo& message : messages) AppendGroupMessage(message, &shown);
  return shown;
}

std::vector<ShownMessage> ChatRoom::TakeCountedGroupFromCaches(
    uint32_t groupId,
    const std::function<void(ICacheMyGroupMsg&, int32_t, std::vector<GroupMsgInfo>*)>& take,
    size_t* taken) {
  std::vector<ShownMessage> shown;
  *taken = 0;
  // The count is already 0 here, so the early returns leave the caller a defined value.
  if (!core_.AreAccountCachesOpen()) return shown;
  ICacheMyGroupMsg* groupMsgs = core_.Caches().GetCacheMyGroupMsg();
  if (groupMsgs == nullptr) return shown;
  const auto id = static_cast<int32_t>(groupId);
  std::vector<GroupMsgInfo> messages;
  {
    // The block ends the lock once the messages are taken and counted. Building the lines needs
    // only the local list, so a thread that reads the counts does not wait for it.
    platform::MutexLock guard(&shownLock_);
    take(*groupMsgs, id, &messages);
    // Counts messages, unlike TakeChatFromCaches, which counts shown entries: here a text with two
    // files gives three entries but is one unread message.
    if (!messages.empty()) keptShownIn_[id] += static_cast<int32_t>(messages.size());
  }
  *taken = messages.size();
  for (const GroupMsgInfo& message : messages) AppendGroupMessage(message, &shown);
  return shown;
}

std::vector<ShownMessage> ChatRoom::TakeKeptGroupFromCaches(uint32_t groupId, size_t* keptTaken) {
  return TakeCountedGroupFromCaches(
      groupId,
      [](ICacheMyGroupMsg& groupMsgs, int32_t id, std::vector<GroupMsgInfo>* messages) {
        // The caches hand them out 20 at a time. A portion that brings nothing ends it too:
        // another request of the group runs, and its kept messages wait for its own end.
        for (;;) {
          std::vector<GroupMsgInfo> portion;
          // Nonzero means that more remain: 45 kept messages come as 20, 20 and 5, and the third
          // call ends the loop. An empty portion has to end it as well, or the loop could spin
          // while shownLock_ is held.
          const bool more = groupMsgs.TakeUnreadGroupMessages2(id, portion) != 0;
          messages->insert(messages->end(), portion.begin(), portion.end());
          if (!more || portion.empty()) break;
        }
      },
      keptTaken);
}

std::vector<ShownMessage> ChatRoom::TakeSpooledGroupFromCaches(uint32_t groupId) {
  // Required by the shared helper and then dropped: the hint about more messages concerns the
  // server's answers, not the spool.
  size_t taken = 0;
  return TakeCountedGroupFromCaches(
      groupId,
      [](ICacheMyGroupMsg& groupMsgs, int32_t id, std::vector<GroupMsgInfo>* messages) {
        groupMsgs.TakeSpooledGroupMessages(id, *messages);
      },
      &taken);
}

void ChatRoom::ReadUnreadCounts(IChatRecord* chats, ICacheMyGroupMsg* groupMsgs,
                                std::map<int32_t, int32_t>* contacts,
                                std::map<int32_t, int32_t>* groups) {
  // One lock spans the caches' counts and both maps, so the sums below belong to a single moment.
  platform::MutexLock guard(&shownLock_);
  // A null cache adds nothing of its own; what was shown since the login is still added below.
  if (chats != nullptr) chats->GetUnreadCounts(*contacts);
  if (groupMsgs != nullptr) groupMsgs->GetUnreadGroupCounts(*groups);
  // operator[] starts a missing sender at 0: 2 still unread and 3 shown give 5, and a sender whose
  // messages were all shown, 3 of them, still appears with 3.
  for (const auto& [userId, count] : shownFrom_) (*contacts)[userId] += count;
  for (const auto& [groupId, count] : keptShownIn_) (*groups)[groupId] += count;
}

void ChatRoom::BeforeCachesReleased() { shownOfEndedSession_ = true; }

void ChatRoom::BeforeShown(int code, const std::string& data) {
  // A refused login leaves the mark set, so the old counts go at the first one accepted. A login
  // state that comes again within the same session finds no mark and keeps the counts.
  if (code != UICODE_LOGIN_STATE || IsRefusal(code, data) || !shownOfEndedSession_) return;
  // Every read of the ended session is over: the history room ended them before the release.
  shownOfEndedSession_ = false;
  platform::MutexLock guard(&shownLock_);
  shownFrom_.clear();
  keptShownIn_.clear();
}

}  // namespace velotrix::host
