// WriteProbeTest.cpp — HavePermissionsForFSRef, the snapshot's write probe,
// in this process: its answers, that it writes no Finder information, and
// that a label another process writes while the probe runs is kept.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "agent/TWHelper.h"
#include "agent/tests/AgentTestSupport.h"
#include "platform/core/SysCalls.h"

namespace agent_test {
namespace {

namespace sys = macplatform::sys;
using tw::test::ScratchDir;

FSRef RefOf(const std::string& path) {
  FSRef ref{};
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
  return ref;
}

// The attribute as stored, "absent" when there is none.
std::string Stored(const std::string& path) {
  char buf[64];
  ssize_t n = ::getxattr(path.c_str(), kFinderInfoAttr, buf, sizeof buf);
  return n < 0 ? "absent" : std::string(buf, static_cast<size_t>(n));
}

// The status-change time, which every attribute write moves.
std::pair<long, long> ChangeTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

unsigned long AttributeWrites() {
  return sys::CallCount(sys::Call::Fsetxattr) + sys::CallCount(sys::Call::Setxattr) +
         sys::CallCount(sys::Call::Fremovexattr) + sys::CallCount(sys::Call::Removexattr);
}

class WriteProbeTest : public ::testing::Test {
 protected:
  void TearDown() override { sys::ClearFaults(); }
  ScratchDir dir_;
};

TEST_F(WriteProbeTest, AnswersAndWritesNothing) {
  const std::string labelled = dir_ / "labelled", bare = dir_ / "bare", folder = dir_ / "folder",
                    damaged = dir_ / "damaged", gone = dir_ / "gone";
  tw::test::WriteFile(labelled, "x");
  SetFinderInfo(labelled, BusyFinderInfo(3));
  tw::test::WriteFile(bare, "x");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  SetFinderInfo(folder, BusyFinderInfo(5));
  tw::test::WriteFile(damaged, "x");
  SetFinderInfo(damaged, "short");
  tw::test::WriteFile(gone, "x");
  struct Row {
    std::string path;
    bool writable;
  } rows[] = {{labelled, true}, {bare, true}, {folder, true}, {damaged, false}, {gone, false}};
  FSRef goneRef = RefOf(gone);
  ASSERT_EQ(::unlink(gone.c_str()), 0);

  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    FSRef ref = row.path == gone ? goneRef : RefOf(row.path);
    const std::string before = row.path == gone ? "" : Stored(row.path);
    const auto changed = row.path == gone ? std::make_pair(0L, 0L) : ChangeTime(row.path);
    const unsigned long writes = AttributeWrites();
    EXPECT_EQ(HavePermissionsForFSRef(&ref), row.writable);
    EXPECT_EQ(AttributeWrites(), writes);
    if (row.path == gone) continue;
    EXPECT_EQ(Stored(row.path), before);
    EXPECT_EQ(ChangeTime(row.path), changed);
  }
}

// One look at the item's Finder information per probe: the question whether
// a write would be accepted reads it (every form) and answers for it.
TEST_F(WriteProbeTest, ReadsTheFinderInformationOnce) {
  const std::string labelled = dir_ / "labelled";
  tw::test::WriteFile(labelled, "x");
  SetFinderInfo(labelled, BusyFinderInfo(3));
  FSRef ref = RefOf(labelled);
  auto listings = [] { return sys::CallCount(sys::Call::Flistxattr) + sys::CallCount(sys::Call::Listxattr); };
  const unsigned long before = listings();
  EXPECT_TRUE(HavePermissionsForFSRef(&ref));
  EXPECT_EQ(listings() - before, 1u);
}

// Another process labels the item right after the probe has read its Finder
// information (a `twhelper N` run while the server probes the same
// selection). The new label stays, also where the old information was all
// zeros and a write-back would have removed the attribute.
TEST_F(WriteProbeTest, LabelWrittenBetweenTheProbesStepsIsKept) {
  const std::string labelled = dir_ / "labelled", bare = dir_ / "bare";
  tw::test::WriteFile(labelled, "x");
  SetFinderInfo(labelled, BusyFinderInfo(3));
  tw::test::WriteFile(bare, "x");
  for (const std::string& path : {labelled, bare}) {
    SCOPED_TRACE(path);
    FSRef ref = RefOf(path);
    const std::string relabelled = BusyFinderInfo(6);
    bool wrote = false;
    // Right after the probe has listed the forms (the first look at them),
    // through the item's descriptor or by path (/proc's, for a descriptor
    // that only holds the item).
    auto relabel = [&] {
      wrote = ::setxattr(path.c_str(), kFinderInfoAttr, relabelled.data(), relabelled.size(), 0) == 0;
    };
    sys::AfterCall(sys::Call::Flistxattr, relabel);
    sys::AfterCall(sys::Call::Listxattr, relabel);
    EXPECT_TRUE(HavePermissionsForFSRef(&ref));
    sys::ClearFaults();
    ASSERT_TRUE(wrote);
    EXPECT_EQ(Stored(path), relabelled);
    EXPECT_EQ(Label(path), 6);
  }
}

// Runs `probe` in a child that sees `volume` as a read-only mount, in
// mount (and, without root, user) namespaces of its own, so it needs no
// privilege and leaves the real mounts alone.
std::string OnReadOnlyMount(const std::string& volume, const std::function<std::string()>& probe) {
  return tw::test::InChild([&]() -> std::string {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
      if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    } else {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(volume.c_str(), volume.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, volume.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return std::string("mount: ") + std::strerror(errno);
    return probe();
  });
}

TEST_F(WriteProbeTest, ReadOnlyMountIsNotWritable) {
  const std::string volume = dir_ / "volume";
  ASSERT_EQ(::mkdir(volume.c_str(), 0755), 0);
  const std::string file = volume + "/f", bare = volume + "/bare";
  tw::test::WriteFile(file, "x");
  SetFinderInfo(file, BusyFinderInfo(4));
  tw::test::WriteFile(bare, "x");
  std::string report = OnReadOnlyMount(volume, [&] {
    std::string r;
    for (const std::string& path : {file, bare, volume}) {
      FSRef ref{};
      if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr)
        r += path + ": no reference; ";
      else if (HavePermissionsForFSRef(&ref))
        r += path + ": writable; ";
    }
    return r;
  });
  EXPECT_EQ(report, "");
  EXPECT_EQ(Stored(file), BusyFinderInfo(4));
}

// Without write permission on the item: as root the child becomes another
// user; as anyone else the file is its own without a write bit.
TEST_F(WriteProbeTest, ItemWithoutWritePermissionIsNotWritable) {
  const std::string file = dir_ / "private";
  tw::test::WriteFile(file, "x");
  SetFinderInfo(file, BusyFinderInfo(2));
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  std::string report = tw::test::InChild([&]() -> std::string {
    if (::geteuid() == 0) {
      if (::chmod(file.c_str(), 0644) != 0 || ::setresgid(4343, 4343, 4343) != 0 ||
          ::setresuid(4242, 4242, 4242) != 0)
        return std::string("cannot change user: ") + std::strerror(errno);
    } else if (::chmod(file.c_str(), 0444) != 0) {
      return std::string("chmod: ") + std::strerror(errno);
    }
    FSRef ref{};
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(file.c_str()), &ref, nullptr) != noErr) return "no reference";
    return HavePermissionsForFSRef(&ref) ? "writable" : "";
  });
  EXPECT_EQ(report, "");
  EXPECT_EQ(Stored(file), BusyFinderInfo(2));
}

}  // namespace
}  // namespace agent_test
