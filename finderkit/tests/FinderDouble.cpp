// FinderDouble.cpp — the stand-in Finder of the tests.
#include "finderkit/tests/FinderDouble.h"

#include <cstring>
#include <optional>

#include "aekit/MoreAppleEvents.h"
#include "platform/core/TextEncodings.h"
#include "platform/processes/Processes.h"

namespace tw::finderdouble {
namespace {

// Copies of the events received since the last Reset, owned here and disposed by Reset; Event()
// hands out pointers into this vector, so they can move when a later event is appended.
std::vector<AppleEvent> gEvents;
std::string gFailures;
Responder gResponder;
// Stays in force for every following event until Reset; when empty, Check does nothing.
std::optional<Expectation> gExpected;

// Quoted, so a failure line reads as parameter 'xtra' missing, which is the text
// DoubleReportsEveryMismatch searches for.
std::string Code(FourCharCode c) { return "'" + macplatform::text::FourCharCodeText(c) + "'"; }

void Fail(const std::string& line) { gFailures += line + "\n"; }

// Class, ID, each expected parameter with its stored type, and nothing more:
// after every expected parameter was read, the missed-keyword attribute must
// be absent.
void Check(const AppleEvent* event) {
  if (!gExpected) return;
  const Expectation& want = *gExpected;
  AEEventClass eventClass = 0;
  AEEventID eventID = 0;
  DescType type;
  Size size;
  // Both stay 0 when the attribute cannot be read, which then shows as a class/ID mismatch.
  AEGetAttributePtr(event, keyEventClassAttr, typeType, &type, &eventClass, 4, &size);
  AEGetAttributePtr(event, keyEventIDAttr, typeType, &type, &eventID, 4, &size);
  if (eventClass != want.eventClass || eventID != want.eventID) {
    Fail("event " + Code(eventClass) + "/" + Code(eventID) + ", expected " +
         Code(want.eventClass) + "/" + Code(want.eventID));
  }
  // Each parameter is fetched as typeWildCard so its stored type is seen uncoerced; fetching also
  // marks it as read, which the missed-keyword check below depends on.
  for (auto [keyword, wantType] : want.parameters) {
    AEDesc value;
    MoreAENullDesc(&value);
    OSErr err = AEGetParamDesc(event, keyword, typeWildCard, &value);
    if (err != noErr) {
      Fail("parameter " + Code(keyword) + " missing (" + std::to_string(err) + ")");
    } else if (value.descriptorType != wantType) {
      Fail("parameter " + Code(keyword) + " of type " + Code(value.descriptorType) +
           ", expected " + Code(wantType));
    }
    MoreAEDisposeDesc(&value);
  }
  // The missed-keyword attribute names the first parameter never read; only errAEDescNotFound
  // means none was left. For an event with '----' and 'rtyp' checked against '----' and 'xtra',
  // 'rtyp' is never read and is reported.
  AEKeyword missed = 0;
  OSErr err = AEGetAttributePtr(event, keyMissedKeywordAttr, typeWildCard, &type, &missed,
                                sizeof(missed), &size);
  if (err != errAEDescNotFound) Fail("parameter " + Code(missed) + " not expected");
}

OSErr Handler(const AppleEvent* event, AppleEvent* reply, SInt32) {
  // The copy is taken before the check and the responder, so every event counts in EventCount
  // whatever they do; gEvents owns it.
  AppleEvent copy;
  MoreAENullDesc(&copy);
  AEDuplicateDesc(event, &copy);
  gEvents.push_back(copy);
  Check(event);
  if (!gResponder) return noErr;
  // A nonzero result here ends up as the reply's 'errn', which the requests return as their
  // result.
  return gResponder(event, reply);
}

}  // namespace

void Install(bool takeIdentity) {
  // With this identity, requests addressed to the Finder by signature or process reach this
  // process.
  if (takeIdentity) {
    const MacProcessIdentity finder = {"Finder", 'FNDR', 'MACS', 0};
    MacProcessTakeIdentity(&finder);
  }
  // Wildcard class and ID: one handler receives every event, whatever suite it belongs to.
  AEInstallEventHandler(typeWildCard, typeWildCard, NewAEEventHandlerUPP(Handler), 0, false);
}

void Reset() {
  // The copies are disposed before clearing, since clearing the vector alone would drop the
  // descriptors without releasing their data.
  for (AppleEvent& e : gEvents) MoreAEDisposeDesc(&e);
  gEvents.clear();
  gFailures.clear();
  gResponder = nullptr;
  gExpected.reset();
}

void SetResponder(Responder responder) { gResponder = std::move(responder); }
void Expect(Expectation expected) { gExpected = std::move(expected); }
int EventCount() { return int(gEvents.size()); }
const AppleEvent* Event(int index) { return &gEvents.at(index); }
std::string Failures() { return gFailures; }

OSErr PutDirectObject(AppleEvent* reply, const AEDesc* value) {
  return AEPutParamDesc(reply, keyDirectObject, value);
}

// Each name becomes a cFile/formName specifier in the null container, appended at the end (index
// 0). The loop stops at the first error, leaving the items so far for the caller to dispose; no
// names gives an empty list and noErr.
OSErr MakeItemList(const std::vector<std::string>& names, AEDescList* list) {
  OSErr err = AECreateList(nullptr, 0, false, list);
  for (const std::string& name : names) {
    if (err != noErr) break;
    AEDesc container, key, spec;
    MoreAENullDesc(&container);
    MoreAENullDesc(&key);
    MoreAENullDesc(&spec);
    err = AECreateDesc(typeChar, name.data(), Size(name.size()), &key);
    if (err == noErr) err = CreateObjSpecifier(cFile, &container, formName, &key, false, &spec);
    if (err == noErr) err = AEPutDesc(list, 0, &spec);
    MoreAEDisposeDesc(&key);
    MoreAEDisposeDesc(&spec);
  }
  return err;
}

OSErr MakeAliasDesc(const std::string& path, AEDesc* desc) {
  FSRef ref;
  OSErr err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
  if (err != noErr) return err;
  AliasHandle alias = nullptr;
  err = FSNewAlias(nullptr, &ref, &alias);
  if (err != noErr) return err;
  // Locked so *alias stays put while AECreateDesc copies its bytes; the descriptor keeps its own
  // copy, so the handle is disposed right after.
  HLock(reinterpret_cast<Handle>(alias));
  err = AECreateDesc(typeAlias, *alias, GetHandleSize(reinterpret_cast<Handle>(alias)), desc);
  DisposeHandle(reinterpret_cast<Handle>(alias));
  return err;
}

std::string Print(const AEDesc* desc) {
  Handle h = nullptr;
  if (AEPrintDescToHandle(desc, &h) != noErr || h == nullptr) return "<unprintable>";
  std::string s(*h);
  DisposeHandle(h);
  return s;
}

// Returns false at the first key missing, with `out` partly filled. The key data is kept byte for
// byte with its type; the container only as its type and printed text.
bool ReadSpecifier(const AEDesc* spec, Specifier* out) {
  if (spec->descriptorType != typeObjectSpecifier) return false;
  DescType type;
  Size size;
  if (AEGetKeyPtr(spec, keyAEDesiredClass, typeWildCard, &type, &out->desiredClass, 4, &size) != noErr)
    return false;
  if (AEGetKeyPtr(spec, keyAEKeyForm, typeWildCard, &type, &out->keyForm, 4, &size) != noErr)
    return false;
  AEDesc part;
  MoreAENullDesc(&part);
  if (AEGetKeyDesc(spec, keyAEKeyData, typeWildCard, &part) != noErr) return false;
  out->keyType = part.descriptorType;
  out->keyBytes.assign(size_t(AEGetDescDataSize(&part)), '\0');
  if (!out->keyBytes.empty()) AEGetDescData(&part, out->keyBytes.data(), Size(out->keyBytes.size()));
  MoreAEDisposeDesc(&part);
  if (AEGetKeyDesc(spec, keyAEContainer, typeWildCard, &part) != noErr) return false;
  out->containerType = part.descriptorType;
  out->container = Print(&part);
  MoreAEDisposeDesc(&part);
  return true;
}

}  // namespace tw::finderdouble
