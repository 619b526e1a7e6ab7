// Request builders of the "GROUP" family (my groups): lists, information and members, group
// messages and their offline store, joining and leaving, creating, changing and deleting groups,
// members and managers, nicknames in a group and group bulletins.
#include "public/pbGenerated/msg.ui.pb.h"
#include "request_builders.h"
#include "uplinker/c2s_commands.h"

namespace velotrix::detail {
namespace {

// Closing step of the builders in this file. The "src" value matters because several "cmd" texts
// also exist in the IM family: FETCH_GROUP_LIST and FETCH_BULLETIN carry nothing but the own pair
// in both, so "src" is the only thing that tells those frames apart.
void FinishGroup(C2SPacket& packet, const char* cmd) {
  packet.SetSrc("GROUP");
  packet.SetCmd(cmd);
}

// Takes no payload parameter, so whatever the caller passed along with such a command is dropped.
void OwnPairOnlyGroup(const RequestContext& context, C2SPacket& packet, const char* cmd) {
  SetOwnPair(packet, context.OwnUserId());
  FinishGroup(packet, cmd);
}

// Own pair and "groupid" from field 1 of a message that names one group.
template <typename M>
void OwnPairAndGroup(const RequestContext& context, C2SPacket& packet, const char* cmd,
                     const std::string& payload) {
  // M needs no more than a groupid() accessor. One message type can serve several commands:
  // MyGroupDel is used for both EXIT_GROUP and DELETE_GROUP, so the `cmd` argument alone decides
  // between leaving a group and deleting it.
  const auto request = ParsePayload<M>(payload);
  SetOwnPair(packet, context.OwnUserId());
  packet.SetUInt("groupid", Low32(request.groupid()));
  FinishGroup(packet, cmd);
}

// A group message is addressed by "groupid"; "touid" is the sender's own id, set by SetOwnPair.
// This differs from BuildMessage in the IM family, where "touid" names the other user and no group
// is sent.
void BuildGroupMsg(const RequestContext& context, C2SPacket& packet, const std::string& payload) {
  const auto message = ParsePayload<msg::ui::MyGroupChatMessage>(payload);
  SetOwnPair(packet, context.OwnUserId());
  packet.SetUInt("groupid", Low32(message.groupid()));
  packet.SetString("msg", message.msg());
  packet.SetString("fontface", message.fontface());
  packet.SetInt("fontsize", message.fontsize());
  packet.SetInt("fontcolor", message.fontcolor());
  packet.SetInt("fontflag", message.fontflag());
  packet.SetInt("piccount", message.piccount());
  packet.SetString("picname", message.picname());
  // The cast keeps the low 32 bits, so a negative time would wrap to a large unsigned number: -1
  // becomes 4294967295.
  packet.SetUInt("timeclient", static_cast<uint32_t>(message.timeclient()));
  // A constant that does not come from the message; the IM chat message sends the same key with
  // the same value.
  packet.SetInt("to", 0);
  FinishGroup(packet, "GROUP_MSG");
}

void BuildGetGroupInfoByNum(const RequestContext& context, C2SPacket& packet,
                            const std::string& payload) {
  // Field 1 holds the group's public number here, not its id.
  const auto request = ParsePayload<msg::ui::MyGroupGetGroupItem>(payload);
  SetOwnPair(packet, context.OwnUserId());
  // Shares its "cmd" with the lookup by id, so the keys must show which lookup is meant. A payload
  // with 12345 in field 1 gives "groupid" 0 and "groupnum" 12345 here, while C2S_GET_GROUP_INFO
  // sends "groupid" 12345 and no "groupnum".
  packet.SetUInt("groupid", 0);
  packet.SetUInt("groupnum", Low32(request.groupid()));
  FinishGroup(packet, "GET_GROUP_INFO");
}

// SetOwnPair would be wrong here: "touid" is taken from the request, and only "fromuid" is the own
// id.
void BuildApplyJoin(const RequestContext& context, C2SPacket& packet, const std::string& payload) {
  const auto request = ParsePayload<msg::ui::MyGroupApplyJoin>(payload);
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetUInt("touid", Low32(request.touid()));
  packet.SetUInt("groupid", Low32(request.groupid()));
  packet.SetString("groupcreator", request.groupcreator());
  packet.SetString("groupname", request.groupname());
  packet.SetString("msg", request.msg());
  FinishGroup(packet, "APPLY_JOIN_GROUP");
}

void BuildApplyJoinValidation(const RequestContext& context, C2SPacket& packet,
                              const std::string& payload) {
  // Uses the same "cmd" as BuildApplyJoin. The frame differs by the added "validation" key and by
  // leaving out "groupcreator" and "groupname", so a change to one builder should be checked
  // against the other.
  const auto request = ParsePayload<msg::ui::MyGroupApplyJoinValidation>(payload);
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetUInt("touid", Low32(request.touid()));
  packet.SetUInt("groupid", Low32(request.groupid()));
  packet.SetString("msg", request.msg());
  // Fixed at 1 and not read from the payload; BuildApplyJoin does not set this key at all.
  packet.SetUInt("validation", 1);
  FinishGroup(packet, "APPLY_JOIN_GROUP");
}

// Accepting and rejecting an application share one layout.
template <typename M>
void BuildJoinAnswer(const RequestContext& context, C2SPacket& packet, const char* cmd,
                     const std::string& payload) {
  // M must offer touid(), groupid(), username() and msg(). Since both answers fill the same keys,
  // the decision itself travels in `cmd` only, and the message type and `cmd` have to be paired
  // correctly at the call.
  const auto answer = ParsePayload<M>(payload);
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetUInt("touid", Low32(answer.touid()));
  packet.SetUInt("groupid", Low32(answer.groupid()));
  packet.SetString("username", answer.username());
  packet.SetString("msg", answer.msg());
  FinishGroup(packet, cmd);
}

// Sends no "groupid", unlike the builders that change an existing group. "groupvalidation" is
// written as a signed number here, whereas BuildModifyGroup writes the same key as an unsigned
// one.
void BuildAddGroup(const RequestContext& context, C2SPacket& packet, const std::string& payload) {
  const auto group = ParsePayload<msg::ui::MyGroupAdd>(payload);
  SetOwnPair(packet, context.OwnUserId());
  packet.SetString("groupname", group.groupname());
  packet.SetString("grouptype", group.grouptype());
  packet.SetString("groupbulletin", group.groupbulletin());
  packet.SetInt("groupvalidation", group.groupvalidation());
  FinishGroup(packet, "ADD_GROUP");
}

void BuildAddGroupMember(const RequestContext& context, C2SPacket& packet,
                         const std::string& payload) {
  // The request names two users: "touid" and "userid" are filled from separate fields and need not
  // be equal, so they must not be swapped or merged.
  const auto request = ParsePayload<msg::ui::MyGroupAddGroupMember>(payload);
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetUInt("touid", Low32(request.touid()));
  packet.SetUInt("userid", Low32(request.userid()));
  packet.SetUInt("groupid", Low32(request.groupid()));
  packet.SetString("membertype", request.membertype());
  FinishGroup(packet, "ADD_GROUP_MEMBER");
}

// Serves both accepting and rejecting, with one message type for the two; `cmd` carries the
// answer. Unlike BuildJoinAnswer it sends neither "username" nor "msg".
void BuildAddMemberAnswer(const RequestContext& context, C2SPacket& packet, const char* cmd,
                          const std::string& payload) {
  const auto answer = ParsePayload<msg::ui::MyGroupAcceptRejectAdd>(payload);
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetUInt("touid", Low32(answer.touid()));
  packet.SetUInt("groupid", Low32(answer.groupid()));
  FinishGroup(packet, cmd);
}

// There is no check for which fields the payload really holds. A field it leaves out is still
// sent, with its protobuf default, so the packet cannot express "leave this one unchanged" by
// omission.
void BuildModifyGroup(const RequestContext& context, C2SPacket& packet,
                      const std::string& payload) {
  const auto group = ParsePayload<msg::ui::MyGroupModifyGroup>(payload);
  SetOwnPair(packet, context.OwnUserId());
  packet.SetUInt("groupid", Low32(group.groupid()));
  packet.SetString("groupname", group.groupname());
  packet.SetString("grouptype", group.grouptype());
  packet.SetString("grouptheme", group.grouptheme());
  packet.SetString("groupbulletin", group.groupbulletin());
  packet.SetString("groupkeyword", group.groupkeyword());
  packet.SetString("groupnote", group.groupnote());
  // These three settings are cast to unsigned before sending, so a negative value would not
  // survive as such but wrap modulo 2^32.
  packet.SetUInt("modifynickname", static_cast<uint32_t>(group.modifynickname()));
  packet.SetUInt("groupvalidation", static_cast<uint32_t>(group.groupvalidation()));
  packet.SetUInt("recvmessagetype", static_cast<uint32_t>(group.recvmessagetype()));
  FinishGroup(packet, "MODIFY_GROUP");
}

// Carries a subset of what BuildModifyGroup sends: the note, "modifynickname" and
// "recvmessagetype". The name, type, theme, bulletin, keyword and validation keys are absent from
// the frame, not sent empty.
void BuildModifyGroupExt(const RequestContext& context, C2SPacket& packet,
                         const std::string& payload) {
  const auto group = ParsePayload<msg::ui::MyGroupModifyGroupExt>(payload);
  SetOwnPair(packet, context.OwnUserId());
  packet.SetUInt("groupid", Low32(group.groupid()));
  packet.SetString("groupnote", group.groupnote());
  packet.SetUInt("modifynickname", static_cast<uint32_t>(group.modifynickname()));
  packet.SetUInt("recvmessagetype", static_cast<uint32_t>(group.recvmessagetype()));
  FinishGroup(packet, "MODIFY_GROUP_EXT");
}

void BuildDeleteGroupMember(const RequestContext& context, C2SPacket& packet,
                            const std::string& payload) {
  // "memberid" and "touid" are independent fields of the request, and neither is derived from the
  // other.
  const auto request = ParsePayload<msg::ui::MyGroupDelGroupMember>(payload);
  packet.SetUInt("fromuid", context.OwnUserId());
  packet.SetUInt("touid", Low32(request.touid()));
  packet.SetUInt("groupid", Low32(request.groupid()));
  packet.SetUInt("memberid", Low32(request.memberid()));
  FinishGroup(packet, "DELETE_GROUP_MEMBER");
}

// "touid" is the own id here, so the member whose nickname is set is named by "userid" alone.
void BuildSetMemberNickname(const RequestContext& context, C2SPacket& packet,
                            const std::string& payload) {
  const auto request = ParsePayload<msg::ui::MyGroupSetGrpNickName>(payload);
  SetOwnPair(packet, context.OwnUserId());
  packet.SetUInt("userid", Low32(request.userid()));
  packet.SetUInt("groupid", Low32(request.groupid()));
  packet.SetString("groupnickname", request.groupnickname());
  FinishGroup(packet, "SET_GROUP_MEMBER_NICKNAME");
}

// Shared by adding and removing a manager. The frames are alike except for `cmd`; the user
// concerned stands in "userid", because the own pair occupies "touid".
void BuildGroupManager(const RequestContext& context, C2SPacket& packet, const char* cmd,
                       const std::string& payload) {
  const auto request = ParsePayload<msg::ui::MyGroupGroupManager>(payload);
  SetOwnPair(packet, context.OwnUserId());
  packet.SetUInt("groupid", Low32(request.groupid()));
  packet.SetUInt("userid", Low32(request.userid()));
  FinishGroup(packet, cmd);
}

}  // namespace

// The result says whether `command` belongs to this family, not whether the payload was usable.
// When it is false no setter has been called, so the packet is as the caller handed it over.
bool BuildGroupRequest(const RequestContext& context, C2SPacket& packet, int command,
                       const std::string& payload) {
  switch (command) {
    // Distinct from C2S_FETCH_GROUP_LIST, which the IM builders send under the same "cmd" text
    // with "src" set to "IM".
    case C2S_GROUP_FETCH_GROUP_LIST:
      OwnPairOnlyGroup(context, packet, "FETCH_GROUP_LIST");
      return true;
    case C2S_GET_GROUP_INFO:
      OwnPairAndGroup<msg::ui::MyGroupGetGroupItem>(context, packet, "GET_GROUP_INFO", payload);
      return true;
    case C2S_FETCH_GROUP_MEMBER_LIST:
      SetOwnPair(packet, context.OwnUserId());
      // The payload goes to PayloadId as a whole and is not parsed as a message, unlike for most
      // group commands, so callers must not wrap the id in MyGroupGetGroupItem.
      packet.SetUInt("groupid", PayloadId(payload));
      FinishGroup(packet, "FETCH_GROUP_MEMBER_LIST");
      return true;
    case C2S_GROUP_MSG:
      BuildGroupMsg(context, packet, payload);
      return true;
    case C2S_APPLY_JOIN_GROUP:
      BuildApplyJoin(context, packet, payload);
      return true;
    case C2S_APPLY_JOIN_GROUP_VALIDATION:
      BuildApplyJoinValidation(context, packet, payload);
      return true;
    case C2S_ACCEPT_JOIN_GROUP:
      BuildJoinAnswer<msg::ui::MyGroupAcceptJoin>(context, packet, "ACCEPT_JOIN_GROUP", payload);
      return true;
    case C2S_REJECT_JOIN_GROUP:
      BuildJoinAnswer<msg::ui::MyGroupRejectJoin>(context, packet, "REJECT_JOIN_GROUP", payload);
      return true;
    case C2S_EXIT_GROUP:
      OwnPairAndGroup<msg::ui::MyGroupDel>(context, packet, "EXIT_GROUP", payload);
      return true;
    case C2S_GROUP_ADD_GROUP:
      BuildAddGroup(context, packet, payload);
      return true;
    case C2S_ADD_GROUP_MEMBER:
      BuildAddGroupMember(context, packet, payload);
      return true;
    case C2S_ACCEPT_ADD_GROUP_MEMBER:
      BuildAddMemberAnswer(context, packet, "ACCEPT_ADD_GROUP_MEMBER", payload);
      return true;
    case C2S_REJECT_ADD_GROUP_MEMBER:
      BuildAddMemberAnswer(context, packet, "REJECT_ADD_GROUP_MEMBER", payload);
      return true;
    case C2S_MODIFY_GROUP:
      BuildModifyGroup(context, packet, payload);
      return true;
    case C2S_MODIFY_GROUP_EXT:
      BuildModifyGroupExt(context, packet, payload);
      return true;
    case C2S_GROUP_DELETE_GROUP:
      OwnPairAndGroup<msg::ui::MyGroupDel>(context, packet, "DELETE_GROUP", payload);
      return true;
    case C2S_DELETE_GROUP_MEMBER:
      BuildDeleteGroupMember(context, packet, payload);
      return true;
    // The one handled command that bypasses FinishGroup, so neither "src" nor "cmd" is set. It
    // must still return true, since false would report it as unknown to this family.
    case C2S_EMPTY_88:
      // A builder that sets nothing: the packet goes out as the empty frame.
      return true;
    case C2S_SET_GROUP_MEMBER_NICKNAME:
      BuildSetMemberNickname(context, packet, payload);
      return true;
    case C2S_GROUP_FETCH_BULLETIN:
      OwnPairOnlyGroup(context, packet, "FETCH_BULLETIN");
      return true;
    case C2S_GET_UPMAPNUM:
      OwnPairAndGroup<msg::ui::MyGroupUpMap>(context, packet, "GET_UPMAPNUM", payload);
      return true;
    case C2S_GROUP_MEMBER_STATUS:
      OwnPairAndGroup<msg::ui::MyGroupGetGroupItem>(context, packet, "GROUP_MEMBER_STATUS",
                                                    payload);
      return true;
    case C2S_GET_LEAVE_WORD_GROUP:
      SetOwnPair(packet, context.OwnUserId());
      packet.SetUInt("groupid", PayloadId(payload));
      // A fixed count that the caller cannot change; the payload supplies the group id only.
      packet.SetInt("limit", 20);
      FinishGroup(packet, "GET_LEAVE_WORD_GROUP");
      return true;
    case C2S_GET_GROUP_INFO_BY_NUM:
      BuildGetGroupInfoByNum(context, packet, payload);
      return true;
    case C2S_ADD_GROUP_MANAGER:
      BuildGroupManager(context, packet, "ADD_GROUP_MANAGER", payload);
      return true;
    case C2S_DEL_GROUP_MANAGER:
      BuildGroupManager(context, packet, "DEL_GROUP_MANAGER", payload);
      return true;
    // Commands of other families end here with the packet unchanged.
    default:
      return false;
  }
}

}  // namespace velotrix::detail
