// SambaPeerTest.cpp — labels seen by Macs through a real Samba: a private
// smbd on a loopback port with vfs_fruit in both metadata modes, and
// smbclient as the Mac. Labels written by `macctl label --set` and by
// `twhelper` read back through the share's AFP_AfpInfo stream; a label a
// client writes through that stream reads back through `macctl label` and
// the label database. Every blob compared here was written by Samba itself.
//
// Needs smbd and smbclient (scripts/setup.sh installs them) and root (smbd
// serves the share as root); fails, never skips, when they are missing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "agent/tests/AgentTestSupport.h"
#include "labeldb/LabelDB.h"

namespace agent_test {
namespace {

constexpr const char* kNetatalkAttr = "user.org.netatalk.Metadata";
constexpr const char* kStreamAttr = "user.DosStream.AFP_AfpInfo:$DATA";

// An AfpInfo record as a client writes it (the published layout: signature
// "AFP\0", version 1.0 little-endian, reserved, backup date "never", the
// 32 bytes of Finder information, ProDOS information and reserved bytes).
std::string AfpInfoRecord(const std::string& finderInfo) {
  std::string record("AFP\0\0\0\1\0\0\0\0\0\0\0\0\x80", 16);
  record += finderInfo;
  record += std::string(12, '\0');
  return record;
}

// Finder information with type 'TEXT', creator 'ttxt' and `label`, the
// rest zero; or, with `typed` false, only the label.
std::string LabelInfo(int label, bool typed = true) {
  std::string info(32, '\0');
  if (typed) std::memcpy(info.data(), "TEXTttxt", 8);
  info[9] = static_cast<char>(label << 1);
  return info;
}

std::string Attribute(const std::string& path, const char* name) {
  std::string value(4096, '\0');
  ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (n < 0) return errno == ENODATA ? "absent" : "error";
  value.resize(static_cast<size_t>(n));
  return value;
}

// A free loopback port: one the kernel just handed out.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

bool Listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A private smbd: its configuration, state, locks and logs under `root`,
// shares "netatalk" (fruit:metadata = netatalk) and "stream"
// (fruit:metadata = stream), both with streams_xattr, on 127.0.0.1 only.
class Samba {
 public:
  explicit Samba(const std::string& root) : root_(root) {
    for (const char* d : {"private", "lock", "state", "cache", "pid", "ncalrpc", "netatalk", "stream"})
      std::filesystem::create_directories(root_ + "/" + d);
    port_ = FreePort();
    std::ofstream conf(config());
    conf << "[global]\n"
         << "  server role = standalone server\n"
         << "  smb ports = " << port_ << "\n"
         << "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n"
         << "  private dir = " << root_ << "/private\n"
         << "  lock directory = " << root_ << "/lock\n"
         << "  state directory = " << root_ << "/state\n"
         << "  cache directory = " << root_ << "/cache\n"
         << "  pid directory = " << root_ << "/pid\n"
         << "  ncalrpc dir = " << root_ << "/ncalrpc\n"
         << "  passdb backend = tdbsam:" << root_ << "/private/passdb.tdb\n"
         << "  log file = " << root_ << "/log.smbd\n"
         << "  load printers = no\n  printcap name = /dev/null\n  disable spoolss = yes\n"
         << "  map to guest = Bad User\n  guest account = root\n"
         << "  server min protocol = SMB2\n";
    for (const char* mode : {"netatalk", "stream"}) {
      conf << "[" << mode << "]\n"
           << "  path = " << share(mode) << "\n"
           << "  vfs objects = catia fruit streams_xattr\n"
           << "  fruit:metadata = " << mode << "\n"
           << "  guest ok = yes\n  read only = no\n  force user = root\n";
    }
    conf.close();
    // In the foreground, but in a process group of its own: smbd ends by
    // signalling its whole group, which must not hold the test.
    smbd_ = std::make_unique<tw::test::Child>(
        std::vector<std::string>{"/usr/sbin/smbd", "--foreground", "--debug-stdout", "-s", config()});
    ready_ = port_ > 0 && tw::test::WaitFor([&] { return Listening(port_) || !smbd_->running(); }, 60.0) &&
             smbd_->running();
    // Listening is not yet serving: the first session may be refused while
    // smbd sets itself up. Ready once a client lists both shares.
    ready_ = ready_ && tw::test::WaitFor([&] {
               return !smbd_->running() || (Client("netatalk", "ls") == 0 && Client("stream", "ls") == 0);
             }, 60.0) && smbd_->running();
  }
  ~Samba() {
    // SIGTERM: smbd ends its connection processes too.
    if (smbd_ && smbd_->running()) {
      smbd_->Signal(SIGTERM);
      if (smbd_->Wait(30.0) < 0) smbd_->Signal(SIGKILL);
    }
  }

