// common.db, the settings database of one Windows user: its database class and one row class per
// table, each declared once by its column list (column order, type codes, new-row values and the
// CREATE statements all come from it). Row objects are used by one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "litesql/database.h"
#include "litesql/persistent.h"

// X(field, descriptor, kind, new-row value, options); see litesql/persistent.h.
#define COMMONDB_LASTLOGININFO_COLUMNS(X)                               \
  X(platformType, PlatformType, integer, 0, litesql::ColumnOptions())   \
  X(userid, Userid, bigint, 0, litesql::ColumnOptions())                \
  X(userNum, UserNum, string, 0, litesql::ColumnOptions())              \
  X(userName, UserName, string, 0, litesql::ColumnOptions())            \
  X(userPassword, UserPassword, string, 0, litesql::ColumnOptions())    \
  X(sysimage, Sysimage, integer, 0, litesql::ColumnOptions())           \
  X(image, Image, string, 0, litesql::ColumnOptions())                  \
  X(remeberPswd, RemeberPswd, boolean, false, litesql::ColumnOptions()) \
  X(status, Status, integer, 0, litesql::ColumnOptions())

// Every line but the last ends in a backslash, and lines are joined before comments are stripped,
// so a // comment inside the list would swallow all the columns after it. The order also differs
// from COMMONDB_LASTLOGININFO_COLUMNS: userName comes before userNum here and after it there. Both
// are strings, so code that goes by position would swap them without a type error.
#define COMMONDB_LOGINUSERINFO_COLUMNS(X)                                 \
  X(platformType, PlatformType, integer, 0, litesql::ColumnOptions())     \
  X(status, Status, integer, 0, litesql::ColumnOptions())                 \
  X(userID, UserID, bigint, 0, litesql::ColumnOptions())                  \
  X(userName, UserName, string, 0, litesql::ColumnOptions())              \
  X(userNum, UserNum, string, 0, litesql::ColumnOptions())                \
  X(password, Password, string, 0, litesql::ColumnOptions())              \
  X(image, Image, string, 0, litesql::ColumnOptions())                    \
  X(sysimage, Sysimage, integer, 0, litesql::ColumnOptions())             \
  X(imagemd5, Imagemd5, string, 0, litesql::ColumnOptions())              \
  X(loginTime, LoginTime, integer, 0, litesql::ColumnOptions())           \
  X(savePassword, SavePassword, boolean, false, litesql::ColumnOptions()) \
  X(isDeleted, IsDeleted, boolean, false, litesql::ColumnOptions())

// There is no userid column, so nothing in a row ties a proxy to an account. Host, port and domain
// are separate columns, and the port is a number, so text such as "host:8080" has to be split
// before it is stored.
#define COMMONDB_PROXYINFO_COLUMNS(X)                                  \
  X(proxyType, ProxyType, integer, 0, litesql::ColumnOptions())        \
  X(proxyHost, ProxyHost, string, 0, litesql::ColumnOptions())         \
  X(proxyPort, ProxyPort, integer, 0, litesql::ColumnOptions())        \
  X(proxyUser, ProxyUser, string, 0, litesql::ColumnOptions())         \
  X(proxyPassword, ProxyPassword, string, 0, litesql::ColumnOptions()) \
  X(proxyDomain, ProxyDomain, string, 0, litesql::ColumnOptions())

