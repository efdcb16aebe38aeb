// References, catalog information and Finder information on real files.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/KeptUntilWait.h"
#include "platform/core/SysCalls.h"
#include "platform/files/FileRefs.h"
#include "platform/files/FinderFlags.h"
#include "platform/files/Files.h"
#include "testing/TestSupport.h"

using namespace macplatform;
using tw::test::ScratchDir;

TEST(FinderFlags, AreBytesEightAndNineMostSignificantFirst) {
  const struct {
    UInt8 high, low;
    UInt16 flags;
  } rows[] = {{0x00, 0x00, 0x0000}, {0x00, 0x0E, 0x000E}, {0x04, 0x00, 0x0400}, {0x80, 0x01, 0x8001}, {0xFF, 0xFF, 0xFFFF}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.flags);
    FSCatalogInfo info{};
    info.finderInfo[8] = row.high;
    info.finderInfo[9] = row.low;
    EXPECT_EQ(files::FinderFlagsOf(info), row.flags);
    FSCatalogInfo set{};
    std::memset(set.finderInfo, 0xAA, sizeof set.finderInfo);
    files::SetFinderFlags(&set, row.flags);
    EXPECT_EQ(set.finderInfo[8], row.high);
    EXPECT_EQ(set.finderInfo[9], row.low);
    EXPECT_EQ(set.finderInfo[7], 0xAA);  // its neighbours stay
    EXPECT_EQ(set.finderInfo[10], 0xAA);
  }
}

namespace {

const char* kAttr = "user.com.apple.FinderInfo";

void Touch(const std::string& path, const std::string& contents = "x") { tw::test::WriteFile(path, contents); }

FSRef RefOf(const std::string& path) {
  FSRef ref;
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
  return ref;
}

// The attribute's bytes; "absent" when there is none.
std::string Attr(const std::string& path) {
  char buf[256];
  ssize_t n = ::getxattr(path.c_str(), kAttr, buf, sizeof buf);
  if (n < 0) return errno == ENODATA ? "absent" : "error";
  return std::string(buf, n);
}

void SetAttr(const std::string& path, const std::string& bytes) {
  ASSERT_EQ(::setxattr(path.c_str(), kAttr, bytes.data(), bytes.size(), 0), 0);
}

// 32 bytes with a recognisable pattern: 0x10, 0x11, ...
std::string Pattern() {
  std::string s(32, '\0');
  for (int i = 0; i < 32; ++i) s[i] = static_cast<char>(0x10 + i);
  return s;
}

bool SameRef(const FSRef& a, const FSRef& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// The errno table, seen from outside: each errno, made to happen in the
// statx of FSPathMakeRef through the seam, comes out as the code written
// here. A row added to the table without a line here fails the count.

TEST(ErrnoTable, EveryRowComesOutOfAPublicCall) {
  struct Row {
    int error;
    OSErr want;
  } rows[] = {
      {ENOENT, -43},   {ENOTDIR, -120},       {ELOOP, -43},     {EACCES, -5000}, {EPERM, -5000},
      {EROFS, -44},    {ENOTSUP, -1426},      {ENODATA, -1427}, {E2BIG, -36},    {ERANGE, -36},
      {ENOSPC, -34},   {EDQUOT, -1425},       {ENAMETOOLONG, -37}, {EEXIST, -48}, {EBUSY, -47},
      {ENOTEMPTY, -47},
      {EISDIR, -1302}, {EXDEV, -1303},        {EMFILE, -42},    {ENFILE, -42},   {ENOMEM, -108},
      {EINVAL, -50},   {EBADF, -50},          {EIO, -36},       {ESRCH, -600},   {ECONNREFUSED, -609},
      {ECONNRESET, -609}, {EPIPE, -609},      {ENOTCONN, -609}, {ETIMEDOUT, -1712},
      {EHOSTDOWN, -36},  // no row: an error all the same
  };
  size_t tableRows = 0;
  const ErrnoRow* table = ErrnoTable(&tableRows);
  EXPECT_EQ(tableRows + 1, std::size(rows));
  for (size_t i = 0; i < tableRows; ++i) {
    bool listed = false;
    for (const Row& row : rows) listed = listed || row.error == table[i].error;
    EXPECT_TRUE(listed) << table[i].why;
  }

  ScratchDir dir;
  Touch(dir / "f");
  const std::string path = dir / "f";
  for (const Row& row : rows) {
    SCOPED_TRACE(strerror(row.error));
    FSRef ref;
    sys::FailCall(sys::Call::Statx, row.error);
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), row.want);
    sys::ClearFaults();
  }
  FSRef ref;
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
}

// ---------------------------------------------------------------------------
// Finder information.

