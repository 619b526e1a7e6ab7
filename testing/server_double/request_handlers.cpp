// The request table and the login family: LOGIN (with kick-out of an earlier session of the same
// account and the status push to the account's contacts), LOGOUT, the user settings, the member
// level and the account associations.
#include "request_handlers.h"

#include <algorithm>

namespace velotrix::server {
namespace detail {

C2SPacket Answer(std::string_view src, std::string_view cmd, uint32_t userId) {
  return C2SPacket(src, cmd, userId, userId);
}

// Returns a pointer into the seed itself, or null for an id that no account has.
const Account* FindAccount(const ServerState& state, uint32_t id) {
  auto it = state.seed.accounts.find(id);
  return it == state.seed.accounts.end() ? nullptr : &it->second;
}

Account* FindAccount(ServerState& state, uint32_t id) {
  auto it = state.seed.accounts.find(id);
  return it == state.seed.accounts.end() ? nullptr : &it->second;
}

// Scans the list for the first group with the id. The pointer refers to the stored group, so a
// handler changes it in place and should not hold it across a change to the list.
Group* FindGroup(ServerState& state, uint32_t id) {
  for (Group& group : state.seed.groups) {
    if (group.id == id) return &group;
  }
  return nullptr;
}

// Contacts are one-way: this finds the entry in `owner`'s list that names `user`. The entry the
// other way round, if there is one, is a separate contact.
Contact* FindContact(ServerState& state, uint32_t owner, uint32_t user) {
  for (Contact& contact : state.seed.contacts) {
    if (contact.owner == owner && contact.user == user) return &contact;
  }
  return nullptr;
}

bool IsOnline(const ServerState& state, uint32_t id) { return state.online.count(id) != 0; }

int32_t StatusOf(const ServerState& state, uint32_t id) {
  // Being online decides first, so an entry left in `status` for a user who is not online is never
  // reported. An online user without an entry counts as 1.
  if (!IsOnline(state, id)) return 0;
  auto it = state.status.find(id);
  return it == state.status.end() ? 1 : it->second;
}

void SetUserKeys(const ServerState& state, const Account& account, C2SPacket* packet) {
  packet->SetUInt("userid", account.id);
  packet->SetString("usernum", account.userNum);
  packet->SetString("username", account.name);
  packet->SetString("nickname", account.nickname);
  packet->SetString("domain", account.domain);
  packet->SetInt("userface", account.userFace);
  packet->SetInt("status", StatusOf(state, account.id));
  packet->SetInt("logintype", 0);
}

// Walks the contact list backwards, from the user to those who list them. Each owner gets a copy
// of the packet as it stands, so "touid" stays what the caller set and only the address in
// `toUsers` names the owner.
void ToContactOwners(const ServerState& state, uint32_t userId, const C2SPacket& packet,
                     Outgoing* out) {
  for (const Contact& contact : state.seed.contacts) {
    // A user who has themselves as a contact gets no notice of their own change.
    if (contact.user == userId && contact.owner != userId && IsOnline(state, contact.owner)) {
      out->toUsers.emplace_back(contact.owner, packet);
    }
  }
}

// The status comes from the caller and is not read from the state, so a logout can announce 0
// after the user's entries are gone.
void PushStatus(const ServerState& state, uint32_t userId, int32_t status, Outgoing* out) {
  C2SPacket notice = Answer("IM", "UPDATE_USER_STATUS", userId);
  notice.SetInt("status", status);
  notice.SetInt("logintype", 0);
  ToContactOwners(state, userId, notice, out);
}

bool IsMember(const Group& group, uint32_t userId) {
  return std::find(group.members.begin(), group.members.end(), userId) != group.members.end();
}

C2SPacket GroupItem(const ServerState& state, const Group& group, uint32_t userId) {
  C2SPacket item = Answer("GROUP", "GROUP_ITEM", userId);
  item.SetUInt("groupid", group.id);
  item.SetUInt("groupnum", group.id);
  item.SetString("groupname", group.name);
  item.SetUInt("groupcreator", group.creator);
  // A creator without an account leaves "groupusername" out of the packet; the rest of the item is
  // still sent.
  if (const Account* creator = FindAccount(state, group.creator)) {
    item.SetString("groupusername", creator->name);
  }
  item.SetUInt("ulGroupTime", 0);
  item.SetString("groupnote", "");
  item.SetInt("modifynickname", 1);
  item.SetUInt("recvmessagetype", 0);
  item.SetInt("grouptype", 0);
  item.SetString("groupbulletin", "");
  item.SetUInt("groupvalidation", 0);
  return item;
}

}  // namespace detail

namespace {

using namespace detail;

// The "ret" of a login name or password that does not fit.
constexpr int32_t kWrongNameOrPassword = 20;

// The verdict goes out first, and a refused login ends there with the session and the online table
// untouched. After a success the state changes, then the sender gets its own user record, the
// associations with their end mark and the relay, and last the contacts are told.
void OnLogin(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t now,
             Outgoing* out) {
  const std::string name = request.GetString("username");
  const std::string domain = request.GetString("domain");
  const Account* account = nullptr;
  // The accounts are keyed by id, so the name needs a full scan. The loop does not stop at a
  // match: of two accounts with one name the later in the map is taken.
  for (const auto& [id, candidate] : state.seed.accounts) {
    if (candidate.name == name) account = &candidate;
  }
  // The domain counts only when both sides name one. An account in domain "a" is found by a
  // request for "a" or for no domain, but not by one for "b".
  if (account != nullptr && !account->domain.empty() && !domain.empty() &&
      account->domain != domain) {
    account = nullptr;
  }
  C2SPacket answer = Answer("IM", "LOGIN", 0);
  int32_t ret = kWrongNameOrPassword;
  std::string error;
  // A fitting password does not by itself let the user in: the seed can give an account a
  // `loginRet` other than 0, which goes out as the answer together with its error text.
  if (account != nullptr && account->password == request.GetString("userpass")) {
    ret = account->loginRet;
    error = account->loginError;
  }
  answer.SetInt("ret", ret);
  answer.SetString("errormsg", error);
  out->toSender.push_back(answer);
  if (ret != 0) return;

  // A connection that logs in again as another account gives up the first one. HandleRequest has
  // just checked that the online entry is this session's, so the erase cannot hit another
  // connection.
  if (session.userId != 0 && session.userId != account->id) {
    state.online.erase(session.userId);
  }
  // The same account on another connection is told so and counts as logged out there.
  auto earlier = state.online.find(account->id);
  // A repeated login on the same connection kicks nobody. The kick is addressed by connection
  // number because the user id leads to the new connection once the online entry is overwritten
  // below.
  if (earlier != state.online.end() && earlier->second != session.id) {
    C2SPacket kick = Answer("IM", "KICK_OUT", account->id);
    kick.SetString("domain", account->domain);
    out->toSessions.emplace_back(earlier->second, kick);
  }
  session.userId = account->id;
  state.online[account->id] = session.id;
  // 0 is what an offline user reports, so a login that gives 0 is stored as 1.
  const int32_t status = request.GetInt("status") != 0 ? request.GetInt("status") : 1;
  state.status[account->id] = status;

  C2SPacket self = Answer("IM", "LOCAL_USER_INFO", account->id);
  SetUserKeys(state, *account, &self);
  self.SetInt("status", status);
  self.SetUInt("logintime", now);
  out->toSender.push_back(self);
  for (const Association& association : state.seed.associations) {
    if (association.owner != account->id) continue;
    C2SPacket key = Answer("IM", "ASS_DOMAIN_KEY", account->id);
    key.SetUInt("fromid", account->id);
    key.SetString("domain", association.domain);
    key.SetString("domainuserid", association.domainUserId);
    key.SetString("domainusername", association.domainUserName);
    out->toSender.push_back(key);
  }
  // Sent even when the account has no associations, so the list always has an end.
  out->toSender.push_back(Answer("IM", "ASS_DOMAIN_KEY_END", account->id));
  if (state.relayPort != 0) {
    C2SPacket relay = Answer("IM", "MCU_ITEM", account->id);
    relay.SetString("ip0", state.relayAddress);
    relay.SetInt("port", state.relayPort);
    out->toSender.push_back(relay);
  }
  PushStatus(state, account->id, status, out);
}

void OnLogout(ServerState& state, SessionInfo& session, const C2SPacket&, uint32_t, Outgoing* out) {
  // Must run before the id is cleared, as it finds the online entry by `session.userId`. With the
  // id at 0 afterwards, the connection closing later does not tell the contacts a second time, and
  // a new LOGIN on it is still accepted.
  HandleSessionClosed(state, session, out);
  session.userId = 0;
}

// Both settings handlers go by this list: a key that is not in it is neither kept nor sent back.
constexpr std::string_view kSettingKeys[] = {"allowstrangerchat",   "roamingchatting",
                                             "roamingchattingtime", "validationrule",
                                             "groupvalidationrule", "headpic",
                                             "showonlineuser",      "groupheadpic",
                                             "recentheadpic",       "recentshowonlineuser"};

void OnGetUserSettings(ServerState& state, SessionInfo& session, const C2SPacket&, uint32_t,
                       Outgoing* out) {
  C2SPacket settings = Answer("IM", "GET_USERSETTINGS", session.userId);
  auto saved = state.settings.find(session.userId);
  for (std::string_view key : kSettingKeys) {
    // Until the account has saved settings, every key is answered with "0".
    settings.SetString(key, saved == state.settings.end() ? "0" : saved->second.GetString(key));
  }
  out->toSender.push_back(settings);
}

// Kept, and echoed to every session of the account (here: the one).
void OnSetUserSettings(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                       Outgoing* out) {
  C2SPacket settings = Answer("IM", "SET_USERSETTINGS", session.userId);
  for (std::string_view key : kSettingKeys) settings.SetString(key, request.GetString(key));
  // The new packet replaces the saved one whole; nothing is merged from earlier settings.
  state.settings[session.userId] = settings;
  out->toSender.push_back(settings);
}

void OnGetMemberLevel(ServerState& state, SessionInfo& session, const C2SPacket&, uint32_t,
                      Outgoing* out) {
  C2SPacket level = Answer("IM", "GET_MEMBER_LEVEL", session.userId);
  if (const Account* account = FindAccount(state, session.userId)) {
    level.SetString("level", account->level);
  }
  out->toSender.push_back(level);
}

// Associating accounts is not offered here: both requests are answered with a refusal.
void OnAccountAss(ServerState&, SessionInfo& session, const C2SPacket& request, uint32_t,
                  Outgoing* out) {
  // The two commands share one handler but name their result keys differently: "unregret" and
  // "bindingret" for ACCOUNT_ASS, "ret1" and "ret2" for ASS_ACCOUNT.
  const bool first = request.GetCmd() == "ACCOUNT_ASS";
  C2SPacket answer = Answer("IM", request.GetCmd(), session.userId);
  answer.SetInt("ret", 1);
  answer.SetInt(first ? "unregret" : "ret1", 1);
  answer.SetInt(first ? "bindingret" : "ret2", 1);
  out->toSender.push_back(answer);
}

}  // namespace

namespace detail {

std::vector<Route> LoginRoutes() {
  return {
      {"IM", "LOGIN", OnLogin},
      {"IM", "LOGOUT", OnLogout},
      {"IM", "GET_USERSETTINGS", OnGetUserSettings},
      {"IM", "SET_USERSETTINGS", OnSetUserSettings},
      {"IM", "GET_MEMBER_LEVEL", OnGetMemberLevel},
      {"IM", "ACCOUNT_ASS", OnAccountAss},
      {"IM", "ASS_ACCOUNT", OnAccountAss},
  };
}

}  // namespace detail

namespace {

const std::vector<detail::Route>& AllRoutes() {
  // Built once, on the first lookup, and not changed after that. A new family has to be added to
  // the list below to be reachable.
  static const std::vector<detail::Route> routes = [] {
    std::vector<detail::Route> all;
    for (auto family : {detail::LoginRoutes, detail::ContactRoutes, detail::ChatRoutes,
                        detail::GroupRoutes, detail::FileRoutes}) {
      for (const detail::Route& route : family()) all.push_back(route);
    }
    return all;
  }();
  return routes;
}

// Both parts must match exactly, and the first matching route wins, so a pair listed twice would
// only ever reach the earlier handler. Null when there is none.
detail::Handler FindHandler(std::string_view src, std::string_view cmd) {
  for (const detail::Route& route : AllRoutes()) {
    if (route.src == src && route.cmd == cmd) return route.handler;
  }
  return nullptr;
}

}  // namespace

ServerState::ServerState(ServerSeed seedIn) : seed(std::move(seedIn)) {
  // Seeded offline messages become kept messages of their receiver, in the form of FETCH_LEAVEWORD
  // packets from the writer to the receiver.
  for (const OfflineMessage& message : seed.offline) {
    C2SPacket keys("IM", "FETCH_LEAVEWORD", message.from, message.to);
    keys.SetString("msg", message.text);
    keys.SetInt("messagetype", 1);
    keys.SetUInt("time", message.time);
    kept.Keep(message.to, std::move(keys));
  }
  for (const ContactGroup& group : seed.contactGroups) {
    // Keeps new ids above every seeded one. With seeded groups 3 and 120 the next id is 121; with
    // 3 alone it stays at its start value of 100.
    nextContactGroupId = std::max(nextContactGroupId, group.id + 1);
  }
}

bool HasHandler(std::string_view src, std::string_view cmd) {
  return FindHandler(src, cmd) != nullptr;
}

void HandleRequest(ServerState& state, SessionInfo& session, const C2SPacket& request,
                   uint32_t nowSeconds, Outgoing* out) {
  const std::string src = request.GetSrc();
  const std::string cmd = request.GetCmd();
  // Logged in elsewhere since: this session speaks for nobody any more.
  if (session.userId != 0) {
    auto online = state.online.find(session.userId);
    // If account 7 logs in on connection 5 and then on 8, its online entry says 8. The next
    // request from 5 finds the mismatch here and loses its user id, so only a LOGIN gets through.
    if (online == state.online.end() || online->second != session.id) session.userId = 0;
  }
  const bool isLogin = src == "IM" && cmd == "LOGIN";
  if (session.userId == 0 && !isLogin) return;
  // An unknown command is passed over without an answer, but the flush below still runs.
  if (detail::Handler handler = FindHandler(src, cmd)) {
    handler(state, session, request, nowSeconds, out);
  }
  // Before any answer leaves: what an answer or a delivery tells is kept is in the log.
  detail::FlushKeptMessages(state);
}

// Serves both a closed connection and LOGOUT. The session is read only here, so a caller that goes
// on using it clears the user id itself.
void HandleSessionClosed(ServerState& state, const SessionInfo& session, Outgoing* out) {
  // Comes before the early returns, so it also runs for a session that never logged in or whose
  // account has moved to another connection.
  state.kept.CloseSession(session.id);
  detail::FlushKeptMessages(state);
  if (session.userId == 0) return;
  auto online = state.online.find(session.userId);
  // When the account is now online through another connection, that login must survive: the old
  // connection closing neither removes it nor reports the user as offline.
  if (online == state.online.end() || online->second != session.id) return;
  state.online.erase(online);
  state.status.erase(session.userId);
  detail::PushStatus(state, session.userId, 0, out);
}

}  // namespace velotrix::server
