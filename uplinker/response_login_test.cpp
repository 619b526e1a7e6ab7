// Login and own-account answers through the dispatcher, on the real caches and bus.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "login_texts.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/cache_person_set.h"
#include "stowbase/friend_info.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "stowbase/net_status_cache.h"
#include "stowbase/settings_records.h"
#include "stowbase/sys_head_image.h"
#include "uplinker/testing/response_test_support.h"

namespace velotrix {
namespace {

using testing::BusElement;
using testing::Note;
using testing::ToUi;

// A failed conversion returns a marker text, so the comparison in the calling test fails visibly
// instead of reading an empty result.
std::string Gbk(const std::string& utf8) {
  Result<std::string> gbk = CStringConversion::ConvertCodePage(kCodePageUtf8, kCodePageGbk, utf8);
  return gbk.ok() ? *gbk : std::string("<conversion failed>");
}

// Builds the bytes that the handlers post for a code and text, so the tests can compare whole bus
// elements without parsing them.
std::string Nested(int code, const std::string& text) {
  cache::Msg nested;
  nested.set_type(code);
  nested.set_data(text);
  return pb::Serialize(nested);
}

// The texts as the login table gives them, written here in UTF-8.
const std::map<int, std::string> kLoginTexts = {
    {1, "系统错误"},
    {2, "数据库错误"},
    {10, "版本错误"},
    {13, "首次登录"},
    {20, "登录名错误或者登录密码错误"},
    {21, "该帐号已被删除"},
    {22, "该帐号已被禁用"},
    {23, "子帐号登录"},
    {24, "登录名不正确"},
    {25, "您当前的会员级别无法登录Mavelo，如有疑问，请联系我们！"},
    {26, "很抱歉，您的Email重复，请使用登录名登录"},
    {27, "对不起，此帐号已过期。"},
};

// The product code holds these texts as GBK bytes, which are hard to read in a source file.
// Converting the UTF-8 table above and comparing shows a wrong byte in any of the listed texts.
TEST(LoginTexts, ConstantsAreTheGbkBytesOfTheTexts) {
  for (const auto& [ret, utf8] : kLoginTexts) {
    SCOPED_TRACE(ret);
    // The second argument must have no influence for a ret in the table, so a text that would be
    // noticed in the result is passed.
    const LoginFailure failure = LoginFailureFor(ret, "ignored");
    EXPECT_EQ(failure.code, ret);
    EXPECT_EQ(failure.text, Gbk(utf8));
  }
  EXPECT_EQ(std::string(kLoginSuccessText), Gbk("登录成功"));
}

class LoginResponses : public testing::ResponseFixture {};

// Runs the table's codes first, each with an errormsg that must not appear in the notice, and then
// the values outside the table.
TEST_F(LoginResponses, EveryFailureRetPostsItsCodeAndText) {
  for (const auto& [ret, utf8] : kLoginTexts) {
    SCOPED_TRACE(ret);
    Dispatch("<cmd=LOGIN><errormsg=server says><ret=" + std::to_string(ret) + "><src=IM>");
    // Compares the whole drained list, so an additional notice fails the test just as a missing
    // one does.
    EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_LOGIN_FAILED, Nested(ret, Gbk(utf8)))});
  }
  // Success, a missing ret and the unreadable "abc" post nothing, since all three read as 0. The
  // values 5, -1 and 99 are not in the table and share kLoginErrorOther with the server's own
  // text, which is empty when none was sent.
  const struct {
    const char* text;
    std::vector<BusElement> posted;
  } others[] = {
      {"<cmd=LOGIN><ret=0><src=IM>", {}},
      {"<cmd=LOGIN><src=IM>", {}},
      {"<cmd=LOGIN><errormsg=busy><ret=5><src=IM>",
       {Note(SRVNOTE_LOGIN_FAILED, Nested(kLoginErrorOther, "busy"))}},
      {"<cmd=LOGIN><errormsg=neg><ret=-1><src=IM>",
       {Note(SRVNOTE_LOGIN_FAILED, Nested(kLoginErrorOther, "neg"))}},
      {"<cmd=LOGIN><ret=99><src=IM>", {Note(SRVNOTE_LOGIN_FAILED, Nested(kLoginErrorOther, ""))}},
      {"<cmd=LOGIN><ret=abc><src=IM>", {}},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.text);
    Dispatch(c.text);
    EXPECT_EQ(Drain(), c.posted);
  }
}

