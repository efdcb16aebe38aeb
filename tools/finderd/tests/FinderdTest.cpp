// finderd against the requests clients send it: a finderd started in a
// private environment, talked to over Apple events like any client.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/RuntimeDir.h"
#include "platform/processes/tests/ProcessDouble.h"
#include "testing/FinderdTestSupport.h"
#include "tools/finderd/FinderdProtocol.h"

namespace {

using finderd_test::AliasDescOfPath;
using finderd_test::Desc;
using finderd_test::PathOfAliasDesc;
using finderd_test::Print;
using finderd_test::ReplyError;
using finderd_test::RunningFinder;
using finderd_test::SendToFinder;

// Ordinals are four-character codes in the host's byte order, as
// AECreateDesc(typeAbsoluteOrdinal, &code, 4) makes them.
const DescType kAll = kAEAll;

// The direct object that names the application's 'sele' property with a null container. A 'getd'
// request uses it as its whole format, and a 'setd' request appends ",data:@" to it.
const char kSelection[] = "'----':obj {form:prop,want:type(prop),seld:type(sele),from:null()}";

// The HFS path the Finder names an item by.
std::string HFS(const std::string& path, bool folder) {
  // The volume name goes in front before the slashes are swapped, so the path's leading slash
  // becomes the colon after the volume. For example, "/w/Folder" becomes "Macintosh HD:w:Folder",
  // and with folder set it ends in a colon: "Macintosh HD:w:Folder:".
  std::string hfs = "Macintosh HD" + path;
  std::replace(hfs.begin(), hfs.end(), '/', ':');
  return folder ? hfs + ":" : hfs;
}

// What an item specifier says: its class, key form, container type and name.
struct Spec {
  // Every field starts at 0, so a key that the record lacks or that fails to read stays 0 and
  // makes the comparison that uses it fail.
  DescType want = 0;
  DescType form = 0;
  DescType from = 0;
  DescType nameType = 0;
  std::string name;
};

// Each key is read on a best-effort basis and errors are ignored, so a specifier that cannot be
// coerced to a record yields an all-zero Spec with an empty name.
Spec ReadSpec(const AEDesc* spec) {
  Spec s;
  Desc record;
  if (AECoerceDesc(spec, typeAERecord, &record) != noErr) return s;
  DescType type;
  Size size;
  // Reads at most four bytes, the size of a class code, straight into want; the form is read the
  // same way into form on the next line.
  AEGetKeyPtr(record.get(), keyAEDesiredClass, typeType, &type, &s.want, 4, &size);
  AEGetKeyPtr(record.get(), keyAEKeyForm, typeEnumerated, &type, &s.form, 4, &size);
  // AESizeOfKeyDesc reports the stored type of the key, not its size. For a top-level specifier
  // the container's type is typeNull, and nameType records whether the name was held as 'utxt' or
  // as 'TEXT'.
  AESizeOfKeyDesc(record.get(), keyAEContainer, &s.from, &size);
  AESizeOfKeyDesc(record.get(), keyAEKeyData, &s.nameType, &size);
  Desc name;
  // The key data is coerced to UTF-8 here, so the name compares as a std::string whatever text
  // type held it.
  if (AEGetKeyDesc(record.get(), keyAEKeyData, typeUTF8Text, &name) == noErr) {
    s.name.resize(size_t(AEGetDescDataSize(name.get())));
    AEGetDescData(name.get(), s.name.data(), Size(s.name.size()));
  }
  return s;
}

// The Finder's specifier of a path, made as a client would from a URL: class
// by kind, HFS path as the name, a folder's ending in a colon.
OSErr ClientSpecifier(const std::string& path, bool folder, DescType textType, AEDesc* spec) {
  // The UTF-8 HFS path is coerced into textType, which lets callers test both 'utxt' and 'TEXT'
  // names.
  std::string hfs = HFS(path, folder);
  AEDesc key = {typeNull, nullptr};
  OSErr err = AECoercePtr(typeUTF8Text, hfs.data(), Size(hfs.size()), textType, &key);
  if (err != noErr) return err;
  // The null container makes this a top-level specifier. Passing true asks CreateObjSpecifier to
  // dispose of key, so key is not disposed here.
  return CreateObjSpecifier(folder ? cFolder : cFile, nullptr, formName, &key, true, spec);
}

// The resident size a Finder under attack by a peer of the same user
// stays under (docs/platform.md).
constexpr long kResidentBudgetKiB = 128 * 1024;

// A connection to the Finder's socket made by hand, that sends whatever it is
// given; -1 when it cannot connect.
int ConnectRaw(pid_t finder) {
  // The Finder's socket is named by its pid inside the runtime subfolder "ae".
  std::string dir;
  if (macplatform::RuntimeSubdir("ae", &dir) != noErr) return -1;
  const std::string path = dir + "/" + std::to_string(finder);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, so a path exactly as long as the buffer is
  // refused.
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Neither sends nor reads wait long: a test never hangs on the Finder.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // If socket() itself failed, fd is -1: the connect branch was skipped and the setsockopt calls
  // fail on it, so -1 still comes back.
  return fd;
}

// A frame as the wire carries it (magic, kind, request number, sender,
// payload length, then the flattened event): kind 2 wants a reply.
std::string FrameOf(const AEDesc* event, UInt32 request) {
  // The payload buffer is sized from AESizeOfFlattenedDesc and filled by AEFlattenDesc. An empty
  // string signals failure, and callers check for it before sending.
  std::string payload(size_t(AESizeOfFlattenedDesc(event)), '\0');
  Size actual = 0;
  if (AEFlattenDesc(event, payload.data(), Size(payload.size()), &actual) != noErr) return "";
  // The five header words are written in host byte order: magic, kind 2 (wants a reply), the
  // caller's request number, sender 0, and the payload length.
  const UInt32 header[5] = {'AEfr', 2, request, 0, UInt32(payload.size())};
  return std::string(reinterpret_cast<const char*>(header), sizeof header) + payload;
}

// What came back on a raw connection: a reply (its 'errn' in *errn), the
// end of the connection, or nothing yet.
enum class Answer { kReply, kClosed, kNothing };
// MSG_WAITALL combined with ConnectRaw's five-second receive timeout makes each recv wait at most
// that long. A timeout or a short header gives kNothing, and an orderly close (n == 0) gives
// kClosed.
Answer ReadAnswer(int fd, SInt32* errn) {
  UInt32 header[5];
  const ssize_t n = ::recv(fd, header, sizeof header, MSG_WAITALL);
  // Any recv error other than a timeout, such as a reset connection, counts as the connection's
  // end.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return Answer::kClosed;
  if (n != ssize_t(sizeof header)) return Answer::kNothing;
  // header[4] is the payload-length word of the frame header.
  std::string payload(header[4], '\0');
  // A payload that arrives short after a full header is treated as the end of the connection, not
  // as a partial reply.
  if (::recv(fd, payload.data(), payload.size(), MSG_WAITALL) != ssize_t(payload.size())) return Answer::kClosed;
  Desc reply;
  *errn = 0;
  // *errn is zeroed first, so a payload that does not unflatten still counts as a reply with error
  // 0.
  if (AEUnflattenDescFromBytes(payload.data(), Size(payload.size()), &reply) == noErr) *errn = ReplyError(reply.get());
  return Answer::kReply;
}

// Each test gets a private environment containing a work folder with "Folder" and the files a, b
// and c, plus a Finder already started and checked to be running.
class Finderd : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = env_.root() + "/work";
    std::filesystem::create_directories(work_ + "/Folder");
    // Each file holds its own name as its contents.
    for (const char* name : {"a", "b", "c"}) tw::test::WriteFile(work_ + "/" + name, name);
    finder_ = std::make_unique<RunningFinder>();
    ASSERT_TRUE(finder_->ok()) << finder_->child().Stderr();
  }
  void TearDown() override {
    // finder_ is null only when SetUp stopped before creating it, and then there is nothing to
    // quit or check.
    if (!finder_) return;
    // Quit is sent only to a Finder that is still running; QuitRepliesThenExitsZero has already
    // made it exit.
    if (finder_->child().running()) {
      EXPECT_EQ(finder_->Quit(), 0);
    }
    // Anything the Finder wrote to standard error during the test fails it.
    EXPECT_EQ(finder_->child().Stderr(), "");
  }

  const ProcessSerialNumber& psn() { return finder_->psn(); }

  // 'setd' of the selection to `data`; the handler's error.
  SInt32 Select(const AEDesc* data) {
    // Returns the transport error if the send failed, otherwise the reply's error number, where 0
    // means the selection was set.
    Desc reply;
    OSErr err = SendToFinder(psn(), kAECoreSuite, kAESetData, &reply, "'----':obj {form:prop,want:type(prop),"
                             "seld:type(sele),from:null()},data:@", data);
    return err != noErr ? err : ReplyError(reply.get());
  }
  // Builds a list with one alias per path; index 0 appends, so the list keeps the order given. A
  // path whose alias cannot be made returns fnfErr without sending anything.
  SInt32 SelectPaths(const std::vector<std::string>& paths) {
    Desc list;
    AECreateList(nullptr, 0, false, &list);
    for (const std::string& p : paths) {
      Desc alias;
      if (AliasDescOfPath(p, &alias) != noErr) return fnfErr;
      AEPutDesc(&list, 0, alias.get());
    }
    return Select(list.get());
  }
  // The selection as the list of specifiers the Finder answers.
  SInt32 GetSelection(AEDesc* list) {
    // The request names 'alis' as its rtyp, yet the selection test expects each element of the
    // answered list to be an object specifier.
    Desc reply;
    OSErr err = SendToFinder(psn(), kAECoreSuite, kAEGetData, &reply,
                             "'----':obj {form:prop,want:type(prop),seld:type(sele),from:null()},rtyp:type(alis)");
    if (err != noErr) return err;
    if (SInt32 e = ReplyError(reply.get())) return e;
    return AEGetParamDesc(reply.get(), keyDirectObject, typeAEList, list);
  }
  // The paths of the selection, each through its own 'getd' with 'rtyp'
  // 'alis', as the agent reads it.
  std::vector<std::string> SelectedPaths() {
    // A failed 'getd' gives the single entry "<no selection>". An item whose alias lookup fails
    // gives "error N"; for a deleted item that is "error -43", which is fnfErr.
    std::vector<std::string> paths;
    Desc list;
    if (GetSelection(&list) != noErr) return {"<no selection>"};
    long count = 0;
    AECountItems(list.get(), &count);
    for (long i = 1; i <= count; ++i) {
      Desc spec, alias;
      AEKeyword key;
      AEGetNthDesc(list.get(), i, typeWildCard, &key, &spec);
      SInt32 err = AliasOf(spec.get(), &alias);
      paths.push_back(err == noErr ? PathOfAliasDesc(alias.get()) : "error " + std::to_string(err));
    }
    return paths;
  }
  SInt32 AliasOf(const AEDesc* spec, AEDesc* alias) {
    // Returns the transport error first, then the reply's error, then the result of fetching the
    // alias parameter.
    Desc reply;
    OSErr err = SendToFinder(psn(), kAECoreSuite, kAEGetData, &reply, "'----':@,rtyp:type(alis)", spec);
    if (err != noErr) return err;
    if (SInt32 e = ReplyError(reply.get())) return e;
    return AEGetParamDesc(reply.get(), keyDirectObject, typeAlias, alias);
  }

  // Members are destroyed in reverse order of declaration, so finder_ goes before env_ and the
  // Finder is gone before its private environment is torn down.
  tw::test::PrivateEnvironment env_;
  std::string work_;
  std::unique_ptr<RunningFinder> finder_;
};

