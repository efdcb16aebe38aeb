// Object specifiers and alias descriptors.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>

#include "aekit/MoreAEObjects.h"
#include "aekit/MoreAppleEvents.h"
#include "testing/TestSupport.h"

namespace {

// Fields of an object specifier as read back: the desired class, the key form, the type of the key
// data and the container's type, with the key data's raw bytes in key.
struct Spec {
  DescType want = 0, form = 0, keyType = 0, fromType = 0;
  std::string key;
};

// Reads {want, form, seld, from} of an object specifier.
Spec Read(const AEDesc* obj) {
  // Checks use EXPECT rather than ASSERT because gtest's ASSERT only works in functions returning
  // void, so a failed read is reported and reading goes on.
  Spec s;
  EXPECT_EQ(obj->descriptorType, DescType(typeObjectSpecifier));
  DescType type;
  Size size;
  // Class and form are four-byte codes copied straight into the fields; the returned type and size
  // are not checked here.
  EXPECT_EQ(AEGetKeyPtr(obj, keyAEDesiredClass, typeWildCard, &type, &s.want, 4, &size), noErr);
  EXPECT_EQ(AEGetKeyPtr(obj, keyAEKeyForm, typeWildCard, &type, &s.form, 4, &size), noErr);
  AEDesc part;
  MoreAENullDesc(&part);
  EXPECT_EQ(AEGetKeyDesc(obj, keyAEKeyData, typeWildCard, &part), noErr);
  s.keyType = part.descriptorType;
  // The key is sized by the descriptor's data size, so zero-length key data (an empty name) leaves
  // the string empty and skips the copy.
  s.key.assign(size_t(AEGetDescDataSize(&part)), '\0');
  if (!s.key.empty()) AEGetDescData(&part, s.key.data(), Size(s.key.size()));
  MoreAEDisposeDesc(&part);
  // Only the container's type is kept; a specifier built on a null container reads back as
  // typeNull.
  EXPECT_EQ(AEGetKeyDesc(obj, keyAEContainer, typeWildCard, &part), noErr);
  s.fromType = part.descriptorType;
  MoreAEDisposeDesc(&part);
  return s;
}

// Copies a value's bytes in host order, so expected key data can be compared byte for byte with
// what a builder stored.
template <typename T>
std::string Bytes(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Widens each ASCII char to one 16-bit UniChar in host order, to match typeUnicodeText key data;
// the UInt8 cast stops bytes above 0x7F from sign-extending. On a little-endian host "a:" becomes
// 61 00 3A 00.
std::string Units(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    const UniChar u = UInt8(c);
    out += Bytes(u);
  }
  return out;
}

// Copies the handle's whole contents; h must be a live handle.
std::string HandleBytes(Handle h) { return std::string(*h, size_t(GetHandleSize(h))); }

class Objects : public ::testing::Test {
 protected:
  // Each test gets a one-byte file in its own scratch folder, an FSRef to it and an alias made
  // from that FSRef; an ASSERT failing here ends the test before its body runs.
  void SetUp() override {
    file_ = scratch_ / "item.txt";
    tw::test::WriteFile(file_, "x");
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(file_.c_str()), &ref_, nullptr), noErr);
    ASSERT_EQ(FSNewAlias(nullptr, &ref_, &alias_), noErr);
    // Both descriptors start null, so TearDown can dispose out_ even when a test never fills it.
    MoreAENullDesc(&null_);
    MoreAENullDesc(&out_);
  }
  // Only out_ and the alias are released here; null_ never holds data.
  void TearDown() override {
    MoreAEDisposeDesc(&out_);
    DisposeHandle(reinterpret_cast<Handle>(alias_));
  }
  // Declared first so it is constructed before SetUp builds file_ inside it.
  tw::test::ScratchDir scratch_;
  std::string file_;
  FSRef ref_;
  AliasHandle alias_ = nullptr;
  AEDesc null_;
  AEDesc out_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Builders: one row per builder with the specifier it must make.

