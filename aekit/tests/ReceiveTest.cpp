// Events from other processes: the toolkit's handlers in aekit_peer answer
// this process and `macctl send`; finderd sends events to the handlers of
// this process (its private 'MPfd'/'back'), which tells whether the sender
// is the Finder.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "aekit/MoreAEHandlers.h"
#include "aekit/MoreAEObjects.h"
#include "aekit/MoreAppleEvents.h"
#include "platform/appleevents/tests/AETestSupport.h"
#include "proclookup/MoreProcesses.h"
#include "testing/ProgramEnvironment.h"
#include "testing/TestSupport.h"

namespace {

using aetest::Desc;
using tw::test::Child;
using tw::test::WaitFor;

// This process answers with the toolkit too: 'Pnum' is 31 here.
OSErr GetData(const AEDesc*, AEDesc* result) {
  const SInt32 value = 31;
  return AECreateDesc(typeSInt32, &value, sizeof value, result);
}

// 'test'/'sndr': whether the sender is the Finder, as 'bool'.
OSErr SenderHandler(const AppleEvent* event, AppleEvent* reply, SInt32) {
  Boolean isFinder = 7;
  OSErr err = OSErr(MoreAEIsSenderFinder(event, &isFinder));
  if (err == noErr) err = AEPutParamPtr(reply, keyDirectObject, typeBoolean, &isFinder, 1);
  return err;
}

class World : public ::testing::Environment {
 public:
  void SetUp() override {
    // Registered here before any child, so that no child can get the
    // serial number this process had in an earlier environment.
    ProcessSerialNumber self;
    ASSERT_EQ(GetCurrentProcess(&self), noErr);
    ASSERT_EQ(MoreAEInitialize(GetData, nullptr), noErr);
    ASSERT_EQ(AEInstallEventHandler('test', 'sndr', SenderHandler, 0, false), noErr);
  }
};
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new tw::test::ProgramEnvironment);
[[maybe_unused]] ::testing::Environment* const gWorld = ::testing::AddGlobalTestEnvironment(new World);

// A program started by the test and found in the process list by creator;
// quit with 'aevt'/'quit' at the end. A program is in the list from the
// moment it takes its identity, before it installs its handlers and listens,
// so `readyText`, when given, is what it prints once it does.
class Running {
 public:
  Running(const std::string& program, OSType creator, OSType type, const char* readyText = nullptr) {
    child_ = std::make_unique<Child>(std::vector<std::string>{program});
    ready_ = WaitFor([&] {
      if (readyText != nullptr && child_->Stdout().find(readyText) == std::string::npos) return false;
      ProcessSerialNumber psn;
      if (MoreProcFindProcessBySignature(creator, type, &psn) != noErr) return false;
      psn_ = psn;
      return true;
    }) && child_->running();
  }
  ~Running() {
    Desc event, reply;
    if (MoreAECreateAppleEventProcessTarget(&psn_, kCoreEventClass, kAEQuitApplication, &event) == noErr)
      (void)AESend(event.get(), &reply, kAEWaitReply, kAENormalPriority, 30 * 60, nullptr, nullptr);
    if (child_->Wait() < 0) child_->Signal(SIGKILL);
  }
  bool ok() const { return ready_; }
  const ProcessSerialNumber& psn() const { return psn_; }

 private:
  std::unique_ptr<Child> child_;
  ProcessSerialNumber psn_ = {0, 0};
  bool ready_ = false;
};

// Sends a build-language event and keeps the reply.
struct Sent {
  Desc reply;
  OSErr sendError = 1;
  Sent(const ProcessSerialNumber& to, AEEventClass cls, AEEventID id, const char* format, const AEDesc* arg = nullptr) {
    Desc event;
    AEBuildError error{};
    OSStatus err = arg ? AEBuildAppleEvent(cls, id, typeProcessSerialNumber, &to, sizeof to, kAutoGenerateReturnID,
                                           kAnyTransactionID, &event, &error, format, arg)
                       : AEBuildAppleEvent(cls, id, typeProcessSerialNumber, &to, sizeof to, kAutoGenerateReturnID,
                                           kAnyTransactionID, &event, &error, format);
    EXPECT_EQ(err, noErr) << format;
    sendError = AESend(event.get(), &reply, kAEWaitReply, kAENormalPriority, 30 * 60, nullptr, nullptr);
  }
  SInt32 Error() {
    SInt32 errn = 0;
    DescType type;
    Size size;
    return AEGetParamPtr(reply.get(), keyErrorNumber, typeSInt32, &type, &errn, 4, &size) == noErr ? errn : 0;
  }
  std::string Value() { return aetest::Print(reply.get()); }
  SInt32 Long() {
    SInt32 v = -999;
    DescType type;
    Size size;
    EXPECT_EQ(AEGetParamPtr(reply.get(), keyDirectObject, typeSInt32, &type, &v, 4, &size), noErr);
    return v;
  }
  std::string Text() {
    char buf[256];
    DescType type;
    Size size = 0;
    if (AEGetParamPtr(reply.get(), keyDirectObject, typeUTF8Text, &type, buf, sizeof buf, &size) != noErr) return "?";
    return std::string(buf, size_t(size));
  }
};