TEST_F(Finderd, SelectionKeepsItsOrderAndNamesItemsByHFSPath) {
  const std::string a = work_ + "/a", c = work_ + "/c", folder = work_ + "/Folder";
  // The paths are given out of order, folder included, to show that the selection keeps the order
  // it was set in rather than sorting it.
  ASSERT_EQ(SelectPaths({c, folder, a}), 0);

  Desc list;
  ASSERT_EQ(GetSelection(&list), 0);
  long count = 0;
  ASSERT_EQ(AECountItems(list.get(), &count), noErr);
  ASSERT_EQ(count, 3);
  const struct {
    std::string path;
    bool folder;
  } expected[] = {{c, false}, {folder, true}, {a, false}};
  for (long i = 1; i <= count; ++i) {
    Desc spec;
    AEKeyword key;
    ASSERT_EQ(AEGetNthDesc(list.get(), i, typeWildCard, &key, &spec), noErr);
    EXPECT_EQ(spec.type(), typeObjectSpecifier);
    Spec s = ReadSpec(spec.get());
    const auto& e = expected[i - 1];
    EXPECT_EQ(s.want, e.folder ? DescType(cFolder) : DescType(cFile)) << Print(spec.get());
    EXPECT_EQ(s.form, DescType(formName));
    // typeNull as the container means each specifier is top-level, named only by its full HFS
    // path.
    EXPECT_EQ(s.from, DescType(typeNull));
    // The names are held as 'utxt', the type ReadSpec sees before its UTF-8 coercion.
    EXPECT_EQ(s.nameType, DescType(typeUnicodeText));
    EXPECT_EQ(s.name, HFS(e.path, e.folder));
  }
  // Round trip: each specifier turns back into the path it was selected by.
  EXPECT_EQ(SelectedPaths(), (std::vector<std::string>{c, folder, a}));

  // Named twice or more: kept once, at its first place.
  const struct {
    std::vector<std::string> named;
    std::vector<std::string> selected;
  } dedup[] = {
      {{a, c, a}, {a, c}},
      {{c, c, c}, {c}},
      {{folder, a, c, a, folder, c}, {folder, a, c}},
      {{a, folder, c, folder}, {a, folder, c}},
  };
  // Duplicates are dropped and each item keeps its first place. For example, {folder, a, c, a,
  // folder, c} gives folder at 1, a at 2 and c at 3, and the later repeats are skipped.
  for (const auto& row : dedup) {
    SCOPED_TRACE(row.named.size());
    ASSERT_EQ(SelectPaths(row.named), 0);
    EXPECT_EQ(SelectedPaths(), row.selected);
  }

  // A hard link is another path of the same item: the item is listed at
  // each path it was named by.
  const std::string aLink = work_ + "/a-link";
  // A hard link shares the file's identity but not its path, and duplicates are detected by path.
  // So {a, aLink, c, a, aLink} gives three entries: a, aLink, c.
  ASSERT_EQ(::link(a.c_str(), aLink.c_str()), 0);
  ASSERT_EQ(SelectPaths({a, aLink, c, a, aLink}), 0);
  Desc linked;
  ASSERT_EQ(GetSelection(&linked), 0);
  ASSERT_EQ(AECountItems(linked.get(), &count), noErr);
  ASSERT_EQ(count, 3);
  const std::string linkedNames[] = {a, aLink, c};
  for (long i = 1; i <= count; ++i) {
    Desc spec;
    AEKeyword key;
    ASSERT_EQ(AEGetNthDesc(linked.get(), i, typeWildCard, &key, &spec), noErr);
    EXPECT_EQ(ReadSpec(spec.get()).name, HFS(linkedNames[i - 1], false));
  }

  // An empty list clears the selection; an empty selection is an empty list.
  Desc empty;
  // An empty list is a valid 'data' and must not be refused as a missing one.
  ASSERT_EQ(AECreateList(nullptr, 0, false, &empty), noErr);
  ASSERT_EQ(Select(empty.get()), 0);
  Desc none;
  ASSERT_EQ(GetSelection(&none), 0);
  ASSERT_EQ(AECountItems(none.get(), &count), noErr);
  EXPECT_EQ(count, 0);
}

