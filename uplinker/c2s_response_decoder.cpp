#include "c2s_response_decoder.h"

#include <string>

#include "public/bus_codes.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/message_pump.h"

namespace velotrix {

const C2SResponseDecoder::Route C2SResponseDecoder::kRoutes[] = {
    {"IM", "FETCH_FRIEND_END", &C2SResponseDecoder::OnFetchFriendEnd},
    // Recognised without effect.
    {"IM", "GET_USER_FILE", nullptr},
    {"IM", "FETCH_RECENT_END", nullptr},
    {"IM", "MSGNOTICE", nullptr},
    {"IM", "FETCH_SYSMSG", nullptr},
    {"IM", "FETCH_NEW_SYSMSG", nullptr},
    {"IM", "TAB_ITEM", nullptr},
    {"IM", "REQUEST_ASK", nullptr},
    {"IM", "GET_IPINFO", nullptr},
    {"IM", "GET_MEMO", nullptr},
    {"IM", "ADD_TEMP_FRIEND", nullptr},
};

void C2SResponseDecoder::Dispatch(const C2SPacket& packet) {
  const std::string src = packet.GetSrc();
  const std::string cmd = packet.GetCmd();
  if (src == "FS_UF") {
    DispatchFileServer(packet, 3, packet.GetUInt("userid"));
    return;
  }
  if (src == "FS") {
    DispatchFileServer(packet, 4, packet.GetUInt("groupid"));
    return;
  }
  for (const Route& route : kRoutes) {
    if (route.src == src && route.cmd == cmd) {
      if (route.handler != nullptr) (this->*route.handler)(packet);
      return;
    }
  }
}

void C2SResponseDecoder::OnFetchFriendEnd(const C2SPacket&) {
  if (caches_ != nullptr) caches_->SetFetchingFriends(false);
}

void C2SResponseDecoder::DispatchFileServer(const C2SPacket& packet, short kind, uint32_t id) {
  const std::string cmd = packet.GetCmd();
  const uint32_t channel = packet.GetUInt("channelid");

  auto postKey = [&](int code) {
    msg::p2p::FileChannelKey key;
    key.set_filechannelid(channel);
    key.set_userid(id);
    key.set_type(kind);
    bus_->Post(code, pb::Serialize(key));
  };
  auto postData = [&](int code) {
    size_t length = 0;
    const char* data = packet.GetAttachment(&length);
    msg::p2p::FileTransData block;
    block.set_channelid(channel);
    block.set_userid(id);
    block.set_data(data == nullptr ? std::string() : std::string(data, length));
    block.set_datalen(static_cast<int64_t>(length));
    block.set_type(kind);
    bus_->Post(code, pb::Serialize(block));
  };
  auto storeUploadName = [&] {
    ICacheP2P* p2p = caches_ == nullptr ? nullptr : caches_->GetCacheP2P();
    if (p2p != nullptr) {
      p2p->SetServerUploadText(kind, static_cast<int>(id), static_cast<int>(channel),
                               packet.GetString("localfilename"));
    }
  };

  if (cmd == "UPLOAD_REQ") {
    postKey(SRVNOTE_UPLOAD_REQ);
  } else if (cmd == "UPLOAD_DATA") {
    storeUploadName();
    postData(SRVNOTE_UPLOAD_DATA);
  } else if (cmd == "UPLOAD_OVER") {
    storeUploadName();
    postKey(SRVNOTE_UPLOAD_OVER);
  } else if (cmd == "DOWNLOAD_REQ") {
    postKey(packet.GetString("errcode") == "error" ? SRVNOTE_DOWNLOAD_REQ_ERROR
                                                   : SRVNOTE_DOWNLOAD_REQ);
  } else if (cmd == "DOWNLOAD_DATA") {
    postData(SRVNOTE_DOWNLOAD_DATA);
  } else if (cmd == "DOWNLOAD_OVER") {
    postKey(SRVNOTE_DOWNLOAD_OVER);
  }
}

}  // namespace velotrix