// Whether a write would be accepted, asked without writing: the answers, and
// no attribute call that changes anything.
TEST(FinderInfo, CanSetAnswersWithoutWriting) {
  ScratchDir dir;
  Touch(dir / "file");
  SetAttr(dir / "file", Pattern());
  Touch(dir / "bare");
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  Touch(dir / "damaged");
  SetAttr(dir / "damaged", "short");
  Touch(dir / "gone");
  FSRef gone = RefOf(dir / "gone");
  ASSERT_EQ(::unlink((dir / "gone").c_str()), 0);
  struct Row {
    const char* what;
    FSRef ref;
    FSCatalogInfoBitmap which;
    OSErr want;
  } rows[] = {
      {"file", RefOf(dir / "file"), kFSCatInfoFinderInfo, noErr},
      {"file, both halves", RefOf(dir / "file"), kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, noErr},
      {"bare", RefOf(dir / "bare"), kFSCatInfoFinderInfo, noErr},
      {"folder", RefOf(dir / "folder"), kFSCatInfoFinderXInfo, noErr},
      {"damaged", RefOf(dir / "damaged"), kFSCatInfoFinderInfo, ioErr},
      {"gone", gone, kFSCatInfoFinderInfo, fnfErr},
      {"date", RefOf(dir / "file"), kFSCatInfoContentMod, errFSBadInfoBitmap},
  };
  const unsigned long writes = sys::CallCount(sys::Call::Fsetxattr) + sys::CallCount(sys::Call::Setxattr) +
                               sys::CallCount(sys::Call::Fremovexattr) + sys::CallCount(sys::Call::Removexattr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(FSCanSetCatalogInfo(&row.ref, row.which), row.want);
  }
  EXPECT_EQ(sys::CallCount(sys::Call::Fsetxattr) + sys::CallCount(sys::Call::Setxattr) +
                sys::CallCount(sys::Call::Fremovexattr) + sys::CallCount(sys::Call::Removexattr),
            writes);
  EXPECT_EQ(Attr(dir / "file"), Pattern());
  EXPECT_EQ(Attr(dir / "bare"), "absent");
  EXPECT_EQ(Attr(dir / "damaged"), "short");
  EXPECT_EQ(FSCanSetCatalogInfo(nullptr, kFSCatInfoFinderInfo), paramErr);

  // The kernel's refusals, made to happen through the seam.
  FSRef file = RefOf(dir / "file");
  // Each call as made through the item's descriptor and by path (the
  // attributes of a file held by an O_PATH descriptor go through /proc).
  struct Fault {
    sys::Call call;
    sys::Call byPath;
    int error;
    OSErr want;
  } faults[] = {
      {sys::Call::Fgetxattr, sys::Call::Getxattr, ENOTSUP, errFSOperationNotSupported},  // no user attributes
      {sys::Call::Fstatvfs, sys::Call::Statvfs, EIO, ioErr},
      {sys::Call::Faccessat, sys::Call::Faccessat, EACCES, afpAccessDenied},
      {sys::Call::Faccessat, sys::Call::Faccessat, EROFS, wPrErr},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.error);
    sys::FailCall(f.call, f.error);
    if (f.byPath != f.call) sys::FailCall(f.byPath, f.error);
    EXPECT_EQ(FSCanSetCatalogInfo(&file, kFSCatInfoFinderInfo), f.want);
    sys::ClearFaults();
  }
  EXPECT_EQ(FSCanSetCatalogInfo(&file, kFSCatInfoFinderInfo), noErr);
}

TEST(FinderInfo, MissingAttributeReadsAsZeros) {
  ScratchDir dir;
  Touch(dir / "f");
  FSRef ref = RefOf(dir / "f");
  FSCatalogInfo info;
  std::memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &info, nullptr, nullptr, nullptr),
            noErr);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(info.finderInfo[i], 0) << i;
    EXPECT_EQ(info.extFinderInfo[i], 0) << i;
  }
}

TEST(FinderInfo, WriteReplacesTheFirst16BytesAndKeepsTheExtendedOnesOnFileAndFolder) {
  ScratchDir dir;
  Touch(dir / "file");
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  for (std::string path : {dir / "file", dir / "folder"}) {
    SCOPED_TRACE(path);
    SetAttr(path, Pattern());
    FSRef ref = RefOf(path);
    FSCatalogInfo info{};
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(std::memcmp(info.finderInfo, Pattern().data(), 16), 0);
    std::memset(info.finderInfo, 0x77, 16);
    std::memset(info.extFinderInfo, 0x55, 16);  // not in the mask: must not be written
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
    EXPECT_EQ(Attr(path), std::string(16, '\x77') + Pattern().substr(16));
  }
}

TEST(FinderInfo, ExtendedInfoAloneKeepsTheFirst16Bytes) {
  ScratchDir dir;
  Touch(dir / "f");
  SetAttr(dir / "f", Pattern());
  FSRef ref = RefOf(dir / "f");
  FSCatalogInfo info{};
  std::memset(info.extFinderInfo, 0x21, 16);
  ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderXInfo, &info), noErr);
  EXPECT_EQ(Attr(dir / "f"), Pattern().substr(0, 16) + std::string(16, '\x21'));
}

TEST(FinderInfo, AllZerosRemovesTheAttributeAndWritingZerosAgainSucceeds) {
  ScratchDir dir;
  Touch(dir / "f");
  std::string onlyFirst = Pattern().substr(0, 16) + std::string(16, '\0');
  SetAttr(dir / "f", onlyFirst);
  FSRef ref = RefOf(dir / "f");
  FSCatalogInfo info{};
  ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
  EXPECT_EQ(Attr(dir / "f"), "absent");
  // The write probe writes back what it read: zeros over no attribute.
  ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
  EXPECT_EQ(Attr(dir / "f"), "absent");
}

TEST(FinderInfo, AttributeOfAnotherSizeIsAnErrorAndIsNeverOverwritten) {
  ScratchDir dir;
  for (size_t size : {size_t(0), size_t(16), size_t(31), size_t(33), size_t(100)}) {
    SCOPED_TRACE(size);
    std::string path = dir / ("f" + std::to_string(size));
    Touch(path);
    std::string odd(size, '\x5A');
    SetAttr(path, odd);
    FSRef ref = RefOf(path);
    FSCatalogInfo info{};
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), ioErr);
    EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), ioErr);
    EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoContentMod, &info), ioErr);
    EXPECT_EQ(Attr(path), odd);
    // Fields that do not need the Finder information still read.
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), noErr);
  }
}

