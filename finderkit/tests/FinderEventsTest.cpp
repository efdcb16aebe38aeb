// Finder requests against the in-process Finder double: this test process
// takes the Finder's identity, so requests addressed to the Finder are
// dispatched to the double's handler, which checks the exact event and
// answers as each case needs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "aekit/MoreAEObjects.h"
#include "aekit/MoreAppleEvents.h"
#include "finderkit/MoreFinderEvents.h"
#include "finderkit/tests/FinderDouble.h"
#include "finderkit/tests/FinderDoubleEnvironment.h"
#include "testing/ProgramEnvironment.h"
#include "testing/TestSupport.h"

namespace fd = tw::finderdouble;

namespace {

// The Finder double lives in this process for the whole program.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new fd::ProgramWithFinderDouble);

Boolean Idle(EventRecord*, SInt32* sleep, RgnHandle* rgn) {
  return MoreAESimpleIdleFunction(nullptr, sleep, rgn);
}
// Taken straight from the function, so here an AEIdleUPP is the plain function pointer.
const AEIdleUPP kIdle = Idle;

// What each get-data request for aliases must carry: an object specifier as direct object, 'rtyp'
// as typeType, and no other parameter; the selection, object-as-alias and desktop tests all check
// against it.
const fd::Expectation kGetAlias = {kAECoreSuite, kAEGetData,
                                   {{keyDirectObject, typeObjectSpecifier}, {keyAERequestedType, typeType}}};

// Returns the parameter's raw bytes as stored, fetched as typeWildCard so nothing is coerced;
// "<absent>" when missing, with `type` left unwritten.
std::string ParamBytes(const AppleEvent* event, AEKeyword key, DescType* type = nullptr) {
  AEDesc d;
  MoreAENullDesc(&d);
  if (AEGetParamDesc(event, key, typeWildCard, &d) != noErr) return "<absent>";
  if (type) *type = d.descriptorType;
  std::string bytes(size_t(AEGetDescDataSize(&d)), '\0');
  if (!bytes.empty()) AEGetDescData(&d, bytes.data(), Size(bytes.size()));
  MoreAEDisposeDesc(&d);
  return bytes;
}

// The four bytes as they lie in memory, not quoted text as in the double, so the result compares
// directly with keyBytes and ParamBytes, which are raw copies too.
std::string Code(FourCharCode c) { return std::string(reinterpret_cast<const char*>(&c), 4); }

// A missing or non-specifier direct object is a non-fatal failure and yields a zeroed Specifier,
// so the field checks that follow fail as well instead of aborting the test.
fd::Specifier DirectSpecifier(const AppleEvent* event) {
  AEDesc d;
  MoreAENullDesc(&d);
  fd::Specifier s;
  EXPECT_EQ(AEGetParamDesc(event, keyDirectObject, typeWildCard, &d), noErr);
  EXPECT_TRUE(fd::ReadSpecifier(&d, &s));
  MoreAEDisposeDesc(&d);
  return s;
}

// Puts a list of n specifiers named "Macintosh HD:item0", "Macintosh HD:item1" and so on as the
// direct object; n of 0 gives an empty list. The first error is the result.
OSErr ReplyItems(AppleEvent* reply, int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("Macintosh HD:item" + std::to_string(i));
  AEDescList list;
  MoreAENullDesc(&list);
  OSErr err = fd::MakeItemList(names, &list);
  if (err == noErr) err = fd::PutDirectObject(reply, &list);
  MoreAEDisposeDesc(&list);
  return err;
}

class Finder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with no recorded events, failures, responder or expectation, whatever an
    // earlier test left.
    fd::Reset();
    file_ = scratch_ / "label me.txt";
    folder_ = scratch_ / "Folder";
    tw::test::WriteFile(file_, "x");
    ::mkdir(folder_.c_str(), 0700);
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(file_.c_str()), &fileRef_, nullptr), noErr);
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(folder_.c_str()), &folderRef_, nullptr), noErr);
  }
  void TearDown() override {
    // Any mismatch the double found during the test fails it here, after which everything is
    // forgotten for the next test.
    EXPECT_EQ(fd::Failures(), "");
    fd::Reset();
  }
  // An object specifier such as the Finder hands out for a selected item.
  void MakeItemSpecifier(AEDesc* spec) {
    AEDesc container;
    MoreAENullDesc(&container);
    // A Pascal string: the length byte 5, then the five characters.
    const Str255 name = {5, 'i', 't', 'e', 'm', '0'};
    ASSERT_EQ(MoreAEOCreateObjSpecifierFormName(cFile, &container, name, false, spec), noErr);
  }
  // Resolves the alias to its path; "<unresolved>" when resolving fails, so a comparison with an
  // expected path fails with readable text.
  std::string PathOfAlias(AliasHandle alias) {
    FSRef ref;
    Boolean changed;
    if (FSResolveAlias(nullptr, alias, &ref, &changed) != noErr) return "<unresolved>";
    char path[2048];
    FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), sizeof(path));
    return path;
  }
  tw::test::ScratchDir scratch_;
  std::string file_, folder_;
  FSRef fileRef_, folderRef_;
};

}  // namespace

