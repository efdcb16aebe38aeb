// Script components on real resource files: the presence check, opening
// the components, loading and writing back 'scpt' resources, handler names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aekit/MoreAEHandlers.h"
#include "osakit/MoreOSA.h"
#include "platform/core/SysCalls.h"
#include "platform/gestalt/Gestalt.h"
#include "platform/osa/ComponentDispatch.h"  // the 'ascr' routine, to register it again
#include "platform/resources/Resources.h"
#include "testing/TestSupport.h"

namespace {

// Preset into outputs before a call so a test can tell whether the call overwrote its output or
// left it alone.
constexpr OSAID kPoison = 0xDEADBEEF;

// The descriptor's data as a string: an empty descriptor gives "", and a failed read gives "?",
// which no expectation here matches.
std::string Bytes(const AEDesc* d) {
  std::string s(size_t(AEGetDescDataSize(d)), '\0');
  if (!s.empty() && AEGetDescData(d, s.data(), Size(s.size())) != noErr) s = "?";
  return s;
}

// Compiles source with the component and stores it: the 'scpt' bytes.
std::string StoredScript(ComponentInstance ci, const std::string& source) {
  // Both descriptors start as typeNull with no data, so the disposals at the end are valid even
  // when a step above failed.
  AEDesc text = {typeNull, nullptr}, stored = {typeNull, nullptr};
  OSAID id = kOSANullScript;
  EXPECT_EQ(AECreateDesc(typeUTF8Text, source.data(), Size(source.size()), &text), noErr);
  EXPECT_EQ(OSACompile(ci, &text, kOSAModeNull, &id), noErr);
  // Generic storage is the form MoreOSALoadScriptResource reads from a 'scpt' resource, so these
  // bytes can go into AddScript as they are.
  EXPECT_EQ(OSAStore(ci, id, typeOSAGenericStorage, kOSAModeNull, &stored), noErr);
  std::string bytes = Bytes(&stored);
  // Only the stored bytes are wanted; the compiled script in the component is disposed of here.
  EXPECT_EQ(OSADispose(ci, id), noErr);
  AEDisposeDesc(&text);
  AEDisposeDesc(&stored);
  return bytes;
}

// Executes the script and returns its result as UTF-8 text, such as "1"; a failed execution
// returns "error " and the code, so a mismatch shows the error.
std::string RunAndShow(ComponentInstance ci, OSAID id) {
  OSAID value = kOSANullScript;
  OSAError err = OSAExecute(ci, id, kOSANullScript, kOSAModeNull, &value);
  if (err != noErr) return "error " + std::to_string(err);
  AEDesc shown = {typeNull, nullptr};
  EXPECT_EQ(OSADisplay(ci, value, typeUTF8Text, kOSAModeNull, &shown), noErr);
  std::string text = Bytes(&shown);
  AEDisposeDesc(&shown);
  // The result is an OSAID of its own and is disposed of separately; the script itself stays
  // loaded.
  EXPECT_EQ(OSADispose(ci, value), noErr);
  return text;
}

class MoreOSA : public ::testing::Test {
 protected:
  // Each test gets a fresh generic component and an empty resource file named Scripts in its own
  // scratch folder; the file is created, not opened.
  void SetUp() override {
    RegisterScriptingComponents();
    ASSERT_EQ(MoreOSAOpenGenericScriptingComponent(&generic_), noErr);
    path_ = dir_ / "Scripts";
    FSRef folder;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(dir_.path().c_str()), &folder, nullptr), noErr);
    const UniChar name[] = {'S', 'c', 'r', 'i', 'p', 't', 's'};
    // 7 is the count of UTF-16 units in the name array, which has no terminator.
    ASSERT_EQ(FSCreateResFile(&folder, 7, name, kFSCatInfoNone, nullptr, &ref_, nullptr), noErr);
  }
  void TearDown() override {
    // file_ is positive only while the test holds the file open, so a file the test already closed
    // is not closed again.
    if (file_ > 0) CloseResFile(file_);
    EXPECT_EQ(CloseComponent(generic_), noErr);
  }

  // Opens the file and adds a 'scpt' resource of that ID with the bytes.
  void AddScript(SInt16 id, const std::string& bytes) {
    // Adding needs the file open; the update writes the new resource to disk so a later Reopen
    // reads it back.
    Open();
    Handle h = nullptr;
    ASSERT_EQ(PtrToHand(bytes.data(), &h, long(bytes.size())), noErr);
    AddResource(h, kOSAScriptResourceType, id, nullptr);
    ASSERT_EQ(ResError(), noErr);
    UpdateResFile(file_);
    ASSERT_EQ(ResError(), noErr);
  }
  void Open() {
    // Opens at most once; while the file is open the same reference number is kept.
    if (file_ <= 0) file_ = FSOpenResFile(&ref_, fsRdWrPerm);
    ASSERT_GT(file_, 0);
  }
  // Closing and opening again drops the resources held in memory, so what follows reads what is on
  // disk.
  void Reopen() {
    CloseResFile(file_);
    file_ = 0;
    Open();
  }
  // How many writing system calls the process made: a fork is written with
  // setxattr, or by writing a file and renaming it into place.
  static unsigned long WriteCalls() {
    using macplatform::sys::Call;
    unsigned long n = 0;
    // Compared before and after a call, the sum shows whether anything was written, whichever way
    // the fork was written.
    for (Call c : {Call::Setxattr, Call::Fsetxattr, Call::Write, Call::Pwrite, Call::Rename})
      n += macplatform::sys::CallCount(c);
    return n;
  }

  tw::test::ScratchDir dir_;
  std::string path_;
  FSRef ref_;
  SInt16 file_ = 0;
  ComponentInstance generic_ = nullptr;
};

