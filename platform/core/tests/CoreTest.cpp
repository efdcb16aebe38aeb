// Four-character codes, the errno table and the system-call seam.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/CompactTables.h"
#include "platform/core/Errno.h"
#include "platform/core/TextUtils.h"
#include "platform/core/MacTypes.h"
#include "platform/core/RuntimeDir.h"
#include "platform/core/SysCalls.h"
#include "platform/core/TextEncodings.h"
#include "testing/TestSupport.h"

using namespace macplatform;

TEST(FourCharCode, MultiCharacterLiteralIsBigEndianText) {
  EXPECT_EQ(static_cast<OSType>('core'), 0x636F7265u);
  EXPECT_EQ(static_cast<OSType>('xyu!'), 0x78797521u);
  EXPECT_EQ(MacFourCC("MACS"), static_cast<OSType>('MACS'));
}

// Every row's code coming out of a public call is checked by the files
// tests (ErrnoTable.EveryRowComesOutOfAPublicCall); here: no row is success.
TEST(FourCharCode, TextIsItsCharactersOrHex) {
  struct Row {
    UInt32 code;
    const char* text;
  } rows[] = {
      {'FNDR', "FNDR"}, {'xyu!', "xyu!"}, {'ab  ', "ab  "}, {0, "0x00000000"},
      {0x41424300, "0x41424300"}, {0x7F414243, "0x7F414243"}, {0xC4414243, "0xC4414243"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(macplatform::text::FourCharCodeText(row.code), row.text);
  }
}

TEST(ErrnoTable, NothingMapsToSuccess) {
  size_t count = 0;
  const ErrnoRow* rows = ErrnoTable(&count);
  ASSERT_GT(count, 0u);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(rows[i].why);
    EXPECT_NE(rows[i].result, noErr);
  }
  EXPECT_EQ(OSErrFromErrno(0), noErr);
  EXPECT_EQ(OSErrFromErrno(ENOENT), fnfErr);
  EXPECT_EQ(OSErrFromErrno(EACCES), afpAccessDenied);
  EXPECT_EQ(OSErrFromErrno(EROFS), wPrErr);
  EXPECT_EQ(OSErrFromErrno(EHOSTDOWN), ioErr);  // no row: an error all the same
}