// Each row replaces the previous selection, so every row's expectation stands on its own.
TEST_F(Finderd, SetSelectionTakesEveryKindOfItemReference) {
  const std::string a = work_ + "/a", b = work_ + "/b", folder = work_ + "/Folder";
  struct Row {
    const char* what;
    std::function<OSErr(AEDesc*)> make;  // the 'data' of the request
    std::vector<std::string> selected;
  };
  // A maker that fails stops the later makers and puts, and the first error is what the list maker
  // returns.
  auto listOf = [](std::vector<std::function<OSErr(AEDesc*)>> makers) {
    return [makers](AEDesc* list) {
      OSErr err = AECreateList(nullptr, 0, false, list);
      for (auto& make : makers) {
        Desc one;
        if (err == noErr) err = make(&one);
        if (err == noErr) err = AEPutDesc(list, 0, one.get());
      }
      return err;
    };
  };
  auto alias = [](std::string p) { return [p](AEDesc* d) { return AliasDescOfPath(p, d); }; };
  auto url = [](std::string p) {
    return [p](AEDesc* d) {
      std::string u = "file://" + p;
      return AECreateDesc(typeFileURL, u.data(), Size(u.size()), d);
    };
  };
  // The maker is captured by value because it runs later, in the loop below, after spec has
  // returned.
  auto spec = [](std::string p, bool folder, DescType text) {
    return [=](AEDesc* d) { return ClientSpecifier(p, folder, text, d); };
  };
  // The alias moves from the Desc into k and the Desc is emptied, because CreateObjSpecifier,
  // asked with true, disposes of k.
  auto aliasSpec = [](std::string p, DescType cls) {
    return [=](AEDesc* d) {
      Desc key;
      OSErr err = AliasDescOfPath(p, &key);
      if (err != noErr) return err;
      AEDesc k = key.d;
      key.d = {typeNull, nullptr};
      return CreateObjSpecifier(cls, nullptr, formAlias, &k, true, d);
    };
  };
  // "file URLs" shows that a folder URL ending in "/" is reported by the folder's path without the
  // slash.
  const Row rows[] = {
      {"aliases", listOf({alias(b), alias(folder), alias(a)}), {b, folder, a}},
      {"file URLs", listOf({url(a), url(folder + "/")}), {a, folder}},
      {"specifiers with utxt names", listOf({spec(folder, true, typeUnicodeText), spec(b, false, typeUnicodeText)}),
       {folder, b}},
      {"specifiers with TEXT names", listOf({spec(a, false, typeChar)}), {a}},
      {"alias-form specifiers", listOf({aliasSpec(folder, cFolder), aliasSpec(a, cFile)}), {folder, a}},
      {"one alias, not in a list", alias(b), {b}},
      {"one specifier, not in a list", spec(folder, true, typeUnicodeText), {folder}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Desc data;
    ASSERT_EQ(row.make(&data), noErr);
    EXPECT_EQ(Select(data.get()), 0) << Print(data.get());
    EXPECT_EQ(SelectedPaths(), row.selected);
  }
}

// The selection is first set to {a}. Each row must fail and leave it exactly so.
TEST_F(Finderd, RefusedSetSelectionLeavesItAsItWas) {
  const std::string a = work_ + "/a", gone = work_ + "/gone";
  // The alias is made while "gone" exists, and the file is removed afterwards, so the alias
  // resolves to nothing.
  tw::test::WriteFile(gone, "x");
  Desc goneAlias;
  ASSERT_EQ(AliasDescOfPath(gone, &goneAlias), noErr);
  ASSERT_EQ(::unlink(gone.c_str()), 0);
  ASSERT_EQ(SelectPaths({a}), 0);

  struct Row {
    const char* what;
    const char* format;
    const AEDesc* arg;
    SInt32 error;
  };
  Desc aliasOfA, both, nested, inner, number, fsref, badAlias, wrongClass, missingUrl;
  ASSERT_EQ(AliasDescOfPath(a, &aliasOfA), noErr);
  ASSERT_EQ(AECreateList(nullptr, 0, false, &both), noErr);
  AEPutDesc(&both, 0, aliasOfA.get());
  AEPutDesc(&both, 0, goneAlias.get());
  ASSERT_EQ(AECreateList(nullptr, 0, false, &inner), noErr);
  AEPutDesc(&inner, 0, aliasOfA.get());
  ASSERT_EQ(AECreateList(nullptr, 0, false, &nested), noErr);
  AEPutDesc(&nested, 0, inner.get());
  // A plain number is not an item reference of any kind.
  SInt32 five = 5;
  ASSERT_EQ(AECreateDesc(typeSInt32, &five, sizeof five, &number), noErr);
  // An FSRef names an item in the process that made it only.
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(a.c_str()), &ref, nullptr), noErr);
  ASSERT_EQ(AECreateDesc(typeFSRef, &ref, sizeof ref, &fsref), noErr);
  // Twelve bytes typed as an alias but holding text, so the Finder cannot read them as one.
  ASSERT_EQ(AECreateDesc(typeAlias, "not an alias", 12, &badAlias), noErr);
  // A file named as a folder: class cFolder and an HFS name ending in a colon, though a is a file.
  ASSERT_EQ(ClientSpecifier(a, /*folder=*/true, typeUnicodeText, &wrongClass), noErr);
  ASSERT_EQ(AECreateDesc(typeFileURL, "file:///no/such/item", 20, &missingUrl), noErr);

  // The prefix ends in a comma so that "data:@" can follow it directly.
  const std::string setd = "'----':obj {form:prop,want:type(prop),seld:type(sele),from:null()},";
  // An error of 0 in a row means any non-zero error is accepted, since only a failure is required
  // for the other process's FSRef.
  const Row rows[] = {
      {"a deleted item", "data:@", goneAlias.get(), fnfErr},
      {"a list with a deleted item", "data:@", both.get(), fnfErr},
      {"a file URL of nothing", "data:@", missingUrl.get(), fnfErr},
      {"a list in the list", "data:@", nested.get(), errAEWrongDataType},
      {"a number", "data:@", number.get(), errAEWrongDataType},
      {"another process's FSRef", "data:@", fsref.get(), 0},
      {"a malformed alias", "data:@", badAlias.get(), errAECoercionFail},
      {"a file named as a folder", "data:@", wrongClass.get(), errAENoSuchObject},
      {"no data", "", nullptr, errAEDescNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Desc reply;
    std::string format = setd + row.format;
    // The "no data" row has an empty format, so the prefix's trailing comma is removed and the
    // request carries only the direct object.
    if (!row.format[0]) format.pop_back();
    ASSERT_EQ(SendToFinder(psn(), kAECoreSuite, kAESetData, &reply, format.c_str(), row.arg), noErr);
    if (row.error != 0)
      EXPECT_EQ(ReplyError(reply.get()), row.error);
    else
      EXPECT_NE(ReplyError(reply.get()), 0);
    // After each refusal the selection is still {a}, so a partly valid list such as {a, gone} is
    // not applied in part.
    EXPECT_EQ(SelectedPaths(), (std::vector<std::string>{a}));
  }
}