#define PROPERTY(code) "'----':obj{want:type(prop),from:null(),form:prop,seld:type(" code ")}"

}  // namespace

// ---------------------------------------------------------------------------
// The peer's handlers.

TEST(FromAnotherProcess, PeerGetsAndSetsItsProperties) {
  Running peer("aekit_peer", 'TWak', 'APPL', "ready ");
  ASSERT_TRUE(peer.ok());
  {
    Sent get(peer.psn(), 'core', 'getd', PROPERTY("Pnum"));
    ASSERT_EQ(get.sendError, noErr);
    EXPECT_EQ(get.Error(), 0);
    EXPECT_EQ(get.Long(), 7);
  }
  {
    Sent set(peer.psn(), 'core', 'setd', PROPERTY("Pnum") ", data:-42");
    ASSERT_EQ(set.sendError, noErr);
    EXPECT_EQ(set.Error(), 0);
    Sent get(peer.psn(), 'core', 'getd', PROPERTY("Pnum") ", rtyp:type(long)");
    EXPECT_EQ(get.Error(), 0);
    EXPECT_EQ(get.Long(), -42);
  }
  {
    Sent set(peer.psn(), 'core', 'setd', PROPERTY("Ptxt") ", data:\"eight\"");
    EXPECT_EQ(set.Error(), 0);
    Sent get(peer.psn(), 'core', 'getd', PROPERTY("Ptxt"));
    EXPECT_EQ(get.Error(), 0);
    EXPECT_EQ(get.Text(), "eight");
  }
  {
    // Both properties, gathered with MoreAEAddPropertyToList in the peer.
    Sent all(peer.psn(), 'core', 'getd', PROPERTY("pALL"));
    EXPECT_EQ(all.Error(), 0);
    Desc record;
    ASSERT_EQ(AEGetParamDesc(all.reply.get(), keyDirectObject, typeAERecord, &record), noErr);
    SInt32 number = 0;
    DescType type;
    Size size;
    EXPECT_EQ(AEGetKeyPtr(record.get(), 'Pnum', typeWildCard, &type, &number, 4, &size), noErr);
    EXPECT_EQ(type, DescType(typeSInt32));
    EXPECT_EQ(number, -42);
    char text[16];
    EXPECT_EQ(AEGetKeyPtr(record.get(), 'Ptxt', typeWildCard, &type, text, sizeof text, &size), noErr);
    EXPECT_EQ(type, DescType(typeUTF8Text));
    EXPECT_EQ(std::string(text, size_t(size)), "eight");
  }
}

Boolean QuietIdle(EventRecord*, SInt32* sleep, RgnHandle* rgn) {
  *sleep = 1;
  *rgn = nullptr;
  return false;
}

// An event to a process found a moment ago that has quit since ends in an
// error, never a wait; a search made after it quit does not find it.
TEST(FromAnotherProcess, EventToAProcessThatJustQuitErrs) {
  Child child({"aekit_peer"});
  ProcessSerialNumber psn = {0, 0};
  ASSERT_TRUE(WaitFor([&] {
    return child.Stdout().find("ready ") != std::string::npos &&
           MoreProcFindProcessBySignature('TWak', 'APPL', &psn) == noErr;
  }));
  {
    Sent get(psn, 'core', 'getd', PROPERTY("Pnum"));  // the connection is kept from here on
    ASSERT_EQ(get.sendError, noErr);
    EXPECT_EQ(get.Long(), 7);
  }
  Desc event;
  ASSERT_EQ(MoreAECreateAppleEventProcessTarget(&psn, 'core', 'getd', &event), noErr);
  child.Signal(SIGKILL);
  ASSERT_GE(child.Wait(), 0);
  Desc result;
  const OSStatus err = MoreAESendEventReturnAEDesc(QuietIdle, event.get(), typeWildCard, &result);
  EXPECT_TRUE(err == procNotFound || err == connectionInvalid) << err;
  EXPECT_EQ(MoreProcFindProcessBySignature('TWak', 'APPL', &psn), procNotFound);
}

