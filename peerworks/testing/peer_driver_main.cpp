// peerworks_peer_driver: one peer in a process of its own, driven through the exports of
// libpeerworks.so and the process's caches and bus of libstowbase.so, as the Switch drives them.
// A test plays the server and the Switch between two of them. Commands, one per line on the
// standard input, each answered by one line ("ok ...", or "error ..."):
//   user ID                       own user id
//   relay PORT                    relay server 127.0.0.1:PORT, local address 127.0.0.1
//   hub                           builds the hub: "ok PORT" (its UDP port)
//   send PEER PATH                offers a file: "ok CHANNEL LENGTH"
//   connect PEER CHANNEL          the peer accepted: the sender reaches for its relay
//   accept PEER CHANNEL LENGTH NAME TARGET   receives into TARGET
//   link PEER IP PORT             the peer's addresses (public = private)
//   probe PEER                    one probe round
//   reached PEER                  "ok 1" when the link to the peer was reached, else "ok 0"
//   removelocal PEER CHANNEL / removeremote PEER CHANNEL
//   quit                          releases everything and ends
// Bus events of the request queue are printed as "event TYPE HEXDATA" as they come.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "peerworks/peerworks.h"
#include "platform/clock.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "sockyard/sockyard.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/entry_points.h"
#include "stowbase/friend_info.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"

namespace {

using namespace velotrix;

std::mutex outputLock;
std::set<uint32_t> peers;  // the peers of channels made; the main thread only

void Say(const std::string& line) {
  std::lock_guard<std::mutex> guard(outputLock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string HexOf(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += kDigits[static_cast<uint8_t>(c) >> 4];
    out += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return out.empty() ? "-" : out;
}

ICacheP2P& Blackboard() { return *GetCacheDataInstance()->GetCacheP2P(); }

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  uint32_t peer = 0;
  uint32_t channel = 0;
  if (command == "user") {
    FriendInfo self;
    in >> self.userId;
    GetCacheDataInstance()->GetLoginUserCache()->SetSelfInfo(self);
    return "ok";
  }
  if (command == "relay") {
    unsigned port = 0;
    in >> port;
    Blackboard().SetMcuServers({GetIpAddr("127.0.0.1"), 0, 0, static_cast<uint16_t>(port)});
    Blackboard().SetLocalIp(static_cast<int>(GetIpAddr("127.0.0.1")));
    return "ok";
  }
  if (command == "hub") {
    if (GetLocalMcuMgr() == nullptr) return "error no hub";
    return "ok " + std::to_string(static_cast<uint16_t>(Blackboard().GetLocalUdpPort()));
  }
  if (command == "send") {
    std::string path;
    in >> peer >> path;
    peers.insert(peer);
    ILocalFileChannel* local = CreateLocalFileChannel(peer, 0, P2P_FILE_USER);
    if (local == nullptr || !local->OpenFile(path)) return "error cannot offer";
    FileChannelRecord record;
    record.channelId = local->GetChannelID();
    local->GetFileName(record.fileName);
    record.fileLength = local->GetFileSize();
    record.localPath = path;
    record.type = P2P_FILE_USER;
    Blackboard().SetOutgoingChannel(static_cast<int>(peer), static_cast<int>(record.channelId),
                                    record);
    return "ok " + std::to_string(record.channelId) + " " + std::to_string(record.fileLength);
  }
  if (command == "connect") {
    in >> peer >> channel;
    ILocalFileChannel* local = GetP2PInstanceCache()->FindLocalFileChannel(peer, channel);
    if (local == nullptr) return "error no channel";
    local->Connect();
    return "ok";
  }
  if (command == "accept") {
    FileChannelRecord record;
    in >> peer >> channel >> record.fileLength >> record.fileName >> record.localPath;
    record.channelId = channel;
    record.type = P2P_FILE_USER;
    Blackboard().SetIncomingChannel(static_cast<int>(peer), static_cast<int>(channel), record);
    peers.insert(peer);
    IRemoteFileChannel* remote = CreateRemoteFileChannel(peer, channel, P2P_FILE_USER);
    if (remote == nullptr) return "error cannot accept";
    remote->Start();
    return "ok";
  }
  if (command == "link") {
    std::string ip;
    unsigned port = 0;
    in >> peer >> ip >> port;
    P2PLinkParams params;
    params.peerId = static_cast<int>(peer);
    params.publicIp = params.privateIp = GetIpAddr(ip);
    params.publicPort = params.privatePort = static_cast<uint16_t>(port);
    Blackboard().SetLinkState(params);
    return "ok";
  }
  if (command == "probe") {
    in >> peer;
    GetLocalMcuMgr()->ProbePeer(peer);
    return "ok";
  }
  if (command == "reached") {
    in >> peer;
    return Blackboard().IsLinkReached(static_cast<int>(peer)) ? "ok 1" : "ok 0";
  }
  if (command == "removelocal") {
    in >> peer >> channel;
    GetP2PInstanceCache()->RemoveLocalFileChannel(peer, channel);
    return "ok";
  }
  if (command == "removeremote") {
    in >> peer >> channel;
    GetP2PInstanceCache()->RemoveRemoteFileChannel(peer, channel);
    return "ok";
  }
  return "error unknown command";
}

}  // namespace

int main(int argc, char** argv) {
  // Before the data manager and the hub start: a question about the program makes nothing.
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(
        "usage: peerworks_peer_driver\n"
        "Test helper: one peer in a process of its own, driven by commands on the standard input\n"
        "(user, relay, hub, send, connect, accept, link, probe, reached, removelocal,\n"
        "removeremote, quit; see the top of peer_driver_main.cpp), each answered by one line.\n",
        stdout);
    return 0;
  }
  if (argc > 1) {
    std::fprintf(stderr,
                 "peerworks_peer_driver: takes no argument, not \"%s\" (--help shows the usage)\n",
                 argv[1]);
    return 2;
  }
  std::atomic<bool> done{false};
  std::thread events([&] {
    IMessagePump* bus = GetMessagePumpInstance();
    std::string element;
    while (!done.load()) {
      if (!bus->Pop(&element)) {
        platform::SleepMs(1);
        continue;
      }
      cache::Msg message;
      pb::Parse(element, &message);
      Say("event " + std::to_string(message.type()) + " " + HexOf(message.data()));
    }
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    Say(Run(line));
  }
  if (IP2PInstanceCache* registry = GetP2PInstanceCache()) {
    for (uint32_t peer : peers) {
      registry->RemoveLocalFileChannels(peer);
      registry->RemoveRemoteFileChannels(peer);
    }
  }
  if (ILocalMcuMgr* hub = GetLocalMcuMgr()) hub->Release();
  done.store(true);
  events.join();
  Say("ok bye");
  return 0;
}
