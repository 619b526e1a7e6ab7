// sys.db: login statuses, group types and the sensitive words of the library's text resources.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "db/stowbase_resources.h"
#include "db/sys_db_access.h"
#include "public/path_helpers.h"
#include "public/string_conversion.h"
#include "stowbase/testing/sys_db_test_support.h"

namespace velotrix::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using SysDBStatusTest = SysDBTest;

// Binary mode keeps "\r\n" and the byte order mark as they are on disk. A file that cannot be
// opened gives an empty string, which the size check in the format test turns into a failure.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Joins byte pairs with the low byte first: FF FE becomes 0xFEFF. An odd last byte is dropped by
// the i + 1 bound.
std::u16string FromUtf16Le(std::string_view bytes) {
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The casts to unsigned char matter where char is signed: 0xFF would widen to -1 and its set
    // bits would overwrite the high byte.
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return text;
}

const std::string kResourceDir = std::string(VELOTRIX_SOURCE_DIR) + "/stowbase/db/resources/";

// Checks the layout of the word files and then that the registered resources hold the same text,
// so an edit to a file without its embedded copy fails here.
TEST(StowbaseResources, SensitiveWordFilesHaveTheResourceFormat) {
  const std::u16string words = FromUtf16Le(ReadFile(kResourceDir + "sensitive_words_102.txt"));
  // Three units are the mark and one "\r\n". Stopping here on less protects front() and the
  // subtraction size() - 2, which would wrap on an empty text.
  ASSERT_GE(words.size(), 3u);
  EXPECT_EQ(words.front(), u'\xFEFF');
  EXPECT_EQ(words.substr(words.size() - 2), u"\r\n");
  std::set<std::u16string> distinct;
  size_t count = 0;
  // Index 0 is the byte order mark, so the first word starts at 1.
  for (size_t start = 1; start < words.size();) {
    const size_t end = words.find(u"\r\n", start);
    // Must stop the test: with npos, end + 2 wraps round to 1 and the loop would start again at
    // the first word for ever.
    ASSERT_NE(end, std::u16string::npos);
    const std::u16string word = words.substr(start, end - start);
    // The length counts UTF-16 units, so u"VIP代充" has 5.
    EXPECT_GE(word.size(), 2u);
    EXPECT_LE(word.size(), 6u);
    // This test cuts at "\r\n" while SplitWords cuts at a line feed alone. A bare line feed inside
    // a word would make the two disagree on the number of words.
    EXPECT_EQ(word.find(u'\n'), std::u16string::npos);
    distinct.insert(word);
    ++count;
    start = end + 2;
  }
  EXPECT_EQ(count, 46u);
  // Equal to the count above, which proves that no word is listed twice.
  EXPECT_EQ(distinct.size(), 46u);

  // The internal edition's file is the two bytes of the mark and nothing else, so that edition has
  // a resource to load but no words.
  EXPECT_EQ(ReadFile(kResourceDir + "sensitive_words_105.txt"), "\xFF\xFE");
  RegisterStowbaseResources();
  EXPECT_EQ(LoadResourceText(kStowbaseModule, 102, kTextResourceType), words);
  EXPECT_EQ(LoadResourceText(kStowbaseModule, 105, kTextResourceType), u"\xFEFF");
}

TEST_F(SysDBStatusTest, ChineseEditionsStoreTheWordsOfResource102InOrder) {
  Open(0);
  const std::u16string resource = FromUtf16Le(ReadFile(kResourceDir + "sensitive_words_102.txt"));
  std::vector<std::u16string> expected;
  // Needs no npos check as long as every line ends in "\r\n", which the format test above asserts
  // for the same file.
  for (size_t start = 1; start < resource.size();) {
    const size_t end = resource.find(u"\r\n", start);
    expected.push_back(resource.substr(start, end - start));
    start = end + 2;
  }
  // The word put in beforehand shows that the loader appends; hence 47 below, this one and the 46
  // of the resource.
  std::vector<std::u16string> words{u"kept"};
  ASSERT_TRUE(Access().LoadSensitiveWords(words));
  ASSERT_EQ(words.size(), 47u);
  EXPECT_EQ(words.front(), u"kept");
  EXPECT_EQ(std::vector<std::u16string>(words.begin() + 1, words.end()), expected);
  EXPECT_EQ(words[1], u"垃圾广告");
  EXPECT_EQ(words.back(), u"VIP代充");
  // Reads the column directly, to show that the stored text is UTF-8 and not just that the
  // loader's conversions cancel out.
  EXPECT_EQ(Text("SELECT sensiname_ FROM Sensitive_ ORDER BY id_ LIMIT 1"),
            UnicodeToUtf8(u"垃圾广告"));
}

// Product type 4 is kEditionInner: the word resource holds just the mark, and the group types use
// their own prefix and count.
TEST_F(SysDBStatusTest, InternalEditionHasNoSensitiveWordAndSixGroupTypes) {
  Open(4);
  std::vector<std::u16string> words;
  ASSERT_TRUE(Access().LoadSensitiveWords(words));
  EXPECT_THAT(words, IsEmpty());
  std::map<int32_t, HeadImageInfo> groupTypes;
  ASSERT_TRUE(Access().LoadGroupTypes(groupTypes));
  ASSERT_EQ(groupTypes.size(), 6u);
  EXPECT_EQ(groupTypes[1].headMd5, "Stowbase_consts_h_norvaldqzgrouptype1");
  EXPECT_EQ(groupTypes[6].headName, "Stowbase_consts_h_norvaldqzgrouptype6");
}

