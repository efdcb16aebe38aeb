// GvfsSyncTest.cpp — `macctl gvfs-sync` on a tree whose labels arrived in
// every form of Finder information (as from a Mac over Samba, from rsync,
// from another tool), read back with `gio info` from gvfsd-metadata on the
// test's own session bus: each labelled item gets its highlight and emblem,
// a highlight set by hand is kept, a symbolic link is not followed.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/FinderInfoForms.h"
#include "testing/TestSupport.h"

namespace {

namespace files = macplatform::files;
using files::FinderInfoForm;

std::string GioMetadata(const std::string& path) {
  std::string out;
  if (tw::test::Run({"/usr/bin/gio", "info", "-a", "metadata::*", path}, &out) != 0) return "?";
  std::vector<std::string> keys;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("  metadata::", 0) == 0) keys.push_back(line.substr(12));
  std::sort(keys.begin(), keys.end());
  std::string text;
  for (const std::string& key : keys) text += key + "\n";
  return text;
}

// Finder information with `label` in bits 1 to 3 of byte 9, in `form`.
void Label(const std::string& path, FinderInfoForm form, int label) {
  files::FinderInfoBytes bytes{};
  bytes[9] = static_cast<UInt8>(label << 1);
  const std::string blob = files::NewFinderInfoBlob(form, bytes, files::ItemDates{});
  if (const char* name = files::FinderInfoFormAttribute(form); name != nullptr) {
    ASSERT_EQ(::setxattr(path.c_str(), name, blob.data(), blob.size(), 0), 0) << path;
  } else {
    const std::filesystem::path p(path);
    tw::test::WriteFile((p.parent_path() / ("._" + p.filename().string())).string(), blob);
  }
}

std::string Look(const char* color, const char* emblem) {
  return std::string("emblems: [") + emblem + "]\nmacplatform-label: [background=" + color +
         ", foreground=#000000, emblem=" + emblem + "]\nthunar-highlight-color-background: " + color +
         "\nthunar-highlight-color-foreground: #000000\n";
}

TEST(MacctlGvfsSync, BringsATreeInStepWithItsLabelsInEveryForm) {
  for (const char* tool : {"/usr/bin/gio", "/usr/libexec/gvfsd", "/usr/libexec/gvfsd-metadata"})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing (scripts/setup.sh installs it)";
  tw::test::PrivateEnvironment env;
  ASSERT_TRUE(env.StartSessionBusWithGVfs());
  const std::string tree = env.root() + "/tree";
  std::filesystem::create_directories(tree + "/sub/deeper");
  for (const char* name : {"finderinfo", "appledouble", "netatalk", "stream", "sub/plain", "sub/deeper/hand", "sub/ours"})
    tw::test::WriteFile(tree + "/" + name, name);
  if (::setxattr((tree + "/finderinfo").c_str(), "user.tw.probe", "x", 1, 0) != 0)
    GTEST_SKIP() << "no user attributes here";
  Label(tree + "/finderinfo", FinderInfoForm::kFinderInfo, 6);
  Label(tree + "/appledouble", FinderInfoForm::kAppleDouble, 4);
  Label(tree + "/netatalk", FinderInfoForm::kNetatalk, 2);
  Label(tree + "/stream", FinderInfoForm::kStream, 7);
  Label(tree + "/sub", FinderInfoForm::kFinderInfo, 5);
  Label(tree + "/sub/deeper/hand", FinderInfoForm::kFinderInfo, 6);
  ASSERT_EQ(tw::test::Run({"/usr/bin/gio", "set", tree + "/sub/deeper/hand",
                           "metadata::thunar-highlight-color-background", "#123456"}),
            0);
  // Once labelled Red by us, since cleared by another tool.
  ASSERT_EQ(tw::test::Run({tw::test::BinPath("macctl"), "label", "--set", "6", tree + "/sub/ours"}), 0);
  ASSERT_EQ(GioMetadata(tree + "/sub/ours"), Look("#fc6559", "tintwell-label-6"));
  Label(tree + "/sub/ours", FinderInfoForm::kFinderInfo, 0);
  // A link to a labelled file outside: not followed, and given nothing.
  const std::string outside = env.root() + "/outside";
  tw::test::WriteFile(outside, "o");
  Label(outside, FinderInfoForm::kFinderInfo, 6);
  ASSERT_EQ(::symlink(outside.c_str(), (tree + "/link").c_str()), 0);

  std::string out, err;
  ASSERT_EQ(tw::test::Run({tw::test::BinPath("macctl"), "gvfs-sync", tree}, &out, &err), 0) << err;
  EXPECT_EQ(err, "");  // not a terminal: no running count
  // The tree, sub, deeper and the seven files.
  EXPECT_EQ(out, "10 items, 7 changed, 0 failed\n");

  EXPECT_EQ(GioMetadata(tree + "/finderinfo"), Look("#fc6559", "tintwell-label-6"));
  EXPECT_EQ(GioMetadata(tree + "/appledouble"), Look("#62a5f9", "tintwell-label-4"));
  EXPECT_EQ(GioMetadata(tree + "/netatalk"), Look("#b3d955", "tintwell-label-2"));
  EXPECT_EQ(GioMetadata(tree + "/stream"), Look("#f7a245", "tintwell-label-7"));
  EXPECT_EQ(GioMetadata(tree + "/sub"), Look("#f9d649", "tintwell-label-5"));
  EXPECT_EQ(GioMetadata(tree + "/sub/plain"), "");
  EXPECT_EQ(GioMetadata(tree + "/sub/ours"), "");
  EXPECT_EQ(GioMetadata(tree + "/sub/deeper/hand"),
            "emblems: [tintwell-label-6]\nmacplatform-label: [emblem=tintwell-label-6]\n"
            "thunar-highlight-color-background: #123456\n");
  EXPECT_EQ(GioMetadata(tree + "/link"), "");
  EXPECT_EQ(GioMetadata(outside), "");
  EXPECT_EQ(GioMetadata(tree + "/._appledouble"), "");

  // Run again: nothing left to change.
  ASSERT_EQ(tw::test::Run({tw::test::BinPath("macctl"), "gvfs-sync", tree}, &out, &err), 0) << err;
  EXPECT_EQ(out, "10 items, 0 changed, 0 failed\n");
}

TEST(MacctlGvfsSync, WithoutAServiceSaysSo) {
  tw::test::PrivateEnvironment env;  // its bus address leads nowhere
  std::string out, err;
  EXPECT_EQ(tw::test::Run({tw::test::BinPath("macctl"), "gvfs-sync", env.root()}, &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "macctl gvfs-sync: no GVfs metadata service is reachable on the session bus\n");
}

}  // namespace