// A symbolic link whose target is missing is an item of its folder by its
// own name: it has a kind (as GIO names it), but no verb acts on it, since
// the File Manager follows a final link and finds nothing.
TEST_F(Finderd, ALinkThatLeadsNowhereHasAKindAndNothingElse) {
  // The link's relative target "gone" is resolved inside Folder, where nothing has that name.
  const std::string link = work_ + "/Folder/dangling";
  ASSERT_EQ(::symlink("gone", link.c_str()), 0);
  Desc asFile, asFolder;
  ASSERT_EQ(ClientSpecifier(link, /*folder=*/false, typeUnicodeText, &asFile), noErr);
  ASSERT_EQ(ClientSpecifier(link, /*folder=*/true, typeUnicodeText, &asFolder), noErr);
  // The baseline selection, which the "selecting it" row must leave unchanged.
  ASSERT_EQ(SelectPaths({work_ + "/a"}), 0);
  // Each row completes this prefix with a property code and ",from:@" so that it applies to the
  // link.
  const std::string property = "'----':obj {form:prop,want:type(prop),seld:type(";
  const struct {
    const char* what;
    AEEventClass cls;
    AEEventID id;
    std::string format;
    const AEDesc* arg;
    SInt32 error;
  } rows[] = {
      {"its kind", kAECoreSuite, kAEGetData, property + "kind),from:@},rtyp:type(utf8)", asFile.get(), 0},
      {"its kind, named as a folder", kAECoreSuite, kAEGetData, property + "kind),from:@}", asFolder.get(),
       errAENoSuchObject},
      {"its information window", kCoreEventClass, kAEOpenDocuments, property + "iwnd),from:@}", asFile.get(), 0},
      {"its comment", kAECoreSuite, kAEGetData, property + "comt),from:@}", asFile.get(), errAENoSuchObject},
      {"its icon position", kAECoreSuite, kAEGetData, property + "posn),from:@}", asFile.get(), fnfErr},
      {"its alias", kAECoreSuite, kAEGetData, "'----':@,rtyp:type(alis)", asFile.get(), fnfErr},
      {"its specifier", kAECoreSuite, kAEGetData, "'----':@", asFile.get(), fnfErr},
      {"opening it", kCoreEventClass, kAEOpenDocuments, "'----':@", asFile.get(), fnfErr},
      {"selecting it", kAECoreSuite, kAESetData, std::string(kSelection) + ",data:@", asFile.get(), fnfErr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Desc reply;
    ASSERT_EQ(SendToFinder(psn(), row.cls, row.id, &reply, row.format.c_str(), row.arg), noErr);
    EXPECT_EQ(ReplyError(reply.get()), row.error);
    // Only successful 'getd' rows carry a kind to check. The information-window row also expects
    // 0, but it is an open event, not a 'getd'.
    if (row.error == 0 && row.id == kAEGetData) {
      Desc kind;
      ASSERT_EQ(AEGetParamDesc(reply.get(), keyDirectObject, typeUTF8Text, &kind), noErr);
      EXPECT_GT(AEGetDescDataSize(kind.get()), 0);
    }
  }
  EXPECT_EQ(SelectedPaths(), (std::vector<std::string>{work_ + "/a"}));
}

// The specifiers are obtained while both items exist, and b is deleted afterwards, so the lookup
// happens at use.
TEST_F(Finderd, ItemDeletedAfterSelectionHasNoAlias) {
  const std::string a = work_ + "/a", b = work_ + "/b";
  ASSERT_EQ(SelectPaths({a, b}), 0);
  Desc list;
  ASSERT_EQ(GetSelection(&list), 0);
  ASSERT_EQ(::unlink(b.c_str()), 0);

  Desc specA, specB, aliasA, aliasB;
  AEKeyword key;
  ASSERT_EQ(AEGetNthDesc(list.get(), 1, typeWildCard, &key, &specA), noErr);
  ASSERT_EQ(AEGetNthDesc(list.get(), 2, typeWildCard, &key, &specB), noErr);
  // The deleted item has no alias, while the one still present resolves to its own path.
  EXPECT_EQ(AliasOf(specB.get(), &aliasB), fnfErr);
  ASSERT_EQ(AliasOf(specA.get(), &aliasA), noErr);
  EXPECT_EQ(PathOfAliasDesc(aliasA.get()), a);
  // The selection is kept as it was set: the deleted item is still listed.
  EXPECT_EQ(SelectedPaths(), (std::vector<std::string>{a, "error -43"}));
}

// Another user who may write a folder on a selected item's path swaps the
// item, between select and use, for a link to one of this user's own files
// (or swaps a folder on the way for a link to one of this user's folders).
// The Finder answers for the item that was selected or for none: an item
// whose identity changed is missing, as a deleted one is.
TEST_F(Finderd, SelectedItemSwappedForAnotherIsMissingNotRedirected) {
  // Files of this user that a swapped link could lead to; the last check shows they are untouched.
  const std::string mine = work_ + "/mine";
  std::filesystem::create_directories(mine + "/sub");
  tw::test::WriteFile(mine + "/secret", "mine");
  tw::test::WriteFile(mine + "/sub/item", "mine too");
  struct Row {
    const char* what;
    std::function<void(const std::string& shared)> swap;
  } rows[] = {
      {"the item becomes a link to a file of mine",
       [&](const std::string& shared) {
         // The item is moved aside and a link to this user's secret is put at its path.
         ASSERT_EQ(::rename((shared + "/sub/item").c_str(), (shared + "/moved").c_str()), 0);
         ASSERT_EQ(::symlink((mine + "/secret").c_str(), (shared + "/sub/item").c_str()), 0);
       }},
      {"a folder on the path becomes a link to a folder of mine",
       [&](const std::string& shared) {
         // The item's folder is moved aside and replaced by a link to mine/sub, so the old path
         // now leads to mine/sub/item.
         ASSERT_EQ(::rename((shared + "/sub").c_str(), (shared + "/old").c_str()), 0);
         ASSERT_EQ(::symlink((mine + "/sub").c_str(), (shared + "/sub").c_str()), 0);
       }},
      {"the item is replaced by another file of the same name",
       [&](const std::string& shared) {
         // A different file is renamed over the item, so the path is the same but the file is not
         // the one that was selected.
         tw::test::WriteFile(shared + "/new", "other");
         ASSERT_EQ(::rename((shared + "/new").c_str(), (shared + "/sub/item").c_str()), 0);
       }},
  };
  // n gives each row its own shared0, shared1 and shared2 folders, so one row's swap cannot affect
  // another's.
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string shared = work_ + "/shared" + std::to_string(n++);
    std::filesystem::create_directories(shared + "/sub");
    const std::string item = shared + "/sub/item";
    tw::test::WriteFile(item, "theirs");
    if (::geteuid() == 0) {  // as it would be: the other user's folder
      // Only root can change an owner. Otherwise the folders stay this user's and the swap is
      // tested without the ownership change.
      ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown((shared + "/sub").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(SelectPaths({item, work_ + "/a"}), 0);
    // Before the swap both items resolve to their own paths, so the later errors come from the
    // swap alone.
    ASSERT_EQ(SelectedPaths(), (std::vector<std::string>{item, work_ + "/a"}));
    Desc list;
    ASSERT_EQ(GetSelection(&list), 0);

    row.swap(shared);
    // Each selected item asked for by its specifier, as the agent does.
    EXPECT_EQ(SelectedPaths(), (std::vector<std::string>{"error -43", work_ + "/a"}));
    // By leaf name in its folder, too.
    Desc folder, reply;
    // The folder is named by its HFS path, and "item" inside it by leaf name, so the lookup walks
    // the swapped path afresh.
    ASSERT_EQ(ClientSpecifier(shared + "/sub", true, typeUTF8Text, &folder), noErr);
    ASSERT_EQ(SendToFinder(psn(), kAECoreSuite, kAEGetData, &reply,
                           "'----':obj {form:name,want:type(file),seld:\"item\",from:@},rtyp:type(alis)",
                           folder.get()),
              noErr);
    EXPECT_EQ(ReplyError(reply.get()), fnfErr);
    // The selection still lists the item by the path it was selected at.
    Desc again;
    ASSERT_EQ(GetSelection(&again), 0);
    Desc first;
    AEKeyword key;
    ASSERT_EQ(AEGetNthDesc(again.get(), 1, typeWildCard, &key, &first), noErr);
    // The selection is not rewritten by lookups; its first entry still has the item's original
    // name.
    EXPECT_EQ(ReadSpec(first.get()).name, HFS(item, false));
  }
  EXPECT_EQ(tw::test::ReadFile(mine + "/secret"), "mine");
}

TEST_F(Finderd, DesktopItemsAreListedByName) {
  // The names are chosen so that byte order differs from case-insensitive order: "C" comes before
  // "a".
  for (const char* name : {"b.txt", "C", "a"}) tw::test::WriteFile(env_.desktop() + "/" + name, "x");
  std::filesystem::create_directories(env_.desktop() + "/Projects");
  tw::test::WriteFile(env_.desktop() + "/.hidden", "x");
  ::symlink("/no/such/target", (env_.desktop() + "/dangling").c_str());

  Desc reply;
  // abso(@) takes kAll's four bytes in host order as the absolute ordinal "all" of class 'cobj' in
  // the desktop.
  ASSERT_EQ(SendToFinder(psn(), kAECoreSuite, kAEGetData, &reply,
                         "'----':obj {want:type(cobj),form:indx,seld:abso(@),"
                         "from:obj {form:prop,want:type(prop),seld:type(desk),from:null()}},rtyp:type(alis)",
                         &kAll, Size(sizeof kAll)),
            noErr);
  ASSERT_EQ(ReplyError(reply.get()), 0);
  Desc list;
  ASSERT_EQ(AEGetParamDesc(reply.get(), keyDirectObject, typeAEList, &list), noErr);
  std::vector<std::string> names;
  long count = 0;
  AECountItems(list.get(), &count);
  for (long i = 1; i <= count; ++i) {
    Desc spec;
    AEKeyword key;
    AEGetNthDesc(list.get(), i, typeWildCard, &key, &spec);
    EXPECT_EQ(spec.type(), typeObjectSpecifier);
    names.push_back(ReadSpec(spec.get()).name);
  }
  const std::string d = env_.desktop();
  // The expected result is sorted by byte value and leaves out ".hidden" and the dangling link: C
  // (0x43), Projects (0x50), then a and b.txt.
  EXPECT_EQ(names, (std::vector<std::string>{HFS(d + "/C", false), HFS(d + "/Projects", true), HFS(d + "/a", false),
                                             HFS(d + "/b.txt", false)}));

  // The desktop itself, and its items by kind and by name.
  Desc desk, folders, byName;
  // The desktop itself comes back as a folder specifier whose name is its HFS path with a trailing
  // colon.
  ASSERT_EQ(SendToFinder(psn(), kAECoreSuite, kAEGetData, &desk,
                         "'----':obj {form:prop,want:type(prop),seld:type(desk),from:null()}"),
            noErr);
  Desc deskSpec;
  ASSERT_EQ(AEGetParamDesc(desk.get(), keyDirectObject, typeObjectSpecifier, &deskSpec), noErr);
  EXPECT_EQ(ReadSpec(deskSpec.get()).name, HFS(d, true));
  ASSERT_EQ(SendToFinder(psn(), kAECoreSuite, kAEGetData, &folders,
                         "'----':obj {want:type(cfol),form:indx,seld:abso(@),"
                         "from:obj {form:prop,want:type(prop),seld:type(desk),from:null()}}",
                         &kAll, Size(sizeof kAll)),
            noErr);
  Desc folderList;
  ASSERT_EQ(AEGetParamDesc(folders.get(), keyDirectObject, typeAEList, &folderList), noErr);
  AECountItems(folderList.get(), &count);
  // Of the desktop's listed items, only Projects is a folder.
  EXPECT_EQ(count, 1);
  ASSERT_EQ(SendToFinder(psn(), kAECoreSuite, kAEGetData, &byName,
                         "'----':obj {want:type(file),form:name,seld:\"b.txt\","
                         "from:obj {form:prop,want:type(prop),seld:type(desk),from:null()}},rtyp:type(alis)"),
            noErr);
  Desc alias;
  ASSERT_EQ(AEGetParamDesc(byName.get(), keyDirectObject, typeAlias, &alias), noErr);
  EXPECT_EQ(PathOfAliasDesc(alias.get()), d + "/b.txt");
}

// The alias is made in this process and the event is addressed to the creator 'MACS', the same
// code the process-list checks count.
TEST_F(Finderd, AliasBecomesTheFinderSpecifier) {
  struct Row {
    std::string path;
    DescType cls;
    bool folder;
  };
  const Row rows[] = {{work_ + "/a", cFile, false}, {work_ + "/Folder", cFolder, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(row.path.c_str()), &ref, nullptr), noErr);
    AliasHandle alias = nullptr;
    ASSERT_EQ(FSNewAlias(nullptr, &ref, &alias), noErr);
    // The event exactly as a client builds it from the format string,
    // addressed by signature.
    AppleEvent event = {typeNull, nullptr};
    AEBuildError error;
    OSType sign = 'MACS';
    // '@@' passes the alias handle as the key data, typed 'alis'; the class comes from row.cls.
    ASSERT_EQ(AEBuildAppleEvent(kAECoreSuite, kAEGetData, typeApplSignature, &sign, sizeof sign,
                                kAutoGenerateReturnID, kAnyTransactionID, &event, &error,
                                "'----':obj {form:alis,want:type(@),seld:'alis'(@@),from:null()}", row.cls, alias),
              noErr);
    Desc reply, spec;
    // The timeout is 30 * 60 ticks, that is 1800 ticks of 1/60 s, or 30 seconds.
    ASSERT_EQ(AESend(&event, &reply.d, kAEWaitReply, kAENormalPriority, 30 * 60, nullptr, nullptr), noErr);
    // The event was built here without a Desc wrapper, so it is disposed by hand.
    AEDisposeDesc(&event);
    ASSERT_EQ(ReplyError(reply.get()), 0);
    ASSERT_EQ(AEGetParamDesc(reply.get(), keyDirectObject, typeObjectSpecifier, &spec), noErr);
    Spec s = ReadSpec(spec.get());
    EXPECT_EQ(s.want, row.cls);
    EXPECT_EQ(s.name, HFS(row.path, row.folder));
    // That specifier names the item again.
    Desc again;
    // Round trip: the returned specifier resolves back to the same path.
    ASSERT_EQ(AliasOf(spec.get(), &again), noErr);
    EXPECT_EQ(PathOfAliasDesc(again.get()), row.path);

    // Asked as the other class, there is no such item.
    DescType other = row.cls == cFile ? DescType(cFolder) : DescType(cFile);
    Desc wrong;
    ASSERT_EQ(SendToFinder(psn(), kAECoreSuite, kAEGetData, &wrong,
                           "'----':obj {form:alis,want:type(@),seld:'alis'(@@),from:null()}", other, alias),
              noErr);
    // The alias names the right item, but a class that does not match the item's kind makes it no
    // such object.
    EXPECT_EQ(ReplyError(wrong.get()), errAENoSuchObject);
    DisposeHandle(reinterpret_cast<Handle>(alias));
  }
}

TEST_F(Finderd, UnknownAndMalformedRequestsGetErrorReplies) {
  struct Row {
    const char* what;
    AEEventClass cls;
    AEEventID id;
    const char* format;
    SInt32 error;
  };
  const Row rows[] = {
      {"an unknown event", 'blah', 'blah', "", errAEEventNotHandled},
      {"an operation not offered", kAECoreSuite, 'cnte', "'----':1", errAEEventNotHandled},
      {"delo of a number", kAECoreSuite, 'delo', "'----':1", errAEWrongDataType},
      {"delo without a direct object", kAECoreSuite, 'delo', "", errAEDescNotFound},
      {"clon without a destination", kAECoreSuite, kAEClone, "'----':1", errAEDescNotFound},
      {"getd without a direct object", kAECoreSuite, kAEGetData, "rtyp:type(alis)", errAEDescNotFound},
      {"getd of text", kAECoreSuite, kAEGetData, "'----':\"Macintosh HD:tmp\"", errAENotAnObjSpec},
      {"getd of a specifier without a class", kAECoreSuite, kAEGetData, "'----':obj {form:name,seld:\"x\"}",
       errAENotAnObjSpec},
      {"getd of an unknown property", kAECoreSuite, kAEGetData,
       "'----':obj {form:prop,want:type(prop),seld:type(zzzz),from:null()}", errAENoSuchObject},
      {"getd of an unknown class", kAECoreSuite, kAEGetData,
       "'----':obj {form:name,want:type(zzzz),seld:\"Macintosh HD:\",from:null()}", errAEAccessorNotFound},
      {"getd by an unknown key form", kAECoreSuite, kAEGetData,
       "'----':obj {form:test,want:type(file),seld:\"x\",from:null()}", errAEBadKeyForm},
      {"getd of an item on another volume", kAECoreSuite, kAEGetData,
       "'----':obj {form:name,want:type(file),seld:\"Other Disk:x\",from:null()},rtyp:type(alis)", nsvErr},
      {"getd of a missing item", kAECoreSuite, kAEGetData,
       "'----':obj {form:name,want:type(file),seld:\"Macintosh HD:no:such:item\",from:null()},rtyp:type(alis)",
       fnfErr},
      {"getd of item 99 of the desktop", kAECoreSuite, kAEGetData,
       "'----':obj {want:type(cobj),form:indx,seld:99,from:obj {form:prop,want:type(prop),seld:type(desk),"
       "from:null()}}",
       errAENoSuchObject},
      {"getd with an alias key of the wrong type", kAECoreSuite, kAEGetData,
       "'----':obj {form:alis,want:type(file),seld:42,from:null()}", errAEWrongDataType},
      {"setd of the desktop", kAECoreSuite, kAESetData,
       "'----':obj {form:prop,want:type(prop),seld:type(desk),from:null()},data:[]", errAENotModifiable},
      {"setd without a direct object", kAECoreSuite, kAESetData, "data:[]", errAEDescNotFound},
      {"fupd without a direct object", 'fndr', 'fupd', "", errAEDescNotFound},
      {"fupd of a number", 'fndr', 'fupd', "'----':7", errAEWrongDataType},
  };
  // Each malformed request must get an error reply, not a lost connection.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Desc reply;
    ASSERT_EQ(SendToFinder(psn(), row.cls, row.id, &reply, row.format), noErr);
    EXPECT_EQ(ReplyError(reply.get()), row.error) << Print(reply.get());
  }
  // Still answering.
  Desc list;
  // The Finder still answers after every bad request above.
  EXPECT_EQ(GetSelection(&list), 0);
}

