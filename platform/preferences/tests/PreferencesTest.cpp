// Preferences: scopes and files, merging between processes, corrupt files,
// refused application IDs and domains, and property-list round trips.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/SysCalls.h"
#include "platform/corefoundation/ScopedCFRef.h"
#include "platform/preferences/CFPreferences.h"
#include "platform/preferences/DomainFile.h"
#include "testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using tw::test::PrivateEnvironment;

using Ref = macplatform::cf::ScopedCFRef;

// Hands back a +1 string that the caller owns; the tests wrap it in Ref, or release it by hand
// where it sits in a plain container.
CFStringRef Str(const char* s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

// Always builds a 64-bit CFNumber, so values compared with CFEqual later come from the same kind
// of number as the ones the library hands back.
CFNumberRef Int(SInt64 v) { return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v); }

// Turns a CF value into text for messages and comparisons. A NULL value, a value that is not a
// string, or one that does not fit the 1024-byte buffer all give "<not a string>" rather than
// failing.
std::string UTF8(CFTypeRef s) {
  char buffer[1024] = {};
  if (s == nullptr || CFGetTypeID(s) != CFStringGetTypeID() ||
      !CFStringGetCString(static_cast<CFStringRef>(s), buffer, sizeof buffer, kCFStringEncodingUTF8))
    return "<not a string>";
  return buffer;
}

// The per-user file for an application: config folder, then "macplatform/Preferences/<app>.plist".
// Each test's PrivateEnvironment supplies its own config folder.
std::string UserFile(const PrivateEnvironment& env, const std::string& app) {
  return env.config() + "/macplatform/Preferences/" + app + ".plist";
}

// The per-host file under a Preferences folder: "<dir>/ByHost/<app>.<HostID()>.plist", with the
// host part taken from the library itself.
std::string ByHostFile(const std::string& dir, const std::string& app) {
  return dir + "/ByHost/" + app + "." + macplatform::prefs::HostID() + ".plist";
}

// Runs `body` in a forked child; returns its exit status.
template <typename F>
int InChild(F body) {
  // The child runs `body` and leaves through _exit, so the parent's gtest state and atexit
  // handlers are never run twice.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal exit gives its status. A death by signal gives 128 plus the signal number, so SIGSEGV
  // (11) shows as 139 and a crash can never pass for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A set value is visible to its own process at once, reaches disk only at synchronization, and is
// written as XML.
TEST(Preferences, AppValueReachesTheUserFileAsXML) {
  PrivateEnvironment env;
  Ref app(Str("com.example.app")), key(Str("Greeting")), value(Str("hello"));
  CFPreferencesSetAppValue(key.as<CFStringRef>(), value.ref, app.as<CFStringRef>());
  // Before the synchronization the process sees its own change.
  Ref early(CFPreferencesCopyAppValue(key.as<CFStringRef>(), app.as<CFStringRef>()));
  EXPECT_TRUE(CFEqual(early.ref, value.ref));
  EXPECT_FALSE(fs::exists(UserFile(env, "com.example.app")));
  ASSERT_TRUE(CFPreferencesAppSynchronize(app.as<CFStringRef>()));
  std::string text = tw::test::ReadFile(UserFile(env, "com.example.app"));
  EXPECT_NE(text.find("<?xml"), std::string::npos);
  EXPECT_NE(text.find("<key>Greeting</key>"), std::string::npos);
  EXPECT_NE(text.find("<string>hello</string>"), std::string::npos);
  // The domain form of the same domain reads the same value.
  Ref same(CFPreferencesCopyValue(key.as<CFStringRef>(), app.as<CFStringRef>(),
                                  kCFPreferencesCurrentUser, kCFPreferencesAnyHost));
  EXPECT_TRUE(CFEqual(same.ref, value.ref));
}

// Each of the four user/host scope pairs maps to its own file and sees only its own keys.
TEST(Preferences, DomainFormsReadExactlyTheirDomain) {
  PrivateEnvironment env;
  Ref app(Str("com.example.scopes"));
  struct Scope {
    CFStringRef user, host;
    std::string file;
  } scopes[] = {
      {kCFPreferencesCurrentUser, kCFPreferencesAnyHost, UserFile(env, "com.example.scopes")},
      {kCFPreferencesCurrentUser, kCFPreferencesCurrentHost,
       ByHostFile(env.config() + "/macplatform/Preferences", "com.example.scopes")},
      {kCFPreferencesAnyUser, kCFPreferencesAnyHost, env.system() + "/Preferences/com.example.scopes.plist"},
      {kCFPreferencesAnyUser, kCFPreferencesCurrentHost,
       ByHostFile(env.system() + "/Preferences", "com.example.scopes")},
  };
  // Each domain gets its own key; no other domain sees it.
  for (size_t i = 0; i < 4; ++i) {
    // Domain i gets key "Key<i>" holding the number i, so the cross-check below needs only the
    // indices.
    Ref key(Str(("Key" + std::to_string(i)).c_str())), value(Int(static_cast<SInt64>(i)));
    CFPreferencesSetValue(key.as<CFStringRef>(), value.ref, app.as<CFStringRef>(), scopes[i].user,
                          scopes[i].host);
    ASSERT_TRUE(CFPreferencesSynchronize(app.as<CFStringRef>(), scopes[i].user, scopes[i].host));
    EXPECT_TRUE(fs::exists(scopes[i].file)) << scopes[i].file;
  }
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = 0; j < 4; ++j) {
      Ref key(Str(("Key" + std::to_string(j)).c_str()));
      Ref got(CFPreferencesCopyValue(key.as<CFStringRef>(), app.as<CFStringRef>(), scopes[i].user,
                                     scopes[i].host));
      // A key must be found in exactly the domain that wrote it: the diagonal of the 4×4 grid is
      // present and every other cell is NULL.
      EXPECT_EQ(got.ref != nullptr, i == j) << "domain " << i << " key " << j;
    }
  }
  // The app form is (current user, any host) only.
  Ref key3(Str("Key3"));
  // Key3 went to (any user, current host), so the app form, which reads (current user, any host),
  // must not find it.
  EXPECT_EQ(CFPreferencesCopyAppValue(key3.as<CFStringRef>(), app.as<CFStringRef>()), nullptr);
  // Unknown scopes are refused.
  Ref other(Str("someone-else"));
  EXPECT_EQ(CFPreferencesCopyValue(key3.as<CFStringRef>(), app.as<CFStringRef>(), other.as<CFStringRef>(),
                                   kCFPreferencesAnyHost),
            nullptr);
  EXPECT_FALSE(CFPreferencesSynchronize(app.as<CFStringRef>(), kCFPreferencesCurrentUser,
                                        other.as<CFStringRef>()));
}

