// macctl context-menu install|remove: the per-user entries go in beside the
// user's own, a second run changes nothing, a damaged uca.xml is set aside,
// and remove takes out exactly what install put in.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "testing/TestSupport.h"
#include "tools/macctl/tests/FileManagerWays.h"

namespace {

std::string Macctl() { return tw::test::BinPath("macctl"); }

// A user's uca.xml as Thunar writes it, with one action of their own.
const char kUserFile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<actions>\n"
    "<action>\n"
    "\t<icon>edit-find</icon>\n"
    "\t<name>Find &amp; replace</name>\n"
    "\t<unique-id>1700000000-1</unique-id>\n"
    "\t<command>mine %F</command>\n"
    "\t<patterns>*</patterns>\n"
    "\t<text-files/>\n"
    "</action>\n"
    "</actions>\n";

struct stat StatOf(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Ids(const std::string& text) {
  std::vector<std::string> ids;
  const fmtest::ThunarFile file = fmtest::ReadThunarFile(text);
  EXPECT_TRUE(file.ok) << file.error;
  for (const fmtest::ThunarAction& a : file.actions) ids.push_back(a.uniqueId);
  return ids;
}

const std::vector<std::string> kOurIds = {"tintwell-label-0", "tintwell-label-6", "tintwell-label-7",
                                          "tintwell-label-5", "tintwell-label-2", "tintwell-label-4",
                                          "tintwell-label-3", "tintwell-label-1"};

class ContextMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = env_.root() + "/data";
    system_ = env_.root() + "/xdg";
    thunar_ = env_.config() + "/Thunar";
    uca_ = thunar_ + "/uca.xml";
    scripts_ = data_ + "/nautilus/scripts/Label";
    for (const std::string& dir : {data_, system_, env_.config(), thunar_}) ::mkdir(dir.c_str(), 0755);
  }

  int Macctl(const std::string& verb, std::string* out = nullptr, std::string* err = nullptr) {
    std::string o, e;
    const int status = tw::test::Run({::Macctl(), "context-menu", verb}, &o, &e, 60,
                                     {{"XDG_DATA_HOME", data_}, {"XDG_CONFIG_DIRS", system_}});
    if (out != nullptr) *out = o;
    if (err != nullptr) *err = e;
    return status;
  }

  tw::test::PrivateEnvironment env_;
  std::string data_, system_, thunar_, uca_, scripts_;
};

// The user's own action is kept byte for byte, ours follow it in the
// Finder's menu order, and a second install writes nothing: the same bytes,
// the same file. Remove gives back the user's file as it was.
TEST_F(ContextMenu, ThunarMergeKeepsTheUsersActionsAndIsIdempotent) {
  tw::test::WriteFile(uca_, kUserFile);
  ASSERT_EQ(::chmod(uca_.c_str(), 0640), 0);
  std::string out, err;
  ASSERT_EQ(Macctl("install", &out, &err), 0) << err;
  EXPECT_NE(out.find("installed: " + uca_ + "\n"), std::string::npos) << out;
  const std::string merged = tw::test::ReadFile(uca_);
  EXPECT_EQ(merged.rfind(std::string(kUserFile).substr(0, std::string(kUserFile).size() - 11), 0), 0u) << merged;
  std::vector<std::string> want = {"1700000000-1"};
  want.insert(want.end(), kOurIds.begin(), kOurIds.end());
  EXPECT_EQ(Ids(merged), want);
  EXPECT_EQ(StatOf(uca_).st_mode & 07777, 0640u);

  const struct stat before = StatOf(uca_);
  ASSERT_EQ(Macctl("install", &out, &err), 0) << err;
  EXPECT_NE(out.find("unchanged: " + uca_ + "\n"), std::string::npos) << out;
  const struct stat after = StatOf(uca_);
  EXPECT_EQ(tw::test::ReadFile(uca_), merged);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

  ASSERT_EQ(Macctl("remove", &out, &err), 0) << err;
  EXPECT_EQ(tw::test::ReadFile(uca_), kUserFile);
  EXPECT_EQ(Names(thunar_), std::vector<std::string>{"uca.xml"});
}