TEST_F(Finderd, UpdateRequestsAreLoggedBoundedAndCleared) {
  const std::string a = work_ + "/a", b = work_ + "/b";
  // Each update carries an alias to the path and is addressed to the Finder's process serial
  // number.
  auto sendUpdate = [&](const std::string& path) {
    Desc alias;
    ASSERT_EQ(AliasDescOfPath(path, &alias), noErr);
    AppleEvent event = {typeNull, nullptr};
    AEBuildError error;
    ASSERT_EQ(AEBuildAppleEvent('fndr', 'fupd', typeProcessSerialNumber, &psn(), sizeof(ProcessSerialNumber),
                                kAutoGenerateReturnID, kAnyTransactionID, &event, &error, "'----':@", alias.get()),
              noErr);
    // As the toolkit sends it: without waiting for a reply.
    EXPECT_EQ(AESend(&event, nullptr, kAENoReply, kAENormalPriority, 30 * 60, nullptr, nullptr), noErr);
    AEDisposeDesc(&event);
  };
  auto updates = [&] {
    std::vector<std::string> paths;
    Desc reply, list;
    // The update log is read through the Finder's own suite; "<no log>" marks a failed read.
    if (SendToFinder(psn(), finderd::kFinderdSuite, finderd::kFinderdListUpdates, &reply, "") != noErr ||
        AEGetParamDesc(reply.get(), keyDirectObject, typeAEList, &list) != noErr)
      return std::vector<std::string>{"<no log>"};
    long count = 0;
    AECountItems(list.get(), &count);
    for (long i = 1; i <= count; ++i) {
      char path[4096];
      DescType type;
      Size size = 0;
      AEKeyword key;
      AEGetNthPtr(list.get(), i, typeUTF8Text, &key, &type, path, sizeof path, &size);
      // size can exceed the buffer, so at most 4096 bytes are taken as the path.
      paths.emplace_back(path, size_t(std::min<Size>(size, sizeof path)));
    }
    return paths;
  };

  EXPECT_EQ(updates(), std::vector<std::string>{});
  sendUpdate(a);
  sendUpdate(b);
  sendUpdate(a);
  // Repeats are kept and order is preserved: a, b, a gives three entries.
  EXPECT_EQ(updates(), (std::vector<std::string>{a, b, a}));

  Desc cleared;
  ASSERT_EQ(SendToFinder(psn(), finderd::kFinderdSuite, finderd::kFinderdClearUpdates, &cleared, ""), noErr);
  EXPECT_EQ(ReplyError(cleared.get()), 0);
  EXPECT_EQ(updates(), std::vector<std::string>{});

  // The log keeps the newest entries: after limit + 2 requests, the first two
  // are gone.
  sendUpdate(a);
  sendUpdate(a);
  for (unsigned i = 0; i < finderd::kUpdateLogLimit; ++i) sendUpdate(b);
  std::vector<std::string> log = updates();
  ASSERT_EQ(log.size(), size_t(finderd::kUpdateLogLimit));
  EXPECT_TRUE(std::all_of(log.begin(), log.end(), [&](const std::string& p) { return p == b; }));
}

