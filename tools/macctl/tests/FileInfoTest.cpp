// macctl fileinfo: type, creator and Finder flags, shown and set by name on
// every form the Finder information is kept in. Forms are laid down and read
// back as raw attribute and file bytes, not through the File Manager.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files/tests/FinderInfoBlobs.h"
#include "testing/TestSupport.h"

using tw::test::ScratchDir;
using namespace tw::test::blobs;

namespace {

constexpr const char* kFinderInfo = "user.com.apple.FinderInfo";
constexpr const char* kNetatalk = "user.org.netatalk.Metadata";
constexpr const char* kStream = "user.DosStream.AFP_AfpInfo:$DATA";

std::string Macctl() { return tw::test::BinPath("macctl"); }

int FileInfo(const std::vector<std::string>& args, std::string* out, std::string* err) {
  std::vector<std::string> argv = {Macctl(), "fileinfo"};
  argv.insert(argv.end(), args.begin(), args.end());
  return tw::test::Run(argv, out, err);
}

std::string Attr(const std::string& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (n < 0) return errno == ENODATA ? "absent" : "error";
  value.resize(static_cast<size_t>(n));
  return value;
}

void SetAttr(const std::string& path, const char* name, const std::string& value) {
  ASSERT_EQ(::setxattr(path.c_str(), name, value.data(), value.size(), 0), 0) << name;
}

// 32 bytes of Finder information: type, creator, flags word, the rest 0x11.
std::string Info(const char* typeCreator, unsigned char flagsHigh, unsigned char flagsLow) {
  std::string info(32, '\x11');
  info.replace(0, 8, typeCreator, 8);
  info[8] = static_cast<char>(flagsHigh);
  info[9] = static_cast<char>(flagsLow);
  return info;
}

}  // namespace

// What is shown: codes as themselves or in hex, the flags by name, and a
// folder without type or creator.
TEST(MacctlFileInfo, ShowsTypeCreatorAndFlagsByName) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  struct Row {
    const char* what;
    std::string info;  // "" for none
    bool folder;
    std::string shown;  // before the tab and the path
  } rows[] = {
      {"none", "", false, "0x00000000\t0x00000000\t-"},
      {"text file, label kept out", Info("TEXTttxt", 0x00, 0x0C), false, "TEXT\tttxt\t-"},
      {"every named flag", Info("APPLMACS", 0xFD, 0x00), false,
       "APPL\tMACS\talias,invisible,bundle,name-locked,stationery,custom-icon,inited"},
      {"a space kept, other bits in hex", Info("PDF CARO", 0x40, 0x41), false, "PDF \tCARO\tinvisible,0x0041"},
      {"codes not printable", Info("\x01\x02\x03\x04" "ab\xE9" "c", 0x00, 0x00), false, "0x01020304\t0x6162E963\t-"},
      {"folder", Info("\x00\x10\x00\x20\x00\x30\x00\x40", 0x40, 0x00), true, "-\t-\tinvisible"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = row.folder ? dir / "folder" : dir / row.what;
    if (!row.folder) tw::test::WriteFile(path, "x");
    if (!row.info.empty()) SetAttr(path, kFinderInfo, row.info);
    std::string out, err;
    EXPECT_EQ(FileInfo({path}, &out, &err), 0) << err;
    EXPECT_EQ(out, row.shown + "\t" + path + "\n");
  }
  std::string out, err;
  tw::test::WriteFile(dir / "a", "x");
  EXPECT_EQ(FileInfo({"-0", dir / "a"}, &out, &err), 0) << err;
  EXPECT_EQ(out, std::string("0x00000000\t0x00000000\t-\t") + (dir / "a") + '\0');
}

