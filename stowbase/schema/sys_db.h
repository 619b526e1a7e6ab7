// sys.db, the system database of one edition shared by every user of the machine: its database
// class and one row class per table, each declared once by its column list (column order, type
// codes, new-row values and the CREATE statements all come from it). Row objects are used by one
// thread at a time.
#pragma once

#include <string>
#include <vector>

#include "litesql/database.h"
#include "litesql/persistent.h"

// X(field, descriptor, kind, new-row value, options); see litesql/persistent.h.
#define SYSDB_SERVERINFO_COLUMNS(X)                               \
  X(serverIP, ServerIP, string, 0, litesql::ColumnOptions())      \
  X(serverPort, ServerPort, integer, 0, litesql::ColumnOptions()) \
  X(installType, InstallType, integer, 0, litesql::ColumnOptions())

// These columns follow id_ and type_, so a full row has 14 fields. The 0 given for a string column
// stands for empty text: an untouched row is stored with "" in platformID_ and "0" in
// platformType_.
#define SYSDB_PLATFORMINFO_COLUMNS(X)                                                          \
  X(platformID, PlatformID, string, 0, litesql::ColumnOptions())                               \
  X(platformType, PlatformType, integer, 0, litesql::ColumnOptions())                          \
  X(platformLogo, PlatformLogo, string, 0, litesql::ColumnOptions())                           \
  X(platformName, PlatformName, string, 0, litesql::ColumnOptions())                           \
  X(platformRegURL, PlatformRegURL, string, 0, litesql::ColumnOptions())                       \
  X(platformForgetPasswordURL, PlatformForgetPasswordURL, string, 0, litesql::ColumnOptions()) \
  X(platformResetPasswordURL, PlatformResetPasswordURL, string, 0, litesql::ColumnOptions())   \
  X(platformContactUsURL, PlatformContactUsURL, string, 0, litesql::ColumnOptions())           \
  X(platformHomeURL, PlatformHomeURL, string, 0, litesql::ColumnOptions())                     \
  X(platformMyoffice, PlatformMyoffice, string, 0, litesql::ColumnOptions())                   \
  X(encryptpassword, Encryptpassword, boolean, false, litesql::ColumnOptions())                \
  X(orderIndex, OrderIndex, integer, 0, litesql::ColumnOptions())

// installType also occurs in ServerInfo, QZURL, SkinMgr and Config. The CREATE statements hold no
// foreign key or unique constraint on it, so matching rows across these tables is left to the
// queries.
#define SYSDB_RENEWER_COLUMNS(X)                                                             \
  X(renewerGetVersionURL, RenewerGetVersionURL, string, 0, litesql::ColumnOptions())         \
  X(renewerGetVersionListURL, RenewerGetVersionListURL, string, 0, litesql::ColumnOptions()) \
  X(renewerGetDownloadURL, RenewerGetDownloadURL, string, 0, litesql::ColumnOptions())       \
  X(releaseDownloadURL, ReleaseDownloadURL, string, 0, litesql::ColumnOptions())             \
  X(currentVersion, CurrentVersion, string, 0, litesql::ColumnOptions())                     \
  X(installType, InstallType, integer, 0, litesql::ColumnOptions())

// The table's one index is on id_, not on status_. Two rows may hold the same status, and the
// schema does not object.
#define SYSDB_LOGINSTATUS_COLUMNS(X)                               \
  X(status, Status, integer, 0, litesql::ColumnOptions())          \
  X(statusImage, StatusImage, string, 0, litesql::ColumnOptions()) \
  X(statusName, StatusName, string, 0, litesql::ColumnOptions())

