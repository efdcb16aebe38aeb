// macctl notify: one macctl posts, another listens on its event loop.
#include <gtest/gtest.h>

#include <string>

#include "testing/TestSupport.h"

namespace {

std::string Macctl() { return tw::test::BinPath("macctl"); }

// Runs one post and checks that post writes nothing on either stream. It returns the exit status
// so that each caller asserts it inside its own test.
int Post(const std::string& name, const std::string& object) {
  std::string out, err;
  int status = tw::test::Run({Macctl(), "notify", "post", name, object}, &out, &err);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  return status;
}

}  // namespace

TEST(MacctlNotify, ListenPrintsWhatPostSendsForItsNameOnly) {
  tw::test::PrivateEnvironment env;
  if (!env.StartSessionBus()) GTEST_SKIP() << "dbus-daemon is not installed";
  // The listener starts right after the bus and may not be subscribed yet. Posts made before it
  // subscribes are never printed, so the wait below keeps posting.
  tw::test::Child listen({Macctl(), "notify", "listen", "com.tolvane.tintwell"});
  // Post until the listener shows it is listening.
  ASSERT_TRUE(tw::test::WaitFor([&] {
    // Each pass of the wait posts again, so the listener may print this line several times. The
    // find only needs one copy.
    EXPECT_EQ(Post("com.tolvane.tintwell", "set-label"), 0);
    return listen.Stdout().find("com.tolvane.tintwell\tset-label\n") != std::string::npos;
  }));
  EXPECT_EQ(Post("OTHER", "set-label"), 0);
  std::string out, err;
  ASSERT_EQ(tw::test::Run({Macctl(), "notify", "post", "com.tolvane.tintwell"}, &out, &err), 0);
  EXPECT_EQ(Post("com.tolvane.tintwell", "reload-label-data"), 0);
  ASSERT_TRUE(tw::test::WaitFor(
      [&] { return listen.Stdout().find("\treload-label-data\n") != std::string::npos; }));
  std::string heard = listen.Stdout();
  EXPECT_EQ(heard.find("OTHER"), std::string::npos) << heard;
  // The empty-object line must come directly before the reload-label-data line, so delivery keeps
  // the order of posting here.
  EXPECT_NE(heard.find("com.tolvane.tintwell\t\ncom.tolvane.tintwell\treload-label-data\n"),
            std::string::npos)
      << heard;
  // Listen keeps running after it prints events; it does not exit on the first one.
  EXPECT_TRUE(listen.running());
}

TEST(MacctlNotify, WithoutABusPostAndListenSaySoAndBadUsageFails) {
  tw::test::PrivateEnvironment env;  // its bus address leads nowhere
  std::string out, err;
  for (const char* verb : {"post", "listen"}) {
    SCOPED_TRACE(verb);
    // Both verbs exit 1 when the bus cannot be reached, and stderr names the session bus.
    EXPECT_EQ(tw::test::Run({Macctl(), "notify", verb, "com.tolvane.tintwell"}, &out, &err), 1);
    EXPECT_NE(err.find("macctl notify: cannot reach the session bus"), std::string::npos) << err;
  }
  EXPECT_EQ(tw::test::Run({Macctl(), "notify"}, &out, &err), 2);
  EXPECT_EQ(tw::test::Run({Macctl(), "notify", "shout", "x"}, &out, &err), 2);
  EXPECT_EQ(tw::test::Run({Macctl(), "notify", "listen", "a", "b"}, &out, &err), 2);
}