// ---------------------------------------------------------------------------
// The selection.

TEST_F(Finder, SelectionRequestIsExactAndReturnsTheList) {
  // Set before the call: the request is dispatched within this process, so the check runs during
  // MoreFEGetSelection and the event is recorded when it returns.
  fd::Expect(kGetAlias);
  fd::SetResponder([](const AppleEvent*, AppleEvent* reply) { return ReplyItems(reply, 2); });
  AEDescList selection;
  selection.descriptorType = 'junk';  // not released: overwritten with null first
  selection.dataHandle = nullptr;
  ASSERT_EQ(MoreFEGetSelection(kIdle, &selection), noErr);
  ASSERT_EQ(fd::EventCount(), 1);
  // The request names property 'sele' of the null container, that is of the application itself.
  fd::Specifier s = DirectSpecifier(fd::Event(0));
  EXPECT_EQ(s.desiredClass, DescType(cProperty));
  EXPECT_EQ(s.keyForm, DescType(formPropertyID));
  EXPECT_EQ(s.keyType, DescType(typeType));
  EXPECT_EQ(s.keyBytes, Code('sele'));
  EXPECT_EQ(s.containerType, DescType(typeNull));
  // 'rtyp' asks for the selected items as aliases.
  EXPECT_EQ(ParamBytes(fd::Event(0), keyAERequestedType), Code('alis'));
  // The list in the reply's direct object reaches the caller as a typeAEList.
  EXPECT_EQ(selection.descriptorType, DescType(typeAEList));
  long count = 0;
  EXPECT_EQ(AECountItems(&selection, &count), noErr);
  EXPECT_EQ(count, 2);
  MoreAEDisposeDesc(&selection);
}