  bool ready() const { return ready_; }
  std::string log() const { return smbd_ ? smbd_->Stdout() + smbd_->Stderr() : ""; }
  std::string config() const { return root_ + "/smb.conf"; }
  std::string share(const std::string& mode) const { return root_ + "/" + mode; }

  // smbclient's commands on the share; its exit status.
  int Client(const std::string& mode, const std::string& commands, std::string* out = nullptr) {
    std::string err;
    int status = tw::test::Run({"/usr/bin/smbclient", "-s", config(), "-p", std::to_string(port_), "-N",
                                "//127.0.0.1/" + mode, "-c", commands},
                               out, &err, 60.0);
    if (out != nullptr) *out += err;
    return status;
  }
  // A file put through the share, as a Mac makes one.
  bool PutFile(const std::string& mode, const std::string& name) {
    const std::string local = root_ + "/upload";
    tw::test::WriteFile(local, name + "\n");
    return Client(mode, "put " + local + " " + name) == 0;
  }
  // The AfpInfo record written through the stream.
  bool PutAfpInfo(const std::string& mode, const std::string& name, const std::string& record) {
    const std::string local = root_ + "/afpinfo";
    tw::test::WriteFile(local, record);
    return Client(mode, "put " + local + " " + name + ":AFP_AfpInfo") == 0;
  }
  // The AfpInfo record read through the stream; "" when there is none.
  std::string GetAfpInfo(const std::string& mode, const std::string& name) {
    const std::string local = root_ + "/afpinfo-back";
    std::filesystem::remove(local);
    if (Client(mode, "get " + name + ":AFP_AfpInfo " + local) != 0) return "";
    return std::filesystem::exists(local) ? tw::test::ReadFile(local) : "";
  }
  // Whether the share lists the AFP_AfpInfo stream of `name`.
  bool ListsAfpInfo(const std::string& mode, const std::string& name) {
    std::string out;
    Client(mode, "allinfo " + name, &out);
    return out.find(":AFP_AfpInfo:$DATA") != std::string::npos;
  }

 private:
  std::string root_;
  int port_ = -1;
  bool ready_ = false;
  std::unique_ptr<tw::test::Child> smbd_;
};

// The label in an AfpInfo record: bytes 8-9 of the Finder information at 16.
int RecordLabel(const std::string& record) {
  if (record.size() < 26) return -1;
  return (static_cast<UInt8>(record[25]) >> 1) & 7;
}

struct Mode {
  const char* name;        // the share and fruit:metadata
  const char* attribute;   // where Samba keeps the record
  size_t finderInfoAt;     // where the 32 bytes lie in it
};
const Mode kModes[] = {{"netatalk", kNetatalkAttr, 0x7A}, {"stream", kStreamAttr, 16}};

class SambaPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "the Samba peer test runs smbd, which needs root";
    ASSERT_TRUE(std::filesystem::exists("/usr/sbin/smbd") && std::filesystem::exists("/usr/bin/smbclient"))
        << "smbd or smbclient missing: scripts/setup.sh installs samba, samba-vfs-modules and smbclient";
    ASSERT_TRUE(world_.bus());
    samba_ = std::make_unique<Samba>(world_.env().root() + "/samba");
    ASSERT_TRUE(samba_->ready()) << "smbd did not start:\n" << samba_->log();
  }

  World world_;
  std::unique_ptr<Samba> samba_;
};

// A Mac labels a file through the stream; Samba keeps the record its way;
// we read the label; we relabel it and Samba's record changes in the
// label's two bytes only; the Mac reads our label.
TEST_F(SambaPeerTest, LabelsCrossBetweenTheShareAndMacctl) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const std::string name = "report.txt", path = samba_->share(mode.name) + "/" + name;
    ASSERT_TRUE(samba_->PutFile(mode.name, name));
    ASSERT_TRUE(samba_->PutAfpInfo(mode.name, name, AfpInfoRecord(LabelInfo(4))));
    const std::string samba = Attribute(path, mode.attribute);
    ASSERT_GT(samba.size(), mode.finderInfoAt + 32) << "Samba kept no record";
    ASSERT_EQ(samba.substr(mode.finderInfoAt, 32), LabelInfo(4));

    std::string out;
    ASSERT_EQ(Macctl({"label", "-v", path}, &out), 0);
    EXPECT_EQ(out, "4\t" + path + "\t" + mode.name + "\n");
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
    EXPECT_EQ(TWdb_GetLabel(&ref), 4);  // the label database

    ASSERT_EQ(Macctl({"label", "--set", "6", path}), 0);
    std::string expected = samba;
    expected[mode.finderInfoAt + 9] = 6 << 1;
    EXPECT_EQ(Attribute(path, mode.attribute), expected) << "every other byte of Samba's record is kept";
    EXPECT_EQ(Attribute(path, kFinderInfoAttr), "absent") << "no second form made";
    const std::string record = samba_->GetAfpInfo(mode.name, name);
    EXPECT_EQ(RecordLabel(record), 6);
    EXPECT_EQ(record.substr(16, 8), "TEXTttxt");
  }
}

