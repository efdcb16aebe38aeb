// macctl strip: removing a resource fork, the Finder information, the tags
// and the comment, by name and all at once, from every form each lives in.
// Every form is laid down and read back as raw attribute and file bytes.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files/tests/FinderInfoBlobs.h"
#include "platform/resources/tests/Fixtures.h"
#include "testing/TestSupport.h"

using tw::test::ScratchDir;
using namespace tw::test::blobs;

namespace {

constexpr const char* kFork = "user.com.apple.ResourceFork";
constexpr const char* kNetatalkFork = "user.org.netatalk.ResourceFork";
constexpr const char* kStreamFork = "user.DosStream.AFP_Resource:$DATA";
constexpr const char* kFinderInfo = "user.com.apple.FinderInfo";
constexpr const char* kNetatalk = "user.org.netatalk.Metadata";
constexpr const char* kStream = "user.DosStream.AFP_AfpInfo:$DATA";
constexpr const char* kMacTags = "user.com.apple.metadata:_kMDItemUserTags";
constexpr const char* kXdgTags = "user.xdg.tags";
constexpr const char* kComment = "user.xdg.comment";

// ["Work"], checked with Python's plistlib when the test was written.
const std::string kWorkTags = Hex("62706c6973743030a10154576f726b080a000000000000010100000000000000020000000000000000000000000000000f");

// Type 'TEXT', creator 'ttxt', invisible, no label (so no label tag is
// involved), an extended byte.
std::string Info() {
  std::string info(32, '\0');
  info.replace(0, 8, "TEXTttxt");
  info[8] = 0x40;
  info[24] = 0x5A;
  return info;
}

std::string Attr(const std::string& path, const char* name) {
  std::string value(8192, '\0');
  const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (n < 0) return errno == ENODATA ? "absent" : "error";
  value.resize(static_cast<size_t>(n));
  return value;
}

void SetAttr(const std::string& path, const char* name, const std::string& value) {
  ASSERT_EQ(::setxattr(path.c_str(), name, value.data(), value.size(), 0), 0) << name;
}

std::string Side(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/._" + name;
  return ::access(path.c_str(), F_OK) == 0 ? tw::test::ReadFile(path) : "absent";
}

int Strip(const std::vector<std::string>& args, std::string* err) {
  std::vector<std::string> argv = {tw::test::BinPath("macctl"), "strip"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  const int status = tw::test::Run(argv, &out, err);
  EXPECT_EQ(out, "");
  return status;
}

}  // namespace

// An item that carries everything in every form; each row removes one thing
// (or all) and the rest stays byte for byte.
TEST(MacctlStrip, EachThingGoesFromEveryFormAndTheRestStays) {
  ScratchDir dir;
  const std::string fork = resfixtures::TwoResourceFork();
  const std::string sideFork = "side fork bytes";
  struct After {
    std::string fork, netatalkFork, streamFork, finderInfo, netatalk, stream, side, macTags, xdgTags, comment;
  };
  const After all = {fork,
                     "netatalk fork",
                     "stream fork",
                     Info(),
                     SambaNetatalkBlob().replace(0x7A, 32, Info()),
                     SambaStreamBlob().replace(16, 32, Info()),
                     AppleDoubleFile(Info(), sideFork),
                     kWorkTags,
                     "Work",
                     "a comment"};
  auto with = [&all](auto change) {
    After after = all;
    change(&after);
    return after;
  };
  struct Row {
    const char* what;
    After after;
  } rows[] = {
      {"fork", with([](After* a) {
         a->fork = a->netatalkFork = a->streamFork = "absent";
         a->side = AppleDoubleFile(Info(), "");
       })},
      {"finderinfo", with([&sideFork](After* a) {
         a->finderInfo = "absent";
         a->netatalk = SambaNetatalkBlob();  // dates and the file ID stay
         a->stream = "absent";               // the record held nothing else
         a->side = AppleDoubleFile(std::string(32, '\0'), sideFork);
       })},
      {"tags", with([](After* a) { a->macTags = a->xdgTags = "absent"; })},
      {"comment", with([](After* a) { a->comment = "absent"; })},
      {"all", with([](After* a) {
         a->fork = a->netatalkFork = a->streamFork = a->finderInfo = a->stream = a->side = a->macTags = a->xdgTags =
             a->comment = "absent";
         a->netatalk = SambaNetatalkBlob();
       })},
      {"fork,finderinfo,tags,comment", with([](After* a) {
         a->fork = a->netatalkFork = a->streamFork = a->finderInfo = a->stream = a->side = a->macTags = a->xdgTags =
             a->comment = "absent";
         a->netatalk = SambaNetatalkBlob();
       })},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string name = std::string("item ") + row.what, path = dir / name;
    tw::test::WriteFile(path, "data");
    SetAttr(path, kFork, all.fork);
    SetAttr(path, kNetatalkFork, all.netatalkFork);
    SetAttr(path, kStreamFork, all.streamFork);
    SetAttr(path, kFinderInfo, all.finderInfo);
    SetAttr(path, kNetatalk, all.netatalk);
    SetAttr(path, kStream, all.stream);
    SetAttr(path, kMacTags, all.macTags);
    SetAttr(path, kXdgTags, all.xdgTags);
    SetAttr(path, kComment, all.comment);
    tw::test::WriteFile(dir / ("._" + name), all.side);

    std::string err;
    ASSERT_EQ(Strip({row.what, path}, &err), 0) << err;
    const After& want = row.after;
    EXPECT_EQ(Attr(path, kFork), want.fork);
    EXPECT_EQ(Attr(path, kNetatalkFork), want.netatalkFork);
    EXPECT_EQ(Attr(path, kStreamFork), want.streamFork);
    EXPECT_EQ(Attr(path, kFinderInfo), want.finderInfo);
    EXPECT_EQ(Attr(path, kNetatalk), want.netatalk);
    EXPECT_EQ(Attr(path, kStream), want.stream);
    EXPECT_EQ(Side(dir.path(), name), want.side);
    EXPECT_EQ(Attr(path, kMacTags), want.macTags);
    EXPECT_EQ(Attr(path, kXdgTags), want.xdgTags);
    EXPECT_EQ(Attr(path, kComment), want.comment);
    EXPECT_EQ(tw::test::ReadFile(path), "data");
  }
}

// A "._NAME" whose last thing is removed goes; an item with nothing to
// remove is no failure; bad words are usage errors; a missing item and a
// "._NAME" that is no AppleDouble file are said so, and the others done.
TEST(MacctlStrip, LastThingInDotBarAndErrors) {
  ScratchDir dir;
  const std::string only = dir / "only", plain = dir / "plain", bad = dir / "bad";
  tw::test::WriteFile(only, "x");
  tw::test::WriteFile(dir / "._only", AppleDoubleFile(std::string(32, '\0'), "fork"));
  tw::test::WriteFile(plain, "x");
  tw::test::WriteFile(bad, "x");
  tw::test::WriteFile(dir / "._bad", "not AppleDouble");
  std::string err;
  ASSERT_EQ(Strip({"fork", only, plain}, &err), 0) << err;
  EXPECT_EQ(Side(dir.path(), "only"), "absent");
  ASSERT_EQ(Strip({"all", plain}, &err), 0) << err;

  struct Row {
    std::vector<std::string> args;
    int status;
    std::string firstLine;
  } rows[] = {
      {{"fork", dir / "missing", plain}, 1, "macctl strip: " + (dir / "missing") + ": no such file or folder (-43)"},
      {{"fork", bad}, 1, "macctl strip: " + bad + ": fork: its \"._NAME\" file is no AppleDouble file (-199)"},
      {{"fork,icons", plain}, 2,
       "macctl strip: what to remove is fork, finderinfo, tags, comment or all, not 'icons'"},
      {{"all"}, 2, "macctl strip: no item given"},
      {{}, 2, "macctl strip: nothing named to remove"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.firstLine);
    EXPECT_EQ(Strip(row.args, &err), row.status);
    EXPECT_EQ(err.substr(0, err.find('\n')), row.firstLine);
  }
  EXPECT_EQ(tw::test::ReadFile(dir / "._bad"), "not AppleDouble");
}
