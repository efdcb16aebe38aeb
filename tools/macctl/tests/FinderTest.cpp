// `macctl finder` against a finderd started by the test.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/RuntimeDir.h"
#include "platform/preferences/CFPreferences.h"
#include "testing/FinderdTestSupport.h"

namespace {

using finderd_test::AliasDescOfPath;
using finderd_test::Desc;
using finderd_test::RunningFinder;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int Macctl(std::vector<std::string> args, std::string* out, std::string* err) {
  args.insert(args.begin(), "macctl");
  return tw::test::Run(args, out, err);
}

class MacctlFinder : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = env_.root() + "/work";
    std::filesystem::create_directories(work_ + "/c");
    tw::test::WriteFile(work_ + "/a", "a");
    tw::test::WriteFile(work_ + "/b", "b");
  }
  std::string Path(const char* name) const { return work_ + "/" + name; }

  tw::test::PrivateEnvironment env_;
  std::string work_;
};

TEST_F(MacctlFinder, SelectThenSelectionKeepsTheOrder) {
  RunningFinder finder;
  ASSERT_TRUE(finder.ok()) << finder.child().Stderr();
  std::string out, err;
  ASSERT_EQ(Macctl({"finder", "select", Path("c"), Path("a"), Path("b")}, &out, &err), 0) << err;
  EXPECT_EQ(out, "");
  ASSERT_EQ(Macctl({"finder", "selection"}, &out, &err), 0) << err;
  EXPECT_EQ(Lines(out), (std::vector<std::string>{Path("c"), Path("a"), Path("b")}));

  // Relative paths are taken from the current folder.
  ASSERT_EQ(tw::test::Run({"/bin/sh", "-c", "cd '" + work_ + "' && \"$0\" finder select b a",
                           tw::test::BinPath("macctl")},
                          &out, &err),
            0)
      << err;
  ASSERT_EQ(Macctl({"finder", "selection"}, &out, &err), 0) << err;
  EXPECT_EQ(Lines(out), (std::vector<std::string>{Path("b"), Path("a")}));

  // No paths: the selection is cleared.
  ASSERT_EQ(Macctl({"finder", "select"}, &out, &err), 0) << err;
  ASSERT_EQ(Macctl({"finder", "selection"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "");
  EXPECT_EQ(finder.Quit(), 0);
}

// select reads its paths from a file or standard input, one a line or
// NUL-separated with -0; selection and updates print them the same way.
TEST_F(MacctlFinder, SelectReadsPathsFromAFileOrStandardInput) {
  RunningFinder finder;
  ASSERT_TRUE(finder.ok()) << finder.child().Stderr();
  tw::test::WriteFile(work_ + "/line\nbreak", "x");
  tw::test::WriteFile(env_.root() + "/list0", Path("b") + std::string(1, '\0') + Path("line\nbreak") + '\0');
  tw::test::WriteFile(env_.root() + "/lines", Path("c") + "\n\n" + Path("a") + "\n");
  std::string out, err;
  ASSERT_EQ(Macctl({"finder", "select", "-0", "--from-file", env_.root() + "/list0"}, &out, &err), 0) << err;
  ASSERT_EQ(Macctl({"finder", "selection", "-0"}, &out, &err), 0) << err;
  EXPECT_EQ(out, Path("b") + std::string(1, '\0') + Path("line\nbreak") + '\0');
  ASSERT_EQ(tw::test::Run({"/bin/sh", "-c", "\"$0\" finder select \"$1\" - < \"$2\"", tw::test::BinPath("macctl"),
                           Path("b"), env_.root() + "/lines"},
                          &out, &err),
            0)
      << err;
  ASSERT_EQ(Macctl({"finder", "selection"}, &out, &err), 0) << err;
  EXPECT_EQ(Lines(out), (std::vector<std::string>{Path("b"), Path("c"), Path("a")}));
  // A list that cannot be read is named.
  EXPECT_EQ(Macctl({"finder", "select", "--from-file=" + env_.root() + "/missing"}, &out, &err), 1);
  EXPECT_EQ(err, "macctl finder: " + env_.root() + "/missing: no such file or folder (-43)\n");
  EXPECT_EQ(Macctl({"finder", "select", "--from-file"}, &out, &err), 2);

  // Many items from find -print0, in one request (10,000 here, so that a
  // sanitizer build answers within the request's time-out too).
  const std::string many = env_.root() + "/many";
  ASSERT_EQ(tw::test::Run({"/bin/sh", "-c",
                           "mkdir \"$0\" && cd \"$0\" && seq 1 10000 | xargs touch", many}),
            0);
  ASSERT_EQ(tw::test::Run({"/bin/sh", "-c", "find \"$1\" -type f -print0 | \"$0\" finder select -0 -",
                           tw::test::BinPath("macctl"), many},
                          &out, &err),
            0)
      << err;
  EXPECT_EQ(err, "");
  ASSERT_EQ(Macctl({"finder", "selection", "-0"}, &out, &err), 0) << err;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\0'), 10000);
  EXPECT_EQ(out.rfind(many + "/", 0), 0u) << out.substr(0, 200);
  EXPECT_EQ(finder.Quit(), 0);
}

TEST_F(MacctlFinder, SendShowsTheSelectionAsThreeSpecifiers) {
  RunningFinder finder;
  ASSERT_TRUE(finder.ok());
  std::string out, err;
  ASSERT_EQ(Macctl({"finder", "select", Path("a"), Path("b"), Path("c")}, &out, &err), 0) << err;
  ASSERT_EQ(Macctl({"help"}, &out, &err), 0);
  if (out.find("  send ") == std::string::npos) GTEST_SKIP() << "macctl has no send command in this build";
  ASSERT_EQ(Macctl({"send", "Finder", "core", "getd",
                    "'----':obj {form:prop,want:type(prop),seld:type(sele),from:null()},rtyp:type(alis)"},
                   &out, &err),
            0)
      << err;
  size_t specifiers = 0;
  for (size_t at = out.find("obj {"); at != std::string::npos; at = out.find("obj {", at + 1)) ++specifiers;
  EXPECT_EQ(specifiers, 3u) << out;
  EXPECT_NE(out.find("[obj {"), std::string::npos) << out;
  EXPECT_NE(out.find("Macintosh HD"), std::string::npos) << out;
}

TEST_F(MacctlFinder, RefusedSelectionAndDeletedItems) {
  RunningFinder finder;
  ASSERT_TRUE(finder.ok());
  std::string out, err;
  ASSERT_EQ(Macctl({"finder", "select", Path("a"), Path("b")}, &out, &err), 0) << err;

  // A path that names nothing: nothing is sent, the selection stays.
  EXPECT_EQ(Macctl({"finder", "select", Path("a"), Path("missing")}, &out, &err), 1);
  EXPECT_NE(err.find(Path("missing")), std::string::npos) << err;
  ASSERT_EQ(Macctl({"finder", "selection"}, &out, &err), 0) << err;
  EXPECT_EQ(Lines(out), (std::vector<std::string>{Path("a"), Path("b")}));

  // An item deleted since: the others are printed, the gone one reported.
  ASSERT_EQ(::unlink(Path("a").c_str()), 0);
  EXPECT_EQ(Macctl({"finder", "selection"}, &out, &err), 1);
  EXPECT_EQ(Lines(out), (std::vector<std::string>{Path("b")}));
  EXPECT_NE(err.find("item 1 of the selection: no such file or folder (-43)"), std::string::npos) << err;
}

TEST_F(MacctlFinder, UpdatesListsAndClearsTheLog) {
  RunningFinder finder;
  ASSERT_TRUE(finder.ok());
  std::string out, err;
  ASSERT_EQ(Macctl({"finder", "updates"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "");
  tw::test::WriteFile(Path("line\nbreak"), "x");
  for (const char* name : {"b", "a", "b", "line\nbreak"}) {
    Desc alias;
    ASSERT_EQ(AliasDescOfPath(Path(name), &alias), noErr);
    AppleEvent event = {typeNull, nullptr};
    AEBuildError error;
    ProcessSerialNumber psn = finder.psn();
    ASSERT_EQ(AEBuildAppleEvent('fndr', 'fupd', typeProcessSerialNumber, &psn, sizeof psn, kAutoGenerateReturnID,
                                kAnyTransactionID, &event, &error, "'----':@", alias.get()),
              noErr);
    EXPECT_EQ(AESend(&event, nullptr, kAENoReply, kAENormalPriority, 30 * 60, nullptr, nullptr), noErr);
    AEDisposeDesc(&event);
  }
  ASSERT_EQ(Macctl({"finder", "updates"}, &out, &err), 0) << err;
  // Without -0 a path holding a newline is quoted, so it stays one line.
  EXPECT_EQ(out, Path("b") + "\n" + Path("a") + "\n" + Path("b") + "\n\"" + work_ + "/line\\nbreak\"\n");
  // With -0 a path that holds a newline can be told from two.
  const std::string nul(1, '\0');
  ASSERT_EQ(Macctl({"finder", "updates", "-0"}, &out, &err), 0) << err;
  EXPECT_EQ(out, Path("b") + nul + Path("a") + nul + Path("b") + nul + Path("line\nbreak") + nul);
  ASSERT_EQ(Macctl({"finder", "updates", "--clear"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "");
  ASSERT_EQ(Macctl({"finder", "updates"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "");
}

// A Finder whose queue of connections is full is there but busy: macctl
// waits for its time-out and says so, never that the Finder is not running.
// The queue is filled for real: the Finder is stopped, so it takes no
// connection, and connections are made until the kernel refuses one.
TEST_F(MacctlFinder, AFinderWhoseQueueIsFullIsBusyNotMissing) {
  RunningFinder finder;
  ASSERT_TRUE(finder.ok()) << finder.child().Stderr();
  std::string out, err;
  ASSERT_EQ(Macctl({"finder", "select", Path("a")}, &out, &err), 0) << err;
  std::string dir;
  ASSERT_EQ(macplatform::RuntimeSubdir("ae", &dir), noErr);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = dir + "/" + std::to_string(finder.child().pid());
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  finder.child().Signal(SIGSTOP);
  std::vector<int> queued;
  bool full = false;
  // The kernel's backlog is at most a few hundred; the bound only keeps a
  // broken kernel from looping.
  for (int i = 0; i < 5000 && !full; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      queued.push_back(fd);
      continue;
    }
    full = errno == EAGAIN;
    ::close(fd);
  }
  EXPECT_TRUE(full);
  EXPECT_EQ(Macctl({"finder", "selection", "--timeout", "1"}, &out, &err), 1);
  EXPECT_EQ(err, "macctl finder: the Finder is busy: it took no new connection in time\n");
  EXPECT_EQ(out, "");
  finder.child().Signal(SIGCONT);
  for (int fd : queued) ::close(fd);
  ASSERT_EQ(Macctl({"finder", "selection"}, &out, &err), 0) << err;
  EXPECT_EQ(out, Path("a") + "\n");
  EXPECT_EQ(finder.Quit(), 0);
}

TEST_F(MacctlFinder, WithoutAFinderOrWithBadArgumentsItFails) {
  const std::vector<std::vector<std::string>> noFinder = {
      {"finder", "select", Path("a")}, {"finder", "select"}, {"finder", "selection"}, {"finder", "updates"},
      {"finder", "updates", "--clear"}};
  for (const auto& args : noFinder) {
    std::string out, err;
    EXPECT_EQ(Macctl(args, &out, &err), 1) << args.back();
    EXPECT_EQ(err, "macctl finder: the Finder is not running\n");
    EXPECT_EQ(out, "");
  }
  // Usage errors: exit status 2, the wrong word named, with or without a Finder.
  const std::vector<std::pair<std::vector<std::string>, std::string>> usage = {
      {{"finder"}, "no verb given"},
      {{"finder", "bogus"}, "unknown verb 'bogus'"},
      {{"finder", "selection", "x"}, "unexpected 'x'"},
      {{"finder", "updates", "--all"}, "unknown option '--all' for updates"},
      {{"finder", "select", "--bogus"}, "unknown option '--bogus'"},
      {{"finder", "open", "--bogus", Path("a")}, "unknown option '--bogus'"}};
  for (const auto& [args, message] : usage) {
    SCOPED_TRACE(message);
    std::string out, err;
    EXPECT_EQ(Macctl(args, &out, &err), 2);
    EXPECT_NE(err.find("macctl finder: " + message), std::string::npos) << err;
    EXPECT_NE(err.find("usage"), std::string::npos) << err;
  }
}

// The item verbs in the order a person would use them; each row's standard
// output is the Finder's answer, and the file system shows what it did.
TEST_F(MacctlFinder, ItemVerbsActAndPrintTheFindersAnswer) {
  const std::string opened = env_.root() + "/opened", opener = env_.root() + "/opener";
  tw::test::WriteFile(opener, "#!/bin/sh\necho \"$1\" >> '" + opened + "'\n");
  ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
  CFStringRef value = CFStringCreateWithCString(nullptr, opener.c_str(), kCFStringEncodingUTF8);
  CFPreferencesSetAppValue(CFSTR("Opener"), value, CFSTR("com.apple.finder"));
  CFRelease(value);
  ASSERT_TRUE(CFPreferencesAppSynchronize(CFSTR("com.apple.finder")));
  const std::string trash = env_.home() + "/.local/share/Trash";
  std::filesystem::create_directories(trash + "/files");
  std::filesystem::create_directories(trash + "/info");
  tw::test::WriteFile(trash + "/files/old", "x");
  tw::test::WriteFile(trash + "/info/old.trashinfo", "[Trash Info]\nPath=/x/old\n");

  // An alias file whose original is gone still has an information window.
  ASSERT_EQ(::symlink("gone", Path("c/gone alias").c_str()), 0);

  RunningFinder finder;
  ASSERT_TRUE(finder.ok()) << finder.child().Stderr();
  const struct {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"duplicate", Path("a"), Path("c")}, Path("c/a") + "\n"},
      {{"duplicate", Path("a"), work_}, Path("a copy") + "\n"},
      {{"move", Path("b"), Path("c")}, Path("c/b") + "\n"},
      {{"move", "--replace", Path("a"), Path("c")}, Path("c/a") + "\n"},
      {{"alias", Path("c/b"), work_, "Link"}, Path("Link") + "\n"},
      {{"alias", Path("c"), work_}, Path("c alias") + "\n"},
      {{"alias", Path("c"), work_, "Lien \xC3\xA0 c"}, Path("Lien \xC3\xA0 c") + "\n"},  // UTF-8, not Mac Roman
      {{"view", Path("c"), "3"}, ""},
      {{"view", Path("c")}, "3\n"},
      {{"view", Path("c"), "-2"}, ""},
      {{"view", Path("c")}, "-2\n"},
      {{"info", Path("c/a")}, ""},
      {{"info", Path("c")}, ""},
      {{"info", Path("c/../c/gone alias")}, ""},
      {{"windows"}, Path("c/a") + "\n" + Path("c") + "\n" + Path("c/gone alias") + "\n"},
      {{"open", Path("c/a"), Path("c/b")}, ""},
      {{"empty-trash"}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + (row.args.size() > 1 ? row.args[1] : ""));
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), "finder");
    std::string out, err;
    ASSERT_EQ(Macctl(args, &out, &err), 0) << err;
    EXPECT_EQ(out, row.out);
  }
  EXPECT_EQ(tw::test::ReadFile(Path("c/a")), "a");
  EXPECT_EQ(tw::test::ReadFile(Path("a copy")), "a");
  EXPECT_FALSE(std::filesystem::exists(Path("a")));
  EXPECT_FALSE(std::filesystem::exists(Path("b")));
  EXPECT_EQ(std::filesystem::read_symlink(Path("Link")).string(), Path("c/b"));
  EXPECT_EQ(std::filesystem::read_symlink(Path("c alias")).string(), Path("c"));
  EXPECT_TRUE(tw::test::WaitFor([&] { return tw::test::ReadFile(opened).size() == 2 * Path("c/a").size() + 2; }));
  EXPECT_EQ(Lines(tw::test::ReadFile(opened)).size(), 2u);
  EXPECT_TRUE(std::filesystem::is_empty(trash + "/files"));
  EXPECT_EQ(finder.Quit(), 0);
}

// `finder trash` moves items into the Trash as GLib keeps it, so that GLib's
// own tool (the real `gio`, with its Trash backend on a session bus of its
// own) lists where each came from and puts it back; a clash is numbered as
// GLib numbers it. `gio trash --empty` and `finder empty-trash` each empty
// what the other put there, a read-only folder included.
TEST_F(MacctlFinder, TrashedItemsAreThoseGioListsRestoresAndEmpties) {
  for (const char* tool : {"/usr/bin/gio", "/usr/bin/dbus-run-session", "/usr/libexec/gvfsd-trash"})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing (scripts/setup.sh installs it)";
  const std::string trash = env_.home() + "/.local/share/Trash";
  const auto gio = [&](const std::string& args, std::string* out = nullptr) {
    return tw::test::Run({"/usr/bin/env", "-i", "HOME=" + env_.home(), "XDG_DATA_HOME=" + env_.home() + "/.local/share",
                          "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "/usr/bin/dbus-run-session", "--", "/bin/sh", "-c",
                          "cd '" + work_ + "' && " + args},
                         out);
  };
  std::filesystem::create_directories(Path("ro/sub"));
  tw::test::WriteFile(Path("ro/sub/f"), "f");
  ASSERT_EQ(::chmod(Path("ro/sub").c_str(), 0555), 0);
  tw::test::WriteFile(Path("two\nlines.txt"), "2");
  RunningFinder finder;
  ASSERT_TRUE(finder.ok()) << finder.child().Stderr();
  std::string out, err;
  ASSERT_EQ(Macctl({"finder", "trash", "-0", Path("a"), Path("two\nlines.txt"), Path("ro")}, &out, &err), 0) << err;
  EXPECT_EQ(out, trash + "/files/a" + '\0' + trash + "/files/two\nlines.txt" + '\0' + trash + "/files/ro" + '\0');
  tw::test::WriteFile(Path("a"), "second a");
  ASSERT_EQ(Macctl({"finder", "trash", Path("a")}, &out, &err), 0) << err;
  EXPECT_EQ(out, trash + "/files/a.2\n");

  std::string list;
  ASSERT_EQ(gio("gio trash --list", &list), 0);
  std::vector<std::string> lines = Lines(list);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"trash:///a\t" + Path("a"), "trash:///a.2\t" + Path("a"),
                                             "trash:///ro\t" + Path("ro"),
                                             "trash:///two%0Alines.txt\t" + Path("two\\x0alines.txt")}));  // gio's escape
  std::filesystem::remove(Path("a"));
  ASSERT_EQ(gio("gio trash --restore trash:///a.2"), 0);
  EXPECT_EQ(tw::test::ReadFile(Path("a")), "second a");
  ASSERT_EQ(gio("gio trash --empty"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(trash + "/files"));
  EXPECT_TRUE(std::filesystem::is_empty(trash + "/info"));

  // The other way round.
  ASSERT_EQ(gio("gio trash a b"), 0);
  EXPECT_FALSE(std::filesystem::is_empty(trash + "/files"));
  ASSERT_EQ(Macctl({"finder", "empty-trash"}, &out, &err), 0) << err;
  EXPECT_TRUE(std::filesystem::is_empty(trash + "/files"));
  EXPECT_TRUE(std::filesystem::is_empty(trash + "/info"));
  EXPECT_EQ(finder.Quit(), 0);
}

// What the Trash cannot remove (a file made immutable, which not even root
// may remove) stays with its information file and is named; the rest of the
// Trash is emptied all the same.
TEST_F(MacctlFinder, EmptyTrashGoesPastWhatItCannotRemoveAndNamesIt) {
  const std::string trash = env_.home() + "/.local/share/Trash";
  std::filesystem::create_directories(trash + "/files/kept");
  std::filesystem::create_directories(trash + "/info");
  for (const char* name : {"kept", "gone"}) {
    tw::test::WriteFile(trash + "/info/" + name + ".trashinfo", std::string("[Trash Info]\nPath=/x/") + name + "\n");
  }
  tw::test::WriteFile(trash + "/files/gone", "gone");
  tw::test::WriteFile(trash + "/files/kept/locked", "locked");
  if (tw::test::Run({"/usr/bin/chattr", "+i", trash + "/files/kept/locked"}) != 0)
    GTEST_SKIP() << "this file system (or user) cannot make a file immutable";
  RunningFinder finder;
  ASSERT_TRUE(finder.ok()) << finder.child().Stderr();
  std::string out, err;
  const int status = Macctl({"finder", "empty-trash"}, &out, &err);
  (void)tw::test::Run({"/usr/bin/chattr", "-i", trash + "/files/kept/locked"});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "macctl finder: the Finder could not empty the Trash: left in the Trash: '" + trash +
                     "/files/kept/locked' (the user may not change this item); permission denied (-5000)\n");
  EXPECT_FALSE(std::filesystem::exists(trash + "/files/gone"));
  EXPECT_FALSE(std::filesystem::exists(trash + "/info/gone.trashinfo"));
  EXPECT_TRUE(std::filesystem::exists(trash + "/info/kept.trashinfo"));
  EXPECT_EQ(finder.Quit(), 0);
}

