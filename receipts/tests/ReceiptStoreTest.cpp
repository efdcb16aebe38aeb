// The receipt store: loading from either domain, adding paths, writing only
// when dirty, moving a receipt between domains, and stored values of the
// wrong shape.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/SysCalls.h"
#include "platform/corefoundation/ScopedCFRef.h"
#include "platform/preferences/CFPreferences.h"
#include "receipts/TICookieMonster.h"
#include "testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using tw::test::PrivateEnvironment;

// The key that every test writes in both domains.
const CFStringRef kProduct = CFSTR("com.tolvane.tintwell");

using Ref = macplatform::cf::ScopedCFRef;

// The caller owns the returned string; the tests hand it to a Ref.
CFStringRef Str(const std::string& s) {
  return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}

// Non-strings, and strings that do not fit the 1024-byte buffer, come back as "<not a string>". A
// wrong element then shows up in a vector comparison instead of being dropped.
std::string UTF8(const void* s) {
  char buffer[1024] = {};
  if (s == nullptr || CFGetTypeID(s) != CFStringGetTypeID() ||
      !CFStringGetCString(static_cast<CFStringRef>(s), buffer, sizeof buffer, kCFStringEncodingUTF8))
    return "<not a string>";
  return buffer;
}

std::vector<std::string> Paths(CFArrayRef files) {
  std::vector<std::string> out;
  for (CFIndex i = 0; files != nullptr && i < CFArrayGetCount(files); ++i)
    out.push_back(UTF8(CFArrayGetValueAtIndex(files, i)));
  return out;
}

// The values match the store's UInt8 global argument: 1 for global, 0 for local.
enum Scope { kLocal = 0, kGlobal = 1 };

// Uses the same user and host pairs as the store's two domains and asserts that the write
// succeeded, so no test starts from a pending change.
void Put(Scope scope, CFPropertyListRef value) {
  CFStringRef user = scope == kGlobal ? kCFPreferencesAnyUser : kCFPreferencesCurrentUser;
  CFStringRef host = scope == kGlobal ? kCFPreferencesCurrentHost : kCFPreferencesAnyHost;
  CFPreferencesSetValue(kProduct, value, kTIReceiptsApplicationID, user, host);
  ASSERT_TRUE(CFPreferencesSynchronize(kTIReceiptsApplicationID, user, host));
}

// A receipt dictionary as the installer writes it.
CFDictionaryRef MakeReceipt(SInt32 version, const std::vector<std::string>& paths) {
  CFMutableArrayRef files = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  for (const auto& p : paths) {
    Ref s(Str(p));
    CFArrayAppendValue(files, s.ref);
  }
  Ref number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &version));
  const void* keys[] = {CFSTR("Version"), CFSTR("Files")};
  const void* values[] = {number.ref, files};
  CFDictionaryRef receipt = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
  // The dictionary holds its own reference through the type callbacks, so this reference is
  // dropped.
  CFRelease(files);
  return receipt;
}

void PutReceipt(Scope scope, SInt32 version, const std::vector<std::string>& paths) {
  Ref receipt(MakeReceipt(version, paths));
  Put(scope, receipt.ref);
}

// The file of a domain, found on disk.
std::string DomainFile(const PrivateEnvironment& env, Scope scope) {
  if (scope == kLocal) return env.config() + "/macplatform/Preferences/Tolvane Installer Receipts.plist";
  // The global file sits in a ByHost directory and has a host part in its name. It is therefore
  // matched by its prefix and its .plist ending rather than built from parts.
  std::string dir = env.system() + "/Preferences/ByHost";
  if (fs::exists(dir))
    for (auto& entry : fs::directory_iterator(dir)) {
      std::string name = entry.path().filename();
      if (name.rfind("Tolvane Installer Receipts.", 0) == 0 && name.size() > 6 &&
          name.compare(name.size() - 6, 6, ".plist") == 0)
        return entry.path();
    }
  // A path that does not exist, so a caller's exists check fails when no global file has been
  // written yet.
  return dir + "/missing";
}