// twhelper labels the Finder's selection; the Mac reads the label.
TEST_F(SambaPeerTest, TwhelperLabelReadsBackThroughTheShare) {
  ASSERT_TRUE(world_.finder() != nullptr && world_.finder()->running());
  std::vector<std::string> paths;
  for (const Mode& mode : kModes) {
    ASSERT_TRUE(samba_->PutFile(mode.name, "selected.txt"));
    ASSERT_TRUE(samba_->PutAfpInfo(mode.name, "selected.txt", AfpInfoRecord(LabelInfo(1))));
    paths.push_back(samba_->share(mode.name) + "/selected.txt");
  }
  ASSERT_TRUE(world_.Select(paths));
  std::string out, err;
  ASSERT_EQ(Twhelper({"2"}, &out, &err), 0) << err;
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const std::string record = samba_->GetAfpInfo(mode.name, "selected.txt");
    EXPECT_EQ(RecordLabel(record), 2);
    EXPECT_EQ(record.substr(16, 8), "TEXTttxt");
  }
}

// Clearing the only Finder information leaves each form as Samba leaves an
// item without any: the netatalk blob (dates, file ID) kept with zeros, the
// stream removed. Either way the share lists no AFP_AfpInfo stream.
TEST_F(SambaPeerTest, ClearedLabelLeavesEachFormAsSambaKeepsAnItemWithout) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const std::string name = "plain.txt", path = samba_->share(mode.name) + "/" + name;
    ASSERT_TRUE(samba_->PutFile(mode.name, name));
    ASSERT_TRUE(samba_->PutAfpInfo(mode.name, name, AfpInfoRecord(LabelInfo(3, false))));
    const std::string samba = Attribute(path, mode.attribute);
    ASSERT_TRUE(samba_->ListsAfpInfo(mode.name, name));

    ASSERT_EQ(Macctl({"label", "--set", "0", path}), 0);
    if (std::string(mode.name) == "netatalk") {
      std::string expected = samba;
      expected[mode.finderInfoAt + 9] = 0;
      EXPECT_EQ(Attribute(path, mode.attribute), expected);
    } else {
      EXPECT_EQ(Attribute(path, mode.attribute), "absent");
    }
    EXPECT_FALSE(samba_->ListsAfpInfo(mode.name, name));
    std::string out;
    ASSERT_EQ(Macctl({"label", path}, &out), 0);
    EXPECT_EQ(out, "0\t" + path + "\n");
  }
}

// An item with no Finder information at all gets the default form of its
// folder tree, set in the any-user preferences; Samba reads what we made.
TEST_F(SambaPeerTest, NewItemGetsTheFormSetForItsTree) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    ASSERT_EQ(Macctl({"defaults", "write", "--any-user", "org.macplatform.files", "FinderInfoDefaultForms", "-dict",
                      samba_->share(mode.name), mode.name}),
              0);
    const std::string name = "fresh.txt", path = samba_->share(mode.name) + "/" + name;
    ASSERT_TRUE(samba_->PutFile(mode.name, name));
    ASSERT_EQ(Attribute(path, mode.attribute), "absent");
    ASSERT_EQ(Macctl({"label", "--set", "5", path}), 0);
    EXPECT_NE(Attribute(path, mode.attribute), "absent");
    EXPECT_EQ(Attribute(path, kFinderInfoAttr), "absent");
    EXPECT_TRUE(samba_->ListsAfpInfo(mode.name, name));
    EXPECT_EQ(RecordLabel(samba_->GetAfpInfo(mode.name, name)), 5);
    // And Samba changes it as its own.
    ASSERT_TRUE(samba_->PutAfpInfo(mode.name, name, AfpInfoRecord(LabelInfo(7))));
    std::string out;
    ASSERT_EQ(Macctl({"label", "-v", path}, &out), 0);
    EXPECT_EQ(out, "7\t" + path + "\t" + mode.name + "\n");
  }
}

}  // namespace
}  // namespace agent_test
