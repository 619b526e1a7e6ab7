// sys.db: the web links of each install type and language ("QZURL_").
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/sys_db_access.h"
#include "stowbase/testing/sys_db_test_support.h"

namespace velotrix::testing {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;

using SysDBUrlsTest = SysDBTest;

// Lays the eleven link columns of a record out in one fixed order, so a single ElementsAre checks
// the whole row and names the position that differs. The expected lists below follow this order; a
// change here has to be made in each of them.
std::vector<std::string> Fields(const QZUrlRecord& r) {
  return {r.helpurl,           r.homeurl,           r.onlinemsgurl,     r.onlinegroupmsgurl,
          r.personinfo,        r.erruploadurl,      r.uhimagenotice,    r.cgroupnotice,
          r.searchfriendstab0, r.searchfriendstab1, r.searchfriendstab2};
}

TEST_F(SysDBUrlsTest, ChineseLanguageRowsOfEveryInstallType) {
  Open(0);
  std::map<int32_t, QZUrlRecord> urls;
  ASSERT_TRUE(Access().LoadQZUrls(urls, 2052));
  // A std::map is walked by ascending key and ElementsAre also fixes the count, so this demands
  // install types 0 to 5 and nothing else.
  EXPECT_THAT(urls,
              ElementsAre(Pair(0, _), Pair(1, _), Pair(2, _), Pair(3, _), Pair(4, _), Pair(5, _)));

  // The %s and %d marks are expected exactly as stored: loading must hand the templates over
  // unformatted.
  EXPECT_THAT(Fields(urls[1]),
              ElementsAre("http://site.cn.test/user-login.html", "http://site.cn.test",
                          "http://web.cn.test/qz/online/%s/%s/%s/%s",
                          "http://web.cn.test/qz/online/group/%s/%s/%s/%s",
                          "http://web.cn.test/qz/personal/info/"
                          "?userid=%s&platfromid=%s&productid=%s&type=%d&self=%d&zelkey=%s"
                          "&pexokey=%s&rinkey=%s&teskkey=%s",
                          "http://web.cn.test/qz/upload/error", "http://site.cn.test/about-us.html",
                          "http://site.cn.test/about-us.html",
                          "http://web.cn.test/qz/search/exactUsers?userType=1&isNew=true",
                          "http://web.cn.test/qz/search/exactGroup?isNew=true",
                          "http://web.cn.test/qz/search/exactCompany?userType=1&isNew=true"));

  EXPECT_EQ(urls[3].searchfriendstab2, "http://www.tesk.test/qz/user/search/adv/?isNew=true");

  // The reference stays good while urls[5] is looked up below, because std::map does not move its
  // elements on insertion.
  const QZUrlRecord& internal = urls[4];
  EXPECT_EQ(internal.onlinemsgurl, "http://web.int.test:1029/qz/online/%s/%s/%s/%s");
  EXPECT_EQ(internal.searchfriendstab0,
            "http://web.int.test:1029/qz/search/exactUsers?userId=%s&isNew=true");
  EXPECT_EQ(internal.searchfriendstab1, "http://web.int.test:1029/qz/search/exactGroup?isNew=true");
  EXPECT_EQ(internal.searchfriendstab2, "");
  EXPECT_EQ(internal.helpurl, "http://site.cn.test/user-login.html");

  // Install type 5 has a row in this language and another under 1033, with different texts.
  const QZUrlRecord& english = urls[5];
  EXPECT_EQ(english.homeurl, "http://site.encn.test");
  EXPECT_EQ(english.personinfo,
            "http://web.en.test/qz/user/info/?userid=%s&platfromid=%s&productid=%s&type=%d"
            "&self=%d&lanCode=%d&zelkey=%s&pexokey=%s&rinkey=%s&teskkey=%s&zelmarkey=%s");
  EXPECT_EQ(english.searchfriendstab0,
            "http://web.en.test/qz/search/exactUsers?userType=5&isNew=true");
  EXPECT_EQ(english.searchfriendstab2, "http://web.en.test/qz/search/advancedSearch");
  // Links with isEn=true belong to the 1033 row of the same install type. Finding one here would
  // mean that the language was ignored and the two rows were mixed.
  for (const std::string& field : Fields(english)) EXPECT_THAT(field, Not(HasSubstr("isEn=true")));
}

TEST_F(SysDBUrlsTest, EnglishLanguageHasTheEnglishEditionOnly) {
  Open(5);
  std::map<int32_t, QZUrlRecord> urls;
  ASSERT_TRUE(Access().LoadQZUrls(urls, 1033));
  // Stops the test when key 5 is missing; otherwise urls[5] below would insert an empty record and
  // compare that.
  ASSERT_THAT(urls, ElementsAre(Pair(5, _)));
  // Only the message link and the three search links carry isEn=true; the group message and
  // personal info links do not, so the mark cannot be assumed for the whole row.
  EXPECT_THAT(Fields(urls[5]),
              ElementsAre("http://site.en.test/user-login.html", "http://site.en.test",
                          "http://web.en.test/qz/online/%s/%s/%s/%s?isEn=true",
                          "http://web.en.test/qz/online/group/%s/%s/%s/%s",
                          "http://web.en.test/qz/user/info/?userid=%s&platfromid=%s&productid=%s"
                          "&type=%d&self=%d&lanCode=%d&zelkey=%s&pexokey=%s&rinkey=%s&teskkey=%s"
                          "&zelmarkey=%s",
                          "http://web.en.test/qz/upload/error", "http://site.en.test/about-us.html",
                          "http://site.en.test/about-us.html",
                          "http://web.en.test/qz/search/exactUsers?userType=5&isEn=true&isNew=true",
                          "http://web.en.test/qz/search/exactGroup?isEn=true&isNew=true",
                          "http://web.en.test/qz/search/advancedSearch?isEn=true"));
  // Six rows of language 2052 and this one make seven, so the load has added none.
  EXPECT_EQ(Count("QZURL_"), 7);
}

// A language without rows once added the seven defaults again on every call.
TEST_F(SysDBUrlsTest, LanguageWithoutRowsAddsNothing) {
  Open(0);
  for (int call = 0; call < 3; ++call) {
    // A fresh map for each pass, so every call is judged by its own result.
    std::map<int32_t, QZUrlRecord> urls;
    // A language without rows is a success with nothing to add, not an error.
    ASSERT_TRUE(Access().LoadQZUrls(urls, 1028));
    EXPECT_THAT(urls, IsEmpty());
  }
  // Counted after all three calls: seven rows added by each would give 7 + 3 * 7 = 28.
  EXPECT_EQ(Count("QZURL_"), 7);
}

TEST_F(SysDBUrlsTest, LaterRowOfAnInstallTypeWinsAndEntriesStay) {
  Open(0);
  // Gives install type 1 a second row in language 2052, behind the one already there.
  Execute(
      "INSERT INTO QZURL_ (type_,helpurl_,installType_,gbCode_) "
      "VALUES ('QZURL','http://later.test',1,2052)");
  std::map<int32_t, QZUrlRecord> urls;
  // No row has install type 9, so this entry survives only if the load merges into the caller's
  // map instead of clearing it first.
  urls[9].helpurl = "kept";
  ASSERT_TRUE(Access().LoadQZUrls(urls, 2052));
  EXPECT_EQ(urls[1].helpurl, "http://later.test");
  EXPECT_EQ(urls[9].helpurl, "kept");
}

TEST_F(SysDBUrlsTest, EmptyTableIsRefilled) {
  Open(0);
  // Empties the whole table, unlike a language that merely has no rows: this is the case in which
  // the load does write the defaults.
  Execute("DELETE FROM QZURL_");
  std::map<int32_t, QZUrlRecord> urls;
  ASSERT_TRUE(Access().LoadQZUrls(urls, 2052));
  // The map gets the six rows of the language asked for, while the table gets all seven back, the
  // 1033 row included.
  EXPECT_EQ(urls.size(), 6u);
  EXPECT_EQ(Count("QZURL_"), 7);
}

}  // namespace
}  // namespace velotrix::testing
