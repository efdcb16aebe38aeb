// macctl tag: tags as such, beside the label, in the macOS list (a binary
// property list of strings, "NAME\nN" for a colour) and in user.xdg.tags.
// Read back as the raw bytes of the attributes: each property list below is
// a literal, checked once with another reader (Python's plistlib) when the
// test was written; the array it holds is in the comment beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files/tests/FinderInfoBlobs.h"
#include "testing/TestSupport.h"

using tw::test::blobs::Hex;
using tw::test::ScratchDir;

namespace {

constexpr const char* kMac = "user.com.apple.metadata:_kMDItemUserTags";
constexpr const char* kXdg = "user.xdg.tags";
constexpr const char* kFinderInfo = "user.com.apple.FinderInfo";

// ["Urgent\n6", "Work\n0"]
const std::string kUrgentWork = Hex(
    "62706c6973743030a2010258557267656e740a3656576f726b0a30080b1400000000000001010000000000000003000000000000000000"
    "0000000000001b");
// ["Urgent\n6", "Work\n3", "New"]
const std::string kUrgentWork3New = Hex(
    "62706c6973743030a301020358557267656e740a3656576f726b0a33534e6577080c151c00000000000001010000000000000004000000"
    "00000000000000000000000020");
// ["Urgent\n6"]
const std::string kUrgent = Hex(
    "62706c6973743030a10158557267656e740a36080a000000000000010100000000000000020000000000000000000000000000001"
    "3");
// ["Work", "Red\n6", "Later\n0"]
const std::string kWorkRedLater = Hex(
    "62706c6973743030a301020354576f726b555265640a36574c617465720a30080c111700000000000001010000000000000004000000"
    "0000000000000000000000001f");

std::string Attr(const std::string& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (n < 0) return errno == ENODATA ? "absent" : "error";
  value.resize(static_cast<size_t>(n));
  return value;
}

int Tag(const std::vector<std::string>& args, std::string* out, std::string* err) {
  std::vector<std::string> argv = {tw::test::BinPath("macctl"), "tag"};
  argv.insert(argv.end(), args.begin(), args.end());
  return tw::test::Run(argv, out, err);
}

}  // namespace