// Every verb takes a name of any length the file system takes: the
// longest (255 bytes, too long for "._NAME" beside it) and a 40-character
// Japanese name (120 bytes), both too long for an FSSpec, which then holds
// a shortened name the Finder resolves back to the item.
TEST_F(MacctlFinder, EveryVerbTakesNamesOfAnyLength) {
  const std::string opened = env_.root() + "/opened", opener = env_.root() + "/opener";
  tw::test::WriteFile(opener, "#!/bin/sh\nfor f; do echo \"$f\" >> '" + opened + "'; done\n");
  ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
  std::string out, err;
  ASSERT_EQ(Macctl({"defaults", "write", "com.apple.finder", "Opener", opener}, &out, &err), 0) << err;
  const std::string icns = env_.root() + "/mine.icns";
  tw::test::WriteFile(icns, std::string("icns\0\0\1\x10ICN#\0\0\1\x08", 16) + std::string(256, '\x5A'));
  std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\x90\x8D\xE5\x89\x8D";  // 日本語の名前
  for (int i = 0; i < 34; ++i) japanese += "\xE3\x81\x82";                                                   // あ
  const struct {
    std::string name;
    std::string copy;   // the copy's name in the same folder
    std::string alias;  // the alias file's name, chosen by the Finder
    std::string trashed;  // its name in the Trash, with room for "._NAME.trashinfo" beside it
  } rows[] = {
      {std::string(251, 'n') + ".txt", std::string(246, 'n') + " copy.txt", std::string(249, 'n') + " alias",
       std::string(239, 'n') + ".txt"},
      {japanese + ".txt", japanese + " copy.txt", japanese + ".txt alias", japanese + ".txt"},
  };
  const std::string trash = env_.home() + "/.local/share/Trash";
  RunningFinder finder;
  ASSERT_TRUE(finder.ok()) << finder.child().Stderr();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name.size());
    ASSERT_LE(row.name.size(), 255u);
    const std::string item = Path(row.name.c_str());
    const std::string box = work_ + "/" + std::string(row.name.size() > 200 ? 255 : 130, 'f');  // a long folder name
    std::filesystem::create_directories(box);
    tw::test::WriteFile(item, "long");
    const struct {
      std::vector<std::string> args;
      std::string out;
    } steps[] = {
        {{"duplicate", item, Path("c")}, Path("c/") + row.name + "\n"},
        {{"duplicate", item, work_}, Path(row.copy.c_str()) + "\n"},
        {{"move", item, box}, box + "/" + row.name + "\n"},
        {{"move", box + "/" + row.name, work_}, item + "\n"},
        {{"alias", item, box}, box + "/" + row.alias + "\n"},
        {{"alias", item, box, "to " + row.name.substr(0, 200)}, box + "/to " + row.name.substr(0, 200) + "\n"},
        {{"open", Path("a"), item}, ""},
        {{"info", item}, ""},
        {{"view", box, "2"}, ""},
        {{"view", box}, "2\n"},
        {{"set", "comment", item, "a long name"}, ""},
        {{"get", "comment", item}, "a long name\n"},
        {{"get", "kind", item}, "plain text document\n"},
        {{"set", "icon", item, icns}, ""},
        {{"get", "icon", item, env_.root() + "/got.icns"}, ""},
        {{"select", item, box}, ""},
        {{"selection"}, item + "\n" + box + "\n"},
        {{"trash", item}, trash + "/files/" + row.trashed + "\n"},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.args[0] + " " + (step.args.size() > 1 ? step.args[1] : ""));
      std::vector<std::string> args = step.args;
      args.insert(args.begin(), "finder");
      ASSERT_EQ(Macctl(args, &out, &err), 0) << err;
      EXPECT_EQ(out, step.out);
    }
    EXPECT_EQ(tw::test::ReadFile(Path(("c/" + row.name).c_str())), "long");
    EXPECT_EQ(tw::test::ReadFile(Path(row.copy.c_str())), "long");
    EXPECT_EQ(std::filesystem::read_symlink(box + "/" + row.alias).string(), item);
    EXPECT_EQ(tw::test::ReadFile(env_.root() + "/got.icns").substr(0, 4), "icns");
    EXPECT_TRUE(tw::test::WaitFor([&] { return tw::test::ReadFile(opened).find(item + "\n") != std::string::npos; }))
        << tw::test::ReadFile(opened);
    std::filesystem::remove_all(box);
  }
  EXPECT_EQ(finder.Quit(), 0);
}

