// The command indexes of IC2SConnection::SendRequest: the client side of the client-server
// protocol. Beside each: the "src" and "cmd" of the packet the request encoder builds, and the
// payload it reads: a message (msg.ui unless named, serialized), none (ignored), an id or a text
// sent as it stands, or a decimal number. Indexes 2 and 51 have no name; they, 88 and any index
// outside 0..97 give a packet without entries. Constants only; safe from any thread.
#pragma once

namespace velotrix {

// clang-format off
constexpr int C2S_LOGIN = 0;                   // IM LOGIN: Login
constexpr int C2S_LOGOUT = 1;                  // IM LOGOUT: none
constexpr int C2S_GET_USERSETTINGS = 3;        // IM GET_USERSETTINGS: none
constexpr int C2S_SET_USERSETTINGS = 4;        // IM SET_USERSETTINGS: UserServerSet
constexpr int C2S_FETCH_GROUP_LIST = 5;        // IM FETCH_GROUP_LIST: none
constexpr int C2S_FETCH_FRIEND_LIST = 6;       // IM FETCH_FRIEND_LIST: none
constexpr int C2S_FETCH_RECENT_LIST = 7;       // IM FETCH_RECENT_LIST: none
// IM or GROUP GET_OFFLINE_FILE: empty, or id text of a group
constexpr int C2S_GET_OFFLINE_FILE = 8;
constexpr int C2S_FETCH_BULLETIN = 9;          // IM FETCH_BULLETIN: none
constexpr int C2S_ADD_FRIEND_CHECK = 10;       // IM ADD_FRIEND_CHECK: id text
constexpr int C2S_ADD_FRIEND = 11;             // IM ADD_FRIEND: UserGroup
constexpr int C2S_ADD_FRIEND_AGREE = 12;       // IM ADD_FRIEND_AGREE: UserGroup
constexpr int C2S_DELETE_FRIEND = 13;          // IM DELETE_FRIEND: id text
constexpr int C2S_DELETE_BADUSER = 14;         // IM DELETE_BADUSER: id text
constexpr int C2S_UPDATE_FRIEND_GROUP = 15;    // IM UPDATE_FRIEND_GROUP: UserGroup
constexpr int C2S_DELETE_FRIEND_STRANGER = 16; // IM DELETE_FRIEND_STRANGER: id text
constexpr int C2S_ADD_BADUSER = 17;            // IM ADD_BADUSER: id text
constexpr int C2S_STRANGER_TO_BADUSER = 18;    // IM STRANGER_TO_BADUSER: id text
constexpr int C2S_BADUSER_TO_STRANGER = 19;    // IM BADUSER_TO_STRANGER: id text
constexpr int C2S_UPDATE_NICK_NAME = 20;       // IM UPDATE_NICK_NAME: UpdateUserName
constexpr int C2S_GET_USERINFO = 21;           // IM GET_USERINFO: id text
constexpr int C2S_GET_USERINFO_BY_DOMAIN = 22; // IM GET_USERINFO: DomainInfo
constexpr int C2S_ACCEPT_FRIEND = 23;          // IM ACCEPT_FRIEND: UserGroup
constexpr int C2S_REJECT_FRIEND = 24;          // IM REJECT_FRIEND: UserGroup
constexpr int C2S_DEL_RECENT_USER = 25;        // IM DEL_RECENT_USER: id text
constexpr int C2S_LOGIN_IGNORE_ASSOCIATION = 26;// IM LOGIN: Login
constexpr int C2S_ACCOUNT_ASS = 27;            // IM ACCOUNT_ASS: AccountAssociate
constexpr int C2S_ASS_ACCOUNT = 28;            // IM ASS_ACCOUNT: AccountAssociate
constexpr int C2S_ADD_NOTACTIVEUSER = 29;      // IM ADD_NOTACTIVEUSER: AddDomainActive
constexpr int C2S_ADD_GROUP = 30;              // IM ADD_GROUP: text (contact group name)
constexpr int C2S_DELETE_GROUP = 31;           // IM DELETE_GROUP: id text (contact group)
constexpr int C2S_UPDATE_GROUP = 32;           // IM UPDATE_GROUP: Group
constexpr int C2S_SET_THEME = 33;              // IM SET_THEME: text
constexpr int C2S_UPDATE_USER_STATUS = 34;     // IM UPDATE_USER_STATUS: number
constexpr int C2S_SET_INFO = 35;               // IM SET_INFO: UpdateUserInfo
constexpr int C2S_SET_USERFACE = 36;           // IM SET_USERFACE: UseerImage
constexpr int C2S_USER_DATA_KEY_INPUT = 37;    // IM USER_DATA: id text
constexpr int C2S_MESSAGE = 38;                // IM MESSAGE: Message
constexpr int C2S_FETCH_LEAVEWORD = 39;        // IM FETCH_LEAVEWORD: none
constexpr int C2S_USER_DATA_SHAKE = 40;        // IM USER_DATA: id text
constexpr int C2S_MESSAGE_REPLY = 41;          // IM MESSAGE_REPLY: number
constexpr int C2S_USER_DATA_AUDIO_CALL_REQUEST = 42;// IM USER_DATA: id text
constexpr int C2S_USER_DATA_AUDIO_CALL_ACCEPT = 43;// IM USER_DATA: id text
constexpr int C2S_USER_DATA_AUDIO_CALL_REJECT = 44;// IM USER_DATA: id text
constexpr int C2S_USER_DATA_AUDIO_CALL_HANGUP = 45;// IM USER_DATA: id text
constexpr int C2S_PUT_AVCALL = 46;             // IM PUT_AVCALL: id text
constexpr int C2S_USER_DATA_RUN_ITEM_AUDIO = 47;// IM USER_DATA: id text
constexpr int C2S_USER_DATA_RUN_ITEM_VIDEO = 48;// IM USER_DATA: id text
constexpr int C2S_USER_DATA_AUDIO_MCU_CHANGE = 49;// IM USER_DATA: number (peer)
constexpr int C2S_USER_DATA_VIDEO_MCU_CHANGE = 50;// IM USER_DATA: number (peer)
constexpr int C2S_REJECT_AVCALL = 52;          // IM REJECT_AVCALL: id text
constexpr int C2S_ACCEPT_AVCALL = 53;          // IM ACCEPT_AVCALL: id text
constexpr int C2S_HANGUP_AVCALL = 54;          // IM HANGUP_AVCALL: id text
constexpr int C2S_USER_DATA_FILE_REQUEST = 55; // IM USER_DATA: msg.p2p.FileChannelInfo
constexpr int C2S_USER_DATA_FILE_ACCEPT = 56;  // IM USER_DATA: msg.p2p.FileChannelKey
constexpr int C2S_USER_DATA_FILE_REJECT = 57;  // IM USER_DATA: msg.p2p.FileChannelKey
constexpr int C2S_USER_DATA_FILE_CANCEL = 58;  // IM USER_DATA: msg.p2p.FileChannelKey
constexpr int C2S_USER_DATA_FILE_DONE = 59;    // IM USER_DATA: msg.p2p.FileChannelKey
constexpr int C2S_USER_DATA_FILE_CANCEL_FOR_OFFLINE = 60;// IM USER_DATA: msg.p2p.FileChannelKey
constexpr int C2S_REJECT_OFFLINE_FILE = 61;    // IM REJECT_OFFLINE_FILE: msg.p2p.FileChannelKey
constexpr int C2S_USER_DATA_FILE_SDP = 62;     // IM USER_DATA: msg.p2p.ChannelInfo
constexpr int C2S_USER_DATA_FILE_ACK = 63;     // IM USER_DATA: msg.p2p.FileChannelKey
constexpr int C2S_USER_DATA_FILE_START = 64;   // IM USER_DATA: msg.p2p.FileChannelKey
constexpr int C2S_USER_DATA_P2P_START = 65;    // IM USER_DATA: number (peer)
constexpr int C2S_USER_DATA_P2P_START_ACK = 66;// IM USER_DATA: number (peer)
constexpr int C2S_USER_DATA_P2P_CMD = 67;      // IM USER_DATA: number (peer)
constexpr int C2S_USER_DATA_P2P_CMD_ACK = 68;  // IM USER_DATA: number (peer)
constexpr int C2S_USER_DATA_P2P_FETCH = 69;    // IM USER_DATA: number (peer)
constexpr int C2S_USER_DATA_P2P_FETCH_ACK = 70;// IM USER_DATA: number (peer)
constexpr int C2S_GROUP_FETCH_GROUP_LIST = 71; // GROUP FETCH_GROUP_LIST: none
constexpr int C2S_GET_GROUP_INFO = 72;         // GROUP GET_GROUP_INFO: MyGroupGetGroupItem
constexpr int C2S_FETCH_GROUP_MEMBER_LIST = 73;// GROUP FETCH_GROUP_MEMBER_LIST: number (group)
constexpr int C2S_GROUP_MSG = 74;              // GROUP GROUP_MSG: MyGroupChatMessage
constexpr int C2S_APPLY_JOIN_GROUP = 75;       // GROUP APPLY_JOIN_GROUP: MyGroupApplyJoin
// GROUP APPLY_JOIN_GROUP: MyGroupApplyJoinValidation
constexpr int C2S_APPLY_JOIN_GROUP_VALIDATION = 76;
constexpr int C2S_ACCEPT_JOIN_GROUP = 77;      // GROUP ACCEPT_JOIN_GROUP: MyGroupAcceptJoin
constexpr int C2S_REJECT_JOIN_GROUP = 78;      // GROUP REJECT_JOIN_GROUP: MyGroupRejectJoin
constexpr int C2S_EXIT_GROUP = 79;             // GROUP EXIT_GROUP: MyGroupDel
constexpr int C2S_GROUP_ADD_GROUP = 80;        // GROUP ADD_GROUP: MyGroupAdd
constexpr int C2S_ADD_GROUP_MEMBER = 81;       // GROUP ADD_GROUP_MEMBER: MyGroupAddGroupMember
// GROUP ACCEPT_ADD_GROUP_MEMBER: MyGroupAcceptRejectAdd
constexpr int C2S_ACCEPT_ADD_GROUP_MEMBER = 82;
// GROUP REJECT_ADD_GROUP_MEMBER: MyGroupAcceptRejectAdd
constexpr int C2S_REJECT_ADD_GROUP_MEMBER = 83;
constexpr int C2S_MODIFY_GROUP = 84;           // GROUP MODIFY_GROUP: MyGroupModifyGroup
constexpr int C2S_MODIFY_GROUP_EXT = 85;       // GROUP MODIFY_GROUP_EXT: MyGroupModifyGroupExt
constexpr int C2S_GROUP_DELETE_GROUP = 86;     // GROUP DELETE_GROUP: MyGroupDel
constexpr int C2S_DELETE_GROUP_MEMBER = 87;    // GROUP DELETE_GROUP_MEMBER: MyGroupDelGroupMember
constexpr int C2S_EMPTY_88 = 88;               // builds nothing
// GROUP SET_GROUP_MEMBER_NICKNAME: MyGroupSetGrpNickName
constexpr int C2S_SET_GROUP_MEMBER_NICKNAME = 89;
constexpr int C2S_GET_MEMBER_LEVEL = 90;       // IM GET_MEMBER_LEVEL: none
constexpr int C2S_GROUP_FETCH_BULLETIN = 91;   // GROUP FETCH_BULLETIN: none
constexpr int C2S_GET_UPMAPNUM = 92;           // GROUP GET_UPMAPNUM: MyGroupUpMap
constexpr int C2S_GROUP_MEMBER_STATUS = 93;    // GROUP GROUP_MEMBER_STATUS: MyGroupGetGroupItem
constexpr int C2S_GET_LEAVE_WORD_GROUP = 94;   // GROUP GET_LEAVE_WORD_GROUP: number (group)
constexpr int C2S_GET_GROUP_INFO_BY_NUM = 95;  // GROUP GET_GROUP_INFO: MyGroupGetGroupItem
constexpr int C2S_ADD_GROUP_MANAGER = 96;      // GROUP ADD_GROUP_MANAGER: MyGroupGroupManager
constexpr int C2S_DEL_GROUP_MANAGER = 97;      // GROUP DEL_GROUP_MANAGER: MyGroupGroupManager
// clang-format on

// One past the highest command index.
constexpr int C2S_COMMAND_LIMIT = 98;

}  // namespace velotrix