TEST(FromAnotherProcess, PeerErrors) {
  Running peer("aekit_peer", 'TWak', 'APPL', "ready ");
  ASSERT_TRUE(peer.ok());
  struct Row {
    const char* what;
    AEEventClass cls;
    AEEventID id;
    const char* format;
    SInt32 error;
    const char* value;  // the reply's '----' as text, "" for none
  };
  const Row rows[] = {
      {"unknown class", 'what', 'ever', "", -1708, ""},
      {"unknown ID of a known class", 'core', 'ever', "", -1708, ""},
      {"'****'/'****' goes to the displaced handler", '****', '****', "", 0, "fallback"},
      {"an unread parameter", 'core', 'getd', PROPERTY("Pnum") ", xtra:1", -1715, ""},
      {"an unread parameter of setd", 'core', 'setd', PROPERTY("Pnum") ", data:1, xtra:1", -1715, ""},
      {"no direct object", 'core', 'getd', "", -1701, ""},
      {"an unknown property", 'core', 'getd', PROPERTY("Pxxx"), -1728, ""},
      {"a read-only property", 'core', 'setd', PROPERTY("pALL") ", data:1", -10003, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sent e(peer.psn(), row.cls, row.id, row.format);
    ASSERT_EQ(e.sendError, noErr);
    EXPECT_EQ(e.Error(), row.error);
    if (row.value[0] != '\0') {
      EXPECT_EQ(e.Text(), row.value);
    }
  }
  // None of it changed the number.
  Sent get(peer.psn(), 'core', 'getd', PROPERTY("Pnum"));
  EXPECT_EQ(get.Long(), 7);
}

// What a person does from the shell.
TEST(FromAnotherProcess, MacctlSend) {
  Running peer("aekit_peer", 'TWak', 'APPL', "ready ");
  ASSERT_TRUE(peer.ok());
  const std::string object = "'----':obj{want:type(prop),from:null(),form:prop,seld:type(Pnum)}";
  std::string out, err;
  EXPECT_EQ(tw::test::Run({tw::test::BinPath("macctl"), "send", "aekit_peer", "core", "getd", object}, &out, &err), 0)
      << err;
  EXPECT_NE(out.find("'----':'long'(7)"), std::string::npos) << out;
  EXPECT_EQ(tw::test::Run({tw::test::BinPath("macctl"), "send", "aekit_peer", "core", "setd", object + ",", "data:123"},
                          &out, &err),
            0)
      << err;
  EXPECT_EQ(tw::test::Run({tw::test::BinPath("macctl"), "send", "aekit_peer", "core", "getd", object}, &out, &err), 0)
      << err;
  EXPECT_NE(out.find("'----':'long'(123)"), std::string::npos) << out;
  EXPECT_EQ(tw::test::Run({tw::test::BinPath("macctl"), "send", "aekit_peer", "what", "ever"}, &out, &err), 1);
  EXPECT_NE(err.find("the process does not handle this event (-1708)"), std::string::npos) << err;
}

// ---------------------------------------------------------------------------
// Events that finderd sends.

TEST(FromTheFinder, TheSenderIsTheFinder) {
  Running finder("finderd", 'MACS', 'FNDR');
  ASSERT_TRUE(finder.ok());
  Sent back(finder.psn(), 'MPfd', 'back', "clas:type(test), 'ID  ':type(sndr)");
  ASSERT_EQ(back.sendError, noErr);
  EXPECT_EQ(back.Error(), 0);
  Boolean isFinder = 7;
  DescType type;
  Size size;
  ASSERT_EQ(AEGetParamPtr(back.reply.get(), keyDirectObject, typeBoolean, &type, &isFinder, 1, &size), noErr);
  EXPECT_EQ(isFinder, true);

  // The same handler, for an event of this process to itself.
  Desc self, reply;
  ASSERT_EQ(MoreAECreateAppleEventSelfTarget('test', 'sndr', &self), noErr);
  ASSERT_EQ(AESend(self.get(), &reply, kAEWaitReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr), noErr);
  isFinder = 7;
  ASSERT_EQ(AEGetParamPtr(reply.get(), keyDirectObject, typeBoolean, &type, &isFinder, 1, &size), noErr);
  EXPECT_EQ(isFinder, false);
}

TEST(FromTheFinder, ItsEventsReachTheToolkitsHandlers) {
  Running finder("finderd", 'MACS', 'FNDR');
  ASSERT_TRUE(finder.ok());
  // A get-data event from the Finder, answered by this process's callback.
  Sent get(finder.psn(), 'MPfd', 'back', "clas:type(core), 'ID  ':type(getd), " PROPERTY("Pnum"));
  ASSERT_EQ(get.sendError, noErr);
  EXPECT_EQ(get.Error(), 0);
  EXPECT_EQ(get.Long(), 31);
  // A set-data event: no set-data callback here.
  Sent set(finder.psn(), 'MPfd', 'back', "clas:type(core), 'ID  ':type(setd), " PROPERTY("Pnum"));
  EXPECT_EQ(set.Error(), -1701);  // no 'data': the handler stops before the callback
  // Anything else: the wildcard handler, with nothing displaced.
  Sent other(finder.psn(), 'MPfd', 'back', "clas:type(what), 'ID  ':type(ever)");
  EXPECT_EQ(other.Error(), -1708);
}