// The order matters beyond the CREATE text, because a result row is read by position. Counting id_
// as field 0 and type_ as field 1, denoising is field 11 and the three non-zero limits are fields
// 12 to 14. A row of 12 fields therefore fills everything up to denoising and leaves 5, 30 and 1
// standing.
#define SYSDB_SYSTEMSETTING_COLUMNS(X)                                  \
  X(audioMTType, AudioMTType, integer, 0, litesql::ColumnOptions())     \
  X(videoMTType, VideoMTType, integer, 0, litesql::ColumnOptions())     \
  X(dataMTType, DataMTType, integer, 0, litesql::ColumnOptions())       \
  X(framecraft, Framecraft, integer, 0, litesql::ColumnOptions())       \
  X(videodevice, Videodevice, integer, 0, litesql::ColumnOptions())     \
  X(videosize, Videosize, integer, 0, litesql::ColumnOptions())         \
  X(videoquality, Videoquality, integer, 0, litesql::ColumnOptions())   \
  X(videoframe, Videoframe, integer, 0, litesql::ColumnOptions())       \
  X(deinterlace, Deinterlace, boolean, false, litesql::ColumnOptions()) \
  X(denoising, Denoising, boolean, false, litesql::ColumnOptions())     \
  X(filetransmost, Filetransmost, integer, 5, litesql::ColumnOptions()) \
  X(fileDataMax, FileDataMax, integer, 30, litesql::ColumnOptions())    \
  X(picDataMax, PicDataMax, integer, 1, litesql::ColumnOptions())

// emotionID is ordinary data and separate from id_, the primary key. Field 3 of a row is
// emotionMD5 here but emotionType in user.db's list, so a result row of one table must not be read
// with the class of the other.
#define SYSDB_EMOTIONSHOW_COLUMNS(X)                                         \
  X(emotionID, EmotionID, integer, 0, litesql::ColumnOptions())              \
  X(emotionMD5, EmotionMD5, string, 0, litesql::ColumnOptions())             \
  X(emotionName, EmotionName, string, 0, litesql::ColumnOptions())           \
  X(emotionMeaning, EmotionMeaning, string, 0, litesql::ColumnOptions())     \
  X(emotionShortcuts, EmotionShortcuts, string, 0, litesql::ColumnOptions()) \
  X(emotionUse, EmotionUse, boolean, false, litesql::ColumnOptions())

// user.db declares the same three columns in a list of its own. Nothing ties the two together, so
// a change made here does not reach the other.
#define SYSDB_HEADIMAGE_COLUMNS(X)                         \
  X(headid, Headid, integer, 0, litesql::ColumnOptions())  \
  X(headMD5, HeadMD5, string, 0, litesql::ColumnOptions()) \
  X(headName, HeadName, string, 0, litesql::ColumnOptions())

// grouptypeid is 0 until it is set, and the schema accepts repeated values.
#define SYSDB_GROUPTYPE_COLUMNS(X)                                           \
  X(grouptypeid, Grouptypeid, integer, 0, litesql::ColumnOptions())          \
  X(grouptypeChinese, GrouptypeChinese, string, 0, litesql::ColumnOptions()) \
  X(grouptypeEnglish, GrouptypeEnglish, string, 0, litesql::ColumnOptions())

// Eleven texts come first, then the two integers, which are therefore fields 13 and 14 of a row.
// The three searchfriendstab texts are fixed columns: a fourth would change the CREATE statement,
// and files made earlier would need the upgrade.
#define SYSDB_QZURL_COLUMNS(X)                                                 \
  X(helpurl, Helpurl, string, 0, litesql::ColumnOptions())                     \
  X(homeurl, Homeurl, string, 0, litesql::ColumnOptions())                     \
  X(onlinemsgurl, Onlinemsgurl, string, 0, litesql::ColumnOptions())           \
  X(onlinegroupmsgurl, Onlinegroupmsgurl, string, 0, litesql::ColumnOptions()) \
  X(personinfo, Personinfo, string, 0, litesql::ColumnOptions())               \
  X(erruploadurl, Erruploadurl, string, 0, litesql::ColumnOptions())           \
  X(uhimagenotice, Uhimagenotice, string, 0, litesql::ColumnOptions())         \
  X(cgroupnotice, Cgroupnotice, string, 0, litesql::ColumnOptions())           \
  X(searchfriendstab0, Searchfriendstab0, string, 0, litesql::ColumnOptions()) \
  X(searchfriendstab1, Searchfriendstab1, string, 0, litesql::ColumnOptions()) \
  X(searchfriendstab2, Searchfriendstab2, string, 0, litesql::ColumnOptions()) \
  X(installType, InstallType, integer, 0, litesql::ColumnOptions())            \
  X(gbCode, GbCode, integer, 0, litesql::ColumnOptions())