TEST(FinderInfo, FieldsThatCannotBeWrittenAreRefusedAndNothingChanges) {
  ScratchDir dir;
  Touch(dir / "f");
  SetAttr(dir / "f", Pattern());
  FSRef ref = RefOf(dir / "f");
  FSCatalogInfo info{};
  for (FSCatalogInfoBitmap mask : {FSCatalogInfoBitmap(kFSCatInfoNodeFlags), FSCatalogInfoBitmap(kFSCatInfoPermissions),
                                   FSCatalogInfoBitmap(kFSCatInfoCreateDate | kFSCatInfoFinderInfo),
                                   FSCatalogInfoBitmap(kFSCatInfoAccessDate | kFSCatInfoFinderInfo),
                                   FSCatalogInfoBitmap(0x80000000u | kFSCatInfoFinderInfo)}) {
    SCOPED_TRACE(mask);
    EXPECT_EQ(FSSetCatalogInfo(&ref, mask, &info), errFSBadInfoBitmap);
  }
  EXPECT_EQ(Attr(dir / "f"), Pattern());
  EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, nullptr), paramErr);
}

TEST(FinderInfo, FileSystemErrorsBecomeTheirCodes) {
  ScratchDir dir;
  Touch(dir / "f");
  FSRef ref = RefOf(dir / "f");
  struct Row {
    int error;
    OSErr expected;
    OSErr expectedRead;  // a listing refused: the item's attributes cannot be looked at
  } rows[] = {
      // A file system without user attributes holds no Finder information
      // in them: a read looks for "._NAME" and finds none.
      {ENOTSUP, errFSOperationNotSupported, noErr},
      {EROFS, wPrErr, wPrErr},
      {EACCES, afpAccessDenied, afpAccessDenied},
      {EPERM, afpAccessDenied, afpAccessDenied},
      {ENOSPC, dskFulErr, dskFulErr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    FSCatalogInfo info{};
    info.finderInfo[9] = 0x02;
    sys::FailCall(sys::Call::Fsetxattr, row.error);
    sys::FailCall(sys::Call::Setxattr, row.error);
    EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), row.expected);
    sys::ClearFaults();
    sys::FailCall(sys::Call::Flistxattr, row.error);
    sys::FailCall(sys::Call::Listxattr, row.error);
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), row.expectedRead);
    sys::ClearFaults();
  }
  // And once the attribute is there, its read's own errors.
  SetAttr(dir / "f", Pattern());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    FSCatalogInfo info{};
    sys::FailCall(sys::Call::Fgetxattr, row.error);
    sys::FailCall(sys::Call::Getxattr, row.error);
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), row.expected);
    sys::ClearFaults();
  }
  ASSERT_EQ(::removexattr((dir / "f").c_str(), kAttr), 0);
  EXPECT_EQ(Attr(dir / "f"), "absent");
}

TEST(FinderInfo, FollowsASymbolicLinkToItsTarget) {
  ScratchDir dir;
  Touch(dir / "target");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  Boolean isDirectory = true;
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((dir / "link").c_str()), &ref, &isDirectory), noErr);
  EXPECT_FALSE(isDirectory);
  FSCatalogInfo info{};
  info.finderInfo[0] = 'T';
  ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
  EXPECT_EQ(Attr(dir / "target").substr(0, 1), "T");
}

// ---------------------------------------------------------------------------
// Dates.

TEST(Dates, GetUTCDateTimeCountsFrom1904) {
  UTCDateTime now{};
  ASSERT_EQ(GetUTCDateTime(&now, kUTCDefaultOptions), noErr);
  SInt64 seconds = (SInt64(now.highSeconds) << 32) | now.lowSeconds;
  SInt64 expected = SInt64(std::time(nullptr)) + 2082844800;
  EXPECT_LE(std::llabs(seconds - expected), 2);
  EXPECT_EQ(GetUTCDateTime(nullptr, kUTCDefaultOptions), paramErr);
}

TEST(Dates, ContentModDateIsTheModificationTime) {
  ScratchDir dir;
  Touch(dir / "f");
  FSRef ref = RefOf(dir / "f");
  FSCatalogInfo info{};
  // 1 January 2001 00:00:00 UTC and a half second.
  SInt64 macSeconds = SInt64(978307200) + 2082844800;
  info.contentModDate.highSeconds = static_cast<UInt16>(macSeconds >> 32);
  info.contentModDate.lowSeconds = static_cast<UInt32>(macSeconds);
  info.contentModDate.fraction = 0x8000;
  ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoContentMod, &info), noErr);
  struct stat st;
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 978307200);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
  FSCatalogInfo back{};
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoContentMod, &back, nullptr, nullptr, nullptr), noErr);
  EXPECT_EQ(back.contentModDate.lowSeconds, info.contentModDate.lowSeconds);
  EXPECT_EQ(back.contentModDate.fraction, 0x8000);
  EXPECT_EQ(Attr(dir / "f"), "absent");  // the date alone writes no Finder information
}