// The product's receipt as the file holds it (read from disk, not from this
// process's preferences), or NULL.
CFDictionaryRef StoredReceipt(const PrivateEnvironment& env, Scope scope) {
  // Reading the file itself shows what reached the disk, which this process's cached preferences
  // could hide.
  std::string file = DomainFile(env, scope);
  if (!fs::exists(file)) return nullptr;
  std::string text = tw::test::ReadFile(file);
  Ref data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), static_cast<CFIndex>(text.size())));
  Ref root(CFPropertyListCreateFromXMLData(nullptr, static_cast<CFDataRef>(data.ref), 0, nullptr));
  if (root.ref == nullptr) return nullptr;
  const void* receipt = CFDictionaryGetValue(static_cast<CFDictionaryRef>(root.ref), kProduct);
  // The value is retained, so the caller's Ref owns the returned dictionary.
  return receipt != nullptr ? static_cast<CFDictionaryRef>(CFRetain(receipt)) : nullptr;
}

SInt32 StoredVersion(CFDictionaryRef receipt) {
  // -1 marks a missing Version key, so it can be told apart from a stored 0.
  SInt32 v = -1;
  auto n = static_cast<CFNumberRef>(CFDictionaryGetValue(receipt, CFSTR("Version")));
  if (n != nullptr) CFNumberGetValue(n, kCFNumberSInt32Type, &v);
  return v;
}

std::vector<std::string> StoredFiles(CFDictionaryRef receipt) {
  return Paths(static_cast<CFArrayRef>(CFDictionaryGetValue(receipt, CFSTR("Files"))));
}

// Each row gives globalVersionValid, where a receipt is stored, and the scope and version passed
// in. It then gives the expected scope, version, cachedVersion and files. A global receipt holds 7
// and /g, a local one holds 9 and /l, and the zero-version one holds 0 and /g.
TEST(ReceiptStore, LoadingTable) {
  enum Where { kNowhere, kInGlobal, kInLocal, kInBoth, kGlobalVersionZero };
  struct Row {
    UInt8 globalVersionValid;
    Where where;
    UInt8 global;
    UInt32 version;
    UInt8 isGlobal;
    UInt32 wantVersion, wantCached;
    std::vector<std::string> files;
  } rows[] = {
      {1, kInGlobal, 0, 100, 0, 100, 7, {"/g"}},
      {1, kInLocal, 1, 100, 1, 100, 9, {"/l"}},
      {1, kInBoth, 0, 100, 0, 100, 7, {"/g"}},
      {1, kNowhere, 1, 100, 1, 100, 100, {}},
      {1, kGlobalVersionZero, 0, 100, 0, 100, 100, {"/g"}},
      {0, kInGlobal, 0, 0, 1, 7, 7, {"/g"}},
      {0, kInLocal, 1, 0, 0, 9, 9, {"/l"}},
      {0, kInBoth, 0, 0, 1, 7, 7, {"/g"}},
      {0, kNowhere, 0, 0, 0, 0, 0, {}},
      {0, kNowhere, 1, 55, 1, 55, 55, {}},
      {0, kGlobalVersionZero, 0, 55, 1, 55, 55, {"/g"}},
  };
  // Row {0, kInBoth}: the global receipt is read first, so the scope becomes global, both versions
  // become 7, and /l is never merged. Row {1, kGlobalVersionZero, 0, 100}: /g loads, but the
  // stored 0 is replaced by 100. Row {0, kNowhere, 1, 55}: neither read succeeds, so the given
  // global scope stays and both versions become 55.
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(i++);
    // A fresh environment for each row keeps both domains empty.
    PrivateEnvironment env;
    if (row.where == kInGlobal || row.where == kInBoth) PutReceipt(kGlobal, 7, {"/g"});
    if (row.where == kGlobalVersionZero) PutReceipt(kGlobal, 0, {"/g"});
    if (row.where == kInLocal || row.where == kInBoth) PutReceipt(kLocal, 9, {"/l"});
    TICookieMonster monster;
    EXPECT_EQ(monster.InitWithProductIDGlobalVersionValidGlobalVersion(kProduct, row.globalVersionValid,
                                                                       row.global, row.version),
              &monster);
    EXPECT_EQ(monster.IsGlobal(), row.isGlobal);
    EXPECT_EQ(monster.version, row.wantVersion);
    EXPECT_EQ(monster.ProductVersion(), row.wantCached);
    EXPECT_EQ(Paths(monster.FilesToRemove()), row.files);
    // Loading alone never marks the record dirty.
    EXPECT_EQ(monster.dirty, 0);
  }
}