// The half frame's connection is made by hand because no client would send one.
TEST_F(Finderd, HalfAFrameFromOneClientDoesNotStopTheOthers) {
  std::string dir;
  ASSERT_EQ(macplatform::RuntimeSubdir("ae", &dir), noErr);
  const std::string socketPath = dir + "/" + std::to_string(finder_->child().pid());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The start of a frame that wants a reply: a header (magic, kind, request
  // number, sender, payload length) announcing 1000 bytes, and 10 of them.
  const UInt32 header[5] = {'AEfr', 2, 1, 0, 1000};
  // The ten payload bytes after the header are zeros; the remaining 990 announced bytes never
  // come.
  unsigned char half[sizeof header + 10] = {};
  std::memcpy(half, header, sizeof header);
  // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE.
  ASSERT_EQ(::send(fd, half, sizeof half, MSG_NOSIGNAL), ssize_t(sizeof half));

  // Another client is served while the half frame is still pending.
  ASSERT_EQ(SelectPaths({work_ + "/a"}), 0);
  EXPECT_EQ(SelectedPaths(), (std::vector<std::string>{work_ + "/a"}));
  ::close(fd);
  // Closing the half-sent connection does not disturb the Finder either.
  EXPECT_EQ(SelectedPaths(), (std::vector<std::string>{work_ + "/a"}));
}

TEST_F(Finderd, ClientThatNeverReadsItsRepliesCannotGrowTheFinder) {
  // A selection whose every reply is large (over 100 KB).
  std::filesystem::create_directories(work_ + "/many");
  std::vector<std::string> paths;
  // Four hundred long names make each reply to a 'getd' of the selection large.
  for (int i = 0; i < 400; ++i) {
    paths.push_back(work_ + "/many/an item with a rather long name to make the reply large " + std::to_string(i));
    tw::test::WriteFile(paths.back(), "");
  }
  ASSERT_EQ(SelectPaths(paths), 0);
  Desc event;
  AEBuildError error;
  ASSERT_EQ(AEBuildAppleEvent(kAECoreSuite, kAEGetData, typeProcessSerialNumber, &psn(), sizeof(ProcessSerialNumber),
                              kAutoGenerateReturnID, kAnyTransactionID, &event, &error, kSelection),
            noErr);
  // The same frame, with request number 1, is sent again and again.
  const std::string frame = FrameOf(event.get(), 1);
  ASSERT_FALSE(frame.empty());
  // Thousands of requests, and not one reply read: sending stops when the
  // Finder stops reading.
  const int flood = ConnectRaw(finder_->child().pid());
  ASSERT_GE(flood, 0);
  // With the five-second send timeout from ConnectRaw, send stops returning the full frame once
  // the Finder and the socket buffers stop taking more, and the loop ends.
  int sent = 0;
  while (sent < 3000 && ::send(flood, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size())) ++sent;
  EXPECT_LT(sent, 3000) << "the Finder read every request of a client that reads no reply";

  Desc list;
  ASSERT_EQ(GetSelection(&list), 0);
  long count = 0;
  EXPECT_EQ(AECountItems(list.get(), &count), noErr);
  // All 400 items are still selected, and this client's own request is still served during the
  // flood.
  EXPECT_EQ(count, 400);
  // VmHWM is the process's peak resident size in KiB; the budget is 128 * 1024 KiB.
  EXPECT_LT(tw::test::StatusKiB(finder_->child().pid(), "VmHWM"), kResidentBudgetKiB);
  ::close(flood);
  Desc after;
  EXPECT_EQ(GetSelection(&after), 0);
}

TEST_F(Finderd, HalfFramesOnManyConnectionsStayWithinTheBudget) {
  // Forty connections, each sending all but the last byte of an 8 MiB frame.
  const UInt32 length = 8u << 20;
  const UInt32 header[5] = {'AEfr', 2, 7, 0, length};
  std::string chunk(1 << 20, 'x');
  std::vector<int> fds;
  int refused = 0;
  for (int i = 0; i < 40; ++i) {
    const int fd = ConnectRaw(finder_->child().pid());
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    // A connection whose header cannot be sent gets no body.
    if (::send(fd, header, sizeof header, MSG_NOSIGNAL) != ssize_t(sizeof header)) continue;
    size_t left = length - 1;
    while (left > 0) {
      const size_t n = std::min(left, chunk.size());
      const ssize_t sent = ::send(fd, chunk.data(), n, MSG_NOSIGNAL);
      // A send timeout or a closed peer stops this connection's body.
      if (sent <= 0) break;
      left -= size_t(sent);
    }
    // Bytes left unsent mean the Finder stopped taking them. Its answer is read, with ReadAnswer
    // waiting up to five seconds.
    if (left > 0) {
      // Refused: told so with memFullErr for its request, then closed.
      SInt32 errn = 0;
      if (ReadAnswer(fd, &errn) == Answer::kReply && errn == memFullErr) ++refused;
    }
  }
  EXPECT_GT(refused, 0);
  Desc list;
  EXPECT_EQ(GetSelection(&list), 0);
  EXPECT_LT(tw::test::StatusKiB(finder_->child().pid(), "VmHWM"), kResidentBudgetKiB);
  for (int fd : fds) ::close(fd);
}

TEST_F(Finderd, OutOfDescriptorsItRefusesNewConnectionsAndServesItsOwn) {
  // Sent first so that this client's connection exists before the limit is lowered.
  ASSERT_EQ(SelectPaths({work_ + "/a"}), 0);  // this client's connection is kept
  const pid_t pid = finder_->child().pid();
  const int open = tw::test::OpenDescriptorCount(pid);
  ASSERT_GT(open, 0);
  rlimit old{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0);
  // The soft limit leaves room for only three more descriptors than are open now, and the hard
  // limit is kept so that the old limit can be restored.
  const rlimit tight{rlim_t(open + 3), old.rlim_max};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);

  Desc event;
  AEBuildError error;
  ASSERT_EQ(AEBuildAppleEvent(kAECoreSuite, kAEGetData, typeProcessSerialNumber, &psn(), sizeof(ProcessSerialNumber),
                              kAutoGenerateReturnID, kAnyTransactionID, &event, &error, kSelection),
            noErr);
  const std::string frame = FrameOf(event.get(), 3);
  std::vector<int> fds;
  // Twelve connections exceed the three spare descriptors, so some must be refused.
  for (int i = 0; i < 12; ++i) {
    const int fd = ConnectRaw(pid);
    ASSERT_GE(fd, 0);
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  // Every one is answered or closed; none is left waiting in the queue.
  int answered = 0, closed = 0;
  for (int fd : fds) {
    // errn starts at -1 so that only a reply read with error 0 counts as answered.
    SInt32 errn = -1;
    Answer answer = Answer::kNothing;
    // WaitFor polls until the connection yields a reply or is found closed.
    tw::test::WaitFor([&] { return (answer = ReadAnswer(fd, &errn)) != Answer::kNothing; });
    if (answer == Answer::kReply && errn == 0) ++answered;
    if (answer == Answer::kClosed) ++closed;
  }
  // Every connection ended either answered or closed, so none was left pending.
  EXPECT_EQ(answered + closed, 12);
  EXPECT_GT(closed, 0);
  EXPECT_EQ(SelectedPaths(), (std::vector<std::string>{work_ + "/a"}));
  for (int fd : fds) ::close(fd);
  // The old limit is restored before checking that new clients are taken again.
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &old, nullptr), 0);
  // New clients are taken again.
  std::string out;
  EXPECT_EQ(tw::test::Run({"macctl", "finder", "selection"}, &out), 0);
  EXPECT_EQ(out, work_ + "/a\n");
}