// open waits for the Finder's answer: an opener that cannot start is an
// error with words, exit status 1. The opener is read again for each
// request, so a change made with `macctl defaults write` counts at once.
TEST_F(MacctlFinder, OpenReportsAnOpenerThatCannotStartAndFollowsThePreference) {
  const std::string first = env_.root() + "/first", second = env_.root() + "/second";
  for (const std::string& opener : {first, second}) {
    tw::test::WriteFile(opener, "#!/bin/sh\necho \"$1\" >> '" + opener + ".log'\n");
    ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
  }
  const std::string missing = env_.root() + "/no-such-opener";
  std::string out, err;
  ASSERT_EQ(Macctl({"defaults", "write", "com.apple.finder", "Opener", first}, &out, &err), 0) << err;
  RunningFinder finder;
  ASSERT_TRUE(finder.ok()) << finder.child().Stderr();
  const struct {
    std::string opener, item;
    int status;
    std::string err;
  } rows[] = {
      {first, Path("a"), 0, ""},
      {missing, Path("b"), 1,
       "macctl finder: the Finder could not open '" + Path("b") + "': cannot start the opener '" + missing +
           "'; no such file or folder (-43)\n"},
      {second, Path("c"), 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.opener);
    ASSERT_EQ(Macctl({"defaults", "write", "com.apple.finder", "Opener", row.opener}, &out, &err), 0) << err;
    EXPECT_EQ(Macctl({"finder", "open", row.item}, &out, &err), row.status);
    EXPECT_EQ(err, row.err);
    EXPECT_EQ(out, "");
  }
  EXPECT_TRUE(tw::test::WaitFor([&] { return tw::test::ReadFile(first + ".log") == Path("a") + "\n"; }))
      << tw::test::ReadFile(first + ".log");
  EXPECT_TRUE(tw::test::WaitFor([&] { return tw::test::ReadFile(second + ".log") == Path("c") + "\n"; }))
      << tw::test::ReadFile(second + ".log");
  EXPECT_EQ(finder.Quit(), 0);
}

