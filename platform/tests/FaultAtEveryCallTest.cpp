// FaultAtEveryCallTest.cpp — every public operation that writes stored state,
// with the Nth call of each kind of system call failing, for N = 0, 1, ...
// until the operation no longer reaches the fault. After each run the state
// must be whole and either the old or the new one, and an operation that
// answered success must have stored the new one (no error swallowed).
#include "platform/core/SysCalls.h"
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/files/Files.h"
#include "platform/memory/MacMemory.h"
#include "platform/preferences/CFPreferences.h"
#include "platform/resources/Resources.h"
#include "platform/resources/tests/Fixtures.h"
#include "platform/scrap/Scrap.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace {

namespace sys = macplatform::sys;
using tw::test::PrivateEnvironment;
using tw::test::ReadFile;
using tw::test::ScratchDir;
using tw::test::WriteFile;

enum class State { Old, New, Broken };

// One writer: `setup` stores the old state (no fault), `write` tries to
// store the new one and says whether it answered success, `state` reads
// back what is stored (no fault).
struct Writer {
  const char* name;
  std::function<void(const std::string& item)> setup;
  std::function<bool(const std::string& item)> write;
  std::function<State(const std::string& item)> state;
};

CFStringRef Str(const std::string& s) { return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8); }

// --- preferences: two keys that change together --------------------------

void PrefsSet(const std::string& domain, const char* value) {
  CFStringRef id = Str(domain);
  CFStringRef v = Str(value);
  for (const char* k : {"one", "two"}) {
    CFStringRef key = Str(k);
    CFPreferencesSetValue(key, v, id, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    CFRelease(key);
  }
  CFRelease(v);
  CFRelease(id);
}

bool PrefsSync(const std::string& domain) {
  CFStringRef id = Str(domain);
  const bool ok = CFPreferencesSynchronize(id, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
  CFRelease(id);
  return ok;
}

// Reads the domain's file itself, not the process's view of it.
State PrefsState(const std::string& domain) {
  const std::string path = std::string(getenv("XDG_CONFIG_HOME")) + "/macplatform/Preferences/" + domain + ".plist";
  const std::string bytes = ReadFile(path);
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), static_cast<CFIndex>(bytes.size()));
  CFPropertyListRef root = CFPropertyListCreateFromXMLData(nullptr, data, 0, nullptr);
  CFRelease(data);
  if (!root || CFGetTypeID(root) != CFDictionaryGetTypeID()) {
    if (root) CFRelease(root);
    return State::Broken;
  }
  std::string values[2];
  int i = 0;
  for (const char* k : {"one", "two"}) {
    CFStringRef key = Str(k);
    auto v = static_cast<CFStringRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(root), key));
    char buf[16] = "";
    if (v) CFStringGetCString(v, buf, sizeof buf, kCFStringEncodingUTF8);
    values[i++] = buf;
    CFRelease(key);
  }
  CFRelease(root);
  if (values[0] != values[1]) return State::Broken;
  return values[0] == "old" ? State::Old : values[0] == "new" ? State::New : State::Broken;
}

// --- scraps: a second flavor put -------------------------------------------

ScrapRef ScrapOf(const std::string& name) {
  CFStringRef n = Str(name);
  ScrapRef scrap = nullptr;
  // A failure (a fault during the write) leaves NULL, which the calls refuse.
  if (GetScrapByName(n, 0, &scrap) != noErr) scrap = nullptr;
  CFRelease(n);
  return scrap;
}

std::string Flavor(ScrapRef scrap, ScrapFlavorType type) {
  char buf[64];
  Size n = sizeof buf;
  if (GetScrapFlavorData(scrap, type, &n, buf) != noErr) return "(none)";
  return std::string(buf, static_cast<size_t>(n));
}

State ScrapState(const std::string& name) {
  ScrapRef scrap = ScrapOf(name);
  UInt32 count = 0;
  if (GetScrapFlavorCount(scrap, &count) != noErr) return State::Broken;
  if (count == 1 && Flavor(scrap, 'aaaa') == "old bytes") return State::Old;
  if (count == 2 && Flavor(scrap, 'aaaa') == "old bytes" && Flavor(scrap, 'bbbb') == "new bytes") return State::New;
  return State::Broken;
}

