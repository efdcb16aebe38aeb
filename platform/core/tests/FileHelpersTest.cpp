// The core file helpers: scoped descriptor, scoped flock, bounded read and
// setting a corrupt file aside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ctime>
#include <algorithm>
#include <regex>
#include <sys/xattr.h>
#include <string>
#include <vector>

#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "testing/TestSupport.h"

using namespace macplatform;

namespace {

// F_GETFD fails with EBADF once the descriptor is closed, so this tells whether a ScopedFd really
// closed the number it held.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Creates or truncates the file and writes the text. The mode passed to open is cut by the umask
// and ignored when the file already exists, so chmod then sets the exact bits. For example, 0620
// under a umask of 022 would become 0600, and the "shared" row needs the group write bit.
void Write(const std::string& path, const std::string& text, mode_t mode = 0600) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  // An ASSERT in a void helper returns from the helper only; the calling test goes on and fails on
  // its own later checks.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The destructor clears every injected system-call fault even when an ASSERT ends the test early,
// so no later test meets a fault it did not set.
struct FaultsCleared {
  ~FaultsCleared() { sys::ClearFaults(); }
};

}  // namespace

TEST(PathParts, ParentLeafJoinAndAppleDoubleOfEachKindOfPath) {
  struct Row {
    const char* path;
    const char* parent;
    const char* leaf;
    const char* appleDouble;
  };
  // These rows show that the AppleDouble path is not PathParent joined with "._" + leaf. For "a"
  // the parent is "." but the AppleDouble path is "._a", and for "//a" the leading "//" is kept. A
  // trailing slash, as in "/a/b/", gives an empty leaf whose parent is the whole path without the
  // slash.
  const Row rows[] = {
      {"/", "/", "", "/._"},
      {"/a", "/", "a", "/._a"},
      {"/a/b", "/a", "b", "/a/._b"},
      {"/a/b/", "/a/b", "", "/a/b/._"},
      {"a", ".", "a", "._a"},
      {"a/b", "a", "b", "a/._b"},
      {"", ".", "", "._"},
      {"//a", "/", "a", "//._a"},
      {"/a b/c.d", "/a b", "c.d", "/a b/._c.d"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(PathParent(row.path), row.parent);
    EXPECT_EQ(PathLeaf(row.path), row.leaf);
    EXPECT_EQ(AppleDoublePath(row.path), row.appleDouble);
  }
  const struct {
    const char* folder;
    const char* name;
    const char* joined;
  } joins[] = {{"/", "a", "/a"}, {"/a", "b", "/a/b"}, {".", "a", "./a"}, {"a", "b", "a/b"}, {"/a", "", "/a/"}};
  for (const auto& row : joins) {
    SCOPED_TRACE(std::string(row.folder) + " + " + row.name);
    EXPECT_EQ(PathJoin(row.folder, row.name), row.joined);
  }
}

// An attribute whose answers are scripted: each call of get takes the next
// answer (a value, or an errno), and the calls are recorded as the buffer
// sizes asked with ("?" for a size query).
struct ScriptedAttribute {
  // A nonzero error makes the call fail with that errno whatever the value; otherwise the value is
  // the attribute's content.
  struct Answer {
    std::string value;
    int error = 0;
  };
  // The answers are taken in order, one per call of get, whether it is a size query or a read.
  std::vector<Answer> answers;
  // Each call appends "? " for a size query or "<size> " for a read, so a row can compare the
  // exact sequence of calls.
  std::string calls;
  // The index of the next answer; once it passes the end, every further call fails with EIO.
  size_t next = 0;

  AttributeAccess Access() {
    // This mirrors getxattr: a null buffer asks only for the size, and a buffer shorter than the
    // value fails with ERANGE.
    auto get = [this](const char*, void* buffer, size_t size) -> ssize_t {
      calls += buffer == nullptr ? "?" : std::to_string(size);
      calls += ' ';
      const Answer answer = next < answers.size() ? answers[next++] : Answer{"", EIO};
      // The comma operator sets errno first, then yields -1 as the result.
      if (answer.error != 0) return errno = answer.error, -1;
      if (buffer == nullptr) return static_cast<ssize_t>(answer.value.size());
      // This is how a value that grew after its size was asked looks to the reader.
      if (answer.value.size() > size) return errno = ERANGE, -1;
      std::copy(answer.value.begin(), answer.value.end(), static_cast<char*>(buffer));
      return static_cast<ssize_t>(answer.value.size());
    };
    // The list function reuses get under an empty name, so one script answers both kinds of call.
    return {get, [get](char* list, size_t size) { return get("", list, size); }};
  }
};

TEST(ReadWholeAttribute, AsksTheSizeWhenNeededAndRetriesAGrowingValue) {
  const ScriptedAttribute::Answer absent{"", ENODATA}, unsupported{"", ENOTSUP};
  struct Row {
    const char* what;
    // These are the aggregate fields in order. As the rows trace them, the first is the limit (a
    // 4-byte value against 3 gives kTooBig) and the second is a first buffer size tried without a
    // size query ("8 ").
    AttributeBounds how;
    std::vector<ScriptedAttribute::Answer> answers;
    AttributeRead result;
    const char* value;  // on kOk
    int error;          // on kUnreadable
    const char* calls;
  };
  // Traces. "grew once": the query says 2, the read with 2 meets "abcd" and gets ERANGE, the query
  // is asked again (4) and the read with 4 succeeds. "guess too small" reads with 2, queries, then
  // reads with 5. "guess past the limit" stops after one read with 4 fails, because the value is
  // then known to exceed the limit of 3. "still growing" gives up after three rounds of query and
  // read.
  const Row rows[] = {
      {"size first", {16, 0, 0}, {{"abc"}, {"abc"}}, AttributeRead::kOk, "abc", 0, "? 3 "},
      {"guess fits", {16, 8, 0}, {{"abc"}}, AttributeRead::kOk, "abc", 0, "8 "},
      {"empty value is not read", {16, 0, 0}, {{""}}, AttributeRead::kOk, "", 0, "? "},
      {"absent at the size", {16, 0, 0}, {absent}, AttributeRead::kAbsent, "", 0, "? "},
      {"absent at the read", {16, 0, 0}, {{"abc"}, absent}, AttributeRead::kAbsent, "", 0, "? 3 "},
      {"grew once", {16, 0, 0}, {{"ab"}, {"abcd"}, {"abcd"}, {"abcd"}}, AttributeRead::kOk, "abcd", 0, "? 2 ? 4 "},
      {"guess too small", {16, 2, 1}, {{"abcd"}, {"abcd"}, {"abcd"}}, AttributeRead::kOk, "abcd", 0, "2 ? 5 "},
      {"too big by its size", {3, 0, 0}, {{"abcd"}}, AttributeRead::kTooBig, "", 0, "? "},
      {"guess past the limit", {3, 4, 0}, {{"abcde"}}, AttributeRead::kTooBig, "", 0, "4 "},
      {"still growing", {16, 0, 0},
       {{"a"}, {"ab"}, {"ab"}, {"abc"}, {"abc"}, {"abcd"}}, AttributeRead::kChanging, "", 0, "? 1 ? 2 ? 3 "},
      {"no attributes here", {16, 0, 0}, {unsupported}, AttributeRead::kUnreadable, "", ENOTSUP, "? "},
      {"another error at the read", {16, 4, 0}, {{"", EACCES}}, AttributeRead::kUnreadable, "", EACCES, "4 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedAttribute attribute;
    attribute.answers = row.answers;
    // The "before" sentinel shows that a failed read leaves the caller's string unchanged.
    std::string value = "before";
    // errno is cleared so that only an errno set by this call can match the row.
    errno = 0;
    EXPECT_EQ(ReadWholeAttribute(attribute.Access(), "user.x", row.how, &value), row.result);
    if (row.result == AttributeRead::kOk) {
      EXPECT_EQ(value, row.value);
    } else {
      EXPECT_EQ(value, "before");
    }
    if (row.result == AttributeRead::kUnreadable) {
      EXPECT_EQ(errno, row.error);
    }
    EXPECT_EQ(attribute.calls, row.calls);
  }
}

TEST(CopyAttributes, CopiesEachListedValueAndPassesOverOneGone) {
  tw::test::ScratchDir dir;
  Write(dir / "to", "");
  ScopedFd to(::open((dir / "to").c_str(), O_RDWR));
  ASSERT_TRUE(to);
  // Some file systems refuse user attributes; the probe skips the test there rather than failing
  // it.
  if (::fsetxattr(to.get(), "user.probe", "", 0, 0) != 0) GTEST_SKIP() << "no user attributes here";
  // The explicit length keeps the embedded NULs: 7 + 10 + 10 = 27 bytes for three NUL-terminated
  // names.
  const std::string names("user.a\0user.gone\0trusted.b\0", 27);
  // user.gone answers ENODATA, as an attribute removed between listing and reading would. user.a
  // reads as "one" and every other name as "two".
  AttributeAccess from{[](const char* name, void* value, size_t size) -> ssize_t {
                         const std::string v = std::string(name) == "user.a" ? "one" : "two";
                         if (std::string(name) == "user.gone") return errno = ENODATA, -1;
                         if (value != nullptr) std::copy(v.begin(), v.end(), static_cast<char*>(value));
                         // Answers the length for a size query or a large enough buffer, otherwise
                         // ERANGE.
                         return value == nullptr || size >= v.size() ? static_cast<ssize_t>(v.size())
                                                                      : (errno = ERANGE, -1);
                       },
                       [&names](char* list, size_t size) -> ssize_t {
                         // Copies only the first size bytes, but always reports the whole list's
                         // length, as listxattr does for a size query.
                         if (list != nullptr) std::copy(names.begin(), names.begin() + size, list);
                         return static_cast<ssize_t>(names.size());
                       }};
  // trusted.* cannot be set without privilege: kept only by choice.
  const bool privileged = ::geteuid() == 0;
  // Keeps only names starting with "user.", so trusted.b is never attempted.
  auto userOnly = [](const char* name) { return std::string(name).rfind("user.", 0) == 0; };
  // The result is 0 even though user.gone vanished: a name gone between listing and reading is
  // passed over, not treated as an error.
  EXPECT_EQ(CopyAttributes(from, to.get(), userOnly), 0);
  char value[8] = {};
  EXPECT_EQ(::fgetxattr(to.get(), "user.a", value, sizeof value), 3);
  EXPECT_STREQ(value, "one");
  // The vanished name was not created on the target.
  EXPECT_LT(::fgetxattr(to.get(), "user.gone", value, sizeof value), 0);
  // Without the filter, setting trusted.b fails for an unprivileged process and the whole copy
  // reports -1.
  if (!privileged) {
    EXPECT_EQ(CopyAttributes(from, to.get()), -1);
  }
}

TEST(ScopedFd, ClosesWhenItGoesAwayAndMovesOwnership) {
  tw::test::ScratchDir dir;
  Write(dir / "f", "x");
  int raw = ::open((dir / "f").c_str(), O_RDONLY);
  ASSERT_GE(raw, 0);
  {
    ScopedFd a(raw);
    // After the move only b owns the descriptor; a is empty and must not close it.
    ScopedFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    EXPECT_TRUE(IsOpen(raw));
  }
  // Leaving the scope closed the descriptor once, through b.
  EXPECT_FALSE(IsOpen(raw));

  int kept = ::open((dir / "f").c_str(), O_RDONLY);
  ASSERT_GE(kept, 0);
  {
    ScopedFd c(kept);
    // Release gives the number back and gives up ownership, so the destructor leaves it open.
    EXPECT_EQ(c.Release(), kept);
  }
  EXPECT_TRUE(IsOpen(kept));
  ::close(kept);
}

TEST(ScopedFlock, IsExclusiveUntilItGoesAway) {
  tw::test::ScratchDir dir;
  const std::string path = dir / "x.lock";
  {
    ScopedFlock first;
    // Acquire creates the lock file with the given mode when it is missing.
    ASSERT_EQ(first.Acquire(path, 0600), 0);
    EXPECT_TRUE(first.held());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ScopedFlock second;
    errno = 0;
    // flock locks on separate open file descriptions conflict even within one process, so a
    // non-blocking second attempt fails at once with EWOULDBLOCK.
    EXPECT_EQ(second.Acquire(path, 0600, ScopedFlock::Wait::kDontBlock), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_FALSE(second.held());
  }
  // The first lock went away with its scope, so the lock file is free again.
  ScopedFlock again;
  EXPECT_EQ(again.Acquire(path, 0600, ScopedFlock::Wait::kDontBlock), 0);
}

TEST(ScopedFlock, RefusesALinkAndReportsAFailedLock) {
  FaultsCleared cleared;
  tw::test::ScratchDir dir;
  Write(dir / "target", "");
  // The lock path is a symbolic link; Acquire must refuse it with ELOOP rather than lock the
  // target.
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link.lock").c_str()), 0);
  ScopedFlock lock;
  errno = 0;
  EXPECT_EQ(lock.Acquire(dir / "link.lock", 0600), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(lock.held());

  // Counting closes before the failure shows that the opened lock file is not leaked when flock
  // fails.
  const unsigned long closes = sys::CallCount(sys::Call::Close);
  sys::FailCall(sys::Call::Flock, ENOLCK);
  errno = 0;
  EXPECT_EQ(lock.Acquire(dir / "x.lock", 0600), -1);
  EXPECT_EQ(errno, ENOLCK);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(sys::CallCount(sys::Call::Close), closes + 1);  // the lock file was closed again
}

TEST(ScopedFlock, RetriesAnInterruptedLock) {
  FaultsCleared cleared;
  tw::test::ScratchDir dir;
  // An EINTR from flock is retried, so Acquire still succeeds and holds the lock.
  sys::FailCall(sys::Call::Flock, EINTR);
  ScopedFlock lock;
  EXPECT_EQ(lock.Acquire(dir / "x.lock", 0600), 0);
  EXPECT_TRUE(lock.held());
}

TEST(ReadBoundedFile, EachKindOfFileGivesItsStatus) {
  tw::test::ScratchDir dir;
  Write(dir / "small", "hello");
  // Exactly the 16-byte limit is accepted; one byte more, as in "big", is kTooBig.
  Write(dir / "exact", std::string(16, 'a'));
  Write(dir / "big", std::string(17, 'a'));
  Write(dir / "empty", "");
  Write(dir / "shared", "hello", 0620);
  ASSERT_EQ(::symlink((dir / "small").c_str(), (dir / "link").c_str()), 0);
  // A FIFO and a folder are refused as kForeign, just like a link that is not followed.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);

  struct Row {
    const char* name;
    bool followLink;
    bool privateOnly;
    FileRead status;
    const char* data;  // for kOk
  };
  // privateOnly refuses the group-writable "shared" file as kForeign, while the same file is read
  // when privateOnly is false.
  const Row rows[] = {
      {"small", false, true, FileRead::kOk, "hello"},
      {"exact", false, true, FileRead::kOk, "aaaaaaaaaaaaaaaa"},
      {"empty", false, true, FileRead::kOk, ""},
      {"big", false, false, FileRead::kTooBig, nullptr},
      {"missing", false, false, FileRead::kMissing, nullptr},
      {"link", false, false, FileRead::kForeign, nullptr},
      {"link", true, false, FileRead::kOk, "hello"},
      {"fifo", false, false, FileRead::kForeign, nullptr},
      {"folder", false, false, FileRead::kForeign, nullptr},
      {"shared", false, true, FileRead::kForeign, nullptr},
      {"shared", false, false, FileRead::kOk, "hello"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.followLink ? " following links" : "") +
                 (row.privateOnly ? " private only" : ""));
    // The sentinel shows that data is written only on kOk.
    std::string data = "untouched";
    // The limit of 16 bytes, then the two flags in the row's order.
    BoundedRead how{16, row.followLink, row.privateOnly};
    EXPECT_EQ(ReadBoundedFile(dir / row.name, how, &data), row.status);
    EXPECT_EQ(data, row.data != nullptr ? row.data : "untouched");
  }
}

TEST(ReadBoundedFile, KeepsTheDescriptorAndStatusWhenAsked) {
  tw::test::ScratchDir dir;
  Write(dir / "f", "abc");
  std::string data;
  struct stat info {};
  // When given, the descriptor and status of the file that was read are handed back.
  ScopedFd fd;
  ASSERT_EQ(ReadBoundedFile(dir / "f", BoundedRead{16}, &data, &info, &fd), FileRead::kOk);
  EXPECT_EQ(info.st_size, 3);
  ASSERT_TRUE(fd);
  struct stat st;
  ASSERT_EQ(::fstat(fd.get(), &st), 0);
  // The same inode shows that the returned descriptor is the file that was examined and read.
  EXPECT_EQ(st.st_ino, info.st_ino);
}

// A refused file that was opened tells its type, so that a caller can
// answer a folder otherwise than a FIFO; a refused link was never opened.
TEST(ReadBoundedFile, ARefusedFileTellsItsType) {
  tw::test::ScratchDir dir;
  Write(dir / "small", "hello");
  ASSERT_EQ(::symlink((dir / "small").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  struct Row {
    const char* name;
    mode_t type;  // 0: left as it was
  };
  const Row rows[] = {{"fifo", S_IFIFO}, {"folder", S_IFDIR}, {"link", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string data;
    // Zeroed so that the link's row, with an expected type of 0, proves info was never filled.
    struct stat info {};
    EXPECT_EQ(ReadBoundedFile(dir / row.name, BoundedRead{16}, &data, &info), FileRead::kForeign);
    EXPECT_EQ(info.st_mode & S_IFMT, row.type);
  }
}

TEST(ReadBoundedFile, ReadErrorsAreReportedAndInterruptionsRetried) {
  FaultsCleared cleared;
  tw::test::ScratchDir dir;
  Write(dir / "f", "abc");
  std::string data;
  // A read error ends the call with kUnreadable and leaves errno at the injected value.
  sys::FailCall(sys::Call::Read, EIO);
  errno = 0;
  EXPECT_EQ(ReadBoundedFile(dir / "f", BoundedRead{16}, &data), FileRead::kUnreadable);
  EXPECT_EQ(errno, EIO);

  // An interrupted read is retried and the whole content is still returned.
  sys::FailCall(sys::Call::Read, EINTR);
  EXPECT_EQ(ReadBoundedFile(dir / "f", BoundedRead{16}, &data), FileRead::kOk);
  EXPECT_EQ(data, "abc");

  // An open error other than absence gives kUnreadable, not kMissing.
  sys::FailCall(sys::Call::Open, EACCES);
  errno = 0;
  EXPECT_EQ(ReadBoundedFile(dir / "f", BoundedRead{16}, &data), FileRead::kUnreadable);
  EXPECT_EQ(errno, EACCES);
}

TEST(SetCorruptFileAside, KeepsEveryDamagedVersionUnderADatedName) {
  tw::test::ScratchDir dir;
  const std::string path = dir / "state";
  // The aside name is the path + ".corrupt-" + a number of seconds, checked below against the
  // clock on both sides.
  const std::regex named(path + R"(\.corrupt-(\d+))");
  const long long before = ::time(nullptr);

  Write(path, "first");
  std::string first;
  ASSERT_EQ(SetCorruptFileAside(path, &first), 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first, m, named)) << first;
  const long long seconds = std::stoll(m[1]);
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, static_cast<long long>(::time(nullptr)));
  EXPECT_EQ(tw::test::ReadFile(first), "first");
  // The damaged file is gone from its own name.
  EXPECT_NE(::access(path.c_str(), F_OK), 0);

  // A second one in the same second does not replace the first.
  Write(path, "second");
  std::string second;
  ASSERT_EQ(SetCorruptFileAside(path, &second), 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(tw::test::ReadFile(first), "first");
  EXPECT_EQ(tw::test::ReadFile(second), "second");

  errno = 0;
  // With nothing left at the path, the rename fails with ENOENT and -1 is returned.
  EXPECT_EQ(SetCorruptFileAside(path), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(SetCorruptFileAside, AFailedRenameIsReported) {
  FaultsCleared cleared;
  tw::test::ScratchDir dir;
  Write(dir / "state", "x");
  sys::FailCall(sys::Call::Rename, EROFS);
  errno = 0;
  EXPECT_EQ(SetCorruptFileAside(dir / "state"), -1);
  EXPECT_EQ(errno, EROFS);
  // A failed rename leaves the file in place with its content.
  EXPECT_EQ(tw::test::ReadFile(dir / "state"), "x");
}

TEST(ListFolder, GivesEveryNameOrTheError) {
  FaultsCleared cleared;
  tw::test::ScratchDir dir;
  Write(dir / "b", "");
  Write(dir / ".hidden", "");
  ASSERT_EQ(::mkdir((dir / "a").c_str(), 0700), 0);
  std::vector<std::string> names;
  ASSERT_EQ(ListFolder(dir.path(), &names), 0);
  std::sort(names.begin(), names.end());
  // Hidden names are listed, "." and ".." are not, and order is not promised, hence the sort.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a", "b"}));

  struct Row {
    sys::Call call;
    unsigned after;  // successful calls before the failing one
    int error;
  } rows[] = {
      {sys::Call::Opendir, 0, EMFILE},
      {sys::Call::Readdir, 0, EIO},
      {sys::Call::Readdir, 2, EIO},  // a folder read in part
  };
  for (const Row& row : rows) {
    // A number unique to each row for the trace, e.g. call * 100 + the count of successful calls.
    SCOPED_TRACE(static_cast<int>(row.call) * 100 + static_cast<int>(row.after));
    sys::FailCall(row.call, row.error, row.after);
    errno = 0;
    EXPECT_EQ(ListFolder(dir.path(), &names), -1);
    EXPECT_EQ(errno, row.error);
    // names still held three entries from the listing above, so empty proves that a failed or
    // partial read leaves nothing behind.
    EXPECT_TRUE(names.empty());
    sys::ClearFaults();
  }
  EXPECT_EQ(ListFolder(dir / "missing", &names), -1);
  EXPECT_EQ(errno, ENOENT);
}

// The same by descriptor, through getdents64: every name of a folder too
// large for one read (names of 200 bytes), or the error and nothing.
TEST(ListFolder, ByDescriptorGivesEveryNameOrTheError) {
  FaultsCleared cleared;
  tw::test::ScratchDir dir;
  std::vector<std::string> expected;
  for (int i = 0; i < 400; ++i) {
    // 197 'n's plus three digits ("000" to "399") gives 400 distinct 200-byte names of fixed
    // width.
    const std::string name = std::string(197, 'n') + std::to_string(1000 + i).substr(1);
    Write(dir / name, "");
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  const auto open = [&] { return ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); };
  std::vector<std::string> names;
  int fd = open();
  ASSERT_EQ(ListFolderAt(fd, &names), 0);
  ::close(fd);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);

  // With after 0 the first getdents64 fails; with 1 the first batch is read and the next fails.
  for (unsigned after : {0u, 1u}) {  // at once, and a folder read in part
    SCOPED_TRACE(after);
    sys::FailCall(sys::Call::Getdents, EIO, after);
    fd = open();
    errno = 0;
    // names still holds the 400 names from before; it must come back empty.
    EXPECT_EQ(ListFolderAt(fd, &names), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(names.empty());
    ::close(fd);
    sys::ClearFaults();
  }
}

TEST(ResolvedPath, FollowsLinksAndKeepsTheErrnoOfAFailure) {
  tw::test::ScratchDir dir;
  // The scratch folder's own path may pass through a link (/tmp): the rows
  // are checked against the standard library's answer for it.
  const std::string base = std::filesystem::canonical(dir.path()).string();
  ASSERT_EQ(::mkdir((dir / "a").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir / "a/b").c_str(), 0700), 0);
  Write(dir / "a/file", "x");
  // A relative link target is resolved from the link's own folder, so "link" names dir/a.
  ASSERT_EQ(::symlink("a", (dir / "link").c_str()), 0);
  // A link to itself cannot resolve and gives ELOOP.
  ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);

  struct Row {
    const char* path;
    const char* resolved;  // under the scratch folder; nullptr: fails
    int error;
  };
  const Row rows[] = {
      {"a/b", "/a/b", 0},
      {"link/b/../file", "/a/file", 0},
      {"link", "/a", 0},
      {"./a//b/.", "/a/b", 0},
      {"missing", nullptr, ENOENT},
      {"a/file/b", nullptr, ENOTDIR},
      {"loop", nullptr, ELOOP},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // The sentinel shows that a failed resolution leaves the output unchanged.
    std::string resolved = "untouched";
    errno = 0;
    const int result = ResolvedPath(dir / row.path, &resolved);
    if (row.resolved != nullptr) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(resolved, base + row.resolved);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(errno, row.error);
      EXPECT_EQ(resolved, "untouched");
    }
  }
}