// The verbs that print paths print a path holding a control character
// quoted with C escapes, one a line; with -0 every path is printed as it is
// and ends with a NUL byte.
TEST_F(MacctlFinder, PathsWithControlCharactersAreQuotedOrEndWithNul) {
  const std::string nul(1, '\0');
  const struct {
    std::string name;
    bool quoted;
    std::string shown;  // as printed without -0, after the folder's path and '/'
  } rows[] = {
      {"line\nbreak", true, "line\\nbreak\""},
      {"tab\tand \"quote\" and \\", true, "tab\\tand \\\"quote\\\" and \\\\\""},
      {"bell\a esc\x1b del\x7f cr\r", true, "bell\\a esc\\033 del\\177 cr\\r\""},
      {"caf\xC3\xA9 \"plain\"", false, "caf\xC3\xA9 \"plain\""},
  };
  RunningFinder finder;
  ASSERT_TRUE(finder.ok()) << finder.child().Stderr();
  std::filesystem::create_directories(Path("d"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown);
    tw::test::WriteFile(Path(row.name.c_str()), "x");
    std::string out, err;
    ASSERT_EQ(Macctl({"finder", "duplicate", Path(row.name.c_str()), Path("c")}, &out, &err), 0) << err;
    EXPECT_EQ(out, (row.quoted ? "\"" + Path("c/") : Path("c/")) + row.shown + "\n");
    ASSERT_EQ(Macctl({"finder", "duplicate", "-0", Path(row.name.c_str()), Path("d")}, &out, &err), 0) << err;
    EXPECT_EQ(out, Path("d/") + row.name + nul);
    ASSERT_EQ(Macctl({"finder", "move", "--null", Path(("d/" + row.name).c_str()), work_ + "/.."}, &out, &err), 0)
        << err;
    EXPECT_EQ(out, env_.root() + "/" + row.name + nul);
    ASSERT_EQ(Macctl({"finder", "alias", "-0", Path(row.name.c_str()), Path("d"), "link " + row.name}, &out, &err), 0)
        << err;
    EXPECT_EQ(out, Path("d/link ") + row.name + nul);
    ASSERT_EQ(Macctl({"finder", "info", Path(row.name.c_str())}, &out, &err), 0) << err;
  }
  std::string quotedWindows, nulWindows, out, err;
  for (const auto& row : rows) {
    quotedWindows += (row.quoted ? "\"" + Path("") : Path("")) + row.shown + "\n";
    nulWindows += Path(row.name.c_str()) + nul;
  }
  ASSERT_EQ(Macctl({"finder", "windows"}, &out, &err), 0) << err;
  EXPECT_EQ(out, quotedWindows);
  ASSERT_EQ(Macctl({"finder", "windows", "-0"}, &out, &err), 0) << err;
  EXPECT_EQ(out, nulWindows);
  EXPECT_EQ(finder.Quit(), 0);
}