TEST(ReceiptStore, FactoriesAndNullProductID) {
  PrivateEnvironment env;
  EXPECT_EQ(TICookieMonster::MonsterWithProductID(nullptr), nullptr);
  EXPECT_EQ(TICookieMonster::MonsterWithProductIDGlobalVersion(nullptr, 1, 5), nullptr);
  // A null product ID must not even create the local domain file.
  TICookieMonster::RemoveProductID(nullptr);
  EXPECT_FALSE(fs::exists(DomainFile(env, kLocal)));
  // A product without a receipt: empty, local, version 0; a flush then writes
  // a local receipt with version 0.
  {
    // The record is dropped at the closing brace, after this explicit flush has already written
    // it.
    TICookieMonsterRef monster = TICookieMonster::MonsterWithProductID(kProduct);
    ASSERT_NE(monster, nullptr);
    EXPECT_EQ(CFArrayGetCount(monster->FilesToRemove()), 0);
    EXPECT_EQ(monster->IsGlobal(), 0);
    EXPECT_EQ(monster->ProductVersion(), 0u);
    Ref path(Str("/x"));
    monster->AddFile(static_cast<CFStringRef>(path.ref));
    monster->Flush();
  }
  Ref local(StoredReceipt(env, kLocal));
  ASSERT_NE(local.ref, nullptr);
  EXPECT_EQ(StoredVersion(static_cast<CFDictionaryRef>(local.ref)), 0);
  EXPECT_EQ(StoredFiles(static_cast<CFDictionaryRef>(local.ref)), std::vector<std::string>{"/x"});
}

TEST(ReceiptStore, AddFileKeepsPathsUniqueAndRemoveFileDoesNothing) {
  PrivateEnvironment env;
  // A local record that a flush writes with version 1.
  TICookieMonsterRef monster = TICookieMonster::MonsterWithProductIDGlobalVersion(kProduct, 0, 1);
  Ref a(Str("/a")), a2(Str("/a")), upper(Str("/A")), slash(Str("/a/"));
  monster->AddFile(static_cast<CFStringRef>(a.ref));
  EXPECT_EQ(monster->dirty, 1);
  monster->Flush();
  EXPECT_EQ(monster->dirty, 0);
  // A different string object with equal contents is not appended, so the record stays clean.
  monster->AddFile(static_cast<CFStringRef>(a2.ref));  // an equal string
  EXPECT_EQ(monster->dirty, 0);
  // Exact comparison: no case folding, no path normalisation.
  monster->AddFile(static_cast<CFStringRef>(upper.ref));
  monster->AddFile(static_cast<CFStringRef>(slash.ref));
  EXPECT_EQ(Paths(monster->FilesToRemove()), (std::vector<std::string>{"/a", "/A", "/a/"}));
  monster->Flush();
  monster->RemoveFile(static_cast<CFStringRef>(a.ref));
  EXPECT_EQ(monster->dirty, 0);
  EXPECT_EQ(CFArrayGetCount(monster->FilesToRemove()), 3);
}

