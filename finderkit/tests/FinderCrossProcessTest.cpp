// Finder requests to another process: the stand-in Finder, finderd, plays
// the Finder. The whole road of a labelling run: read the selection, turn
// each item into an alias, tell the Finder to update the item; finderd's
// update log tells which updates arrived.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "aekit/MoreAEObjects.h"
#include "aekit/MoreAppleEvents.h"
#include "finderkit/MoreFinderEvents.h"
#include "proclookup/MoreProcesses.h"
#include "testing/ProgramEnvironment.h"
#include "testing/TestSupport.h"

namespace {

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new tw::test::ProgramEnvironment);

Boolean Idle(EventRecord*, SInt32* sleep, RgnHandle* rgn) {
  return MoreAESimpleIdleFunction(nullptr, sleep, rgn);
}

bool FinderRuns() {
  ProcessSerialNumber psn;
  return MoreProcFindProcessBySignature('MACS', 'FNDR', &psn) == noErr;
}

// The paths in finderd's update log ('MPfd'/'updt'), oldest first.
std::vector<std::string> Updates() {
  std::string out;
  if (tw::test::Run({"macctl", "finder", "updates"}, &out) != 0) return {"<no log>"};
  std::vector<std::string> paths;
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    paths.push_back(out.substr(start, end - start));
  return paths;
}

class CrossProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = scratch_.path() + "/a.txt";
    b_ = scratch_.path() + "/b.txt";
    tw::test::WriteFile(a_, "a");
    tw::test::WriteFile(b_, "b");
    child_ = std::make_unique<tw::test::Child>(std::vector<std::string>{"finderd"});
    ASSERT_TRUE(tw::test::WaitFor(FinderRuns)) << child_->Stderr();
    ASSERT_EQ(tw::test::Run({"macctl", "finder", "select", a_, b_}), 0);
  }
  void TearDown() override {
    AppleEvent quit;
    MoreAENullDesc(&quit);
    if (MoreAECreateAppleEventSignatureTarget('FNDR', 'MACS', kCoreEventClass, kAEQuitApplication,
                                              &quit) == noErr) {
      MoreAESendEventNoReturnValue(nullptr, &quit);
    }
    MoreAEDisposeDesc(&quit);
    EXPECT_EQ(child_->Wait(30), 0) << child_->Stderr();
  }
  tw::test::ScratchDir scratch_;
  std::string a_, b_;
  std::unique_ptr<tw::test::Child> child_;
};

}  // namespace

TEST_F(CrossProcess, SelectionToAliasesToUpdates) {
  AEDescList selection;
  MoreAENullDesc(&selection);
  ASSERT_EQ(MoreFEGetSelection(Idle, &selection), noErr);
  long count = 0;
  ASSERT_EQ(AECountItems(&selection, &count), noErr);
  ASSERT_EQ(count, 2);
  std::vector<std::string> expected;
  for (long i = count; i >= 1; --i) {
    AEDesc item;
    MoreAENullDesc(&item);
    AEKeyword key;
    ASSERT_EQ(AEGetNthDesc(&selection, i, typeWildCard, &key, &item), noErr);
    AliasHandle alias = nullptr;
    ASSERT_EQ(MoreFEGetObjectAsAlias(&item, &alias, Idle), noErr);
    MoreAEDisposeDesc(&item);
    FSRef ref;
    Boolean changed;
    ASSERT_EQ(FSResolveAlias(nullptr, alias, &ref, &changed), noErr);
    DisposeHandle(reinterpret_cast<Handle>(alias));
    EXPECT_EQ(MoreFEUpdateItemFSRef(&ref), noErr);
    expected.push_back(i == 2 ? b_ : a_);
  }
  MoreAEDisposeDesc(&selection);
  // The updates are sent without waiting for a reply.
  ASSERT_TRUE(tw::test::WaitFor([&] { return Updates() == expected; })) << ::testing::PrintToString(Updates());
}

TEST_F(CrossProcess, HandlerErrorCrossesTheProcessBoundary) {
  // An 'alis' specifier of a property the Finder does not know:
  // errAENoSuchObject.
  AEDesc container, spec;
  MoreAENullDesc(&container);
  MoreAENullDesc(&spec);
  ASSERT_EQ(MoreAEOCreatePropertyObject('xxxx', &container, &spec), noErr);
  AEDesc other;
  MoreAENullDesc(&other);
  ASSERT_EQ(MoreAEOCreateSelectionObject(kAEAll, &spec, &other), noErr);
  AliasHandle alias = reinterpret_cast<AliasHandle>(0x1);
  EXPECT_EQ(MoreFEGetObjectAsAlias(&other, &alias, Idle), errAENoSuchObject);
  EXPECT_EQ(alias, reinterpret_cast<AliasHandle>(0x1));
  MoreAEDisposeDesc(&spec);
  MoreAEDisposeDesc(&other);
}
