// Tests of the Trash: moving items in as the freedesktop layout and GLib
// keep them (information files, numbered names, the side file, a volume's
// own Trash), and emptying it as an ordinary user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/core/MacErrors.h"
#include "platform/core/SysCalls.h"
#include "platform/files/Trash.h"
#include "platform/files/tests/DataHome.h"
#include "testing/TestSupport.h"

namespace {

namespace files = macplatform::files;
namespace sys = macplatform::sys;
using tw::test::ReadFile;
using tw::test::WriteFile;

constexpr uid_t kOwner = 4242;  // the ordinary user who empties the Trash
// A user the password database knows, for the session bus gio needs.
constexpr uid_t kNobody = 65534;

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    names.push_back(it->path().lexically_relative(dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// "Path=" of an information file.
std::string PathLine(const std::string& info) {
  const std::string text = ReadFile(info);
  const size_t at = text.find("\nPath=");
  if (text.rfind("[Trash Info]\n", 0) != 0 || at == std::string::npos) return "<not an information file>";
  return text.substr(at + 6, text.find('\n', at + 6) - at - 6);
}

class Trash : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = scratch_ / "src";
    trash_ = scratch_ / "data/Trash";
    std::filesystem::create_directories(src_);
    // The expected paths below are the scratch path with a plain suffix.
    ASSERT_TRUE(std::regex_match(scratch_.path(), std::regex("[A-Za-z0-9/._-]+"))) << scratch_.path();
  }
  tw::test::ScratchDir scratch_;
  std::string src_, trash_;
  DataHome data_{scratch_ / "data"};
};

// Each item trashed gets its information file, "Path=" percent-encoded as
// GLib writes it, and a name the Trash holds already is numbered as GLib
// numbers it: before the first dot, or after a name without one. The
// expected names and encodings are what `gio trash` made of the same names.
TEST_F(Trash, ItemsGetInformationFilesAndNumberedNamesAsGLibGivesThem) {
  const struct {
    std::string name;
    bool folder;
    std::string encoded;               // the name in "Path="
    std::vector<std::string> trashed;  // names in files/ after four of them
  } rows[] = {
      {"dup.txt", false, "dup.txt", {"dup.txt", "dup.2.txt", "dup.3.txt", "dup.4.txt"}},
      {"noext", false, "noext", {"noext", "noext.2", "noext.3", "noext.4"}},
      {".hid", false, ".hid", {".hid", ".2.hid", ".3.hid", ".4.hid"}},
      {"a b%c.tar.gz", false, "a%20b%25c.tar.gz",
       {"a b%c.tar.gz", "a b%c.2.tar.gz", "a b%c.3.tar.gz", "a b%c.4.tar.gz"}},
      {"d.dir", true, "d.dir", {"d.dir", "d.2.dir", "d.3.dir", "d.4.dir"}},
      {"x!$&'()*+,;=:@~[]#?\xC3\xA9\nnl", false, "x%21%24%26%27%28%29%2A%2B%2C%3B%3D%3A%40~%5B%5D%23%3F%C3%A9%0Anl",
       {"x!$&'()*+,;=:@~[]#?\xC3\xA9\nnl", "x!$&'()*+,;=:@~[]#?\xC3\xA9\nnl.2", "x!$&'()*+,;=:@~[]#?\xC3\xA9\nnl.3",
        "x!$&'()*+,;=:@~[]#?\xC3\xA9\nnl.4"}},
      // Names too long for "NAME.trashinfo" (and "._NAME.trashinfo") within
      // 255 bytes lose the end of their stem, never a character's half.
      {std::string(250, 'L') + ".txt", false, std::string(250, 'L') + ".txt",
       {std::string(239, 'L') + ".txt", std::string(237, 'L') + ".2.txt", std::string(237, 'L') + ".3.txt",
        std::string(237, 'L') + ".4.txt"}},
      {Repeat("\xE3\x81\x82", 85), false, Repeat("%E3%81%82", 85),
       {Repeat("\xE3\x81\x82", 81), Repeat("\xE3\x81\x82", 80) + ".2", Repeat("\xE3\x81\x82", 80) + ".3",
        Repeat("\xE3\x81\x82", 80) + ".4"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (size_t i = 0; i < row.trashed.size(); ++i) {
      const std::string item = src_ + "/" + row.name;
      if (row.folder) {
        std::filesystem::create_directories(item + "/inside");
      } else {
        WriteFile(item, std::to_string(i));
      }
      std::string trashed;
      ASSERT_EQ(files::TrashItem(item, &trashed), noErr);
      EXPECT_EQ(trashed, trash_ + "/files/" + row.trashed[i]);
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(item)));
      if (!row.folder) {
        EXPECT_EQ(ReadFile(trashed), std::to_string(i));
      }
      const std::string info = trash_ + "/info/" + row.trashed[i] + ".trashinfo";
      EXPECT_EQ(PathLine(info), src_ + "/" + row.encoded);
      struct stat st;
      ASSERT_EQ(::stat(info.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
  }
  EXPECT_TRUE(Tree(src_).empty());
}

// "DeletionDate=" is the local time of the deletion, to the second.
TEST_F(Trash, TheDeletionDateIsLocalTime) {
  const char* old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("TZ", "XYZ-5:30", 1);  // five and a half hours east of UTC
  ::tzset();
  const auto format = [](std::time_t t) {
    struct tm local {};
    char text[32];
    ::localtime_r(&t, &local);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string(text);
  };
  WriteFile(src_ + "/f", "f");
  const std::time_t before = std::time(nullptr);
  const OSErr err = files::TrashItem(src_ + "/f", nullptr);
  const std::time_t after = std::time(nullptr);
  const std::string first = format(before), last = format(after);
  if (old != nullptr) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
  ASSERT_EQ(err, noErr);
  const std::string text = ReadFile(trash_ + "/info/f.trashinfo");
  std::smatch date;
  ASSERT_TRUE(std::regex_search(text, date, std::regex("\nDeletionDate=([0-9T:-]+)\n")));
  EXPECT_TRUE(date[1] == first || date[1] == last) << date[1] << " vs " << first;
}

// The information file is made first: when it cannot be written the item
// does not move, and when the item cannot move the information file (and
// the side file's) is removed again and the side file put back.
TEST_F(Trash, AMoveThatFailsLeavesNoInformationFile) {
  const struct {
    const char* what;
    sys::Call call;
    int error;
    unsigned after;
    bool side;
    OSErr want;
  } rows[] = {
      {"the information file cannot be written", sys::Call::Write, ENOSPC, 0, false, dskFulErr},
      {"the item cannot move", sys::Call::Renameat2, EACCES, 0, false, afpAccessDenied},
      {"the item cannot move after its side file", sys::Call::Renameat2, EACCES, 1, true, afpAccessDenied},
      {"the side file cannot move", sys::Call::Renameat2, EACCES, 0, true, afpAccessDenied},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFile(src_ + "/item.txt", "item");
    if (row.side) WriteFile(src_ + "/._item.txt", "side");
    const std::vector<std::string> before = Tree(src_);
    sys::FailCall(row.call, row.error, row.after);
    const OSErr err = files::TrashItem(src_ + "/item.txt", nullptr);
    sys::ClearFaults();
    EXPECT_EQ(err, row.want);
    EXPECT_EQ(Tree(src_), before);
    EXPECT_EQ(Tree(trash_), (std::vector<std::string>{"files", "info"}));
    std::filesystem::remove_all(src_);
    std::filesystem::create_directories(src_);
  }
}

// The side file "._NAME" goes with its item, under the item's name in the
// Trash, with an information file of its own that puts it back beside the
// item; a clash numbers both alike.
TEST_F(Trash, TheSideFileGoesWithItsItem) {
  for (const char* content : {"first", "second"}) {
    WriteFile(src_ + "/a.txt", content);
    WriteFile(src_ + "/._a.txt", std::string("side of ") + content);
    ASSERT_EQ(files::TrashItem(src_ + "/a.txt", nullptr), noErr);
  }
  EXPECT_TRUE(Tree(src_).empty());
  EXPECT_EQ(Tree(trash_ + "/files"), (std::vector<std::string>{"._a.2.txt", "._a.txt", "a.2.txt", "a.txt"}));
  EXPECT_EQ(ReadFile(trash_ + "/files/._a.2.txt"), "side of second");
  EXPECT_EQ(ReadFile(trash_ + "/files/a.2.txt"), "second");
  EXPECT_EQ(PathLine(trash_ + "/info/a.2.txt.trashinfo"), src_ + "/a.txt");
  EXPECT_EQ(PathLine(trash_ + "/info/._a.2.txt.trashinfo"), src_ + "/._a.txt");
  EXPECT_EQ(PathLine(trash_ + "/info/._a.txt.trashinfo"), src_ + "/._a.txt");
}

// The Trash and what is in it are not trashed.
TEST_F(Trash, TheTrashItselfIsNotTrashed) {
  WriteFile(src_ + "/f", "f");
  ASSERT_EQ(files::TrashItem(src_ + "/f", nullptr), noErr);
  EXPECT_EQ(files::TrashItem(trash_ + "/files/f", nullptr), paramErr);
  EXPECT_EQ(files::TrashItem(trash_, nullptr), paramErr);
  EXPECT_EQ(files::TrashItem(scratch_ / "data", nullptr), paramErr);
  EXPECT_EQ(ReadFile(trash_ + "/files/f"), "f");
}

// An item on another file system goes to that file system's own Trash, by
// a rename (the same inode), with "Path=" relative to the volume's top: the
// shared $TOP/.Trash/$UID when $TOP/.Trash is a sticky folder and not a
// link, else $TOP/.Trash-$UID. The user's Trash is not touched.
TEST_F(Trash, AnItemOnAnotherVolumeGoesToThatVolumesTrash) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a volume";
  const struct {
    const char* what;
    const char* prepare;  // what the volume holds before: a shell command run in it
    const char* trash;    // the Trash used, under the volume's top
  } rows[] = {
      {"no shared Trash", "true", ".Trash-0"},
      {"a shared sticky Trash", "mkdir -m 1777 .Trash", ".Trash/0"},
      {"a shared Trash without the sticky bit", "mkdir -m 0777 .Trash", ".Trash-0"},
      {"a shared Trash that is a link", "mkdir -m 1777 elsewhere && ln -s elsewhere .Trash", ".Trash-0"},
      {"a user's folder in it that is a link",
       "mkdir -m 1777 .Trash elsewhere && ln -s ../elsewhere .Trash/0", ".Trash-0"},
      {"a user's folder in it that is another user's",
       "mkdir -m 1777 .Trash && mkdir .Trash/0 && chown 65534 .Trash/0", ".Trash-0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    tw::test::ScratchDir dir;
    const std::string vol = dir / "vol";
    std::filesystem::create_directories(vol);
    const std::string report = tw::test::InChild([&] {
      if (::unshare(CLONE_NEWNS) != 0) return std::string("SKIP unshare: ") + std::strerror(errno);
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", vol.c_str(), "tmpfs", 0, "size=1m") != 0)
        return std::string("SKIP mount: ") + std::strerror(errno);
      std::string r;
      if (tw::test::Run({"/bin/sh", "-c", std::string("cd '") + vol + "' && " + row.prepare}) != 0)
        return std::string("the volume could not be prepared");
      std::filesystem::create_directories(vol + "/sub");
      WriteFile(vol + "/sub/f.txt", "f");
      WriteFile(vol + "/sub/._f.txt", "side");
      struct stat before, after;
      ::lstat((vol + "/sub/f.txt").c_str(), &before);
      std::string trashed;
      const OSErr err = files::TrashItem(vol + "/sub/f.txt", &trashed);
      if (err != noErr) return "trashing gave " + std::to_string(err);
      const std::string trash = vol + "/" + row.trash;
      if (trashed != trash + "/files/f.txt") r += "trashed to " + trashed + "; ";
      if (::lstat((trash + "/files/f.txt").c_str(), &after) != 0 || after.st_ino != before.st_ino)
        r += "the item was not renamed into the volume's Trash; ";
      if (ReadFile(trash + "/files/._f.txt") != "side") r += "the side file did not go with it; ";
      if (PathLine(trash + "/info/f.txt.trashinfo") != "sub/f.txt") r += "Path= is not relative to the volume; ";
      if (PathLine(trash + "/info/._f.txt.trashinfo") != "sub/._f.txt") r += "the side file's Path= is wrong; ";
      struct stat st;
      if (::lstat(trash.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 0777) != 0700 || st.st_uid != 0)
        r += "the Trash folder is not the user's own, 0700; ";
      if (std::filesystem::exists(trash_)) r += "the user's Trash was made; ";
      return r;
    });
    if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
  }
}

// Runs `body` as `user` (root kept in no id), with the Trash under `data`.
std::string AsUser(uid_t user, const std::string& data, const std::function<std::string()>& body) {
  return tw::test::InChild([&] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)
      return std::string("cannot change user: ") + std::strerror(errno);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    return body();
  });
}

// Emptying the Trash as an ordinary user: folders of the user's that are
// read-only or closed (a module cache, say) are opened up and emptied; an
// item that still cannot be removed (a folder of another user's holding a
// file) is left with its information file and named, and everything else
// goes all the same.
TEST(TrashAsAUser, EmptyingOpensTheUsersFoldersAndGoesPastWhatCannotBeRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  tw::test::ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string trash = dir / "data/Trash";
  std::filesystem::create_directories(trash + "/files/cache/mod@v1/sub");
  std::filesystem::create_directories(trash + "/files/cache/closed/inner");
  std::filesystem::create_directories(trash + "/files/b stuck/theirs");
  std::filesystem::create_directories(trash + "/info");
  WriteFile(trash + "/files/cache/mod@v1/sub/go.mod", "module x");
  WriteFile(trash + "/files/cache/closed/inner/f", "f");
  WriteFile(trash + "/files/b stuck/theirs/f", "f");
  WriteFile(trash + "/files/z plain", "z");
  for (const char* name : {"cache", "b stuck", "z plain"})
    WriteFile(trash + "/info/" + name + ".trashinfo", std::string("[Trash Info]\nPath=/x/") + name + "\n");
  ASSERT_EQ(tw::test::Run({"/bin/chown", "-R", std::to_string(kOwner), dir / "data"}), 0);
  ASSERT_EQ(::chown((trash + "/files/b stuck/theirs").c_str(), 0, 0), 0);
  ASSERT_EQ(::chown((trash + "/files/b stuck/theirs/f").c_str(), 0, 0), 0);
  for (const char* folder : {"cache/mod@v1/sub", "cache/mod@v1", "cache"})
    ASSERT_EQ(::chmod((trash + "/files/" + folder).c_str(), 0555), 0);
  ASSERT_EQ(::chmod((trash + "/files/cache/closed/inner").c_str(), 0), 0);
  ASSERT_EQ(::chmod((trash + "/files/cache/closed").c_str(), 0), 0);

  std::string problem;
  const std::string report = AsUser(kOwner, dir / "data", [&] {
    std::string words;
    const OSErr err = files::EmptyTrash(&words);
    return err == afpAccessDenied ? words : "emptying gave " + std::to_string(err) + ": " + words;
  });
  EXPECT_EQ(report, "left in the Trash: '" + trash + "/files/b stuck/theirs/f' (permissions refuse the operation)");
  EXPECT_EQ(Tree(trash), (std::vector<std::string>{"files", "files/b stuck", "files/b stuck/theirs",
                                                   "files/b stuck/theirs/f", "info", "info/b stuck.trashinfo"}));
}

// GLib's own tool and this Trash read each other's: `gio trash --list`
// names the origin of every item trashed here (its side file's too) and
// `--restore` puts it back; `gio trash --empty` removes what was trashed
// here, read-only folders included, and EmptyTrash removes what `gio
// trash` put there, as the same ordinary user.
TEST(TrashAsAUser, GLibsGioAndThisTrashKeepTheSameTrash) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  for (const char* tool : {"/usr/bin/gio", "/usr/bin/dbus-run-session", "/usr/libexec/gvfsd-trash"})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing (scripts/setup.sh installs it)";
  tw::test::ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string home = dir / "home", src = home + "/src", trash = home + "/.local/share/Trash";
  std::filesystem::create_directories(src);
  ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(src.c_str(), kNobody, kNobody), 0);
  const std::string data = home + "/.local/share";
  // `gio` as kNobody with a session bus of its own (its Trash backend runs there).
  const auto gio = [&](const std::string& args, std::string* out = nullptr) {
    return tw::test::Run({"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                          "--regid=" + std::to_string(kNobody), "--clear-groups", "/usr/bin/env", "-i",
                          "HOME=" + home, "XDG_DATA_HOME=" + data, "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8",
                          "/usr/bin/dbus-run-session", "--", "/bin/sh", "-c", "cd '" + src + "' && " + args},
                         out);
  };
  const auto readOnlyFolder = [&](const std::string& name) {
    std::filesystem::create_directories(src + "/" + name + "/sub");
    WriteFile(src + "/" + name + "/sub/f", "f");
    ::chmod((src + "/" + name + "/sub").c_str(), 0555);
  };