// The last six columns start with working values instead of zero: friendmax 300, usergroupmax 20,
// recentmax and blackmax 50, picheight and picweight 100. These apply to newly made row objects,
// so changing a number here leaves the values in rows already stored as they are. The row has no
// userid, so its settings are shared by the accounts that use the file.
#define COMMONDB_COMMONSET_COLUMNS(X)                                      \
  X(autoLogin, AutoLogin, boolean, false, litesql::ColumnOptions())        \
  X(renewer, Renewer, boolean, false, litesql::ColumnOptions())            \
  X(language, Language, integer, 0, litesql::ColumnOptions())              \
  X(msgSaveType, MsgSaveType, integer, 0, litesql::ColumnOptions())        \
  X(msgSavePath, MsgSavePath, string, 0, litesql::ColumnOptions())         \
  X(screenX, ScreenX, integer, 0, litesql::ColumnOptions())                \
  X(screenY, ScreenY, integer, 0, litesql::ColumnOptions())                \
  X(windowStatus, WindowStatus, integer, 0, litesql::ColumnOptions())      \
  X(lastQuitUserNum, LastQuitUserNum, string, 0, litesql::ColumnOptions()) \
  X(friendmax, Friendmax, integer, 300, litesql::ColumnOptions())          \
  X(usergroupmax, Usergroupmax, integer, 20, litesql::ColumnOptions())     \
  X(recentmax, Recentmax, integer, 50, litesql::ColumnOptions())           \
  X(blackmax, Blackmax, integer, 50, litesql::ColumnOptions())             \
  X(picheight, Picheight, integer, 100, litesql::ColumnOptions())          \
  X(picweight, Picweight, integer, 100, litesql::ColumnOptions())

// Three flags start true: busyAutoReply, quickReply and closetip. The other booleans start false
// and the integers at 0, so a fresh row has fontsize 0 until something sets it. The userid starts
// at 0 as well and must be assigned before the row is saved, or the settings are stored for user
// 0. The field spellings, exitMainfram and friendOnlineDalog among them, feed the CREATE
// statements, so renaming one changes the table and not just the C++ code.
#define COMMONDB_USERSETTING_COLUMNS(X)                                                   \
  X(userid, Userid, bigint, 0, litesql::ColumnOptions())                                  \
  X(mainframeTopmost, MainframeTopmost, boolean, false, litesql::ColumnOptions())         \
  X(exitMainfram, ExitMainfram, boolean, false, litesql::ColumnOptions())                 \
  X(audioInput, AudioInput, string, 0, litesql::ColumnOptions())                          \
  X(audioInputValue, AudioInputValue, integer, 0, litesql::ColumnOptions())               \
  X(audioOutput, AudioOutput, string, 0, litesql::ColumnOptions())                        \
  X(audioOutputValue, AudioOutputValue, integer, 0, litesql::ColumnOptions())             \
  X(camera, Camera, string, 0, litesql::ColumnOptions())                                  \
  X(switchStatus, SwitchStatus, boolean, false, litesql::ColumnOptions())                 \
  X(switchTime, SwitchTime, integer, 0, litesql::ColumnOptions())                         \
  X(friendOnlineDalog, FriendOnlineDalog, boolean, false, litesql::ColumnOptions())       \
  X(talkWndMinimize, TalkWndMinimize, boolean, false, litesql::ColumnOptions())           \
  X(showonlineuser, Showonlineuser, boolean, false, litesql::ColumnOptions())             \
  X(headpicsmall, Headpicsmall, boolean, false, litesql::ColumnOptions())                 \
  X(groupheadpic, Groupheadpic, boolean, false, litesql::ColumnOptions())                 \
  X(recentheadpic, Recentheadpic, boolean, false, litesql::ColumnOptions())               \
  X(recentshowonlineuser, Recentshowonlineuser, boolean, false, litesql::ColumnOptions()) \
  X(sendMsgType, SendMsgType, boolean, false, litesql::ColumnOptions())                   \
  X(screenshotType, ScreenshotType, boolean, false, litesql::ColumnOptions())             \
  X(fontface, Fontface, string, 0, litesql::ColumnOptions())                              \
  X(fontcolor, Fontcolor, integer, 0, litesql::ColumnOptions())                           \
  X(fontflag, Fontflag, integer, 0, litesql::ColumnOptions())                             \
  X(fontsize, Fontsize, integer, 0, litesql::ColumnOptions())                             \
  X(msgOnlineSave, MsgOnlineSave, boolean, false, litesql::ColumnOptions())               \
  X(msgOnlineSaveTime, MsgOnlineSaveTime, integer, 0, litesql::ColumnOptions())           \
  X(friendCheckType, FriendCheckType, integer, 0, litesql::ColumnOptions())               \
  X(groupCheckType, GroupCheckType, integer, 0, litesql::ColumnOptions())                 \
  X(isRecvStrangerMsg, IsRecvStrangerMsg, boolean, false, litesql::ColumnOptions())       \
  X(busyAutoReply, BusyAutoReply, boolean, true, litesql::ColumnOptions())                \
  X(fileDefaultSavePath, FileDefaultSavePath, string, 0, litesql::ColumnOptions())        \
  X(quickReply, QuickReply, boolean, true, litesql::ColumnOptions())                      \
  X(closetip, Closetip, boolean, true, litesql::ColumnOptions())                          \
  X(oldmsgTransfer, OldmsgTransfer, boolean, false, litesql::ColumnOptions())