TEST(Dates, RefusedDateWritesNothingAndAFailedFinderWriteRestoresTheDate) {
  ScratchDir dir;
  Touch(dir / "f");
  SetAttr(dir / "f", Pattern());
  struct stat before;
  ASSERT_EQ(::stat((dir / "f").c_str(), &before), 0);
  FSRef ref = RefOf(dir / "f");
  FSCatalogInfo info{};
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), noErr);
  info.finderInfo[9] ^= 0x0E;
  ASSERT_EQ(GetUTCDateTime(&info.contentModDate, kUTCDefaultOptions), noErr);
  info.contentModDate.lowSeconds += 1000;

  sys::FailCall(sys::Call::Futimens, EPERM);
  sys::FailCall(sys::Call::Utimensat, EPERM);
  EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoContentMod, &info), afpAccessDenied);
  sys::ClearFaults();
  EXPECT_EQ(Attr(dir / "f"), Pattern());

  sys::FailCall(sys::Call::Fsetxattr, EIO);
  sys::FailCall(sys::Call::Setxattr, EIO);
  EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoContentMod, &info), ioErr);
  sys::ClearFaults();
  struct stat after;
  ASSERT_EQ(::stat((dir / "f").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(Attr(dir / "f"), Pattern());
}

// ---------------------------------------------------------------------------
// FSRef.

TEST(FSRef, PathsWithNewlinesColonsAndNonUtf8BytesWork) {
  ScratchDir dir;
  const std::string names[] = {"line\nbreak", "a:b:c", std::string("caf\xE9\xFF"), "sp ace", "\xF0\x9F\x8E\xA8"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string path = dir / name;
    Touch(path);
    FSRef ref = RefOf(path);
    char back[4096];
    ASSERT_EQ(FSRefMakePath(&ref, reinterpret_cast<UInt8*>(back), sizeof back), noErr);
    EXPECT_EQ(std::string(back), path);
    FSCatalogInfo info{};
    info.finderInfo[9] = 0x0A;
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
    EXPECT_EQ(Attr(path).substr(8, 2), std::string("\x00\x0A", 2));
  }
}

TEST(FSRef, NameOfNonUtf8BytesBecomesReplacementCharacters) {
  ScratchDir dir;
  std::string path = dir / std::string("a\xFF\xC3\xA9\xF0\x9F\x8E\xA8");  // a, bad byte, é, 🎨
  Touch(path);
  FSRef ref = RefOf(path);
  HFSUniStr255 name{};
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, &name, nullptr, nullptr), noErr);
  std::vector<UniChar> expected = {'a', 0xFFFD, 0xE9, 0xD83C, 0xDFA8};
  EXPECT_EQ(std::vector<UniChar>(name.unicode, name.unicode + name.length), expected);
}

TEST(FSRef, RelativeAndUntidyPathsGiveTheSameReference) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  Touch(dir / "sub/f");
  FSRef plain = RefOf(dir / "sub/f");
  EXPECT_TRUE(SameRef(plain, RefOf(dir.path() + "//sub/./f")));
  EXPECT_TRUE(SameRef(plain, RefOf(dir.path() + "/sub/../sub/f")));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  FSRef relative = RefOf("sub/f");
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_TRUE(SameRef(plain, relative));  // and it still works after the chdir:
  EXPECT_EQ(FSGetCatalogInfo(&relative, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr), noErr);
}

TEST(FSRef, VanishedItemAnswersFnfErr) {
  ScratchDir dir;
  Touch(dir / "f");
  FSRef ref = RefOf(dir / "f");
  ASSERT_EQ(::unlink((dir / "f").c_str()), 0);
  FSCatalogInfo info{};
  UInt8 path[4096];
  EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), fnfErr);
  EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), fnfErr);
  EXPECT_EQ(FSRefMakePath(&ref, path, sizeof path), fnfErr);
  FSRef missing;
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((dir / "f").c_str()), &missing, nullptr), fnfErr);
  // A folder vanishing from under the item is the same.
  ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);
  Touch(dir / "d/g");
  FSRef inside = RefOf(dir / "d/g");
  ASSERT_EQ(::unlink((dir / "d/g").c_str()), 0);
  ASSERT_EQ(::rmdir((dir / "d").c_str()), 0);
  Touch(dir / "d");  // now a file where the folder was
  EXPECT_EQ(FSGetCatalogInfo(&inside, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr), fnfErr);
}

TEST(FSRef, ItemReplacedByAnotherFileOfTheSameNameAnswersFnfErrAndIsNotTouched) {
  ScratchDir dir;
  std::string path = dir / "doc";
  // Replaced by rename (how editors save), and deleted then created anew
  // (which may reuse the inode number).
  for (bool byRename : {true, false}) {
    SCOPED_TRACE(byRename);
    Touch(path, "old");
    FSRef ref = RefOf(path);
    if (byRename) {
      Touch(dir / "doc.new", "new");
      ASSERT_EQ(::rename((dir / "doc.new").c_str(), path.c_str()), 0);
    } else {
      ASSERT_EQ(::unlink(path.c_str()), 0);
      Touch(path, "new");
    }
    FSCatalogInfo info{};
    info.finderInfo[9] = 0x0E;
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), fnfErr);
    EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), fnfErr);
    EXPECT_EQ(Attr(path), "absent");
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
}

