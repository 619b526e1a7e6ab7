// What the stand-in server answers: one handler per (src, cmd), looked up in a table, working on
// the server's state (accounts, contacts, groups, who is online, what is kept for absent users) and
// filling the packets to send. No I/O here; the caller holds the server's lock around every call.
// The handlers live in one file per family (server_*.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kept_message_store.h"
#include "platform/file_system.h"
#include "server_double/server_seed.h"
#include "uplinker/wire/c2s_packet.h"

namespace velotrix::server {

// A file that a user put on the file server: being uploaded until `complete`. One that is not
// complete waits for its owner to send the same file again, which goes on where it stopped.
struct StoredFile {
  uint32_t owner = 0;     // who uploaded it
  std::string name;       // "filename", the sender's name of it
  uint32_t length = 0;    // "filelength"
  std::string md5;        // "filemd5": lower-case hex of the content
  std::string bytes;      // received so far, in order
  bool complete = false;  // every byte arrived and the MD5 matched
  platform::File copy;    // the copy in the data folder while it grows; closed otherwise
};

// A transfer under way: (user, channel).
using DownloadKey = std::pair<uint32_t, uint32_t>;

// An upload under way: the file it fills and the block requests out for it.
struct Upload {
  std::string localName;
  uint32_t nextAsk = 0;  // position of the next block to ask for
  uint32_t asked = 0;    // requests out and not answered yet
  // A block came that was not the next one: every request out is answered first, then the
  // requests start again at the end of what arrived.
  bool behind = false;
};

struct ServerState {
  explicit ServerState(ServerSeed seed);

  ServerSeed seed;
  std::map<uint32_t, uint64_t> online;  // user id -> connection number of the logged-in session
  std::map<uint32_t, int32_t> status;   // user id -> status last reported (online users)
  // The messages kept for someone (chat and group messages, those handed out and not yet
  // acknowledged), and their log in the data folder once LoadStoredFiles started it.
  KeptMessageStore kept;
  std::map<uint32_t, C2SPacket> settings;  // user id -> the last SET_USERSETTINGS
  uint32_t nextMessageId = 1;
  int32_t nextContactGroupId = 100;
  // The file service. Files by the server's name of them ("localfilename"); uploads and
  // downloads under way by (user, channel); the offers live in seed.offlineFiles until downloaded
  // or rejected.
  std::map<std::string, StoredFile> files;
  std::map<DownloadKey, Upload> uploads;
  std::map<DownloadKey, std::string> downloads;
  uint32_t nextFileNumber = 1;
  // Block requests an upload has out at a time (1: one per round trip).
  uint32_t uploadWindow = 8;
  // Where the files, as they arrive, and the index of files and offers are kept (native folder;
  // LoadStoredFiles reads them back); empty: kept in memory only.
  std::string fileFolder;
  // Part of every file name: the data folder's (kept in its index), or this run's when kept in
  // memory only, so that no other folder or run gives out the same names (set by
  // LoadStoredFiles).
  std::string nameTag;
  std::string relayAddress = "127.0.0.1";  // the media relay told at login, on relayPort
  uint16_t relayPort = 0;                  // 0: no relay
  // Chat messages are handed out once (ServerOptions::handsOutOnce).
  bool handsOutOnce = false;
  // Not 0: the address and port every peer is told of the other for a direct link, in place of
  // the ones that peer gave (see ServerOptions::directLinks).
  uint32_t linkAddress = 0;
  uint16_t linkPort = 0;
};

// The side of one connection the handlers see.
struct SessionInfo {
  uint64_t id = 0;
  uint32_t userId = 0;  // 0 until a LOGIN succeeded on this connection
};

struct Outgoing {
  std::vector<C2SPacket> toSender;
  std::vector<std::pair<uint32_t, C2SPacket>> toUsers;     // for online users, by user id
  std::vector<std::pair<uint64_t, C2SPacket>> toSessions;  // by connection number
};

// Answers one request into *out. Before a successful LOGIN only LOGIN is answered, and a session
// whose account has logged in elsewhere since counts as logged out; commands without a handler
// get no answer. `nowSeconds` is the server's time (seconds since 1970).
void HandleRequest(ServerState& state, SessionInfo& session, const C2SPacket& request,
                   uint32_t nowSeconds, Outgoing* out);

// A connection closed: its user goes offline (when it was still this session's) and the owners
// of that user as a contact learn it.
void HandleSessionClosed(ServerState& state, const SessionInfo& session, Outgoing* out);

// Whether (src, cmd) has a handler.
bool HasHandler(std::string_view src, std::string_view cmd);

// Reads the file service's index and files from state.fileFolder, when it holds them: the files,
// the offers (in place of the seed's), the name tag and counter come back, and the index is
// written again (a folder without one gets one). So are the messages kept for someone (in place
// of the seed's; KeptMessageStore::Load), whose log every change is appended to from then on.
// Index temporaries a killed server left are deleted first. Offers without a time get `nowSeconds`.
// Without a folder, picks this run's name tag. An error when the folder cannot be written or
// listed, or its index is not one; an index line that cannot be read is left out, and a file the
// index names but the folder lacks is dropped with its offers, each told to `report` (null: the
// debug output).
Status LoadStoredFiles(ServerState& state, uint32_t nowSeconds,
                       const std::function<void(const std::string&)>& report = nullptr);

namespace detail {

// Appends the changes of what is kept to the data folder's log (KeptMessageStore::Flush);
// nothing without a folder. A failed write is told to the debug output: they are still kept in
// memory.
void FlushKeptMessages(ServerState& state);

using Handler = void (*)(ServerState&, SessionInfo&, const C2SPacket&, uint32_t, Outgoing*);
struct Route {
  std::string_view src;
  std::string_view cmd;
  Handler handler;
};
// Each family's routes; the table is their union.
std::vector<Route> LoginRoutes();
std::vector<Route> ContactRoutes();
std::vector<Route> ChatRoutes();
std::vector<Route> GroupRoutes();
std::vector<Route> FileRoutes();

// Helpers the families share.
// A packet of (src, cmd) with "fromuid" and "touid" both `userId`.
C2SPacket Answer(std::string_view src, std::string_view cmd, uint32_t userId);
const Account* FindAccount(const ServerState& state, uint32_t id);
Account* FindAccount(ServerState& state, uint32_t id);
Group* FindGroup(ServerState& state, uint32_t id);
Contact* FindContact(ServerState& state, uint32_t owner, uint32_t user);
bool IsOnline(const ServerState& state, uint32_t id);
// Status as the server numbers it: the last one reported while online, else 0.
int32_t StatusOf(const ServerState& state, uint32_t id);
// The keys of a user record (USER_ITEM, GET_USERINFO and the like).
void SetUserKeys(const ServerState& state, const Account& account, C2SPacket* packet);
// `packet` to every online user who has `userId` as a contact.
void ToContactOwners(const ServerState& state, uint32_t userId, const C2SPacket& packet,
                     Outgoing* out);
// An UPDATE_USER_STATUS of `userId` to the owners of that contact.
void PushStatus(const ServerState& state, uint32_t userId, int32_t status, Outgoing* out);
bool IsMember(const Group& group, uint32_t userId);
// The GROUP_ITEM of a group as `userId` receives it.
C2SPacket GroupItem(const ServerState& state, const Group& group, uint32_t userId);

}  // namespace detail
}  // namespace velotrix::server
