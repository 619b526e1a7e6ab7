// The contact family of the stand-in server: the contact, recent and contact-group lists, a
// user's details, status changes pushed to the contacts, adding, deleting, moving and blocking
// contacts, the contact groups, and profile changes echoed to the user and his contacts.
#include <algorithm>

#include "request_handlers.h"

namespace velotrix::server {
namespace {

using namespace detail;

// Blocking is stored as membership of a reserved group: a contact in group 5 is blocked and one in
// 4999 is a stranger. Both remain ordinary entries in the contact list, so the friend list still
// returns them with that number.
constexpr int32_t kBlocked = 5;
constexpr int32_t kStrangers = 4999;

// Joins two sources: the keys of the account, which describe the user himself, and the group and
// remark, which belong to the owner's entry. Two owners of the same user can therefore get
// different items for him.
C2SPacket UserItem(const ServerState& state, std::string_view cmd, uint32_t owner,
                   const Contact& contact, const Account& account) {
  C2SPacket item = Answer("IM", cmd, owner);
  SetUserKeys(state, account, &item);
  item.SetInt("groupid", contact.group);
  item.SetString("remark", contact.remark);
  return item;
}

void OnFetchFriendList(ServerState& state, SessionInfo& session, const C2SPacket&, uint32_t,
                       Outgoing* out) {
  // The contacts of all users share one list, so the owner has to be compared for each entry. An
  // entry whose user has no account is left out, and that check must come before the account is
  // dereferenced.
  for (const Contact& contact : state.seed.contacts) {
    const Account* account = FindAccount(state, contact.user);
    if (contact.owner != session.userId || account == nullptr) continue;
    out->toSender.push_back(UserItem(state, "USER_ITEM", session.userId, contact, *account));
  }
  // Sent even when no contact was found, so a client with an empty list still learns that the list
  // is complete.
  out->toSender.push_back(Answer("IM", "FETCH_FRIEND_END", session.userId));
}

void OnFetchRecentList(ServerState& state, SessionInfo& session, const C2SPacket&, uint32_t,
                       Outgoing* out) {
  for (const Contact& contact : state.seed.contacts) {
    const Account* account = FindAccount(state, contact.user);
    // The recent list is not stored separately: it is the entries of the same contact list that
    // have their flag set.
    if (contact.owner != session.userId || !contact.recent || account == nullptr) continue;
    out->toSender.push_back(UserItem(state, "USER_ITEM_RECENT", session.userId, contact, *account));
  }
  out->toSender.push_back(Answer("IM", "FETCH_RECENT_END", session.userId));
}

void OnFetchContactGroups(ServerState& state, SessionInfo& session, const C2SPacket&, uint32_t,
                          Outgoing* out) {
  for (const ContactGroup& group : state.seed.contactGroups) {
    if (group.owner != session.userId) continue;
    C2SPacket item = Answer("IM", "GROUP_ITEM", session.userId);
    item.SetInt("groupid", group.id);
    item.SetString("groupname", group.name);
    out->toSender.push_back(item);
  }
  // This end is sent for an empty list too. Groups go out in stored order, so a new one comes
  // last.
  out->toSender.push_back(Answer("IM", "FETCH_GROUP_END", session.userId));
}

void OnGetUserInfo(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                   Outgoing* out) {
  const Account* account = FindAccount(state, request.GetUInt("userid"));
  // An unknown number gets no answer at all, neither an error nor an empty record.
  if (account == nullptr) return;
  C2SPacket info = Answer("IM", "GET_USERINFO", session.userId);
  SetUserKeys(state, *account, &info);
  out->toSender.push_back(info);
}

void OnUpdateUserStatus(ServerState& state, SessionInfo& session, const C2SPacket& request,
                        uint32_t, Outgoing* out) {
  const int32_t status = request.GetInt("status");
  // Stored before the echo and the push, so lists fetched from now on agree with what the contacts
  // are told.
  state.status[session.userId] = status;
  C2SPacket echo = Answer("IM", "UPDATE_USER_STATUS", session.userId);
  echo.SetInt("status", status);
  echo.SetInt("logintype", 0);
  out->toSender.push_back(echo);
  PushStatus(state, session.userId, status, out);
}

void OnAddFriendCheck(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                      Outgoing* out) {
  const Account* account = FindAccount(state, request.GetUInt("userid"));
  if (account == nullptr) return;
  C2SPacket answer = Answer("IM", "ADD_FRIEND_CHECK", session.userId);
  answer.SetUInt("userid", account->id);
  // The rule is only reported here. OnAddFriend applies it by itself, so a client that skips this
  // check gains nothing.
  answer.SetInt("validationrule", account->validation);
  out->toSender.push_back(answer);
}

// An open account joins the list at once; one that asks or refuses is left to its owner.
void OnAddFriend(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                 Outgoing* out) {
  const Account* account = FindAccount(state, request.GetToUid());
  // Three cases end without an answer: no such account, an account whose rule is not 0, and the
  // user trying to add himself.
  if (account == nullptr || account->validation != 0 || account->id == session.userId) return;
  Contact* contact = FindContact(state, session.userId, account->id);
  // An existing entry is reused, so adding somebody twice makes no duplicate. A contact blocked in
  // group 5 and added with groupid 7 simply moves to 7 and keeps his remark.
  if (contact == nullptr) {
    state.seed.contacts.push_back({session.userId, account->id, 0, std::string(), false});
    // The pointer is taken after the insertion, which may move the whole list in memory; taken
    // earlier it could point to freed storage.
    contact = &state.seed.contacts.back();
  }
  contact->group = request.GetInt("groupid");
  out->toSender.push_back(UserItem(state, "USER_ITEM", session.userId, *contact, *account));
}

// The moves of one contact: the reply names the user under "userid".
void MoveContact(ServerState& state, SessionInfo& session, uint32_t user, std::string_view cmd,
                 int32_t group, bool remove, Outgoing* out) {
  // An unknown user ends the request here without an answer, which OnUpdateFriendGroup has to
  // allow for.
  if (FindAccount(state, user) == nullptr) return;
  if (remove) {
    auto& contacts = state.seed.contacts;
    // The group is ignored when removing. If there is no such entry nothing is erased, yet the
    // answer below is still sent.
    contacts.erase(std::remove_if(contacts.begin(), contacts.end(),
                                  [&](const Contact& c) {
                                    return c.owner == session.userId && c.user == user;
                                  }),
                   contacts.end());
  } else {
    Contact* contact = FindContact(state, session.userId, user);
    if (contact == nullptr) {
      // A move creates a missing entry, so a user who was never a contact can be blocked directly:
      // he is added with group 5 and an empty remark.
      state.seed.contacts.push_back({session.userId, user, group, std::string(), false});
    } else {
      contact->group = group;
    }
  }
  // Echoes the command it was called with, which is how several commands can share this code and
  // still be told apart by the client.
  C2SPacket answer = Answer("IM", cmd, session.userId);
  answer.SetUInt("userid", user);
  out->toSender.push_back(answer);
}

void OnDeleteFriend(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                    Outgoing* out) {
  // This command names the user under "touid" while most of its relatives use "userid"; the answer
  // uses "userid" either way.
  MoveContact(state, session, request.GetToUid(), "DELETE_FRIEND", 0, true, out);
}
void OnDeleteBaduser(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                     Outgoing* out) {
  // Lifting a block this way erases the entry altogether, unlike BADUSER_TO_STRANGER, which keeps
  // it in another group.
  MoveContact(state, session, request.GetUInt("userid"), "DELETE_BADUSER", 0, true, out);
}
void OnAddBaduser(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                  Outgoing* out) {
  MoveContact(state, session, request.GetUInt("userid"), "ADD_BADUSER", kBlocked, false, out);
}
void OnStrangerToBaduser(ServerState& state, SessionInfo& session, const C2SPacket& request,
                         uint32_t, Outgoing* out) {
  // The same change as ADD_BADUSER, since a stranger is just an entry in another group; only the
  // command in the answer differs.
  MoveContact(state, session, request.GetUInt("userid"), "STRANGER_TO_BADUSER", kBlocked, false,
              out);
}
void OnBaduserToStranger(ServerState& state, SessionInfo& session, const C2SPacket& request,
                         uint32_t, Outgoing* out) {
  // The entry moves from 5 to 4999, so the remark survives the change.
  MoveContact(state, session, request.GetUInt("userid"), "BADUSER_TO_STRANGER", kStrangers, false,
              out);
}
void OnDeleteFriendStranger(ServerState& state, SessionInfo& session, const C2SPacket& request,
                            uint32_t, Outgoing* out) {
  // Despite its name nothing is erased: the friend stays in the list under the strangers' group.
  MoveContact(state, session, request.GetToUid(), "DELETE_FRIEND_STRANGER", kStrangers, false, out);
}
void OnUpdateFriendGroup(ServerState& state, SessionInfo& session, const C2SPacket& request,
                         uint32_t, Outgoing* out) {
  MoveContact(state, session, request.GetUInt("userid"), "UPDATE_FRIEND_GROUP",
              request.GetInt("groupid"), false, out);
  // Adds the group to the packet MoveContact has just appended. When the user is unknown there is
  // no such packet, and calling back() on an empty list would be undefined behaviour.
  if (!out->toSender.empty()) out->toSender.back().SetInt("groupid", request.GetInt("groupid"));
}

void OnDelRecentUser(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                     Outgoing* out) {
  const uint32_t user = request.GetUInt("userid");
  // Only the flag is cleared, so a friend taken off the recent list remains a friend. The answer
  // is sent even if there was no entry.
  if (Contact* contact = FindContact(state, session.userId, user)) contact->recent = false;
  C2SPacket answer = Answer("IM", "DEL_RECENT_USER", session.userId);
  answer.SetUInt("userid", user);
  out->toSender.push_back(answer);
}

void OnUpdateNickName(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                      Outgoing* out) {
  Contact* contact = FindContact(state, session.userId, request.GetToUid());
  if (contact == nullptr) return;
  // Changes the owner's private remark and not the account's nickname, so nobody else sees it.
  // Later lists carry it under "remark", while this answer returns it as "nickname".
  contact->remark = request.GetString("nickname");
  C2SPacket answer = Answer("IM", "UPDATE_NICK_NAME", session.userId);
  answer.SetUInt("touid", contact->user);
  answer.SetString("nickname", contact->remark);
  out->toSender.push_back(answer);
}

void OnAddGroup(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                Outgoing* out) {
  // The numbers come from one counter for the whole server, so groups created by different users
  // do not get the same one. The client learns the number from the item sent back.
  ContactGroup group{session.userId, state.nextContactGroupId++, request.GetString("groupname")};
  state.seed.contactGroups.push_back(group);
  C2SPacket item = Answer("IM", "GROUP_ITEM", session.userId);
  item.SetInt("groupid", group.id);
  item.SetString("groupname", group.name);
  out->toSender.push_back(item);
}

void OnUpdateGroup(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                   Outgoing* out) {
  const int32_t id = request.GetInt("groupid");
  for (ContactGroup& group : state.seed.contactGroups) {
    // The owner is compared along with the number, so a user can rename only his own groups. If
    // none matches, no answer is sent.
    if (group.owner != session.userId || group.id != id) continue;
    group.name = request.GetString("groupname");
    C2SPacket item = Answer("IM", "GROUP_ITEM", session.userId);
    item.SetInt("groupid", group.id);
    item.SetString("groupname", group.name);
    out->toSender.push_back(item);
  }
}

void OnDeleteGroup(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                   Outgoing* out) {
  const int32_t id = request.GetInt("groupid");
  auto& groups = state.seed.contactGroups;
  groups.erase(std::remove_if(
                   groups.begin(), groups.end(),
                   [&](const ContactGroup& g) { return g.owner == session.userId && g.id == id; }),
               groups.end());
  // The contacts of the deleted group fall back to group 0, so that none refers to a group that is
  // gone. Deleting 7 in the tests' seed would take Bob's entry from 7 to 0 and leave him in the
  // list.
  for (Contact& contact : state.seed.contacts) {
    if (contact.owner == session.userId && contact.group == id) contact.group = 0;
  }
  C2SPacket answer = Answer("IM", "DELETE_GROUP", session.userId);
  answer.SetInt("groupid", id);
  out->toSender.push_back(answer);
}

// A profile change reaches the user and every online owner of him as a contact.
void Announce(const ServerState& state, const C2SPacket& packet, uint32_t userId, Outgoing* out) {
  // The user gets his packet even when he is in nobody's list; the owners of an entry for him get
  // the same packet, unchanged.
  out->toSender.push_back(packet);
  ToContactOwners(state, userId, packet, out);
}

void OnSetInfo(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
               Outgoing* out) {
  Account* account = FindAccount(state, session.userId);
  if (account == nullptr) return;
  // Name and face are written to the account, so contact lists and details fetched later show them
  // too.
  account->nickname = request.GetString("nickname");
  account->userFace = request.GetInt("userface");
  C2SPacket info = Answer("IM", "SET_INFO", session.userId);
  info.SetUInt("userid", session.userId);
  info.SetString("nickname", account->nickname);
  // The theme is passed on but not stored; those who are not online at this moment do not learn of
  // it from here.
  info.SetString("theme", request.GetString("theme"));
  info.SetInt("userface", account->userFace);
  Announce(state, info, session.userId, out);
}

void OnSetTheme(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                Outgoing* out) {
  C2SPacket theme = Answer("IM", "SET_THEME", session.userId);
  // Nothing is stored, so unlike the two handlers around it this one needs no account.
  theme.SetString("theme", request.GetString("theme"));
  Announce(state, theme, session.userId, out);
}

void OnSetUserface(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                   Outgoing* out) {
  Account* account = FindAccount(state, session.userId);
  if (account == nullptr) return;
  account->userFace = request.GetInt("userface");
  C2SPacket face = Answer("IM", "SET_USERFACE", session.userId);
  // The face goes on as text, just as it came, although the account holds it as a number. The
  // three other keys are only passed on and not remembered.
  for (std::string_view key : {"imgmd5", "fileid", "fileext", "userface"}) {
    face.SetString(key, request.GetString(key));
  }
  Announce(state, face, session.userId, out);
}

}  // namespace

namespace detail {

// The handlers sit in an unnamed namespace, so this table is the only way to reach them from
// outside: a new one does nothing until it has a row here. Source and command together form the
// key, which lets "IM" FETCH_GROUP_LIST mean contact groups while "GROUP" with the same command
// means chat groups. All handlers share one signature, hence the unnamed parameters where a value
// is not needed.
std::vector<Route> ContactRoutes() {
  return {
      {"IM", "FETCH_FRIEND_LIST", OnFetchFriendList},
      {"IM", "FETCH_RECENT_LIST", OnFetchRecentList},
      {"IM", "FETCH_GROUP_LIST", OnFetchContactGroups},
      {"IM", "GET_USERINFO", OnGetUserInfo},
      {"IM", "UPDATE_USER_STATUS", OnUpdateUserStatus},
      {"IM", "ADD_FRIEND_CHECK", OnAddFriendCheck},
      {"IM", "ADD_FRIEND", OnAddFriend},
      {"IM", "DELETE_FRIEND", OnDeleteFriend},
      {"IM", "DELETE_BADUSER", OnDeleteBaduser},
      {"IM", "ADD_BADUSER", OnAddBaduser},
      {"IM", "STRANGER_TO_BADUSER", OnStrangerToBaduser},
      {"IM", "BADUSER_TO_STRANGER", OnBaduserToStranger},
      {"IM", "DELETE_FRIEND_STRANGER", OnDeleteFriendStranger},
      {"IM", "UPDATE_FRIEND_GROUP", OnUpdateFriendGroup},
      {"IM", "DEL_RECENT_USER", OnDelRecentUser},
      {"IM", "UPDATE_NICK_NAME", OnUpdateNickName},
      {"IM", "ADD_GROUP", OnAddGroup},
      {"IM", "UPDATE_GROUP", OnUpdateGroup},
      {"IM", "DELETE_GROUP", OnDeleteGroup},
      {"IM", "SET_INFO", OnSetInfo},
      {"IM", "SET_THEME", OnSetTheme},
      {"IM", "SET_USERFACE", OnSetUserface},
  };
}

}  // namespace detail
}  // namespace velotrix::server