TEST(SysCalls, InjectedFaultFiresAfterTheGivenCountOnce) {
  tw::test::ScratchDir dir;
  std::string path = dir / "f";
  sys::FailCall(sys::Call::Open, EACCES, 1);
  int fd = sys::Open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  sys::Close(fd);
  errno = 0;
  EXPECT_EQ(sys::Open(path.c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, EACCES);
  fd = sys::Open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  sys::Close(fd);
  sys::ClearFaults();
}

TEST(SysCalls, PersistentFaultKeepsFailingUntilCleared) {
  sys::FailCall(sys::Call::Stat, EIO, 0, true);
  struct stat st;
  EXPECT_EQ(sys::Stat("/", &st), -1);
  EXPECT_EQ(sys::Stat("/", &st), -1);
  sys::ClearFaults();
  EXPECT_EQ(sys::Stat("/", &st), 0);
}

// posix_spawnp answers its error rather than -1: so does its seam entry,
// for a real failure and an injected one alike.
TEST(SysCalls, SpawnAnswersItsError) {
  char program[] = "/nonexistent/tw-no-such-program";
  char* const argv[] = {program, nullptr};
  char* const envp[] = {nullptr};
  pid_t pid = 0;
  EXPECT_EQ(sys::PosixSpawnp(&pid, program, argv, envp), ENOENT);
  sys::FailCall(sys::Call::PosixSpawnp, EAGAIN);
  EXPECT_EQ(sys::PosixSpawnp(&pid, "true", argv, envp), EAGAIN);
  sys::ClearFaults();
}

// The *xattrat calls name an entry by its folder's descriptor: a link is
// read itself with AT_SYMLINK_NOFOLLOW, its target without; a fault fires.
TEST(SysCalls, AttributesOfAnEntryAreReadThroughItsFolder) {
  tw::test::ScratchDir dir;
  const std::string file = dir.path() + "/f";
  ASSERT_EQ(::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
  ASSERT_EQ(::setxattr(file.c_str(), "user.test", "abc", 3, 0), 0);
  ASSERT_EQ(::symlink("f", (dir.path() + "/link").c_str()), 0);
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  char list[64] = {};
  ASSERT_EQ(sys::Listxattrat(fd, "f", AT_SYMLINK_NOFOLLOW, list, sizeof list), 10);
  EXPECT_STREQ(list, "user.test");
  char value[8] = {};
  EXPECT_EQ(sys::Getxattrat(fd, "link", 0, "user.test", value, sizeof value), 3);
  EXPECT_EQ(std::string(value), "abc");
  EXPECT_EQ(sys::Getxattrat(fd, "link", AT_SYMLINK_NOFOLLOW, "user.test", value, sizeof value), -1);
  EXPECT_EQ(errno, ENODATA);
  sys::FailCall(sys::Call::Listxattrat, EIO);
  EXPECT_EQ(sys::Listxattrat(fd, "f", 0, list, sizeof list), -1);
  EXPECT_EQ(errno, EIO);
  sys::FailCall(sys::Call::Getxattrat, EIO);
  EXPECT_EQ(sys::Getxattrat(fd, "f", 0, "user.test", value, sizeof value), -1);
  EXPECT_EQ(errno, EIO);
  sys::ClearFaults();
  ::close(fd);
}

// Short transfers: a limited call moves at most the limit, whatever it was
// asked for, until the faults are cleared; the bytes arrive in order.
TEST(SysCalls, LimitedTransfersMoveAtMostTheLimit) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
  sys::LimitTransfer(sys::Call::Sendmsg, 5);
  sys::LimitTransfer(sys::Call::Read, 3);
  char a[] = "abc", b[] = "defghij";
  iovec iov[2] = {{a, 3}, {b, 7}};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = 2;
  EXPECT_EQ(5, sys::Sendmsg(sv[0], &msg, 0));
  EXPECT_EQ(3u, size_t(iov[0].iov_len)) << "the caller's vector is left as it was";
  char buf[16] = {};
  EXPECT_EQ(3, sys::Read(sv[1], buf, sizeof buf));
  EXPECT_EQ(2, sys::Read(sv[1], buf + 3, sizeof buf - 3));
  EXPECT_STREQ("abcde", buf);
  sys::ClearFaults();
  EXPECT_EQ(10, sys::Sendmsg(sv[0], &msg, 0));
  EXPECT_EQ(10, sys::Read(sv[1], buf, sizeof buf));
  close(sv[0]);
  close(sv[1]);
}

TEST(SysCalls, AtomicWriteLeavesOldContentsWhenTheRenameFails) {
  tw::test::ScratchDir dir;
  std::string path = dir / "state";
  ASSERT_EQ(sys::WriteFileAtomically(path.c_str(), "old", 3, 0600), 0);
  sys::FailCall(sys::Call::Rename, EIO);
  EXPECT_EQ(sys::WriteFileAtomically(path.c_str(), "new!", 4, 0600), -1);
  sys::ClearFaults();
  EXPECT_EQ(tw::test::ReadFile(path), "old");
  // No temporary file is left behind.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}

// After the rename the folder is synced too: a failure of that second fsync
// is reported, with the new file already in place.
TEST(SysCalls, AtomicWriteSyncsTheFolderAfterTheRename) {
  tw::test::ScratchDir dir;
  std::string path = dir / "state";
  unsigned long before = sys::CallCount(sys::Call::Fsync);
  ASSERT_EQ(sys::WriteFileAtomically(path.c_str(), "old", 3, 0600), 0);
  EXPECT_EQ(sys::CallCount(sys::Call::Fsync) - before, 2u);
  sys::FailCall(sys::Call::Fsync, EIO, 1);
  errno = 0;
  EXPECT_EQ(sys::WriteFileAtomically(path.c_str(), "new!", 4, 0600), -1);
  EXPECT_EQ(errno, EIO);
  sys::ClearFaults();
  EXPECT_EQ(tw::test::ReadFile(path), "new!");
}

TEST(RuntimeDir, IsCreatedPrivateUnderXdgRuntimeDir) {
  tw::test::PrivateEnvironment env;
  std::string path;
  ASSERT_EQ(RuntimeDir(&path), noErr);
  EXPECT_EQ(path, env.runtime() + "/macplatform");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RuntimeDir, RefusesAFolderOwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another owner";
  tw::test::PrivateEnvironment env;
  std::string planted = env.runtime() + "/macplatform";
  ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);
  ASSERT_EQ(::chown(planted.c_str(), 12345, 12345), 0);
  std::string path;
  EXPECT_EQ(RuntimeDir(&path), afpAccessDenied);
}

TEST(RuntimeDir, RefusesALinkPlantedInItsPlace) {
  tw::test::PrivateEnvironment env;
  tw::test::ScratchDir elsewhere;
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (env.runtime() + "/macplatform").c_str()), 0);
  std::string path;
  EXPECT_NE(RuntimeDir(&path), noErr);
}