// Setting a NULL value removes the key, both in memory and in the next file written.
TEST(Preferences, NullValueDeletesTheKey) {
  PrivateEnvironment env;
  Ref app(Str("com.example.delete")), keep(Str("Keep")), gone(Str("Gone")), v(Str("x"));
  CFPreferencesSetAppValue(keep.as<CFStringRef>(), v.ref, app.as<CFStringRef>());
  CFPreferencesSetAppValue(gone.as<CFStringRef>(), v.ref, app.as<CFStringRef>());
  ASSERT_TRUE(CFPreferencesAppSynchronize(app.as<CFStringRef>()));
  // The domain form deletes from the same domain the app form wrote, so the removal must also show
  // through CopyAppValue.
  CFPreferencesSetValue(gone.as<CFStringRef>(), nullptr, app.as<CFStringRef>(), kCFPreferencesCurrentUser,
                        kCFPreferencesAnyHost);
  EXPECT_EQ(CFPreferencesCopyAppValue(gone.as<CFStringRef>(), app.as<CFStringRef>()), nullptr);
  ASSERT_TRUE(CFPreferencesAppSynchronize(app.as<CFStringRef>()));
  std::string text = tw::test::ReadFile(UserFile(env, "com.example.delete"));
  EXPECT_EQ(text.find("Gone"), std::string::npos);
  EXPECT_NE(text.find("Keep"), std::string::npos);
  // Deleting from a domain that was never written makes no file or folder.
  CFPreferencesSetValue(gone.as<CFStringRef>(), nullptr, app.as<CFStringRef>(), kCFPreferencesAnyUser,
                        kCFPreferencesCurrentHost);
  // The synchronization still succeeds, but with nothing to keep it must not create the system
  // Preferences folder just to record an absence.
  EXPECT_TRUE(CFPreferencesSynchronize(app.as<CFStringRef>(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost));
  EXPECT_FALSE(fs::exists(env.system() + "/Preferences"));
}

// Two processes each write 40 distinct keys and synchronize after every one. Each synchronization
// must merge the other process's keys from disk rather than overwrite them, so 80 keys remain at
// the end.
TEST(Preferences, TwoProcessesWritingDifferentKeysLoseNeither) {
  PrivateEnvironment env;
  constexpr int kRounds = 40;
  // The outer lambda picks the key prefix ("A" or "B"). The inner one is the child's whole job and
  // returns 1 on the first failed synchronization.
  auto writer = [](const char* prefix) {
    return [prefix] {
      Ref app(Str("com.example.shared"));
      for (int i = 0; i < kRounds; ++i) {
        Ref key(Str((std::string(prefix) + std::to_string(i)).c_str())), value(Int(i));
        CFPreferencesSetAppValue(key.as<CFStringRef>(), value.ref, app.as<CFStringRef>());
        if (!CFPreferencesAppSynchronize(app.as<CFStringRef>())) return 1;
      }
      return 0;
    };
  };
  pid_t a = ::fork();
  if (a == 0) ::_exit(writer("A")());
  pid_t b = ::fork();
  if (b == 0) ::_exit(writer("B")());
  int sa = 0, sb = 0;
  ::waitpid(a, &sa, 0);
  ::waitpid(b, &sb, 0);
  ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
  ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
  Ref app(Str("com.example.shared"));
  // Synchronizing in the parent loads the file the children left, so the key list below comes from
  // disk and not from an empty cache.
  ASSERT_TRUE(CFPreferencesAppSynchronize(app.as<CFStringRef>()));
  Ref keys(CFPreferencesCopyKeyList(app.as<CFStringRef>(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost));
  ASSERT_NE(keys.ref, nullptr);
  EXPECT_EQ(CFArrayGetCount(keys.as<CFArrayRef>()), 2 * kRounds);
}

// Merge rule. A key changed on disk by another process wins unless this process changed it since
// its last synchronization. A key this process changed is written over what is on disk.
TEST(Preferences, SynchronizeKeepsKeysAnotherProcessWrote) {
  PrivateEnvironment env;
  Ref app(Str("com.example.merge")), mine(Str("Mine")), theirs(Str("Theirs")), both(Str("Both"));
  Ref one(Int(1)), two(Int(2));
  CFPreferencesSetAppValue(both.as<CFStringRef>(), one.ref, app.as<CFStringRef>());
  ASSERT_TRUE(CFPreferencesAppSynchronize(app.as<CFStringRef>()));
  // Another process changes "Both" and adds "Theirs" behind our back.
  ASSERT_EQ(InChild([&] {
              Ref a(Str("com.example.merge")), t(Str("Theirs")), b(Str("Both")), v(Int(7));
              CFPreferencesSetAppValue(t.as<CFStringRef>(), v.ref, a.as<CFStringRef>());
              CFPreferencesSetAppValue(b.as<CFStringRef>(), v.ref, a.as<CFStringRef>());
              return CFPreferencesAppSynchronize(a.as<CFStringRef>()) ? 0 : 1;
            }),
            0);
  CFPreferencesSetAppValue(mine.as<CFStringRef>(), two.ref, app.as<CFStringRef>());
  ASSERT_TRUE(CFPreferencesAppSynchronize(app.as<CFStringRef>()));
  Ref t(CFPreferencesCopyAppValue(theirs.as<CFStringRef>(), app.as<CFStringRef>()));
  Ref b(CFPreferencesCopyAppValue(both.as<CFStringRef>(), app.as<CFStringRef>()));
  Ref m(CFPreferencesCopyAppValue(mine.as<CFStringRef>(), app.as<CFStringRef>()));
  Ref seven(Int(7));
  EXPECT_TRUE(t.ref != nullptr && CFEqual(t.ref, seven.ref));
  // We did not touch "Both" since our last synchronization: the file's wins.
  EXPECT_TRUE(b.ref != nullptr && CFEqual(b.ref, seven.ref));
  EXPECT_TRUE(m.ref != nullptr && CFEqual(m.ref, two.ref));
}

TEST(Preferences, CorruptFileIsKeptAsideAndReadAsEmpty) {
  PrivateEnvironment env;
  std::string file = UserFile(env, "com.example.corrupt");
  fs::create_directories(fs::path(file).parent_path());
  const std::string garbage = "<?xml version=\"1.0\"?><plist><dict><key>A</key><str";
  tw::test::WriteFile(file, garbage);
  Ref app(Str("com.example.corrupt")), key(Str("A")), value(Str("new"));
  EXPECT_EQ(CFPreferencesCopyAppValue(key.as<CFStringRef>(), app.as<CFStringRef>()), nullptr);
  // Reading alone is enough to move the damaged file out of the way: it is already gone from its
  // place.
  EXPECT_FALSE(fs::exists(file));
  std::vector<std::string> aside;
  // Only names starting with the file name plus ".corrupt-" count, so unrelated files in the
  // folder do not spoil the count of one.
  for (auto& entry : fs::directory_iterator(fs::path(file).parent_path()))
    if (entry.path().filename().string().rfind("com.example.corrupt.plist.corrupt-", 0) == 0)
      aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(tw::test::ReadFile(aside[0]), garbage);
  CFPreferencesSetAppValue(key.as<CFStringRef>(), value.ref, app.as<CFStringRef>());
  ASSERT_TRUE(CFPreferencesAppSynchronize(app.as<CFStringRef>()));
  EXPECT_NE(tw::test::ReadFile(file).find("<string>new</string>"), std::string::npos);
  // A file whose root is not a dictionary is corrupt too, also when it turns
  // up at a synchronization.
  tw::test::WriteFile(file, "<?xml version=\"1.0\"?><plist><array/></plist>");
  CFPreferencesSetAppValue(key.as<CFStringRef>(), value.ref, app.as<CFStringRef>());
  ASSERT_TRUE(CFPreferencesAppSynchronize(app.as<CFStringRef>()));
  int count = 0;
  for (auto& entry : fs::directory_iterator(fs::path(file).parent_path()))
    count += entry.path().filename().string().find(".corrupt-") != std::string::npos;
  // Two copies now exist: the first from the read and this one, so a second damage never
  // overwrites the first set-aside file.
  EXPECT_EQ(count, 2);
}

// A program can learn where a damaged file went: the path it was set aside
// as, from the read or the merge that found it; nothing before, nothing for
// another domain or scope, nothing for a refused domain.
TEST(Preferences, TheSetAsidePathOfADamagedFileIsReported) {
  PrivateEnvironment env;
  const std::string file = UserFile(env, "com.example.aside");
  fs::create_directories(fs::path(file).parent_path());
  Ref app(Str("com.example.aside")), other(Str("com.example.other")), refused(Str("../x")), key(Str("A")),
      value(Str("v"));
  auto setAside = [&](CFStringRef id, CFStringRef user) {
    Ref path(MacPlatformPreferencesCopySetAsidePath(id, user, kCFPreferencesAnyHost));
    return path.ref == nullptr ? std::string("<none>") : UTF8(path.ref);
  };
  tw::test::WriteFile(file, "<?xml version=\"1.0\"?><plist><dict><key>A</key><str");
  // The damaged file exists, but nothing has read the domain yet, so no path has been recorded.
  EXPECT_EQ(setAside(app.as<CFStringRef>(), kCFPreferencesCurrentUser), "<none>");  // nothing read yet
  ASSERT_TRUE(CFPreferencesSynchronize(app.as<CFStringRef>(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost));
  const std::string first = setAside(app.as<CFStringRef>(), kCFPreferencesCurrentUser);
  // rfind with position 0 is a starts-with test: the path must begin with the domain file's path
  // plus ".corrupt-".
  EXPECT_EQ(first.rfind(file + ".corrupt-", 0), 0u) << first;
  EXPECT_EQ(tw::test::ReadFile(first), "<?xml version=\"1.0\"?><plist><dict><key>A</key><str");
  // The record belongs to one domain and one scope: another app ID, the any-user scope of the same
  // ID, and the refused ID "../x" all report none.
  EXPECT_EQ(setAside(other.as<CFStringRef>(), kCFPreferencesCurrentUser), "<none>");
  EXPECT_EQ(setAside(app.as<CFStringRef>(), kCFPreferencesAnyUser), "<none>");
  EXPECT_EQ(setAside(refused.as<CFStringRef>(), kCFPreferencesCurrentUser), "<none>");
  // Damaged again and found by a write: the newer place.
  tw::test::WriteFile(file, "<?xml version=\"1.0\"?><plist><array/></plist>");
  CFPreferencesSetAppValue(key.as<CFStringRef>(), value.ref, app.as<CFStringRef>());
  ASSERT_TRUE(CFPreferencesAppSynchronize(app.as<CFStringRef>()));
  const std::string second = setAside(app.as<CFStringRef>(), kCFPreferencesCurrentUser);
  // A second damage, found by a write, replaces the recorded path with the newer set-aside file.
  // The content check then shows which bytes went where.
  EXPECT_NE(second, first);
  EXPECT_EQ(second.rfind(file + ".corrupt-", 0), 0u) << second;
  EXPECT_EQ(tw::test::ReadFile(second), "<?xml version=\"1.0\"?><plist><array/></plist>");
}

// Each of these IDs could leave the Preferences folder or cut a path short. Setting is ignored,
// reading gives NULL, and synchronizing fails in both the app and the domain form.
TEST(Preferences, ApplicationIDsThatCouldEscapeAreRefused) {
  PrivateEnvironment env;
  // A UTF-16 string with an embedded NUL. A C-string path built from it would stop at 'a', which
  // is why it must be refused and not shortened.
  const UniChar withNul[] = {'a', 0, 'b'};
  std::vector<CFStringRef> ids = {Str("../escape"), Str("a/b"), Str(".."), Str("."), Str(""),
                                  CFStringCreateWithCharacters(nullptr, withNul, 3)};
  Ref key(Str("K")), value(Str("v"));
  for (CFStringRef id : ids) {
    CFPreferencesSetAppValue(key.as<CFStringRef>(), value.ref, id);
    EXPECT_EQ(CFPreferencesCopyAppValue(key.as<CFStringRef>(), id), nullptr) << UTF8(id);
    EXPECT_FALSE(CFPreferencesAppSynchronize(id)) << UTF8(id);
    CFPreferencesSetValue(key.as<CFStringRef>(), value.ref, id, kCFPreferencesAnyUser, kCFPreferencesAnyHost);
    EXPECT_FALSE(CFPreferencesSynchronize(id, kCFPreferencesAnyUser, kCFPreferencesAnyHost)) << UTF8(id);
    CFRelease(id);
  }
  // A NULL app ID fails the same way instead of crashing.
  EXPECT_FALSE(CFPreferencesAppSynchronize(nullptr));
  // Nothing was written anywhere in the environment.
  for (auto& entry : fs::recursive_directory_iterator(env.root()))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

// A process that may read a system domain but not write it still reads the old value, gets false
// from synchronization, keeps its change in memory, and leaves the file alone.
TEST(Preferences, DomainTheUserMayNotWriteFailsWithoutCrash) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  PrivateEnvironment env;
  // A root-owned 0755 system folder with a readable value in it, under /tmp
  // so that another user can reach it whatever the test root's parents are.
  char templ[] = "/tmp/tw-prefs-system-XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  std::string system = templ;
  ::setenv("MACPLATFORM_SYSTEM_DIR", system.c_str(), 1);  // restored by env
  fs::create_directories(system + "/Preferences");
  ::chmod(system.c_str(), 0755);
  ::chmod((system + "/Preferences").c_str(), 0755);
  std::string file = system + "/Preferences/com.example.locked.plist";
  tw::test::WriteFile(file,
                      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Old</key>"
                      "<integer>5</integer></dict></plist>");
  ::chmod(file.c_str(), 0644);
  // The child changes its group before its user, because after giving up root it could no longer
  // change its group. Exit codes 10 to 13 name the step that failed.
  int status = InChild([] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    Ref app(Str("com.example.locked")), key(Str("New")), old(Str("Old")), value(Int(1));
    Ref five(Int(5));
    Ref got(CFPreferencesCopyValue(old.as<CFStringRef>(), app.as<CFStringRef>(), kCFPreferencesAnyUser,
                                   kCFPreferencesAnyHost));
    if (got.ref == nullptr || !CFEqual(got.ref, five.ref)) return 11;
    CFPreferencesSetValue(key.as<CFStringRef>(), value.ref, app.as<CFStringRef>(), kCFPreferencesAnyUser,
                          kCFPreferencesAnyHost);
    if (CFPreferencesSynchronize(app.as<CFStringRef>(), kCFPreferencesAnyUser, kCFPreferencesAnyHost))
      return 12;
    // The change stays visible in this process.
    Ref mine(CFPreferencesCopyValue(key.as<CFStringRef>(), app.as<CFStringRef>(), kCFPreferencesAnyUser,
                                    kCFPreferencesAnyHost));
    return mine.ref != nullptr ? 0 : 13;
  });
  EXPECT_EQ(status, 0);
  // The parent, still root, checks that the refused write never reached the file.
  EXPECT_EQ(tw::test::ReadFile(file).find("New"), std::string::npos);
  std::error_code ec;
  fs::remove_all(system, ec);
}

// A failed write keeps the pending change, so a later synchronization writes it without the caller
// setting it again.
TEST(Preferences, FailedWriteKeepsTheChangeForTheNextTry) {
  PrivateEnvironment env;
  Ref app(Str("com.example.retry")), key(Str("K")), value(Int(3));
  CFPreferencesSetAppValue(key.as<CFStringRef>(), value.ref, app.as<CFStringRef>());
  // Every rename now fails with EIO. The atomic replace of the domain file cannot complete, so the
  // synchronization must report failure and leave no file.
  macplatform::sys::FailCall(macplatform::sys::Call::Rename, EIO);
  EXPECT_FALSE(CFPreferencesAppSynchronize(app.as<CFStringRef>()));
  // Clears the fault before the file-exists check and the retry, which must go through normally.
  macplatform::sys::ClearFaults();
  EXPECT_FALSE(fs::exists(UserFile(env, "com.example.retry")));
  ASSERT_TRUE(CFPreferencesAppSynchronize(app.as<CFStringRef>()));
  EXPECT_NE(tw::test::ReadFile(UserFile(env, "com.example.retry")).find("<integer>3</integer>"),
            std::string::npos);
  // No temporary file is left behind.
  for (auto& entry : fs::directory_iterator(fs::path(UserFile(env, "com.example.retry")).parent_path()))
    EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
}

// The stored value is a deep copy taken at set time, and a value that is not a property list is
// ignored, leaving the previous value in place.
TEST(Preferences, SetCopiesTheValueAndRefusesNonPropertyLists) {
  PrivateEnvironment env;
  Ref app(Str("com.example.copy")), key(Str("List")), a(Str("a")), b(Str("b"));
  Ref list(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
  CFArrayAppendValue(const_cast<CFMutableArrayRef>(list.as<CFArrayRef>()), a.ref);
  CFPreferencesSetAppValue(key.as<CFStringRef>(), list.ref, app.as<CFStringRef>());
  // The list is changed after it was stored; the stored copy must still hold one element.
  CFArrayAppendValue(const_cast<CFMutableArrayRef>(list.as<CFArrayRef>()), b.ref);
  Ref got(CFPreferencesCopyAppValue(key.as<CFStringRef>(), app.as<CFStringRef>()));
  ASSERT_NE(got.ref, nullptr);
  EXPECT_EQ(CFArrayGetCount(got.as<CFArrayRef>()), 1);
  // A dictionary with a number for a key is not a property list.
  Ref one(Int(1));
  const void* keys[] = {one.ref};
  const void* values[] = {a.ref};
  Ref bad(CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                             &kCFTypeDictionaryValueCallBacks));
  // A dictionary keyed by a number fails the property-list check, so this set must not replace the
  // one-element list.
  CFPreferencesSetAppValue(key.as<CFStringRef>(), bad.ref, app.as<CFStringRef>());
  Ref still(CFPreferencesCopyAppValue(key.as<CFStringRef>(), app.as<CFStringRef>()));
  EXPECT_TRUE(CFEqual(still.ref, got.ref));
}

// Table of typed reads. Numbers and the strings "YES"/"false" read as booleans; numbers, with
// reals truncated (2.5 to 2), and numeric strings ("42") read as integers. Everything else reads
// as invalid with a result of 0.
TEST(Preferences, BooleanAndIntegerReads) {
  PrivateEnvironment env;
  Ref app(Str("com.example.typed"));
  double half = 2.5;
  struct Row {
    CFTypeRef value;
    Boolean boolValid, boolValue;
    Boolean intValid;
    CFIndex intValue;
  } rows[] = {
      {CFRetain(kCFBooleanTrue), true, true, false, 0},
      {CFRetain(kCFBooleanFalse), true, false, false, 0},
      {Int(0), true, false, true, 0},
      {Int(-12), true, true, true, -12},
      {CFNumberCreate(nullptr, kCFNumberFloat64Type, &half), true, true, true, 2},
      {Str("YES"), true, true, false, 0},
      {Str("false"), true, false, false, 0},
      {Str("42"), false, false, true, 42},
      {Str("maybe"), false, false, false, 0},
      {CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("x"), 1), false, false, false, 0},
      {nullptr, false, false, false, 0},
  };
  // Each row gets its own key "K<i>". A NULL row writes nothing, so it tests an absent key.
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    Ref key(Str(("K" + std::to_string(i)).c_str()));
    if (rows[i].value != nullptr)
      CFPreferencesSetAppValue(key.as<CFStringRef>(), rows[i].value, app.as<CFStringRef>());
    // 0x5a is neither 0 nor 1, so the check below fails unless the call writes the flag on every
    // path, including the invalid ones.
    Boolean valid = 0x5a;
    EXPECT_EQ(CFPreferencesGetAppBooleanValue(key.as<CFStringRef>(), app.as<CFStringRef>(), &valid),
              rows[i].boolValue) << i;
    EXPECT_EQ(valid, rows[i].boolValid) << i;
    valid = 0x5a;
    EXPECT_EQ(CFPreferencesGetAppIntegerValue(key.as<CFStringRef>(), app.as<CFStringRef>(), &valid),
              rows[i].intValue) << i;
    EXPECT_EQ(valid, rows[i].intValid) << i;
    // The flag may be NULL.
    CFPreferencesGetAppBooleanValue(key.as<CFStringRef>(), app.as<CFStringRef>(), nullptr);
    // Each row's value was created or retained at +1 in the table, so it is released here after
    // its checks.
    if (rows[i].value != nullptr) CFRelease(rows[i].value);
  }
}