// A set writes every form the item carries, in place: the bytes of the
// type, the creator and the flags word change and nothing else, the label
// bits included.
TEST(MacctlFileInfo, SetWritesEveryFormInPlace) {
  ScratchDir dir;
  const std::string path = dir / "item";
  tw::test::WriteFile(path, "data");
  const std::string start = Info("TEXTttxt", 0x40, 0x0C);  // invisible, label 6
  SetAttr(path, kFinderInfo, start);
  SetAttr(path, kNetatalk, SambaNetatalkBlob().replace(0x7A, 32, start));
  SetAttr(path, kStream, SambaStreamBlob().replace(16, 32, start));
  tw::test::WriteFile(dir / "._item", AppleDoubleFile(start, ""));

  std::string out, err;
  ASSERT_EQ(FileInfo({"-t", "PDF ", "--creator", "0x3F3F3F3F", "-s", "stationery,custom-icon", "-u", "invisible", path},
                &out, &err),
            0)
      << err;
  EXPECT_EQ(out, "");
  const std::string expected = Info("PDF ????", 0x0C, 0x0C);
  EXPECT_EQ(Attr(path, kFinderInfo), expected);
  EXPECT_EQ(Attr(path, kNetatalk), SambaNetatalkBlob().replace(0x7A, 32, expected));
  EXPECT_EQ(Attr(path, kStream), SambaStreamBlob().replace(16, 32, expected));
  EXPECT_EQ(tw::test::ReadFile(dir / "._item"), AppleDoubleFile(expected, ""));
  ASSERT_EQ(FileInfo({path}, &out, &err), 0) << err;
  EXPECT_EQ(out, "PDF \t????\tstationery,custom-icon\t" + path + "\n");
  ASSERT_EQ(tw::test::Run({Macctl(), "label", path}, &out, &err), 0) << err;
  EXPECT_EQ(out, "6\t" + path + "\n");
}

// An item without Finder information gets the default form; a folder takes
// flags but no codes; bad words are usage errors that change nothing.
TEST(MacctlFileInfo, RefusalsAndErrors) {
  ScratchDir dir;
  const std::string file = dir / "file", folder = dir / "folder";
  tw::test::WriteFile(file, "x");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::string out, err;
  ASSERT_EQ(FileInfo({"-s", "invisible", folder}, &out, &err), 0) << err;
  EXPECT_EQ(Attr(folder, kFinderInfo), std::string(8, '\0') + "\x40" + std::string(23, '\0'));
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string firstLine;
  } rows[] = {
      {{"-t", "TEX", file}, 2,
       "macctl fileinfo: a type is four printable ASCII characters or 0x and eight hex digits, not 'TEX'"},
      {{"-c", "0x1234567G", file}, 2,
       "macctl fileinfo: a creator is four printable ASCII characters or 0x and eight hex digits, not "
       "'0x1234567G'"},
      {{"-s", "invisible,hidden", file}, 2, "macctl fileinfo: unknown flag 'hidden'"},
      {{"-s", "alias", "-u", "alias", file}, 2, "macctl fileinfo: a flag cannot be both set and unset"},
      {{}, 2, "macctl fileinfo: no item given"},
      {{"-t", "TEXT", folder}, 1, "macctl fileinfo: " + folder + ": a folder has no type or creator"},
      {{dir / "missing"}, 1, "macctl fileinfo: " + (dir / "missing") + ": no such file or folder (-43)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.firstLine);
    EXPECT_EQ(FileInfo(row.args, &out, &err), row.status);
    EXPECT_EQ(err.substr(0, err.find('\n')), row.firstLine);
  }
  EXPECT_EQ(Attr(file, kFinderInfo), "absent");
  EXPECT_EQ(Attr(folder, kFinderInfo), std::string(8, '\0') + "\x40" + std::string(23, '\0'));
}

// -R walks each folder given, a folder before its items, in name order;
// symbolic links are neither followed nor shown, so a folder outside the
// tree that a link leads to is left alone. A type is set on files only.
TEST(MacctlFileInfo, RecursiveWalksTheTreeWithoutLinks) {
  ScratchDir dir;
  const std::string tree = dir / "tree", outside = dir / "outside";
  ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
  tw::test::WriteFile(tree + "/a", "x");
  tw::test::WriteFile(tree + "/sub/b", "x");
  tw::test::WriteFile(outside + "/c", "x");
  ASSERT_EQ(::symlink("../outside", (tree + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("b", (tree + "/sub/blink").c_str()), 0);

  std::string out, err;
  ASSERT_EQ(FileInfo({"-R", "-t", "TEXT", "-s", "invisible", tree + "/"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "");
  ASSERT_EQ(FileInfo({"--recursive", tree, outside + "/c"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "-\t-\tinvisible\t" + tree + "\n" +
                     "TEXT\t0x00000000\tinvisible\t" + tree + "/a\n" +
                     "-\t-\tinvisible\t" + tree + "/sub\n" +
                     "TEXT\t0x00000000\tinvisible\t" + tree + "/sub/b\n" +
                     "0x00000000\t0x00000000\t-\t" + outside + "/c\n");
  EXPECT_EQ(Attr(outside, kFinderInfo), "absent");
  EXPECT_EQ(Attr(outside + "/c", kFinderInfo), "absent");
}