TEST_F(MoreOSA, LoadRunAndWriteBackAChangedScript) {
  // The property lives in the stored script: each run adds one, and stored bytes carry the value
  // reached by the last run.
  AddScript(128, StoredScript(generic_, "property runs : 0\nset runs to runs + 1\nreturn runs"));
  Reopen();
  OSAID script = kPoison;
  ASSERT_EQ(MoreOSALoadScriptResource(generic_, file_, 128, &script), noErr);
  ASSERT_NE(script, kOSANullScript);
  // First run: runs goes from 0 to 1, and the unload below writes that state back.
  EXPECT_EQ(RunAndShow(generic_, script), "1");
  ASSERT_EQ(MoreOSAUnloadScriptResource(generic_, file_, 128, script), noErr);
  // The script stays loaded.
  EXPECT_EQ(RunAndShow(generic_, script), "2");
  EXPECT_EQ(OSADispose(generic_, script), noErr);

  // The file on disk holds the state of the first run.
  Reopen();
  ASSERT_EQ(MoreOSALoadScriptResource(generic_, file_, 128, &script), noErr);
  // The reloaded script starts from runs = 1, the value written back after the first run, so its
  // run also shows 2.
  EXPECT_EQ(RunAndShow(generic_, script), "2");
  EXPECT_EQ(OSADispose(generic_, script), noErr);
}

TEST_F(MoreOSA, AnUnchangedScriptIsNotWritten) {
  // The script only sets p to the value it already has; the test expects the component not to
  // report it modified, so nothing is written.
  AddScript(128, StoredScript(generic_, "property p : 1\nset p to 1\nreturn p + 1"));
  Reopen();
  // Taken after Reopen, so only the load, run, unload and close below are counted.
  const unsigned long before = WriteCalls();
  OSAID script = kPoison;
  ASSERT_EQ(MoreOSALoadScriptResource(generic_, file_, 128, &script), noErr);
  EXPECT_EQ(RunAndShow(generic_, script), "2");
  ASSERT_EQ(MoreOSAUnloadScriptResource(generic_, file_, 128, script), noErr);
  Handle resource = Get1Resource(kOSAScriptResourceType, 128);
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(GetResAttrs(resource) & resChanged, 0);
  ReleaseResource(resource);
  CloseResFile(file_);
  file_ = 0;
  // Closing would write any changed resource; an unchanged count shows nothing was pending.
  EXPECT_EQ(WriteCalls(), before);

  // Marked modified by hand, it is written.
  Open();
  // Forcing the modified flag sends the unload down its writing path; the script is still loaded
  // from before the file was closed.
  ASSERT_EQ(OSASetScriptInfo(generic_, script, kOSAScriptIsModified, 1), noErr);
  ASSERT_EQ(MoreOSAUnloadScriptResource(generic_, file_, 128, script), noErr);
  EXPECT_GT(WriteCalls(), before);
  EXPECT_EQ(OSADispose(generic_, script), noErr);
}