// Every value type, through XML and through libplist's binary form.
TEST(Preferences, PropertyListRoundTripsEveryType) {
  // The values are chosen to round-trip exactly: 3.25 is exact in binary floating point, and big
  // is -(2^40) = -1099511627776, which needs more than 32 bits and a sign.
  double pi = 3.25;
  SInt64 big = -(SInt64(1) << 40);
  // Non-ASCII UTF-8 together with "<&>", which XML must escape and unescape correctly.
  Ref s(Str("caf\xC3\xA9 \xE2\x9C\x93 <&>")), i(Int(16809984)), n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &big));
  Ref r(CFNumberCreate(nullptr, kCFNumberFloat64Type, &pi));
  Ref d(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("\0\1\2\xff"), 4));
  // Zero-length data, so an empty <data/> element also round-trips.
  Ref e(CFDataCreate(nullptr, nullptr, 0));
  const void* items[] = {s.ref, i.ref, kCFBooleanFalse};
  Ref arr(CFArrayCreate(nullptr, items, 3, &kCFTypeArrayCallBacks));
  Ref inner(CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                               &kCFTypeDictionaryValueCallBacks));
  Ref ks(Str("s")), ki(Str("i")), kn(Str("n")), kr(Str("r")), kd(Str("d")), ke(Str("e")), ka(Str("a")),
      kt(Str("t")), kx(Str("x"));
  const void* keys[] = {ks.ref, ki.ref, kn.ref, kr.ref, kd.ref, ke.ref, ka.ref, kt.ref, kx.ref};
  const void* values[] = {s.ref, i.ref, n.ref, r.ref, d.ref, e.ref, arr.ref, kCFBooleanTrue, inner.ref};
  Ref root(CFDictionaryCreate(nullptr, keys, values, 9, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks));
  // First leg: CF tree to XML bytes and back, compared with CFEqual over the whole nested tree.
  Ref xml(CFPropertyListCreateXMLData(nullptr, root.ref));
  ASSERT_NE(xml.ref, nullptr);
  Ref back(CFPropertyListCreateFromXMLData(nullptr, xml.as<CFDataRef>(), kCFPropertyListImmutable, nullptr));
  ASSERT_NE(back.ref, nullptr);
  EXPECT_TRUE(CFEqual(back.ref, root.ref));

  // The same tree in the binary format reads back equal.
  plist_t parsed = nullptr;
  // Second leg: the XML goes through libplist to its binary form, and the same CF reader must
  // accept those bytes too.
  plist_from_xml(reinterpret_cast<const char*>(CFDataGetBytePtr(xml.as<CFDataRef>())),
                 static_cast<uint32_t>(CFDataGetLength(xml.as<CFDataRef>())), &parsed);
  ASSERT_NE(parsed, nullptr);
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(parsed, &bin, &length);
  plist_free(parsed);
  ASSERT_NE(bin, nullptr);
  Ref binData(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bin), length));
  // The binary buffer is libplist's own, so it is freed with plist_to_bin_free once binData holds
  // a copy of it.
  plist_to_bin_free(bin);
  Ref fromBin(CFPropertyListCreateFromXMLData(nullptr, binData.as<CFDataRef>(), 0, nullptr));
  ASSERT_NE(fromBin.ref, nullptr);
  EXPECT_TRUE(CFEqual(fromBin.ref, root.ref));
}

