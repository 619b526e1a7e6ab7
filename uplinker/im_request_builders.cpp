// Request builders of the "IM" family without peer signalling: login and account association,
// user settings, contacts, contact groups, strangers and blocked users, the own profile, chat
// messages, offline messages, bulletins and offline files.
#include <algorithm>

#include "public/pbGenerated/msg.ui.pb.h"
#include "public/string_conversion.h"
#include "request_builders.h"
#include "uplinker/c2s_commands.h"

namespace velotrix::detail {
namespace {

// Used by FinishIm and also directly by BuildGetOfflineFile, which chooses its "src" itself.
constexpr const char* kIm = "IM";

// The white-space classes of the wide-character test: the C controls, the space, and Unicode's
// spaces and line separators.
bool IsWideSpace(char16_t c) {
  // All listed characters fit in one UTF-16 unit and none is a surrogate, so testing unit by unit
  // is enough. The range in the U+2000 block ends at U+200A: a zero-width space, U+200B, does not
  // count as white space.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// True when the UTF-8 text is empty or holds white space only.
bool IsBlank(const std::string& utf8) {
  // The text is widened first because the wider spaces take several bytes in UTF-8: U+3000 is E3
  // 80 80, and no single byte of it could be recognised by IsWideSpace.
  const std::u16string wide = Utf8ToUnicode(utf8);
  // all_of is true for an empty range, which is what makes empty text count as blank without a
  // separate test.
  return std::all_of(wide.begin(), wide.end(), IsWideSpace);
}

// Sets the two keys that name family and command. Builders here end with it, apart from
// BuildGetOfflineFile, whose "src" depends on the payload.
void FinishIm(C2SPacket& packet, const char* cmd) {
  packet.SetSrc(kIm);
  packet.SetCmd(cmd);
}

// "fromuid" and "touid" own, nothing else.
void OwnPairOnlyIm(const RequestContext& context, C2SPacket& packet, const char* cmd) {
  // Takes no payload, so anything the caller supplied with such a command is ignored.
  SetOwnPair(packet, context.OwnUserId());
  FinishIm(packet, cmd);
}

// "fromuid" and "touid" own, and the payload as the text of `key`.
void OwnPairAndText(const RequestContext& context, C2SPacket& packet, const char* cmd,
                    const char* key, const std::string& payload) {
  // The payload is neither parsed nor converted, so even an id is sent as text: the payload
  // "12345" under "userid" goes out as a string, whereas BuildUpdateFriendGroup sends that key as
  // an unsigned number.
  SetOwnPair(packet, context.OwnUserId());
  packet.SetString(key, payload);
  FinishIm(packet, cmd);
}

// "fromuid" own, "touid" the payload as it stands.
void ToPayloadUser(const RequestContext& context, C2SPacket& packet, const char* cmd,
                   const std::string& payload) {
  // SetOwnPair does not fit, as the two ids differ. "touid" is written as text, without a number
  // conversion or a Low32 cut, so the caller must pass exactly the id's digits.
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetString("touid", payload);
  FinishIm(packet, cmd);
}

// Takes no context: the account is identified by the payload's name, password and domain, and
// neither "fromuid" nor "touid" is set.
void BuildLogin(C2SPacket& packet, const std::string& payload) {
  const auto login = ParsePayload<msg::ui::Login>(payload);
  packet.SetString("username", login.username());
  packet.SetString("userpass", login.userpass());
  packet.SetString("domain", login.domain());
  packet.SetInt("version", 0);
  packet.SetInt("logintype", 0);
  packet.SetString("internalversion", login.internalversion());
  // Zero marks the ordinary login; BuildLoginIgnoreAssociation sends 1 under the same "cmd".
  packet.SetInt("ignored", 0);
  packet.SetInt("status", login.status());
  FinishIm(packet, "LOGIN");
}

// Also goes out as LOGIN, so the flags set below are what separate it from BuildLogin. It has no
// "logintype", and its "internalversion" is the number 0 instead of the text from the payload.
void BuildLoginIgnoreAssociation(C2SPacket& packet, const std::string& payload) {
  const auto login = ParsePayload<msg::ui::Login>(payload);
  packet.SetString("username", login.username());
  packet.SetString("userpass", login.userpass());
  packet.SetString("domain", login.domain());
  packet.SetInt("version", 0);
  packet.SetInt("internalversion", 0);
  packet.SetInt("ignored", 1);
  // Sent in this variant only; BuildLogin leaves the key out altogether.
  packet.SetInt("ignoredassociation", 1);
  packet.SetInt("status", login.status());
  FinishIm(packet, "LOGIN");
}

void BuildSetUserSettings(const RequestContext& context, C2SPacket& packet,
                          const std::string& payload) {
  const auto settings = ParsePayload<msg::ui::UserServerSet>(payload);
  SetOwnPair(packet, context.OwnUserId());
  // The on/off settings arrive as numbers and are reduced to booleans: 0 gives false, and any
  // other value, 2 for instance, gives true. The two validation rules and the roaming time stay
  // numbers, since their exact value has to reach the packet.
  packet.SetBool("allowstrangerchat", settings.allowstrangerchat() != 0);
  packet.SetBool("roamingchatting", settings.roamingchatting() != 0);
  packet.SetUInt("roamingchattingtime", static_cast<uint32_t>(settings.roamingchattingtime()));
  packet.SetInt("groupvalidationrule", settings.groupvalidationrule());
  packet.SetInt("validationrule", settings.validationrule());
  packet.SetBool("headpic", settings.headpic() != 0);
  packet.SetBool("showonlineuser", settings.showonlineuser() != 0);
  packet.SetBool("groupheadpic", settings.groupheadpic() != 0);
  packet.SetBool("recentheadpic", settings.recentheadpic() != 0);
  packet.SetBool("recentshowonlineuser", settings.recentshowonlineuser() != 0);
  FinishIm(packet, "SET_USERSETTINGS");
}

// Has two forms, chosen by whether the payload is empty. With own id 7, an empty payload gives
// "fromuid" 7, "touid" "0" and "src" "IM"; the payload "42" gives "fromuid" 7, "touid" 7,
// "groupid" "42" and "src" "GROUP".
void BuildGetOfflineFile(const RequestContext& context, C2SPacket& packet,
                         const std::string& payload) {
  packet.SetUInt("fromuid", context.OwnUserId());
  if (payload.empty()) {
    // Written as the text "0", while the group form below writes "touid" as a number.
    packet.SetString("touid", "0");
    packet.SetSrc(kIm);
  } else {
    packet.SetUInt("touid", context.OwnUserId());
    packet.SetString("groupid", payload);
    // The command is dispatched by the IM builders, yet this form belongs to the GROUP family on
    // the wire. That is why FinishIm cannot be used: it would overwrite "src".
    packet.SetSrc("GROUP");
  }
  packet.SetCmd("GET_OFFLINE_FILE");
}

void BuildAddFriend(const RequestContext& context, C2SPacket& packet, const std::string& payload) {
  // UserGroup is the shared input for adding, agreeing to, accepting, rejecting and moving a
  // contact. Each builder picks and names its fields differently, so a change to that message
  // touches all five.
  const auto request = ParsePayload<msg::ui::UserGroup>(payload);
  packet.SetUInt("touid", Low32(request.userid()));
  packet.SetString("message", request.message());
  packet.SetInt("groupid", request.groupid());
  packet.SetUInt("fromuid", context.OwnUserId());
  FinishIm(packet, "ADD_FRIEND");
}

void BuildAddFriendAgree(const RequestContext& context, C2SPacket& packet,
                         const std::string& payload) {
  const auto request = ParsePayload<msg::ui::UserGroup>(payload);
  packet.SetUInt("touid", Low32(request.userid()));
  packet.SetInt("mygroupid", request.groupid());
  // The message field is reused here: it holds the friend's group id as text, not words to the
  // user. A payload with groupid 3 and message "5" gives "mygroupid" 3 and "friendgroupid" "5".
  packet.SetString("friendgroupid", request.message());
  packet.SetUInt("fromuid", context.OwnUserId());
  FinishIm(packet, "ADD_FRIEND_AGREE");
}

void BuildUpdateFriendGroup(const RequestContext& context, C2SPacket& packet,
                            const std::string& payload) {
  const auto request = ParsePayload<msg::ui::UserGroup>(payload);
  // The own pair fills "touid", so the contact being moved is named by "userid" alone. The message
  // field of UserGroup is not sent.
  SetOwnPair(packet, context.OwnUserId());
  packet.SetUInt("userid", Low32(request.userid()));
  packet.SetInt("groupid", request.groupid());
  FinishIm(packet, "UPDATE_FRIEND_GROUP");
}

void BuildUpdateNickName(const RequestContext& context, C2SPacket& packet,
                         const std::string& payload) {
  // "touid" is the contact whose nickname changes, not the own id. The blank test below covers
  // more than ASCII, so a nickname made of U+3000 alone is also sent as an empty string.
  const auto request = ParsePayload<msg::ui::UpdateUserName>(payload);
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetUInt("touid", Low32(request.userid()));
  // A blank nickname goes out empty; any other goes out as it stands, blanks included.
  packet.SetString("nickname", IsBlank(request.nickname()) ? std::string() : request.nickname());
  FinishIm(packet, "UPDATE_NICK_NAME");
}

// Shares the "cmd" GET_USERINFO with the C2S_GET_USERINFO row of kOwnPairCommands. That one sends
// "userid"; this one sends "domain" and "domainuserid" instead, and the keys are the only
// difference between the two frames.
void BuildGetUserInfoByDomain(const RequestContext& context, C2SPacket& packet,
                              const std::string& payload) {
  const auto domain = ParsePayload<msg::ui::DomainInfo>(payload);
  SetOwnPair(packet, context.OwnUserId());
  packet.SetString("domain", domain.domain());
  packet.SetString("domainuserid", domain.domainuserid());
  FinishIm(packet, "GET_USERINFO");
}

// Unlike BuildAddFriendAgree, this keeps groupid and message under their own names, so the message
// field is sent as plain message text here.
void BuildAcceptFriend(const RequestContext& context, C2SPacket& packet,
                       const std::string& payload) {
  const auto request = ParsePayload<msg::ui::UserGroup>(payload);
  packet.SetUInt("touid", Low32(request.userid()));
  packet.SetInt("groupid", request.groupid());
  packet.SetString("message", request.message());
  packet.SetUInt("fromuid", context.OwnUserId());
  FinishIm(packet, "ACCEPT_FRIEND");
}

// The group id that UserGroup can carry is not used for a rejection.
void BuildRejectFriend(const RequestContext& context, C2SPacket& packet,
                       const std::string& payload) {
  const auto request = ParsePayload<msg::ui::UserGroup>(payload);
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetUInt("touid", Low32(request.userid()));
  packet.SetString("message", request.message());
  FinishIm(packet, "REJECT_FRIEND");
}

// Needs no context, as the frame carries no user ids. The order of the two accounts in the payload
// matters: the first goes to the "unreg" keys and the second to the "binding" keys, so swapping
// them reverses their roles.
void BuildAccountAss(C2SPacket& packet, const std::string& payload) {
  const auto accounts = ParsePayload<msg::ui::AccountAssociate>(payload);
  packet.SetString("unregusername", accounts.username1());
  packet.SetString("unregpass", accounts.password1());
  packet.SetString("unregdomain", accounts.domain1());
  packet.SetString("bindingusername", accounts.username2());
  packet.SetString("bindingpass", accounts.password2());
  packet.SetString("bindingdomain", accounts.domain2());
  FinishIm(packet, "ACCOUNT_ASS");
}

// Reads the same message as BuildAccountAss but keeps the numbered key names and adds the own
// pair. The two commands are separate, and their "cmd" texts differ only in word order, which
// makes them easy to confuse.
void BuildAssAccount(const RequestContext& context, C2SPacket& packet, const std::string& payload) {
  const auto accounts = ParsePayload<msg::ui::AccountAssociate>(payload);
  packet.SetString("username1", accounts.username1());
  packet.SetString("password1", accounts.password1());
  packet.SetString("domain1", accounts.domain1());
  packet.SetString("username2", accounts.username2());
  packet.SetString("password2", accounts.password2());
  packet.SetString("domain2", accounts.domain2());
  SetOwnPair(packet, context.OwnUserId());
  FinishIm(packet, "ASS_ACCOUNT");
}

// The user is described by domain, domain user id and name; no numeric id for that user is sent,
// and "touid" is the own id.
void BuildAddNotActiveUser(const RequestContext& context, C2SPacket& packet,
                           const std::string& payload) {
  const auto active = ParsePayload<msg::ui::AddDomainActive>(payload);
  SetOwnPair(packet, context.OwnUserId());
  packet.SetString("domain", active.domain());
  packet.SetString("domainuserid", active.domainuserid());
  packet.SetString("username", active.username());
  FinishIm(packet, "ADD_NOTACTIVEUSER");
}

void BuildUpdateGroup(const RequestContext& context, C2SPacket& packet,
                      const std::string& payload) {
  const auto group = ParsePayload<msg::ui::Group>(payload);
  // Only "fromuid" is set, without a "touid", so SetOwnPair would add a key that this frame does
  // not carry.
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetInt("groupid", group.groupid());
  packet.SetString("groupname", group.groupname());
  FinishIm(packet, "UPDATE_GROUP");
}

void BuildSetInfo(const RequestContext& context, C2SPacket& packet, const std::string& payload) {
  const auto info = ParsePayload<msg::ui::UpdateUserInfo>(payload);
  // The id comes from SelfInfoUserId, not from OwnUserId as in the other builders that take a
  // context. It is read once, so "fromuid", "touid" and "userid" are sure to agree within one
  // packet.
  const uint32_t self = context.SelfInfoUserId();
  SetOwnPair(packet, self);
  packet.SetString("nickname", info.nickname());
  packet.SetString("theme", info.theme());
  packet.SetInt("userface", info.userface());
  packet.SetUInt("userid", self);
  FinishIm(packet, "SET_INFO");
}

void BuildSetUserFace(C2SPacket& packet, const std::string& payload) {
  const auto image = ParsePayload<msg::ui::UseerImage>(payload);
  // Both ids of the pair come from the payload, as this builder gets no context. The caller must
  // therefore put the own id into the message itself.
  SetOwnPair(packet, Low32(image.userid()));
  packet.SetString("imgmd5", image.imgmd5());
  packet.SetString("fileid", image.fileid());
  packet.SetString("fileext", image.fileext());
  packet.SetInt("userface", image.userface());
  FinishIm(packet, "SET_USERFACE");
}

// Here "touid" is the other user. The layout is otherwise close to BuildGroupMsg, with
// "messagetype" added and "groupid" left out; a new text or font field probably concerns both
// builders.
void BuildMessage(const RequestContext& context, C2SPacket& packet, const std::string& payload) {
  const auto message = ParsePayload<msg::ui::Message>(payload);
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetUInt("touid", Low32(message.userid()));
  packet.SetString("msg", message.msg());
  packet.SetString("fontface", message.fontface());
  packet.SetInt("fontsize", message.fontsize());
  packet.SetInt("fontcolor", message.fontcolor());
  packet.SetInt("fontflag", message.fontflag());
  packet.SetInt("piccount", message.piccount());
  packet.SetString("picname", message.picname());
  packet.SetUInt("timeclient", static_cast<uint32_t>(message.timeclient()));
  packet.SetInt("messagetype", message.messagetype());
  // A constant, not the recipient; the recipient is in "touid".
  packet.SetInt("to", 0);
  FinishIm(packet, "MESSAGE");
}

void BuildUpdateUserStatus(const RequestContext& context, C2SPacket& packet,
                           const std::string& payload) {
  SetOwnPair(packet, context.OwnUserId());
  // The payload is read as a number by PayloadNumber and not parsed as a message. It is written as
  // a signed value, unlike the ids that go through PayloadId.
  packet.SetInt("status", PayloadNumber(payload));
  FinishIm(packet, "UPDATE_USER_STATUS");
}

void BuildMessageReply(const RequestContext& context, C2SPacket& packet,
                       const std::string& payload) {
  SetOwnPair(packet, context.OwnUserId());
  // Identifies the message by its id only; the user who sent it is not named, because "touid" is
  // the own id.
  packet.SetUInt("messageid", PayloadId(payload));
  FinishIm(packet, "MESSAGE_REPLY");
}

// The commands that carry "fromuid" and "touid" own and, when `key` names one, the payload as
// that key's text.
struct OwnPairCommand {
  int command;      // C2S_ index
  const char* cmd;  // the frame's "cmd"
  const char* key;  // null: no payload sent
};

// A command belongs here when its payload can be sent unchanged as the text of one key, or when it
// has none. Such a command needs just a row and no switch case. The "cmd" texts need not be unique
// across families: ADD_GROUP here carries a contact group's name, while the GROUP builders use the
// same text with other keys.
constexpr OwnPairCommand kOwnPairCommands[] = {
    {C2S_LOGOUT, "LOGOUT", nullptr},
    {C2S_GET_USERSETTINGS, "GET_USERSETTINGS", nullptr},
    {C2S_FETCH_GROUP_LIST, "FETCH_GROUP_LIST", nullptr},
    {C2S_FETCH_FRIEND_LIST, "FETCH_FRIEND_LIST", nullptr},
    {C2S_FETCH_RECENT_LIST, "FETCH_RECENT_LIST", nullptr},
    {C2S_FETCH_BULLETIN, "FETCH_BULLETIN", nullptr},
    {C2S_FETCH_LEAVEWORD, "FETCH_LEAVEWORD", nullptr},
    {C2S_GET_MEMBER_LEVEL, "GET_MEMBER_LEVEL", nullptr},
    {C2S_ADD_FRIEND_CHECK, "ADD_FRIEND_CHECK", "userid"},
    {C2S_DELETE_BADUSER, "DELETE_BADUSER", "userid"},
    {C2S_ADD_BADUSER, "ADD_BADUSER", "userid"},
    {C2S_STRANGER_TO_BADUSER, "STRANGER_TO_BADUSER", "userid"},
    {C2S_BADUSER_TO_STRANGER, "BADUSER_TO_STRANGER", "userid"},
    {C2S_GET_USERINFO, "GET_USERINFO", "userid"},
    {C2S_DEL_RECENT_USER, "DEL_RECENT_USER", "userid"},
    {C2S_ADD_GROUP, "ADD_GROUP", "groupname"},
    {C2S_DELETE_GROUP, "DELETE_GROUP", "groupid"},
    {C2S_SET_THEME, "SET_THEME", "theme"},
};

// Builds `command` when it is one of kOwnPairCommands; false otherwise.
bool MaybeBuildOwnPairCommand(const RequestContext& context, C2SPacket& packet, int command,
                              const std::string& payload) {
  // A linear search in which the first match wins, so a second row for the same command would have
  // no effect.
  for (const OwnPairCommand& entry : kOwnPairCommands) {
    if (entry.command != command) continue;
    // The null key has to be sorted out before the call below, which passes the key on as the name
    // of a packet field.
    if (entry.key == nullptr) {
      OwnPairOnlyIm(context, packet, entry.cmd);
    } else {
      OwnPairAndText(context, packet, entry.cmd, entry.key, payload);
    }
    return true;
  }
  // Nothing has been set on the packet by now, so BuildImRequest can go on to its switch with it.
  return false;
}

}  // namespace

// Returns true when the command belongs to the IM family and false otherwise, in which case the
// packet is left as it was. It does not report whether the payload's content made sense.
bool BuildImRequest(const RequestContext& context, C2SPacket& packet, int command,
                    const std::string& payload) {
  // The table is consulted first, so a switch case added for a command that also has a row there
  // would never be reached.
  if (MaybeBuildOwnPairCommand(context, packet, command, payload)) return true;
  switch (command) {
    case C2S_LOGIN:
      BuildLogin(packet, payload);
      return true;
    case C2S_SET_USERSETTINGS:
      BuildSetUserSettings(context, packet, payload);
      return true;
    case C2S_GET_OFFLINE_FILE:
      BuildGetOfflineFile(context, packet, payload);
      return true;
    case C2S_ADD_FRIEND:
      BuildAddFriend(context, packet, payload);
      return true;
    case C2S_ADD_FRIEND_AGREE:
      BuildAddFriendAgree(context, packet, payload);
      return true;
    // Payload is the contact's id as plain text, not a UserGroup message as for the neighbouring
    // contact commands.
    case C2S_DELETE_FRIEND:
      ToPayloadUser(context, packet, "DELETE_FRIEND", payload);
      return true;
    case C2S_UPDATE_FRIEND_GROUP:
      BuildUpdateFriendGroup(context, packet, payload);
      return true;
    case C2S_DELETE_FRIEND_STRANGER:
      ToPayloadUser(context, packet, "DELETE_FRIEND_STRANGER", payload);
      return true;
    case C2S_UPDATE_NICK_NAME:
      BuildUpdateNickName(context, packet, payload);
      return true;
    case C2S_GET_USERINFO_BY_DOMAIN:
      BuildGetUserInfoByDomain(context, packet, payload);
      return true;
    case C2S_ACCEPT_FRIEND:
      BuildAcceptFriend(context, packet, payload);
      return true;
    case C2S_REJECT_FRIEND:
      BuildRejectFriend(context, packet, payload);
      return true;
    // Has its own command index although the frame's "cmd" is LOGIN, so the "cmd" alone does not
    // lead back to the command that was requested.
    case C2S_LOGIN_IGNORE_ASSOCIATION:
      BuildLoginIgnoreAssociation(packet, payload);
      return true;
    case C2S_ACCOUNT_ASS:
      BuildAccountAss(packet, payload);
      return true;
    case C2S_ASS_ACCOUNT:
      BuildAssAccount(context, packet, payload);
      return true;
    case C2S_ADD_NOTACTIVEUSER:
      BuildAddNotActiveUser(context, packet, payload);
      return true;
    case C2S_UPDATE_GROUP:
      BuildUpdateGroup(context, packet, payload);
      return true;
    case C2S_UPDATE_USER_STATUS:
      BuildUpdateUserStatus(context, packet, payload);
      return true;
    case C2S_SET_INFO:
      BuildSetInfo(context, packet, payload);
      return true;
    // Passes no context, as the user id is read from the payload.
    case C2S_SET_USERFACE:
      BuildSetUserFace(packet, payload);
      return true;
    case C2S_MESSAGE:
      BuildMessage(context, packet, payload);
      return true;
    case C2S_MESSAGE_REPLY:
      BuildMessageReply(context, packet, payload);
      return true;
    // Reached when neither the table nor a case knows the command, for instance one of the GROUP
    // family.
    default:
      return false;
  }
}

}  // namespace velotrix::detail
