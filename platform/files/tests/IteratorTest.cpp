// FSOpenIterator / FSGetCatalogInfoBulk: a folder's items, and a subtree's,
// walked by descriptors; links never followed; a folder swapped between
// the look at it and its opening is passed over (the swap placed through
// the seam).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/SysCalls.h"
#include "platform/files/Files.h"
#include "testing/TestSupport.h"

using namespace macplatform;
using tw::test::ScratchDir;

namespace {

FSRef RefOf(const std::string& path) {
  FSRef ref;
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
  return ref;
}

// Every item handed out, as "PATH" (a folder as "PATH/"), below `root`, and
// the result that ended the walk.
std::vector<std::string> Walk(const std::string& root, FSIteratorFlags flags, OSErr* end) {
  std::vector<std::string> seen;
  const FSRef container = RefOf(root);
  FSIterator iterator = nullptr;
  *end = FSOpenIterator(&container, flags, &iterator);
  if (*end != noErr) return seen;
  for (;;) {
    FSRef refs[2];
    FSCatalogInfo infos[2];
    ItemCount count = 0;
    *end = FSGetCatalogInfoBulk(iterator, 2, &count, nullptr, kFSCatInfoNodeFlags, infos, refs, nullptr, nullptr);
    for (ItemCount i = 0; i < count; ++i) {
      char path[PATH_MAX];
      // An item moved away since it was handed out has no path: "gone".
      const bool gone = FSRefMakePath(&refs[i], reinterpret_cast<UInt8*>(path), sizeof path) == fnfErr;
      const std::string full = gone ? root + "gone" : std::string(path);
      seen.push_back(full.substr(root.size()) + ((infos[i].nodeFlags & kFSNodeIsDirectoryMask) ? "/" : ""));
    }
    if (*end != noErr) break;
  }
  EXPECT_EQ(FSCloseIterator(iterator), noErr);
  return seen;
}

struct Tree {
  std::string root, outside;
  explicit Tree(const ScratchDir& dir) : root(dir / "tree"), outside(dir / "outside") {
    EXPECT_EQ(::mkdir(root.c_str(), 0755), 0);
    EXPECT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
    EXPECT_EQ(::mkdir(outside.c_str(), 0755), 0);
    tw::test::WriteFile(root + "/a", "x");
    tw::test::WriteFile(root + "/sub/b", "x");
    tw::test::WriteFile(outside + "/c", "x");
    EXPECT_EQ(::symlink("../outside", (root + "/link").c_str()), 0);
  }
};

}  // namespace

TEST(FSIterator, FlatAndSubtreeInNameOrderWithoutLinks) {
  ScratchDir dir;
  Tree tree(dir);
  struct Row {
    FSIteratorFlags flags;
    std::vector<std::string> seen;
  } rows[] = {
      {kFSIterateFlat, {"/a", "/sub/"}},
      {kFSIterateSubtree, {"/a", "/sub/", "/sub/b"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    OSErr end = noErr;
    EXPECT_EQ(Walk(tree.root, row.flags, &end), row.seen);
    EXPECT_EQ(end, errFSNoMoreItems);
  }
  // What is no folder, and what the calls do not fill.
  FSIterator iterator = nullptr;
  const FSRef file = RefOf(tree.root + "/a"), folder = RefOf(tree.root);
  EXPECT_EQ(FSOpenIterator(&file, kFSIterateFlat, &iterator), dirNFErr);
  ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &iterator), noErr);
  FSRef ref;
  FSSpec spec;
  FSCatalogInfo info;
  ItemCount count = 9;
  EXPECT_EQ(FSGetCatalogInfoBulk(iterator, 1, &count, nullptr, kFSCatInfoNone, nullptr, &ref, &spec, nullptr), paramErr);
  EXPECT_EQ(FSGetCatalogInfoBulk(iterator, 1, &count, nullptr, kFSCatInfoFinderInfo, &info, &ref, nullptr, nullptr),
            errFSBadInfoBitmap);
  EXPECT_EQ(FSCloseIterator(iterator), noErr);
}

// The folder "sub" is looked at, then swapped before it is opened: for a
// link to a folder outside the tree, or for another folder. Neither is
// walked into.
TEST(FSIterator, AFolderSwappedAfterTheLookIsNotWalked) {
  struct Row {
    const char* what;
    bool link;
  } rows[] = {{"a link to outside", true}, {"another folder", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    Tree tree(dir);
    bool swapped = false;
    const std::string sub = tree.root + "/sub";
    // statx calls: the root's FSRef made (0), the container checked by path
    // (1) and through its descriptor (2), "a" (3), "link" (4), "sub" (5):
    // right after that one, before "sub" is opened.
    sys::AfterCall(sys::Call::Statx,
                   [&] {
                     swapped = ::rename(sub.c_str(), (tree.root + "/old").c_str()) == 0;
                     if (row.link) {
                       swapped = swapped && ::symlink("../outside", sub.c_str()) == 0;
                     } else {
                       swapped = swapped && ::mkdir(sub.c_str(), 0755) == 0;
                       tw::test::WriteFile(sub + "/x", "x");
                     }
                   },
                   5);
    OSErr end = noErr;
    const std::vector<std::string> seen = Walk(tree.root, kFSIterateSubtree, &end);
    sys::ClearFaults();
    ASSERT_TRUE(swapped) << "the swap was never placed";
    // "sub" as it was looked at (moved away since), and nothing in what took
    // its place.
    EXPECT_EQ(seen, (std::vector<std::string>{"/a", "gone/"}));
    EXPECT_EQ(end, errFSNoMoreItems);
  }
}