// Empty input, plain text, a bare binary header, unterminated XML and mismatched tags must each
// give NULL and an error string that the caller releases.
TEST(Preferences, BadPropertyListDataGivesAnError) {
  const char* inputs[] = {"", "garbage", "bplist00", "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
                          "<plist><integer>12</plist>"};
  for (const char* input : inputs) {
    Ref data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(input), static_cast<CFIndex>(std::strlen(input))));
    CFStringRef error = nullptr;
    Ref got(CFPropertyListCreateFromXMLData(nullptr, data.as<CFDataRef>(), 0, &error));
    EXPECT_EQ(got.ref, nullptr) << input;
    EXPECT_NE(error, nullptr) << input;
    if (error != nullptr) CFRelease(error);
  }
}

// A binary file whose key and string hold a NUL (UTF-16 objects): those
// entries are left out, the rest reads.
TEST(Preferences, BinaryStringsWithNulAreLeftOut) {
  PrivateEnvironment env;
  static const unsigned char kFile[] =
      "\x62\x70\x6c\x69\x73\x74\x30\x30\xd3\x01\x02\x03\x04\x05\x06\x53\x62\x61\x64\x63\x00\x6b"
      "\x00\x00\x00\xe9\x52\x6f\x6b\x63\x00\x63\x00\x00\x00\xe9\x51\x78\x54\x66\x69\x6e\x65\x08"
      "\x0f\x13\x1a\x1d\x24\x26\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x07"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x2b";
  std::string file = UserFile(env, "com.example.nul");
  fs::create_directories(fs::path(file).parent_path());
  // sizeof kFile counts the terminating NUL the string literal adds, so one byte less is written.
  tw::test::WriteFile(file, std::string(reinterpret_cast<const char*>(kFile), sizeof kFile - 1));
  Ref app(Str("com.example.nul"));
  Ref all(CFPreferencesCopyMultiple(nullptr, app.as<CFStringRef>(), kCFPreferencesCurrentUser,
                                    kCFPreferencesAnyHost));
  ASSERT_NE(all.ref, nullptr);
  // Only one entry of the file survives the read: "ok" with the value "fine".
  EXPECT_EQ(CFDictionaryGetCount(all.as<CFDictionaryRef>()), 1);
  Ref ok(Str("ok")), fine(Str("fine"));
  EXPECT_TRUE(CFEqual(CFDictionaryGetValue(all.as<CFDictionaryRef>(), ok.ref), fine.ref));
  // A write keeps the binary file's other entries (rewritten as XML).
  Ref key(Str("new")), value(Int(1));
  CFPreferencesSetAppValue(key.as<CFStringRef>(), value.ref, app.as<CFStringRef>());
  ASSERT_TRUE(CFPreferencesAppSynchronize(app.as<CFStringRef>()));
  std::string text = tw::test::ReadFile(file);
  EXPECT_NE(text.find("<string>fine</string>"), std::string::npos);
  EXPECT_NE(text.find("<key>new</key>"), std::string::npos);
  // The rewritten XML must hold no NUL byte, so the entries left out on reading are not carried
  // into the new file.
  EXPECT_EQ(text.find('\0'), std::string::npos);
}

