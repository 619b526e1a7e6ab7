/*
 * Offers a command index within range to the three builder families in turn. They read the own ids
 * and the peer-to-peer cache through a RequestContext made for that one call, so nothing is kept
 * between calls. With a null cache root both ids read as 0 and P2P gives null, which a builder has
 * to expect.
 */
#include "request_encoder.h"

#include "public/number_text.h"
#include "request_builders.h"
#include "stowbase/cache_data.h"
#include "stowbase/friend_info.h"
#include "stowbase/login_user_cache.h"
#include "uplinker/c2s_commands.h"

namespace velotrix {
namespace detail {

uint32_t RequestContext::OwnUserId() const {
  ILoginUserCache* loginUser = caches_ == nullptr ? nullptr : caches_->GetLoginUserCache();
  // The cast keeps the bits, so a cached -1 goes out as 4294967295.
  return loginUser == nullptr ? 0 : static_cast<uint32_t>(loginUser->GetUserID());
}

uint32_t RequestContext::SelfInfoUserId() const {
  ILoginUserCache* loginUser = caches_ == nullptr ? nullptr : caches_->GetLoginUserCache();
  if (loginUser == nullptr) return 0;
  FriendInfo self;
  loginUser->GetSelfInfo(self);
  return static_cast<uint32_t>(self.userId);
}

ICacheP2P* RequestContext::P2P() const {
  // Looked up anew at each call, so no builder should keep the pointer.
  return caches_ == nullptr ? nullptr : caches_->GetCacheP2P();
}

int32_t PayloadNumber(const std::string& payload) { return Atol32(payload); }

uint32_t PayloadId(const std::string& payload) { return Strtoul32(payload); }

}  // namespace detail

void C2SRequestEncoder::Encode(C2SPacket& packet, int command, const std::string& payload) {
  if (command < 0 || command >= C2S_COMMAND_LIMIT) return;
  const detail::RequestContext context(caches_);
  // Each family owns a disjoint set of indexes; the first that knows the index builds it.
  if (detail::BuildImRequest(context, packet, command, payload)) return;
  if (detail::BuildPeerRequest(context, packet, command, payload)) return;
  (void)detail::BuildGroupRequest(context, packet, command, payload);
}

}  // namespace velotrix