TEST_F(MacctlFinder, ItemVerbsRefuseWhatTheFinderRefuses) {
  RunningFinder finder;
  ASSERT_TRUE(finder.ok());
  const struct {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      // An existing item of the name stays without --replace (dupFNErr).
      {{"duplicate", Path("a"), work_ + "/.."}, ""},
      {{"view", Path("c")}, "macctl finder: the view of '" + Path("c") + "' was never set\n"},
      {{"duplicate", Path("missing"), Path("c")}, "macctl finder: " + Path("missing") + ": no such file or folder (-43)\n"},
      {{"view", Path("c"), "three"}, "macctl finder: a view is a number: 'three'\n"},
      {{"view", Path("c"), "2147483648"}, "macctl finder: a view is a number: '2147483648'\n"},
      {{"duplicate", Path("a")}, "usage"},
      {{"move", "--replace", Path("a")}, "usage"},
      {{"alias", Path("a")}, "usage"},
      {{"empty-trash", "x"}, "usage"},
      {{"trash"}, "usage"},
      {{"trash", Path("missing")}, "macctl finder: " + Path("missing") + ": no such file or folder (-43)\n"},
      {{"open"}, "usage"},
      {{"info"}, "usage"},
      {{"windows", "x"}, "usage"},
  };
  tw::test::WriteFile(work_ + "/../a", "other");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + (row.args.size() > 1 ? row.args.back() : ""));
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), "finder");
    std::string out, err;
    EXPECT_EQ(Macctl(args, &out, &err), row.err == "usage" ? 2 : 1);
    EXPECT_EQ(out, "");
    if (row.err.empty())
      EXPECT_NE(err.find("an item of that name exists already (-48)"), std::string::npos) << err;
    else if (row.err == "usage")
      EXPECT_NE(err.find("usage: macctl finder"), std::string::npos) << err;
    else
      EXPECT_EQ(err, row.err);
  }
  EXPECT_EQ(tw::test::ReadFile(work_ + "/../a"), "other");
  EXPECT_EQ(finder.Quit(), 0);

  // Without a Finder every verb says so and sends nothing.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"finder", "duplicate", Path("a"), Path("c")}, {"finder", "move", Path("a"), Path("c")},
        {"finder", "alias", Path("a"), Path("c")}, {"finder", "empty-trash"}, {"finder", "trash", Path("a")},
        {"finder", "open", Path("a")},
        {"finder", "info", Path("a")}, {"finder", "view", Path("c")}, {"finder", "windows"}}) {
    SCOPED_TRACE(args[1]);
    std::string out, err;
    EXPECT_EQ(Macctl(args, &out, &err), 1);
    EXPECT_EQ(err, "macctl finder: the Finder is not running\n");
  }
  EXPECT_FALSE(std::filesystem::exists(Path("c/a")));
}

