// The group family of the stand-in server: the user's groups and their member lists, group
// messages fanned out to the members (kept for absent ones), group details, member states and
// counts, managers, join applications and their answers, invitations, removing members and
// leaving.
#include <algorithm>

#include "request_handlers.h"

namespace velotrix::server {
namespace {

using namespace detail;

// Answers of the join and manager commands.
constexpr int32_t kJoinAcceptedForAccepter = 32;
// Goes to the applicant only; the manager who rejects gets no answer.
constexpr int32_t kJoinRejected = 33;
// One acceptance is reported with two codes: 34 to the applicant and 32 to the manager who
// accepted, so each client can tell its role from "ret".
constexpr int32_t kJoinAcceptedForApplicant = 34;
// OnManager starts from this value and also returns it when the creator names a user who is not in
// the group.
constexpr int32_t kNotCreator = 35;

// Kept group messages per answer when the request names no "limit": as many as clients ask for.
constexpr size_t kLeaveWordsPerAnswer = 20;

// Only these keys are copied from the request into a group message. A new message attribute has to
// be added here, or the receivers will not see it.
constexpr std::string_view kGroupMessageKeys[] = {"msg",      "fontface", "fontsize", "fontcolor",
                                                  "fontflag", "piccount", "picname",  "timeclient"};

// The creator counts as a manager without standing in the list. Code that must tell the two apart
// has to compare with the creator first, as the member list does.
bool IsManager(const Group& group, uint32_t userId) {
  return group.creator == userId ||
         std::find(group.managers.begin(), group.managers.end(), userId) != group.managers.end();
}

// `packet` to every online member of the group but `except`.
void ToMembers(const ServerState& state, const Group& group, uint32_t except,
               const C2SPacket& packet, Outgoing* out) {
  for (uint32_t member : group.members) {
    if (member != except && IsOnline(state, member)) out->toUsers.emplace_back(member, packet);
  }
}

// Both lists have to be cleaned. IsManager does not look at membership, so an id left among the
// managers would keep its rights after leaving, or regain them on joining again.
void RemoveMember(Group* group, uint32_t userId) {
  auto& members = group->members;
  members.erase(std::remove(members.begin(), members.end(), userId), members.end());
  auto& managers = group->managers;
  managers.erase(std::remove(managers.begin(), managers.end(), userId), managers.end());
}

void AddMember(Group* group, uint32_t userId) {
  // Keeps ids unique in the list. A duplicate would receive each group message twice and raise the
  // member counts.
  if (!IsMember(*group, userId)) group->members.push_back(userId);
}

void OnFetchMyGroups(ServerState& state, SessionInfo& session, const C2SPacket&, uint32_t,
                     Outgoing* out) {
  for (const Group& group : state.seed.groups) {
    if (IsMember(group, session.userId)) {
      out->toSender.push_back(GroupItem(state, group, session.userId));
    }
  }
  // The last answer of the login road.
  out->toSender.push_back(Answer("GROUP", "FETCH_GROUP_END", session.userId));
}

void OnFetchMemberList(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                       Outgoing* out) {
  Group* group = FindGroup(state, request.GetUInt("groupid"));
  // An unknown group and a user outside it are treated alike: no answer, not even the end packet.
  if (group == nullptr || !IsMember(*group, session.userId)) return;
  for (uint32_t member : group->members) {
    const Account* account = FindAccount(state, member);
    // A member id without an account is left out, so the list can be shorter than the count given
    // by OnGroupMemberStatus or OnGetUpmapnum.
    if (account == nullptr) continue;
    C2SPacket item = Answer("GROUP", "GROUP_MEMBER_ITEM", session.userId);
    SetUserKeys(state, *account, &item);
    item.SetUInt("groupid", group->id);
    // The order of the tests matters: IsManager is also true for the creator, who would otherwise
    // be shown as "2".
    item.SetString("membertype", group->creator == member    ? "1"
                                 : IsManager(*group, member) ? "2"
                                                             : "0");
    out->toSender.push_back(item);
  }
  C2SPacket end = Answer("GROUP", "FETCH_GROUP_MEMBER_LIST_END", session.userId);
  end.SetUInt("groupid", group->id);
  out->toSender.push_back(end);
}

void OnGroupMsg(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t now,
                Outgoing* out) {
  Group* group = FindGroup(state, request.GetUInt("groupid"));
  if (group == nullptr || !IsMember(*group, session.userId)) return;
  // The sender is taken from the session and not from the request, so a client cannot write in
  // another user's name.
  C2SPacket message = Answer("GROUP", "GROUP_MSG", session.userId);
  message.SetUInt("groupid", group->id);
  message.SetInt("messagetype", 1);
  for (std::string_view key : kGroupMessageKeys) message.SetString(key, request.GetString(key));
  for (uint32_t member : group->members) {
    if (member == session.userId) continue;
    if (IsOnline(state, member)) {
      out->toUsers.emplace_back(member, message);
      continue;
    }
    // Each absent member gets a changed copy, since the original may still go to members later in
    // the list. The copy already has the command of the fetch answer, so OnGetLeaveWordGroup can
    // send it as it is. The time is added because delivery may come much later.
    C2SPacket kept = message;
    kept.SetCmd("GET_LEAVE_WORD_GROUP");
    kept.SetUInt("time", now);
    // The kept form carries the value under this key in addition to "fontflag", which was copied
    // with the other keys.
    kept.SetString("fontflags", request.GetString("fontflag"));
    state.kept.KeepForGroup(member, group->id, std::move(kept));
  }
}

// The oldest of the group's messages kept for the user, at most the request's "limit" (the
// client's default when it asks for none), then the end; only those sent are forgotten, the rest
// wait for the next request. No acknowledgement follows: an answer sent counts as delivered.
void OnGetLeaveWordGroup(ServerState& state, SessionInfo& session, const C2SPacket& request,
                         uint32_t, Outgoing* out) {
  const uint32_t groupId = request.GetUInt("groupid");
  const int32_t limit = request.GetInt("limit");
  // A limit that is missing, zero or negative means 20. With 8 messages kept and a limit of 5, the
  // first request brings 5 and the next one the remaining 3.
  const size_t count = limit > 0 ? static_cast<size_t>(limit) : kLeaveWordsPerAnswer;
  for (C2SPacket& message : state.kept.TakeForGroup(session.userId, groupId, count)) {
    out->toSender.push_back(std::move(message));
  }
  // Always sent, even when nothing was kept, so the client knows that the answer is complete.
  C2SPacket end = Answer("GROUP", "GET_LEAVE_WORD_GROUP_END", session.userId);
  end.SetUInt("groupid", groupId);
  out->toSender.push_back(end);
}

void OnGetGroupInfo(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                    Outgoing* out) {
  const uint32_t id = request.GetUInt("groupid");
  const uint32_t number = request.GetUInt("groupnum");
  for (const Group& group : state.seed.groups) {
    // "groupnum" counts only when "groupid" is 0, and both are compared with the same id. A
    // request for group 5001 with another number in "groupnum" thus still finds 5001. When nothing
    // matches, no answer is sent.
    if ((id != 0 && group.id == id) || (id == 0 && group.id == number)) {
      C2SPacket info = GroupItem(state, group, session.userId);
      info.SetCmd("GROUP_INFO");
      out->toSender.push_back(info);
      return;
    }
  }
}

void OnGroupMemberStatus(ServerState& state, SessionInfo& session, const C2SPacket& request,
                         uint32_t, Outgoing* out) {
  Group* group = FindGroup(state, request.GetUInt("groupid"));
  if (group == nullptr) return;
  C2SPacket states = Answer("GROUP", "GROUP_MEMBER_STATUS", session.userId);
  states.SetUInt("groupid", group->id);
  // The count tells the reader how many numbered keys follow. They start at 0: two members give
  // memberid0, status0 and logintype0, then the same three with 1.
  states.SetUInt("membercount", static_cast<uint32_t>(group->members.size()));
  for (size_t i = 0; i < group->members.size(); ++i) {
    const std::string index = std::to_string(i);
    states.SetUInt("memberid" + index, group->members[i]);
    states.SetInt("status" + index, StatusOf(state, group->members[i]));
    states.SetInt("logintype" + index, 0);
  }
  out->toSender.push_back(states);
}

void OnGetUpmapnum(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                   Outgoing* out) {
  Group* group = FindGroup(state, request.GetUInt("groupid"));
  if (group == nullptr) return;
  C2SPacket count = Answer("GROUP", "GET_UPMAPNUM", session.userId);
  count.SetUInt("groupid", group->id);
  count.SetUInt("num", static_cast<uint32_t>(group->members.size()));
  out->toSender.push_back(count);
}

void OnManager(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
               Outgoing* out) {
  Group* group = FindGroup(state, request.GetUInt("groupid"));
  const uint32_t user = request.GetUInt("userid");
  if (group == nullptr) return;
  // Both manager commands end up here, and the answer repeats the command of the request, so the
  // client can tell which one it belongs to.
  const bool add = request.GetCmd() == "ADD_GROUP_MANAGER";
  int32_t ret = kNotCreator;
  // Only the creator may change managers; being a manager is not enough. In every other case the
  // lists stay as they are and "ret" keeps its first value.
  if (group->creator == session.userId && IsMember(*group, user)) {
    ret = 0;
    auto& managers = group->managers;
    // Removing first serves both commands: for a removal it is the whole work, and for an addition
    // it keeps a user who is already a manager from being listed twice.
    managers.erase(std::remove(managers.begin(), managers.end(), user), managers.end());
    if (add) managers.push_back(user);
  }
  C2SPacket answer = Answer("GROUP", request.GetCmd(), session.userId);
  answer.SetInt("ret", ret);
  answer.SetUInt("groupid", group->id);
  answer.SetUInt("userid", user);
  out->toSender.push_back(answer);
}

// A join application goes to the group's creator.
void OnApplyJoinGroup(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                      Outgoing* out) {
  Group* group = FindGroup(state, request.GetUInt("groupid"));
  // A member has nothing to apply for and gets no answer. The application itself changes nothing
  // in the group; the applicant becomes a member only through OnJoinAnswer.
  if (group == nullptr || IsMember(*group, session.userId)) return;
  C2SPacket application = Answer("GROUP", "APPLY_JOIN_GROUP", session.userId);
  application.SetUInt("fromid", session.userId);
  application.SetUInt("touid", group->creator);
  application.SetUInt("groupid", group->id);
  application.SetString("groupname", group->name);
  if (const Account* creator = FindAccount(state, group->creator)) {
    application.SetString("groupcreator", creator->name);
  }
  application.SetUInt("validation", request.GetUInt("validation"));
  application.SetString("msg", request.GetString("msg"));
  out->toUsers.emplace_back(group->creator, application);
}

// Accepted by a manager: the applicant joins and learns it; the manager gets the acceptance.
void OnJoinAnswer(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                  Outgoing* out) {
  Group* group = FindGroup(state, request.GetUInt("groupid"));
  const uint32_t applicant = request.GetToUid();
  // Besides checking the right to decide, this makes sure that the applicant has an account, which
  // the unchecked access to the account's name further down relies on.
  if (group == nullptr || !IsManager(*group, session.userId) ||
      FindAccount(state, applicant) == nullptr) {
    return;
  }
  const bool accept = request.GetCmd() == "ACCEPT_JOIN_GROUP";
  C2SPacket reply = Answer("GROUP", request.GetCmd(), session.userId);
  reply.SetInt("ret", accept ? kJoinAcceptedForApplicant : kJoinRejected);
  reply.SetUInt("acceptid", session.userId);
  reply.SetUInt("applyid", applicant);
  reply.SetUInt("groupid", group->id);
  if (const Account* accepter = FindAccount(state, session.userId)) {
    reply.SetString("acceptusername", accepter->name);
  }
  reply.SetString("applyuseranme", FindAccount(state, applicant)->name);
  out->toUsers.emplace_back(applicant, reply);
  // A rejection ends here, with the group unchanged and nothing sent back to the manager.
  if (!accept) return;
  // The applicant is added before the group item is built, so that the item comes from the group
  // as it is with the new member.
  AddMember(group, applicant);
  out->toUsers.emplace_back(applicant, GroupItem(state, *group, applicant));
  // For the manager the same event is told from the other side: the applicant is "fromid" and the
  // manager "touid".
  C2SPacket acceptance = Answer("GROUP", "ACCEPT_JOIN_GROUP", session.userId);
  acceptance.SetInt("ret", kJoinAcceptedForAccepter);
  acceptance.SetUInt("groupid", group->id);
  acceptance.SetUInt("fromid", applicant);
  acceptance.SetUInt("touid", session.userId);
  acceptance.SetString("groupname", group->name);
  out->toSender.push_back(acceptance);
}

// An invitation goes to the invited user.
void OnAddGroupMember(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                      Outgoing* out) {
  Group* group = FindGroup(state, request.GetUInt("groupid"));
  const uint32_t invited = request.GetUInt("userid");
  // Any member may invite, not only managers. The invited user must have an account and not be in
  // the group yet; otherwise the request is dropped without an answer.
  if (group == nullptr || !IsMember(*group, session.userId) ||
      FindAccount(state, invited) == nullptr || IsMember(*group, invited)) {
    return;
  }
  C2SPacket invitation = Answer("GROUP", "ADD_GROUP_MEMBER", session.userId);
  invitation.SetUInt("fromid", session.userId);
  invitation.SetUInt("touid", invited);
  invitation.SetUInt("groupid", group->id);
  invitation.SetInt("validation", 0);
  invitation.SetInt("ret", 0);
  // The invited user is not a member yet. That happens in OnAcceptAddGroupMember, when the user
  // answers.
  out->toUsers.emplace_back(invited, invitation);
}

void OnAcceptAddGroupMember(ServerState& state, SessionInfo& session, const C2SPacket& request,
                            uint32_t, Outgoing* out) {
  Group* group = FindGroup(state, request.GetUInt("groupid"));
  if (group == nullptr) return;
  // Accepting twice does no harm, since AddMember ignores a user who is already in the list; the
  // answers are sent again all the same.
  AddMember(group, session.userId);
  C2SPacket answer = Answer("GROUP", "ACCEPT_ADD_GROUP_MEMBER", session.userId);
  answer.SetInt("ret", 0);
  answer.SetUInt("groupid", group->id);
  out->toSender.push_back(answer);
  out->toSender.push_back(GroupItem(state, *group, session.userId));
}

void OnDeleteGroupMember(ServerState& state, SessionInfo& session, const C2SPacket& request,
                         uint32_t, Outgoing* out) {
  Group* group = FindGroup(state, request.GetUInt("groupid"));
  const uint32_t member = request.GetUInt("memberid");
  // A manager may remove other managers but not the creator, who therefore stays in the member
  // list whatever the managers do.
  if (group == nullptr || !IsManager(*group, session.userId) || !IsMember(*group, member) ||
      member == group->creator) {
    return;
  }
  C2SPacket removal = Answer("GROUP", "DELETE_GROUP_MEMBER", session.userId);
  removal.SetUInt("groupid", group->id);
  removal.SetUInt("memberid", member);
  out->toSender.push_back(removal);
  // The notice goes out before the member is taken off the list, because ToMembers walks that list
  // and the removed user has to learn of it too. The manager is left out here, having just
  // received the same packet.
  ToMembers(state, *group, session.userId, removal, out);
  RemoveMember(group, member);
}

void OnExitGroup(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                 Outgoing* out) {
  Group* group = FindGroup(state, request.GetUInt("groupid"));
  if (group == nullptr || !IsMember(*group, session.userId)) return;
  C2SPacket exit = Answer("GROUP", "EXIT_GROUP", session.userId);
  exit.SetUInt("groupid", group->id);
  out->toSender.push_back(exit);
  // Here the order is the reverse of a removal: the leaving user already has the answer, and the
  // notice is meant for those who remain.
  RemoveMember(group, session.userId);
  ToMembers(state, *group, session.userId, exit, out);
}

}  // namespace

namespace detail {

// The handlers above are reached only through this table, by source and command, so a new one has
// no effect until it has a row here. Adding and deleting managers share a handler, as do accepting
// and rejecting applications; these handlers read the command again to tell the cases apart.
std::vector<Route> GroupRoutes() {
  return {
      {"GROUP", "FETCH_GROUP_LIST", OnFetchMyGroups},
      {"GROUP", "FETCH_GROUP_MEMBER_LIST", OnFetchMemberList},
      {"GROUP", "GROUP_MSG", OnGroupMsg},
      {"GROUP", "GET_LEAVE_WORD_GROUP", OnGetLeaveWordGroup},
      {"GROUP", "GET_GROUP_INFO", OnGetGroupInfo},
      {"GROUP", "GROUP_MEMBER_STATUS", OnGroupMemberStatus},
      {"GROUP", "GET_UPMAPNUM", OnGetUpmapnum},
      {"GROUP", "ADD_GROUP_MANAGER", OnManager},
      {"GROUP", "DEL_GROUP_MANAGER", OnManager},
      {"GROUP", "APPLY_JOIN_GROUP", OnApplyJoinGroup},
      {"GROUP", "ACCEPT_JOIN_GROUP", OnJoinAnswer},
      {"GROUP", "REJECT_JOIN_GROUP", OnJoinAnswer},
      {"GROUP", "ADD_GROUP_MEMBER", OnAddGroupMember},
      {"GROUP", "ACCEPT_ADD_GROUP_MEMBER", OnAcceptAddGroupMember},
      {"GROUP", "DELETE_GROUP_MEMBER", OnDeleteGroupMember},
      {"GROUP", "EXIT_GROUP", OnExitGroup},
  };
}

}  // namespace detail
}  // namespace velotrix::server