// A label is a read and then a write of the Finder information. The write
// that follows the read on the same FSRef goes on with the item the read
// reached (its descriptor, its check, its forms): another file renamed to its
// path after the read (placed right after the read's last call, its getxattr)
// is never written. Anything else between the two calls, or more than a tick,
// and the write finds the item again, which now answers fnfErr.
TEST(FSRef, WriteAfterReadGoesToTheItemReadNeverToOneSwappedInBetween) {
  ScratchDir dir;
  const std::string path = dir / "doc";
  const std::string kept = dir / "doc.read";  // a second name of the item read
  const std::string other = dir / "other";
  Touch(dir / "third");
  FSRef third = RefOf(dir / "third");
  const struct {
    const char* between;
    OSErr want;
  } rows[] = {{"nothing", noErr}, {"a read of another item", fnfErr}, {"a path asked of the same FSRef", fnfErr},
              {"more than a tick", fnfErr}, {"a wait of the thread", fnfErr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.between);
    Touch(path, "read");
    SetAttr(path, std::string(32, '\0'));
    ASSERT_EQ(::link(path.c_str(), kept.c_str()), 0);
    Touch(other, "swapped in");
    SetAttr(other, Pattern());
    FSRef ref = RefOf(path);
    sys::AfterCall(sys::Call::Getxattr, [&] { ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0); });
    FSCatalogInfo info{};
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), noErr);
    sys::ClearFaults();
    ASSERT_EQ(tw::test::ReadFile(path), "swapped in");
    const std::string between = row.between;
    if (between == "a read of another item") {
      FSCatalogInfo unused{};
      EXPECT_EQ(FSGetCatalogInfo(&third, kFSCatInfoNodeFlags, &unused, nullptr, nullptr, nullptr), noErr);
    } else if (between == "a path asked of the same FSRef") {
      UInt8 buf[1024];
      EXPECT_EQ(FSRefMakePath(&ref, buf, sizeof buf), fnfErr);
    } else if (between == "more than a tick") {
      ::usleep(100 * 1000);  // six ticks
    } else if (between == "a wait of the thread") {
      macplatform::ReleaseKept();  // as the event loop and a reply's wait do
    }
    info.finderInfo[9] = 0x0E;
    EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), row.want);
    EXPECT_EQ(Attr(path), Pattern()) << "the item swapped in is never written";
    EXPECT_EQ(Attr(kept)[9], row.want == noErr ? 0x0E : 0x00);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::unlink(kept.c_str()), 0);
  }
}

// A held descriptor keeps its volume busy (no unmount) and a removed file's
// space in use: a thread that waits keeps none.
TEST(FSRef, AReadKeepsNoDescriptorOnceTheThreadWaits) {
  ScratchDir dir;
  Touch(dir / "doc");
  FSRef ref = RefOf(dir / "doc");
  auto openDescriptors = [] {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) (void)entry, ++n;
    return n;
  };
  const size_t before = openDescriptors();
  FSCatalogInfo info{};
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), noErr);
  EXPECT_EQ(openDescriptors(), before + 1) << "the item read is held for a write";
  macplatform::ReleaseKept();
  EXPECT_EQ(openDescriptors(), before);
  info.finderInfo[9] = 0x0C;  // a write after the wait finds the item again
  EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
  EXPECT_EQ(static_cast<unsigned char>(Attr(dir / "doc")[9]), 0x0Cu);
}

TEST(FSRef, SameItemGivesTheSameBytesSoTheTableDoesNotGrow) {
  ScratchDir dir;
  Touch(dir / "f");
  FSRef first = RefOf(dir / "f");
  for (int i = 0; i < 1000; ++i) {
    FSRef again = RefOf(dir / "f");
    ASSERT_TRUE(SameRef(first, again));
  }
}

TEST(FSRef, GarbageBytesAreRefused) {
  ScratchDir dir;
  Touch(dir / "f");
  FSRef good = RefOf(dir / "f");
  std::vector<FSRef> bad;
  bad.push_back(FSRef{});  // all zero
  FSRef ones;
  std::memset(&ones, 0xFF, sizeof ones);
  bad.push_back(ones);
  for (size_t i = 0; i < sizeof good.hidden; i += 5) {
    FSRef flipped = good;
    flipped.hidden[i] ^= 0x40;
    bad.push_back(flipped);
  }
  FSCatalogInfo info{};
  for (const FSRef& ref : bad) {
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), errFSBadFSRef);
    EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), errFSBadFSRef);
  }
  EXPECT_EQ(FSGetCatalogInfo(nullptr, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), paramErr);
  EXPECT_EQ(FSGetCatalogInfo(&good, kFSCatInfoFinderInfo, nullptr, nullptr, nullptr, nullptr), paramErr);
  EXPECT_EQ(FSPathMakeRef(nullptr, &good, nullptr), paramErr);
}

// The FSRef is made by files_ref_of (tests/RefOfAnotherProcessMain.cpp).
TEST(FSRef, ReferenceOfAnotherProcessIsRefused) {
  ScratchDir dir;
  Touch(dir / "f");
  int status = tw::test::Run({"files_ref_of", dir / "f", dir / "ref"}, nullptr, nullptr, 60);
  ASSERT_EQ(status, 0);
  std::string bytes = tw::test::ReadFile(dir / "ref");
  ASSERT_EQ(bytes.size(), sizeof(FSRef));
  FSRef foreign;
  std::memcpy(foreign.hidden, bytes.data(), sizeof foreign.hidden);
  FSCatalogInfo info{};
  EXPECT_EQ(FSGetCatalogInfo(&foreign, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), errFSBadFSRef);
}

TEST(FSRef, MakePathNeedsRoomForTheWholePath) {
  ScratchDir dir;
  Touch(dir / "f");
  FSRef ref = RefOf(dir / "f");
  std::string path = dir / "f";
  std::vector<UInt8> buf(path.size() + 1);
  EXPECT_EQ(FSRefMakePath(&ref, buf.data(), static_cast<UInt32>(path.size())), errFSNameTooLong);
  EXPECT_EQ(FSRefMakePath(&ref, buf.data(), static_cast<UInt32>(buf.size())), noErr);
}