TEST_F(Finderd, QuitRepliesThenExitsZero) {
  Desc reply;
  ASSERT_EQ(SendToFinder(psn(), kCoreEventClass, kAEQuitApplication, &reply, ""), noErr);
  EXPECT_EQ(ReplyError(reply.get()), 0);
  // The Finder exits with status 0, and TearDown then skips quitting it.
  EXPECT_EQ(finder_->child().Wait(), 0);
}

// Starting and refusing: no Finder is started by the fixture here.
class FinderdStart : public ::testing::Test {
 protected:
  // Only a private environment; each test starts its own Finders.
  tw::test::PrivateEnvironment env_;
};

UInt32 FrontSerial() {
  ProcessSerialNumber psn = {0, 0};
  // Only the low word of the process serial number is compared, and 0 stands for no front process.
  return GetFrontProcess(&psn) == noErr ? psn.lowLongOfPSN : 0;
}

// Help and the version on standard output (exit status 0), an unknown
// argument on standard error (exit status 2); none of them starts a Finder.
TEST_F(FinderdStart, HelpVersionAndUnknownArguments) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* out;  // found in standard output
    const char* err;  // found in standard error
  } rows[] = {
      {{"finderd", "--help"}, 0, "usage: finderd", ""},
      {{"finderd", "-h"}, 0, "usage: finderd", ""},
      {{"finderd", "--version"}, 0, "finderd 1.", ""},
      {{"finderd", "--bogus"}, 2, "", "finderd: unknown argument '--bogus'"},
      {{"finderd", "extra"}, 2, "", "finderd: unknown argument 'extra'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.back());
    std::string out, err;
    EXPECT_EQ(tw::test::Run(row.args, &out, &err), row.status);
    // An empty expected string is found in any output, so rows with "" check only the other
    // stream.
    EXPECT_NE(out.find(row.out), std::string::npos) << out;
    EXPECT_NE(err.find(row.err), std::string::npos) << err;
    // A successful run writes nothing to standard error, and a failed one writes nothing to
    // standard output.
    if (row.status == 0) EXPECT_EQ(err, "");
    else EXPECT_EQ(out, "");
  }
  std::vector<macplatform::processes::Entry> entries;
  ASSERT_EQ(macplatform::processes::List(&entries), noErr);
  // No process with the Finder's creator 'MACS' is listed after these runs.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.creator == 'MACS'; }), 0);
}

