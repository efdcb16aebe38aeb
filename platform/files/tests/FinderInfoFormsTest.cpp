// Finder information in every form Linux holds it: which one a read takes,
// a write into each in place, clearing, damaged forms, "._NAME", and the
// default form of an item that has none. The netatalk and AfpInfo blobs are
// ones Samba 4.17's vfs_fruit wrote (the Samba peer test in agent/tests has
// a running smbd write and read them).
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/SysCalls.h"
#include "platform/files/FinderInfoStore.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FinderInfoFixtures.h"
#include "testing/TestSupport.h"

using namespace macplatform;
using tw::test::ScratchDir;
using namespace finderinfofixtures;

namespace {

constexpr const char* kFinderInfo = "user.com.apple.FinderInfo";
constexpr const char* kNetatalk = "user.org.netatalk.Metadata";
constexpr const char* kStream = "user.DosStream.AFP_AfpInfo:$DATA";

// 32 bytes: type 'TEXT', creator 'ttxt', the label, one extended byte.
std::string Info(int label) {
  std::string info(32, '\0');
  std::memcpy(info.data(), "TEXTttxt", 8);
  info[9] = static_cast<char>(label << 1);
  info[24] = 0x5A;
  return info;
}

std::string With(std::string blob, size_t at, const std::string& info) { return blob.replace(at, 32, info); }

std::string Attr(const std::string& path, const char* name) {
  std::string value(4096, '\0');
  ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (n < 0) return errno == ENODATA ? "absent" : "error";
  value.resize(static_cast<size_t>(n));
  return value;
}
void SetAttr(const std::string& path, const char* name, const std::string& value) {
  ASSERT_EQ(::setxattr(path.c_str(), name, value.data(), value.size(), 0), 0) << name;
}
std::string Double(const std::string& path) {
  const std::string dbl = path.substr(0, path.rfind('/') + 1) + "._" + path.substr(path.rfind('/') + 1);
  return ::access(dbl.c_str(), F_OK) == 0 ? tw::test::ReadFile(dbl) : "absent";
}
void SetDouble(const std::string& path, const std::string& bytes) {
  tw::test::WriteFile(path.substr(0, path.rfind('/') + 1) + "._" + path.substr(path.rfind('/') + 1), bytes);
}

FSRef RefOf(const std::string& path) {
  FSRef ref;
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
  return ref;
}

int ReadLabel(const std::string& path, OSErr* err) {
  FSRef ref = RefOf(path);
  FSCatalogInfo info{};
  *err = FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr);
  return (info.finderInfo[9] >> 1) & 7;
}

OSErr WriteLabel(const std::string& path, int label) {
  FSRef ref = RefOf(path);
  FSCatalogInfo info{};
  OSErr err = FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr);
  if (err != noErr) return err;
  info.finderInfo[9] = static_cast<UInt8>((info.finderInfo[9] & ~0x0E) | (label << 1));
  return FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info);
}

UInt32 Forms(const std::string& path) {
  FSRef ref = RefOf(path);
  UInt32 forms = 0xFFFFFFFF;
  EXPECT_EQ(FSGetFinderInfoForms(&ref, &forms), noErr);
  return forms;
}

}  // namespace