// How the Finder's answer turns into the result and the caller's list.
TEST_F(Finder, SelectionReplyTable) {
  struct Row {
    const char* what;
    fd::Responder answer;
    OSErr result;
    long items;  // -1: the out list stays the null descriptor
  };
  // A handler error wins over the items in the same reply; a reply with no direct object gives
  // errAEDescNotFound, whereas a reply disposed to null gives noErr and a null list; a bare
  // specifier becomes a one-item list.
  const Row rows[] = {
      {"handler error", [](const AppleEvent*, AppleEvent* r) { ReplyItems(r, 2); return OSErr(-1728); }, -1728, -1},
      {"no direct object", [](const AppleEvent*, AppleEvent*) { return OSErr(noErr); }, errAEDescNotFound, -1},
      {"single item", [](const AppleEvent*, AppleEvent* r) {
         // A one-item list is built only to take its element out, so the reply holds a single
         // specifier, not a list.
         AEDescList l; MoreAENullDesc(&l); fd::MakeItemList({"Macintosh HD:one"}, &l);
         AEDesc item; MoreAENullDesc(&item); AEKeyword k;
         AEGetNthDesc(&l, 1, typeWildCard, &k, &item);
         OSErr e = fd::PutDirectObject(r, &item);
         MoreAEDisposeDesc(&item); MoreAEDisposeDesc(&l); return e; }, noErr, 1},
      {"empty list", [](const AppleEvent*, AppleEvent* r) { return ReplyItems(r, 0); }, noErr, 0},
      {"null reply", [](const AppleEvent*, AppleEvent* r) { AEDisposeDesc(r); return OSErr(noErr); }, noErr, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Reset for each row, so EventCount sees only this row's event and Failures only this row's
    // mismatches.
    fd::Reset();
    fd::Expect(kGetAlias);
    fd::SetResponder(row.answer);
    AEDescList selection;
    MoreAENullDesc(&selection);
    EXPECT_EQ(MoreFEGetSelection(kIdle, &selection), row.result);
    EXPECT_EQ(fd::EventCount(), 1);
    if (row.items < 0) {
      EXPECT_EQ(selection.descriptorType, DescType(typeNull));
    } else {
      long count = -1;
      EXPECT_EQ(AECountItems(&selection, &count), noErr);
      EXPECT_EQ(count, row.items);
    }
    MoreAEDisposeDesc(&selection);
    // Checked per row: the next row's Reset would clear what the fixture's TearDown checks.
    EXPECT_EQ(fd::Failures(), "");
  }
}

TEST_F(Finder, MissingArgumentsAreRefusedBeforeSending) {
  AEDescList list;
  // A type with a null handle that no refused call may overwrite.
  list.descriptorType = 'sent';
  list.dataHandle = nullptr;
  AEDesc spec;
  MoreAENullDesc(&spec);
  MakeItemSpecifier(&spec);
  // A nonnull value, so a call that writes NULL into it is seen.
  AliasHandle alias = reinterpret_cast<AliasHandle>(0x1);
  AliasHandle realAlias = nullptr;
  ASSERT_EQ(FSNewAlias(nullptr, &fileRef_, &realAlias), noErr);
  AEDesc aliasDesc;
  MoreAENullDesc(&aliasDesc);
  ASSERT_EQ(MoreAEOCreateAliasDesc(realAlias, &aliasDesc), noErr);
  FSSpec fsspec;
  ASSERT_EQ(FSGetCatalogInfo(&fileRef_, kFSCatInfoNone, nullptr, nullptr, &fsspec, nullptr), noErr);
  AEDesc out;
  MoreAENullDesc(&out);

  // Each call lacks one argument, has no idle procedure where a reply is needed, or passes an
  // 'alis' descriptor where an object specifier is needed; each must return paramErr.
  const std::function<OSErr()> calls[] = {
      [&] { return MoreFEGetSelection(nullptr, &list); },
      [&] { return MoreFEGetSelection(kIdle, nullptr); },
      [&] { return MoreFEGetEveryItemOnDesktop(nullptr, &list); },
      [&] { return MoreFEGetEveryItemOnDesktop(kIdle, nullptr); },
      [&] { return MoreFEGetObjectAsAlias(nullptr, &alias, kIdle); },
      [&] { return MoreFEGetObjectAsAlias(&spec, nullptr, kIdle); },
      [&] { return MoreFEGetObjectAsAlias(&spec, &alias, nullptr); },
      [&] { return MoreFEGetObjectAsAlias(&aliasDesc, &alias, kIdle); },  // 'alis', not 'obj '
      [&] { return MoreFEGetAliasAsObject(nullptr, &out, kIdle); },
      [&] { return MoreFEGetAliasAsObject(realAlias, nullptr, kIdle); },
      [&] { return MoreFEGetAliasAsObject(realAlias, &out, nullptr); },
      [&] { return MoreFEGetFSSpecAsObject(nullptr, &out, kIdle); },
      [&] { return MoreFEGetFSSpecAsObject(&fsspec, &out, nullptr); },
      [&] { return MoreFEUpdateItemFSRef(nullptr); },
      [&] { return MoreFEUpdateItemFSS(nullptr); },
      [&] { return MoreFEUpdateItemAlias(nullptr); },
  };
  int i = 0;
  for (const auto& call : calls) {
    SCOPED_TRACE(i++);
    EXPECT_EQ(call(), paramErr);
  }
  // No event at all: every refusal came before anything was sent, and none of the outputs was
  // written.
  EXPECT_EQ(fd::EventCount(), 0);
  EXPECT_EQ(list.descriptorType, DescType('sent'));
  EXPECT_EQ(alias, reinterpret_cast<AliasHandle>(0x1));
  EXPECT_EQ(out.descriptorType, DescType(typeNull));
  MoreAEDisposeDesc(&spec);
  MoreAEDisposeDesc(&aliasDesc);
  DisposeHandle(reinterpret_cast<Handle>(realAlias));
}

// ---------------------------------------------------------------------------
// Object specifier to alias record.

TEST_F(Finder, ObjectAsAliasSendsTheSpecifierAndCopiesTheAlias) {
  AEDesc spec;
  MoreAENullDesc(&spec);
  MakeItemSpecifier(&spec);
  const std::string path = file_;
  fd::Expect(kGetAlias);
  // Answers as the Finder would, with an 'alis' descriptor of the test file as direct object.
  fd::SetResponder([&](const AppleEvent*, AppleEvent* reply) {
    AEDesc alias;
    MoreAENullDesc(&alias);
    OSErr err = fd::MakeAliasDesc(path, &alias);
    if (err == noErr) err = fd::PutDirectObject(reply, &alias);
    MoreAEDisposeDesc(&alias);
    return err;
  });
  AliasHandle alias = nullptr;
  ASSERT_EQ(MoreFEGetObjectAsAlias(&spec, &alias, kIdle), noErr);
  ASSERT_NE(alias, nullptr);
  // Resolving to the test file shows that the caller's handle holds the bytes of the reply's
  // alias.
  EXPECT_EQ(PathOfAlias(alias), file_);
  ASSERT_EQ(fd::EventCount(), 1);
  AEDesc sent;
  MoreAENullDesc(&sent);
  ASSERT_EQ(AEGetParamDesc(fd::Event(0), keyDirectObject, typeWildCard, &sent), noErr);
  // Printed forms compared: the caller's specifier is sent as the direct object unchanged.
  EXPECT_EQ(fd::Print(&sent), fd::Print(&spec));
  EXPECT_EQ(ParamBytes(fd::Event(0), keyAERequestedType), Code('alis'));
  MoreAEDisposeDesc(&sent);
  MoreAEDisposeDesc(&spec);
  DisposeHandle(reinterpret_cast<Handle>(alias));
}

TEST_F(Finder, ObjectAsAliasReplyTable) {
  struct Row {
    const char* what;
    fd::Responder answer;
    OSErr result;
    bool handleMade;
  };
  // A list cannot be coerced to an alias: errAECoercionFail, and the handle is left as it was.
  const Row rows[] = {
      {"handler error", [](const AppleEvent*, AppleEvent*) { return OSErr(-1728); }, -1728, false},
      {"no direct object", [](const AppleEvent*, AppleEvent*) { return OSErr(noErr); }, errAEDescNotFound, false},
      {"a list where an alias is wanted", [](const AppleEvent*, AppleEvent* r) { ReplyItems(r, 2); return OSErr(noErr); },
       errAECoercionFail, false},
      // The copy's handle cannot be allocated: memFullErr, and the caller's
      // handle is set to NULL by the copy.
      {"out of memory", [&](const AppleEvent*, AppleEvent* r) {
         AEDesc a; MoreAENullDesc(&a);
         OSErr e = fd::MakeAliasDesc(file_, &a);
         if (e == noErr) e = fd::PutDirectObject(r, &a);
         MoreAEDisposeDesc(&a);
         // Called after the reply is built, so the reply's own allocations are not affected.
         MacMemoryFailAllocations(0, 1);
         return e; }, memFullErr, true},
  };
  AEDesc spec;
  MoreAENullDesc(&spec);
  MakeItemSpecifier(&spec);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fd::Reset();
    fd::Expect(kGetAlias);
    fd::SetResponder(row.answer);
    // Nonnull, to tell a handle left alone from one set to NULL.
    AliasHandle alias = reinterpret_cast<AliasHandle>(0x1);
    const OSErr err = MoreFEGetObjectAsAlias(&spec, &alias, kIdle);
    // Runs for every row straight after the request and before any check, bracketing just the
    // request.
    MacMemoryFailAllocations(0, 0);
    EXPECT_EQ(err, row.result);
    if (row.handleMade) {
      EXPECT_EQ(alias, nullptr);
    } else {
      EXPECT_EQ(alias, reinterpret_cast<AliasHandle>(0x1));
    }
    // Every row, failing or not, saw exactly one event sent.
    EXPECT_EQ(fd::EventCount(), 1);
  }
  MoreAEDisposeDesc(&spec);
}