TEST_F(FinderdStart, ASecondFinderIsRefused) {
  RunningFinder first;
  ASSERT_TRUE(first.ok()) << first.child().Stderr();
  std::string out, err;
  // The second start is refused with status 1, and its message names the running Finder's pid.
  EXPECT_EQ(tw::test::Run({"finderd"}, &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "finderd: a Finder is already running (pid " + std::to_string(first.child().pid()) + ")\n");
  // The refused one never joined the process list.
  std::vector<macplatform::processes::Entry> entries;
  ASSERT_EQ(macplatform::processes::List(&entries), noErr);
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.creator == 'MACS'; }), 1);
  EXPECT_EQ(first.Quit(), 0);

  // Once the first has gone, a new one starts.
  RunningFinder second;
  EXPECT_TRUE(second.ok()) << second.child().Stderr();
}

TEST_F(FinderdStart, ARefusedRuntimeFolderIsNamed) {
  // Mode 0777 lets others write the runtime folder, so the Finder refuses it.
  ASSERT_EQ(::chmod(env_.runtime().c_str(), 0777), 0);
  std::string out, err;
  EXPECT_EQ(tw::test::Run({"finderd"}, &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "finderd: XDG_RUNTIME_DIR (" + env_.runtime() +
                     ") is not a private folder of this user: it must be a folder, not a link, owned by you, that "
                     "no one else may write (0700): permission denied (-5000)\n");
  // The folder is restored to 0700 once the refusal has been checked.
  ASSERT_EQ(::chmod(env_.runtime().c_str(), 0700), 0);
}

TEST_F(FinderdStart, AFinderThatCannotListenSaysSoAndExits) {
  // The folder of the Apple-event sockets is a file: no socket can be made.
  std::filesystem::create_directories(env_.runtime() + "/macplatform");
  ::chmod((env_.runtime() + "/macplatform").c_str(), 0700);
  // A file takes the place of the "ae" folder, so the socket's folder cannot be made.
  tw::test::WriteFile(env_.runtime() + "/macplatform/ae", "");
  std::string out, err;
  EXPECT_EQ(tw::test::Run({"finderd"}, &out, &err, 20), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err,
            "finderd: cannot listen for Apple events or install the Finder's handlers: a folder on the path is "
            "missing (-120)\n");
}

TEST_F(FinderdStart, BecomesFrontUnlessAnotherProcessIs) {
  {
    // The Finder is destroyed at the end of this block, before the front-process double is made.
    RunningFinder finder;
    ASSERT_TRUE(finder.ok());
    EXPECT_TRUE(tw::test::WaitFor([&] { return FrontSerial() == finder.psn().lowLongOfPSN; }));
  }
  // A double of another application that claims to be the front process.
  tw::test::ProcessDouble editor("Text Editor", 'APPL', 'ttxt', 0, /*front=*/true);
  ASSERT_TRUE(editor.ok());
  RunningFinder finder;
  ASSERT_TRUE(finder.ok());
  // Once it answers, it has passed the point where it would have come front.
  Desc reply;
  // A reply shows the Finder is past its start-up, so the check that follows is not too early.
  ASSERT_EQ(SendToFinder(finder.psn(), kAECoreSuite, kAEGetData, &reply, kSelection), noErr);
  EXPECT_EQ(FrontSerial(), editor.psn().lowLongOfPSN);
}

}  // namespace