// Binary property lists made by hand: "bplist00", the objects, an offset
// table of `offsetSize`-byte offsets and the trailer (references of
// `refSize` bytes, top object 0).
std::string BinaryList(const std::vector<std::string>& objects, int refSize) {
  // Objects are placed straight after the 8-byte header, so the first one always sits at offset 8.
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  uint64_t table = out.size();
  const int offsetSize = 4;
  // Each offset is written big-endian in 4 bytes, so offset 8 becomes 00 00 00 08.
  for (uint64_t offset : offsets)
    for (int b = offsetSize - 1; b >= 0; --b) out += static_cast<char>(offset >> (8 * b));
  // The 32-byte trailer is all zeros except the fields set below. Zero in bytes 16 to 23 makes
  // object 0 the top object.
  std::string trailer(32, '\0');
  trailer[6] = static_cast<char>(offsetSize);
  trailer[7] = static_cast<char>(refSize);
  // Bytes 8 to 15 hold the object count and bytes 24 to 31 the offset-table position, each as a
  // big-endian 64-bit number.
  for (int b = 0; b < 8; ++b) {
    trailer[8 + b] = static_cast<char>(static_cast<uint64_t>(objects.size()) >> (56 - 8 * b));
    trailer[24 + b] = static_cast<char>(table >> (56 - 8 * b));
  }
  return out + trailer;
}