// The comma inside ColumnOptions("", &voiceStatus_values) is protected by its parentheses, so X
// still receives five arguments. The options take the address of the list, which stays the same
// for the life of the process whether or not initValues has filled it yet. With userid and
// voiceType both in the row, one user can have several rows.
#define COMMONDB_MSGREMINDING_COLUMNS(X)                                                       \
  X(userid, Userid, bigint, 0, litesql::ColumnOptions())                                       \
  X(voiceType, VoiceType, integer, 0, litesql::ColumnOptions())                                \
  X(voiceStatus, VoiceStatus, boolean, false, litesql::ColumnOptions("", &voiceStatus_values)) \
  X(voiceFilePath, VoiceFilePath, string, 0, litesql::ColumnOptions())

// The quickReplyIndex is an ordinary column, separate from the row's own id. The schema has only
// id indexes, so keeping one row per userid and quickReplyIndex is up to the code that writes the
// rows.
#define COMMONDB_QUICKREPLYSET_COLUMNS(X)                                   \
  X(userid, Userid, bigint, 0, litesql::ColumnOptions())                    \
  X(quickReplyIndex, QuickReplyIndex, integer, 0, litesql::ColumnOptions()) \
  X(quickReplyMsg, QuickReplyMsg, string, 0, litesql::ColumnOptions())

// The busyReplyUse flag belongs to each row and starts false. The table itself allows a user to
// have no row or several rows with it set, so a reader must be ready for both.
#define COMMONDB_BUSYREPLYSET_COLUMNS(X)                                  \
  X(userid, Userid, bigint, 0, litesql::ColumnOptions())                  \
  X(busyReplyIndex, BusyReplyIndex, integer, 0, litesql::ColumnOptions()) \
  X(busyReplyMsg, BusyReplyMsg, string, 0, litesql::ColumnOptions())      \
  X(busyReplyUse, BusyReplyUse, boolean, false, litesql::ColumnOptions())

// A key combination is spread over four modifier flags and one number, so two hot keys are equal
// only if all five columns match. For example, altkeyset and ctrlkeyset true with norkeyset 65
// differs from the same row with shiftkeyset also true. The ishotkey flag is stored apart from
// them and starts false, so filling in the keys does not set it.
#define COMMONDB_HOTKEY_COLUMNS(X)                                      \
  X(userid, Userid, bigint, 0, litesql::ColumnOptions())                \
  X(hotkeytype, Hotkeytype, integer, 0, litesql::ColumnOptions())       \
  X(ishotkey, Ishotkey, boolean, false, litesql::ColumnOptions())       \
  X(winkeyset, Winkeyset, boolean, false, litesql::ColumnOptions())     \
  X(altkeyset, Altkeyset, boolean, false, litesql::ColumnOptions())     \
  X(ctrlkeyset, Ctrlkeyset, boolean, false, litesql::ColumnOptions())   \
  X(shiftkeyset, Shiftkeyset, boolean, false, litesql::ColumnOptions()) \
  X(norkeyset, Norkeyset, integer, 0, litesql::ColumnOptions())

