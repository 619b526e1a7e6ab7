// The chat family of the stand-in server: chat messages relayed to an online receiver or kept as
// offline messages, the kept messages fetched one by one (an answer from the user to the user ends
// them), peer signalling (USER_DATA and the call commands) passed on to the peer (with the
// direct-link addresses replaced when the server keeps peers apart), and the account's bulletins
// one item per request. A message counts as delivered only once the receiver says so (its
// acknowledgement, or its request for the next kept message): what a session took without saying
// so is kept again when it ends. A server that hands out once (ServerOptions::handsOutOnce) keeps
// nothing it handed out.
#include <optional>
#include <utility>

#include "request_handlers.h"

namespace velotrix::server {
namespace {

using namespace detail;

// Keys of a chat message that travel from the sender's request to the receiver unchanged.
constexpr std::string_view kMessageKeys[] = {"msg",       "fontface",   "fontsize",
                                             "fontcolor", "fontflag",   "piccount",
                                             "picname",   "timeclient", "messagetype"};

// The sender is the session's user whatever "fromuid" claims.
void OnMessage(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t now,
               Outgoing* out) {
  const uint32_t to = request.GetToUid();
  if (FindAccount(state, to) == nullptr) return;
  C2SPacket message = Answer("IM", "MESSAGE", session.userId);
  message.SetToUid(to);
  for (std::string_view key : kMessageKeys) message.SetString(key, request.GetString(key));
  const uint32_t messageId = state.nextMessageId++;
  message.SetUInt("messageid", messageId);
  C2SPacket kept = message;
  kept.SetCmd("FETCH_LEAVEWORD");
  kept.SetUInt("time", now);
  if (IsOnline(state, to)) {
    if (!state.handsOutOnce) state.kept.Hand(state.online.at(to), messageId, to, std::move(kept));
    out->toUsers.emplace_back(to, message);
    return;
  }
  state.kept.Keep(to, std::move(kept));
}

// The receiver has the message: it need not be kept any more.
void OnMessageReply(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t,
                    Outgoing*) {
  state.kept.Acknowledge(session.id, request.GetUInt("messageid"));
}

// One kept message per request, oldest first; the client asks again for the next, which tells
// that it has the one before. With none left the request is answered as it came, from the user
// to the user, carrying no message: the client's fetch ends there.
void OnFetchLeaveword(ServerState& state, SessionInfo& session, const C2SPacket&, uint32_t now,
                      Outgoing* out) {
  std::optional<C2SPacket> handed;
  if (state.handsOutOnce) {
    handed = state.kept.HandOutOnce(session.userId);
  } else if (const C2SPacket* fetched = state.kept.FetchNext(session.id, session.userId)) {
    handed = *fetched;
  }
  if (!handed) {
    out->toSender.push_back(Answer("IM", "FETCH_LEAVEWORD", session.userId));
    return;
  }
  out->toSender.push_back(std::move(*handed));
  if (out->toSender.back().GetUInt("time") == 0) out->toSender.back().SetUInt("time", now);
}

// Peer signalling reaches an online peer with the sender's number; an absent peer misses it.
void OnRelay(ServerState& state, SessionInfo& session, const C2SPacket& request, uint32_t now,
             Outgoing* out) {
  const uint32_t to = request.GetToUid();
  if (!IsOnline(state, to) || to == session.userId) return;
  C2SPacket relayed = request;
  relayed.SetFromUid(session.userId);
  if (request.GetString("msgtype") == "shake") relayed.SetUInt("time", now);
  const std::string linkType = request.GetString("p2ptype");
  if (state.linkPort != 0 &&
      (linkType == "P2P_START" || linkType == "P2P_START_ACK" || linkType == "P2P_FETCH_ACK")) {
    // The peer is told an address where nothing answers, as behind a network that lets no
    // datagram in.
    relayed.SetUInt("localip", state.linkAddress);
    relayed.SetUInt("natip", state.linkAddress);
    relayed.SetUShort("localudpport", state.linkPort);
    relayed.SetUShort("natudpport", state.linkPort);
  }
  out->toUsers.emplace_back(to, relayed);
}

void OnFetchBulletin(ServerState& state, SessionInfo& session, const C2SPacket& request,
                     uint32_t now, Outgoing* out) {
  const bool ofGroups = request.GetSrc() == "GROUP";
  auto& bulletins = state.seed.bulletins;
  for (auto it = bulletins.begin(); it != bulletins.end(); ++it) {
    if (it->to != session.userId || (it->group != 0) != ofGroups) continue;
    C2SPacket item =
        Answer(ofGroups ? "GROUP" : "IM", ofGroups ? "BULLETIN_ITEM" : "FETCH_BULLETIN", it->from);
    item.SetToUid(session.userId);
    if (const Account* sender = FindAccount(state, it->from)) {
      item.SetString("fromusername", sender->nickname);
    }
    item.SetString("msg", it->text);
    item.SetUInt("time", it->time != 0 ? it->time : now);
    item.SetInt("type", it->type);
    if (ofGroups) {
      item.SetUInt("groupid", it->group);
      if (Group* group = FindGroup(state, it->group)) item.SetString("groupname", group->name);
    }
    out->toSender.push_back(item);
    bulletins.erase(it);
    return;
  }
}

}  // namespace

namespace detail {

std::vector<Route> ChatRoutes() {
  return {
      {"IM", "MESSAGE", OnMessage},
      {"IM", "MESSAGE_REPLY", OnMessageReply},
      {"IM", "FETCH_LEAVEWORD", OnFetchLeaveword},
      {"IM", "USER_DATA", OnRelay},
      {"IM", "PUT_AVCALL", OnRelay},
      {"IM", "ACCEPT_AVCALL", OnRelay},
      {"IM", "REJECT_AVCALL", OnRelay},
      {"IM", "HANGUP_AVCALL", OnRelay},
      {"IM", "FETCH_BULLETIN", OnFetchBulletin},
      {"GROUP", "FETCH_BULLETIN", OnFetchBulletin},
  };
}

}  // namespace detail
}  // namespace velotrix::server
