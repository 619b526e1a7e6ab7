/*
 * Turns one parsed chat request into the packets that answer it. HandleRequest checks the session,
 * and the handler it finds in kRoutes fills Outgoing. A successful OnLogin sets session.userId and
 * state.online, on which the rest depends: lists are filtered by the session's user, and OnMessage
 * looks at state.online to choose between direct delivery and state.offline. The queue in
 * state.offline starts with the seed's messages and is emptied by OnFetchLeaveword. Lists go out
 * as one packet per item and then an END packet, which is sent even when there are no items.
 */
#include "request_handlers.h"

#include <string_view>

namespace velotrix::server {
namespace {

// Keys of a chat message that travel from the sender's request to the receiver unchanged.
constexpr std::string_view kMessageKeys[] = {"msg",       "fontface",   "fontsize",
                                             "fontcolor", "fontflag",   "piccount",
                                             "picname",   "timeclient", "messagetype"};

// Sender and receiver are both set to the user; handlers that need them to differ call SetToUid
// afterwards.
C2SPacket Answer(std::string_view src, std::string_view cmd, uint32_t userId) {
  return C2SPacket(src, cmd, userId, userId);
}

// Null for an unknown id; otherwise a pointer into the seed, not a copy.
const Account* FindAccount(const ServerState& state, uint32_t id) {
  auto it = state.seed.accounts.find(id);
  return it == state.seed.accounts.end() ? nullptr : &it->second;
}

// Status as the server numbers it: 1 online, 0 offline.
int32_t StatusOf(const ServerState& state, uint32_t id) { return state.online.count(id) ? 1 : 0; }

// Used for the user's own record and for friends' records alike, so any key added here also
// reaches other users. The password is left out for that reason.
void SetUserKeys(const Account& account, C2SPacket* packet) {
  packet->SetUInt("userid", account.id);
  packet->SetString("usernum", account.userNum);
  packet->SetString("username", account.name);
  packet->SetString("nickname", account.nickname);
  packet->SetString("domain", account.domain);
  packet->SetInt("userface", account.userFace);
}

void OnLogin(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t now,
             Outgoing* out) {
  const std::string name = request.GetString("username");
  const std::string domain = request.GetString("domain");
  const Account* account = nullptr;
  // The loop does not stop at a match: if two accounts share a name, the last one visited is
  // taken.
  for (const auto& [id, candidate] : state.seed.accounts) {
    if (candidate.name == name) account = &candidate;
  }
  // Domains are compared only when both sides give one. An account in trade.example accepts a
  // request without a domain but not one that says "elsewhere".
  if (account != nullptr && !account->domain.empty() && !domain.empty() &&
      account->domain != domain) {
    account = nullptr;
  }
  C2SPacket answer = Answer("IM", "LOGIN", 0);
  // 20: wrong login name or password; the client has its own text for it.
  int32_t ret = 20;
  // The account's own loginRet shows only after the right password; with loginRet 22, a wrong
  // password still answers 20.
  if (account != nullptr && account->password == request.GetString("userpass")) {
    ret = account->loginRet;
  }
  answer.SetInt("ret", ret);
  answer.SetString("errormsg", "");
  out->toSender.push_back(answer);
  // A refused login leaves the session and the online map as they were.
  if (ret != 0) return;

  if (session.userId != 0 && session.userId != account->id) state.online.erase(session.userId);
  session.userId = account->id;
  // One entry per user: a login from a second connection replaces the first connection's number.
  state.online[account->id] = session.id;

  C2SPacket self = Answer("IM", "LOCAL_USER_INFO", account->id);
  SetUserKeys(*account, &self);
  self.SetInt("status", request.GetInt("status"));
  self.SetInt("logintype", 0);
  self.SetUInt("logintime", now);
  out->toSender.push_back(self);
  out->toSender.push_back(Answer("IM", "ASS_DOMAIN_KEY_END", account->id));
}

void OnFetchFriendList(ServerState& state, SessionInfo& session, const C2SPacket&, uint32_t,
                       Outgoing* out) {
  for (const Contact& contact : state.seed.contacts) {
    const Account* account = FindAccount(state, contact.user);
    // A contact whose account is not in the seed is skipped, which also keeps the dereference
    // below from meeting null.
    if (contact.owner != session.userId || account == nullptr) continue;
    C2SPacket item = Answer("IM", "USER_ITEM", session.userId);
    SetUserKeys(*account, &item);
    item.SetInt("groupid", contact.group);
    item.SetString("remark", contact.remark);
    item.SetInt("status", StatusOf(state, contact.user));
    out->toSender.push_back(item);
  }
  out->toSender.push_back(Answer("IM", "FETCH_FRIEND_END", session.userId));
}

void OnFetchRecentList(ServerState&, SessionInfo& session, const C2SPacket&, uint32_t,
                       Outgoing* out) {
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
  out->toSender.push_back(Answer("IM", "FETCH_GROUP_END", session.userId));
}

void OnFetchMyGroups(ServerState& state, SessionInfo& session, const C2SPacket&, uint32_t,
                     Outgoing* out) {
  for (const Group& group : state.seed.groups) {
    bool member = false;
    for (uint32_t id : group.members) member = member || id == session.userId;
    if (!member) continue;
    C2SPacket item = Answer("GROUP", "GROUP_ITEM", group.creator);
    // The item comes from the group's creator, so the receiver has to be set to the asking user
    // separately.
    item.SetToUid(session.userId);
    item.SetUInt("groupid", group.id);
    item.SetString("groupnum", std::to_string(group.id));
    item.SetString("groupname", group.name);
    item.SetUInt("creatorid", group.creator);
    // Without an account for the creator the item is still sent, just without "creatorname".
    if (const Account* creator = FindAccount(state, group.creator)) {
      item.SetString("creatorname", creator->name);
    }
    out->toSender.push_back(item);
  }
  // The last answer of the login road.
  out->toSender.push_back(Answer("GROUP", "FETCH_GROUP_END", session.userId));
}

void OnGetUserSettings(ServerState&, SessionInfo& session, const C2SPacket&, uint32_t,
                       Outgoing* out) {
  C2SPacket settings = Answer("IM", "GET_USERSETTINGS", session.userId);
  for (std::string_view key : {"allowstrangerchat", "roamingchatting", "roamingchattingtime",
                               "validationrule", "groupvalidationrule", "headpic", "showonlineuser",
                               "groupheadpic", "recentheadpic", "recentshowonlineuser"}) {
    settings.SetInt(key, 0);
  }
  out->toSender.push_back(settings);
}

// The sender is the session's user whatever "fromuid" claims.
void OnMessage(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t now,
               Outgoing* out) {
  const uint32_t to = request.GetToUid();
  // A message to an unknown user is dropped without an answer and uses up no message id.
  if (FindAccount(state, to) == nullptr) return;
  C2SPacket message = Answer("IM", "MESSAGE", session.userId);
  message.SetToUid(to);
  for (std::string_view key : kMessageKeys) message.SetString(key, request.GetString(key));
  // The id is taken before the online check, so delivered and kept messages share one sequence.
  message.SetUInt("messageid", state.nextMessageId++);
  if (state.online.count(to)) {
    out->toUsers.emplace_back(to, message);
    return;
  }
  // The command is changed before storing so that OnFetchLeaveword can send the packet as it is.
  // Only this path adds "time"; a directly delivered message has none.
  message.SetCmd("FETCH_LEAVEWORD");
  message.SetUInt("time", now);
  state.offline.push_back({to, message});
}

// One kept message per request, oldest first; the client asks again for the next.
void OnFetchLeaveword(ServerState& state, SessionInfo& session, const C2SPacket&, uint32_t now,
                      Outgoing* out) {
  for (auto it = state.offline.begin(); it != state.offline.end(); ++it) {
    if (it->to != session.userId) continue;
    out->toSender.push_back(it->keys);
    // A seed message may have time 0 and then gets the time of the fetch. The change is made to
    // the copy in out, as the stored one is erased next.
    if (out->toSender.back().GetUInt("time") == 0) out->toSender.back().SetUInt("time", now);
    state.offline.erase(it);
    // Erasing invalidates the iterator, so the loop must not go on.
    return;
  }
}

using Handler = void (*)(ServerState&, SessionInfo&, const C2SPacket&, uint32_t, Outgoing*);

struct Route {
  std::string_view src;
  std::string_view cmd;
  Handler handler;
};

// The command alone is not unique: FETCH_GROUP_LIST means contact groups under "IM" and chat
// groups under "GROUP". A new handler is reachable only once it has a row here.
constexpr Route kRoutes[] = {
    {"IM", "LOGIN", OnLogin},
    {"IM", "FETCH_FRIEND_LIST", OnFetchFriendList},
    {"IM", "FETCH_RECENT_LIST", OnFetchRecentList},
    {"IM", "FETCH_GROUP_LIST", OnFetchContactGroups},
    {"GROUP", "FETCH_GROUP_LIST", OnFetchMyGroups},
    {"IM", "GET_USERSETTINGS", OnGetUserSettings},
    {"IM", "MESSAGE", OnMessage},
    {"IM", "FETCH_LEAVEWORD", OnFetchLeaveword},
};

Handler FindHandler(std::string_view src, std::string_view cmd) {
  for (const Route& route : kRoutes) {
    if (route.src == src && route.cmd == cmd) return route.handler;
  }
  return nullptr;
}

}  // namespace

ServerState::ServerState(ServerSeed seedIn) : seed(std::move(seedIn)) {
  // Reads the member, since seedIn has already been moved from.
  for (const OfflineMessage& message : seed.offline) {
    C2SPacket keys("IM", "FETCH_LEAVEWORD", message.from, message.to);
    keys.SetString("msg", message.text);
    keys.SetInt("messagetype", 1);
    keys.SetUInt("time", message.time);
    offline.push_back({message.to, keys});
  }
}

bool HasHandler(std::string_view src, std::string_view cmd) {
  return FindHandler(src, cmd) != nullptr;
}

void HandleRequest(ServerState& state, SessionInfo& session, const C2SPacket& request,
                   uint32_t nowSeconds, Outgoing* out) {
  const std::string src = request.GetSrc();
  const std::string cmd = request.GetCmd();
  const bool isLogin = src == "IM" && cmd == "LOGIN";
  // Until a login has set userId, other requests are dropped here, so the remaining handlers can
  // rely on a non-zero user.
  if (session.userId == 0 && !isLogin) return;
  if (Handler handler = FindHandler(src, cmd)) handler(state, session, request, nowSeconds, out);
}

}  // namespace velotrix::server