// A null reply brings no alias bytes: the caller gets an empty handle.
TEST_F(Finder, ObjectAsAliasNullReplyGivesEmptyHandle) {
  AEDesc spec;
  MoreAENullDesc(&spec);
  MakeItemSpecifier(&spec);
  // No expectation: after the fixture's Reset the double records the event without checking it.
  fd::SetResponder([](const AppleEvent*, AppleEvent* r) { AEDisposeDesc(r); return OSErr(noErr); });
  AliasHandle alias = nullptr;
  const OSErr err = MoreFEGetObjectAsAlias(&spec, &alias, kIdle);
  EXPECT_EQ(err, noErr);
  ASSERT_NE(alias, nullptr);  // a handle is made, of no bytes
  EXPECT_EQ(GetHandleSize(reinterpret_cast<Handle>(alias)), 0);
  DisposeHandle(reinterpret_cast<Handle>(alias));
  MoreAEDisposeDesc(&spec);
}

// ---------------------------------------------------------------------------
// Updating items: sent without a reply.

TEST_F(Finder, UpdateSendsTheAliasWithoutWaiting) {
  FSSpec fsspec;
  ASSERT_EQ(FSGetCatalogInfo(&fileRef_, kFSCatInfoNone, nullptr, nullptr, &fsspec, nullptr), noErr);
  AliasHandle alias = nullptr;
  // An alias of the folder, so the alias row is told apart from the FSRef and FSSpec rows by the
  // path it carries.
  ASSERT_EQ(FSNewAlias(nullptr, &folderRef_, &alias), noErr);
  struct Row {
    const char* what;
    std::function<OSErr()> call;
    std::string path;
  };
  const Row rows[] = {
      {"FSRef", [&] { return MoreFEUpdateItemFSRef(&fileRef_); }, file_},
      {"FSSpec", [&] { return MoreFEUpdateItemFSS(&fsspec); }, file_},
      {"alias", [&] { return MoreFEUpdateItemAlias(alias); }, folder_},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fd::Reset();
    // The update is the Finder-suite update event with an 'alis' direct object and nothing else,
    // whether the item came as FSRef, FSSpec or alias.
    fd::Expect({kMoreFEFinderSuite, kMoreFEUpdateEvent, {{keyDirectObject, typeAlias}}});
    // The Finder's own failure is not awaited, so it does not show.
    fd::SetResponder([](const AppleEvent*, AppleEvent*) { return OSErr(-5000); });
    EXPECT_EQ(row.call(), noErr);
    // Sent without waiting, so the event may be recorded only after the call returns.
    ASSERT_TRUE(tw::test::WaitFor([] { return fd::EventCount() == 1; }));
    DescType type = 0;
    std::string bytes = ParamBytes(fd::Event(0), keyDirectObject, &type);
    // The sent bytes are copied into a new handle so they can be resolved as an alias record.
    Handle h = NewHandle(Size(bytes.size()));
    std::memcpy(*h, bytes.data(), bytes.size());
    EXPECT_EQ(PathOfAlias(reinterpret_cast<AliasHandle>(h)), row.path);
    DisposeHandle(h);
    // Per row, since the next row's Reset clears the failures.
    EXPECT_EQ(fd::Failures(), "");
  }
  DisposeHandle(reinterpret_cast<Handle>(alias));
}