// The low `size` bytes of `index`, high byte first: index 258 with size 2 gives 01 02. Bits above
// 8×size are silently dropped.
std::string BigEndianRef(size_t index, int size) {
  std::string out;
  for (int b = size - 1; b >= 0; --b) out += static_cast<char>(index >> (8 * b));
  return out;
}

// Wraps `levels` copies of `open`, then as many of `close`, as the value of key A inside a root
// dictionary. The nesting depth is levels + 1.
std::string NestedXML(const char* open, const char* close, int levels) {
  std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>A</key>";
  for (int i = 0; i < levels; ++i) xml += open;
  for (int i = 0; i < levels; ++i) xml += close;
  return xml + "</dict></plist>";
}

// 40 arrays, each holding the next one twice: 2^40 nodes once expanded.
std::string DoublingBinary() {
  // Object i refers twice to object i + 1. With 41 objects every index fits a 1-byte reference.
  std::vector<std::string> objects;
  for (size_t i = 0; i < 40; ++i)
    objects.push_back("\xA2" + BigEndianRef(i + 1, 1) + BigEndianRef(i + 1, 1));
  // The 41st object is the empty array that ends the chain.
  objects.push_back(std::string("\xA0", 1));
  return BinaryList(objects, 1);
}

// A dictionary {A: [[[...]]]} nested `levels` arrays deep.
std::string DeepBinary(size_t levels) {
  std::vector<std::string> objects;
  // The root dictionary refers to key object 1 and value object 2. References are 4 bytes because
  // 300000 levels give indices far above what 1 or 2 bytes can hold.
  objects.push_back("\xD1" + BigEndianRef(1, 4) + BigEndianRef(2, 4));
  objects.push_back("\x51" "A");
  // Array i sits at index i + 2 and refers to i + 3, so the last array refers to index levels + 2,
  // the empty array pushed next.
  for (size_t i = 0; i < levels; ++i) objects.push_back("\xA1" + BigEndianRef(i + 3, 4));
  objects.push_back(std::string("\xA0", 1));
  return BinaryList(objects, 4);
}

