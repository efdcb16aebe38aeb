// `macctl ps` and `macctl front` against process doubles forked from the test.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/RuntimeDir.h"
#include "platform/processes/ProcessRegistry.h"
#include "platform/processes/Processes.h"
#include "platform/processes/tests/ProcessDouble.h"
#include "testing/TestSupport.h"

namespace {

using tw::test::ProcessDouble;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

UInt32 Front() {
  ProcessSerialNumber psn = {0, 0};
  return GetFrontProcess(&psn) == noErr ? psn.lowLongOfPSN : 0;
}

class MacctlPs : public ::testing::Test {
 protected:
  tw::test::PrivateEnvironment env_;
};

TEST_F(MacctlPs, ListsEveryProcessWithItsMarksInColumns) {
  ProcessDouble finder("Finder", 'FNDR', 'MACS', 0, /*front=*/true);
  ProcessDouble agent("Tint Helper", 'APPL', 'TWhp', modeOnlyBackground);
  ProcessDouble odd("Odd", 0x01020304, 'odd ');
  ASSERT_TRUE(finder.ok());
  ASSERT_TRUE(agent.ok());
  ASSERT_TRUE(odd.ok());

  std::string out, err;
  ASSERT_EQ(tw::test::Run({"macctl", "ps"}, &out, &err), 0) << err;
  std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_EQ(Words(lines[0]), (std::vector<std::string>{"PSN", "PID", "TYPE", "CRTR", "F", "B", "H", "NAME"}));
  EXPECT_EQ(Words(lines[1]), (std::vector<std::string>{std::to_string(finder.psn().lowLongOfPSN),
                                                       std::to_string(finder.pid()), "FNDR", "MACS", "*", "-",
                                                       "-", "Finder"}));
  EXPECT_EQ(Words(lines[2]), (std::vector<std::string>{std::to_string(agent.psn().lowLongOfPSN),
                                                       std::to_string(agent.pid()), "APPL", "TWhp", "-", "B", "-",
                                                       "Tint", "Helper"}));
  EXPECT_EQ(Words(lines[3])[2], "0x01020304");
  // Every line starts its name column at the same place.
  size_t name = lines[0].find("NAME");
  EXPECT_EQ(lines[1].substr(name), "Finder");
  EXPECT_EQ(lines[2].substr(name), "Tint Helper");
  EXPECT_EQ(lines[3].substr(name), "Odd");
  // Looking does not register macctl, nor does it register the test.
  EXPECT_EQ(out.find("macctl"), std::string::npos);
}

TEST_F(MacctlPs, HiddenProcessesAreMarked) {
  ProcessDouble finder("Finder", 'FNDR', 'MACS', 0);
  ProcessDouble agent("Agent", 'APPL', 'TWhp');
  ASSERT_TRUE(finder.ok());
  ASSERT_TRUE(agent.ok());
  ASSERT_EQ(ShowHideProcess(&agent.psn(), false), noErr);

  std::string out, err;
  ASSERT_EQ(tw::test::Run({"macctl", "ps"}, &out, &err), 0) << err;
  std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(Words(lines[0])[6], "H");
  EXPECT_EQ(Words(lines[1]), (std::vector<std::string>{std::to_string(finder.psn().lowLongOfPSN),
                                                       std::to_string(finder.pid()), "FNDR", "MACS", "-", "-",
                                                       "-", "Finder"}));
  EXPECT_EQ(Words(lines[2]), (std::vector<std::string>{std::to_string(agent.psn().lowLongOfPSN),
                                                       std::to_string(agent.pid()), "APPL", "TWhp", "-", "-",
                                                       "H", "Agent"}));

  ASSERT_EQ(ShowHideProcess(&agent.psn(), true), noErr);
  ASSERT_EQ(tw::test::Run({"macctl", "ps"}, &out, &err), 0) << err;
  lines = Lines(out);
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(Words(lines[2])[6], "-");
}

TEST_F(MacctlPs, EmptyListIsTheHeaderAlone) {
  std::string out, err;
  ASSERT_EQ(tw::test::Run({"macctl", "ps"}, &out, &err), 0) << err;
  EXPECT_EQ(Lines(out).size(), 1u) << out;
  ASSERT_EQ(tw::test::Run({"macctl", "ps", "--no-headers"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "");
  EXPECT_EQ(tw::test::Run({"macctl", "ps", "extra"}, &out, &err), 2);
  EXPECT_NE(err.find("unexpected 'extra'"), std::string::npos) << err;
}

TEST_F(MacctlPs, FrontByNameOrSerialNumber) {
  ProcessDouble finder("Finder", 'FNDR', 'MACS', 0, /*front=*/true);
  ProcessDouble editor("Text Editor", 'APPL', 'ttxt');
  ASSERT_TRUE(finder.ok());
  ASSERT_TRUE(editor.ok());
  std::string out, err;
  ASSERT_EQ(tw::test::Run({"macctl", "front", "Text Editor"}, &out, &err), 0) << err;
  EXPECT_EQ(Front(), editor.psn().lowLongOfPSN);
  ASSERT_EQ(tw::test::Run({"macctl", "front", std::to_string(finder.psn().lowLongOfPSN)}, &out, &err), 0) << err;
  EXPECT_EQ(Front(), finder.psn().lowLongOfPSN);
  // The target forms of send.
  ASSERT_EQ(tw::test::Run({"macctl", "front", "sign:ttxt"}, &out, &err), 0) << err;
  EXPECT_EQ(Front(), editor.psn().lowLongOfPSN);
  ASSERT_EQ(tw::test::Run({"macctl", "front", "psn:" + std::to_string(finder.psn().lowLongOfPSN)}, &out, &err), 0)
      << err;
  EXPECT_EQ(Front(), finder.psn().lowLongOfPSN);
  ASSERT_EQ(tw::test::Run({"macctl", "front", "pid:" + std::to_string(editor.pid())}, &out, &err), 0) << err;
  EXPECT_EQ(Front(), editor.psn().lowLongOfPSN);
  EXPECT_EQ(tw::test::Run({"macctl", "front", "pid:x"}, &out, &err), 2);
  EXPECT_EQ(tw::test::Run({"macctl", "front", "sign:toolong"}, &out, &err), 2);
}

TEST_F(MacctlPs, FrontOfAnUnknownOrQuitProcessFails) {
  ProcessDouble finder("Finder", 'FNDR', 'MACS', 0, /*front=*/true);
  ASSERT_TRUE(finder.ok());
  std::string out, err;
  EXPECT_EQ(tw::test::Run({"macctl", "front", "Nobody"}, &out, &err), 1);
  EXPECT_NE(err.find("Nobody"), std::string::npos) << err;
  EXPECT_EQ(tw::test::Run({"macctl", "front", "99999999"}, &out, &err), 1);
  EXPECT_EQ(tw::test::Run({"macctl", "front"}, &out, &err), 2);
  EXPECT_NE(err.find("usage"), std::string::npos) << err;

  std::string serial = std::to_string(finder.psn().lowLongOfPSN);
  finder.Quit();
  EXPECT_EQ(tw::test::Run({"macctl", "front", serial}, &out, &err), 1);
  EXPECT_EQ(tw::test::Run({"macctl", "front", "Finder"}, &out, &err), 1);
  EXPECT_EQ(Front(), 0u);
}

// A container or sandbox that shares the runtime folder: `macctl ps` in a
// PID namespace of its own, with its own /proc, where the Finder's pid means
// nothing. It cannot confirm the Finder, so it does not list it, but the
// Finder's entry is locked by its living owner and must stay.
TEST_F(MacctlPs, APsInAnotherPidNamespaceLeavesLiveEntriesAlone) {
  const std::vector<std::string> unshare = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc"};
  std::vector<std::string> probe = unshare;
  probe.push_back("/bin/true");
  if (tw::test::Run(probe) != 0) GTEST_SKIP() << "cannot make a PID namespace here (needs root)";

  ProcessDouble finder("Finder", 'FNDR', 'MACS', 0, /*front=*/true);
  ASSERT_TRUE(finder.ok());
  std::string dir;
  ASSERT_EQ(macplatform::RuntimeSubdir("processes", &dir), noErr);
  const std::string entry = dir + "/" + std::to_string(finder.psn().lowLongOfPSN);

  std::vector<std::string> ps = unshare;
  ps.push_back(tw::test::BinPath("macctl"));
  ps.push_back("ps");
  std::string out, err;
  ASSERT_EQ(tw::test::Run(ps, &out, &err), 0) << err;
  EXPECT_EQ(out.find("Finder"), std::string::npos) << out;  // not confirmed from there

  struct stat st;
  EXPECT_EQ(::lstat(entry.c_str(), &st), 0) << entry;
  macplatform::processes::Entry found;
  ASSERT_EQ(macplatform::processes::FindByCreator('MACS', &found), noErr);
  EXPECT_EQ(found.serial, finder.psn().lowLongOfPSN);
  ASSERT_EQ(tw::test::Run({"macctl", "ps"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("Finder"), std::string::npos) << out;

  // Once its owner has gone, the lock is free and the entry is removed.
  finder.Crash();
  ASSERT_EQ(tw::test::Run(ps, &out, &err), 0) << err;
  EXPECT_NE(::lstat(entry.c_str(), &st), 0) << entry;
}

// A runtime folder that is refused is named on standard error, with what
// it must be, not only as an error number.
TEST_F(MacctlPs, ARefusedRuntimeFolderIsNamed) {
  ASSERT_EQ(::chmod(env_.runtime().c_str(), 0770), 0);  // the group may write it
  std::string out, err;
  EXPECT_EQ(tw::test::Run({"macctl", "ps"}, &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("macctl: XDG_RUNTIME_DIR (" + env_.runtime() + ") is not a private folder of this user"),
            std::string::npos)
      << err;
  ASSERT_EQ(::chmod(env_.runtime().c_str(), 0700), 0);
  EXPECT_EQ(tw::test::Run({"macctl", "ps"}, &out, &err), 0) << err;
  EXPECT_EQ(err, "");
}

// Without XDG_RUNTIME_DIR, a /tmp/macplatform-UID that another user made
// first. In a mount namespace with a fresh /tmp, so the machine's is left
// alone.
TEST_F(MacctlPs, ATmpFallbackOfAnotherUserIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and a folder of another owner";
  std::string report = tw::test::InChild([]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return "SKIP no mount namespace";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "SKIP cannot make / private";
    // A checkout under /tmp keeps its programs: they are bound back.
    const std::string hidden = tw::test::HideFolderKeepingBuild("/tmp");
    if (!hidden.empty()) return "SKIP " + hidden;
    const std::string fallback = "/tmp/macplatform-" + std::to_string(::geteuid());
    if (::mkdir(fallback.c_str(), 0700) != 0 || ::chown(fallback.c_str(), 12345, 12345) != 0) return "cannot plant";
    std::string out, err;
    int status = tw::test::Run({"macctl", "ps"}, &out, &err, 60.0, {{"XDG_RUNTIME_DIR", ""}});
    if (status != 1) return "status " + std::to_string(status);
    const std::string expected =
        "macctl: XDG_RUNTIME_DIR is not set and the runtime folder " + fallback + " is not a private folder";
    if (err.find(expected) == std::string::npos) return "stderr: " + err;
    return "";
  });
  if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// A test that hides a folder in which the build lies (a checkout under
// /tmp, hidden by a fresh /tmp) still runs the built programs.
TEST_F(MacctlPs, HidingTheFolderThatHoldsTheBuildKeepsThePrograms) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  std::string report = tw::test::InChild([]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return "SKIP no mount namespace";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "SKIP cannot make / private";
    namespace fs = std::filesystem;
    const fs::path build = fs::canonical(tw::test::BinPath("")).parent_path();
    const fs::path above = build.parent_path();
    const std::string hidden = tw::test::HideFolderKeepingBuild(above);
    if (!hidden.empty()) return hidden;
    std::string out, err;
    int status = tw::test::Run({"macctl", "--version"}, &out, &err);
    if (status != 0) return "status " + std::to_string(status) + ": " + err;
    if (out != "macctl 1.0.0\n") return "stdout: " + out;
    // The hidden folder is fresh: it holds nothing but the build bound back.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(above)) names.push_back(entry.path().filename());
    if (names != std::vector<std::string>{build.filename()}) return "the folder was not hidden";
    return "";
  });
  if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

}  // namespace