// A user without a uca.xml gets the system's actions too, as Thunar showed
// them before; one whose uca.xml is a link keeps the link.
TEST_F(ContextMenu, ThunarFileIsMadeFromTheSystemsOrFollowedThroughALink) {
  ::mkdir((system_ + "/Thunar").c_str(), 0755);
  tw::test::WriteFile(system_ + "/Thunar/uca.xml",
                      "<?xml version=\"1.0\"?>\n<!DOCTYPE actions [ <!ELEMENT actions (action)+> ]>\n<actions>\n"
                      "  <action><name>Open Terminal Here</name><unique-id>system-1</unique-id></action>\n"
                      "</actions>\n");
  ASSERT_EQ(Macctl("install"), 0);
  std::vector<std::string> want = {"system-1"};
  want.insert(want.end(), kOurIds.begin(), kOurIds.end());
  EXPECT_EQ(Ids(tw::test::ReadFile(uca_)), want);

  const std::string dotfiles = env_.root() + "/dotfiles-uca.xml";
  tw::test::WriteFile(dotfiles, kUserFile);
  ASSERT_EQ(::unlink(uca_.c_str()), 0);
  ASSERT_EQ(::symlink(dotfiles.c_str(), uca_.c_str()), 0);
  ASSERT_EQ(Macctl("install"), 0);
  EXPECT_TRUE(S_ISLNK(StatOf(uca_).st_mode));
  want[0] = "1700000000-1";
  EXPECT_EQ(Ids(tw::test::ReadFile(dotfiles)), want);
}

// A uca.xml that does not parse is kept aside, whole, under a new name, and
// a new one holds our actions; remove leaves a damaged file alone.
TEST_F(ContextMenu, DamagedThunarFileIsSetAsideNotLost) {
  const std::string damaged = "<actions>\n<action><name>Mine</name>\n</actions>\n";
  tw::test::WriteFile(uca_, damaged);
  std::string out, err;
  EXPECT_EQ(Macctl("remove", &out, &err), 1);
  EXPECT_NE(err.find(uca_ + " does not parse (line 3, column 1: </actions> closes <action>)"), std::string::npos)
      << err;
  EXPECT_EQ(tw::test::ReadFile(uca_), damaged);

  ASSERT_EQ(Macctl("install", &out, &err), 0) << err;
  EXPECT_NE(err.find("line 3, column 1: </actions> closes <action>"), std::string::npos) << err;
  const std::vector<std::string> names = Names(thunar_);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "uca.xml");
  EXPECT_EQ(names[1].rfind("uca.xml.corrupt-", 0), 0u) << names[1];
  EXPECT_EQ(tw::test::ReadFile(thunar_ + "/" + names[1]), damaged);
  EXPECT_EQ(Ids(tw::test::ReadFile(uca_)), kOurIds);
}

// One executable script a label in the submenu folder Label; a user's own
// script of the same name, and their other scripts there, are never touched.
TEST_F(ContextMenu, NautilusScriptsBesideTheUsersOwn) {
  ASSERT_EQ(tw::test::Run({"/bin/mkdir", "-p", scripts_}), 0);
  const std::string mine = "#!/bin/sh\necho my own red\n";
  tw::test::WriteFile(scripts_ + "/Red", mine);
  tw::test::WriteFile(scripts_ + "/Other", mine);
  std::string out, err;
  ASSERT_EQ(Macctl("install", &out, &err), 0) << err;
  EXPECT_NE(err.find(scripts_ + "/Red is not ours: left as it is"), std::string::npos) << err;
  EXPECT_EQ(Names(scripts_), (std::vector<std::string>{"Blue", "Gray", "Green", "None", "Orange", "Other", "Purple",
                                                       "Red", "Yellow"}));
  EXPECT_EQ(tw::test::ReadFile(scripts_ + "/Red"), mine);
  const std::string orange = tw::test::ReadFile(scripts_ + "/Orange");
  EXPECT_EQ(orange.rfind("#!/bin/sh\n", 0), 0u);
  EXPECT_NE(orange.find("exec " + ::Macctl() + " label-action --nautilus 7 -- \"$@\"\n"), std::string::npos)
      << orange;
  EXPECT_EQ(StatOf(scripts_ + "/Orange").st_mode & 0777, 0755u);

  const struct stat before = StatOf(scripts_ + "/Orange");
  ASSERT_EQ(Macctl("install", &out, &err), 0) << err;
  EXPECT_EQ(StatOf(scripts_ + "/Orange").st_ino, before.st_ino);
  EXPECT_EQ(StatOf(scripts_ + "/Orange").st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  ASSERT_EQ(Macctl("remove", &out, &err), 0) << err;
  EXPECT_EQ(Names(scripts_), (std::vector<std::string>{"Other", "Red"}));
  ASSERT_EQ(::unlink((scripts_ + "/Other").c_str()), 0);
  ASSERT_EQ(::unlink((scripts_ + "/Red").c_str()), 0);
  ASSERT_EQ(Macctl("install"), 0);
  ASSERT_EQ(Macctl("remove"), 0);
  EXPECT_NE(::access(scripts_.c_str(), F_OK), 0) << "the emptied submenu folder is left";
}

}  // namespace
