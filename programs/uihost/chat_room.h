// ChatRoom: velotrix-host's chats and contacts: messages to a contact or a group, the lists of
// contacts, groups and recent contacts, what the user does to a contact, its head image and the
// emoticons, and the unread messages a result line shows. Session thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_commands.h"
#include "host_results.h"
#include "host_room.h"

namespace velotrix::host {

class HostCore;

class ChatRoom final : public HostRoom, public ResultLookups {
 public:
  // `core` outlives the room.
  explicit ChatRoom(HostCore& core) : core_(core) {}

  void Send(const Command& command);
  void GroupSend(const Command& command);
  void ListContacts(const Command& command);
  void ListGroups(const Command& command);
  void ListRecent(const Command& command);
  // What the user does to contacts, head images and emoticons that has no reply of its own to
  // wait for.
  void Shake(const Command& command);
  void Forget(const Command& command);
  void ClearFace(const Command& command);
  void FaceReady(const Command& command);
  void FaceDrop(const Command& command);
  void MemberFace(const Command& command);
  void AddEmotion(const Command& command);
  void FetchGroupLeaveWords(const Command& command);

  // HostRoom: a message that never left, and what the store gave up, are error lines.
  void AfterShown(int code, const std::string& data) override;

  // ResultLookups.
  std::vector<ShownMessage> TakeChatMessages(uint32_t senderId) override;
  std::vector<ShownMessage> TakeGroupMessages(uint32_t groupId) override;

 private:
  // Posts `request` with the user's id when logged in and the user, or the group, is known
  // here (RequireKnownUser, RequireGroup); else an error line of `what`.
  void PostForUser(const char* what, int request, const Command& command, bool ofGroup = false);
  // Tells of the custom head image of a command's user under `request`.
  void PostHeadImage(const char* what, int request, const Command& command);

  HostCore& core_;
};

}  // namespace velotrix::host