TEST_F(Objects, BuilderTable) {
  FSSpec spec;
  // The FSSpec for the same item feeds the FSSpec-based builder row.
  ASSERT_EQ(FSGetCatalogInfo(&ref_, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
  // Taken once: only the row that passes alias_ itself can be compared byte for byte, since the
  // FSRef and FSSpec rows make fresh alias records.
  const std::string aliasBytes = HandleBytes(reinterpret_cast<Handle>(alias_));
  const ProcessSerialNumber psn = {0, 42};
  // A Pascal string: length byte 5, then the characters; the builder is expected to store "Hello"
  // as typeChar without the length byte.
  const Str255 name = {5, 'H', 'e', 'l', 'l', 'o'};
  // Length byte 0; its row still compares key data because its type is typeChar.
  const Str255 empty = {0};
  struct Row {
    const char* what;
    std::function<OSStatus(AEDesc* container, AEDesc* out)> build;
    DescType want, form, keyType;
    std::string key;  // empty: only the type is checked (alias records differ per call)
  };
  const Row rows[] = {
      {"property sele", [](AEDesc* c, AEDesc* o) { return MoreAEOCreatePropertyObject(pSelection, c, o); },
       cProperty, formPropertyID, typeType, Bytes(DescType('sele'))},
      {"process", [&](AEDesc* c, AEDesc* o) { return MoreAEOCreateProcessObject(&psn, c, o); },
       'prcs', formUniqueID, typeProcessSerialNumber, Bytes(psn)},
      {"every object", [](AEDesc* c, AEDesc* o) { return MoreAEOCreateSelectionObject(kAEAll, c, o); },
       cObject, formAbsolutePosition, typeAbsoluteOrdinal, Bytes(DescType(kAEAll))},
      {"alias", [&](AEDesc* c, AEDesc* o) { return MoreAEOCreateAliasObject(alias_, c, o); },
       typeAlias, formAbsolutePosition, typeAlias, aliasBytes},
      {"alias of FSRef", [&](AEDesc* c, AEDesc* o) { return MoreAEOCreateAliasObjectFromFSRef(&ref_, c, o); },
       typeAlias, formAbsolutePosition, typeAlias, ""},
      {"alias of FSSpec", [&](AEDesc* c, AEDesc* o) { return MoreAEOCreateAliasObjectFromFSSpec(&spec, c, o); },
       typeAlias, formAbsolutePosition, typeAlias, ""},
      {"unique ID", [](AEDesc* c, AEDesc* o) { return MoreAEOCreateObjSpecifierFormUniqueID('cwin', c, -7, false, o); },
       'cwin', formUniqueID, typeSInt32, Bytes(SInt32(-7))},
      {"index", [](AEDesc* c, AEDesc* o) { return MoreAEOCreateObjSpecifierFormAbsPos('docu', c, 3, false, o); },
       'docu', formAbsolutePosition, typeSInt32, Bytes(SInt32(3))},
      {"name", [&](AEDesc* c, AEDesc* o) { return MoreAEOCreateObjSpecifierFormName('cwin', c, name, false, o); },
       'cwin', formName, typeChar, "Hello"},
      {"empty name", [&](AEDesc* c, AEDesc* o) { return MoreAEOCreateObjSpecifierFormName('cwin', c, empty, false, o); },
       'cwin', formName, typeChar, ""},
  };
  // Each row gets a fresh null container and output, so every specifier is built on a null
  // container.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    AEDesc container, out;
    MoreAENullDesc(&container);
    MoreAENullDesc(&out);
    // ASSERT stops the loop at the first builder that fails; SCOPED_TRACE names the row.
    ASSERT_EQ(row.build(&container, &out), noErr);
    Spec s = Read(&out);
    EXPECT_EQ(s.want, row.want);
    EXPECT_EQ(s.form, row.form);
    EXPECT_EQ(s.keyType, row.keyType);
    // Rows with an empty key are compared only when text: the empty name must yield empty data,
    // while the FSRef and FSSpec alias rows check just the type.
    if (!row.key.empty() || row.keyType == typeChar) {
      EXPECT_EQ(s.key, row.key);
    }
    // The container passed in was null, so the specifier's from field is typeNull.
    EXPECT_EQ(s.fromType, DescType(typeNull));
    MoreAEDisposeDesc(&out);
  }
}

// With dispose-inputs the container is handed over and gone afterwards, and
// the key data is disposed exactly once (ASan reports a second free); without
// it the container stays the caller's and usable.
TEST_F(Objects, GenericBuildersDisposeInputsTable) {
  // Pascal string "abc" (length byte 3).
  const Str255 name = {3, 'a', 'b', 'c'};
  using Build = std::function<OSStatus(AEDesc*, Boolean, AEDesc*)>;
  const Build builds[] = {
      [](AEDesc* c, Boolean d, AEDesc* o) { return MoreAEOCreateObjSpecifierFormUniqueID('cwin', c, 9, d, o); },
      [](AEDesc* c, Boolean d, AEDesc* o) { return MoreAEOCreateObjSpecifierFormAbsPos('cwin', c, 1, d, o); },
      [&](AEDesc* c, Boolean d, AEDesc* o) { return MoreAEOCreateObjSpecifierFormName('cwin', c, name, d, o); },
  };
  // Each builder runs twice, keeping the container first, then handing it over.
  for (Boolean dispose : {Boolean(false), Boolean(true)}) {
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(std::to_string(i) + (dispose ? " dispose" : " keep"));
      AEDesc container, out;
      MoreAENullDesc(&container);
      MoreAENullDesc(&out);
      // A real property specifier of the null application container, so there is a data handle
      // whose release can be seen.
      ASSERT_EQ(MoreAEOCreatePropertyObject('pnam', &null_, &container), noErr);
      ASSERT_EQ(builds[i](&container, dispose, &out), noErr);
      Spec s = Read(&out);
      EXPECT_EQ(s.fromType, DescType(typeObjectSpecifier));
      if (dispose) {
        // Handed over: the caller's descriptor is reset to null, which makes the dispose below a
        // no-op.
        EXPECT_EQ(container.descriptorType, DescType(typeNull));
        EXPECT_EQ(container.dataHandle, nullptr);
      } else {
        // Kept: the container is still readable as the property specifier built above.
        Spec c = Read(&container);  // still the caller's, still whole
        EXPECT_EQ(c.form, DescType(formPropertyID));
      }
      MoreAEDisposeDesc(&container);
      MoreAEDisposeDesc(&out);
    }
  }
}