// ---------------------------------------------------------------------------
// Emptying the selection and the desktop's items.

TEST_F(Finder, SetSelectionToNone) {
  // Set data with the selection specifier as direct object and a list as 'data'.
  const fd::Expectation setd = {kAECoreSuite, kAESetData,
                                {{keyDirectObject, typeObjectSpecifier}, {keyAEData, typeAEList}}};
  fd::Expect(setd);
  // The handler fails every time; whether the caller sees it depends only on the idle procedure.
  fd::SetResponder([](const AppleEvent*, AppleEvent*) { return OSErr(-10006); });
  EXPECT_EQ(MoreFESetSelectionToNone(nullptr), noErr);  // no reply: the error is not seen
  // The first send does not wait, so its arrival is awaited here before the second call is
  // counted.
  ASSERT_TRUE(tw::test::WaitFor([] { return fd::EventCount() == 1; }));
  EXPECT_EQ(MoreFESetSelectionToNone(kIdle), -10006);  // waited for
  ASSERT_EQ(fd::EventCount(), 2);
  fd::Specifier s = DirectSpecifier(fd::Event(1));
  EXPECT_EQ(s.keyBytes, Code('sele'));
  AEDesc data;
  MoreAENullDesc(&data);
  ASSERT_EQ(AEGetParamDesc(fd::Event(1), keyAEData, typeWildCard, &data), noErr);
  long count = -1;
  // The list sent is empty: the selection is set to no items.
  EXPECT_EQ(AECountItems(&data, &count), noErr);
  EXPECT_EQ(count, 0);
  MoreAEDisposeDesc(&data);
}

