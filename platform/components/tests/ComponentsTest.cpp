// The Component Manager against components registered by the test: search
// order and wildcards, opening (default, refused, none), calls by selector,
// storage, closing and unregistering.
#include <gtest/gtest.h>

#include <vector>

#include "platform/components/Components.h"

namespace {

// Test components use manufacturer 'tstc' so that they never meet the
// platform's own.
constexpr OSType kMaker = 'tstc';

struct Calls {
  std::vector<SInt16> selectors;
  int opens = 0;
  int closes = 0;
};
Calls gCalls;

// Answers selector 0 with 40 + its SInt32 parameter, keeps a storage word.
ComponentResult Adder(ComponentParameters* cp, Handle storage) {
  gCalls.selectors.push_back(cp->what);
  switch (cp->what) {
    case kComponentOpenSelect:
      ++gCalls.opens;
      SetComponentInstanceStorage(static_cast<ComponentInstance>(cp->params), reinterpret_cast<Handle>(&gCalls));
      return noErr;
    case kComponentCloseSelect:
      ++gCalls.closes;
      return noErr;
    case kComponentCanDoSelect:
      return *static_cast<SInt16*>(cp->params) == 0 ? 1 : 0;
    case kComponentVersionSelect:
      return 0x00010002;
    case 0:
      if (storage != reinterpret_cast<Handle>(&gCalls)) return -1;
      return 40 + *static_cast<SInt32*>(cp->params);
    default:
      return badComponentSelector;
  }
}

ComponentResult Refuser(ComponentParameters* cp, Handle) {
  return cp->what == kComponentOpenSelect ? ComponentResult(-108) : ComponentResult(badComponentSelector);
}

class ComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override { gCalls = Calls{}; }
  void TearDown() override {
    for (Component c : registered_) (void)UnregisterComponent(c);  // already gone in some tests
  }
  Component Register(OSType type, OSType subtype, ComponentRoutineUPP entry, UInt32 flags = 0) {
    ComponentDescription cd{type, subtype, kMaker, flags, 0};
    Component c = RegisterComponent(&cd, entry, 0, reinterpret_cast<ConstStr255Param>("\4name"));
    registered_.push_back(c);
    return c;
  }
  std::vector<Component> registered_;
};

TEST_F(ComponentsTest, FindNextWalksMatchesInRegistrationOrder) {
  Component a = Register('tst1', 'aaaa', Adder);
  Component b = Register('tst1', 'bbbb', Adder, 4);
  Component c = Register('tst2', 'aaaa', Adder);
  ASSERT_NE(a, nullptr);
  struct Row {
    ComponentDescription looking;
    std::vector<Component> expected;
  } rows[] = {
      {{'tst1', 0, kMaker, 0, 0}, {a, b}},
      {{0, 'aaaa', kMaker, 0, 0}, {a, c}},
      {{'tst1', 'bbbb', kMaker, 0, 0}, {b}},
      {{0, 0, kMaker, 4, 4}, {b}},       // flags under the mask must agree
      {{0, 0, kMaker, 0, 4}, {a, c}},
      {{'tst3', 0, kMaker, 0, 0}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.looking.componentType << " " << row.looking.componentSubType
                                    << " " << row.looking.componentFlagsMask);
    std::vector<Component> found;
    for (Component f = FindNextComponent(nullptr, &row.looking); f != nullptr; f = FindNextComponent(f, &row.looking))
      found.push_back(f);
    EXPECT_EQ(found, row.expected);
    EXPECT_EQ(CountComponents(&row.looking), SInt32(row.expected.size()));
  }
  ComponentDescription cd{};
  Str255 name{};
  ASSERT_EQ(GetComponentInfo(b, &cd, name), noErr);
  EXPECT_EQ(cd.componentSubType, OSType('bbbb'));
  EXPECT_EQ(cd.componentFlags, 4u);
  EXPECT_EQ(name[0], 4);
  // Registering the same component again gives the same component.
  ComponentDescription again{'tst1', 'aaaa', kMaker, 0, 0};
  EXPECT_EQ(RegisterComponent(&again, Adder, 0, nullptr), a);
}

TEST_F(ComponentsTest, OpenCallAndClose) {
  Register('tst1', 'aaaa', Adder);
  ComponentInstance ci = OpenDefaultComponent('tst1', 'aaaa');
  ASSERT_EQ(gCalls.opens, 1);
  ASSERT_EQ(GetComponentInstanceStorage(ci), reinterpret_cast<Handle>(&gCalls));
  SInt32 two = 2;
  EXPECT_EQ(CallComponentSelector(ci, 0, &two), 42);
  EXPECT_EQ(CallComponentSelector(ci, 7, nullptr), badComponentSelector);
  EXPECT_EQ(ComponentFunctionImplemented(ci, 0), 1);
  EXPECT_EQ(ComponentFunctionImplemented(ci, 7), 0);
  EXPECT_EQ(GetComponentVersion(ci), 0x00010002);
  // Opening and closing are not calls a client may make by selector.
  EXPECT_EQ(CallComponentSelector(ci, kComponentCloseSelect, ci), badComponentSelector);
  EXPECT_EQ(gCalls.closes, 0);

  EXPECT_EQ(UnregisterComponent(registered_[0]), validInstancesExist);
  ASSERT_EQ(CloseComponent(ci), noErr);
  EXPECT_EQ(gCalls.closes, 1);
  // A closed instance is no instance any more.
  EXPECT_EQ(CallComponentSelector(ci, 0, &two), badComponentInstance);
  EXPECT_EQ(CloseComponent(ci), invalidComponentID);
  EXPECT_EQ(GetComponentInstanceStorage(ci), nullptr);
  EXPECT_EQ(UnregisterComponent(registered_[0]), noErr);
  EXPECT_EQ(UnregisterComponent(registered_[0]), invalidComponentID);
}

TEST_F(ComponentsTest, OpenDefaultFailureValues) {
  // None registered.
  EXPECT_EQ(OpenDefaultComponent('tst9', 'none'), ComponentInstanceFromResult(badComponentInstance));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ComponentInstanceFromResult(badComponentInstance)), 0x80008001u);
  // Registered, but it refuses to open.
  Component refuser = Register('tst9', 'refu', Refuser);
  EXPECT_EQ(OpenDefaultComponent('tst9', 'refu'), ComponentInstanceFromResult(badComponentSelector));
  ComponentInstance ci = reinterpret_cast<ComponentInstance>(1);
  EXPECT_EQ(OpenAComponent(refuser, &ci), -108);
  EXPECT_EQ(ci, nullptr);
  EXPECT_EQ(OpenComponent(refuser), nullptr);
  // A refusing component before a willing one: the willing one opens.
  Register('tst9', 'refu', Adder);
  ci = OpenDefaultComponent('tst9', 'refu');
  EXPECT_EQ(GetComponentFromInstance(ci), registered_[1]);
  EXPECT_EQ(CloseComponent(ci), noErr);
  // Made-up instances.
  EXPECT_EQ(CallComponentSelector(nullptr, 0, nullptr), badComponentInstance);
  EXPECT_EQ(CallComponentSelector(ComponentInstanceFromResult(badComponentInstance), 0, nullptr),
            badComponentInstance);
}

}  // namespace
