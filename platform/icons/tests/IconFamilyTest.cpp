// Icon family handles: the entries of a family read and set in place (the
// format itself is platform/resourcetypes's).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/icons/Icons.h"
#include "platform/resourcetypes/tests/IconFixtures.h"

using iconfixtures::Family;

namespace {

// Copies every byte of the string, embedded NULs included, into a new handle of exactly that size.
Handle HandleOf(const std::string& bytes) {
  Handle h = NewHandle(Size(bytes.size()));
  std::memcpy(*h, bytes.data(), bytes.size());
  return h;
}

// Reads the handle's full recorded size, so a comparison also catches extra or missing trailing
// bytes.
std::string BytesOf(Handle h) { return std::string(*h, size_t(GetHandleSize(h))); }

}  // namespace

TEST(IconFamilyHandles, GetAndSetEntryData) {
  IconFamilyHandle family = HandleOf(Family({{"ICN#", "abcd"}, {"ic08", "png!"}}));
  Handle h = NewHandle(0);
  ASSERT_EQ(GetIconFamilyData(family, 'ic08', h), noErr);
  EXPECT_EQ(BytesOf(h), "png!");
  // A type the family lacks gives noSuchIconErr and leaves the output handle as it was, still
  // holding "png!".
  EXPECT_EQ(GetIconFamilyData(family, 'is32', h), noSuchIconErr);
  EXPECT_EQ(BytesOf(h), "png!");

  Handle longer = HandleOf("ABCDEFGH");
  // The eight bytes replace the four-byte entry where it stands, so 'ICN#' keeps its place ahead
  // of 'ic08'.
  ASSERT_EQ(SetIconFamilyData(family, 'ICN#', longer), noErr);  // replaced in place
  // A type not yet in the family is added after the last entry, as the expected bytes below show.
  ASSERT_EQ(SetIconFamilyData(family, 'is32', longer), noErr);  // appended
  EXPECT_EQ(BytesOf(family), Family({{"ICN#", "ABCDEFGH"}, {"ic08", "png!"}, {"is32", "ABCDEFGH"}}));
  EXPECT_EQ(BytesOf(longer), "ABCDEFGH");

  // Begins with the family tag but is not a well-formed family; both calls answer paramErr and
  // leave its bytes as they were.
  Handle notFamily = HandleOf(std::string("icns\0\0\0\x09x", 9));
  EXPECT_EQ(GetIconFamilyData(notFamily, 'ICN#', h), paramErr);
  EXPECT_EQ(SetIconFamilyData(notFamily, 'ICN#', h), paramErr);
  EXPECT_EQ(BytesOf(notFamily), std::string("icns\0\0\0\x09x", 9));
  for (Handle x : {family, h, longer, notFamily}) DisposeHandle(x);
}