// An FSRef kept as its row number is made again with the same bytes; a hard
// link of the item is the same row. Bytes of no FSRef, and numbers past the
// table, are refused.
TEST(FSRef, RowNumberGivesTheSameReferenceBack) {
  ScratchDir dir;
  Touch(dir / "f");
  Touch(dir / "g");
  ASSERT_EQ(::link((dir / "f").c_str(), (dir / "f-link").c_str()), 0);
  const FSRef f = RefOf(dir / "f");
  const FSRef g = RefOf(dir / "g");
  UInt32 rowF = 0, rowG = 0, rowLink = 0;
  ASSERT_EQ(files::RowOfFSRef(f, &rowF), noErr);
  ASSERT_EQ(files::RowOfFSRef(g, &rowG), noErr);
  ASSERT_EQ(files::RowOfFSRef(RefOf(dir / "f-link"), &rowLink), noErr);
  EXPECT_NE(rowF, rowG);
  EXPECT_EQ(rowF, rowLink);
  FSRef again;
  ASSERT_EQ(files::FSRefOfRow(rowG, &again), noErr);
  EXPECT_TRUE(SameRef(again, g));
  ASSERT_EQ(files::FSRefOfRow(rowF, &again), noErr);
  EXPECT_TRUE(SameRef(again, f));

  FSRef flipped = g;
  flipped.hidden[3] ^= 0x40;
  UInt32 row = 12345;
  EXPECT_EQ(files::RowOfFSRef(FSRef{}, &row), errFSBadFSRef);
  EXPECT_EQ(files::RowOfFSRef(flipped, &row), errFSBadFSRef);
  EXPECT_EQ(row, 12345u);
  EXPECT_EQ(files::FSRefOfRow(0xFFFFFFF0u, &again), errFSBadFSRef);
  EXPECT_EQ(files::RowOfFSRef(g, nullptr), paramErr);
  EXPECT_EQ(files::FSRefOfRow(rowG, nullptr), paramErr);
}

// A path's number gives it back exactly; finding a number adds none.
TEST(FSRef, PathNumbersGiveThePathBack) {
  ScratchDir dir;
  const std::string never = dir / "never-named";
  EXPECT_EQ(files::FindPathNumber(never), files::kNoPathNumber);
  EXPECT_EQ(files::FindPathNumber(never), files::kNoPathNumber);
  const UInt32 number = files::PathNumber(never);
  ASSERT_NE(number, files::kNoPathNumber);
  EXPECT_EQ(files::FindPathNumber(never), number);
  EXPECT_EQ(files::PathNumber(never), number);
  EXPECT_EQ(files::PathOfNumber(number), never);
  EXPECT_NE(files::PathNumber(never + "/"), number);
  EXPECT_EQ(files::PathOfNumber(files::kNoPathNumber), "");
  // An FSRef records its path under the same number.
  Touch(dir / "f");
  RefOf(dir / "f");
  EXPECT_EQ(files::PathOfNumber(files::FindPathNumber(dir / "f")), dir / "f");
}

// ---------------------------------------------------------------------------
// Catalog information.

TEST(Catalog, NodeFlagsSizesParentAndSpec) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  Touch(dir / "folder/file", "12345");
  FSRef file = RefOf(dir / "folder/file");
  FSRef folder = RefOf(dir / "folder");
  FSCatalogInfo info{};
  FSRef parent;
  FSSpec spec;
  ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoNodeFlags | kFSCatInfoDataSizes | kFSCatInfoParentDirID, &info,
                             nullptr, &spec, &parent),
            noErr);
  EXPECT_EQ(info.nodeFlags & kFSNodeIsDirectoryMask, 0);
  EXPECT_EQ(info.dataLogicalSize, 5u);
  EXPECT_TRUE(SameRef(parent, folder));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(spec.name + 1), spec.name[0]), "file");
  EXPECT_EQ(static_cast<UInt32>(spec.parID), info.parentDirID);
  FSRef fromSpec;
  ASSERT_EQ(FSpMakeFSRef(&spec, &fromSpec), noErr);
  EXPECT_TRUE(SameRef(fromSpec, file));

  FSCatalogInfo folderInfo{};
  ASSERT_EQ(FSGetCatalogInfo(&folder, kFSCatInfoNodeFlags | kFSCatInfoValence | kFSCatInfoNodeID, &folderInfo,
                             nullptr, nullptr, nullptr),
            noErr);
  EXPECT_NE(folderInfo.nodeFlags & kFSNodeIsDirectoryMask, 0);
  EXPECT_EQ(folderInfo.valence, 1u);
  EXPECT_EQ(folderInfo.nodeID, info.parentDirID);  // a folder's ID is its children's parent ID
}

TEST(Catalog, AFolderThatCannotBeListedGivesItsErrorNotAValenceOfZero) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir.path() + "/folder").c_str(), 0700), 0);
  tw::test::WriteFile(dir.path() + "/folder/a", "");
  FSRef folder = RefOf(dir.path() + "/folder");
  struct Row {
    sys::Call call;
    int error;
    OSErr expected;
  } rows[] = {
      {sys::Call::Opendir, EACCES, afpAccessDenied},
      {sys::Call::Opendir, EMFILE, tmfoErr},
      {sys::Call::Readdir, EIO, ioErr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    sys::FailCall(row.call, row.error);
    FSCatalogInfo info{};
    info.valence = 77;
    EXPECT_EQ(FSGetCatalogInfo(&folder, kFSCatInfoValence, &info, nullptr, nullptr, nullptr), row.expected);
    sys::ClearFaults();
  }
  FSCatalogInfo info{};
  ASSERT_EQ(FSGetCatalogInfo(&folder, kFSCatInfoValence, &info, nullptr, nullptr, nullptr), noErr);
  EXPECT_EQ(info.valence, 1u);
}