TEST_F(Finder, EveryItemOnDesktop) {
  // The same parameters as the selection request; only the direct object differs.
  fd::Expect(kGetAlias);
  fd::SetResponder([](const AppleEvent*, AppleEvent* reply) { return ReplyItems(reply, 3); });
  AEDescList items;
  MoreAENullDesc(&items);
  ASSERT_EQ(MoreFEGetEveryItemOnDesktop(kIdle, &items), noErr);
  long count = 0;
  EXPECT_EQ(AECountItems(&items, &count), noErr);
  EXPECT_EQ(count, 3);
  MoreAEDisposeDesc(&items);
  ASSERT_EQ(fd::EventCount(), 1);
  AEDesc direct, desk;
  MoreAENullDesc(&direct);
  MoreAENullDesc(&desk);
  ASSERT_EQ(AEGetParamDesc(fd::Event(0), keyDirectObject, typeWildCard, &direct), noErr);
  fd::Specifier every;
  ASSERT_TRUE(fd::ReadSpecifier(&direct, &every));
  // Every object (absolute position, kAEAll) in a container that is itself a specifier: property
  // 'desk' of the null container.
  EXPECT_EQ(every.desiredClass, DescType(cObject));
  EXPECT_EQ(every.keyForm, DescType(formAbsolutePosition));
  EXPECT_EQ(every.keyType, DescType(typeAbsoluteOrdinal));
  EXPECT_EQ(every.keyBytes, Code(kAEAll));
  ASSERT_EQ(AEGetKeyDesc(&direct, keyAEContainer, typeWildCard, &desk), noErr);
  fd::Specifier container;
  ASSERT_TRUE(fd::ReadSpecifier(&desk, &container));
  EXPECT_EQ(container.keyForm, DescType(formPropertyID));
  EXPECT_EQ(container.keyBytes, Code('desk'));
  EXPECT_EQ(container.containerType, DescType(typeNull));
  MoreAEDisposeDesc(&direct);
  MoreAEDisposeDesc(&desk);
}

// ---------------------------------------------------------------------------
// Alias record to the Finder's object specifier.