// The global domain refuses the write (as it does for a user who is not
// root): the local receipt stays, the record stays dirty, and the failure is
// reported. Once the domain can be written, the next flush moves the receipt.
TEST(ReceiptStore, GlobalDomainThatCannotBeWrittenKeepsTheLocalReceipt) {
  PrivateEnvironment env;
  PutReceipt(kLocal, 9, {"/l"});
  {
    // No global receipt exists, so /l and version 9 load from the local domain. The given global
    // scope and version are kept.
    TICookieMonsterRef monster = TICookieMonster::MonsterWithProductIDGlobalVersion(kProduct, 1, 0x01008000);
    Ref g(Str("/g"));
    monster->AddFile(static_cast<CFStringRef>(g.ref));
    // The first rename of the flush is the one that puts a domain file in place.
    macplatform::sys::FailCall(macplatform::sys::Call::Rename, EACCES);
    EXPECT_FALSE(monster->Flush());
    // Cleared before the checks, so the second flush can succeed.
    macplatform::sys::ClearFaults();
    EXPECT_EQ(monster->dirty, 1);
    Ref local(StoredReceipt(env, kLocal));
    ASSERT_NE(local.ref, nullptr);
    EXPECT_EQ(StoredVersion(static_cast<CFDictionaryRef>(local.ref)), 9);
    EXPECT_EQ(StoredFiles(static_cast<CFDictionaryRef>(local.ref)), std::vector<std::string>{"/l"});
    Ref global(StoredReceipt(env, kGlobal));
    EXPECT_EQ(global.ref, nullptr);

    // The global domain is written now, and only after that is the local copy deleted.
    EXPECT_TRUE(monster->Flush());
    EXPECT_EQ(monster->dirty, 0);
  }
  Ref global(StoredReceipt(env, kGlobal));
  ASSERT_NE(global.ref, nullptr);
  // 16809984 is 0x01008000 in decimal, the version given to the factory.
  EXPECT_EQ(StoredVersion(static_cast<CFDictionaryRef>(global.ref)), 16809984);
  // The loaded path comes first, then the added one.
  EXPECT_EQ(StoredFiles(static_cast<CFDictionaryRef>(global.ref)), (std::vector<std::string>{"/l", "/g"}));
  Ref local(StoredReceipt(env, kLocal));
  EXPECT_EQ(local.ref, nullptr);
}

// The record's domain is written but the other domain's copy cannot be
// deleted: reported, and the record is clean.
TEST(ReceiptStore, OtherDomainThatCannotBeWrittenIsReported) {
  PrivateEnvironment env;
  PutReceipt(kGlobal, 9, {"/g"});
  // The scope is local and the version 3. The global receipt /g loads, but the scope stays local
  // because the factory passes globalVersionValid 1.
  TICookieMonsterRef monster = TICookieMonster::MonsterWithProductIDGlobalVersion(kProduct, 0, 3);
  Ref l(Str("/l"));
  monster->AddFile(static_cast<CFStringRef>(l.ref));
  // Fault on the second rename, the deletion of the global copy. The local write before it
  // succeeds, so the record is already clean when Flush reports false.
  macplatform::sys::FailCall(macplatform::sys::Call::Rename, EACCES, 1);  // the second rename
  EXPECT_FALSE(monster->Flush());
  macplatform::sys::ClearFaults();
  EXPECT_EQ(monster->dirty, 0);
  Ref local(StoredReceipt(env, kLocal));
  ASSERT_NE(local.ref, nullptr);
  EXPECT_EQ(StoredFiles(static_cast<CFDictionaryRef>(local.ref)), (std::vector<std::string>{"/g", "/l"}));
  Ref global(StoredReceipt(env, kGlobal));
  ASSERT_NE(global.ref, nullptr);
  EXPECT_EQ(StoredFiles(static_cast<CFDictionaryRef>(global.ref)), std::vector<std::string>{"/g"});
}

TEST(ReceiptStore, FlushOfACleanRecordTouchesNothing) {
  PrivateEnvironment env;
  PutReceipt(kLocal, 9, {"/l"});
  // A global record loaded from a local receipt, with nothing added. Neither the flush nor the
  // destructor has anything to write.
  TICookieMonsterRef monster = TICookieMonster::MonsterWithProductIDGlobalVersion(kProduct, 1, 2);
  struct stat before;
  ASSERT_EQ(::stat(DomainFile(env, kLocal).c_str(), &before), 0);
  using macplatform::sys::Call;
  using macplatform::sys::CallCount;
  unsigned long opens = CallCount(Call::Open), renames = CallCount(Call::Rename);
  monster->Flush();
  monster.reset();  // destruction of a clean record: the same
  EXPECT_EQ(CallCount(Call::Open), opens);
  EXPECT_EQ(CallCount(Call::Rename), renames);
  struct stat after;
  ASSERT_EQ(::stat(DomainFile(env, kLocal).c_str(), &after), 0);
  // The same inode and modification time show that the local file was neither replaced nor
  // rewritten.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  // Although the record is global, no global file appears.
  EXPECT_FALSE(fs::exists(DomainFile(env, kGlobal)));
}

