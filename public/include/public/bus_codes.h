// The message bus vocabulary: every `type` value of a bus element (cache.Msg) with its name, by
// family, each with the kind of data it carries. A value's meaning depends on its queue: request
// queue (1) for requests, notifications and events, result queue (0) for result codes.
// "user id", "peer id", "group id": the number as decimal text; "\"key\" value": the text of that
// key of the server packet behind the notification. Constants only; safe from any thread.
#pragma once

namespace velotrix {

// clang-format off
// User-interface requests: request queue, posted by the user-interface program. 80 to 82 have
// no name and are consumed without effect.
constexpr int UIREQ_LOGIN = 1;                         // msg.ui.Login
constexpr int UIREQ_LOGOUT = 2;                        // any; returned in UICODE_LOGOUT_DONE
constexpr int UIREQ_SET_VERSION = 3;                   // version text
constexpr int UIREQ_EXIT = 4;                          // not read
constexpr int UIREQ_LOAD_AFTER_LOGIN = 5;              // not read
constexpr int UIREQ_GO_OFFLINE = 6;                    // not read
constexpr int UIREQ_UPDATE_SAVED_LOGIN = 7;            // text: password, "&", status digits
constexpr int UIREQ_LOGIN_IGNORE_ASSOCIATION = 8;      // msg.ui.Login
constexpr int UIREQ_ACCOUNT_ASS = 9;                   // msg.ui.AccountAssociate
constexpr int UIREQ_ASS_ACCOUNT = 10;                  // msg.ui.AccountAssociate
constexpr int UIREQ_CLEAR_HEAD_IMAGE = 11;             // user id
constexpr int UIREQ_ADD_NOTACTIVEUSER = 12;            // msg.ui.AddDomainActive
constexpr int UIREQ_ADD_FRIEND_CHECK = 13;             // user id
constexpr int UIREQ_ADD_FRIEND = 14;                   // msg.ui.UserGroup
constexpr int UIREQ_ADD_FRIEND_AGREE = 15;             // msg.ui.UserGroup
constexpr int UIREQ_DELETE_FRIEND = 16;                // user id
constexpr int UIREQ_DELETE_BADUSER = 17;               // user id
constexpr int UIREQ_DELETE_CONTACT_LOCAL = 18;         // user id
constexpr int UIREQ_UPDATE_FRIEND_GROUP = 19;          // msg.ui.UserGroup
constexpr int UIREQ_DELETE_FRIEND_STRANGER = 20;       // user id
constexpr int UIREQ_ADD_BADUSER = 21;                  // user id
constexpr int UIREQ_STRANGER_TO_BADUSER = 22;          // user id
constexpr int UIREQ_BADUSER_TO_STRANGER = 23;          // user id
constexpr int UIREQ_UPDATE_NICK_NAME = 24;             // msg.ui.UpdateUserName
constexpr int UIREQ_GET_USERINFO = 25;                 // user id
constexpr int UIREQ_ACCEPT_FRIEND = 26;                // msg.ui.UserGroup
constexpr int UIREQ_REJECT_FRIEND = 27;                // msg.ui.UserGroup
constexpr int UIREQ_DEL_RECENT_USER = 28;              // user id
constexpr int UIREQ_ADD_GROUP = 29;                    // contact group name
constexpr int UIREQ_DELETE_GROUP = 30;                 // contact group id
constexpr int UIREQ_UPDATE_GROUP = 31;                 // msg.ui.Group
constexpr int UIREQ_ADD_EMOTION = 32;                  // msg.ui.EmotionAdd
constexpr int UIREQ_KEY_INPUT = 33;                    // peer id
constexpr int UIREQ_SEND_MESSAGE = 34;                 // msg.ui.Message
constexpr int UIREQ_FETCH_LEAVEWORD = 35;              // not read (empty)
constexpr int UIREQ_SHAKE = 36;                        // peer id
constexpr int UIREQ_LOOPBACK = 37;                     // any; echoed
constexpr int UIREQ_SET_USERSETTINGS = 38;             // msg.ui.UserServerSet
constexpr int UIREQ_SET_THEME = 39;                    // theme text
constexpr int UIREQ_SET_STATUS = 40;                   // status digit
constexpr int UIREQ_UPDATE_USER_STATUS = 41;           // status number
constexpr int UIREQ_SET_INFO = 42;                     // msg.ui.UpdateUserInfo
constexpr int UIREQ_SET_USERFACE = 43;                 // msg.ui.UseerImage
constexpr int UIREQ_SET_USERFACE_ECHO = 44;            // msg.ui.UseerImage
constexpr int UIREQ_EMPTY_LOOPBACK = 45;               // not read
constexpr int UIREQ_HEAD_IMAGE_READY = 46;             // msg.ui.UseerImage
constexpr int UIREQ_HEAD_IMAGE_PATH = 47;              // msg.ui.UseerImage
constexpr int UIREQ_MEMBER_HEAD_IMAGE_READY = 48;      // msg.ui.UseerImage
constexpr int UIREQ_GET_USERINFO_ALT = 49;             // user id
constexpr int UIREQ_GET_USERINFO_BY_DOMAIN = 50;       // msg.ui.DomainInfo
constexpr int UIREQ_RESET_OWN_STATUS = 51;             // not read
constexpr int UIREQ_OFFLINE_UPLOAD = 52;               // msg.p2p.FilePathInfo
constexpr int UIREQ_CANCEL_OFFLINE_UPLOAD = 53;        // msg.p2p.FileChannelKey
constexpr int UIREQ_OFFLINE_DOWNLOAD = 54;             // msg.p2p.FilePathInfo
constexpr int UIREQ_CANCEL_OFFLINE_DOWNLOAD = 55;      // msg.p2p.FileChannelKey
constexpr int UIREQ_REJECT_OFFLINE_FILE = 56;          // msg.p2p.FileChannelKey
constexpr int UIREQ_SEND_FILE_OFFLINE_INSTEAD = 57;    // msg.p2p.FilePathInfo
constexpr int UIREQ_SEND_FILE = 58;                    // msg.p2p.FilePathInfo
constexpr int UIREQ_ACCEPT_FILE = 59;                  // msg.p2p.FilePathInfo
constexpr int UIREQ_REJECT_FILE = 60;                  // msg.p2p.FileChannelKey
constexpr int UIREQ_CANCEL_FILE = 61;                  // msg.p2p.FileChannelKey
constexpr int UIREQ_CANCEL_FILE_FOR_OFFLINE = 62;      // msg.p2p.FileChannelKey
constexpr int UIREQ_AUDIO_CALL_REQUEST = 63;           // peer id
constexpr int UIREQ_AUDIO_CALL_ACCEPT = 64;            // peer id
constexpr int UIREQ_AUDIO_CALL_REJECT = 65;            // peer id
constexpr int UIREQ_AUDIO_CALL_HANGUP = 66;            // peer id
constexpr int UIREQ_PUT_AVCALL = 67;                   // peer id
constexpr int UIREQ_REJECT_AVCALL = 68;                // peer id
constexpr int UIREQ_ACCEPT_AVCALL = 69;                // peer id
constexpr int UIREQ_SEND_VIDEO_RUN_ITEM = 70;          // peer id
constexpr int UIREQ_HANGUP_AVCALL = 71;                // peer id
constexpr int UIREQ_ENABLE_LOCAL_AUDIO = 72;           // peer id
constexpr int UIREQ_DISABLE_LOCAL_AUDIO = 73;          // peer id
constexpr int UIREQ_ENABLE_REMOTE_AUDIO = 74;          // peer id
constexpr int UIREQ_DISABLE_REMOTE_AUDIO = 75;         // peer id
constexpr int UIREQ_ENABLE_LOCAL_VIDEO = 76;           // peer id
constexpr int UIREQ_DISABLE_LOCAL_VIDEO = 77;          // peer id
constexpr int UIREQ_ENABLE_REMOTE_VIDEO = 78;          // peer id
constexpr int UIREQ_DISABLE_REMOTE_VIDEO = 79;         // peer id
constexpr int UIREQ_SEND_GROUP_MESSAGE = 83;           // msg.ui.MyGroupChatMessage
constexpr int UIREQ_APPLY_JOIN_GROUP = 84;             // msg.ui.MyGroupApplyJoin
constexpr int UIREQ_APPLY_JOIN_GROUP_VALIDATION = 85;  // msg.ui.MyGroupApplyJoinValidation
constexpr int UIREQ_ACCEPT_JOIN_GROUP = 86;            // msg.ui.MyGroupAcceptJoin
constexpr int UIREQ_REJECT_JOIN_GROUP = 87;            // msg.ui.MyGroupRejectJoin
constexpr int UIREQ_EXIT_GROUP = 88;                   // msg.ui.MyGroupDel
constexpr int UIREQ_GET_GROUP_INFO = 89;               // msg.ui.MyGroupGetGroupItem
constexpr int UIREQ_GROUP_ADD_GROUP = 90;              // msg.ui.MyGroupAdd
constexpr int UIREQ_ADD_GROUP_MEMBER = 91;             // msg.ui.MyGroupAddGroupMember
constexpr int UIREQ_ACCEPT_ADD_GROUP_MEMBER = 92;      // msg.ui.MyGroupAcceptRejectAdd
constexpr int UIREQ_REJECT_ADD_GROUP_MEMBER = 93;      // msg.ui.MyGroupAcceptRejectAdd
constexpr int UIREQ_MODIFY_GROUP = 94;                 // msg.ui.MyGroupModifyGroup
constexpr int UIREQ_MODIFY_GROUP_EXT = 95;             // msg.ui.MyGroupModifyGroupExt
constexpr int UIREQ_SET_GROUP_MEMBER_NICKNAME = 96;    // msg.ui.MyGroupSetGrpNickName
constexpr int UIREQ_GET_MEMBER_LEVEL = 97;             // not read (empty)
constexpr int UIREQ_GROUP_DELETE_GROUP = 98;           // msg.ui.MyGroupDel
constexpr int UIREQ_DELETE_GROUP_MEMBER = 99;          // msg.ui.MyGroupDelGroupMember
constexpr int UIREQ_GROUP_DELETE_GROUP_ALT = 100;      // msg.ui.MyGroupDel
constexpr int UIREQ_GET_UPMAPNUM = 101;                // msg.ui.MyGroupUpMap
constexpr int UIREQ_GROUP_MEMBER_STATUS = 102;         // msg.ui.MyGroupGetGroupItem
constexpr int UIREQ_GET_LEAVE_WORD_GROUP = 103;        // group id
constexpr int UIREQ_GET_GROUP_INFO_BY_NUM = 104;       // msg.ui.MyGroupGetGroupItem, public number
constexpr int UIREQ_ADD_GROUP_MANAGER = 105;           // msg.ui.MyGroupGroupManager
constexpr int UIREQ_DEL_GROUP_MANAGER = 106;           // msg.ui.MyGroupGroupManager

// Server notifications: request queue, posted by the server session and its response handlers.
// 135, 152, 159, 161, 181, 184 and 188 are not used.
constexpr int SRVNOTE_FORCED_LOGOUT = 109;                // any; passed on
constexpr int SRVNOTE_RECONNECTED = 110;                  // empty
constexpr int SRVNOTE_LOGIN_ACCEPTED = 111;               // nested cache.Msg {0, success text}
constexpr int SRVNOTE_RELOGIN_ACCEPTED = 112;             // nested cache.Msg
constexpr int SRVNOTE_LOGIN_FAILED = 113;                 // nested cache.Msg {error code, text}
constexpr int SRVNOTE_CONNECT_TEST_OK = 114;              // empty
constexpr int SRVNOTE_CONNECT_TEST_FAILED = 115;          // empty
constexpr int SRVNOTE_SET_USERSETTINGS = 116;             // "fromuid" value
constexpr int SRVNOTE_LOGIN_COMPLETE = 117;               // the packet text
constexpr int SRVNOTE_CONTACT_GROUP_ITEM = 118;           // "groupid" value
constexpr int SRVNOTE_CONTACT_GROUP_DELETED = 119;        // "groupid" value
constexpr int SRVNOTE_USERINFO_UPDATED = 120;             // "userid" value
constexpr int SRVNOTE_LOCAL_USER_INFO = 121;              // "userid" value
constexpr int SRVNOTE_NEED_USERINFO = 122;                // id of an unknown sender
constexpr int SRVNOTE_USER_IMAGE = 123;                   // msg.ui.UseerImage
constexpr int SRVNOTE_SET_USERFACE = 124;                 // "fromuid" value
constexpr int SRVNOTE_SET_THEME = 125;                    // "fromuid" value
constexpr int SRVNOTE_UPDATE_NICK_NAME = 126;             // "touid" value
constexpr int SRVNOTE_ADD_BADUSER = 127;                  // "userid" value
constexpr int SRVNOTE_STRANGER_TO_BADUSER = 128;          // "userid" value
constexpr int SRVNOTE_DELETE_FRIEND_STRANGER = 129;       // "userid" value
constexpr int SRVNOTE_DELETE_FRIEND = 130;                // "userid" value
constexpr int SRVNOTE_DELETE_BADUSER = 131;               // "userid" value
constexpr int SRVNOTE_DEL_RECENT_USER = 132;              // "userid" value
constexpr int SRVNOTE_UPDATE_FRIEND_GROUP = 133;          // "userid" value
constexpr int SRVNOTE_RECENT_CONTACT_UPDATED = 134;       // peer id
constexpr int SRVNOTE_ACCOUNT_ASSOCIATE_RESULT = 136;     // msg.ui.AccountAssociateRes
constexpr int SRVNOTE_ASS_DOMAIN_KEY = 137;               // empty
constexpr int SRVNOTE_ADD_NOTACTIVEUSER = 138;            // "userid" value
constexpr int SRVNOTE_ADD_FRIEND_RULE_OPEN = 139;         // "userid" value
constexpr int SRVNOTE_ADD_FRIEND_RULE_VALIDATE = 140;     // "userid" value
constexpr int SRVNOTE_ADD_FRIEND_RULE_REFUSE = 141;       // "userid" value
constexpr int SRVNOTE_BULLETIN = 142;                     // msg.ui.SystemMsg
constexpr int SRVNOTE_BULLETIN_TYPE8 = 143;               // "fromuid" value
constexpr int SRVNOTE_BULLETIN_TYPE9 = 144;               // "fromuid" value
constexpr int SRVNOTE_KEY_INPUT = 145;                    // "fromuid" value
constexpr int SRVNOTE_SHAKE = 146;                        // "fromuid" value
constexpr int SRVNOTE_RESERVED_147 = 147;                 // any; passed on
constexpr int SRVNOTE_MESSAGE = 148;                      // msg.ui.Message
constexpr int SRVNOTE_LEAVEWORD = 149;                    // msg.ui.Message
constexpr int SRVNOTE_MESSAGE_NEEDS_REPLY = 150;          // "messageid" value
constexpr int SRVNOTE_UPLOAD_REQ = 151;                   // msg.p2p.FileChannelKey
constexpr int SRVNOTE_UPLOAD_DATA = 153;                  // msg.p2p.FileTransData
constexpr int SRVNOTE_UPLOAD_OVER = 154;                  // msg.p2p.FileChannelKey
constexpr int SRVNOTE_DOWNLOAD_REQ = 155;                 // msg.p2p.FileChannelKey
constexpr int SRVNOTE_DOWNLOAD_REQ_ERROR = 156;           // msg.p2p.FileChannelKey
constexpr int SRVNOTE_DOWNLOAD_DATA = 157;                // msg.p2p.FileTransData
constexpr int SRVNOTE_DOWNLOAD_OVER = 158;                // msg.p2p.FileChannelKey
constexpr int SRVNOTE_OFFLINE_FILE = 160;                 // msg.p2p.FileChannelKey
constexpr int SRVNOTE_PUT_AVCALL = 162;                   // "fromuid" value
constexpr int SRVNOTE_ACCEPT_AVCALL = 163;                // peer id
constexpr int SRVNOTE_REJECT_AVCALL = 164;                // peer id
constexpr int SRVNOTE_HANGUP_AVCALL = 165;                // "fromuid" value
constexpr int SRVNOTE_AUDIO_CALL_REQUEST = 166;           // "fromuid" value
constexpr int SRVNOTE_AUDIO_CALL_ACCEPT = 167;            // "fromuid" value
constexpr int SRVNOTE_AUDIO_CALL_REJECT = 168;            // "fromuid" value
constexpr int SRVNOTE_AUDIO_CALL_HANGUP = 169;            // peer id
constexpr int SRVNOTE_AV_RUN_ITEM = 170;                  // "fromuid" value
constexpr int SRVNOTE_AUDIO_MCU_CHANGE = 171;             // "fromuid" value
constexpr int SRVNOTE_VIDEO_MCU_CHANGE = 172;             // "fromuid" value
constexpr int SRVNOTE_FILE_REQUEST = 173;                 // msg.p2p.FileChannelKey
constexpr int SRVNOTE_FILE_ACCEPT = 174;                  // msg.p2p.FileChannelKey
constexpr int SRVNOTE_FILE_REJECT = 175;                  // msg.p2p.FileChannelKey
constexpr int SRVNOTE_FILE_CANCEL = 176;                  // msg.p2p.FileChannelKey
constexpr int SRVNOTE_FILE_CANCEL_FOR_OFFLINE = 177;      // msg.p2p.FileChannelKey
constexpr int SRVNOTE_FILE_ACK = 178;                     // msg.p2p.FileChannelKey
constexpr int SRVNOTE_FILE_SDP = 179;                     // msg.p2p.FileChannelKey
constexpr int SRVNOTE_FILE_OK = 180;                      // msg.p2p.FileChannelKey
constexpr int SRVNOTE_SEND_MESSAGE = 182;                 // msg.ui.Message; sent as C2S_MESSAGE
constexpr int SRVNOTE_HAS_BULLETIN = 183;                 // empty
constexpr int SRVNOTE_OFFLINE_SHORT = 185;                // not read
constexpr int SRVNOTE_RESERVED_186 = 186;                 // not read
constexpr int SRVNOTE_OFFLINE_LONG = 187;                 // not read
constexpr int SRVNOTE_KICK_OUT = 189;                     // "domain" value
constexpr int SRVNOTE_USER_CHANGED = 190;                 // user id
constexpr int SRVNOTE_USER_STATUS = 191;                  // user id
constexpr int SRVNOTE_GET_MEMBER_LEVEL = 192;             // "level" value
constexpr int SRVNOTE_MYGROUP_ITEM = 193;                 // group id
constexpr int SRVNOTE_MYGROUP_INFO = 194;                 // group id
constexpr int SRVNOTE_GROUP_MEMBER_ITEM = 195;            // msg.ui.MyGroupNotifyMsg
constexpr int SRVNOTE_DELETE_GROUP_MEMBER = 196;          // msg.ui.MyGroupNotifyMsg
constexpr int SRVNOTE_GROUP_MSG = 197;                    // "groupid" value
constexpr int SRVNOTE_GET_LEAVE_WORD_GROUP_END = 198;     // "groupid" value
constexpr int SRVNOTE_GROUP_HAS_BULLETIN = 199;           // payload of C2S_GROUP_FETCH_BULLETIN
constexpr int SRVNOTE_GROUP_BULLETIN_ITEM = 200;          // msg.ui.SystemMsg
constexpr int SRVNOTE_APPLY_JOIN_GROUP = 201;             // "groupid" value
constexpr int SRVNOTE_ACCEPT_JOIN_GROUP = 202;            // "groupid" value
constexpr int SRVNOTE_ADD_GROUP_MEMBER = 203;             // "groupid" value
constexpr int SRVNOTE_RESERVED_204 = 204;                 // group id
constexpr int SRVNOTE_EXIT_GROUP = 205;                   // msg.ui.MyGroupNotifyMsg
constexpr int SRVNOTE_GET_UPMAPNUM = 206;                 // msg.ui.MyGroupUpMapNotifyMsg
constexpr int SRVNOTE_GROUP_MEMBER_IMAGE = 207;           // msg.ui.UseerImage
constexpr int SRVNOTE_GROUP_MEMBER_STATUS = 208;          // msg.ui.MyGroupNotifyMsg
constexpr int SRVNOTE_ADD_GROUP_MANAGER = 209;            // msg.ui.MyGroupGroupManager
constexpr int SRVNOTE_ADD_GROUP_MANAGER_REFUSED = 210;    // "groupid" value
constexpr int SRVNOTE_DEL_GROUP_MANAGER = 211;            // msg.ui.MyGroupGroupManager
constexpr int SRVNOTE_JOIN_GROUP_ACCEPTED = 212;          // msg.ui.GroupMgrAcptReply
constexpr int SRVNOTE_JOIN_GROUP_REJECTED = 213;          // msg.ui.GroupMgrAcptReply
constexpr int SRVNOTE_ACCEPT_ADD_GROUP_MEMBER = 214;      // "ret" value
constexpr int SRVNOTE_FETCH_GROUP_MEMBER_LIST_END = 215;  // group id

// Peer-to-peer events: request queue, posted by the peer-to-peer channels. 234 is not used.
constexpr int P2PEVT_AUDIO_RELAY_CHANGED = 218;    // peer id
constexpr int P2PEVT_VIDEO_RELAY_CHANGED = 219;    // peer id
constexpr int P2PEVT_RESERVED_220 = 220;           // any; passed on
constexpr int P2PEVT_RESERVED_221 = 221;           // any; passed on
constexpr int P2PEVT_RESERVED_222 = 222;           // msg.p2p.ChannelInfo; sent as file_sdp
constexpr int P2PEVT_FILE_RECV_NO_ROUTE = 223;     // msg.p2p.FileChannelKey
constexpr int P2PEVT_FILE_SEND_RELAY_READY = 224;  // msg.p2p.ChannelInfo
constexpr int P2PEVT_FILE_RECV_STARTED = 225;      // msg.p2p.FileChannelKey
constexpr int P2PEVT_FILE_RECV_DONE = 226;         // msg.p2p.FileChannelKey
constexpr int P2PEVT_FILE_SEND_DONE = 227;         // msg.p2p.FileChannelKey
constexpr int P2PEVT_P2P_START = 228;              // peer id
constexpr int P2PEVT_GOT_P2P_START = 229;          // peer id
constexpr int P2PEVT_GOT_P2P_START_ACK = 230;      // peer id
constexpr int P2PEVT_GOT_P2P_CMD = 231;            // peer id
constexpr int P2PEVT_GOT_P2P_CMD_ACK = 232;        // peer id
constexpr int P2PEVT_GOT_P2P_FETCH = 233;          // peer id
constexpr int P2PEVT_PEER_FREE = 235;              // peer id

// The ranges of the three families of the request queue; the Switch hands each range to its
// handler. 107, 108, 216 and 217 lie between them and belong to none; the additions of ours
// numbered above 1000 lie outside them.
constexpr int kFirstUiRequest = UIREQ_LOGIN;                          // 1
constexpr int kLastUiRequest = UIREQ_DEL_GROUP_MANAGER;               // 106
constexpr int kFirstServerNote = SRVNOTE_FORCED_LOGOUT;               // 109
constexpr int kLastServerNote = SRVNOTE_FETCH_GROUP_MEMBER_LIST_END;  // 215
constexpr int kFirstP2PEvent = P2PEVT_AUDIO_RELAY_CHANGED;            // 218
constexpr int kLastP2PEvent = P2PEVT_PEER_FREE;                       // 235

// Result codes: result queue, taken by the user-interface program; numbered on their own.
// "from X": the data of notification or event X, byte for byte.
constexpr int UICODE_LOGIN_STATE = 2;                  // cache.Msg {code, text}, or text passed on
constexpr int UICODE_RECONNECTED = 3;                  // from SRVNOTE_RECONNECTED (empty)
constexpr int UICODE_LOGOUT_DONE = 4;                  // the UIREQ_LOGOUT data
constexpr int UICODE_EXIT_DONE = 5;                    // empty
constexpr int UICODE_LOGIN_START_FAILED = 6;           // the msg.ui.Login request
constexpr int UICODE_CONNECT_TEST_FAILED = 9;          // from SRVNOTE_CONNECT_TEST_FAILED
constexpr int UICODE_CONNECT_TEST_OK = 10;             // from SRVNOTE_CONNECT_TEST_OK
constexpr int UICODE_FORCE_LOGOUT = 11;                // "msg" value
constexpr int UICODE_LOGIN_USER_RECORD = 12;           // msg.sw.Login2DB
constexpr int UICODE_LAST_LOGIN_RECORD = 13;           // msg.sw.LastLogin2DB
constexpr int UICODE_USERFACE_SENDING = 16;            // msg.ui.UseerImage (the request's data)
constexpr int UICODE_EMPTY_LOOPBACK = 17;              // empty
constexpr int UICODE_USER_FACE_CHANGED = 18;           // user id
constexpr int UICODE_SET_USERFACE = 19;                // from SRVNOTE_SET_USERFACE
constexpr int UICODE_USER_IMAGE = 20;                  // from SRVNOTE_USER_IMAGE
constexpr int UICODE_SET_THEME = 21;                   // from SRVNOTE_SET_THEME
constexpr int UICODE_LOCAL_USER_INFO = 22;             // from SRVNOTE_LOCAL_USER_INFO
constexpr int UICODE_CONTACT_GROUP_ITEM = 23;          // from SRVNOTE_CONTACT_GROUP_ITEM
constexpr int UICODE_CONTACT_GROUP_DELETED = 24;       // from SRVNOTE_CONTACT_GROUP_DELETED
constexpr int UICODE_ADD_BADUSER = 25;                 // from SRVNOTE_ADD_BADUSER
constexpr int UICODE_STRANGER_TO_BADUSER = 26;         // from SRVNOTE_STRANGER_TO_BADUSER
constexpr int UICODE_DELETE_FRIEND_STRANGER = 27;      // from SRVNOTE_DELETE_FRIEND_STRANGER
constexpr int UICODE_DELETE_FRIEND = 28;               // from SRVNOTE_DELETE_FRIEND
constexpr int UICODE_DELETE_BADUSER = 29;              // from SRVNOTE_DELETE_BADUSER
constexpr int UICODE_CONTACT_DELETED_LOCAL = 30;       // user id
constexpr int UICODE_DEL_RECENT_USER = 31;             // from SRVNOTE_DEL_RECENT_USER
constexpr int UICODE_UPDATE_FRIEND_GROUP = 32;         // from SRVNOTE_UPDATE_FRIEND_GROUP
constexpr int UICODE_RECENT_CONTACT_UPDATED = 33;      // peer id
constexpr int UICODE_STRANGER_SHOWN = 34;              // user id
constexpr int UICODE_UPDATE_NICK_NAME = 35;            // from SRVNOTE_UPDATE_NICK_NAME
constexpr int UICODE_OWN_INFO_CHANGED = 36;            // own user id, or empty
constexpr int UICODE_FRIEND_INFO_CHANGED = 37;         // user id
constexpr int UICODE_USERINFO_UPDATED = 38;            // from SRVNOTE_USERINFO_UPDATED
constexpr int UICODE_ADD_NOTACTIVEUSER = 39;           // from SRVNOTE_ADD_NOTACTIVEUSER
constexpr int UICODE_ADD_FRIEND_RULE_OPEN = 40;        // from SRVNOTE_ADD_FRIEND_RULE_OPEN
constexpr int UICODE_ADD_FRIEND_RULE_VALIDATE = 41;    // from SRVNOTE_ADD_FRIEND_RULE_VALIDATE
constexpr int UICODE_ADD_FRIEND_RULE_REFUSE = 42;      // from SRVNOTE_ADD_FRIEND_RULE_REFUSE
constexpr int UICODE_OFFLINE_SHORT = 43;               // empty
constexpr int UICODE_KICK_OUT = 44;                    // from SRVNOTE_KICK_OUT ("domain" value)
constexpr int UICODE_ACCOUNT_ASSOCIATE_RESULT = 45;    // from SRVNOTE_ACCOUNT_ASSOCIATE_RESULT
constexpr int UICODE_ASS_DOMAIN_KEY = 46;              // from SRVNOTE_ASS_DOMAIN_KEY
constexpr int UICODE_USER_STATUS = 47;                 // from SRVNOTE_USER_STATUS
constexpr int UICODE_USERSETTINGS_CHANGED = 48;        // from SRVNOTE_SET_USERSETTINGS
constexpr int UICODE_NEW_MESSAGE = 51;                 // sender id (field 1 of msg.ui.Message)
constexpr int UICODE_RESERVED_52 = 52;                 // from SRVNOTE_RESERVED_147
constexpr int UICODE_BULLETIN = 53;                    // msg.ui.SystemMsg
constexpr int UICODE_SHAKE = 55;                       // from SRVNOTE_SHAKE
constexpr int UICODE_KEY_INPUT = 56;                   // from SRVNOTE_KEY_INPUT
constexpr int UICODE_LOOPBACK = 57;                    // the request's data
constexpr int UICODE_PUT_AVCALL = 58;                  // from SRVNOTE_PUT_AVCALL
constexpr int UICODE_ACCEPT_AVCALL = 59;               // from SRVNOTE_ACCEPT_AVCALL
constexpr int UICODE_REJECT_AVCALL = 60;               // from SRVNOTE_REJECT_AVCALL
constexpr int UICODE_HANGUP_AVCALL = 61;               // from SRVNOTE_HANGUP_AVCALL
constexpr int UICODE_AUDIO_CALL_REQUEST = 62;          // from SRVNOTE_AUDIO_CALL_REQUEST
constexpr int UICODE_AUDIO_CALL_ACCEPT = 63;           // from SRVNOTE_AUDIO_CALL_ACCEPT
constexpr int UICODE_AUDIO_CALL_REJECT = 64;           // from SRVNOTE_AUDIO_CALL_REJECT
constexpr int UICODE_AUDIO_CALL_HANGUP = 65;           // from SRVNOTE_AUDIO_CALL_HANGUP
constexpr int UICODE_AV_RUN_ITEM = 66;                 // from SRVNOTE_AV_RUN_ITEM
constexpr int UICODE_FILE_REQUEST = 67;                // from SRVNOTE_FILE_REQUEST
constexpr int UICODE_FILE_ACCEPT = 68;                 // from SRVNOTE_FILE_ACCEPT
constexpr int UICODE_FILE_REJECT = 69;                 // from SRVNOTE_FILE_REJECT
constexpr int UICODE_FILE_CANCEL = 70;                 // from SRVNOTE_FILE_CANCEL
constexpr int UICODE_FILE_CANCEL_FOR_OFFLINE = 71;     // from SRVNOTE_FILE_CANCEL_FOR_OFFLINE
constexpr int UICODE_FILE_RECV_STARTED = 72;           // msg.p2p.FileChannelKey
constexpr int UICODE_CHAT_IMAGE_RECEIVED = 73;         // msg.p2p.FileChannelKey
constexpr int UICODE_FILE_RECEIVED = 74;               // msg.p2p.FileChannelKey
constexpr int UICODE_FILE_SENT = 75;                   // msg.p2p.FileChannelKey
constexpr int UICODE_OFFLINE_UPLOAD_DONE = 77;         // msg.p2p.FileChannelKey
constexpr int UICODE_OFFLINE_FILE_OFFERED = 78;        // msg.p2p.FileChannelKey
constexpr int UICODE_OFFLINE_DOWNLOAD_FAILED = 79;     // msg.p2p.FileChannelKey
constexpr int UICODE_OFFLINE_DOWNLOAD_DONE = 80;       // msg.p2p.FileChannelKey
constexpr int UICODE_BULLETIN_TYPE8 = 81;              // from SRVNOTE_BULLETIN_TYPE8
constexpr int UICODE_BULLETIN_TYPE9 = 82;              // from SRVNOTE_BULLETIN_TYPE9
constexpr int UICODE_MEMBER_FACE_CHANGED = 85;         // msg.ui.UseerImage (the request's data)
constexpr int UICODE_MYGROUP_ITEM = 86;                // from SRVNOTE_MYGROUP_ITEM
constexpr int UICODE_MYGROUP_INFO = 87;                // from SRVNOTE_MYGROUP_INFO
constexpr int UICODE_GROUP_MEMBER_ITEM = 88;           // from SRVNOTE_GROUP_MEMBER_ITEM
constexpr int UICODE_DELETE_GROUP_MEMBER = 89;         // from SRVNOTE_DELETE_GROUP_MEMBER
constexpr int UICODE_GROUP_MSG = 90;                   // from SRVNOTE_GROUP_MSG
constexpr int UICODE_LEAVE_WORD_GROUP_END = 91;        // from SRVNOTE_GET_LEAVE_WORD_GROUP_END
constexpr int UICODE_GROUP_NOTICE = 92;                // msg.ui.SystemMsg
constexpr int UICODE_RESERVED_93 = 93;                 // from SRVNOTE_RESERVED_204
constexpr int UICODE_EXIT_GROUP = 94;                  // from SRVNOTE_EXIT_GROUP
constexpr int UICODE_APPLY_JOIN_GROUP = 95;            // from SRVNOTE_APPLY_JOIN_GROUP
constexpr int UICODE_ACCEPT_JOIN_GROUP = 96;           // from SRVNOTE_ACCEPT_JOIN_GROUP
constexpr int UICODE_ADD_GROUP_MEMBER = 97;            // from SRVNOTE_ADD_GROUP_MEMBER
constexpr int UICODE_MEMBER_LEVEL = 98;                // from SRVNOTE_GET_MEMBER_LEVEL
constexpr int UICODE_GROUP_FILE_DOWNLOAD_DONE = 99;    // msg.p2p.FileChannelKey
constexpr int UICODE_UPMAPNUM = 100;                   // from SRVNOTE_GET_UPMAPNUM
constexpr int UICODE_GROUP_MEMBER_IMAGE = 101;         // from SRVNOTE_GROUP_MEMBER_IMAGE
constexpr int UICODE_GROUP_MEMBER_STATUS = 102;        // from SRVNOTE_GROUP_MEMBER_STATUS
constexpr int UICODE_GROUP_MEMBER_LIST_END = 103;      // from SRVNOTE_FETCH_GROUP_MEMBER_LIST_END
constexpr int UICODE_ADD_GROUP_MANAGER = 104;          // from SRVNOTE_ADD_GROUP_MANAGER
constexpr int UICODE_ADD_GROUP_MANAGER_REFUSED = 105;  // from SRVNOTE_ADD_GROUP_MANAGER_REFUSED
constexpr int UICODE_DEL_GROUP_MANAGER = 106;          // from SRVNOTE_DEL_GROUP_MANAGER
constexpr int UICODE_JOIN_GROUP_ACCEPTED = 107;        // from SRVNOTE_JOIN_GROUP_ACCEPTED
constexpr int UICODE_JOIN_GROUP_REJECTED = 108;        // from SRVNOTE_JOIN_GROUP_REJECTED
constexpr int UICODE_ACCEPT_ADD_GROUP_MEMBER = 109;    // from SRVNOTE_ACCEPT_ADD_GROUP_MEMBER
constexpr int UICODE_MESSAGES_READ = 111;              // empty
constexpr int UICODE_RESERVED_114 = 114;               // from P2PEVT_RESERVED_220
constexpr int UICODE_RESERVED_115 = 115;               // from P2PEVT_RESERVED_221
constexpr int UICODE_AUDIO_RECV_CONNECTED = 116;       // peer id
constexpr int UICODE_VIDEO_RECV_CONNECTED = 117;       // peer id
constexpr int UICODE_VIDEO_CAPTURE_NOTICE = 220;       // peer id

// Ours, additions for the offline files (no other program sends them). An upload to the file
// server ended without its file: the connection was lost, the file server refused it, or a
// log-out or the exit cut it short. Data: the transfer's msg.p2p.FileChannelKey
// (UICODE_OFFLINE_DOWNLOAD_FAILED tells the same of a download).
constexpr int UICODE_OFFLINE_UPLOAD_FAILED = 1020;
// Request queue, posted by the server session at the moment it finds its connection lost (the
// notices of SRVNOTE_OFFLINE_SHORT and _LONG come much later): the transfers under way end, the
// peer files among them with FILE_FAILURE_SERVER_LOST; offers not answered yet stay. Data: empty.
constexpr int SRVNOTE_CONNECTION_LOST = 1120;
// Ours too: an offline download failed on this side and its session waits to be removed. Posted
// by the download session; data: cache.Msg {type: the FILE_FAILURE_ reason, data: the transfer's
// msg.p2p.FileChannelKey}. The hub removes the session (the resume files stay) and posts
// UICODE_OFFLINE_DOWNLOAD_FAILED and UICODE_OFFLINE_DOWNLOAD_FAILURE.
constexpr int SRVNOTE_DOWNLOAD_FAILED = 1121;
// A download session's timer: its stall bound or a block to ask for again is due. Data: the
// transfer's msg.p2p.FileChannelKey; the hub lets the session check.
constexpr int SRVNOTE_DOWNLOAD_CHECK = 1122;
// The file server offered a file under the name of a kept offer from the same sender, but of
// another size or time: the kept offer is gone (a new offer of its own follows). Posted by the
// offer's handler; data: the kept offer's msg.p2p.FileChannelKey. The hub ends its download,
// deletes its resume files, forgets it and tells the user interface (FILE_FAILURE_OFFER_REPLACED).
constexpr int SRVNOTE_OFFLINE_FILE_REPLACED = 1123;
// The file server answered "UPLOAD_REQ" with "errcode" "error": it takes no byte of that file (a
// receiver it does not have, a copy that is not the sender's). Posted by the response decoder in
// place of SRVNOTE_UPLOAD_REQ; data: the transfer's msg.p2p.FileChannelKey. The hub ends the
// upload as a lost connection does and posts UICODE_OFFLINE_UPLOAD_FAILED.
constexpr int SRVNOTE_UPLOAD_REQ_ERROR = 1124;
// An upload's digest is taken: its file's MD5, which "UPLOAD_REQ" carries, is computed on a
// thread of the upload's own, so that a large file never holds up the hub. Posted by that thread
// once it has the digest; data: the transfer's msg.p2p.FileChannelKey. The hub lets the session
// send its "UPLOAD_REQ"; one that has gone meanwhile (cancelled, or cut by a session's end) is
// not looked for.
constexpr int SRVNOTE_UPLOAD_DIGESTED = 1125;
// The server answered a request for the next kept one-to-one message (FETCH_LEAVEWORD) with none:
// the answer names no sender but the own user. Posted by the response decoder once what was
// stored before it is stored, so it follows the notices of the kept messages before it. Data:
// empty.
constexpr int SRVNOTE_LEAVEWORD_ENDED = 1126;
// Result queue, right after each UICODE_OFFLINE_DOWNLOAD_FAILED that has a reason to tell, for
// the same transfer: data cache.Msg {type: the FILE_FAILURE_ reason, data: the transfer's
// msg.p2p.FileChannelKey}.
constexpr int UICODE_OFFLINE_DOWNLOAD_FAILURE = 1021;

// Ours, an addition to the codes above (no other program sends it): a file refused a write (a
// full disk, an I/O error). Posted by a writer thread once when its writes start failing, which
// keeps them and tries again while the session lasts, and by an archive object each time an
// archive fails. Data: the file's name: "MsgDB.db", "groupmsg.db", "user.db", "group.db" or
// "Record.db".
constexpr int UICODE_WRITE_FAILED = 1001;
// Ours too: a file offered or moving peer to peer that failed. Data: cache.Msg {type: the
// FILE_FAILURE_ reason below, data: the transfer's msg.p2p.FileChannelKey}. Offer failed: the
// file was not offered and nothing of it is registered (UIREQ_SEND_FILE, or a chat picture);
// send and receive failed: the transfer ended without its file, on this side (its resume files
// stay); the Switch posts UICODE_FILE_CANCEL with the transfer's key right after either, for a
// user interface that knows only the codes of the table above.
constexpr int UICODE_FILE_OFFER_FAILED = 1002;
constexpr int UICODE_FILE_SEND_FAILED = 1003;
constexpr int UICODE_FILE_RECV_FAILED = 1004;
// Ours too: writes that are lost for good: the end of a session could not store them and the
// account's spool refused them too (a full disk, a spool in use by another process), or a release
// without an account to keep them for. Posted once per such moment that has anything to tell, by
// the data manager. Data: msg.sw.WritesGivenUp, with the spool's refusal as its reason (counts by
// kind, received messages by sender and group with their time span, and each one).
constexpr int UICODE_WRITES_GIVEN_UP = 1005;

// Ours too: a message of the user's (typed, or an automatic reply) that never left and never
// will: still waiting to be sent at an exit, or a group message whose pictures' upload a log-out
// ended (at the log-in of another account, UICODE_HELD_GIVEN_UP counts them instead). Its record
// leaves the history. Data: msg.sw.UnsentMessage; one result per message, oldest first.
constexpr int UICODE_MESSAGE_NOT_SENT = 1006;

// Ours too: the end of a session (a log-out, the exit) compacts a history file, which may take
// many seconds with a large history: STARTED when it begins, ENDED when it is over (done, skipped
// part-way or given up). A user interface waiting for the end of the session waits for ENDED
// instead of taking the silence for a hang. Posted by the data manager on the result queue. Data:
// the file's name in UTF-8, e.g. "MsgDB.db".
constexpr int UICODE_COMPACTION_STARTED = 1007;
constexpr int UICODE_COMPACTION_ENDED = 1008;

// Ours too: a user's offline file (kind 3) is downloaded whole and stands where it went, which
// may be another name than the one asked for when a file stood there. Posted by the hub right
// after UICODE_OFFLINE_DOWNLOAD_DONE for the same transfer. Data: msg.p2p.FilePathInfo {userid:
// the sender, filechannelid: the channel, filepath: the file's path text, UTF-8}.
constexpr int UICODE_OFFLINE_FILE_SAVED = 1010;
// Ours too: a group's file (kind 4, the picture of a group message) is on the file server, which
// offers it to the group's members. Posted by the hub when its upload ends whole (its failure is
// UICODE_OFFLINE_UPLOAD_FAILED with the kind-4 key). Data: msg.p2p.FilePathInfo {userid: the
// group, filechannelid: the channel, filepath: the uploaded file's path text, UTF-8}.
constexpr int UICODE_GROUP_FILE_UPLOAD_DONE = 1011;
// Ours too: the fetches of kept messages that the Switch started at a login (or at a login
// repeated on a new connection) are over: the one-to-one messages, fetched one per request until
// an answer carries none (SRVNOTE_LEAVEWORD_ENDED), and each group's, up to its END. Each kept
// message that came is in the caches and was told before this (UICODE_NEW_MESSAGE,
// UICODE_LEAVE_WORD_GROUP_END; what the server keeps beyond one group answer waits for the next
// fetch). Fetches that brought nothing for kLoginFetchSilenceMs (switch_context.h) are given up and
// named; what they bring later is told as it comes. A user interface shows the unread counts of a
// login once this comes. Posted once per login. Data: empty when every fetch ended; else what did
// not end, comma-separated: "one-to-one" for the one-to-one messages, a group's decimal id for its
// kept messages: "one-to-one,5002".
constexpr int UICODE_LOGIN_FETCH_ENDED = 1012;
// Ours too: a log-out left messages of the user's in this process's memory, to be sent after the
// same account's next login here (an exit, another account's login or a kill loses them). Posted
// by the hub once per log-out that holds any, before UICODE_LOGOUT_DONE. Data:
// msg.sw.HeldForNextLogin (counts and whom).
constexpr int UICODE_HELD_FOR_NEXT_LOGIN = 1013;
// Ours too: another account logged in, and the user's messages a log-out held for the account
// before it are given up (their records left that account's history at its log-out). Told to the
// new account by their count alone, nothing of the messages shown. Posted by the hub. Data:
// msg.sw.HeldForNextLogin {unsentCount}.
constexpr int UICODE_HELD_GIVEN_UP = 1014;
// Ours too: the end of a session (a log-out, the exit) could not store everything by its deadline
// (another program held a file, a write was refused, the store was slow): the rest is in the
// account's spool, on disk, which the account's next login stores first, in this process or
// another. Posted by the data manager once per end that leaves the spool holding anything, before
// the end's result. Data: msg.sw.WritesGivenUp counting every record the spool holds (no reason).
constexpr int UICODE_SPOOLED = 1022;
// Ours too: a login found records in the account's spool and queued them for the store ahead of
// everything else; the messages among them that were never shown are shown as they were new
// (UICODE_NEW_MESSAGE, UICODE_SPOOL_GROUP_MSG), oldest first. Posted by the data manager once per
// login whose spool held anything or could not be read. Data: msg.sw.SpoolReplayed.
constexpr int UICODE_SPOOL_REPLAYED = 1023;
// Ours too: a group's messages from the spool that the user was never shown wait in the group
// cache (ICacheMyGroupMsg::TakeSpooledGroupMessages), counted among the group's unread. Posted by
// the data manager at the login that took them from the spool. Data: the group's id, decimal.
constexpr int UICODE_SPOOL_GROUP_MSG = 1024;

// Ours too: the user's messages that have not left yet: each one queued for the server (while the
// connection is down or closed by the user, or behind other packets) or held since a log-out for
// the account's next login; its record is in the history already. The answer to
// UIREQ_UNSENT_MESSAGES, posted by the hub in the order of the requests: what a request before it
// sent is named unless written by then. Data: msg.sw.UnsentMessages {request: the request's data,
// msgGuid: the records' GUIDs}.
constexpr int UICODE_UNSENT_MESSAGES = 1019;

// Ours, an addition to the user interface's requests (request queue): asks for
// UICODE_UNSENT_MESSAGES; data: any, given back in the answer.
constexpr int UIREQ_UNSENT_MESSAGES = 1031;

// Ours: the hub's marks on the request queue while a session ends (a log-out or an exit). The
// chat store posts the first once what it held is stored, the server connection the second once
// what it had queued is written; data: the number of the session end that asked. In no range the
// hub hands to a handler, so a mark that comes too late is discarded.
constexpr int SWITCH_MARK_STORED = 1041;
constexpr int SWITCH_MARK_SENT = 1042;

// Ours, additions to the peer-to-peer events (request queue, posted by the peer-to-peer
// channels). A transfer failed on this side: data as for the result codes above, which the
// Switch posts for them.
constexpr int P2PEVT_FILE_SEND_FAILED = 1101;
constexpr int P2PEVT_FILE_RECV_FAILED = 1102;
// Nothing was heard from the peer of a call for a minute: the peer vanished. Data: peer id.
constexpr int P2PEVT_CALL_PEER_LOST = 1103;

// Our codes above 1000 that join the user interface's requests, the server notifications and the
// peer-to-peer events: the Switch hands them to the same handlers as the ranges
// kFirstUiRequest..kLastUiRequest, kFirstServerNote..kLastServerNote and
// kFirstP2PEvent..kLastP2PEvent. A code of ours added to a family goes in its list.
constexpr int kOwnUiRequests[] = {UIREQ_UNSENT_MESSAGES};
constexpr int kOwnServerNotes[] = {SRVNOTE_CONNECTION_LOST, SRVNOTE_DOWNLOAD_FAILED,
                                   SRVNOTE_DOWNLOAD_CHECK, SRVNOTE_OFFLINE_FILE_REPLACED,
                                   SRVNOTE_UPLOAD_REQ_ERROR, SRVNOTE_UPLOAD_DIGESTED,
                                   SRVNOTE_LEAVEWORD_ENDED};
constexpr int kOwnP2PEvents[] = {P2PEVT_FILE_SEND_FAILED, P2PEVT_FILE_RECV_FAILED,
                                 P2PEVT_CALL_PEER_LOST};

// The reasons of the file failures.
constexpr int FILE_FAILURE_MISSING = 1;      // nothing at the path
constexpr int FILE_FAILURE_FOLDER = 2;       // a folder
constexpr int FILE_FAILURE_NOT_A_FILE = 3;   // a device, a pipe or a socket
constexpr int FILE_FAILURE_UNREADABLE = 4;   // cannot be opened for reading
constexpr int FILE_FAILURE_TOO_LARGE = 5;    // 4 GiB or more
constexpr int FILE_FAILURE_WRITE = 6;        // the target cannot be opened or written
constexpr int FILE_FAILURE_SHORT_BLOCK = 7;  // a block ended before the file: the source shrank
constexpr int FILE_FAILURE_STALLED = 8;      // no progress for a minute: peer or network gone
constexpr int FILE_FAILURE_READ = 9;         // the source could not be read
constexpr int FILE_FAILURE_PEER_OFFLINE = 10;  // the server reported the peer offline
constexpr int FILE_FAILURE_PAST_END = 11;      // asked for a block at or past the end: file closed
constexpr int FILE_FAILURE_SESSION_ENDED = 12;  // a log-out or the exit cut it short
constexpr int FILE_FAILURE_SERVER_LOST = 13;    // the connection to the server was lost
// Offline files (20-29).
constexpr int FILE_FAILURE_OFFER_REPLACED = 20;  // another file offered under this one's name
// clang-format on

}  // namespace velotrix