TEST_F(Finder, AliasAsObjectTable) {
  FSSpec fsspec;
  ASSERT_EQ(FSGetCatalogInfo(&fileRef_, kFSCatInfoNone, nullptr, nullptr, &fsspec, nullptr), noErr);
  AliasHandle fileAlias = nullptr, folderAlias = nullptr;
  ASSERT_EQ(FSNewAlias(nullptr, &fileRef_, &fileAlias), noErr);
  ASSERT_EQ(FSNewAlias(nullptr, &folderRef_, &folderAlias), noErr);
  struct Row {
    const char* what;
    std::function<OSErr(AEDesc*)> call;
    DescType want;
    std::string path;
  };
  // The class asked for follows the item: cFile for the file alias, cFolder for the folder alias,
  // cFile for the FSSpec of the file.
  const Row rows[] = {
      {"file alias", [&](AEDesc* o) { return MoreFEGetAliasAsObject(fileAlias, o, kIdle); }, cFile, file_},
      {"folder alias", [&](AEDesc* o) { return MoreFEGetAliasAsObject(folderAlias, o, kIdle); }, cFolder, folder_},
      {"FSSpec", [&](AEDesc* o) { return MoreFEGetFSSpecAsObject(&fsspec, o, kIdle); }, cFile, file_},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fd::Reset();
    // No 'rtyp' parameter here, unlike kGetAlias.
    fd::Expect({kAECoreSuite, kAEGetData, {{keyDirectObject, typeObjectSpecifier}}});
    // Any name specifier will do; only the type of what reaches the caller is checked.
    fd::SetResponder([](const AppleEvent*, AppleEvent* reply) {
      AEDesc container, spec;
      MoreAENullDesc(&container);
      MoreAENullDesc(&spec);
      const Str255 name = {3, 'o', 'n', 'e'};
      OSErr err = MoreAEOCreateObjSpecifierFormName(cFile, &container, name, false, &spec);
      if (err == noErr) err = fd::PutDirectObject(reply, &spec);
      MoreAEDisposeDesc(&spec);
      return err;
    });
    AEDesc out;
    MoreAENullDesc(&out);
    ASSERT_EQ(row.call(&out), noErr);
    EXPECT_EQ(out.descriptorType, DescType(typeObjectSpecifier));
    MoreAEDisposeDesc(&out);
    ASSERT_EQ(fd::EventCount(), 1);
    fd::Specifier s = DirectSpecifier(fd::Event(0));
    EXPECT_EQ(s.desiredClass, row.want);
    // The item is named by form alias, with the alias record's bytes as key data; they are copied
    // into a new handle below and resolved to check the path.
    EXPECT_EQ(s.keyForm, DescType(formAlias));
    EXPECT_EQ(s.keyType, DescType(typeAlias));
    EXPECT_EQ(s.containerType, DescType(typeNull));
    Handle h = NewHandle(Size(s.keyBytes.size()));
    std::memcpy(*h, s.keyBytes.data(), s.keyBytes.size());
    EXPECT_EQ(PathOfAlias(reinterpret_cast<AliasHandle>(h)), row.path);
    DisposeHandle(h);
    // Addressed by signature: the address it was sent to ('addr' on receipt
    // is the sender).
    AEDesc address;
    MoreAENullDesc(&address);
    ASSERT_EQ(AEGetAttributeDesc(fd::Event(0), keyOriginalAddressAttr, typeWildCard, &address), noErr);
    EXPECT_EQ(address.descriptorType, DescType(typeApplSignature));
    MoreAEDisposeDesc(&address);
    EXPECT_EQ(fd::Failures(), "");
  }
  DisposeHandle(reinterpret_cast<Handle>(fileAlias));
  DisposeHandle(reinterpret_cast<Handle>(folderAlias));
}

TEST_F(Finder, AliasOfVanishedItemIsRefusedBeforeSending) {
  AliasHandle alias = nullptr;
  ASSERT_EQ(FSNewAlias(nullptr, &fileRef_, &alias), noErr);
  // The file goes after the alias was made, so the alias no longer resolves.
  ASSERT_EQ(::unlink(file_.c_str()), 0);
  AEDesc out;
  MoreAENullDesc(&out);
  // fnfErr with no event: the alias is resolved before anything is sent.
  EXPECT_EQ(MoreFEGetAliasAsObject(alias, &out, kIdle), fnfErr);
  EXPECT_EQ(fd::EventCount(), 0);
  DisposeHandle(reinterpret_cast<Handle>(alias));
}

// ---------------------------------------------------------------------------
// No Finder running: this process gives up the Finder's identity for the
// test and takes it back afterwards.