TEST(TextEncodings, EveryMacRomanByteRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    UInt8 back = 0;
    ASSERT_TRUE(text::UnicodeToMacRoman(text::MacRomanToUnicode(UInt8(b)), &back)) << b;
    EXPECT_EQ(back, b);
  }
  EXPECT_EQ(text::MacRomanToUnicode(0xDB), u'\u20AC');  // the euro sign
  UInt8 byte;
  EXPECT_FALSE(text::UnicodeToMacRoman(U'\u4E00', &byte));
}

// Text of unknown encoding is shown, never refused: UTF-8 as it is, every
// other byte as Windows-1252 (expected values from Python's "cp1252").
TEST(TextEncodings, AnyBytesReadAsUTF8ElseAsWindows1252) {
  const struct {
    const char* what;
    std::string bytes;
    std::string utf8;
  } rows[] = {
      {"UTF-8 as it is", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"Latin-1", "caf\xE9", "caf\xC3\xA9"},
      {"Windows-1252 quotes and euro", "\x80 \x93quoted\x94", "\xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D"},
      {"0x8A 0x9F 0xFF", "\x8A\x9F\xFF", "\xC5\xA0\xC5\xB8\xC3\xBF"},
      {"undefined in Windows-1252: U+FFFD", "\x81\x8D\x8F\x90\x9D",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a NUL inside is kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"a sequence cut short", "\xC3", "\xC3\x83"},
      {"a surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"both in one", "\xE9 \xC3\xA9", "\xC3\xA9 \xC3\xA9"},
      {"empty", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(text::UTF8FromAnyBytes(row.bytes), row.utf8);
  }
}

TEST(TextEncodings, InvalidUTF8AndLoneSurrogatesAreRefused) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"plain", true},          {"\xC3\xA9", true},         {"\xF0\x9F\x98\x80", true},
      {"\xC3", false},          {"\xC0\xAF", false},        {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false}, {"\xFF", false},
  };
  for (const Case& c : cases) {
    std::u16string units;
    EXPECT_EQ(text::UTF8ToUTF16(reinterpret_cast<const UInt8*>(c.bytes.data()), c.bytes.size(), &units),
              c.valid)
        << c.bytes;
    if (!c.valid) continue;
    std::string back;
    ASSERT_TRUE(text::UTF16ToUTF8(units.data(), units.size(), &back));
    EXPECT_EQ(back, c.bytes);
  }
  std::string out;
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  EXPECT_FALSE(text::UTF16ToUTF8(lone, 3, &out));
  const char16_t trailing[] = {0xDC00};
  EXPECT_FALSE(text::UTF16ToUTF8(trailing, 1, &out));
}

TEST(RuntimeDir, AFolderChangedAfterItsCheckIsCheckedAgain) {
  tw::test::PrivateEnvironment env;
  std::string path;
  ASSERT_EQ(RuntimeDir(&path), noErr);
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
  ASSERT_EQ(RuntimeDir(&path), noErr);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Replaced by a link to a folder elsewhere: refused, although the path
  // was fine a moment ago.
  tw::test::ScratchDir elsewhere;
  ASSERT_EQ(::rmdir(path.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), path.c_str()), 0);
  EXPECT_NE(RuntimeDir(&path), noErr);
}