// ---------------------------------------------------------------------------
// FSSpec.

TEST(FSSpec, MissingLeafInAnExistingFolderIsFnfErrWithTheSpecFilled) {
  ScratchDir dir;
  FSRef folder = RefOf(dir.path());
  FSCatalogInfo info{};
  ASSERT_EQ(FSGetCatalogInfo(&folder, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr, nullptr),
            noErr);
  FSSpec spec{};
  const unsigned char name[] = "\x07new:one";
  ASSERT_EQ(FSMakeFSSpec(info.volume, static_cast<SInt32>(info.nodeID), name, &spec), fnfErr);
  EXPECT_EQ(spec.parID, static_cast<SInt32>(info.nodeID));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(spec.name + 1), spec.name[0]), "new:one");
  FSRef ref;
  EXPECT_EQ(FSpMakeFSRef(&spec, &ref), fnfErr);
  Touch(dir / "new:one");
  ASSERT_EQ(FSpMakeFSRef(&spec, &ref), noErr);
  EXPECT_TRUE(SameRef(ref, RefOf(dir / "new:one")));
}

TEST(FSSpec, NamesAndFoldersThatCannotBeUsedAreRefused) {
  ScratchDir dir;
  FSRef folder = RefOf(dir.path());
  FSCatalogInfo info{};
  ASSERT_EQ(FSGetCatalogInfo(&folder, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr);
  SInt32 id = static_cast<SInt32>(info.nodeID);
  auto pascal = [](const std::string& s) {
    std::vector<unsigned char> p(1, static_cast<unsigned char>(s.size()));
    p.insert(p.end(), s.begin(), s.end());
    return p;
  };
  struct Row {
    std::string name;
    SInt32 dirID;
    OSErr expected;
  } rows[] = {{std::string(63, 'n'), id, fnfErr},   {std::string(64, 'n'), id, bdNamErr},
              {"a/b", id, bdNamErr},                {"..", id, bdNamErr},
              {"x", 999999, dirNFErr},              {"x", -5, dirNFErr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FSSpec spec{};
    EXPECT_EQ(FSMakeFSSpec(0, row.dirID, pascal(row.name).data(), &spec), row.expected);
  }
  // A missing item whose name is longer than 63 bytes has no ID to be
  // named by, so no FSSpec.
  FSSpec spec;
  EXPECT_EQ(FSMakeFSSpec(0, 0, pascal(dir / std::string(100, 'L')).data(), &spec), bdNamErr);
  EXPECT_EQ(FSMakeFSSpec(0, 0, pascal(dir / "f").data(), nullptr), paramErr);
}

namespace {

std::string SpecName(const FSSpec& spec) { return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]); }

// '#' and the inode of `path` (not following a link) in upper-case hex.
std::string IdTag(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  char hex[24];
  std::snprintf(hex, sizeof hex, "#%llX", static_cast<unsigned long long>(st.st_ino));
  return hex;
}

}  // namespace

// An item whose name does not fit an FSSpec gets a shortened name: the
// start of the name cut on a character boundary, '#', its inode in hex and
// the extension when it fits; the FSSpec leads back to the item through
// every call that takes one.
TEST(FSSpec, ALongNameIsShortenedToItsStartItsIDAndItsExtension) {
  ScratchDir dir;
  // 40 characters of 3 bytes each: "日本語の名前" and a run of kana.
  std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\x90\x8D\xE5\x89\x8D";
  for (int i = 0; i < 34; ++i) japanese += "\xE3\x81\x82";  // あ
  ASSERT_EQ(japanese.size(), 120u);
  const struct {
    std::string name;
    std::string extension;  // what the shortened name ends with
    size_t unit;            // bytes per character of the start
    bool shortened;
  } rows[] = {
      {std::string(63, 'a'), "", 1, false},
      {std::string(64, 'a'), "", 1, true},
      {std::string(200, 'b') + ".txt", ".txt", 1, true},
      {std::string(251, 'c') + ".pdf", ".pdf", 1, true},
      {japanese, "", 3, true},
      {japanese + ".txt", ".txt", 3, true},
      {std::string(60, 'd') + "." + std::string(58, 'e'), "", 1, true},  // no room for the extension
      {".hidden" + std::string(90, 'h'), "", 1, true},                     // a leading dot is no extension
  };
  FSRef folder = RefOf(dir.path());
  FSCatalogInfo folderInfo{};
  ASSERT_EQ(FSGetCatalogInfo(&folder, kFSCatInfoNodeID | kFSCatInfoVolume, &folderInfo, nullptr, nullptr, nullptr),
            noErr);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name.size());
    const std::string path = dir / row.name;
    Touch(path, row.name);
    std::string expected = row.name;
    if (row.shortened) {
      const std::string tag = IdTag(path);
      const size_t room = 63 - tag.size() - row.extension.size();
      expected = row.name.substr(0, room - room % row.unit) + tag + row.extension;
    }
    FSRef ref = RefOf(path);
    FSSpec spec{};
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
    EXPECT_EQ(SpecName(spec), expected);
    EXPECT_EQ(spec.parID, static_cast<SInt32>(folderInfo.nodeID));
    FSRef back;
    ASSERT_EQ(FSpMakeFSRef(&spec, &back), noErr);
    EXPECT_TRUE(SameRef(back, ref));
    // FSMakeFSSpec takes the shortened name and the whole name alike.
    for (const std::string& given : {expected, row.name}) {
      std::vector<unsigned char> pascal(1, static_cast<unsigned char>(given.size()));
      pascal.insert(pascal.end(), given.begin(), given.end());
      FSSpec made{};
      ASSERT_EQ(FSMakeFSSpec(folderInfo.volume, spec.parID, pascal.data(), &made), noErr);
      EXPECT_EQ(SpecName(made), expected);
    }
    // An alias made of the FSSpec resolves to the item.
    AliasHandle alias = nullptr;
    ASSERT_EQ(NewAlias(nullptr, &spec, &alias), noErr);
    FSRef resolved;
    Boolean changed = false;
    EXPECT_EQ(FSResolveAlias(nullptr, alias, &resolved, &changed), noErr);
    EXPECT_TRUE(SameRef(resolved, ref));
    DisposeHandle(reinterpret_cast<Handle>(alias));
  }
}

