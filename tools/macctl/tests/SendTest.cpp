// `macctl send` and `macctl quit` against an ae_peer process.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/TestSupport.h"

namespace {

using tw::test::Child;
using tw::test::WaitFor;

class MacctlSend : public ::testing::Test {
 protected:
  // Each test gets its own ae_peer named Echoer with creator TWe1. SetUp waits until the peer
  // prints "ready ".
  void SetUp() override {
    peer_ = std::make_unique<Child>(std::vector<std::string>{"ae_peer", "--name", "Echoer", "--creator", "TWe1"});
    ASSERT_TRUE(WaitFor([&] { return peer_->Stdout().find("ready ") != std::string::npos; }))
        << peer_->Stderr();
    // The serial is the text after the six characters of "ready ", up to the first newline: "ready
    // 42\n" gives "42". This relies on the ready line being the first line of stdout.
    serial_ = peer_->Stdout().substr(6, peer_->Stdout().find('\n') - 6);
  }
  void TearDown() override {
    // The peer is killed only if it is still running, since NoReplyThenQuit has already quit it.
    if (peer_->running()) peer_->Signal(SIGKILL);
  }
  int Macctl(std::vector<std::string> args, std::string* out, std::string* err) {
    args.insert(args.begin(), "macctl");
    return tw::test::Run(args, out, err);
  }

  // env_ is constructed before SetUp starts the peer.
  tw::test::PrivateEnvironment env_;
  std::unique_ptr<Child> peer_;
  std::string serial_;
};

TEST_F(MacctlSend, EveryTargetSyntaxReachesThePeerAndPrintsTheReply) {
  // These are the five target forms: a name, psn:serial, a bare serial, pid: and sign:. Every one
  // must reach the same peer.
  const std::vector<std::string> targets = {"Echoer", "psn:" + serial_, serial_,
                                            "pid:" + std::to_string(peer_->pid()), "sign:TWe1"};
  for (const std::string& target : targets) {
    std::string out, err;
    // The event has class 'test' and id 'echo', with parameters given as text. The reply printed
    // on stdout must contain the direct parameter.
    EXPECT_EQ(0, Macctl({"send", target, "test", "echo", "'----':\"hi\",", "xtra:[1, 2]"}, &out, &err))
        << target << ": " << err;
    EXPECT_NE(std::string::npos, out.find("'----':\"hi\"")) << target << ": " << out;
    EXPECT_EQ("", err) << target;
  }
}

TEST_F(MacctlSend, FailuresExitOneWithTheCodeOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* error;  // expected in standard error
  } cases[] = {
      {{"send", "Echoer", "test", "fail"}, 1, "no such object (-1728)"},  // the handler's 'errn'
      {{"send", "Nobody Here", "test", "echo"}, 1, "'Nobody Here' (-600)"},
      {{"send", "psn:999999", "test", "echo"}, 1, "cannot send to 'psn:999999': no such process (-600)"},
      {{"send", "pid:1", "test", "echo"}, 1, "cannot send to 'pid:1': no such process (-600)"},
      {{"send", "Echoer", "test", "echo", "'----':["}, 1, "syntax error"},
      {{"send", "Echoer", "test", "echo", "'----':@"}, 1, "'@'"},
      // Usage errors: exit status 2.
      {{"send", "Echoer", "toolong", "echo"}, 2, "1 to 4"},
      {{"send", "Echoer", "test"}, 2, "usage"},
      {{"send", "--bogus", "Echoer", "test", "echo"}, 2, "unknown option '--bogus'"},
      {{"quit"}, 2, "usage"},
      {{"quit", "Echoer", "extra"}, 2, "unexpected 'extra'"},
  };
  // Each case must exit with its status, and stderr must contain its text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::string out, err;
    EXPECT_EQ(c.status, Macctl(c.args, &out, &err));
    EXPECT_NE(std::string::npos, err.find(c.error)) << err;
  }
  // The handler's failure still prints the reply.
  std::string out, err;
  // The status is not checked here because the first case already checks it. Only the printed
  // reply matters.
  Macctl({"send", "Echoer", "test", "fail"}, &out, &err);
  EXPECT_NE(std::string::npos, out.find("errn")) << out;
}

TEST_F(MacctlSend, NoReplyThenQuit) {
  std::string out, err;
  // With --no-reply, send exits 0 without printing anything.
  ASSERT_EQ(0, Macctl({"send", "--no-reply", "Echoer", "test", "echo"}, &out, &err)) << err;
  EXPECT_EQ("", out);
  // The no-reply event arrives (on its own connection, so perhaps after a
  // later event from another macctl).
  EXPECT_TRUE(WaitFor([&] {
    // Retried until the count reads 1, because the no-reply event may be handled after this send.
    return Macctl({"send", "Echoer", "test", "cnt"}, &out, &err) == 0 &&
           out.find("'----':'long'(1)") != std::string::npos;
  })) << out;

  ASSERT_EQ(0, Macctl({"quit", "Echoer"}, &out, &err)) << err;
  // The peer exits 0 after the quit event.
  EXPECT_EQ(0, peer_->Wait());
  // Once the peer is gone, a second quit cannot find Echoer and exits 1.
  EXPECT_EQ(1, Macctl({"quit", "Echoer"}, &out, &err));
}

}  // namespace