TEST_F(MoreOSA, MissingResourceAndFileKeepTheCurrentFile) {
  AddScript(128, StoredScript(generic_, "return 1"));
  const SInt16 current = CurResFile();
  struct Row {
    SInt16 file, id;
    OSErr expected;
  } rows[] = {
      {file_, 129, resNotFound},
      {SInt16(file_ + 100), 128, resFNotFound},  // not an open file: never the current one instead
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    OSAID script = kPoison;
    // For the second row the number names no open file, so making it current fails with the
    // Resource Manager's error and nothing is read from whatever file was current.
    EXPECT_EQ(MoreOSALoadScriptResource(generic_, row.file, row.id, &script), row.expected);
    EXPECT_EQ(script, kOSANullScript);
    EXPECT_EQ(CurResFile(), current);
  }
  // Writing back into a missing resource: only a modified script gets that far.
  OSAID script = kOSANullScript;
  ASSERT_EQ(MoreOSALoadScriptResource(generic_, file_, 128, &script), noErr);
  // Without the modified flag the unload returns before looking up the resource, and the missing
  // ID would go unnoticed.
  ASSERT_EQ(OSASetScriptInfo(generic_, script, kOSAScriptIsModified, 1), noErr);
  EXPECT_EQ(MoreOSAUnloadScriptResource(generic_, file_, 129, script), resNotFound);
  EXPECT_EQ(CurResFile(), current);
  // 4242 is no loaded script; the component's error comes back as its low 16 bits, so the
  // expectation casts the same way.
  EXPECT_EQ(MoreOSAUnloadScriptResource(generic_, file_, 128, 4242), OSErr(errOSAInvalidID));
  EXPECT_EQ(MoreOSALoadScriptResource(generic_, file_, 128, nullptr), paramErr);
  // Bytes that are no script.
  AddScript(130, "not a script");
  // The resource exists but its bytes are not stored script data, so the component's load refuses
  // them.
  EXPECT_EQ(MoreOSALoadScriptResource(generic_, file_, 130, &script), OSErr(errOSABadStorageType));
}