// A shortened name stands for one item: among items that share the start
// and the extension the ID picks one; an entry that has the shortened name
// itself wins; an item gone leaves a name that names nothing.
TEST(FSSpec, AShortenedNameFindsItsOwnItemOnly) {
  ScratchDir dir;
  const std::string one = std::string(100, 's') + "-one.txt", two = std::string(100, 's') + "-two.txt";
  Touch(dir / one, "one");
  Touch(dir / two, "two");
  FSSpec specOne{}, specTwo{};
  FSRef refOne = RefOf(dir / one), refTwo = RefOf(dir / two);
  ASSERT_EQ(FSGetCatalogInfo(&refOne, kFSCatInfoNone, nullptr, nullptr, &specOne, nullptr), noErr);
  ASSERT_EQ(FSGetCatalogInfo(&refTwo, kFSCatInfoNone, nullptr, nullptr, &specTwo, nullptr), noErr);
  EXPECT_NE(SpecName(specOne), SpecName(specTwo));
  FSRef ref;
  ASSERT_EQ(FSpMakeFSRef(&specTwo, &ref), noErr);
  EXPECT_TRUE(SameRef(ref, refTwo));
  ASSERT_EQ(FSpMakeFSRef(&specOne, &ref), noErr);
  EXPECT_TRUE(SameRef(ref, refOne));
  // A file literally named like the shortened name is the one it names.
  Touch(dir / SpecName(specOne), "literal");
  ASSERT_EQ(FSpMakeFSRef(&specOne, &ref), noErr);
  EXPECT_TRUE(SameRef(ref, RefOf(dir / SpecName(specOne))));
  ASSERT_EQ(::unlink((dir / SpecName(specOne)).c_str()), 0);
  // The item gone, its shortened name names nothing.
  ASSERT_EQ(::unlink((dir / two).c_str()), 0);
  EXPECT_EQ(FSpMakeFSRef(&specTwo, &ref), fnfErr);
  // A folder that cannot be listed finds no shortened name.
  sys::FailCall(sys::Call::Opendir, EACCES);
  EXPECT_EQ(FSpMakeFSRef(&specOne, &ref), fnfErr);
  sys::ClearFaults();
  ASSERT_EQ(FSpMakeFSRef(&specOne, &ref), noErr);
  EXPECT_TRUE(SameRef(ref, refOne));
}

// A folder deleted and made again, which the file system may give the same
// inode number, is another folder (its birth time tells): the old folder's
// ID names nothing, even once the new one has an ID of its own.
TEST(FSSpec, IDOfADeletedFolderNamesNothingWhenItsInodeIsReused) {
  ScratchDir dir;
  const std::string d = dir / "d";
  auto status = [](const std::string& path) {
    struct statx st {};
    EXPECT_EQ(::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &st), 0);
    return st;
  };
  auto idOf = [](const std::string& path) {
    FSRef ref = RefOf(path);
    FSCatalogInfo info{};
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr);
    return static_cast<SInt32>(info.nodeID);
  };
  ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
  const struct statx old = status(d);
  if ((old.stx_mask & STATX_BTIME) == 0) GTEST_SKIP() << "no birth times on this file system";
  const SInt32 oldID = idOf(d);
  bool reused = false;
  for (int i = 0; i < 200 && !reused; ++i) {
    ASSERT_EQ(::rmdir(d.c_str()), 0);
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    const struct statx now = status(d);
    reused = now.stx_ino == old.stx_ino &&
             (now.stx_btime.tv_sec != old.stx_btime.tv_sec || now.stx_btime.tv_nsec != old.stx_btime.tv_nsec);
  }
  if (!reused) GTEST_SKIP() << "the file system did not reuse the inode number";
  Touch(d + "/f");
  const SInt32 newID = idOf(d);
  EXPECT_NE(newID, oldID);
  FSSpec spec{};
  const unsigned char name[] = "\x01" "f";
  EXPECT_EQ(FSMakeFSSpec(0, oldID, name, &spec), dirNFErr);
  EXPECT_EQ(FSMakeFSSpec(0, newID, name, &spec), noErr);
}

TEST(FSSpec, FullPathWithVolumeAndFolderZero) {
  ScratchDir dir;
  Touch(dir / "f");
  std::string path = dir / "f";
  std::string name = std::string(1, static_cast<char>(path.size())) + path;
  FSSpec spec{};
  ASSERT_EQ(FSMakeFSSpec(0, 0, reinterpret_cast<const unsigned char*>(name.data()), &spec), noErr);
  FSRef ref;
  ASSERT_EQ(FSpMakeFSRef(&spec, &ref), noErr);
  EXPECT_TRUE(SameRef(ref, RefOf(path)));
}