  EXPECT_EQ(AsUser(kNobody, data, [&] {
              std::string r;
              WriteFile(src + "/dup.txt", "one");
              WriteFile(src + "/._dup.txt", "side");
              readOnlyFolder("ro");
              if (files::TrashItem(src + "/dup.txt", nullptr) != noErr) r += "trashing dup.txt failed; ";
              WriteFile(src + "/dup.txt", "two");
              if (files::TrashItem(src + "/dup.txt", nullptr) != noErr) r += "trashing dup.txt again failed; ";
              if (files::TrashItem(src + "/ro", nullptr) != noErr) r += "trashing ro failed; ";
              return r;
            }),
            "");
  std::string list;
  ASSERT_EQ(gio("gio trash --list", &list), 0);
  EXPECT_EQ(SortedLines(list), "trash:///._dup.txt\t" + src + "/._dup.txt\n" + "trash:///dup.2.txt\t" + src + "/dup.txt\n" +
                      "trash:///dup.txt\t" + src + "/dup.txt\n" + "trash:///ro\t" + src + "/ro\n");
  ASSERT_EQ(gio("gio trash --restore trash:///dup.2.txt"), 0);
  EXPECT_EQ(ReadFile(src + "/dup.txt"), "two");
  ASSERT_EQ(gio("gio trash --restore trash:///._dup.txt"), 0);
  EXPECT_EQ(ReadFile(src + "/._dup.txt"), "side");
  ASSERT_EQ(gio("gio trash --empty"), 0);
  EXPECT_EQ(Tree(trash + "/files"), std::vector<std::string>{});
  EXPECT_EQ(Tree(trash + "/info"), std::vector<std::string>{});

  // The other way round: gio trashes, EmptyTrash empties.
  EXPECT_EQ(AsUser(kNobody, data, [&] {
              readOnlyFolder("ro2");
              return std::string();
            }),
            "");
  ASSERT_EQ(gio("gio trash ro2 dup.txt ._dup.txt"), 0);
  EXPECT_EQ(Tree(trash + "/files"),
            (std::vector<std::string>{"._dup.txt", "dup.txt", "ro2", "ro2/sub", "ro2/sub/f"}));
  EXPECT_EQ(AsUser(kNobody, data, [&] {
              std::string words;
              const OSErr err = files::EmptyTrash(&words);
              return err == noErr ? words : "EmptyTrash gave " + std::to_string(err) + ": " + words;
            }),
            "");
  EXPECT_EQ(Tree(trash + "/files"), std::vector<std::string>{});
  EXPECT_EQ(Tree(trash + "/info"), std::vector<std::string>{});
}

}  // namespace