// --- Finder information -------------------------------------------------------

FSRef RefOf(const std::string& path) {
  FSRef ref{};
  // A failure (a fault during the write) leaves zeros, which the calls refuse.
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr) ref = FSRef{};
  return ref;
}

bool SetFinderInfo(const std::string& path, char fill) {
  FSRef ref = RefOf(path);
  FSCatalogInfo info{};
  std::memset(info.finderInfo, fill, 16);
  std::memset(info.extFinderInfo, fill, 16);
  return FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &info) == noErr;
}

State FinderInfoState(const std::string& path) {
  FSRef ref = RefOf(path);
  FSCatalogInfo info{};
  if (FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &info, nullptr, nullptr, nullptr) != noErr)
    return State::Broken;
  std::string got(reinterpret_cast<const char*>(info.finderInfo), 16);
  got.append(reinterpret_cast<const char*>(info.extFinderInfo), 16);
  if (got == std::string(32, 'o')) return State::Old;
  if (got == std::string(32, 'n')) return State::New;
  return State::Broken;
}

// An item whose Finder information lives in ._NAME (written by temporary
// file and rename) besides the attribute form.
void MakeAppleDoubleItem(const std::string& path) {
  WriteFile(path, "");
  const size_t slash = path.rfind('/');
  WriteFile(path.substr(0, slash + 1) + "._" + path.substr(slash + 1),
            resfixtures::AppleDoubleWith(resfixtures::EmptyForkBytes()));
}

// --- resource forks -------------------------------------------------------------

bool PutResource(const std::string& path, ResType type, size_t size, bool update) {
  FSRef ref = RefOf(path);
  ResFileRefNum file = FSOpenResFile(&ref, fsRdWrPerm);
  if (file == -1) return false;
  Handle h = NewHandle(static_cast<Size>(size));
  std::memset(*h, static_cast<int>(type & 0xFF), size);
  AddResource(h, type, 128, reinterpret_cast<const unsigned char*>("\0"));
  bool ok = ResError() == noErr;
  if (ok && update) {
    UpdateResFile(file);
    ok = ResError() == noErr;
  }
  CloseResFile(file);  // writes too, with the fault already spent
  return ok && (update || ResError() == noErr);
}

State ResForkState(const std::string& path, size_t oldSize, size_t newSize) {
  FSRef ref = RefOf(path);
  ResFileRefNum file = FSOpenResFile(&ref, fsRdPerm);
  if (file == -1) return State::Broken;
  auto has = [](ResType type, size_t size) {
    Handle h = Get1Resource(type, 128);
    return h && static_cast<size_t>(GetHandleSize(h)) == size &&
           std::string(*h, size) == std::string(size, static_cast<char>(type & 0xFF));
  };
  const bool old = has('oldr', oldSize);
  const bool fresh = has('newr', newSize);
  const ResourceCount count = Count1Types();
  CloseResFile(file);
  if (old && !fresh && count == 1) return State::Old;
  if (old && fresh && count == 2) return State::New;
  return State::Broken;
}

void MakeForkItem(const std::string& path, size_t size) {
  WriteFile(path, "");
  const std::string fork = resfixtures::EmptyForkBytes();
  ASSERT_EQ(setxattr(path.c_str(), "user.com.apple.ResourceFork", fork.data(), fork.size(), 0), 0);
  ASSERT_TRUE(PutResource(path, 'oldr', size, true));
}