// What the Finder refuses for a reason its result code alone does not
// give, macctl says in the Finder's words, naming the item: a Trash folder
// that is a symbolic link, a copy that stops at a FIFO.
TEST_F(MacctlFinder, RefusalsNameTheItemInTheFindersWords) {
  const std::string trash = env_.home() + "/.local/share/Trash", elsewhere = env_.root() + "/elsewhere";
  std::filesystem::create_directories(trash + "/info");
  std::filesystem::create_directories(elsewhere);
  tw::test::WriteFile(elsewhere + "/keep", "keep");
  ASSERT_EQ(::symlink(elsewhere.c_str(), (trash + "/files").c_str()), 0);
  RunningFinder finder;
  ASSERT_TRUE(finder.ok()) << finder.child().Stderr();
  ASSERT_EQ(::mkfifo(Path("c/pipe").c_str(), 0600), 0);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"empty-trash"},
       "macctl finder: the Finder could not empty the Trash: the Trash folder '" + trash +
           "/files' is a symbolic link; permission denied (-5000)\n"},
      {{"duplicate", Path("c"), work_},
       "macctl finder: the Finder could not duplicate '" + Path("c") + "': '" + Path("c/pipe") +
           "' is a FIFO (named pipe): only files, folders and symbolic links are copied; the file system does not "
           "support this (-1426)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0]);
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), "finder");
    std::string out, err;
    EXPECT_EQ(Macctl(args, &out, &err), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, row.err);
  }
  EXPECT_EQ(tw::test::ReadFile(elsewhere + "/keep"), "keep");
  EXPECT_FALSE(std::filesystem::exists(Path("c copy")));
  EXPECT_EQ(finder.Quit(), 0);
}

}  // namespace