// XDG_RUNTIME_DIR itself is the user's own folder or nothing is kept in it:
// owned by the user, not a link, writable by nobody else.
TEST(RuntimeDir, XdgRuntimeDirMustBeAPrivateFolderOfTheUser) {
  struct Row {
    const char* what;
    mode_t mode;
    bool otherOwner;  // needs root
    bool link;
    bool file;
    OSErr expected;
  } rows[] = {
      {"0700, as systemd makes it", 0700, false, false, false, noErr},
      {"0755: others may only look", 0755, false, false, false, noErr},
      {"writable by the group", 0770, false, false, false, afpAccessDenied},
      {"writable by everyone", 0777, false, false, false, afpAccessDenied},
      {"sticky and writable by everyone, as /tmp", 01777, false, false, false, afpAccessDenied},
      {"another user's", 0700, true, false, false, afpAccessDenied},
      {"a link to a private folder", 0700, false, true, false, afpAccessDenied},
      {"a file", 0600, false, false, true, dirNFErr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.otherOwner && ::geteuid() != 0) continue;
    tw::test::PrivateEnvironment env;
    const std::string xdg = env.root() + "/xdg";
    if (row.file) {
      tw::test::WriteFile(xdg, "");
    } else if (row.link) {
      ASSERT_EQ(::symlink(env.runtime().c_str(), xdg.c_str()), 0);
    } else {
      ASSERT_EQ(::mkdir(xdg.c_str(), 0700), 0);
    }
    if (!row.link) {
      ASSERT_EQ(::chmod(xdg.c_str(), row.mode), 0);
    }
    if (row.otherOwner) {
      ASSERT_EQ(::chown(xdg.c_str(), 12345, 12345), 0);
    }
    ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);

    std::string path, refused = "untouched";
    EXPECT_EQ(RuntimeDir(&path), row.expected);
    EXPECT_EQ(CheckRuntimeDir(&refused), row.expected);
    struct stat st;
    if (row.expected == noErr) {
      EXPECT_EQ(path, xdg + "/macplatform");
      EXPECT_EQ(refused, "");
    } else {
      EXPECT_EQ(refused, xdg);
      // Nothing was made in a refused folder.
      EXPECT_NE(::lstat((xdg + "/macplatform").c_str(), &st), 0);
      EXPECT_NE(::lstat((env.runtime() + "/macplatform").c_str(), &st), 0);
      std::string sub;
      EXPECT_EQ(RuntimeSubdir("processes", &sub), row.expected);
    }
    // The user's folder is never changed, only checked.
    ASSERT_EQ(::lstat(xdg.c_str(), &st), 0);
    if (!row.link) {
      EXPECT_EQ(st.st_mode & 07777, row.mode);
    }
  }
}

// Without XDG_RUNTIME_DIR the folder is /tmp/macplatform-UID; one that
// another user made there first is refused and named. In a mount namespace
// of its own with a fresh /tmp, so the machine's /tmp is not touched.
TEST(RuntimeDir, TmpFallbackTakenByAnotherUserIsRefusedAndNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and a folder of another owner";
  std::string report = tw::test::InChild([]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return "SKIP no mount namespace";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "SKIP cannot make / private";
    if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) return "SKIP cannot mount a fresh /tmp";
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string fallback = "/tmp/macplatform-" + std::to_string(::geteuid());
    std::string refused, path;
    if (CheckRuntimeDir(&refused) != noErr || !refused.empty()) return "a fresh fallback was refused";
    if (RuntimeDir(&path) != noErr || path != fallback) return "fallback is " + path;
    if (::chown(fallback.c_str(), 12345, 12345) != 0) return "chown failed";
    OSErr err = CheckRuntimeDir(&refused);
    if (err != afpAccessDenied) return "another user's fallback gave " + std::to_string(err);
    if (refused != fallback) return "named " + refused;
    // A link planted in its place is refused the same way.
    if (::rmdir(fallback.c_str()) != 0 || ::symlink("/", fallback.c_str()) != 0) return "cannot plant a link";
    err = RuntimeDir(&path);
    if (err != afpAccessDenied) return "a planted link gave " + std::to_string(err);
    return "";
  });
  if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

TEST(TextUtils, PascalStringToC) {
  const struct {
    std::string pascal, c;
  } rows[] = {
      {std::string("\0", 1), ""},
      {"\x03" "abc", "abc"},
      {std::string("\x03" "a\0c", 4), std::string("a\0c", 3)},
      {"\xFF" + std::string(255, 'z'), std::string(255, 'z')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.c.size());
    char out[257];
    std::memset(out, '#', sizeof out);
    CopyPascalStringToC(reinterpret_cast<const unsigned char*>(row.pascal.data()), out);
    EXPECT_EQ(row.c, std::string(out, row.c.size()));
    EXPECT_EQ('\0', out[row.c.size()]);
    EXPECT_EQ('#', out[row.c.size() + 1]);
  }
  // In place, as the Mac allows.
  unsigned char same[] = "\x02hi";
  CopyPascalStringToC(same, reinterpret_cast<char*>(same));
  EXPECT_STREQ("hi", reinterpret_cast<char*>(same));
}