// Each form alone, and the forms together: a read takes the first in the
// order netatalk, stream, finderinfo, appledouble.
TEST(FinderInfoForms, ReadTakesTheFirstFormInOrderOfPrecedence) {
  ScratchDir dir;
  struct Row {
    const char* what;
    int netatalk, stream, finderInfo, appleDouble;  // label in that form, -1: none
    int want;
    UInt32 forms;
  } rows[] = {
      {"netatalk", 1, -1, -1, -1, 1, kFinderInfoFormNetatalk},
      {"stream", -1, 2, -1, -1, 2, kFinderInfoFormStream},
      {"finderinfo", -1, -1, 3, -1, 3, kFinderInfoFormFinderInfo},
      {"appledouble", -1, -1, -1, 4, 4, kFinderInfoFormAppleDouble},
      {"all", 1, 2, 3, 4, 1, 0x1E},
      {"stream over finderinfo", -1, 2, 3, -1, 2, kFinderInfoFormStream | kFinderInfoFormFinderInfo},
      {"finderinfo over appledouble", -1, -1, 3, 4, 3, kFinderInfoFormFinderInfo | kFinderInfoFormAppleDouble},
      {"none", -1, -1, -1, -1, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = dir / row.what;
    tw::test::WriteFile(path, "x");
    if (row.netatalk >= 0) SetAttr(path, kNetatalk, With(SambaNetatalkBlob(), 0x7A, Info(row.netatalk)));
    if (row.stream >= 0) SetAttr(path, kStream, With(SambaStreamBlob(), 16, Info(row.stream)));
    if (row.finderInfo >= 0) SetAttr(path, kFinderInfo, Info(row.finderInfo));
    if (row.appleDouble >= 0) SetDouble(path, AppleDoubleFile(Info(row.appleDouble), "fork"));
    OSErr err;
    EXPECT_EQ(ReadLabel(path, &err), row.want);
    EXPECT_EQ(err, noErr);
    EXPECT_EQ(Forms(path), row.forms);
  }
}

// A write changes the Finder information of every form, in place: each
// blob differs from before in the label's byte only.
TEST(FinderInfoForms, WriteChangesEveryFormInPlaceAndKeepsEveryOtherByte) {
  ScratchDir dir;
  const std::string path = dir / "f";
  tw::test::WriteFile(path, "x");
  const std::string netatalk = With(SambaNetatalkBlob(), 0x7A, Info(1));
  const std::string stream = With(SambaStreamBlob(), 16, Info(2));
  const std::string dbl = AppleDoubleFile(Info(4), "fork bytes");
  SetAttr(path, kNetatalk, netatalk);
  SetAttr(path, kStream, stream);
  SetAttr(path, kFinderInfo, Info(3));
  SetDouble(path, dbl);

  ASSERT_EQ(WriteLabel(path, 6), noErr);
  // The first form's Finder information, relabelled, is what every form gets.
  const std::string written = Info(6);
  EXPECT_EQ(Attr(path, kNetatalk), With(netatalk, 0x7A, written));
  EXPECT_EQ(Attr(path, kStream), With(stream, 16, written));
  EXPECT_EQ(Attr(path, kFinderInfo), written);
  EXPECT_EQ(Double(path), With(dbl, 50, written));
  OSErr err;
  EXPECT_EQ(ReadLabel(path, &err), 6);
}

// All zeros: each form as its owner keeps an item without Finder
// information; a blob that holds anything else is never deleted.
TEST(FinderInfoForms, ClearingLeavesEachFormAsItsOwnerExpects) {
  ScratchDir dir;
  std::string proDos = SambaStreamBlob();
  proDos[48] = 0x04;
  struct Row {
    const char* what;
    const char* attribute;  // nullptr: "._NAME"
    std::string before;
    size_t at;
    std::string after;  // "absent": removed
  } rows[] = {
      {"finderinfo", kFinderInfo, Info(3), 0, "absent"},
      {"netatalk keeps dates and ID", kNetatalk, With(SambaNetatalkBlob(), 0x7A, Info(3)), 0x7A,
       SambaNetatalkBlob()},
      {"stream holding only Finder information", kStream, With(SambaStreamBlob(), 16, Info(3)), 16, "absent"},
      {"stream with ProDOS information", kStream, With(proDos, 16, Info(3)), 16, proDos},
      {"appledouble holding only Finder information", nullptr, AppleDoubleFile(Info(3), ""), 50, "absent"},
      {"appledouble with a fork", nullptr, AppleDoubleFile(Info(3), "fork"), 50,
       AppleDoubleFile(std::string(32, '\0'), "fork")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = dir / row.what;
    tw::test::WriteFile(path, "x");
    if (row.attribute != nullptr)
      SetAttr(path, row.attribute, row.before);
    else
      SetDouble(path, row.before);
    FSRef ref = RefOf(path);
    FSCatalogInfo zeros{};
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &zeros), noErr);
    EXPECT_EQ(row.attribute != nullptr ? Attr(path, row.attribute) : Double(path), row.after);
    OSErr err;
    EXPECT_EQ(ReadLabel(path, &err), 0);
    EXPECT_EQ(err, noErr);
  }
}