// Every row keeps a valid B entry next to the A under test, so a read of B shows the whole file
// was accepted.
std::string WithValue(const std::string& element) {
  return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>A</key>" + element +
         "<key>B</key><string>kept</string></dict></plist>";
}

// Full paths of this file's set-aside copies, matched by the "<filename>.corrupt-" prefix.
std::vector<std::string> CorruptEntries(const std::string& file) {
  std::vector<std::string> aside;
  std::string prefix = fs::path(file).filename().string() + ".corrupt-";
  for (auto& entry : fs::directory_iterator(fs::path(file).parent_path()))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) aside.push_back(entry.path());
  return aside;
}

// What the checks must let through: values in every form libplist reads, shared
// strings in a binary list, and nesting up to the depth kept.
void ExpectWellFormedListsPassTheChecks() {
  struct Row {
    const char* name;
    std::string bytes;
    const char* key;
    // Zero means "only check that the key exists", which is why the non-integer rows put 0 here
    // and name key B.
    SInt64 integer;  // the value expected under `key`, when it is a number
  } rows[] = {
      {"hex", WithValue("<integer>0x10</integer>"), "A", 16},
      {"signed", WithValue("<integer> -5 </integer>"), "A", -5},
      {"plus", WithValue("<integer>+7</integer>"), "A", 7},
      {"real", WithValue("<real>2.5e1</real>"), "B", 0},
      {"date-fraction", WithValue("<date>2001-01-01T00:00:01.5Z</date>"), "B", 0},
      {"data", WithValue("<data>\n\tAAE=\n</data>"), "B", 0},
      {"comment", WithValue("<!-- </dict> <array> --><integer>3</integer>"), "A", 3},
      {"attribute", WithValue("<array x=\"/>\"><integer>4</integer></array>"), "B", 0},
      {"deep-256", NestedXML("<array>", "</array>", 255), "A", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Ref data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(row.bytes.data()),
                          static_cast<CFIndex>(row.bytes.size())));
    Ref got(CFPropertyListCreateFromXMLData(nullptr, data.as<CFDataRef>(), 0, nullptr));
    ASSERT_NE(got.ref, nullptr);
    Ref key(Str(row.key));
    CFTypeRef value = CFDictionaryGetValue(got.as<CFDictionaryRef>(), key.ref);
    ASSERT_NE(value, nullptr);
    if (row.integer != 0) {
      SInt64 number = 0;
      ASSERT_EQ(CFGetTypeID(value), CFNumberGetTypeID());
      CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number);
      EXPECT_EQ(number, row.integer);
    }
  }
  // {A: "same", B: "same"} with both values one shared string object.
  std::string shared = BinaryList({"\xD2\x01\x02\x03\x03", "\x51" "A", "\x51" "B", "\x54" "same"}, 1);
  Ref data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(shared.data()),
                        static_cast<CFIndex>(shared.size())));
  Ref got(CFPropertyListCreateFromXMLData(nullptr, data.as<CFDataRef>(), 0, nullptr));
  ASSERT_NE(got.ref, nullptr);
  EXPECT_EQ(CFDictionaryGetCount(got.as<CFDictionaryRef>()), 2);
}