TEST_F(SysDBStatusTest, ChineseGroupTypesAreSeventeenWebTypes) {
  Open(0);
  std::map<int32_t, HeadImageInfo> groupTypes;
  ASSERT_TRUE(Access().LoadGroupTypes(groupTypes));
  ASSERT_EQ(groupTypes.size(), 17u);
  EXPECT_EQ(groupTypes[17].headId, 17);
  EXPECT_EQ(groupTypes[17].headMd5, "Stowbase_consts_h_webgrouptype17");
  EXPECT_EQ(groupTypes[17].headName, "Stowbase_consts_h_webgrouptype17");
}

// Emptying the table after Open leaves the refill to LoadLoginStatuses itself. The second load
// must find the five rows and add none.
TEST_F(SysDBStatusTest, LoginStatusesAreRefilledWhenMissing) {
  Open(0);
  Execute("DELETE FROM LoginStatus_");
  std::map<int32_t, HeadImageInfo> statuses;
  ASSERT_TRUE(Access().LoadLoginStatuses(statuses));
  EXPECT_EQ(Count("LoginStatus_"), 5);
  ASSERT_EQ(statuses.size(), 5u);
  // The map sorts by status, so the offline status 0 comes first although it is the last entry of
  // kStatuses.
  EXPECT_EQ(statuses.begin()->first, 0);
  EXPECT_EQ(statuses[4].headId, 4);
  EXPECT_EQ(statuses[4].headMd5, "Common_Invisible");
  EXPECT_EQ(statuses[4].headName, "login_image_btn_hide");
  EXPECT_EQ(statuses[0].headName, "login_image_btn_offline");
  ASSERT_TRUE(Access().LoadLoginStatuses(statuses));
  EXPECT_EQ(Count("LoginStatus_"), 5);
}

// The counterpart of the refill test: these two loaders report success on an empty table and leave
// it empty.
TEST_F(SysDBStatusTest, EmptyGroupTypeAndSensitiveTablesAreNotFilled) {
  Open(0);
  Execute("DELETE FROM GroupType_");
  Execute("DELETE FROM Sensitive_");
  std::map<int32_t, HeadImageInfo> groupTypes;
  std::vector<std::u16string> words;
  EXPECT_TRUE(Access().LoadGroupTypes(groupTypes));
  EXPECT_TRUE(Access().LoadSensitiveWords(words));
  EXPECT_THAT(groupTypes, IsEmpty());
  EXPECT_THAT(words, IsEmpty());
  EXPECT_EQ(Count("GroupType_"), 0);
  EXPECT_EQ(Count("Sensitive_"), 0);
}

// The inserted rows come after the defaults. Number 3 keeps its default because of try_emplace,
// while status 3 takes the new texts because of plain assignment.
TEST_F(SysDBStatusTest, DuplicatesFirstGroupTypeWinsLastStatusWins) {
  Open(0);
  Execute(
      "INSERT INTO GroupType_ (type_,grouptypeid_,grouptypeChinese_,grouptypeEnglish_) "
      "VALUES ('GroupType',3,'second','second')");
  Execute(
      "INSERT INTO LoginStatus_ (type_,status_,statusImage_,statusName_) "
      "VALUES ('LoginStatus',3,'busy2','Busy2')");
  std::map<int32_t, HeadImageInfo> groupTypes;
  std::map<int32_t, HeadImageInfo> statuses;
  ASSERT_TRUE(Access().LoadGroupTypes(groupTypes));
  ASSERT_TRUE(Access().LoadLoginStatuses(statuses));
  EXPECT_EQ(groupTypes[3].headMd5, "Stowbase_consts_h_webgrouptype3");
  EXPECT_EQ(statuses[3].headMd5, "Busy2");
  EXPECT_EQ(statuses[3].headName, "busy2");
}

// The word list of a resource: a line feed ends a word (its carriage return dropped), a last line
// without one counts, and an empty line gives no word: an empty word would be found in any text.
TEST_F(SysDBStatusTest, WordsAreSplitAtLineEnds) {
  RegisterStowbaseResources();
  // Kept so that the real words can be registered again; the registry outlives this test and other
  // tests in the process read the same resource.
  const std::u16string original = LoadResourceText(kStowbaseModule, 102, kTextResourceType);
  // Covers a "\r\n" end, an empty line, a bare line feed and a last line without an end.
  const std::u16string custom = u"\xFEFF甲乙\r\n\r\n丙丁\n戊己";
  std::string bytes;
  for (char16_t unit : custom) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  // Comes after RegisterStowbaseResources, which would otherwise supply the real words. Filling
  // the table calls that function again, so the test also depends on the repeated call leaving
  // this replacement in place.
  RegisterResource(kStowbaseModule, 102, kTextResourceType, bytes);
  // The words are read from the resource and stored while the database is opened, so the resource
  // can be restored straight afterwards.
  Open(0);
  std::string originalBytes;
  for (char16_t unit : original) {
    originalBytes += static_cast<char>(unit & 0xFF);
    originalBytes += static_cast<char>(unit >> 8);
  }
  // Restored before the first assertion, because a failing ASSERT leaves the test at once and
  // would keep the custom words registered.
  RegisterResource(kStowbaseModule, 102, kTextResourceType, originalBytes);

  std::vector<std::u16string> words;
  ASSERT_TRUE(Access().LoadSensitiveWords(words));
  EXPECT_THAT(words, ElementsAre(u"甲乙", u"丙丁", u"戊己"));
}

}  // namespace
}  // namespace velotrix::testing
