// DesktopTest.cpp — comments in user.xdg.comment, kinds from the
// shared-mime-info database, icons from the resource fork, the icon theme
// or the built-in ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/MacErrors.h"
#include "platform/core/SysCalls.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/ThemeFiles.h"
#include "platform/files/Files.h"
#include "platform/resourcetypes/IconFamilyFormat.h"
#include "testing/TestSupport.h"

namespace {

using namespace macplatform::desktop;
using tw::test::ScratchDir;
using tw::test::WriteFile;

// A 1x1 PNG (red, opaque), written by hand.
const unsigned char kOnePixelPNG[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53,
    0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00,
    0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E,
    0x44, 0xAE, 0x42, 0x60, 0x82};

// The same PNG with one byte of its image data changed: its header is
// sound, so it is only refused once it is decoded.
std::string UndecodablePNG() {
  std::string png(reinterpret_cast<const char*>(kOnePixelPNG), sizeof kOnePixelPNG);
  png[45] = char(png[45] ^ 0x55);
  return png;
}

bool HasUserAttributes(const std::string& path) {
  return ::setxattr(path.c_str(), "user.tw.probe", "x", 1, 0) == 0;
}

std::string RawAttribute(const std::string& path) {
  char buffer[1024];
  ssize_t n = ::getxattr(path.c_str(), "user.xdg.comment", buffer, sizeof buffer);
  return n < 0 ? std::string("<none>") : std::string(buffer, size_t(n));
}

TEST(DesktopComments, WrittenToTheFreedesktopAttributeAndReadBack) {
  ScratchDir dir;
  const std::string file = dir / "notes.txt";
  WriteFile(file, "hello\n");
  if (!HasUserAttributes(file)) GTEST_SKIP() << "no user attributes here";

  std::string comment = "unchanged";
  ASSERT_EQ(noErr, GetItemComment(file, &comment));
  EXPECT_EQ("", comment);

  ASSERT_EQ(noErr, SetItemComment(file, "caf\xC3\xA9 au lait"));
  EXPECT_EQ("caf\xC3\xA9 au lait", RawAttribute(file));
  ASSERT_EQ(noErr, GetItemComment(file, &comment));
  EXPECT_EQ("caf\xC3\xA9 au lait", comment);

  // Another program's comment reads as it is.
  ASSERT_EQ(0, ::setxattr(file.c_str(), "user.xdg.comment", "from a shell", 12, 0));
  ASSERT_EQ(noErr, GetItemComment(file, &comment));
  EXPECT_EQ("from a shell", comment);

  // The empty comment removes the attribute; removing again is fine.
  ASSERT_EQ(noErr, SetItemComment(file, ""));
  EXPECT_EQ("<none>", RawAttribute(file));
  EXPECT_EQ(noErr, SetItemComment(file, ""));
}

// Comments other programs wrote in any bytes are read, never refused and
// never cut short: UTF-8 as it is, other bytes as Windows-1252.
TEST(DesktopComments, AnyBytesAnotherProgramWroteAreRead) {
  ScratchDir dir;
  const std::string file = dir / "f";
  WriteFile(file, "x");
  if (!HasUserAttributes(file)) GTEST_SKIP() << "no user attributes here";
  const struct {
    const char* what;
    std::string raw;
    std::string comment;
  } rows[] = {
      {"Latin-1", "caf\xE9 cr\xE8me", "caf\xC3\xA9 cr\xC3\xA8me"},
      {"Windows-1252 quotes", "\x93hi\x94", "\xE2\x80\x9Chi\xE2\x80\x9D"},
      {"a NUL inside", std::string("before\0after", 12), std::string("before\0after", 12)},
      {"a NUL at the end ends the text", std::string("text\0", 5), "text"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(0, ::setxattr(file.c_str(), "user.xdg.comment", row.raw.data(), row.raw.size(), 0));
    std::string comment = "unchanged";
    EXPECT_EQ(noErr, GetItemComment(file, &comment));
    EXPECT_EQ(row.comment, comment);
  }
}

// A comment the file system cannot keep in one attribute is not a full
// disk. ext4 answers ENOSPC for a value past its attribute block; other
// file systems E2BIG for one past their limit.
TEST(DesktopComments, TooLargeForTheFileSystemIsNotAFullDisk) {
  namespace sys = macplatform::sys;
  ScratchDir dir;
  const std::string file = dir / "f";
  WriteFile(file, "x");
  if (!HasUserAttributes(file)) GTEST_SKIP() << "no user attributes here";
  const std::string large(16384, 'c');
  const struct {
    const char* what;
    int setxattrErrno;
    int statvfsErrno;  // 0: the call goes through
    OSErr want;
  } rows[] = {
      {"ENOSPC with room on the volume", ENOSPC, 0, errFSAttributeTooBig},
      {"E2BIG", E2BIG, 0, errFSAttributeTooBig},
      {"ENOSPC, and the room cannot be asked", ENOSPC, EIO, dskFulErr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    sys::FailCall(sys::Call::Setxattr, row.setxattrErrno);
    if (row.statvfsErrno != 0) sys::FailCall(sys::Call::Statvfs, row.statvfsErrno);
    EXPECT_EQ(row.want, SetItemComment(file, large));
    sys::ClearFaults();
  }
  // The file system itself: it keeps the comment, or says it is too large.
  const OSErr err = SetItemComment(file, large);
  EXPECT_TRUE(err == noErr || err == errFSAttributeTooBig) << err;
}

TEST(DesktopComments, Refusals) {
  ScratchDir dir;
  const std::string file = dir / "f";
  WriteFile(file, "x");
  std::string comment = "unchanged";
  EXPECT_EQ(fnfErr, GetItemComment(dir / "missing", &comment));
  EXPECT_EQ("unchanged", comment);
  EXPECT_EQ(fnfErr, SetItemComment(dir / "missing", "text"));
  EXPECT_EQ(fnfErr, SetItemComment(dir / "missing", ""));
  EXPECT_EQ(paramErr, SetItemComment(file, "bad \xC3"));
  EXPECT_EQ(paramErr, SetItemComment(file, "\xED\xA0\x80"));  // a surrogate
}

TEST(DesktopKinds, AsTheDesktopNamesThem) {
  ::setenv("LANGUAGE", "C", 1);  // the database's own words, before GIO first looks
  ScratchDir dir;
  WriteFile(dir / "readme.txt", "Just some words.\n");
  WriteFile(dir / "picture.png", std::string(reinterpret_cast<const char*>(kOnePixelPNG), sizeof kOnePixelPNG));
  // A PNG whose name says nothing is still a PNG: the content decides.
  WriteFile(dir / "noname", std::string(reinterpret_cast<const char*>(kOnePixelPNG), sizeof kOnePixelPNG));
  struct Row {
    std::string path, type, kind;
  } rows[] = {
      {dir.path(), "inode/directory", "folder"},
      {dir / "readme.txt", "text/plain", "plain text document"},
      {dir / "picture.png", "image/png", "PNG image"},
      {dir / "noname", "image/png", "PNG image"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::string type, kind;
    ASSERT_EQ(noErr, GetItemContentType(row.path, &type));
    EXPECT_EQ(row.type, type);
    ASSERT_EQ(noErr, GetItemKind(row.path, &kind));
    EXPECT_EQ(row.kind, kind);
  }
  std::string kind = "unchanged";
  EXPECT_EQ(fnfErr, GetItemKind(dir / "missing", &kind));
  EXPECT_EQ("unchanged", kind);
}

// Items GIO does not sniff: an empty file (plain text, whatever its name),
// a symbolic link that leads nowhere (a symbolic link), and a file that may
// not be read (named from its name alone: the PNG bytes of secret.data are
// never seen). The unreadable rows make open fail through the seam, since
// the tests may run as root.
TEST(DesktopKinds, EmptyDanglingAndUnreadableItemsAsGioNamesThem) {
  ::setenv("LANGUAGE", "C", 1);
  ScratchDir dir;
  const std::string png(reinterpret_cast<const char*>(kOnePixelPNG), sizeof kOnePixelPNG);
  WriteFile(dir / "empty", "");
  WriteFile(dir / "empty.png", "");
  ASSERT_EQ(0, ::symlink("nowhere", (dir / "dangling").c_str()));
  ASSERT_EQ(0, ::symlink("nowhere.png", (dir / "dangling.png").c_str()));
  ASSERT_EQ(0, ::symlink("loop", (dir / "loop").c_str()));
  WriteFile(dir / "secret.txt", "Just some words.\n");
  WriteFile(dir / "secret.data", png);
  struct Row {
    std::string name, type, kind;
    bool unreadable;
  } rows[] = {
      {"empty", "text/plain", "plain text document", false},
      {"empty.png", "text/plain", "plain text document", false},
      {"dangling", "inode/symlink", "symbolic link", false},
      {"dangling.png", "inode/symlink", "symbolic link", false},
      {"loop", "inode/symlink", "symbolic link", false},
      {"secret.txt", "text/plain", "plain text document", true},
      {"secret.data", "application/octet-stream", "unknown", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir / row.name;
    std::string type = "unchanged", kind = "unchanged";
    if (row.unreadable) macplatform::sys::FailCall(macplatform::sys::Call::Open, EACCES);
    EXPECT_EQ(noErr, GetItemContentType(path, &type));
    macplatform::sys::ClearFaults();
    EXPECT_EQ(row.type, type);
    if (row.unreadable) macplatform::sys::FailCall(macplatform::sys::Call::Open, EACCES);
    EXPECT_EQ(noErr, GetItemKind(path, &kind));
    macplatform::sys::ClearFaults();
    EXPECT_EQ(row.kind, kind);
    if (!row.unreadable) {
      const std::string gio = tw::test::GioContentType(path);
      if (!gio.empty()) {
        EXPECT_EQ(gio, type) << "gio info says otherwise";
      }
    }
  }
  // Other failures to open are still failures, not guesses.
  std::string type = "unchanged";
  macplatform::sys::FailCall(macplatform::sys::Call::Open, EIO);
  EXPECT_EQ(ioErr, GetItemContentType(dir / "secret.txt", &type));
  macplatform::sys::ClearFaults();
  EXPECT_EQ("unchanged", type);
}

std::vector<macplatform::resourcetypes::FamilyEntry> Entries(const std::string& family) {
  std::vector<macplatform::resourcetypes::FamilyEntry> entries;
  EXPECT_TRUE(macplatform::resourcetypes::ParseIconFamily(family, &entries));
  return entries;
}

std::string Repeat(int n, char c) { return std::string(size_t(n), c); }

TEST(DesktopIcons, ThemeIconsOfTypes) {
  ScratchDir dir;
  WriteFile(dir / "readme.txt", "words\n");
  for (const std::string& path : {dir.path(), dir / "readme.txt"}) {
    SCOPED_TRACE(path);
    for (int size : {32, 16}) {
      IconImage image;
      const OSErr err = GetThemeIconImage(path, size, &image);
      if (err == resNotFound) GTEST_SKIP() << "no icon theme installed";
      ASSERT_EQ(noErr, err);
      EXPECT_EQ(size, image.size);
      ASSERT_EQ(size_t(size) * size * 4, image.rgba.size());
      size_t opaque = 0;
      for (size_t i = 3; i < image.rgba.size(); i += 4) opaque += image.rgba[i] >= 0x80;
      EXPECT_GT(opaque, 0u);
    }
  }
}

TEST(DesktopIcons, CustomIconFirst) {
  ScratchDir dir;
  const std::string file = dir / "doc.txt";
  WriteFile(file, "words\n");
  std::string family;
  IconSource source = IconSource::kCustom;
  ASSERT_EQ(noErr, GetItemIconFamily(file, &family, &source));
  EXPECT_NE(IconSource::kCustom, source);
  EXPECT_EQ(10u, Entries(family).size());
  EXPECT_EQ(resNotFound, GetItemCustomIcon(file, &family));

  // A family of one 'ICN#' entry, written by hand.
  std::string mine = std::string("icns\0\0\1\x10ICN#\0\0\1\x08", 16) + Repeat(256, '\x5A');
  EXPECT_EQ(paramErr, SetItemCustomIcon(file, "not an icon"));
  ASSERT_EQ(noErr, SetItemCustomIcon(file, mine));
  std::string back;
  ASSERT_EQ(noErr, GetItemCustomIcon(file, &back));
  EXPECT_EQ(mine, back);
  ASSERT_EQ(noErr, GetItemIconFamily(file, &family, &source));
  EXPECT_EQ(IconSource::kCustom, source);
  EXPECT_EQ(mine, family);
  EXPECT_EQ(fnfErr, GetItemIconFamily(dir / "missing", &family, &source));
}

TEST(DesktopIcons, ClearingACustomIconTakesTheIconAndTheFlag) {
  ScratchDir dir;
  const std::string file = dir / "doc.txt";
  WriteFile(file, "words\n");
  const std::string mine = std::string("icns\0\0\1\x10ICN#\0\0\1\x08", 16) + Repeat(256, '\x5A');
  auto flagged = [&] {
    FSRef ref;
    FSCatalogInfo info{};
    EXPECT_EQ(noErr, FSPathMakeRef(reinterpret_cast<const UInt8*>(file.c_str()), &ref, nullptr));
    EXPECT_EQ(noErr, FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr));
    return (info.finderInfo[8] & (kHasCustomIcon >> 8)) != 0;
  };
  EXPECT_EQ(noErr, ClearItemCustomIcon(file));  // no fork: nothing to take
  EXPECT_FALSE(flagged());
  ASSERT_EQ(noErr, SetItemCustomIcon(file, mine));
  EXPECT_TRUE(flagged());
  EXPECT_EQ(noErr, ClearItemCustomIcon(file));
  std::string back;
  EXPECT_EQ(resNotFound, GetItemCustomIcon(file, &back));
  EXPECT_FALSE(flagged());
  EXPECT_EQ(noErr, ClearItemCustomIcon(file));  // nothing left to clear
  EXPECT_EQ(fnfErr, ClearItemCustomIcon(dir / "missing"));
}

TEST(DesktopIcons, ThemeIndexOrder) {
  const std::string index =
      "[Icon Theme]\nName=T\nDirectories=16x16/mimetypes,scalable/mimetypes,48x48/places,32x32/places,"
      "24x24/apps,32x32@2/places,../32x32/x,8x16/odd,32x32/mimetypes\r\n\n[16x16/mimetypes]\nSize=16\n";
  EXPECT_EQ((std::vector<std::string>{"32x32/places", "32x32/mimetypes", "48x48/places", "24x24/apps",
                                      "16x16/mimetypes"}),
            ThemeDirectoriesOfIndex(index, 32));
  EXPECT_EQ((std::vector<std::string>{"16x16/mimetypes", "24x24/apps", "32x32/places", "32x32/mimetypes",
                                      "48x48/places"}),
            ThemeDirectoriesOfIndex(index, 16));
  EXPECT_TRUE(ThemeDirectoriesOfIndex("Directories=32x32/a", 32).empty());  // not at a line start
}

TEST(DesktopIcons, ThemePNGsAreBoundedBeforeDecoding) {
  const std::string png(reinterpret_cast<const char*>(kOnePixelPNG), sizeof kOnePixelPNG);
  IconImage image;
  ASSERT_TRUE(DecodeThemePNG(png, 32, &image));
  ASSERT_EQ(32 * 32 * 4u, image.rgba.size());
  EXPECT_EQ(0xFF, image.rgba[0]);  // red, opaque, scaled up
  EXPECT_EQ(0x00, image.rgba[1]);
  EXPECT_EQ(0xFF, image.rgba[3]);
  // The same PNG with a header claiming 5000 x 1 pixels is refused unread.
  std::string big = png;
  big[18] = char(0x13);
  big[19] = char(0x88);
  EXPECT_FALSE(DecodeThemePNG(big, 32, &image));
  EXPECT_FALSE(DecodeThemePNG(png.substr(0, 40), 32, &image));
  EXPECT_FALSE(DecodeThemePNG("GIF89a", 32, &image));
}

TEST(DesktopIcons, BuiltInIconsAreDrawn) {
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder);
    IconImage image;
    BuiltInIconImage(folder, 32, &image);
    ASSERT_EQ(32 * 32 * 4u, image.rgba.size());
    size_t opaque = 0;
    for (size_t i = 3; i < image.rgba.size(); i += 4) opaque += image.rgba[i] == 0xFF;
    EXPECT_GT(opaque, 200u);
    EXPECT_LT(opaque, 1024u);
  }
}

// A theme whose 100 directories each hold a symbolic link to one PNG that
// fails only when decoded: it is decoded once, not once a directory and
// request, until the file changes.
TEST(DesktopIcons, AThemePNGThatFailedIsNotDecodedAgainUntilItChanges) {
  ScratchDir dir;
  const std::string png = dir / "icon.png", root = dir / "theme";
  WriteFile(png, UndecodablePNG());
  IconImage image;
  ASSERT_FALSE(DecodeThemePNG(UndecodablePNG(), 32, &image));
  ThemeRoot theme{root, {}};
  ASSERT_EQ(0, ::mkdir(root.c_str(), 0755));
  ASSERT_EQ(0, ::mkdir((root + "/32x32").c_str(), 0755));
  for (int i = 0; i < 100; ++i) {
    theme.directories.push_back("32x32/d" + std::to_string(i));
    ASSERT_EQ(0, ::mkdir((root + "/" + theme.directories.back()).c_str(), 0755));
    ASSERT_EQ(0, ::symlink(png.c_str(), (root + "/" + theme.directories.back() + "/text-plain.png").c_str()));
  }
  const unsigned long before = ThemePNGDecodeCount();
  for (int request = 1; request <= 2; ++request) {
    SCOPED_TRACE(request);
    EXPECT_EQ(resNotFound, LookUpThemeIcon({"text-plain"}, {theme}, 32, &image));
  }
  EXPECT_EQ(1u, ThemePNGDecodeCount() - before);

  // A sound PNG put in its place is a new file: it is tried, and found.
  const std::string replacement = dir / "new.png";
  WriteFile(replacement, std::string(reinterpret_cast<const char*>(kOnePixelPNG), sizeof kOnePixelPNG));
  ASSERT_EQ(0, std::rename(replacement.c_str(), png.c_str()));
  const unsigned long third = ThemePNGDecodeCount();
  EXPECT_EQ(noErr, LookUpThemeIcon({"text-plain"}, {theme}, 32, &image));
  EXPECT_EQ(1u, ThemePNGDecodeCount() - third);
  EXPECT_EQ(32, image.size);
}

// An index of 5,000 directories, the first 16 of which hold a PNG of their
// own that fails when decoded: one lookup looks for no more than 4,096
// files and decodes no more than 8; the next decodes the 8 others, and
// then none is decoded again.
TEST(DesktopIcons, OneLookupTriesABoundedNumberOfThemeFiles) {
  namespace sys = macplatform::sys;
  ScratchDir dir;
  ThemeRoot theme{dir / "theme", {}};
  ASSERT_EQ(0, ::mkdir(theme.root.c_str(), 0755));
  ASSERT_EQ(0, ::mkdir((theme.root + "/32x32").c_str(), 0755));
  for (int i = 0; i < 5000; ++i) {
    theme.directories.push_back("32x32/d" + std::to_string(i));
    if (i >= 16) continue;
    ASSERT_EQ(0, ::mkdir((theme.root + "/" + theme.directories.back()).c_str(), 0755));
    WriteFile(theme.root + "/" + theme.directories.back() + "/text-plain.png", UndecodablePNG());
  }
  const unsigned long expectedDecodes[] = {8, 8, 0};
  for (unsigned long expected : expectedDecodes) {
    SCOPED_TRACE(expected);
    const unsigned long decodes = ThemePNGDecodeCount();
    const unsigned long looks = sys::CallCount(sys::Call::Stat) + sys::CallCount(sys::Call::Open);
    IconImage image;
    EXPECT_EQ(resNotFound, LookUpThemeIcon({"text-plain"}, {theme}, 32, &image));
    EXPECT_EQ(expected, ThemePNGDecodeCount() - decodes);
    EXPECT_LE(sys::CallCount(sys::Call::Stat) + sys::CallCount(sys::Call::Open) - looks, 4096u + 8u);
  }
}

}  // namespace