TEST_F(Objects, PositionListIsHorizontalThenVertical) {
  Point p;
  // Distinct values with different signs, so a swapped order shows up in the item values.
  p.v = -5;
  p.h = 120;
  ASSERT_EQ(MoreAEOCreatePositionList(p, &out_), noErr);
  EXPECT_EQ(out_.descriptorType, DescType(typeAEList));
  long count = 0;
  ASSERT_EQ(AECountItems(&out_, &count), noErr);
  ASSERT_EQ(count, 2);
  const SInt32 expected[2] = {120, -5};
  // AE list indexes start at 1.
  for (long i = 1; i <= 2; ++i) {
    AEDesc item;
    MoreAENullDesc(&item);
    AEKeyword key;
    ASSERT_EQ(AEGetNthDesc(&out_, i, typeWildCard, &key, &item), noErr);
    EXPECT_EQ(item.descriptorType, DescType(typeSInt32));
    SInt32 v = 0;
    // ASSERT before reading, so a larger item is never copied into the four-byte v.
    ASSERT_EQ(AEGetDescDataSize(&item), 4);
    AEGetDescData(&item, &v, 4);
    EXPECT_EQ(v, expected[i - 1]);
    MoreAEDisposeDesc(&item);
  }
}

// ---------------------------------------------------------------------------
// Alias descriptors and parameters.

TEST_F(Objects, AliasDescKeepsTheLockState) {
  Handle h = reinterpret_cast<Handle>(alias_);
  // Runs with the alias unlocked, then locked; the builder must leave the handle's lock bit as it
  // found it.
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked);
    if (locked) HLock(h); else HUnlock(h);
    AEDesc d;
    MoreAENullDesc(&d);
    ASSERT_EQ(MoreAEOCreateAliasDesc(alias_, &d), noErr);
    EXPECT_EQ(d.descriptorType, DescType(typeAlias));
    std::string bytes(size_t(AEGetDescDataSize(&d)), '\0');
    AEGetDescData(&d, bytes.data(), Size(bytes.size()));
    // The descriptor holds exactly the alias record's bytes.
    EXPECT_EQ(bytes, HandleBytes(h));
    EXPECT_EQ((HGetState(h) & kHandleLockedMask) != 0, locked);
    MoreAEDisposeDesc(&d);
  }
  // Leaves the handle unlocked again after the locked pass.
  HUnlock(h);
}

