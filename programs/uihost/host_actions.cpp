// velotrix-host's actions that the user interface sends without waiting for a reply of their own
// (the version, the connection, the own presence, contacts, head images, emoticons, a group's
// leave words), and the searches over every contact, every group or one period, read from the
// caches at once: one line per message with its contact or group.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "host_session.h"
#include "platform/clock.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/chat_record.h"
#include "stowbase/group_records.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "stowbase/message_records.h"

namespace velotrix::host {
namespace {

// The caches' list of every group of the user: those of category 0, then the former ones.
constexpr int32_t kEveryGroup = 2;

std::string HitTimeText(uint32_t seconds) {
  Result<std::tm> local = platform::ToLocalTime(seconds);
  if (!local) return "(no date)";
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &*local);
  return text;
}

std::string QuotedHitText(const std::string& utf8) { return "\"" + EscapeControls(utf8) + "\""; }

// The group searches take a LIKE pattern: the keyword anywhere in the message.
std::string PatternOf(const std::string& keyword) { return "%" + keyword + "%"; }

const char* WordOf(Verb verb) {
  switch (verb) {
    case Verb::kSetVersion:
      return "version";
    case Verb::kGoOffline:
      return "offline";
    case Verb::kResetStatus:
      return "resetstatus";
    case Verb::kClearFace:
      return "clearface";
    case Verb::kForget:
      return "forget";
    case Verb::kShake:
      return "shake";
    case Verb::kFaceReady:
      return "faceready";
    case Verb::kFaceDrop:
      return "facedrop";
    case Verb::kMemberFace:
      return "memberface";
    case Verb::kEmotion:
      return "emotion";
    case Verb::kGroupLeaveWords:
      return "gfetch";
    case Verb::kSearchAll:
      return "searchall";
    case Verb::kGroupSearchAll:
      return "gsearchall";
    case Verb::kPeriodSearch:
      return "psearch";
    default:
      return "gpsearch";
  }
}

}  // namespace

void HostSession::ActionCommand(const Command& command) {
  // The version is the installation's, known before any login.
  if (command.verb == Verb::kSetVersion) {
    bus_->Post(UIREQ_SET_VERSION, command.version);
    return;
  }
  if (!RequireLogin(WordOf(command.verb))) return;
  const std::string id = std::to_string(command.id);
  switch (command.verb) {
    case Verb::kGoOffline:
      bus_->Post(UIREQ_GO_OFFLINE, std::string());
      return;
    case Verb::kResetStatus:
      bus_->Post(UIREQ_RESET_OWN_STATUS, std::string());
      return;
    case Verb::kClearFace:
      bus_->Post(UIREQ_CLEAR_HEAD_IMAGE, id);
      return;
    case Verb::kForget:
      bus_->Post(UIREQ_DELETE_CONTACT_LOCAL, id);
      return;
    case Verb::kShake:
      bus_->Post(UIREQ_SHAKE, id);
      return;
    case Verb::kGroupLeaveWords:
      bus_->Post(UIREQ_GET_LEAVE_WORD_GROUP, id);
      return;
    case Verb::kFaceReady:
    case Verb::kFaceDrop:
    case Verb::kMemberFace: {
      msg::ui::UseerImage image;
      image.set_imgmd5(command.md5);
      image.set_fileid(command.image);
      image.set_fileext(std::string());
      image.set_userface(99);  // a custom image
      image.set_userid(command.id);
      image.set_groupid(0);
      const int request = command.verb == Verb::kFaceReady  ? UIREQ_HEAD_IMAGE_READY
                          : command.verb == Verb::kFaceDrop ? UIREQ_HEAD_IMAGE_PATH
                                                            : UIREQ_MEMBER_HEAD_IMAGE_READY;
      bus_->Post(request, pb::Serialize(image));
      return;
    }
    case Verb::kEmotion: {
      msg::ui::EmotionAdd emotion;
      emotion.set_emotionid(command.emotionId);
      emotion.set_emotiontype(command.emotionType);
      emotion.set_emotionmd5(command.md5);
      emotion.set_emotionname(command.text);
      bus_->Post(UIREQ_ADD_EMOTION, pb::Serialize(emotion));
      return;
    }
    default:
      return;
  }
}

void HostSession::SearchCommand(const Command& command) {
  if (!RequireLogin(WordOf(command.verb))) return;
  const int32_t id = static_cast<int32_t>(command.id);
  const bool group =
      command.verb == Verb::kGroupSearchAll || command.verb == Verb::kGroupPeriodSearch;
  std::vector<HistoryRecord> rows;
  int32_t count = -1;  // the count of a period's search
  if (group) {
    ICacheMyGroupMsg* groupMsgs = caches_->GetCacheMyGroupMsg();
    if (groupMsgs == nullptr) return;
    const std::string pattern = PatternOf(command.keyword);
    if (command.verb == Verb::kGroupSearchAll) {
      groupMsgs->SearchGroupHistoryKeyword(command.period, pattern, rows, kEveryGroup);
    } else {
      groupMsgs->SearchGroupHistory(id, command.period, pattern, rows);
      (void)groupMsgs->SearchGroupHistoryInPeriod(id, command.period, pattern, &count);
    }
  } else {
    IChatRecord* chats = caches_->GetChatRecord();
    if (chats == nullptr) return;
    if (command.verb == Verb::kSearchAll) {
      chats->SearchContactHistory(command.period, command.keyword, rows);
    } else {
      chats->SearchAllHistory(id, command.period, command.keyword, rows);
      chats->SearchContactHistoryInPeriod(id, command.period, command.keyword, &count);
    }
  }
  const int32_t ownId = caches_->GetLoginUserCache()->GetUserID();
  ICacheMyGroup* groups = caches_->GetCacheMyGroup();
  for (const HistoryRecord& row : rows) {
    std::string with;
    if (group) {
      // The search names a group by its note only; the group's own name stands in otherwise.
      std::string name = row.groupName;
      MyGroupInfo info;
      if (name.empty() && groups != nullptr && groups->GetMyGroupInfo(row.groupId, &info) != 0) {
        name = info.groupName;
      }
      with = "in " + std::to_string(static_cast<uint32_t>(row.groupId)) + " " + QuotedHitText(name);
    } else {
      const int32_t partner = row.fromUid == ownId ? row.toUid : row.fromUid;
      with = "with " + std::to_string(static_cast<uint32_t>(partner)) + " " +
             QuotedHitText(row.userName);
    }
    PrintLine("  " + HitTimeText(static_cast<uint32_t>(row.time)) + " " + with + " " +
              std::to_string(static_cast<uint32_t>(row.fromUid)) + ": " + QuotedHitText(row.msg));
  }
  const size_t found = count >= 0 ? static_cast<size_t>(count) : rows.size();
  PrintLine("  (" + std::to_string(found) + (found == 1 ? " message)" : " messages)"));
}

}  // namespace velotrix::host