// Each edit on an item that starts with ["Urgent\n6", "Work\n0"] and
// "Work,Home": what each list holds after it, byte for byte.
TEST(MacctlTag, AddAndRemoveChangeOnlyTheTagsNamed) {
  ScratchDir dir;
  struct Row {
    const char* what;
    std::vector<std::string> args;  // before the path
    std::string mac;                // "absent" for none
    std::string xdg;
  } rows[] = {
      {"a colour for a name that is there, a new name last", {"add", "Work/3,New"}, kUrgentWork3New,
       "Work,Home,New"},
      {"a name goes from both lists, whatever its colour", {"remove", "Work"}, kUrgent, "Home"},
      {"another colour is not removed", {"remove", "Urgent/2"}, kUrgentWork, "Work,Home"},
      {"a list left empty goes", {"remove", "Urgent,Work"}, "absent", "Home"},
      {"one list only", {"add", "--form", "xdg", "X"}, kUrgentWork, "Work,Home,X"},
      {"one list only, the other way", {"remove", "--form", "macos", "Work"}, kUrgent, "Work,Home"},
      {"all tags", {"remove", "--all"}, "absent", "absent"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = dir / row.what;
    tw::test::WriteFile(path, "x");
    ASSERT_EQ(::setxattr(path.c_str(), kMac, kUrgentWork.data(), kUrgentWork.size(), 0), 0);
    ASSERT_EQ(::setxattr(path.c_str(), kXdg, "Work,Home", 9, 0), 0);
    std::vector<std::string> args = row.args;
    args.push_back(path);
    std::string out, err;
    EXPECT_EQ(Tag(args, &out, &err), 0) << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(Attr(path, kMac), row.mac);
    EXPECT_EQ(Attr(path, kXdg), row.xdg);
    EXPECT_EQ(Attr(path, kFinderInfo), "absent");  // the label is not touched
  }
}

// Tags are made on an item without any, listed, and a label's own tag sets
// the label only with --label.
TEST(MacctlTag, ListAndTheLabelOnlyWhenAsked) {
  ScratchDir dir;
  const std::string a = dir / "a", b = dir / "b", c = dir / "c";
  for (const std::string& path : {a, b, c}) tw::test::WriteFile(path, "x");
  std::string out, err;
  ASSERT_EQ(Tag({"add", "Work,Red/6,Later/0", a, b}, &out, &err), 0) << err;
  EXPECT_EQ(Attr(a, kMac), kWorkRedLater);
  EXPECT_EQ(Attr(a, kXdg), "Work,Red,Later");
  EXPECT_EQ(Attr(a, kFinderInfo), "absent");
  ASSERT_EQ(::setxattr(c.c_str(), kXdg, "Home", 4, 0), 0);
  ASSERT_EQ(Tag({"list", a, c}, &out, &err), 0) << err;
  EXPECT_EQ(out, "Work,Red/6,Later\t" + a + "\nHome\t" + c + "\n");
  ASSERT_EQ(Tag({"list", "-0", c}, &out, &err), 0) << err;
  EXPECT_EQ(out, "Home\t" + c + '\0');

  // --label: the label follows its tag, both ways.
  ASSERT_EQ(Tag({"add", "--label", "Red/6", b}, &out, &err), 0) << err;
  EXPECT_EQ(Attr(b, kFinderInfo), std::string(9, '\0') + "\x0C" + std::string(22, '\0'));
  EXPECT_EQ(Attr(b, kMac), kWorkRedLater);  // the tag kept its place
  ASSERT_EQ(Tag({"remove", "Red", b}, &out, &err), 0) << err;
  EXPECT_EQ(Attr(b, kFinderInfo), std::string(9, '\0') + "\x0C" + std::string(22, '\0'));
  ASSERT_EQ(Tag({"add", "Red/6", b}, &out, &err), 0) << err;
  ASSERT_EQ(Tag({"remove", "-l", "Red/6", b}, &out, &err), 0) << err;
  EXPECT_EQ(Attr(b, kFinderInfo), "absent");  // label 0: no Finder information left
  ASSERT_EQ(Tag({"list", b}, &out, &err), 0) << err;
  EXPECT_EQ(out, "Work,Later\t" + b + "\n");
}

// A damaged list is never rewritten, and the other list is left too; bad
// words are usage errors.
TEST(MacctlTag, DamageAndRefusals) {
  ScratchDir dir;
  const std::string item = dir / "item", damaged = dir / "damaged";
  tw::test::WriteFile(item, "x");
  tw::test::WriteFile(damaged, "x");
  ASSERT_EQ(::setxattr(damaged.c_str(), kMac, "bplist00junk", 12, 0), 0);
  ASSERT_EQ(::setxattr(damaged.c_str(), kXdg, "Home", 4, 0), 0);
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string firstLine;
  } rows[] = {
      {{"add", "X", damaged}, 1,
       "macctl tag: " + damaged + ": a tag list is damaged, or input/output error (-36)"},
      {{"list", damaged}, 1, "macctl tag: " + damaged + ": a tag list is damaged, or input/output error (-36)"},
      {{"add", "X", dir / "missing"}, 1, "macctl tag: " + (dir / "missing") + ": no such file or folder (-43)"},
      {{"add", "A,,B", item}, 2,
       "macctl tag: a tag is a name without a comma or newline, with an optional /N colour (0-7), not ''"},
      {{"add", "/6", item}, 2,
       "macctl tag: a tag is a name without a comma or newline, with an optional /N colour (0-7), not '/6'"},
      {{"add", "X"}, 2, "macctl tag: no item given"},
      {{"add", "--form", "kde", "X", item}, 2, "macctl tag: --form is macos or xdg, not 'kde'"},
      {{"add", "--all", item}, 2, "macctl tag: --all is for remove, without --label"},
      {{"list", "--label", item}, 2, "macctl tag: list takes only --null and --recursive"},
      {{"show", item}, 2, "macctl tag: unknown verb 'show'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.firstLine);
    std::string out, err;
    EXPECT_EQ(Tag(row.args, &out, &err), row.status);
    EXPECT_EQ(err.substr(0, err.find('\n')), row.firstLine);
  }
  EXPECT_EQ(Attr(damaged, kMac), "bplist00junk");
  EXPECT_EQ(Attr(damaged, kXdg), "Home");
  EXPECT_EQ(Attr(item, kMac), "absent");
  EXPECT_EQ(Attr(item, kXdg), "absent");
}

// -R tags every item of the tree but what a symbolic link leads to.
TEST(MacctlTag, RecursiveLeavesWhatALinkLeadsTo) {
  ScratchDir dir;
  const std::string tree = dir / "tree", outside = dir / "outside";
  ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
  tw::test::WriteFile(tree + "/sub/b", "x");
  tw::test::WriteFile(outside + "/c", "x");
  ASSERT_EQ(::symlink("../../outside/c", (tree + "/sub/clink").c_str()), 0);
  std::string out, err;
  ASSERT_EQ(Tag({"add", "-R", "--form", "xdg", "Work", tree}, &out, &err), 0) << err;
  for (const std::string& path : {tree, tree + "/sub", tree + "/sub/b"}) EXPECT_EQ(Attr(path, kXdg), "Work") << path;
  EXPECT_EQ(Attr(outside + "/c", kXdg), "absent");
  ASSERT_EQ(Tag({"list", "-R", tree}, &out, &err), 0) << err;
  EXPECT_EQ(out, "Work\t" + tree + "\nWork\t" + tree + "/sub\nWork\t" + tree + "/sub/b\n");
}