// Strings kept in the arena read back byte for byte, across many pages, with
// one longer than a page and empty ones among them.
TEST(StringArena, KeepsEveryStringAcrossPages) {
  StringArena arena;
  std::vector<std::string> kept;
  std::vector<StringArena::Ref> refs;
  for (int i = 0; i < 20000; ++i) {
    kept.push_back(i == 7000 ? std::string(100000, 'x') : i % 1000 == 0 ? std::string() : "/items/item" + std::to_string(i));
    refs.push_back(arena.Add(kept.back()));
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(arena.View(refs[i]), kept[i]);
  }
}

// Rows found by their keys, through collisions (every row hashes alike in
// one case) and growth; a key no row has is not found.
TEST(IndexSet, FindsEveryRowItHolds) {
  for (bool collide : {false, true}) {
    SCOPED_TRACE(collide ? "every hash equal" : "distinct hashes");
    const int rows = collide ? 300 : 50000;
    std::vector<std::string> keys;
    for (int i = 0; i < rows; ++i) keys.push_back("key" + std::to_string(i * 7));
    auto hashOf = [&](const std::string& k) { return collide ? size_t(42) : std::hash<std::string>()(k); };
    IndexSet set;
    for (int i = 0; i < rows; ++i)
      set.Insert(std::uint32_t(i), hashOf(keys[size_t(i)]), [&](std::uint32_t r) { return hashOf(keys[r]); });
    EXPECT_EQ(set.size(), size_t(rows));
    for (int i = 0; i < rows; i += collide ? 1 : 97) {
      const std::string& k = keys[size_t(i)];
      EXPECT_EQ(set.Find(hashOf(k), [&](std::uint32_t r) { return keys[r] == k; }), std::uint32_t(i));
    }
    const std::string absent = "key1";  // no multiple of seven
    EXPECT_EQ(set.Find(hashOf(absent), [&](std::uint32_t r) { return keys[r] == absent; }), IndexSet::kNone);
  }
}

// Every path comes back byte for byte from its number, whatever its slashes
// (none, leading, doubled, trailing), names and depth; the same bytes give
// the same number and different bytes different ones.
TEST(PathTable, GivesEveryPathBackExactly) {
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "/d" + std::to_string(i);
  const std::vector<std::string> paths = {
      "/",   "",        "//",     "/a",   "/a/",  "/a//b", "a/b", "a",  "/a/b/c", "/a/b/c/",
      "/b/c", "/a/c/b", "/a/b/.", "/a/..", deep,  deep + "/leaf", std::string("/nul\0in", 7),
      "/" + std::string(70000, 'n')};
  PathTable table;
  std::vector<std::uint32_t> numbers;
  for (const std::string& p : paths) numbers.push_back(table.Add(p));
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(numbers[i], PathTable::kNone);
    EXPECT_EQ(table.Path(numbers[i]), paths[i]);
    EXPECT_EQ(table.Add(std::string(paths[i])), numbers[i]);
    EXPECT_EQ(table.Find(paths[i]), numbers[i]);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(numbers[j], numbers[i]) << paths[j];
  }
}

// Find adds nothing: a path never added, even one whose folder was, has no
// number, and the table does not grow. (The folders of a path added have
// numbers of their own.)
TEST(PathTable, FindAddsNothing) {
  PathTable table;
  table.Add("/home/u/items/one");
  const size_t size = table.size();
  EXPECT_EQ(table.Path(table.Find("/home/u/items")), "/home/u/items");
  for (const char* absent : {"/home/u/items/two", "/home/u/items/", "/home/u/other/one", "home/u/items/one", "/",
                             "/home/u/items/one/", "/home/u/items/on"}) {
    SCOPED_TRACE(absent);
    EXPECT_EQ(table.Find(absent), PathTable::kNone);
  }
  EXPECT_EQ(table.size(), size);
  EXPECT_NE(table.Find("/home/u/items/one"), PathTable::kNone);
}

// Many files of one folder share their folder's nodes: each costs one node.
TEST(PathTable, FilesOfOneFolderCostOneNodeEach) {
  PathTable table;
  for (int i = 0; i < 50000; ++i) table.Add("/home/user/items/item" + std::to_string(i) + ".txt");
  // "", "home", "user", "items", then one per file.
  EXPECT_EQ(table.size(), size_t(4 + 50000));
  EXPECT_EQ(table.Path(table.Find("/home/user/items/item31337.txt")), "/home/user/items/item31337.txt");
}
