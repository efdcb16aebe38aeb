// Targets and sending, against a receiver in this process: events addressed
// to the own process are dispatched to the handler below, which answers as
// the current case asks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "aekit/MoreAppleEvents.h"
#include "platform/core/SysCalls.h"
#include "testing/ProgramEnvironment.h"
#include "testing/TestSupport.h"

namespace {

// The process list lives in a private runtime folder for this program.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new tw::test::ProgramEnvironment);

constexpr AEEventClass kTestClass = 'test';
constexpr AEEventID kTestID = 'send';

// Counts deliveries to TestHandler; tests compare it with the sends a fetch made, for example 2
// when the Pascal-string fetch asks a second time.
int gReceived = 0;
// Fills the reply and picks the handler's result for the current case; when empty, the handler
// answers noErr with an empty reply.
std::function<OSErr(AppleEvent* reply)> gAnswer;

OSErr TestHandler(const AppleEvent*, AppleEvent* reply, SInt32) {
  ++gReceived;
  return gAnswer ? gAnswer(reply) : OSErr(noErr);
}

// Forwards with no event record; the toolkit function sets sleep to 30 and the region to null and
// returns false, as SimpleIdleFunction checks, so a waiting send keeps waiting.
Boolean Idle(EventRecord*, SInt32* sleep, RgnHandle* rgn) {
  return MoreAESimpleIdleFunction(nullptr, sleep, rgn);
}

class Send : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed in every test; installing again for the same class and ID replaces the earlier
    // entry.
    ASSERT_EQ(AEInstallEventHandler(kTestClass, kTestID, TestHandler, 0, false), noErr);
    gReceived = 0;
    gAnswer = nullptr;
    // Nulled before the creation, so TearDown's dispose is harmless even if the creation fails.
    MoreAENullDesc(&event_);
    ASSERT_EQ(MoreAECreateAppleEventSelfTarget(kTestClass, kTestID, &event_), noErr);
  }
  void TearDown() override {
    MoreAEDisposeDesc(&event_);
    // Cleared because some answers capture a test's locals by reference, such as PStringTable's
    // long texts, which are gone once the test ends.
    gAnswer = nullptr;
  }
  AppleEvent event_;
};

OSErr PutText(AppleEvent* reply, const std::string& text) {
  // Sent as 'TEXT' with no terminator, so the data size is the text's length.
  return AEPutParamPtr(reply, keyDirectObject, typeChar, text.data(), Size(text.size()));
}

OSErr PutShort(AppleEvent* reply, SInt16 value) {
  return AEPutParamPtr(reply, keyDirectObject, typeSInt16, &value, sizeof(value));
}

}  // namespace

// ---------------------------------------------------------------------------
// Primitives and targets.

TEST(Primitives, DisposeLeavesNullAndIsHarmlessTwice) {
  AEDesc d;
  MoreAENullDesc(&d);
  // Starts from a null descriptor, so AECreateDesc's output holds nothing that would need
  // disposing first.
  ASSERT_EQ(AECreateDesc(typeChar, "abc", 3, &d), noErr);
  MoreAEDisposeDesc(&d);
  EXPECT_EQ(d.descriptorType, DescType(typeNull));
  EXPECT_EQ(d.dataHandle, nullptr);
  // The second dispose meets the null descriptor left by the first and must leave it null.
  MoreAEDisposeDesc(&d);
  EXPECT_EQ(d.descriptorType, DescType(typeNull));
}

TEST(Primitives, SimpleIdleFunction) {
  SInt32 sleep = 0;
  // A nonnull marker, so the check below shows the function wrote nullptr.
  RgnHandle rgn = reinterpret_cast<RgnHandle>(0x10);
  EventRecord event = {};
  // An arbitrary value, checked afterwards to show the event record is left as it was.
  event.what = 7;
  EXPECT_FALSE(MoreAESimpleIdleFunction(&event, &sleep, &rgn));
  EXPECT_EQ(sleep, 30);
  EXPECT_EQ(rgn, nullptr);
  EXPECT_EQ(event.what, 7);
}