// A damaged form of any kind: reads, writes and the write probe answer
// ioErr, and the bytes stay as they were, even beside a good form.
TEST(FinderInfoForms, DamagedFormIsReportedAndNeverRewritten) {
  ScratchDir dir;
  std::string twoInfos = SambaNetatalkBlob();
  twoInfos.replace(26, 12, Hex("00000009000000aa00000020"));  // the comment entry becomes a second entry 9
  std::string shortEntry = AppleDoubleFile(Info(3), "fork");
  shortEntry.replace(26 + 8, 4, Hex("00000010"));  // entry 9 of 16 bytes
  std::string overTable = AppleDoubleFile(Info(3), "fork");
  overTable.replace(26 + 4, 4, Hex("00000031"));  // entry 9 at 49: its first byte is the table's last
  std::string badVersion = SambaStreamBlob();
  badVersion[6] = 2;
  struct Row {
    const char* what;
    const char* attribute;  // nullptr: "._NAME"
    std::string bytes;
  } rows[] = {
      {"netatalk not AppleDouble", kNetatalk, std::string(402, 'x')},
      {"netatalk with two Finder entries", kNetatalk, twoInfos},
      {"netatalk cut short", kNetatalk, SambaNetatalkBlob().substr(0, 200)},
      {"stream of 59 bytes", kStream, SambaStreamBlob().substr(0, 59)},
      {"stream with a bad version", kStream, badVersion},
      {"stream of 61 bytes ending in 1", kStream, SambaStreamBlob().substr(0, 60) + "\x01"},
      {"appledouble not AppleDouble", nullptr, "just some text"},
      {"appledouble with a short Finder entry", nullptr, shortEntry},
      {"appledouble with its Finder entry over the table", nullptr, overTable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = dir / row.what;
    tw::test::WriteFile(path, "x");
    if (row.attribute != nullptr)
      SetAttr(path, row.attribute, row.bytes);
    else
      SetDouble(path, row.bytes);
    SetAttr(path, kFinderInfo, Info(5));  // a good form too: the write must still not happen
    FSRef ref = RefOf(path);
    FSCatalogInfo info{};
    info.finderInfo[9] = 2;
    EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), ioErr);
    EXPECT_EQ(FSCanSetCatalogInfo(&ref, kFSCatInfoFinderInfo), ioErr);
    UInt32 forms = 0;
    EXPECT_EQ(FSGetFinderInfoForms(&ref, &forms), ioErr);
    EXPECT_EQ(row.attribute != nullptr ? Attr(path, row.attribute) : Double(path), row.bytes);
    EXPECT_EQ(Attr(path, kFinderInfo), Info(5));
    // A damaged attribute form comes before the macOS one; "._NAME" after it.
    OSErr err;
    ReadLabel(path, &err);
    EXPECT_EQ(err, row.attribute != nullptr ? ioErr : noErr);
  }
}

// "._NAME" that holds only a resource fork is no Finder information form:
// the item gets the default form, and the file is left alone.
TEST(FinderInfoForms, AppleDoubleWithoutFinderEntryIsNoForm) {
  ScratchDir dir;
  const std::string path = dir / "f";
  tw::test::WriteFile(path, "x");
  std::string forkOnly = Hex("00051607000200004d6163204f53205820202020202020200001") + Hex("000000020000002600000004") +
                         "fork";
  SetDouble(path, forkOnly);
  EXPECT_EQ(Forms(path), 0u);
  ASSERT_EQ(WriteLabel(path, 2), noErr);
  EXPECT_EQ(Double(path), forkOnly);
  EXPECT_EQ(Attr(path, kFinderInfo).substr(8, 2), std::string("\0\x04", 2));
}

// An item without any form gets the default form the policy names for its
// folder: a new blob of that form, laid out as its owner lays one out.
TEST(FinderInfoForms, ItemWithoutFormGetsTheDefaultForm) {
  ScratchDir dir;
  struct Row {
    files::FinderInfoForm form;
    const char* attribute;  // nullptr: "._NAME"
    size_t size;
    size_t at;
    UInt32 bit;
  } rows[] = {
      {files::FinderInfoForm::kFinderInfo, kFinderInfo, 32, 0, kFinderInfoFormFinderInfo},
      {files::FinderInfoForm::kNetatalk, kNetatalk, 402, 0x7A, kFinderInfoFormNetatalk},
      {files::FinderInfoForm::kStream, kStream, 61, 16, kFinderInfoFormStream},
      {files::FinderInfoForm::kAppleDouble, nullptr, 82, 50, kFinderInfoFormAppleDouble},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(files::FinderInfoFormName(row.form));
    files::FinderInfoPolicy policy;
    policy.defaultForms = {{dir.path(), row.form}};
    files::SetFinderInfoPolicy(policy);
    const std::string path = dir / files::FinderInfoFormName(row.form);
    tw::test::WriteFile(path, "x");
    FSRef ref = RefOf(path);
    EXPECT_EQ(FSCanSetCatalogInfo(&ref, kFSCatInfoFinderInfo), noErr);
    ASSERT_EQ(WriteLabel(path, 3), noErr);
    const std::string blob = row.attribute != nullptr ? Attr(path, row.attribute) : Double(path);
    ASSERT_EQ(blob.size(), row.size);
    EXPECT_EQ(blob.substr(row.at, 32), std::string(9, '\0') + "\x06" + std::string(22, '\0'));
    EXPECT_EQ(Forms(path), row.bit);
    if (row.form != files::FinderInfoForm::kFinderInfo) {
      EXPECT_EQ(Attr(path, kFinderInfo), "absent");
    }
  }
  files::SetFinderInfoPolicy(files::FinderInfoPolicy{});
}

