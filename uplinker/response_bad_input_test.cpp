// Hostile and broken packets through the dispatcher, on the real caches and bus: every command
// with missing keys, non-numeric and huge numbers, empty, over-long and invalid UTF-8 texts and
// path-like names. Nothing may crash, stall or post an element outside the bus vocabulary, and no
// file may appear outside the user's folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "public/bus_codes.h"
#include "stowbase/message_pump.h"
#include "uplinker/testing/response_test_support.h"

namespace velotrix {
namespace {

// Each row is a source and a command name, which the test puts into the src and cmd keys of a
// packet. Some names, such as GROUP_ITEM and HAS_BULLETIN, stand under both IM and GROUP, because
// the pair and not the name alone is under test. The unknown command, the empty source and the
// lower-case one must meet the same checks as the rest. Every row is sent with every key set, so
// one more row adds fifteen packets.
constexpr const char* kCommands[][2] = {
    {"IM", "LOGIN"},
    {"IM", "ASS_DOMAIN_KEY_END"},
    {"IM", "LOCAL_USER_INFO"},
    {"IM", "USER_ITEM"},
    {"IM", "USER_ITEM_RECENT"},
    {"IM", "LOCAL_NAT_ADDR"},
    {"IM", "MCU_ITEM"},
    {"IM", "GET_USERSETTINGS"},
    {"IM", "SET_USERSETTINGS"},
    {"IM", "UPDATE_USER_STATUS"},
    {"IM", "GROUP_ITEM"},
    {"IM", "FETCH_GROUP_END"},
    {"IM", "FETCH_LEAVEWORD"},
    {"IM", "HAS_BULLETIN"},
    {"IM", "FETCH_BULLETIN"},
    {"IM", "SET_USERFACE"},
    {"IM", "DELETE_FRIEND"},
    {"IM", "ADD_BADUSER"},
    {"IM", "DELETE_BADUSER"},
    {"IM", "ADD_FRIEND_CHECK"},
    {"IM", "SET_INFO"},
    {"IM", "GET_USERINFO"},
    {"IM", "ADD_NOTACTIVEUSER"},
    {"IM", "DELETE_FRIEND_STRANGER"},
    {"IM", "STRANGER_TO_BADUSER"},
    {"IM", "BADUSER_TO_STRANGER"},
    {"IM", "DELETE_GROUP"},
    {"IM", "DEL_RECENT_USER"},
    {"IM", "UPDATE_FRIEND_GROUP"},
    {"IM", "MESSAGE"},
    {"IM", "MESSAGE_REPLY"},
    {"IM", "SET_THEME"},
    {"IM", "UPDATE_NICK_NAME"},
    {"IM", "PUT_AVCALL"},
    {"IM", "ACCEPT_AVCALL"},
    {"IM", "REJECT_AVCALL"},
    {"IM", "HANGUP_AVCALL"},
    {"IM", "GET_OFFLINE_FILE"},
    {"IM", "USER_DATA"},
    {"IM", "FETCH_FRIEND_END"},
    {"IM", "KICK_OUT"},
    {"IM", "ACCOUNT_ASS"},
    {"IM", "ASS_ACCOUNT"},
    {"IM", "ASS_DOMAIN_KEY"},
    {"IM", "GET_MEMBER_LEVEL"},
    {"IM", "FORCE_LOGOUT"},
    {"IM", "NO_SUCH_COMMAND"},
    {"GROUP", "FETCH_GROUP_END"},
    {"GROUP", "GROUP_ITEM"},
    {"GROUP", "GROUP_INFO"},
    {"GROUP", "DELETE_GROUP_MEMBER"},
    {"GROUP", "GROUP_MEMBER_ITEM"},
    {"GROUP", "FETCH_GROUP_MEMBER_LIST_END"},
    {"GROUP", "GROUP_MSG"},
    {"GROUP", "HAS_BULLETIN"},
    {"GROUP", "BULLETIN_ITEM"},
    {"GROUP", "DELETE_GROUP"},
    {"GROUP", "EXIT_GROUP"},
    {"GROUP", "GET_UPMAPNUM"},
    {"GROUP", "GROUP_MEMBER_STATUS"},
    {"GROUP", "APPLY_JOIN_GROUP"},
    {"GROUP", "ACCEPT_JOIN_GROUP"},
    {"GROUP", "REJECT_JOIN_GROUP"},
    {"GROUP", "ADD_GROUP_MEMBER"},
    {"GROUP", "GET_LEAVE_WORD_GROUP"},
    {"GROUP", "GET_LEAVE_WORD_GROUP_END"},
    {"GROUP", "GET_OFFLINE_FILE"},
    {"GROUP", "ADD_GROUP_MANAGER"},
    {"GROUP", "DEL_GROUP_MANAGER"},
    {"GROUP", "ACCEPT_ADD_GROUP_MEMBER"},
    {"FS", "DOWNLOAD_DATA"},
    {"FS_UF", "UPLOAD_DATA"},
    {"", "MESSAGE"},
    {"im", "MESSAGE"},
};

// Every key a handler reads, each set to `value`.
std::string AllKeys(const std::string& value) {
  // A key that is not listed here reaches the handlers only as a missing one, so extend the list
  // when a handler starts to read another. Numbered keys are present for index 0 alone: a
  // membercount of 8 therefore names members 1 to 7 whose keys are absent.
  static const char* kKeys[] = {"ret",
                                "errormsg",
                                "userid",
                                "usernum",
                                "username",
                                "nickname",
                                "password",
                                "domain",
                                "status",
                                "logintype",
                                "userface",
                                "fileid",
                                "imgmd5",
                                "fileext",
                                "logintime",
                                "fromuid",
                                "touid",
                                "fromid",
                                "groupid",
                                "groupname",
                                "remark",
                                "messagetype",
                                "msg",
                                "fontface",
                                "fontsize",
                                "fontflag",
                                "fontflags",
                                "fontcolor",
                                "picname",
                                "piccount",
                                "timeclient",
                                "time",
                                "messageid",
                                "filename",
                                "filesize",
                                "filelength",
                                "localfilename",
                                "remaintime",
                                "subcmd",
                                "msgtype",
                                "filechannelid",
                                "type",
                                "foroffline",
                                "p2ptype",
                                "ip0",
                                "ip1",
                                "ip2",
                                "port",
                                "natip",
                                "natport",
                                "memberid",
                                "membercount",
                                "memberid0",
                                "status0",
                                "ret1",
                                "level",
                                "num",
                                "validationrule",
                                "channelid",
                                "recvmessagetype",
                                "roamingchattingtime",
                                "calltype",
                                "audiomcuport",
                                "groupcreator",
                                "acceptid",
                                "applyuseranme",
                                "theme"};
  // AllKeys("8") gives "<ret=8><errormsg=8>" and so on through the list. The value goes in
  // unescaped, so one that holds an angle bracket would change the shape of the packet and not
  // just a text in it.
  std::string text;
  for (const char* key : kKeys) text += std::string("<") + key + "=" + value + ">";
  return text;
}

// Adds nothing to the base fixture but the suite name.
class BadInput : public testing::ResponseFixture {};

// Sends every command with every key set through one fixture object, so a packet also meets
// whatever state the earlier ones left behind. Getting to the end without a crash or a hang is
// part of the result; the expectations cover the bus elements and the files.
TEST_F(BadInput, HostilePacketsLeaveNoHarm) {
  // The first set has no keys at all, while AllKeys("") has them all with empty values. 4294967296
  // is one more than 32 unsigned bits hold, and the twenty nines exceed 64 bits. In the byte
  // string, FF and FE never occur in UTF-8, and C0 AF is an overlong form of a slash. The sets
  // that append subcmd or p2ptype carry that key twice, first as 1 and then with the appended
  // value.
  const std::vector<std::string> keySets = {
      "",
      AllKeys("abc"),
      AllKeys("-1"),
      AllKeys("4294967296"),
      AllKeys("99999999999999999999"),
      AllKeys(""),
      AllKeys("\xFF\xFE\xC0\xAF"),
      AllKeys(std::string(70000, 'x')),
      AllKeys("..\\..\\..\\outside.txt"),
      AllKeys("../../outside"),
      AllKeys("*********"),
      AllKeys("1") + "<subcmd=2>",
      AllKeys("1") + "<subcmd=13><p2ptype=P2P_START>",
      AllKeys("8"),
      AllKeys("99"),
  };
  for (const auto& command : kCommands) {
    for (const std::string& keys : keySets) {
      // Printed only when an expectation fails. The keys are cut to 60 characters because the set
      // with 70000-character values would otherwise put millions of characters into the message.
      SCOPED_TRACE(std::string(command[0]) + " " + command[1] + " " + keys.substr(0, 60));
      // The key sets hold neither src nor cmd, so the pair appended here is the only one in the
      // packet.
      Dispatch(keys + "<src=" + command[0] + "><cmd=" + command[1] + ">", "attach");
      for (const testing::BusElement& element : Drain()) {
        // The allowed range depends on the queue: type 200 passes on the Switch queue and fails on
        // the UI queue, type 50 the other way round. A packet that posts nothing passes too. A new
        // bus code outside these bounds fails here until they are widened.
        const bool request =
            element.queue == BUS_QUEUE_SWITCH && element.type >= 109 && element.type <= 235;
        const bool result =
            element.queue == BUS_QUEUE_UI && element.type >= 2 && element.type <= 120;
        // An expectation rather than an assertion, so one bad element does not hide those of later
        // packets.
        EXPECT_TRUE(request || result) << element.type;
      }
    }
  }
  // The path-like names created nothing, in the home or beside it.
  namespace fs = std::filesystem;
  const fs::path home(home_.Path());
  EXPECT_FALSE(fs::exists(home.parent_path() / "outside.txt"));
  EXPECT_FALSE(fs::exists(home.parent_path() / "outside"));
  // Searches for a part of the name, not the whole: where a backslash is an ordinary character,
  // the path-like text could end up as one long file name that contains "outside". The walk takes
  // in subfolders, and directories count as well as files.
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    EXPECT_EQ(entry.path().filename().string().find("outside"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace velotrix