// installType and gbCode stand at the two ends of the list, as fields 2 and 7 of a row. No
// constraint makes the pair unique.
#define SYSDB_SKINMGR_COLUMNS(X)                                    \
  X(installType, InstallType, integer, 0, litesql::ColumnOptions()) \
  X(describe, Describe, string, 0, litesql::ColumnOptions())        \
  X(debugpath, Debugpath, string, 0, litesql::ColumnOptions())      \
  X(releasepath, Releasepath, string, 0, litesql::ColumnOptions())  \
  X(codestyle, Codestyle, integer, 0, litesql::ColumnOptions())     \
  X(gbCode, GbCode, integer, 0, litesql::ColumnOptions())

// The limits are plain data that the schema does not enforce. They live in the row class and not
// in the CREATE statement, which has no DEFAULT clause. Changing 300 to 500 would thus leave the
// table as it is and alter only rows made afterwards, while a raw INSERT that omits friendmax_
// stores NULL and not 300.
#define SYSDB_CONFIG_COLUMNS(X)                                                \
  X(installType, InstallType, integer, 0, litesql::ColumnOptions())            \
  X(version, Version, string, 0, litesql::ColumnOptions())                     \
  X(friendmax, Friendmax, integer, 300, litesql::ColumnOptions())              \
  X(usergroupmax, Usergroupmax, integer, 20, litesql::ColumnOptions())         \
  X(recentmax, Recentmax, integer, 50, litesql::ColumnOptions())               \
  X(blackmax, Blackmax, integer, 50, litesql::ColumnOptions())                 \
  X(groupusermax, Groupusermax, integer, 300, litesql::ColumnOptions())        \
  X(cgroupmax, Cgroupmax, integer, 5, litesql::ColumnOptions())                \
  X(addgroupmax, Addgroupmax, integer, 20, litesql::ColumnOptions())           \
  X(picheight, Picheight, integer, 100, litesql::ColumnOptions())              \
  X(picweight, Picweight, integer, 100, litesql::ColumnOptions())              \
  X(httpfaceuploadurl, Httpfaceuploadurl, string, 0, litesql::ColumnOptions()) \
  X(httpfacedownloadurl, Httpfacedownloadurl, string, 0, litesql::ColumnOptions())

// A single text column without a unique constraint, so the same text can be stored twice.
#define SYSDB_SENSITIVE_COLUMNS(X) X(sensiname, Sensiname, string, 0, litesql::ColumnOptions())

// Each modifier has its own flag, so they combine freely: 0,1,1,0 is Alt with Ctrl. norkeyset is
// an integer, not a flag. In a table upgraded from a form without it, the old rows hold NULL
// there, which reads as 0.
#define SYSDB_HOTKEY_COLUMNS(X)                                         \
  X(hotkeytype, Hotkeytype, integer, 0, litesql::ColumnOptions())       \
  X(winkeyset, Winkeyset, boolean, false, litesql::ColumnOptions())     \
  X(altkeyset, Altkeyset, boolean, false, litesql::ColumnOptions())     \
  X(ctrlkeyset, Ctrlkeyset, boolean, false, litesql::ColumnOptions())   \
  X(shiftkeyset, Shiftkeyset, boolean, false, litesql::ColumnOptions()) \
  X(norkeyset, Norkeyset, integer, 0, litesql::ColumnOptions())