TEST_F(MoreOSA, HandlerNamesCompareWholeNames) {
  AddScript(128, StoredScript(generic_, "on run\nend run\non open(x)\nend open"));
  OSAID script = kOSANullScript;
  ASSERT_EQ(MoreOSALoadScriptResource(generic_, file_, 128, &script), noErr);
  const OSAID before = script;
  AEDescList names = {typeNull, nullptr};
  // The generic ID is turned into the real component's ID on a copy inside the call; the caller's
  // variable keeps the generic ID.
  ASSERT_EQ(MoreOSAGetHandlerNames(generic_, script, &names), noErr);
  EXPECT_EQ(script, before);
  long count = 0;
  ASSERT_EQ(AECountItems(&names, &count), noErr);
  EXPECT_EQ(count, 2);
  struct Row {
    const char* name;
    bool expected;
  } rows[] = {
      {"open", true}, {"run", true}, {"close", false}, {"runner", false}, {"ru", false}, {"Open", false}, {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each name is checked against the list and through the whole path from the script ID; both
    // must agree. "runner", "ru" and "Open" differ from a listed name only in length or case.
    EXPECT_EQ(MoreOSAHandlerIsInHandlerList(&names, {typeChar, row.name}), row.expected);
    EXPECT_EQ(MoreOSAScriptHasHandler(generic_, script, {typeChar, row.name}), row.expected);
  }
  AEDisposeDesc(&names);

  AEDescList empty = {typeNull, nullptr};
  ASSERT_EQ(AECreateList(nullptr, 0, false, &empty), noErr);
  EXPECT_FALSE(MoreOSAHandlerIsInHandlerList(&empty, {typeChar, "run"}));
  AEDisposeDesc(&empty);
  const AEDesc notAList = {typeNull, nullptr};
  // A typeNull descriptor cannot be counted, which reads as false.
  EXPECT_FALSE(MoreOSAHandlerIsInHandlerList(&notAList, {typeChar, "run"}));
  // An unknown script ID fails in the handler-name lookup, which also reads as false.
  EXPECT_FALSE(MoreOSAScriptHasHandler(generic_, 4242, {typeChar, "run"}));
  EXPECT_EQ(OSADispose(generic_, script), noErr);
}

TEST(MoreOSAChecks, PresenceIsAskedUntilAQuerySucceeds) {
  SInt32 saved = 0;
  ASSERT_EQ(Gestalt(gestaltAppleScriptAttr, &saved), noErr);
  // The real value is saved and the cache reset to -1 before and after, so neither this test nor
  // later ones see a stale answer.
  gMoreOSAHasAppleScript = -1;
  ASSERT_EQ(DeleteGestaltValue(gestaltAppleScriptAttr), noErr);
  // With the selector gone the query fails: false, and the cache stays -1 so the next call asks
  // again.
  EXPECT_FALSE(MoreOSAAppleScriptIsPresent());  // the query failed: false, and not kept
  EXPECT_EQ(gMoreOSAHasAppleScript, -1);
  ASSERT_EQ(NewGestaltValue(gestaltAppleScriptAttr, 1), noErr);
  EXPECT_TRUE(MoreOSAAppleScriptIsPresent());
  ASSERT_EQ(ReplaceGestaltValue(gestaltAppleScriptAttr, 0), noErr);
  // The cache already holds 1, so the new Gestalt value is never read.
  EXPECT_TRUE(MoreOSAAppleScriptIsPresent());  // kept
  ASSERT_EQ(ReplaceGestaltValue(gestaltAppleScriptAttr, saved), noErr);
  gMoreOSAHasAppleScript = -1;
  // 2 sets only bit 1; bit 0 is clear, so the answer is false and 0 is cached.
  ASSERT_EQ(ReplaceGestaltValue(gestaltAppleScriptAttr, 2), noErr);  // other bits, not bit 0
  EXPECT_FALSE(MoreOSAAppleScriptIsPresent());
  EXPECT_EQ(gMoreOSAHasAppleScript, 0);
  ASSERT_EQ(ReplaceGestaltValue(gestaltAppleScriptAttr, saved), noErr);
  gMoreOSAHasAppleScript = -1;
}

TEST(MoreOSAChecks, OpeningWithoutAppleEventsOrComponents) {
  RegisterScriptingComponents();
  SInt32 saved = 0;
  ASSERT_EQ(Gestalt(gestaltAppleEventsAttr, &saved), noErr);
  // Apple events are switched off through Gestalt, and the toolkit's cached answer is reset so it
  // reads the new value.
  gMoreAEHasAppleEvents = -1;
  ASSERT_EQ(ReplaceGestaltValue(gestaltAppleEventsAttr, 0), noErr);
  // A recognisable non-null value, to show the output is left as it was.
  ComponentInstance ci = ComponentInstanceFromResult(0x1234);
  EXPECT_EQ(MoreOSAOpenGenericScriptingComponent(&ci), errOSACantOpenComponent);
  EXPECT_EQ(ci, ComponentInstanceFromResult(0x1234));  // not touched
  ASSERT_EQ(ReplaceGestaltValue(gestaltAppleEventsAttr, saved), noErr);
  gMoreAEHasAppleEvents = -1;
  EXPECT_EQ(MoreOSAOpenAppleScriptComponent(nullptr), paramErr);

  // No 'ascr' component: OpenDefaultComponent gives badComponentInstance.
  ComponentDescription ascr{kOSAComponentType, kAppleScriptSubtype, 0, 0, 0};
  // The registered 'ascr' component and its description are kept so it can be registered again
  // after being removed.
  Component c = FindNextComponent(nullptr, &ascr);
  ASSERT_NE(c, nullptr);
  ComponentDescription cd{};
  ASSERT_EQ(GetComponentInfo(c, &cd, nullptr), noErr);
  ASSERT_EQ(UnregisterComponent(c), noErr);
  // The failure the opener must detect: a bad-instance value, not null.
  ASSERT_EQ(OpenDefaultComponent(kOSAComponentType, kAppleScriptSubtype),
            ComponentInstanceFromResult(badComponentInstance));
  EXPECT_EQ(MoreOSAOpenAppleScriptComponent(&ci), errOSACantOpenComponent);
  // On that failure the output is set to null, not left holding the bad value.
  EXPECT_EQ(ci, nullptr);
  // Registering the same routine under the saved description restores the component for later
  // tests; opening then succeeds.
  ASSERT_NE(RegisterComponent(&cd, macplatform::osa::AscrComponent, 1, nullptr), nullptr);
  ASSERT_EQ(MoreOSAOpenAppleScriptComponent(&ci), noErr);
  EXPECT_EQ(CloseComponent(ci), noErr);
}

}  // namespace