// A name of 254 or 255 bytes can have no "._NAME" (two bytes more than a
// name may hold): it is read, labelled and cleared through the attribute
// forms, even where the policy would make "._NAME" for a shorter name.
TEST(FinderInfoForms, NamesTooLongForAppleDoubleUseTheAttribute) {
  ScratchDir dir;
  const struct {
    size_t length;
    bool appleDoublePolicy;
    UInt32 bit;
  } rows[] = {
      {253, true, kFinderInfoFormAppleDouble}, {254, true, kFinderInfoFormFinderInfo},
      {255, true, kFinderInfoFormFinderInfo},  {254, false, kFinderInfoFormFinderInfo},
      {255, false, kFinderInfoFormFinderInfo},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.length) + (row.appleDoublePolicy ? " with the AppleDouble policy" : ""));
    files::FinderInfoPolicy policy;
    if (row.appleDoublePolicy) policy.defaultForms = {{dir.path(), files::FinderInfoForm::kAppleDouble}};
    files::SetFinderInfoPolicy(policy);
    const std::string path = dir / (std::string(1, row.appleDoublePolicy ? 'p' : 'n') + std::string(row.length - 1, 'x'));
    tw::test::WriteFile(path, "x");
    OSErr err = paramErr;
    EXPECT_EQ(ReadLabel(path, &err), 0);
    EXPECT_EQ(err, noErr);
    EXPECT_EQ(Forms(path), 0u);
    FSRef ref = RefOf(path);
    EXPECT_EQ(FSCanSetCatalogInfo(&ref, kFSCatInfoFinderInfo), noErr);
    ASSERT_EQ(WriteLabel(path, 6), noErr);
    EXPECT_EQ(ReadLabel(path, &err), 6);
    EXPECT_EQ(Forms(path), row.bit);
    ASSERT_EQ(WriteLabel(path, 0), noErr);
    EXPECT_EQ(ReadLabel(path, &err), 0);
    EXPECT_EQ(err, noErr);
  }
  files::SetFinderInfoPolicy(files::FinderInfoPolicy{});
}

// The write probe for "._NAME" asks about the folder it is replaced in.
TEST(FinderInfoForms, CanSetAppleDoubleAsksTheFolder) {
  ScratchDir dir;
  const std::string path = dir / "f";
  tw::test::WriteFile(path, "x");
  SetDouble(path, AppleDoubleFile(Info(1), ""));
  FSRef ref = RefOf(path);
  EXPECT_EQ(FSCanSetCatalogInfo(&ref, kFSCatInfoFinderInfo), noErr);
  const unsigned long before = sys::CallCount(sys::Call::Faccessat);
  sys::FailCall(sys::Call::Faccessat, EACCES);
  EXPECT_EQ(FSCanSetCatalogInfo(&ref, kFSCatInfoFinderInfo), afpAccessDenied);
  sys::ClearFaults();
  EXPECT_EQ(sys::CallCount(sys::Call::Faccessat) - before, 1u);
  sys::FailCall(sys::Call::Statvfs, EROFS);
  EXPECT_EQ(FSCanSetCatalogInfo(&ref, kFSCatInfoFinderInfo), wPrErr);
  sys::ClearFaults();
  EXPECT_EQ(Double(path), AppleDoubleFile(Info(1), ""));
}