TEST_F(Objects, AliasDescFromFSRefResolvesToTheItem) {
  ASSERT_EQ(MoreAEOCreateAliasDescFromFSRef(&ref_, &out_), noErr);
  // The descriptor's data is copied into a new handle so it can be resolved as an alias record.
  Handle h = NewHandle(AEGetDescDataSize(&out_));
  AEGetDescData(&out_, *h, GetHandleSize(h));
  FSRef back;
  Boolean changed;
  ASSERT_EQ(FSResolveAlias(nullptr, reinterpret_cast<AliasHandle>(h), &back, &changed), noErr);
  // FSRefMakePath fails if the resolved path does not fit in 1024 bytes.
  char path[1024];
  ASSERT_EQ(FSRefMakePath(&back, reinterpret_cast<UInt8*>(path), sizeof(path)), noErr);
  // A round trip: the alias in the descriptor must lead back to the file made in SetUp.
  EXPECT_EQ(std::string(path), file_);
  DisposeHandle(h);
}

TEST_F(Objects, AliasParameterIsSizedByTheRecordAndFreedOnEveryPath) {
  AppleEvent event;
  MoreAENullDesc(&event);
  // An event with an arbitrary class, ID and no target, used only as a parameter holder.
  ASSERT_EQ(AECreateAppleEvent('clas', 'iden', nullptr, kAutoGenerateReturnID, kAnyTransactionID, &event), noErr);
  ASSERT_EQ(MoreAEOAddAliasParameterFromFSRef(&ref_, 'fsal', &event), noErr);
  AEDesc param;
  MoreAENullDesc(&param);
  ASSERT_EQ(AEGetParamDesc(&event, 'fsal', typeWildCard, &param), noErr);
  EXPECT_EQ(param.descriptorType, DescType(typeAlias));
  // The parameter's data size equals the fixture alias's record size; both aliases are made from
  // the same FSRef.
  EXPECT_EQ(AEGetDescDataSize(&param), GetAliasSize(alias_));
  MoreAEDisposeDesc(&param);

  FSSpec spec;
  ASSERT_EQ(FSGetCatalogInfo(&ref_, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
  // The FSSpec variant goes in under a second keyword; only its status is checked.
  EXPECT_EQ(MoreAEOAddAliasParameterFromFSSpec(&spec, 'fssa', &event), noErr);
  MoreAEDisposeDesc(&event);

  // A failed AEPutParamPtr (the null descriptor is no event): the alias is
  // freed all the same (ASan reports a leak otherwise).
  AEDesc notAnEvent;
  // A null descriptor is no event, so adding the parameter fails and the builder's status is not
  // noErr.
  MoreAENullDesc(&notAnEvent);
  EXPECT_NE(MoreAEOAddAliasParameterFromFSRef(&ref_, 'fsal', &notAnEvent), noErr);
  EXPECT_NE(MoreAEOAddAliasParameterFromFSSpec(&spec, 'fsal', &notAnEvent), noErr);
}

TEST_F(Objects, MissingItemsAreRefused) {
  // Null inputs are refused with paramErr before anything is built, and out_ stays null.
  EXPECT_EQ(MoreAEOCreateAliasDescFromFSRef(nullptr, &out_), paramErr);
  EXPECT_EQ(MoreAEOCreateAliasDescFromFSSpec(nullptr, &out_), paramErr);
  EXPECT_EQ(MoreAEOCreateAliasDesc(nullptr, &out_), paramErr);
  EXPECT_EQ(MoreAEOCreateObjSpecifierFromFSRef(nullptr, &out_), paramErr);
  EXPECT_EQ(MoreAEOCreateObjSpecifierFromFSSpec(nullptr, &out_), paramErr);
  EXPECT_EQ(MoreAEOCreateObjSpecifierFromCFURLRef(nullptr, &out_), paramErr);
  EXPECT_EQ(out_.descriptorType, DescType(typeNull));
  // An item that went away: the File Manager's code, unchanged.
  ASSERT_EQ(::unlink(file_.c_str()), 0);
  // After the file is unlinked the FSRef no longer resolves, and the File Manager's fnfErr is
  // passed back unchanged.
  EXPECT_EQ(MoreAEOCreateAliasDescFromFSRef(&ref_, &out_), fnfErr);
}

// ---------------------------------------------------------------------------
// Files and folders by HFS path.

namespace {

// The caller owns the returned URL and releases it; directory sets the URL's trailing-slash form.
CFURLRef UrlOf(const std::string& path, bool directory) {
  CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, path.c_str(), kCFStringEncodingUTF8);
  CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, s, kCFURLPOSIXPathStyle, directory);
  CFRelease(s);
  return url;
}

// The name the Finder expects for an absolute POSIX path, written out by
// hand: the one volume "Macintosh HD", then the components joined by colons
// (the scratch paths are ASCII and hold no colon).
std::string ExpectedHfsName(const std::string& posix) {
  // For example "/tmp/x" becomes "Macintosh HD:tmp:x", and "/" becomes "Macintosh HD:".
  std::string out = "Macintosh HD";
  for (char c : posix) out += c == '/' ? ':' : c;
  return out;
}

}  // namespace