namespace SysDatabase {

// The class name goes into the file as well: it gives the table ServerInfo_, the index
// ServerInfo_id_idx and the text "ServerInfo" in type_. Renaming the class would change the
// schema, and existing files would still hold the table under the old name.
class ServerInfo : public litesql::Persistent {
  // The list is passed by name, without arguments, so that the row macro can apply an X of its own
  // to it.
  LITESQL_ROW_CLASS(ServerInfo, SYSDB_SERVERINFO_COLUMNS)
};

// encryptpassword is the one flag here; it is stored as INTEGER, with 0 for false.
class PlatformInfo : public litesql::Persistent {
  LITESQL_ROW_CLASS(PlatformInfo, SYSDB_PLATFORMINFO_COLUMNS)
};

class Renewer : public litesql::Persistent {
  LITESQL_ROW_CLASS(Renewer, SYSDB_RENEWER_COLUMNS)
};

// Only id_ identifies a row; status is a value like the others.
class LoginStatus : public litesql::Persistent {
  LITESQL_ROW_CLASS(LoginStatus, SYSDB_LOGINSTATUS_COLUMNS)
};

// A new row holds 5, 30 and 1 in filetransmost, fileDataMax and picDataMax.
class SystemSetting : public litesql::Persistent {
  // deinterlace and denoising share the INTEGER column type with their neighbours; only the type
  // code from the list marks them as boolean.
  LITESQL_ROW_CLASS(SystemSetting, SYSDB_SYSTEMSETTING_COLUMNS)
};

// The built-in emoticons; user.db has a table of the same name with one column more.
class EmotionShow : public litesql::Persistent {
  // UserDatabase has a class of this name too. The namespaces keep the classes apart and the
  // separate files keep the tables apart, so code that uses both must qualify the name.
  LITESQL_ROW_CLASS(EmotionShow, SYSDB_EMOTIONSHOW_COLUMNS)
};

// Shares its class and table name with user.db's Headimage, so the namespace decides which one is
// meant.
class Headimage : public litesql::Persistent {
  LITESQL_ROW_CLASS(Headimage, SYSDB_HEADIMAGE_COLUMNS)
};

class GroupType : public litesql::Persistent {
  LITESQL_ROW_CLASS(GroupType, SYSDB_GROUPTYPE_COLUMNS)
};

class QZURL : public litesql::Persistent {
  LITESQL_ROW_CLASS(QZURL, SYSDB_QZURL_COLUMNS)
};

// A new row has 0 in its three integers and empty text in its three strings.
class SkinMgr : public litesql::Persistent {
  LITESQL_ROW_CLASS(SkinMgr, SYSDB_SKINMGR_COLUMNS)
};

// A new row holds the nine list and picture limits (300, 20, 50, 50, 300, 5, 20, 100, 100).
class Config : public litesql::Persistent {
  // A row object built from a result row that is too short keeps the declared values for the
  // missing fields. From "4", "Config", "5" it takes installType 5, while friendmax stays 300 and
  // picweight stays 100, the latter still marked as modified.
  LITESQL_ROW_CLASS(Config, SYSDB_CONFIG_COLUMNS)
};

class Sensitive : public litesql::Persistent {
  LITESQL_ROW_CLASS(Sensitive, SYSDB_SENSITIVE_COLUMNS)
};

// The default hot keys; common.db's HotKey_ (the users' own) is another table.
class HotKey : public litesql::Persistent {
  // Adding a column to the list changes the expected CREATE statement, and that is what calls for
  // an upgrade of older files.
  LITESQL_ROW_CLASS(HotKey, SYSDB_HOTKEY_COLUMNS)
};

// The database class of sys.db. Construction opens the file (litesql::Database; throws its
// exceptions: "Unknown backend: <name>" for any backend but "sqlite3"); it creates and checks
// nothing: creating or upgrading is the access object's choice, made with the new-file flag.
class SysDB : public litesql::Database {
 public:
  // In a new file create() must run before a row object's update() can store anything, since the
  // tables do not exist until then.
  SysDB(std::string backendType, std::string connInfo);
  // The 27 items: schema_, the thirteen tables, their thirteen id indexes (no sequences with
  // sqlite3). Built anew on every call; touches no shared state.
  std::vector<SchemaItem> getSchema() const override;
  // The one-time initialisation: sys.db has no value lists, so it does nothing.
  static void initialize();
};

}  // namespace SysDatabase
