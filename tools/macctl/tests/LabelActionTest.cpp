// macctl label-action, run as the file managers run it: Thunar's action
// from the merged uca.xml with %F expanded as Thunar expands it, and the
// Nautilus script with Nautilus's arguments, folder and variables. The
// selected items are labelled through the Finder as in set-label mode;
// a Finder that is not running is started; a failure is a desktop
// notification, recorded here by a notification server of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/processes/ProcessRegistry.h"
#include "testing/FinderdTestSupport.h"
#include "testing/TestSupport.h"
#include "tools/macctl/tests/FileManagerWays.h"

namespace {

using tw::test::Child;


std::string Macctl() { return tw::test::BinPath("macctl"); }

// The label in the item's Finder information attribute (bytes 8-9 are the
// Finder flags, the label in bits 1-3); 0 when it has none.
int LabelOf(const std::string& path) {
  unsigned char info[32];
  const ssize_t n = ::getxattr(path.c_str(), "user.com.apple.FinderInfo", info, sizeof info);
  if (n < 0) return 0;
  return n == 32 ? (info[9] >> 1) & 7 : -1;
}

// The names a user may give, and a folder: each must arrive whole.
const std::vector<std::string> kHostileNames = {
    "plain.txt", "with space", "it's \"quoted\" $HOME `x`", "line\nbreak", "-leading-dash",
    "bad\xff\xfeutf8", "tab\there", "Folder"};

std::vector<std::string> SplitNul(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

class LabelAction : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.StartSessionBus());
    work_ = env_.root() + "/work";
    data_ = env_.root() + "/data";
    fakeBin_ = env_.root() + "/fakebin";
    for (const std::string& dir : {work_, data_, fakeBin_}) ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    // No systemd user manager in a test: a systemctl that fails, so the
    // runner starts finderd itself unless a row says otherwise.
    FakeSystemctl("exit 1\n");
    for (const std::string& name : kHostileNames) {
      const std::string path = work_ + "/" + name;
      if (name == "Folder") ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
      else tw::test::WriteFile(path, "x");
      paths_.push_back(path);
    }
  }

  void TearDown() override { QuitFinder(); }

  // A Finder the runner started is no child of ours: quit it, by its pid if
  // it will not go.
  void QuitFinder() {
    macplatform::processes::Entry entry;
    if (macplatform::processes::FindByCreator('MACS', &entry) == noErr) {
      tw::test::Run({Macctl(), "quit", "Finder"});
      if (!tw::test::WaitFor([&] { return ::kill(entry.pid, 0) != 0; })) ::kill(entry.pid, SIGKILL);
    }
  }

  void FakeSystemctl(const std::string& body) {
    const std::string path = fakeBin_ + "/systemctl";
    tw::test::WriteFile(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }

  // The environment every program of the test runs in, beside the private
  // one PrivateEnvironment set.
  std::map<std::string, std::string> Env() const {
    const char* path = std::getenv("PATH");
    return {{"XDG_DATA_HOME", data_},
            {"XDG_CONFIG_DIRS", env_.root() + "/no-system-config"},
            {"PATH", fakeBin_ + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
  }

  void Install() {
    std::string out, err;
    ASSERT_EQ(tw::test::Run({Macctl(), "context-menu", "install"}, &out, &err, 60, Env()), 0) << out << err;
  }

  // The command of our action for `label` in the user's uca.xml, as
  // Thunar's own parser reads it.
  std::string ThunarCommand(int label) {
    const fmtest::ThunarFile file = fmtest::ReadThunarFile(tw::test::ReadFile(env_.config() + "/Thunar/uca.xml"));
    EXPECT_TRUE(file.ok) << file.error;
    for (const fmtest::ThunarAction& action : file.actions)
      if (action.uniqueId == "tintwell-label-" + std::to_string(label)) return action.command;
    ADD_FAILURE() << "no action for label " << label;
    return "";
  }

  std::vector<std::string> FinderList(const char* verb) {
    std::string out, err;
    EXPECT_EQ(tw::test::Run({Macctl(), "finder", verb, "-0"}, &out, &err), 0) << err;
    return SplitNul(out);
  }

  tw::test::PrivateEnvironment env_;
  std::string work_, data_, fakeBin_;
  std::vector<std::string> paths_;
};

// Thunar's Label > Red, then Label > None, on names that no shell line of
// ours could carry: each becomes the Finder's selection, is labelled by
// twhelper, redrawn, and the change is announced.
TEST_F(LabelAction, ThunarActionLabelsEveryItemAsSelected) {
  finderd_test::RunningFinder finder;
  ASSERT_TRUE(finder.ok());
  Install();
  Child listener({Macctl(), "notify", "listen", "com.tolvane.tintwell"});
  ASSERT_TRUE(tw::test::WaitFor([&] {
    tw::test::Run({Macctl(), "notify", "post", "com.tolvane.tintwell", "ready"});
    return listener.Stdout().find("ready") != std::string::npos;
  }));
  for (int label : {6, 0}) {
    SCOPED_TRACE(label);
    ASSERT_EQ(tw::test::Run({Macctl(), "finder", "updates", "--clear"}), 0);
    if (label == 0) {
      for (const std::string& path : paths_) ASSERT_EQ(LabelOf(path), 6) << path;
    }
    const std::vector<std::string> argv = fmtest::ThunarArgv(ThunarCommand(label), paths_);
    ASSERT_EQ(argv.size(), 4 + paths_.size());
    std::string out, err;
    ASSERT_EQ(tw::test::Run(argv, &out, &err, 60, Env()), 0) << err;
    for (const std::string& path : paths_) EXPECT_EQ(LabelOf(path), label) << path;
    EXPECT_EQ(FinderList("selection"), paths_);
    std::vector<std::string> updated = FinderList("updates"), want = paths_;
    std::sort(updated.begin(), updated.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(updated, want);
  }
  EXPECT_TRUE(tw::test::WaitFor([&] {
    const std::string heard = listener.Stdout();
    return heard.find("set-label") != heard.rfind("set-label");
  })) << listener.Stdout();
}

// Nautilus runs Scripts > Label > Green with the names relative to the
// folder it shows, from that folder, with its variables; the arguments win
// over NAUTILUS_SCRIPT_SELECTED_FILE_PATHS, which cannot carry a newline.
// With no argument, the variable names the items.
TEST_F(LabelAction, NautilusScriptLabelsItsArguments) {
  finderd_test::RunningFinder finder;
  ASSERT_TRUE(finder.ok());
  Install();
  const std::string script = data_ + "/nautilus/scripts/Label/Green";
  std::string paths, uris;
  for (const std::string& path : paths_) {
    paths += path + "\n";
    uris += fmtest::FileUri(path) + "\n";
  }
  std::map<std::string, std::string> env = Env();
  env["NAUTILUS_SCRIPT_SELECTED_FILE_PATHS"] = paths;
  env["NAUTILUS_SCRIPT_SELECTED_URIS"] = uris;
  env["NAUTILUS_SCRIPT_CURRENT_URI"] = fmtest::FileUri(work_);
  // The script runs from the shown folder: a shell here only changes folder
  // and hands the words on as they are.
  std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", work_, script};
  argv.insert(argv.end(), kHostileNames.begin(), kHostileNames.end());
  std::string out, err;
  ASSERT_EQ(tw::test::Run(argv, &out, &err, 60, env), 0) << err;
  for (const std::string& path : paths_) EXPECT_EQ(LabelOf(path), 2) << path;
  EXPECT_EQ(FinderList("selection"), paths_);

  // No arguments: the variable, one path a line.
  env["NAUTILUS_SCRIPT_SELECTED_FILE_PATHS"] = paths_[0] + "\n" + paths_[1] + "\n";
  ASSERT_EQ(tw::test::Run({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\"", "sh", work_, data_ + "/nautilus/scripts/Label/Blue"},
                &out, &err, 60, env),
            0)
      << err;
  EXPECT_EQ(LabelOf(paths_[0]), 4);
  EXPECT_EQ(LabelOf(paths_[1]), 4);
  EXPECT_EQ(LabelOf(paths_[2]), 2);

  // Items Nautilus names by their URIs (GLib's encoding of every name).
  argv = {data_ + "/nautilus/scripts/Label/Yellow"};
  for (const std::string& path : paths_) argv.push_back(fmtest::FileUri(path));
  ASSERT_EQ(tw::test::Run(argv, &out, &err, 60, env), 0) << err;
  for (const std::string& path : paths_) EXPECT_EQ(LabelOf(path), 5) << path;
}

// No Finder: the runner starts one, through the user unit when systemctl
// starts it, else finderd beside macctl, and labels the items with it.
TEST_F(LabelAction, StartsTheFinderWhenItIsNotRunning) {
  const std::string record = env_.root() + "/systemctl.args";
  const struct {
    const char* what;
    std::string systemctl;
    std::string recorded;
  } rows[] = {
      {"no unit: finderd itself", "echo \"$@\" >>'" + record + "'\nexit 5\n",
       "--user --quiet start finderd.service\n"},
      {"the unit", "echo \"$@\" >>'" + record + "'\nsetsid '" + tw::test::BinPath("finderd") +
                       "' </dev/null >/dev/null 2>&1 &\nexit 0\n",
       "--user --quiet start finderd.service\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ::unlink(record.c_str());
    FakeSystemctl(row.systemctl);
    macplatform::processes::Entry entry;
    ASSERT_NE(macplatform::processes::FindByCreator('MACS', &entry), noErr) << "a Finder is running already";
    std::string out, err;
    ASSERT_EQ(tw::test::Run({Macctl(), "label-action", "Purple", "--", paths_[0], paths_[4]}, &out, &err, 60, Env()), 0)
        << err;
    EXPECT_EQ(LabelOf(paths_[0]), 3);
    EXPECT_EQ(LabelOf(paths_[4]), 3);
    EXPECT_EQ(tw::test::ReadFile(record), row.recorded);
    ASSERT_EQ(macplatform::processes::FindByCreator('MACS', &entry), noErr);
    EXPECT_EQ(FinderList("selection"), (std::vector<std::string>{paths_[0], paths_[4]}));
    QuitFinder();
  }
}

// Whatever fails, the user is told on the desktop, and the exit status
// says so.
TEST_F(LabelAction, AFailureIsADesktopNotification) {
  Child recorder({tw::test::BinPath("notice_recorder")});
  ASSERT_TRUE(tw::test::WaitFor([&] { return recorder.Stdout() == "ready\n"; })) << recorder.Stderr();
  // A macctl with no finderd beside it and none on PATH: no Finder can be
  // started.
  const std::string lonely = env_.root() + "/lonely";
  ASSERT_EQ(::mkdir(lonely.c_str(), 0755), 0);
  ASSERT_EQ(tw::test::Run({"/bin/cp", Macctl(), lonely + "/macctl"}), 0);
  std::map<std::string, std::string> noFinderd = Env();
  noFinderd["PATH"] = fakeBin_;  // the machine may have a finderd installed
  const struct {
    const char* what;
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
    int status;
    std::string notice;  // "SUMMARY<tab>" and the start of the body
  } rows[] = {
      // The body is UTF-8 and escaped for a server that reads it as markup.
      {"a missing item", {Macctl(), "label-action", "6", "--", work_ + "/gone\xff<&>"}, Env(), 1,
       "Could not label the items Red\t" + work_ + "/gone\xEF\xBF\xBD&lt;&amp;&gt;: no such file or folder (-43)"},
      {"an unknown label", {Macctl(), "label-action", "Crimson", paths_[0]}, Env(), 2,
       "Could not label the items\t'Crimson' is not a label: give 0 to 7 or a label's name"},
      {"no selection", {Macctl(), "label-action", "--nautilus", "2"}, Env(), 1,
       "Could not label the items Green\tno item was given: the file manager passed no selection"},
      {"a URI of another computer", {Macctl(), "label-action", "--nautilus", "2", "sftp://host/x"}, Env(), 1,
       "Could not label the items Green\tsftp://host/x: not an item of this computer's file system"},
      {"no Finder to start", {lonely + "/macctl", "label-action", "--timeout", "1", "4", paths_[0]}, noFinderd, 1,
       "Could not label the items Blue\tthe Finder is not running, and neither finderd.service nor finderd could "
       "be started"},
  };
  size_t seen = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    QuitFinder();
    std::string out, err;
    EXPECT_EQ(tw::test::Run(row.argv, &out, &err, 60, row.env), row.status) << err;
    EXPECT_NE(err.find("macctl label-action: "), std::string::npos) << err;
    ++seen;
    ASSERT_TRUE(tw::test::WaitFor([&] {
      const std::string lines = recorder.Stdout();
      return size_t(std::count(lines.begin(), lines.end(), '\n')) >= seen;
    })) << recorder.Stdout();
    const std::string lines = recorder.Stdout();
    const size_t start = lines.rfind('\n', lines.size() - 2) + 1;
    const std::string line = lines.substr(start);
    EXPECT_EQ(line.rfind("Tintwell\tdialog-error\t" + row.notice, 0), 0u) << line;
  }
  EXPECT_EQ(LabelOf(paths_[0]), 0);
}

}  // namespace