TEST(ReceiptStore, ReRegistrationAsGlobalMergesAndDeletesTheLocalReceipt) {
  PrivateEnvironment env;
  PutReceipt(kLocal, 9, {"/old1", "/old2"});
  {
    TICookieMonsterRef monster = TICookieMonster::MonsterWithProductIDGlobalVersion(kProduct, 1, 0x01008000);
    // ProductVersion reports the stored 9, while the flush writes the given 0x01008000.
    EXPECT_EQ(monster->ProductVersion(), 9u);  // the stored version
    Ref again(Str("/old2")), added(Str("/new"));
    // /old2 is already listed, so it is not added twice.
    monster->AddFile(static_cast<CFStringRef>(again.ref));
    monster->AddFile(static_cast<CFStringRef>(added.ref));
    monster->Flush();
  }
  Ref global(StoredReceipt(env, kGlobal));
  ASSERT_NE(global.ref, nullptr);
  EXPECT_EQ(StoredVersion(static_cast<CFDictionaryRef>(global.ref)), 16809984);
  EXPECT_EQ(StoredFiles(static_cast<CFDictionaryRef>(global.ref)),
            (std::vector<std::string>{"/old1", "/old2", "/new"}));
  // The local copy is deleted once the global write has succeeded.
  EXPECT_EQ(StoredReceipt(env, kLocal), nullptr);
  // The version is also checked as the integer in the file's text.
  EXPECT_NE(tw::test::ReadFile(DomainFile(env, kGlobal)).find("<integer>16809984</integer>"),
            std::string::npos);
}

TEST(ReceiptStore, ReRegistrationWithNothingNewLeavesTheLocalReceipt) {
  PrivateEnvironment env;
  PutReceipt(kLocal, 9, {"/old"});
  std::string before = tw::test::ReadFile(DomainFile(env, kLocal));
  {
    TICookieMonsterRef monster = TICookieMonster::MonsterWithProductIDGlobalVersion(kProduct, 1, 0x01008000);
    Ref old(Str("/old"));
    // The only path added is already listed. The record stays clean, so nothing is written at
    // destruction, not even to the global scope.
    monster->AddFile(static_cast<CFStringRef>(old.ref));
    EXPECT_EQ(monster->dirty, 0);
  }
  EXPECT_EQ(tw::test::ReadFile(DomainFile(env, kLocal)), before);
  EXPECT_FALSE(fs::exists(DomainFile(env, kGlobal)));
}

TEST(ReceiptStore, ReceiptInBothDomainsEndsInTheSelectedOne) {
  PrivateEnvironment env;
  PutReceipt(kGlobal, 7, {"/g"});
  PutReceipt(kLocal, 9, {"/l"});
  {
    // The scope is local and the version 3. The global receipt is the one loaded, so /l never
    // enters the list; the local copy is replaced by the written /g and /n.
    TICookieMonsterRef monster = TICookieMonster::MonsterWithProductIDGlobalVersion(kProduct, 0, 3);
    Ref added(Str("/n"));
    monster->AddFile(static_cast<CFStringRef>(added.ref));
  }  // destruction writes the dirty record
  EXPECT_EQ(StoredReceipt(env, kGlobal), nullptr);
  Ref local(StoredReceipt(env, kLocal));
  ASSERT_NE(local.ref, nullptr);
  EXPECT_EQ(StoredFiles(static_cast<CFDictionaryRef>(local.ref)), (std::vector<std::string>{"/g", "/n"}));
  EXPECT_EQ(StoredVersion(static_cast<CFDictionaryRef>(local.ref)), 3);
}

TEST(ReceiptStore, RemoveProductIDDeletesBothDomains) {
  PrivateEnvironment env;
  PutReceipt(kGlobal, 7, {"/g"});
  PutReceipt(kLocal, 9, {"/l"});
  // Deletes the key in both domains and synchronizes them.
  TICookieMonster::RemoveProductID(kProduct);
  EXPECT_EQ(StoredReceipt(env, kGlobal), nullptr);
  EXPECT_EQ(StoredReceipt(env, kLocal), nullptr);
}