// The row holds two texts and no userid, so it cannot be looked up by messenger account.
#define COMMONDB_ACCOUNTSECURITY_COLUMNS(X)        \
  X(mac, Mac, string, 0, litesql::ColumnOptions()) \
  X(windowsusername, Windowsusername, string, 0, litesql::ColumnOptions())

namespace CommonDatabase {

// Keeps its own copies of the account's name, number, password and image instead of referring to a
// LoginUserInfo row, so a change made in one table does not reach the other.
class LastLoginInfo : public litesql::Persistent {
  // The column list is passed by name without arguments, so the preprocessor leaves it unexpanded
  // until LITESQL_ROW_CLASS applies it to an X of its own. That is how a single list can yield
  // several pieces of code.
  LITESQL_ROW_CLASS(LastLoginInfo, COMMONDB_LASTLOGININFO_COLUMNS)
};

// A new row starts with isDeleted and savePassword false, so code that wants either must set it
// before saving.
class LoginUserInfo : public litesql::Persistent {
  LITESQL_ROW_CLASS(LoginUserInfo, COMMONDB_LOGINUSERINFO_COLUMNS)
};

class ProxyInfo : public litesql::Persistent {
  LITESQL_ROW_CLASS(ProxyInfo, COMMONDB_PROXYINFO_COLUMNS)
};

class CommonSet : public litesql::Persistent {
  LITESQL_ROW_CLASS(CommonSet, COMMONDB_COMMONSET_COLUMNS)
};

// CommonDB's constructor creates nothing, so a column added to the list does not appear in an
// existing file merely because the file is opened through CommonDB.
class UserSetting : public litesql::Persistent {
  LITESQL_ROW_CLASS(UserSetting, COMMONDB_USERSETTING_COLUMNS)
};

class MsgReminding : public litesql::Persistent {
 public:
  // The named values of voiceStatus_: empty until the first CommonDB is built, then ("open", "1"),
  // ("close", "0"). Written only by initValues, under CommonDB's one-time initialisation.
  static inline litesql::Values voiceStatus_values;
  // Empties the list, then appends ("open", "1") and ("close", "0").
  static void initValues();
  // The column list names voiceStatus_values without a class prefix, so it has to be expanded
  // where that name is visible, as it is inside this class.
  LITESQL_ROW_CLASS(MsgReminding, COMMONDB_MSGREMINDING_COLUMNS)
};

class QuickReplySet : public litesql::Persistent {
  LITESQL_ROW_CLASS(QuickReplySet, COMMONDB_QUICKREPLYSET_COLUMNS)
};

class BusyReplySet : public litesql::Persistent {
  LITESQL_ROW_CLASS(BusyReplySet, COMMONDB_BUSYREPLYSET_COLUMNS)
};

class HotKey : public litesql::Persistent {
  LITESQL_ROW_CLASS(HotKey, COMMONDB_HOTKEY_COLUMNS)
};

class AccountSecurity : public litesql::Persistent {
  LITESQL_ROW_CLASS(AccountSecurity, COMMONDB_ACCOUNTSECURITY_COLUMNS)
};

// The database class of common.db. Construction opens the file (litesql::Database; throws its
// exceptions) and then, once per process, fills the value lists; it creates and checks nothing.
class CommonDB : public litesql::Database {
 public:
  // The base is constructed before the body runs, so if opening the file throws, initialize is not
  // reached and the value list is left for a later CommonDB to fill. Both strings are taken by
  // value and moved into the base, so a caller can pass temporaries without an extra copy.
  CommonDB(std::string backendType, std::string connInfo);
  // The 21 items: schema_, the ten tables, their ten id indexes (no sequences with sqlite3).
  std::vector<SchemaItem> getSchema() const override;
  // The one-time initialisation of the tables' value lists; runs once per process.
  static void initialize();
};

}  // namespace CommonDatabase