const Writer kWriters[] = {
    {"preferences synchronize",
     [](const std::string& item) {
       PrefsSet(item, "old");
       ASSERT_TRUE(PrefsSync(item));
     },
     [](const std::string& item) {
       PrefsSet(item, "new");
       return PrefsSync(item);
     },
     PrefsState},
    {"scrap put",
     [](const std::string& item) { ASSERT_EQ(PutScrapFlavor(ScrapOf(item), 'aaaa', 0, 9, "old bytes"), noErr); },
     [](const std::string& item) { return PutScrapFlavor(ScrapOf(item), 'bbbb', 0, 9, "new bytes") == noErr; },
     ScrapState},
    {"Finder information, attribute",
     [](const std::string& item) {
       WriteFile(item, "");
       ASSERT_TRUE(SetFinderInfo(item, 'o'));
     },
     [](const std::string& item) { return SetFinderInfo(item, 'n'); }, FinderInfoState},
    {"Finder information, ._NAME",
     [](const std::string& item) {
       MakeAppleDoubleItem(item);
       ASSERT_TRUE(SetFinderInfo(item, 'o'));
     },
     [](const std::string& item) { return SetFinderInfo(item, 'n'); }, FinderInfoState},
    {"resource fork in the attribute",
     [](const std::string& item) { MakeForkItem(item, 100); },
     [](const std::string& item) { return PutResource(item, 'newr', 100, true); },
     [](const std::string& item) { return ResForkState(item, 100, 100); }},
    {"resource fork moved to ._NAME",
     [](const std::string& item) { MakeForkItem(item, 1000); },
     [](const std::string& item) { return PutResource(item, 'newr', 8000, true); },
     [](const std::string& item) { return ResForkState(item, 1000, 8000); }},
};

// An injected failure of close releases the descriptor as Linux does, so a
// lock held through it goes too (else the next flock of the process waits for
// ever, as the runs below did).
TEST(FaultAtEveryCall, InjectedCloseFailureReleasesTheDescriptor) {
  ScratchDir dir;
  const std::string path = dir / "lock";
  const int fd = sys::Open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(sys::Flock(fd, LOCK_EX), 0);
  sys::FailCall(sys::Call::Close, EIO);
  errno = 0;
  EXPECT_EQ(sys::Close(fd), -1);
  EXPECT_EQ(errno, EIO);
  sys::ClearFaults();
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  const int other = sys::Open(path.c_str(), O_RDWR, 0);
  ASSERT_GE(other, 0);
  EXPECT_EQ(sys::Flock(other, LOCK_EX | LOCK_NB), 0);
  sys::Close(other);
}

const char* Name(State s) { return s == State::Old ? "old" : s == State::New ? "new" : "broken"; }

// Every kind of call, failing at its Nth use with each errno.
TEST(FaultAtEveryCall, StateIsOldOrNewAndSuccessMeansNew) {
  PrivateEnvironment env;
  ScratchDir dir;
  int item = 0;
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    unsigned faults = 0;
    for (int error : {EIO, ENOSPC, EINTR, EAGAIN}) {
      for (int k = 0; k < static_cast<int>(sys::Call::Count); ++k) {
        const auto which = static_cast<sys::Call>(k);
        for (unsigned n = 0; n < 200; ++n) {
          // Scraps and domains are named, items are files: a fresh one each run.
          const std::string name = std::string(w.name[0] == 'p' || w.name[0] == 's' ? "" : dir.path() + "/") +
                                   "item" + std::to_string(++item);
          if (getenv("TW_FAULT_TRACE")) fprintf(stderr, "%s %d %u\n", w.name, k, n);
          w.setup(name);
          if (::testing::Test::HasFatalFailure()) return;
          const unsigned long before = sys::CallCount(which);
          sys::FailCall(which, error, n);
          const bool ok = w.write(name);
          const bool reached = sys::CallCount(which) - before > n;
          sys::ClearFaults();
          const State s = w.state(name);
          SCOPED_TRACE("call " + std::to_string(k) + " failing at use " + std::to_string(n) + " with errno " +
                       std::to_string(error) + ": answered " + (ok ? "success" : "failure") + ", state " + Name(s));
          EXPECT_NE(s, State::Broken);
          if (ok) {
            EXPECT_EQ(s, State::New);
          }
          if (!reached) {
            EXPECT_TRUE(ok);
            break;
          }
          ++faults;
        }
      }
    }
    RecordProperty(w.name, static_cast<int>(faults));
  }
}

}  // namespace