// Sends a password on purpose and checks both places where the record ends up, the login cache and
// the contact list. The empty nickname also makes the user name the shown name.
TEST_F(LoginResponses, OwnRecordIsStoredWithoutThePassword) {
  Dispatch(
      "<active_flag=1><cmd=LOCAL_USER_INFO><domain=trade.example><logintime=1800000000>"
      "<nickname=><password=secret-pw><src=IM><status=1><userid=1001><username=alice>"
      "<usernum=1001><zelkey=k1>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_LOCAL_USER_INFO, "1001")});

  FriendInfo self;
  caches_->GetLoginUserCache()->GetSelfInfo(self);
  EXPECT_EQ(self.userId, 1001);
  EXPECT_EQ(self.showName, "alice");
  EXPECT_EQ(self.groupId, kContactGroupSelf);
  EXPECT_EQ(self.platformKey, "k1");
  EXPECT_TRUE(self.activeFlag);
  EXPECT_TRUE(self.isOnline);
  EXPECT_EQ(self.password, "");
  const FriendInfo contact = caches_->GetCacheFriend()->GetFriendInfo(1001);
  EXPECT_EQ(contact.userId, 1001);
  EXPECT_EQ(contact.password, "");
  // Only a lower bound is checked, so the test does not depend on the cache returning exactly the
  // value that was set.
  EXPECT_GE(caches_->GetLoginUserCache()->GetServerTime(), 1800000000);
}

// Sends neither imgmd5 nor fileext, so both must arrive as one space. The picture notice comes
// second, after the one for the own record.
TEST_F(LoginResponses, CustomPictureIsAnnouncedWithSpacesForEmptyFields) {
  Dispatch("<cmd=LOCAL_USER_INFO><fileid=F77><src=IM><userface=99><userid=1001><usernum=1001>");
  msg::ui::UseerImage image;
  image.set_imgmd5(" ");
  image.set_fileid("F77");
  image.set_fileext(" ");
  image.set_userface(99);
  image.set_userid(1001);
  image.set_groupid(0);
  EXPECT_EQ(Drain(), (std::vector<BusElement>{Note(SRVNOTE_LOCAL_USER_INFO, "1001"),
                                              Note(SRVNOTE_USER_IMAGE, pb::Serialize(image))}));
}

// Takes the count from the real picture list instead of fixing a number, so the test holds when
// pictures are added or removed.
TEST_F(LoginResponses, HeadImageEqualToTheSystemCountIsLoweredByOne) {
  std::map<int, HeadImageInfo> images;
  caches_->GetSysHeadImage()->GetHeadImages(images);
  const int count = static_cast<int>(images.size());
  ASSERT_GT(count, 0);
  Dispatch("<cmd=LOCAL_USER_INFO><src=IM><userface=" + std::to_string(count) +
           "><userid=1001><usernum=1001>");
  FriendInfo self;
  caches_->GetLoginUserCache()->GetSelfInfo(self);
  EXPECT_EQ(self.sysImage, count - 1);
  Dispatch("<cmd=LOCAL_USER_INFO><src=IM><userface=3><userid=1001><usernum=1001>");
  caches_->GetLoginUserCache()->GetSelfInfo(self);
  // Picture 3 stays 3 unless the list has exactly three entries, in which case it equals the count
  // and is lowered to 2.
  EXPECT_EQ(self.sysImage, count == 3 ? 2 : 3);
}

// Sends the same end of the list twice. The first changes the network status, and that change
// alone turns the second into a relogin with the same content.
TEST_F(LoginResponses, DomainKeyEndAcceptsTheLoginThenTheRelogin) {
  const std::string accepted = Nested(0, kLoginSuccessText);
  Dispatch("<cmd=ASS_DOMAIN_KEY><cookie=c><domain=trade.example><fromid=1001><src=IM>");
  Dispatch("<cmd=ASS_DOMAIN_KEY_END><src=IM>");
  EXPECT_EQ(Drain(), (std::vector<BusElement>{Note(SRVNOTE_ASS_DOMAIN_KEY),
                                              Note(SRVNOTE_LOGIN_ACCEPTED, accepted)}));
  // The number 2 is the connected status that the handler sets after posting.
  EXPECT_EQ(caches_->GetNetStatusCache()->GetNetStatus(), 2);
  Dispatch("<cmd=ASS_DOMAIN_KEY_END><src=IM>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_RELOGIN_ACCEPTED, accepted)});
}

TEST_F(LoginResponses, EndOfTheGroupListCompletesTheLogin) {
  LoginUserRecord user;
  user.userID = 1001;
  user.userNum = "1001";
  user.userName = "owner";
  user.status = 1;
  caches_->GetLoginUserCache()->SetLoginUser(user);
  // Makes sure that the flag checked at the end is really switched on by the dispatched answer.
  ASSERT_FALSE(caches_->GetCacheFriend()->IsSaveEnabled());
  Dispatch("<cmd=FETCH_GROUP_END><fromuid=1001><src=GROUP><touid=1001>");

  const std::vector<BusElement> posted = Drain();
  ASSERT_EQ(posted.size(), 3u);
  // The handler posts this notice after the two UI records, yet it is expected first. The
  // positions in the drained list therefore do not show the order of posting across the two
  // queues.
  EXPECT_EQ(posted[0], Note(SRVNOTE_LOGIN_COMPLETE,
                            "<cmd=FETCH_GROUP_END><fromuid=1001>"
                            "<src=GROUP><touid=1001>"));
  EXPECT_EQ(posted[1].type, UICODE_LOGIN_USER_RECORD);
  msg::sw::Login2DB record;
  ASSERT_TRUE(pb::Parse(posted[1].data, &record));
  EXPECT_EQ(record.userid(), 1001);
  EXPECT_EQ(record.username(), "owner");
  // No logintime was sent in this test, so only a plausible lower bound can be expected.
  EXPECT_GE(record.logintime(), 1700000000);
  EXPECT_EQ(posted[2].type, UICODE_LAST_LOGIN_RECORD);
  EXPECT_EQ(posted[2].queue, BUS_QUEUE_UI);
  EXPECT_TRUE(caches_->GetCacheFriend()->IsSaveEnabled());
}

// Tests both sides of the limit: 852047999 is one second too early and 852048000 is the first
// accepted start. In the third case the start is late enough, but the switch is off.
TEST_F(LoginResponses, OnlineSavingStartsAtTheEarliestTime) {
  const struct {
    const char* keys;
    bool save;
  } cases[] = {
      {"<roamingchatting=1><roamingchattingtime=852047999>", false},
      {"<roamingchatting=1><roamingchattingtime=852048000>", true},
      {"<roamingchatting=0><roamingchattingtime=900000000>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Dispatch(std::string("<allowstrangerchat=1><cmd=GET_USERSETTINGS><src=IM>") + c.keys);
    // Reading the settings is silent, while the set command at the end of this test must post the
    // sender's id.
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(caches_->GetCachePersonSet()->GetMsgOnlineSave(), c.save);
    EXPECT_TRUE(caches_->GetCachePersonSet()->GetRecvStrangerMsg());
  }
  Dispatch("<allowstrangerchat=0><cmd=SET_USERSETTINGS><fromuid=1001><src=IM>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_SET_USERSETTINGS, "1001")});
  // The flag was true after the loop, so false here proves that the set command stores its values
  // too.
  EXPECT_FALSE(caches_->GetCachePersonSet()->GetRecvStrangerMsg());
}

// Covers the number forms in one go: dotted addresses, the unreadable "bad" that becomes 0, and a
// port too large for 16 bits. Both relay servers must still be there afterwards, in the order of
// arrival.
TEST_F(LoginResponses, RelayServersAreAppendedAndTheNatAddressKept) {
  Dispatch("<cmd=MCU_ITEM><ip0=10.0.0.1><ip1=10.0.0.2><ip2=bad><port=70001><src=IM>");
  Dispatch("<cmd=MCU_ITEM><ip0=10.0.0.9><port=8000><src=IM>");
  Dispatch("<cmd=LOCAL_NAT_ADDR><natip=16909060><natport=4000><src=IM>");
  EXPECT_TRUE(Drain().empty());
  ICacheP2P* p2p = caches_->GetCacheP2P();
  McuServerInfo first;
  ASSERT_EQ(p2p->GetFirstMcuServer(&first), 0);
  EXPECT_EQ(first.ip0, 0x0A000001u);
  EXPECT_EQ(first.ip1, 0x0A000002u);
  EXPECT_EQ(first.ip2, 0u);
  // 70001 minus 65536 leaves 4465.
  EXPECT_EQ(first.port, 70001 & 0xFFFF);
  McuServerInfo second;
  // Asking for the server after index 0 returns index 1, so the second answer did not replace the
  // first.
  EXPECT_EQ(p2p->GetNextMcuServer(0, &second), 1u);
  EXPECT_EQ(second.ip0, 0x0A000009u);
  EXPECT_EQ(p2p->GetNatInfo().natIp, 16909060u);
  EXPECT_EQ(p2p->GetNatInfo().natUdpPort, 4000);
}

}  // namespace
}  // namespace velotrix