TEST(Targets, NullSerialNumberIsTheCurrentProcess) {
  AEAddressDesc address;
  MoreAENullDesc(&address);
  ASSERT_EQ(MoreAECreateProcessTarget(nullptr, &address), noErr);
  EXPECT_EQ(address.descriptorType, DescType(typeProcessSerialNumber));
  ASSERT_EQ(AEGetDescDataSize(&address), 8);
  // Preset so the checks show that all eight bytes were written.
  ProcessSerialNumber psn = {9, 9};
  AEGetDescData(&address, &psn, 8);
  EXPECT_EQ(psn.highLongOfPSN, 0u);
  EXPECT_EQ(psn.lowLongOfPSN, UInt32(kCurrentProcess));
  MoreAEDisposeDesc(&address);
}

TEST(Targets, EventsCarryClassIDAndAddress) {
  struct Row {
    const char* what;
    std::function<OSStatus(AppleEvent*)> make;
    DescType addressType;
    std::string addressBytes;
  };
  const ProcessSerialNumber psn = {0, 77};
  const OSType creator = 'ABCD';
  // The self target is expected to carry the same address a null serial number gives: high 0, low
  // kCurrentProcess.
  const ProcessSerialNumber self = {0, kCurrentProcess};
  const Row rows[] = {
      {"process", [&](AppleEvent* e) { return MoreAECreateAppleEventProcessTarget(&psn, 'clas', 'iden', e); },
       typeProcessSerialNumber, std::string(reinterpret_cast<const char*>(&psn), 8)},
      {"self", [&](AppleEvent* e) { return MoreAECreateAppleEventSelfTarget('clas', 'iden', e); },
       typeProcessSerialNumber, std::string(reinterpret_cast<const char*>(&self), 8)},
      {"creator", [&](AppleEvent* e) { return MoreAECreateAppleEventCreatorTarget('clas', 'iden', creator, e); },
       typeApplSignature, std::string(reinterpret_cast<const char*>(&creator), 4)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    AppleEvent event;
    MoreAENullDesc(&event);
    ASSERT_EQ(row.make(&event), noErr);
    DescType type;
    Size size;
    AEEventClass eventClass = 0;
    AEEventID eventID = 0;
    EXPECT_EQ(AEGetAttributePtr(&event, keyEventClassAttr, typeType, &type, &eventClass, 4, &size), noErr);
    EXPECT_EQ(AEGetAttributePtr(&event, keyEventIDAttr, typeType, &type, &eventID, 4, &size), noErr);
    EXPECT_EQ(eventClass, AEEventClass('clas'));
    EXPECT_EQ(eventID, AEEventID('iden'));
    AEDesc address;
    MoreAENullDesc(&address);
    ASSERT_EQ(AEGetAttributeDesc(&event, keyAddressAttr, typeWildCard, &address), noErr);
    EXPECT_EQ(address.descriptorType, row.addressType);
    std::string bytes(size_t(AEGetDescDataSize(&address)), '\0');
    AEGetDescData(&address, bytes.data(), Size(bytes.size()));
    EXPECT_EQ(bytes, row.addressBytes);
    SInt16 returnID = 0;
    EXPECT_EQ(AEGetAttributePtr(&event, keyReturnIDAttr, typeSInt16, &type, &returnID, 2, &size), noErr);
    // The return ID must have been generated, not left at the auto-generate value.
    EXPECT_NE(returnID, kAutoGenerateReturnID);  // generated
    MoreAEDisposeDesc(&address);
    MoreAEDisposeDesc(&event);
  }
}

TEST(Targets, NoProcessOfThatSignatureGivesProcNotFound) {
  AppleEvent event;
  // Preset to a marker type and handle, so the checks show that the failing call wrote nothing;
  // the test never disposes them.
  event.descriptorType = 'sent';
  event.dataHandle = reinterpret_cast<AEDataStorage>(0x1);
  EXPECT_EQ(MoreAECreateAppleEventSignatureTarget('NONE', 'XXXX', 'clas', 'iden', &event),
            procNotFound);
  EXPECT_EQ(event.descriptorType, DescType('sent'));
  EXPECT_EQ(event.dataHandle, reinterpret_cast<AEDataStorage>(0x1));
}

TEST(Targets, SignatureFindsTheRunningProcess) {
  const MacProcessIdentity me = {"aekit test", 'TEST', 'AEKT', 0};
  // Taking an identity with this creator and type puts this process in the list, so the signature
  // search can find it.
  ASSERT_EQ(MacProcessTakeIdentity(&me), noErr);
  ProcessSerialNumber current;
  ASSERT_EQ(GetCurrentProcess(&current), noErr);
  AppleEvent event;
  MoreAENullDesc(&event);
  ASSERT_EQ(MoreAECreateAppleEventSignatureTarget('TEST', 'AEKT', 'clas', 'iden', &event), noErr);
  AEDesc address;
  MoreAENullDesc(&address);
  ASSERT_EQ(AEGetAttributeDesc(&event, keyAddressAttr, typeWildCard, &address), noErr);
  ProcessSerialNumber psn = {};
  AEGetDescData(&address, &psn, 8);
  EXPECT_EQ(psn.lowLongOfPSN, current.lowLongOfPSN);
  MoreAEDisposeDesc(&address);
  MoreAEDisposeDesc(&event);
}

namespace {

// Returns the low long of the event's address, or 0 when the attribute cannot be read.
UInt32 AddressedSerial(const AppleEvent& event) {
  AEDesc address;
  MoreAENullDesc(&address);
  ProcessSerialNumber psn = {0, 0};
  // Reads eight bytes, the size of a serial-number address.
  if (AEGetAttributeDesc(&event, keyAddressAttr, typeWildCard, &address) == noErr) AEGetDescData(&address, &psn, 8);
  MoreAEDisposeDesc(&address);
  return psn.lowLongOfPSN;
}

}  // namespace

// Every Finder event is addressed by signature: the process found is taken
// again for a tick without a second search (no poll of the process list),
// but never once this process knows that process has left the list (here it
// takes a new identity itself, as a process that quit and another that
// started would be told apart).
TEST(Targets, SignatureFoundIsTakenAgainWithinATickButNeverAfterItLeft) {
  const MacProcessIdentity me = {"aekit test", 'TEST', 'AEKS', 0};
  ASSERT_EQ(MacProcessTakeIdentity(&me), noErr);
  ProcessSerialNumber first;
  ASSERT_EQ(GetCurrentProcess(&first), noErr);
  AppleEvent event;
  MoreAENullDesc(&event);
  using macplatform::sys::Call;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(MoreAECreateAppleEventSignatureTarget('TEST', 'AEKS', 'clas', 'iden', &event), noErr);
  EXPECT_EQ(AddressedSerial(event), first.lowLongOfPSN);
  MoreAEDisposeDesc(&event);
  // Polls are counted around the second search only; within a tick of the first, it must reuse the
  // result without polling the list.
  const unsigned long polls = macplatform::sys::CallCount(Call::Poll);
  ASSERT_EQ(MoreAECreateAppleEventSignatureTarget('TEST', 'AEKS', 'clas', 'iden', &event), noErr);
  const unsigned long pollsAfter = macplatform::sys::CallCount(Call::Poll);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(AddressedSerial(event), first.lowLongOfPSN);
  MoreAEDisposeDesc(&event);
  // On a slow run, where a tick (1/60 s) may have passed, the poll check is skipped, since a fresh
  // search is then allowed.
  if (seconds < 1.0 / 60) EXPECT_EQ(pollsAfter, polls) << "the second search polled the list";

  // A new identity gives this process a new serial; the next search must return that serial, not
  // the remembered one.
  ASSERT_EQ(MacProcessTakeIdentity(&me), noErr);  // the first serial leaves the list
  ProcessSerialNumber second;
  ASSERT_EQ(GetCurrentProcess(&second), noErr);
  ASSERT_NE(second.lowLongOfPSN, first.lowLongOfPSN);
  ASSERT_EQ(MoreAECreateAppleEventSignatureTarget('TEST', 'AEKS', 'clas', 'iden', &event), noErr);
  EXPECT_EQ(AddressedSerial(event), second.lowLongOfPSN);
  MoreAEDisposeDesc(&event);
}

// ---------------------------------------------------------------------------
// Reading the handler error.

TEST(HandlerError, Table) {
  struct Row {
    const char* what;
    std::function<void(AppleEvent*)> fill;
    bool expectNonzero;
    // A value of 0 means only "nonzero" is checked.
    OSStatus exact;  // checked when nonzero is not enough
  };
  // A short -43 and a long -1728 come back exactly; text or a list under 'errn' must only give
  // some error; no 'errn' gives noErr.
  const Row rows[] = {
      {"no errn", [](AppleEvent*) {}, false, 0},
      {"errn -43", [](AppleEvent* r) { SInt16 e = -43; AEPutParamPtr(r, keyErrorNumber, typeSInt16, &e, 2); }, true, -43},
      {"errn as long", [](AppleEvent* r) { SInt32 e = -1728; AEPutParamPtr(r, keyErrorNumber, typeSInt32, &e, 4); }, true, -1728},
      {"errn unreadable", [](AppleEvent* r) { AEPutParamPtr(r, keyErrorNumber, typeChar, "oops", 4); }, true, 0},
      {"errn is a list", [](AppleEvent* r) {
         AEDescList l; MoreAENullDesc(&l); AECreateList(nullptr, 0, false, &l);
         AEPutParamDesc(r, keyErrorNumber, &l); MoreAEDisposeDesc(&l); }, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    AppleEvent reply;
    MoreAENullDesc(&reply);
    ASSERT_EQ(AECreateAppleEvent(kCoreEventClass, kAEAnswer, nullptr, kAutoGenerateReturnID,
                                 kAnyTransactionID, &reply), noErr);
    row.fill(&reply);
    const OSStatus err = MoreAEGetHandlerError(&reply);
    if (row.expectNonzero) {
      EXPECT_NE(err, noErr);
      if (row.exact != 0) {
        EXPECT_EQ(err, row.exact);
      }
    } else {
      EXPECT_EQ(err, noErr);
    }
    MoreAEDisposeDesc(&reply);
  }
  AEDesc null;
  MoreAENullDesc(&null);
  // A null descriptor, with no parameters at all, also gives noErr.
  EXPECT_EQ(MoreAEGetHandlerError(&null), noErr);
}

// ---------------------------------------------------------------------------
// The send functions against the in-process receiver. Each case answers in
// one way; every value-fetching function is run against it.

namespace {

// One value for each send function that returns a value.
enum class Fetch { Desc, List, Data, SInt16, PString };

struct Outcome {
  OSStatus result;
  bool touched;  // the caller's output was written
};

// Presets each output ('sent' type, 'S' bytes, 0x5353, size -7), runs one fetch, and reports the
// result and whether anything changed; a written descriptor is disposed.
Outcome RunFetch(Fetch fetch, const AppleEvent* event) {
  AEIdleUPP idle = NewAEIdleUPP(Idle);
  switch (fetch) {
    case Fetch::Desc:
    case Fetch::List: {
      AEDesc out;
      out.descriptorType = 'sent';
      out.dataHandle = nullptr;
      OSStatus err = fetch == Fetch::Desc ? MoreAESendEventReturnAEDesc(idle, event, typeWildCard, &out)
                                          : MoreAESendEventReturnAEDescList(idle, event, &out);
      const bool touched = out.descriptorType != DescType('sent');
      if (touched) MoreAEDisposeDesc(&out);
      return {err, touched};
    }
    case Fetch::Data: {
      char buffer[8];
      std::memset(buffer, 'S', sizeof(buffer));
      DescType type = 'sent';
      Size size = -7;
      OSStatus err = MoreAESendEventReturnData(idle, event, typeChar, &type, buffer, sizeof(buffer), &size);
      // Written if the first byte or the size changed.
      return {err, buffer[0] != 'S' || size != -7};
    }
    case Fetch::SInt16: {
      SInt16 v = 0x5353;
      OSStatus err = MoreAESendEventReturnSInt16(idle, event, &v);
      return {err, v != 0x5353};
    }
    case Fetch::PString: {
      Str255 s;
      std::memset(s, 'S', sizeof(s));
      OSStatus err = MoreAESendEventReturnPString(idle, event, s);
      // Checks the length byte and the first text byte.
      return {err, s[0] != 'S' || s[1] != 'S'};
    }
  }
  // Reached only for a Fetch outside the enum.
  return {paramErr, false};
}

const Fetch kAllFetches[] = {Fetch::Desc, Fetch::List, Fetch::Data, Fetch::SInt16, Fetch::PString};

}  // namespace

TEST_F(Send, HandlerErrorWinsOverTheValue) {
  // The reply holds a usable value, yet the handler's -5000 must be the result, with no output
  // written.
  gAnswer = [](AppleEvent* reply) {
    PutShort(reply, 5);
    return OSErr(-5000);
  };
  for (Fetch f : kAllFetches) {
    SCOPED_TRACE(int(f));
    gReceived = 0;
    Outcome o = RunFetch(f, &event_);
    EXPECT_EQ(o.result, -5000);
    EXPECT_FALSE(o.touched);
    EXPECT_EQ(gReceived, 1);  // a handler error is no coercion failure: one send
  }
  gAnswer = [](AppleEvent*) { return OSErr(-5000); };
  // With an idle procedure the send waits, so the handler's error is read.
  EXPECT_EQ(MoreAESendEventNoReturnValue(NewAEIdleUPP(Idle), &event_), -5000);
}

// An empty reply: each fetch must report errAEDescNotFound, while the send that wants no value
// still succeeds.
TEST_F(Send, MissingDirectObjectIsDescNotFound) {
  gAnswer = [](AppleEvent*) { return OSErr(noErr); };
  for (Fetch f : kAllFetches) {
    SCOPED_TRACE(int(f));
    Outcome o = RunFetch(f, &event_);
    EXPECT_EQ(o.result, errAEDescNotFound);
  }
  EXPECT_EQ(MoreAESendEventNoReturnValue(NewAEIdleUPP(Idle), &event_), noErr);
}

// A handler that disposes of its reply sends back the null descriptor: no
// handler error, no value, outputs untouched, result 0.
TEST_F(Send, NullReplyLeavesOutputsUntouched) {
  gAnswer = [](AppleEvent* reply) {
    AEDisposeDesc(reply);
    return OSErr(noErr);
  };
  for (Fetch f : kAllFetches) {
    SCOPED_TRACE(int(f));
    Outcome o = RunFetch(f, &event_);
    EXPECT_EQ(o.result, noErr);
    EXPECT_FALSE(o.touched);
  }
}

TEST_F(Send, ValuesArriveCoerced) {
  gAnswer = [](AppleEvent* reply) { return PutShort(reply, -12); };
  SInt16 v = 0;
  EXPECT_EQ(MoreAESendEventReturnSInt16(NewAEIdleUPP(Idle), &event_, &v), noErr);
  EXPECT_EQ(v, -12);

  AEDesc out;
  MoreAENullDesc(&out);
  // A 'shor' reply asked for as typeSInt32 arrives already coerced.
  EXPECT_EQ(MoreAESendEventReturnAEDesc(NewAEIdleUPP(Idle), &event_, typeSInt32, &out), noErr);
  EXPECT_EQ(out.descriptorType, DescType(typeSInt32));
  MoreAEDisposeDesc(&out);

  gAnswer = [](AppleEvent* reply) { return PutText(reply, "hello"); };
  DescType type = 0;
  char buffer[3] = {};
  Size size = 0;
  // The reply holds five bytes of text, but the buffer is three bytes.
  EXPECT_EQ(MoreAESendEventReturnData(NewAEIdleUPP(Idle), &event_, typeChar, &type, buffer, 3, &size), noErr);
  EXPECT_EQ(type, DescType(typeChar));
  EXPECT_EQ(size, 5);  // the full size; the copy is cut to the buffer
  EXPECT_EQ(std::string(buffer, 3), "hel");
}

// Unlike the other fetches, which refuse a null idle procedure, the list fetch takes one and still
// waits: the list arrives after exactly one delivery.
TEST_F(Send, ListFetchWaitsEvenWithoutIdleProcedure) {
  gAnswer = [](AppleEvent* reply) {
    AEDescList list;
    MoreAENullDesc(&list);
    AECreateList(nullptr, 0, false, &list);
    SInt32 one = 1;
    AEPutPtr(&list, 0, typeSInt32, &one, 4);
    OSErr err = AEPutParamDesc(reply, keyDirectObject, &list);
    MoreAEDisposeDesc(&list);
    return err;
  };
  AEDescList out;
  MoreAENullDesc(&out);
  ASSERT_EQ(MoreAESendEventReturnAEDescList(nullptr, &event_, &out), noErr);
  long count = 0;
  EXPECT_EQ(AECountItems(&out, &count), noErr);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(gReceived, 1);
  MoreAEDisposeDesc(&out);
}

// A single value where a list is asked for arrives as a list of one.
TEST_F(Send, SingleValueCoercedToList) {
  // One 'TEXT' value, asked for as a list.
  gAnswer = [](AppleEvent* reply) { return PutText(reply, "one"); };
  AEDescList out;
  MoreAENullDesc(&out);
  ASSERT_EQ(MoreAESendEventReturnAEDescList(NewAEIdleUPP(Idle), &event_, &out), noErr);
  EXPECT_EQ(out.descriptorType, DescType(typeAEList));
  long count = 0;
  EXPECT_EQ(AECountItems(&out, &count), noErr);
  EXPECT_EQ(count, 1);
  MoreAEDisposeDesc(&out);
}

// Every value fetch refuses a null idle procedure with paramErr; none is delivered and the outputs
// keep 3 and length 1.
TEST_F(Send, NullIdleProcedureRefusedBeforeSending) {
  SInt16 v = 3;
  Str255 s = {1, 'x'};
  AEDesc d;
  MoreAENullDesc(&d);
  char buffer[4];
  DescType type;
  Size size;
  EXPECT_EQ(MoreAESendEventReturnAEDesc(nullptr, &event_, typeChar, &d), paramErr);
  EXPECT_EQ(MoreAESendEventReturnData(nullptr, &event_, typeChar, &type, buffer, 4, &size), paramErr);
  EXPECT_EQ(MoreAESendEventReturnSInt16(nullptr, &event_, &v), paramErr);
  EXPECT_EQ(MoreAESendEventReturnPString(nullptr, &event_, s), paramErr);
  EXPECT_EQ(gReceived, 0);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(s[0], 1);
}

// Without an idle procedure the event goes with kAENoReply: the handler's
// error is never read, and the result is the delivery's.
TEST_F(Send, NoReturnValueWithoutIdleDoesNotWait) {
  gAnswer = [](AppleEvent*) { return OSErr(-1728); };
  // noErr despite the handler's -1728, since no reply is awaited.
  EXPECT_EQ(MoreAESendEventNoReturnValue(nullptr, &event_), noErr);
  // The delivery is not waited for, so the count is polled until the handler has run.
  EXPECT_TRUE(tw::test::WaitFor([] { return gReceived == 1; }));
}

TEST_F(Send, FailedSendReturnsItsResult) {
  // A serial number that no process in the list is expected to have; every path must give
  // procNotFound.
  const ProcessSerialNumber gone = {0, 0x7FFFFFF0};
  AppleEvent event;
  MoreAENullDesc(&event);
  ASSERT_EQ(MoreAECreateAppleEventProcessTarget(&gone, kTestClass, kTestID, &event), noErr);
  const OSStatus expected = procNotFound;
  for (Fetch f : kAllFetches) {
    SCOPED_TRACE(int(f));
    Outcome o = RunFetch(f, &event);
    EXPECT_EQ(o.result, expected);
    EXPECT_FALSE(o.touched);
  }
  // Both with and without an idle procedure the send's own error comes back, and nothing reaches
  // the handler.
  EXPECT_EQ(MoreAESendEventNoReturnValue(NewAEIdleUPP(Idle), &event), expected);
  EXPECT_EQ(MoreAESendEventNoReturnValue(nullptr, &event), expected);
  EXPECT_EQ(gReceived, 0);
  MoreAEDisposeDesc(&event);
}

// ---------------------------------------------------------------------------
// Pascal strings: 'pstr' first, plain text on a second send.

TEST_F(Send, PStringTable) {
  struct Row {
    const char* what;
    std::function<OSErr(AppleEvent*)> answer;
    OSStatus result;
    int sends;
    // For -1 the length byte must keep the 'S' fill.
    int lengthByte;  // -1: untouched
    size_t textBytes;   // bytes after the length byte that hold the text
    std::string text;   // the text those bytes are taken from
  };
  // 255 'a's fit a Str255 exactly; 256 'b's are one too many.
  const std::string t255(255, 'a'), t256(256, 'b');
  // The 256-byte row expects errAECoercionFail with the first 255 text bytes copied while the
  // length byte stays 'S'; the list row fails on both sends and writes nothing.
  const Row rows[] = {
      {"pstr value", [](AppleEvent* r) {
         const unsigned char p[] = {3, 'a', 'b', 'c'};
         return AEPutParamPtr(r, keyDirectObject, typePString, p, 4); }, noErr, 1, 3, 3, "abc"},
      // 'TEXT' is not coerced to 'pstr': the text comes on the second send.
      {"short text", [](AppleEvent* r) { return PutText(r, "abc"); }, noErr, 2, 3, 3, "abc"},
      {"255 bytes", [&](AppleEvent* r) { return PutText(r, t255); }, noErr, 2, 255, 255, t255},
      {"256 bytes", [&](AppleEvent* r) { return PutText(r, t256); }, errAECoercionFail, 2, -1, 255, t256},
      {"a list", [](AppleEvent* r) {
         AEDescList l; MoreAENullDesc(&l); AECreateList(nullptr, 0, false, &l);
         SInt32 v = 1; AEPutPtr(&l, 0, typeSInt32, &v, 4); AEPutPtr(&l, 0, typeSInt32, &v, 4);
         OSErr e = AEPutParamDesc(r, keyDirectObject, &l); MoreAEDisposeDesc(&l); return e; },
       errAECoercionFail, 2, -1, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    gReceived = 0;
    gAnswer = row.answer;
    Str255 s;
    // Filled with 'S', so unwritten bytes can be told from written ones.
    std::memset(s, 'S', sizeof(s));
    EXPECT_EQ(MoreAESendEventReturnPString(NewAEIdleUPP(Idle), &event_, s), row.result);
    EXPECT_EQ(gReceived, row.sends);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s) + 1, row.textBytes), row.text.substr(0, row.textBytes));
    // Below 255 bytes of text, the byte after it must still be 'S'; for the list row this is s[1].
    if (row.textBytes < 255) {
      EXPECT_EQ(s[1 + row.textBytes], 'S');  // nothing past the text
    }
    if (row.lengthByte >= 0) {
      EXPECT_EQ(s[0], row.lengthByte);
    } else {
      EXPECT_EQ(s[0], 'S');  // the length byte is not set
    }
  }
}
