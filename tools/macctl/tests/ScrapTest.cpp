// macctl scrap: printing a named scrap's flavors.
#include <gtest/gtest.h>

#include <string>

#include "platform/scrap/Scrap.h"
#include "testing/TestSupport.h"


namespace {

std::string Macctl() { return tw::test::BinPath("macctl"); }

}  // namespace

TEST(MacctlScrap, PrintsOneLinePerFlavorWithTypeSizeAndHex) {
  tw::test::PrivateEnvironment env;
  ScrapRef scrap = nullptr;
  // With kScrapClearNamedScrap, the named scrap starts empty inside this test's private
  // environment.
  ASSERT_EQ(GetScrapByName(CFSTR("com.tolvane.tintwell"), kScrapClearNamedScrap, &scrap), noErr);
  UInt8 snapshot[36] = {};
  // Bytes 11 and 35 are set to 1. In hex, byte 11 starts at character 22, which gives 22 zeros and
  // then "01". The 23 zero bytes after it give 46 zeros, and then comes the final "01".
  snapshot[11] = 1;
  snapshot[35] = 1;
  ASSERT_EQ(PutScrapFlavor(scrap, 'xyu!', kScrapFlavorMaskNone, 36, snapshot), noErr);
  // A zero-length flavor prints its type and 0, with no hex field.
  ASSERT_EQ(PutScrapFlavor(scrap, 'zero', 0, 0, nullptr), noErr);
  // 'A' prints as itself; 0x00, 0x0A and the quote byte 0x27 print as \x escapes in lowercase. The
  // data prints as lowercase hex "ff01".
  ASSERT_EQ(PutScrapFlavor(scrap, 0x41000A27, 0, 2, "\xff\x01"), noErr);  // odd type bytes

  std::string out, err;
  ASSERT_EQ(tw::test::Run({Macctl(), "scrap", "com.tolvane.tintwell"}, &out, &err), 0) << err;
  EXPECT_EQ(out,
            "'xyu!' 36 " + std::string(22, '0') + "01" + std::string(46, '0') + "01\n"
            "'zero' 0\n"
            "'A\\x00\\x0a\\x27' 2 ff01\n");
}

// An empty scrap prints nothing; one that was never made is an error that
// names it.
TEST(MacctlScrap, EmptyScrapPrintsNothingAndAMissingOneFails) {
  tw::test::PrivateEnvironment env;
  std::string out, err;
  // A name that was never created exits 1, and the message quotes the name with -100.
  EXPECT_EQ(tw::test::Run({Macctl(), "scrap", "never.written"}, &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "macctl scrap: 'never.written': no such scrap (-100)\n");
  ScrapRef scrap = nullptr;
  // Clearing a name creates an empty scrap, which then lists nothing with status 0.
  ASSERT_EQ(GetScrapByName(CFSTR("cleared"), kScrapClearNamedScrap, &scrap), noErr);
  ASSERT_EQ(tw::test::Run({Macctl(), "scrap", "cleared"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

TEST(MacctlScrap, DamagedScrapAndBadUsageFail) {
  tw::test::PrivateEnvironment env;
  ScrapRef scrap = nullptr;
  ASSERT_EQ(GetScrapByName(CFSTR("damaged"), kScrapClearNamedScrap, &scrap), noErr);
  // The file holding the scrap is overwritten with bytes that do not parse, which must give status
  // 1 and -4988.
  tw::test::WriteFile(env.runtime() + "/macplatform/scraps/damaged.scrap", "SCRP garbage");
  std::string out, err;
  EXPECT_EQ(tw::test::Run({Macctl(), "scrap", "damaged"}, &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "macctl scrap: cannot read the scrap 'damaged': the scrap is damaged (-4988)\n");
  EXPECT_EQ(tw::test::Run({Macctl(), "scrap"}, &out, &err), 2);
  EXPECT_EQ(tw::test::Run({Macctl(), "scrap", "a", "b"}, &out, &err), 2);
}