namespace {

// The strings of a binary property-list array, read with libplist itself.
std::vector<std::string> MacTagsOf(const std::string& path) {
  const std::string bytes = Attr(path, "user.com.apple.metadata:_kMDItemUserTags");
  if (bytes == "absent") return {"absent"};
  std::vector<std::string> out;
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (root == nullptr) return {"<not a binary plist>"};
  for (uint32_t i = 0; i < plist_array_get_size(root); ++i) {
    char* s = nullptr;
    plist_get_string_val(plist_array_get_item(root, i), &s);
    out.emplace_back(s != nullptr ? s : "<not a string>");
    free(s);
  }
  plist_free(root);
  return out;
}

}  // namespace

// The policy a program hands down decides which tag lists a label write
// makes, the names they take, and the form an item without Finder
// information gets; nothing else is asked.
TEST(FinderInfoPolicy, HandedDownPolicyDecidesTagsNamesAndForm) {
  using Tags = std::vector<std::string>;
  using FormTable = std::vector<std::pair<std::string, files::FinderInfoForm>>;
  const std::string kOwnTree = "<tree>";  // stands for the row's folder
  struct Row {
    const char* what;
    bool mac, xdg;
    const char* name6;  // label 6's name, "" for the system's
    FormTable forms;
    Tags macTags;
    const char* xdgTags;
    UInt32 form;
  } rows[] = {
      {"nothing set", false, false, "", {}, {"absent"}, "absent", kFinderInfoFormFinderInfo},
      {"macOS list on", true, false, "", {}, {"Red\n6"}, "absent", kFinderInfoFormFinderInfo},
      {"xdg list on", false, true, "", {}, {"absent"}, "Red", kFinderInfoFormFinderInfo},
      {"both on, own name", true, true, "Rot", {}, {"Rot\n6"}, "Rot", kFinderInfoFormFinderInfo},
      {"form for the tree", false, false, "", {{kOwnTree, files::FinderInfoForm::kNetatalk}}, {"absent"}, "absent",
       kFinderInfoFormNetatalk},
      {"deepest folder wins, trailing slash ignored",
       false,
       false,
       "",
       {{"/", files::FinderInfoForm::kAppleDouble}, {kOwnTree + "/", files::FinderInfoForm::kStream}},
       {"absent"},
       "absent",
       kFinderInfoFormStream},
      {"a folder whose name only begins the same", false, false, "",
       {{kOwnTree + "-other", files::FinderInfoForm::kNetatalk}}, {"absent"}, "absent", kFinderInfoFormFinderInfo},
      {"a relative folder is left out", false, false, "", {{"tmp", files::FinderInfoForm::kNetatalk}}, {"absent"},
       "absent", kFinderInfoFormFinderInfo},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    files::FinderInfoPolicy policy;
    policy.macTags = row.mac;
    policy.xdgTags = row.xdg;
    policy.labelNames[6] = row.name6;
    for (auto [folder, form] : row.forms) {
      if (folder.compare(0, kOwnTree.size(), kOwnTree) == 0) folder = dir.path() + folder.substr(kOwnTree.size());
      policy.defaultForms.emplace_back(folder, form);
    }
    files::SetFinderInfoPolicy(policy);
    const std::string path = dir / "f";
    tw::test::WriteFile(path, "x");
    ASSERT_EQ(WriteLabel(path, 6), noErr);
    EXPECT_EQ(MacTagsOf(path), row.macTags);
    EXPECT_EQ(Attr(path, "user.xdg.tags"), row.xdgTags);
    EXPECT_EQ(Forms(path), row.form);
    OSErr err = noErr;
    EXPECT_EQ(ReadLabel(path, &err), 6);
    EXPECT_EQ(err, noErr);
  }
  files::SetFinderInfoPolicy(files::FinderInfoPolicy{});
}

// The label database's names replace the policy's names, and only them.
TEST(FinderInfoPolicy, LabelNamesHandedDownLaterKeepTheSwitches) {
  ScratchDir dir;
  files::FinderInfoPolicy policy;
  policy.xdgTags = true;
  files::SetFinderInfoPolicy(policy);
  std::array<std::string, 8> names;
  names[6] = "Rouge";
  files::SetLabelTagNames(names);
  const std::string path = dir / "f";
  tw::test::WriteFile(path, "x");
  ASSERT_EQ(WriteLabel(path, 6), noErr);
  EXPECT_EQ(Attr(path, "user.xdg.tags"), "Rouge");
  ASSERT_EQ(WriteLabel(path, 2), noErr);
  EXPECT_EQ(Attr(path, "user.xdg.tags"), "Green");  // no name handed down for 2: the system's
  files::SetFinderInfoPolicy(files::FinderInfoPolicy{});
}
