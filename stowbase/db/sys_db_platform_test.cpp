// sys.db: the trade platforms ("PlatformInfo_") by number and as the install type offers them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/sys_db_access.h"
#include "stowbase/testing/sys_db_test_support.h"

namespace velotrix::testing {
namespace {

using ::testing::ElementsAreArray;

using SysDBPlatformTest = SysDBTest;

// Keeps the order of the list, so comparing with ElementsAreArray checks the sorting as well as
// the choice of platforms.
std::vector<int32_t> Numbers(const std::vector<PlatformLoginRecord>& platforms) {
  std::vector<int32_t> numbers;
  for (const PlatformLoginRecord& platform : platforms) numbers.push_back(platform.platformType);
  return numbers;
}

// Goes through each case of the switch in LoadPlatformList, plus 7 and -1, which have none and
// must give an empty list with a true result.
TEST_F(SysDBPlatformTest, ListHoldsThePlatformsOfTheInstallTypeInOrder) {
  const struct {
    int32_t installType;
    std::vector<int32_t> numbers;
  } cases[] = {{0, {0, 1, 2}}, {1, {0, 1, 2}}, {2, {0, 1, 2}}, {3, {0, 1, 2, 3, 5}},
               {4, {4}},       {5, {5}},       {7, {}},        {-1, {}}};
  // One file serves all cases; just the install type in links_ changes between them.
  Open(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installType);
    links_->installType = c.installType;
    // A new list for each case, since the loader appends.
    std::vector<PlatformLoginRecord> platforms;
    ASSERT_TRUE(Access().LoadPlatformList(platforms));
    EXPECT_THAT(Numbers(platforms), ElementsAreArray(c.numbers));
  }
  // Still the six defaults: the listed types found their rows already there, and 7 and -1 never
  // reach the table.
  EXPECT_EQ(Count("PlatformInfo_"), 6);
}

// Compares the records with the default table, covering both the columns copied to the row and the
// addresses built from the test hosts.
TEST_F(SysDBPlatformTest, MapHoldsEveryDefaultPlatform) {
  Open(0);
  std::map<int32_t, PlatformLoginRecord> platforms;
  ASSERT_TRUE(Access().LoadPlatformMap(platforms));
  ASSERT_EQ(platforms.size(), 6u);
  for (const auto& [number, platform] : platforms) {
    SCOPED_TRACE(number);
    EXPECT_EQ(platform.platformType, number);
    // Platform 4 is the one default that does not ask for password encryption.
    EXPECT_EQ(platform.encryptPassword, number != 4);
    // The account fields have no column in the platform row, so they must still hold the record's
    // initial values.
    EXPECT_EQ(platform.userID, 0);
    EXPECT_EQ(platform.userNum, "");
    EXPECT_FALSE(platform.rememberPassword);
  }
  EXPECT_EQ(Text("SELECT count(*) FROM PlatformInfo_ WHERE orderIndex_=0"), "6");

  const PlatformLoginRecord& zelcn = platforms[0];
  EXPECT_EQ(zelcn.platformID, "zelcn");
  EXPECT_EQ(zelcn.platformLogo, "login_image_window_zelicon");
  EXPECT_EQ(zelcn.platformName, "Stowbase_consts_h_domainnamezelcn");
  EXPECT_EQ(zelcn.platformRegUrl, "http://member.zelcn.test/join/");
  EXPECT_EQ(zelcn.platformForgetPasswordUrl, "http://member.zelcn.test/retrieve_password/");
  EXPECT_EQ(zelcn.platformResetPasswordUrl, "http://member.zelcn.test/user/edit_password/");
  EXPECT_EQ(zelcn.platformContactUsUrl, "http://www.zelcn.test/aboutus/contact/");
  EXPECT_EQ(zelcn.platformHomeUrl, "http://www.zelcn.test");
  // The placeholders must come through storing and reading unchanged.
  EXPECT_EQ(zelcn.platformMyOffice, "http://member.zelcn.test/qz/my_office/%s/%s/");

  EXPECT_EQ(platforms[2].platformLogo, "login_image_window_rdvicon");
  EXPECT_EQ(platforms[2].platformForgetPasswordUrl,
            "http://www.rindal.test/user/forget_password.php?qz_eidt=true");
  EXPECT_EQ(platforms[2].platformMyOffice,
            "http://www.rindal.test/qz/my_office.php?userId=%s&cookies=%s");
  EXPECT_EQ(platforms[3].platformRegUrl, "http://office.tesk.test/member/new");
  EXPECT_EQ(platforms[3].platformContactUsUrl, "http://www.tesk.test/help/customerSer");
  EXPECT_EQ(platforms[3].platformMyOffice, "http://office.tesk.test");

  const PlatformLoginRecord& internal = platforms[4];
  EXPECT_EQ(internal.platformID, "norvaldqz");
  EXPECT_EQ(internal.platformLogo, "");
  // The one address platform 4 has.
  EXPECT_EQ(internal.platformResetPasswordUrl, "https://password.norvaldqz.test");
  // The other five are built from kNone and must be empty, with no left-over scheme.
  for (const std::string* empty :
       {&internal.platformRegUrl, &internal.platformForgetPasswordUrl,
        &internal.platformContactUsUrl, &internal.platformHomeUrl, &internal.platformMyOffice}) {
    EXPECT_EQ(*empty, "");
  }

  const PlatformLoginRecord& zelmar = platforms[5];
  EXPECT_EQ(zelmar.platformName, "Stowbase_consts_h_domainnamezelmar");
  // This address alone of the platform uses https and the login host, so a mix-up with its
  // neighbours shows.
  EXPECT_EQ(zelmar.platformForgetPasswordUrl,
            "https://login.zelmar.test/logon.do?xcase=getBackPassword");
  EXPECT_EQ(zelmar.platformResetPasswordUrl,
            "http://member.zelmar.test/password.do?xcase=modifyPassword");
  EXPECT_EQ(zelmar.platformHomeUrl, "http://www.zelmar.test/");
  EXPECT_EQ(zelmar.platformMyOffice,
            "http://member.zelmar.test/qz.do?xcase=viewVOPanel&userId=%s&zelKey=%s");
}

// Install type 1 offers the platforms below 3, so the added second row with number 2 is within its
// selection.
TEST_F(SysDBPlatformTest, DuplicateNumberLaterRowWinsInTheMapBothInTheList) {
  Open(1);
  // Stored after the defaults, so it is read after the default row 2 and wins in the map.
  Execute(
      "INSERT INTO PlatformInfo_ (type_,platformID_,platformType_,encryptpassword_) "
      "VALUES ('PlatformInfo','rindal2',2,0)");
  std::map<int32_t, PlatformLoginRecord> map;
  // No platform has number 9; the entry shows that the map is merged into, not replaced.
  map[9].platformID = "kept";
  ASSERT_TRUE(Access().LoadPlatformMap(map));
  EXPECT_EQ(map[2].platformID, "rindal2");
  EXPECT_EQ(map[9].platformID, "kept");
  // Starts with one blank record, which must survive in front of what is appended.
  std::vector<PlatformLoginRecord> list(1);
  ASSERT_TRUE(Access().LoadPlatformList(list));
  // The first 0 is the blank record, whose number is 0; then come platforms 0 and 1 and both rows
  // numbered 2.
  EXPECT_THAT(Numbers(list), ElementsAreArray({0, 0, 1, 2, 2}));
}

// A list loader that found no platform of its edition once appended all six defaults each time.
TEST_F(SysDBPlatformTest, MissingPlatformsOfTheEditionAreAddedOnce) {
  Open(3);
  // Leaves platform 4, which install type 3 does not offer. The selection is empty while the table
  // is not, so the test on each default row decides what is added.
  Execute("DELETE FROM PlatformInfo_ WHERE platformType_<>4");
  // The first call stores the five offered platforms. The second finds them and must add nothing;
  // a repeat would show as doubled numbers.
  for (int call = 0; call < 2; ++call) {
    std::vector<PlatformLoginRecord> platforms;
    ASSERT_TRUE(Access().LoadPlatformList(platforms));
    EXPECT_THAT(Numbers(platforms), ElementsAreArray({0, 1, 2, 3, 5}));
  }
  // The one row left plus the five added.
  EXPECT_EQ(Count("PlatformInfo_"), 6);

  // With the table empty, the map loader stores the whole set, platform 4 included.
  Execute("DELETE FROM PlatformInfo_");
  std::map<int32_t, PlatformLoginRecord> map;
  ASSERT_TRUE(Access().LoadPlatformMap(map));
  EXPECT_EQ(map.size(), 6u);
  EXPECT_EQ(Count("PlatformInfo_"), 6);
}

TEST_F(SysDBPlatformTest, UnknownInstallTypeIsNotUsed) {
  Open(0);
  // No install type at all differs from an unlisted one such as 7: the loader reports failure
  // instead of an empty success.
  links_->installType.reset();
  std::vector<PlatformLoginRecord> platforms;
  EXPECT_FALSE(Access().LoadPlatformList(platforms));
  EXPECT_TRUE(platforms.empty());
}

}  // namespace
}  // namespace velotrix::testing