// Files that crashed libplist (deep nesting), made it expand for ever
// (shared references), or read a value that does not parse as 0: each is
// refused before libplist sees it, set aside, and the domain is written at
// once. A FIFO in the file's place does not block the reader, nor does a
// file too large to read make it lose what it holds. Lists in
// every well-formed form still read.
TEST(Preferences, HostileFilesAreRefusedSetAsideAndTheDomainWorksAtOnce) {
  // Each row gets its own app ID, so its set-aside file and rewrite cannot mix with another row's.
  PrivateEnvironment env;
  struct Row {
    const char* name;
    std::string bytes;
    bool fifo;
  } rows[] = {
      {"deep-xml-arrays", NestedXML("<array>", "</array>", 300000), false},
      {"deep-xml-dicts", NestedXML("<dict><key>k</key>", "</dict>", 200000), false},
      {"deep-binary", DeepBinary(300000), false},
      {"doubling-binary", DoublingBinary(), false},
      {"integer-abc", WithValue("<integer>abc</integer>"), false},
      {"integer-empty", WithValue("<integer></integer>"), false},
      {"real-words", WithValue("<real>one and a half</real>"), false},
      {"date-words", WithValue("<date>yesterday</date>"), false},
      {"data-not-base64", WithValue("<data>!!not base64!!</data>"), false},
      {"fifo", "", true},
      // One byte over the 32 MiB a domain file may have.
      {"too-big", std::string((size_t(32) << 20) + 1, ' '), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string appID = std::string("com.example.hostile.") + row.name;
    std::string file = UserFile(env, appID);
    fs::create_directories(fs::path(file).parent_path());
    // A FIFO in the file's place: the check that the read returns NULL also shows it did not block
    // waiting for a writer.
    if (row.fifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      tw::test::WriteFile(file, row.bytes);
      // The same bytes are refused as property-list data too.
      Ref data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(row.bytes.data()),
                            static_cast<CFIndex>(row.bytes.size())));
      // The temporary Ref releases whatever the call returns, so a wrongly accepted value would
      // still be freed.
      EXPECT_EQ(Ref(CFPropertyListCreateFromXMLData(nullptr, data.as<CFDataRef>(), 0, nullptr)).ref,
                nullptr);
    }
    Ref app(Str(appID.c_str())), key(Str("A")), value(Str("written"));
    EXPECT_EQ(Ref(CFPreferencesCopyAppValue(key.as<CFStringRef>(), app.as<CFStringRef>())).ref,
              nullptr);
    // symlink_status reports the entry itself, so a FIFO or link left in place would still count
    // as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    ASSERT_EQ(CorruptEntries(file).size(), 1u);
    if (row.fifo)
      EXPECT_TRUE(fs::is_fifo(CorruptEntries(file)[0]));
    else
      EXPECT_EQ(tw::test::ReadFile(CorruptEntries(file)[0]), row.bytes);
    CFPreferencesSetAppValue(key.as<CFStringRef>(), value.ref, app.as<CFStringRef>());
    // The domain must be writable at once after the refusal, with nothing left in the way of the
    // new file.
    ASSERT_TRUE(CFPreferencesAppSynchronize(app.as<CFStringRef>()));
    EXPECT_NE(tw::test::ReadFile(file).find("<string>written</string>"), std::string::npos);
  }
  // The refusals above must not reach well-formed lists, so the same run checks that those still
  // read.
  ExpectWellFormedListsPassTheChecks();
}

// The same damage found first by a write: the file is set aside and the
// write goes through.
TEST(Preferences, HostileFileFoundByAWriteIsSetAside) {
  PrivateEnvironment env;
  std::string file = UserFile(env, "com.example.hostile.write");
  fs::create_directories(fs::path(file).parent_path());
  Ref app(Str("com.example.hostile.write")), key(Str("A")), value(Str("written"));
  // The domain is loaded while the file is good, then the file goes bad.
  tw::test::WriteFile(file, WithValue("<integer>1</integer>"));
  // Loading the domain while the file is good puts it in the cache, so the damage below can only
  // be found by the synchronization's merge read.
  Ref before(CFPreferencesCopyAppValue(key.as<CFStringRef>(), app.as<CFStringRef>()));
  ASSERT_NE(before.ref, nullptr);
  tw::test::WriteFile(file, DeepBinary(300000));
  CFPreferencesSetAppValue(key.as<CFStringRef>(), value.ref, app.as<CFStringRef>());
  ASSERT_TRUE(CFPreferencesAppSynchronize(app.as<CFStringRef>()));
  EXPECT_EQ(CorruptEntries(file).size(), 1u);
  EXPECT_NE(tw::test::ReadFile(file).find("<string>written</string>"), std::string::npos);
}

// Temporary files of writers that were killed go at the next write of the
// folder; a recent one (a writer may still be at work) stays.
TEST(Preferences, StaleTemporaryFilesGoAtTheNextWrite) {
  PrivateEnvironment env;
  std::string file = UserFile(env, "com.example.tmp");
  std::string dir = fs::path(file).parent_path();
  fs::create_directories(dir);
  // A temporary file of another app in the same folder, aged by an hour below, so the cleanup
  // covers the whole folder and not just this domain.
  std::string stale = dir + "/com.example.other.plist.tmp.4242.17";
  // Same naming pattern but a current timestamp: a writer may still be using it, so it must
  // survive.
  std::string recent = file + ".tmp.4243.18";
  // Old but not named like a temporary file of a domain, so age alone must not get it removed.
  std::string lookalike = dir + "/notes.tmp.txt";
  for (const std::string& path : {stale, recent, lookalike}) tw::test::WriteFile(path, "partial");
  auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(stale, hourAgo);
  fs::last_write_time(lookalike, hourAgo);
  Ref app(Str("com.example.tmp")), key(Str("A")), value(Str("v"));
  CFPreferencesSetAppValue(key.as<CFStringRef>(), value.ref, app.as<CFStringRef>());
  ASSERT_TRUE(CFPreferencesAppSynchronize(app.as<CFStringRef>()));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(lookalike));
}

// A date one day after the start of 2001 must read as a CFNumber holding 86400.0, that is 24 ×
// 3600 seconds.
TEST(Preferences, DatesReadAsSecondsSince2001) {
  const char* xml =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>When</key>"
      "<date>2001-01-02T00:00:00Z</date></dict></plist>";
  Ref data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml), static_cast<CFIndex>(std::strlen(xml))));
  Ref got(CFPropertyListCreateFromXMLData(nullptr, data.as<CFDataRef>(), 0, nullptr));
  ASSERT_NE(got.ref, nullptr);
  Ref key(Str("When"));
  auto when = static_cast<CFNumberRef>(CFDictionaryGetValue(got.as<CFDictionaryRef>(), key.ref));
  ASSERT_NE(when, nullptr);
  double seconds = 0;
  // Read as a 64-bit float because dates come back as real numbers, not as integers.
  CFNumberGetValue(when, kCFNumberFloat64Type, &seconds);
  EXPECT_DOUBLE_EQ(seconds, 86400.0);
}

}  // namespace
