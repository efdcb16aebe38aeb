// A fork too large for an extended attribute: on ext4 without ea_inode one
// attribute must fit in a block, so a new fork of 64 KiB goes into "._NAME",
// and a fork in the attribute that outgrows it moves there. Runs on a small
// ext4 image mounted in a private mount namespace; needs root, else skips.
#include "platform/resources/Resources.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testing/TestSupport.h"

namespace {

using tw::test::ScratchDir;

constexpr const char* kForkAttr = "user.com.apple.ResourceFork";

bool HasAttr(const std::string& path) { return ::getxattr(path.c_str(), kForkAttr, nullptr, 0) >= 0; }

void Expect(std::string* report, const char* what, long got, long wanted) {
  if (got != wanted) *report += std::string(what) + ": " + std::to_string(got) + " != " + std::to_string(wanted) + "\n";
}

Handle HandleOf(size_t n, char fill) {
  Handle h = NewHandle(static_cast<Size>(n));
  std::memset(*h, fill, n);
  return h;
}

TEST(Ext4, ForksTooLargeForTheAttributeGoIntoTheAppleDoubleFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  ScratchDir dir;
  const std::string image = dir / "ext4.img", vol = dir / "vol";
  ASSERT_EQ(::mkdir(vol.c_str(), 0755), 0);
  const std::string mkfs = "mkfs.ext4 -q -F -b 4096 -O ^ea_inode " + image + " 8M >/dev/null 2>&1";
  if (std::system(mkfs.c_str()) != 0) GTEST_SKIP() << "mkfs.ext4 unavailable";
  std::string report = tw::test::InChild([&] {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("SKIP unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("SKIP private: ") + std::strerror(errno);
    }
    const std::string mount = "mount -o loop " + image + " " + vol + " >/dev/null 2>&1";
    if (std::system(mount.c_str()) != 0) return std::string("SKIP loop mount");
    std::string r;
    // A new fork that does not fit one block.
    const std::string big = vol + "/big";
    FSRef folder;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(vol.c_str()), &folder, nullptr) != noErr) return std::string("ref");
    const UniChar name[] = {'b', 'i', 'g'};
    FSRef ref;
    Expect(&r, "create", FSCreateResFile(&folder, 3, name, kFSCatInfoNone, nullptr, &ref, nullptr), noErr);
    Expect(&r, "empty fork in the attribute", HasAttr(big), 1);
    ResFileRefNum f = FSOpenResFile(&ref, fsRdWrPerm);
    Expect(&r, "open", f > 0, 1);
    AddResource(HandleOf(64 * 1024, 'i'), 'icns', 128, nullptr);
    CloseResFile(f);
    Expect(&r, "close", ResError(), noErr);
    Expect(&r, "attribute gone", HasAttr(big), 0);
    struct stat st;
    Expect(&r, "._big written", ::stat((vol + "/._big").c_str(), &st), 0);
    Expect(&r, "._big size", st.st_size, 26 + 12 + 256 + 4 + 64 * 1024 + 30 + 8 + 12);
    f = FSOpenResFile(&ref, fsRdWrPerm);
    Handle h = Get1Resource('icns', 128);
    Expect(&r, "read back", h != nullptr ? GetHandleSize(h) : -1, 64 * 1024);
    Expect(&r, "bytes", h != nullptr && (*h)[100] == 'i', 1);
    CloseResFile(f);
    // A name too long for "._NAME": the fork that does not fit is refused as
    // a name too long, and the fork in the attribute stays as it was.
    std::vector<UniChar> longName(255, 'L');
    FSRef longRef;
    Expect(&r, "create long", FSCreateResFile(&folder, longName.size(), longName.data(), kFSCatInfoNone, nullptr,
                                              &longRef, nullptr), noErr);
    f = FSOpenResFile(&longRef, fsRdWrPerm);
    Expect(&r, "open long", f > 0, 1);
    AddResource(HandleOf(64 * 1024, 'i'), 'icns', 128, nullptr);
    CloseResFile(f);
    Expect(&r, "close long", ResError(), bdNamErr);
    Expect(&r, "attribute kept", HasAttr(vol + "/" + std::string(255, 'L')), 1);
    ::umount(vol.c_str());
    return r;
  });
  if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

}  // namespace