TEST_F(Finder, NoFinderGivesProcNotFound) {
  // With this identity no process has the Finder's type and signature.
  const MacProcessIdentity other = {"not the Finder", 'APPL', 'TEST', 0};
  ASSERT_EQ(MacProcessTakeIdentity(&other), noErr);
  AEDesc spec;
  MoreAENullDesc(&spec);
  MakeItemSpecifier(&spec);
  AliasHandle alias = nullptr;
  ASSERT_EQ(FSNewAlias(nullptr, &fileRef_, &alias), noErr);

  AEDescList list;
  list.descriptorType = 'junk';
  list.dataHandle = nullptr;
  EXPECT_EQ(MoreFEGetSelection(kIdle, &list), procNotFound);
  // The selection request nulls the caller's list even when it fails.
  EXPECT_EQ(list.descriptorType, DescType(typeNull));
  EXPECT_EQ(MoreFEGetEveryItemOnDesktop(kIdle, &list), procNotFound);
  AliasHandle out = reinterpret_cast<AliasHandle>(0x1);
  EXPECT_EQ(MoreFEGetObjectAsAlias(&spec, &out, kIdle), procNotFound);
  EXPECT_EQ(out, reinterpret_cast<AliasHandle>(0x1));
  EXPECT_EQ(MoreFEUpdateItemFSRef(&fileRef_), procNotFound);
  EXPECT_EQ(MoreFEUpdateItemAlias(alias), procNotFound);
  EXPECT_EQ(MoreFESetSelectionToNone(nullptr), procNotFound);
  AEDesc obj;
  MoreAENullDesc(&obj);
  EXPECT_EQ(MoreFEGetAliasAsObject(alias, &obj, kIdle), procNotFound);  // the send's result
  // Nothing arrived: each request failed before or at the send.
  EXPECT_EQ(fd::EventCount(), 0);

  const MacProcessIdentity finder = {"Finder", 'FNDR', 'MACS', 0};
  // The Finder identity is taken back so later tests reach the double again.
  ASSERT_EQ(MacProcessTakeIdentity(&finder), noErr);
  MoreAEDisposeDesc(&spec);
  DisposeHandle(reinterpret_cast<Handle>(alias));
}

// An alias that cannot be made (no memory for its handle): that result,
// nothing sent, nothing left behind.
TEST_F(Finder, AliasThatCannotBeMadeSendsNothing) {
  FSSpec fsspec;
  ASSERT_EQ(FSGetCatalogInfo(&fileRef_, kFSCatInfoNone, nullptr, nullptr, &fsspec, nullptr), noErr);
  AEDesc out;
  MoreAENullDesc(&out);
  const std::function<OSErr()> calls[] = {
      [&] { return MoreFEUpdateItemFSRef(&fileRef_); },
      [&] { return MoreFEUpdateItemFSS(&fsspec); },
      [&] { return MoreFEGetFSSpecAsObject(&fsspec, &out, kIdle); },
  };
  int i = 0;
  for (const auto& call : calls) {
    SCOPED_TRACE(i++);
    // Bracketing just the call, as in ObjectAsAliasReplyTable.
    MacMemoryFailAllocations(0, 1000);
    const OSErr err = call();
    MacMemoryFailAllocations(0, 0);
    EXPECT_EQ(err, memFullErr);
  }
  // None of the three sent anything, and the object output stays null.
  EXPECT_EQ(fd::EventCount(), 0);
  EXPECT_EQ(out.descriptorType, DescType(typeNull));
}

// The double's check has teeth: a parameter more than expected, a wrong
// type or a missing one is reported.
TEST_F(Finder, DoubleReportsEveryMismatch) {
  // Wants 'xtra' of typeChar besides the direct object; the event below carries '----' as typeChar
  // and 'rtyp', so all three kinds of mismatch occur.
  fd::Expect({kAECoreSuite, kAEGetData, {{keyDirectObject, typeObjectSpecifier}, {'xtra', typeChar}}});
  AppleEvent event;
  MoreAENullDesc(&event);
  ASSERT_EQ(MoreAECreateAppleEventSignatureTarget('FNDR', 'MACS', kAECoreSuite, kAEGetData, &event), noErr);
  ASSERT_EQ(AEPutParamPtr(&event, keyDirectObject, typeChar, "x", 1), noErr);
  const DescType alis = typeAlias;
  ASSERT_EQ(AEPutParamPtr(&event, keyAERequestedType, typeType, &alis, 4), noErr);
  // noErr: no responder is set, so the handler answers noErr whatever the check found.
  EXPECT_EQ(MoreAESendEventNoReturnValue(kIdle, &event), noErr);
  MoreAEDisposeDesc(&event);
  const std::string failures = fd::Failures();
  EXPECT_NE(failures.find("'----' of type 'TEXT'"), std::string::npos) << failures;
  EXPECT_NE(failures.find("'xtra' missing"), std::string::npos) << failures;
  EXPECT_NE(failures.find("'rtyp' not expected"), std::string::npos) << failures;
  // Clears the expected mismatches so the fixture's TearDown sees none.
  fd::Reset();  // the mismatches were the point
}