// Values another program could have stored under the product's key.
TEST(ReceiptStore, MalformedStoredValuesAreSkippedNotRewritten) {
  double real = 3.9;
  SInt64 hugeVersion = 0x1234567890LL;
  SInt32 oneValue = 1;
  Ref text(Str("garbage")), one(CFNumberCreate(nullptr, kCFNumberSInt32Type, &oneValue));
  Ref realNumber(CFNumberCreate(nullptr, kCFNumberFloat64Type, &real));
  Ref huge(CFNumberCreate(nullptr, kCFNumberSInt64Type, &hugeVersion));
  Ref ok(Str("/ok"));
  // Only "/ok" among these three elements is a string, so it is the only one read.
  const void* mixed[] = {one.ref, ok.ref, kCFBooleanTrue};
  Ref mixedFiles(CFArrayCreate(nullptr, mixed, 3, &kCFTypeArrayCallBacks));
  // Builds a dictionary from only the pairs whose value is non-null. A lone Files value is moved
  // into the first slot.
  auto dict = [](const void* version, const void* files) {
    const void* keys[] = {CFSTR("Version"), CFSTR("Files")};
    const void* values[] = {version, files};
    CFIndex n = version == nullptr ? 0 : (files == nullptr ? 1 : 2);
    if (version == nullptr && files != nullptr) {
      keys[0] = CFSTR("Files");
      values[0] = files;
      n = 1;
    }
    return CFDictionaryCreate(nullptr, keys, values, n, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
  };
  // Version and Files are both strings here. The dictionary still counts as a receipt, so the
  // scope becomes global, but it gives no paths. Its version reads as 0, which the given 50
  // replaces.
  Ref wrongTypes(dict(text.ref, text.ref));
  Ref mixedReceipt(dict(realNumber.ref, mixedFiles.ref));
  Ref hugeReceipt(dict(huge.ref, nullptr));
  Ref noVersion(dict(nullptr, mixedFiles.ref));
  // Row three: the real 3.9, read as a 32-bit integer, gives 3. Row five: Version is missing, so 0
  // is replaced by 50, while Files still yields "/ok".
  struct Row {
    CFTypeRef global;  // stored in the global domain; a valid local receipt sits beside it
    UInt8 isGlobal;
    UInt32 cached;
    std::vector<std::string> files;
  } rows[] = {
      {text.ref, 0, 9, {"/l"}},  // not a dictionary: no receipt there, the local one is read
      {wrongTypes.ref, 1, 50, {}},
      {mixedReceipt.ref, 1, 3, {"/ok"}},
      // Out of range for 32 bits: the low 32 bits of 0x1234567890, as the
      // integer conversion keeps them.
      {hugeReceipt.ref, 1, 0x34567890u, {}},
      {noVersion.ref, 1, 50, {"/ok"}},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(i++);
    PrivateEnvironment env;
    // The odd value goes into the global domain, with a valid local receipt beside it.
    Put(kGlobal, row.global);
    PutReceipt(kLocal, 9, {"/l"});
    // Snapshots of both files, taken before loading, to compare after the record is dropped.
    std::string globalBefore = tw::test::ReadFile(DomainFile(env, kGlobal));
    std::string localBefore = tw::test::ReadFile(DomainFile(env, kLocal));
    {
      TICookieMonster monster;
      // With globalVersionValid 0 the scope comes from the receipt found. The 50 only fills in for
      // a version read as 0.
      monster.InitWithProductIDGlobalVersionValidGlobalVersion(kProduct, 0, 0, 50);
      EXPECT_EQ(monster.IsGlobal(), row.isGlobal);
      EXPECT_EQ(monster.ProductVersion(), row.cached);
      EXPECT_EQ(Paths(monster.FilesToRemove()), row.files);
    }
    // Loading and dropping a record rewrites nothing.
    EXPECT_EQ(tw::test::ReadFile(DomainFile(env, kGlobal)), globalBefore);
    EXPECT_EQ(tw::test::ReadFile(DomainFile(env, kLocal)), localBefore);
  }
}

}  // namespace