TEST_F(Objects, PathSpecifierTable) {
  ::mkdir((scratch_ / "Projects").c_str(), 0700);
  ::mkdir((scratch_ / "Tool.app").c_str(), 0700);
  struct Row {
    const char* what;
    std::string path;
    bool directory;
    DescType want;
    std::string name;
  };
  // Folder names end with a colon, files and packages do not; the existing .app folder is expected
  // as a file.
  const Row rows[] = {
      {"folder", scratch_ / "Projects", true, cFolder, ExpectedHfsName(scratch_ / "Projects") + ":"},
      {"file", file_, false, cFile, ExpectedHfsName(file_)},
      {"package", scratch_ / "Tool.app", true, cFile, ExpectedHfsName(scratch_ / "Tool.app")},
      // Launch Services cannot look at an item that does not exist: a
      // folder URL then stays a folder.
      {"missing folder", scratch_ / "Gone", true, cFolder, ExpectedHfsName(scratch_ / "Gone") + ":"},
      // The root folder's path already ends with its colon.
      {"root", "/", true, cFolder, "Macintosh HD:"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CFURLRef url = UrlOf(row.path, row.directory);
    ASSERT_NE(url, nullptr);
    AEDesc out;
    MoreAENullDesc(&out);
    // The URL builder yields a formName specifier on a null container with the HFS name as Unicode
    // text.
    ASSERT_EQ(MoreAEOCreateObjSpecifierFromCFURLRef(url, &out), noErr);
    Spec s = Read(&out);
    EXPECT_EQ(s.want, row.want);
    EXPECT_EQ(s.form, DescType(formName));
    EXPECT_EQ(s.keyType, DescType(typeUnicodeText));
    EXPECT_EQ(s.fromType, DescType(typeNull));
    // The key is compared as UTF-16 code units.
    EXPECT_EQ(s.key, Units(row.name));
    MoreAEDisposeDesc(&out);
    CFRelease(url);
  }
}

TEST_F(Objects, PathSpecifierFromFSRefAndFSSpec) {
  // An FSRef to the plain file must give a cFile specifier.
  ASSERT_EQ(MoreAEOCreateObjSpecifierFromFSRef(&ref_, &out_), noErr);
  Spec fromRef = Read(&out_);
  EXPECT_EQ(fromRef.want, DescType(cFile));
  MoreAEDisposeDesc(&out_);
  FSSpec spec;
  ASSERT_EQ(FSGetCatalogInfo(&ref_, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
  ASSERT_EQ(MoreAEOCreateObjSpecifierFromFSSpec(&spec, &out_), noErr);
  Spec fromSpec = Read(&out_);
  // The FSRef and FSSpec builders yield the same HFS name for the same item.
  EXPECT_EQ(fromSpec.key, fromRef.key);
  EXPECT_EQ(fromRef.key, Units(ExpectedHfsName(file_)));
}

TEST_F(Objects, PathSpecifierOutOfMemoryMakesNone) {
  CFURLRef url = UrlOf(file_, false);
  // An allocation failure is injected around the call and switched off before the later checks, so
  // teardown allocates normally.
  MacMemoryFailAllocations(0, 1);
  EXPECT_EQ(MoreAEOCreateObjSpecifierFromCFURLRef(url, &out_), memFullErr);
  MacMemoryFailAllocations(0, 0);
  // On memFullErr the output stays a null descriptor.
  EXPECT_EQ(out_.descriptorType, DescType(typeNull));
  CFRelease(url);
}
