// The records of the user's chat groups that cross the libraries: MyGroupInfo (one group),
// GroupMemberInfo (one member of one group), GroupCategoryInfo and GroupPictureInfo. The my-group
// cache keeps them and group.db stores them; the server library builds them, so field order and
// types are fixed. Plain values: copying copies every field, a record owns its texts. Texts are
// UTF-8. No threading rule.
#pragma once

#include <cstdint>
#include <string>

namespace velotrix {

// Group categories of MyGroupInfo::categoryId.
inline constexpr int32_t MYGROUP_CATEGORY_MEMBER = 0;     // a group the user belongs to
inline constexpr int32_t MYGROUP_CATEGORY_FORMER = 4999;  // the user left it or was removed
inline constexpr int32_t MYGROUP_CATEGORY_FORMER2 = 5;    // a former group of the second kind

// The image name the my-group cache gives its own copy of a group that has none.
inline constexpr char kDefaultGroupHeadImage[] = "default_image_grouphead_1";

// One chat group (group.db "GroupDetail_"; the server key that fills each field in brackets).
struct MyGroupInfo {
  int32_t groupId = 0;   // ("groupid")
  int32_t groupNum = 0;  // the group's public number ("groupnum")
  std::string groupName;
  int32_t creatorId = 0;  // user id of the creator ("groupcreator")
  std::string creatorName;
  int32_t groupTime = 0;
  std::string groupNote;  // the account's own alias for the group; shown instead of the name
  bool allowModifyGroupNickName = false;
  int32_t groupMessageSet = 0;  // 2: incoming messages of the group are dropped
  int32_t categoryId = 0;       // a MYGROUP_CATEGORY_ value
  int32_t typeId = 0;
  std::string brief;  // the group bulletin text
  std::string theme;
  std::string keyWords;
  int32_t auth = 0;  // join validation mode
  std::string groupImage;
};

// One member of one group (group.db "GroupUserList_"; headerMd5 and headerExt are not stored).
struct GroupMemberInfo {
  int32_t groupId = 0;
  int32_t userId = 0;
  std::string userName;
  std::string nickName;
  std::string groupNickName;  // the member's nick name inside this group
  bool allowModifyGroupNickName = false;
  int32_t userNum = 0;
  int32_t status = 0;  // presence: a kOnlineStatus value (friend_info.h)
  int32_t loginType = 0;
  std::string memberType;
  std::string lastChatTime;  // the time of the member's last message, as decimal text
  int32_t headerId = 0;      // built-in head image number; 99 a custom image
  std::string headerImage;   // file id of the custom head image
  std::string headerMd5;
  std::string headerExt;
  bool isDeleted = false;
};

// One of the account's own group categories (group.db "GroupCategory_").
struct GroupCategoryInfo {
  int32_t categoryId = 0;
  std::string name;
};

// The picture of one group (group.db "GroupPIC_").
struct GroupPictureInfo {
  int32_t groupId = 0;
  std::string image;
};

}  // namespace velotrix
