// CmdFinderItems.cpp — the verbs of `macctl finder` that make the Finder act
// on items, each one request through the Finder event toolkit (or, where
// the toolkit hands back no answer, an event built here the same way):
//
//   duplicate [-0] [--replace] PATH FOLDER   'core'/'clon'; prints the
//                                       copy's path
//   move [-0] [--replace] PATH FOLDER   'core'/'move'; prints the new path
//                                       (a failure gives the Finder's words)
//   alias [-0] PATH FOLDER [NAME]       'core'/'crel' of an alias file;
//                                       prints the alias file's path
//   trash [-0] PATH...                  'core'/'delo' of the items; prints
//                                       each one's path in the Trash
//   empty-trash                         'fndr'/'empt' (a refusal, or an item
//                                       left, gives the Finder's words)
//   open PATH...                        'aevt'/'odoc' of each item
//   info PATH                           'aevt'/'odoc' of its 'iwnd'
//   view FOLDER [VIEW]                  prints the folder's view, or sets it
//   windows [-0]                        the information windows the Finder
//                                       showed ('MPfd'/'wind'), oldest first
//
// Paths are printed by PrintPath: NUL-ended with -0, else one a line, quoted
// with C escapes when they hold a control character.
//
// The Finder names a new item by its object specifier, whose key data is
// the item's HFS path; that path is printed as a POSIX path.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aekit/MoreAEObjects.h"
#include "aekit/MoreAppleEvents.h"
#include "finderkit/MoreFinderOperations.h"
#include "platform/appleevents/ScopedDesc.h"
#include "platform/corefoundation/HFSPaths.h"
#include "platform/finderterms/FinderTerms.h"
#include "proclookup/MoreProcesses.h"
#include "tools/macctl/FinderItemVerbs.h"

namespace macctl {

const char kFinderItemVerbsUsage[] =
    "duplicate [-0] [--replace] PATH FOLDER | move [-0] [--replace] PATH FOLDER | alias [-0] PATH FOLDER [NAME] | "
    "trash [-0] PATH... | empty-trash | open PATH... | info PATH | view FOLDER [VIEW] | windows [-0]";

namespace {

constexpr const char* kName = "finder";

using Desc = macplatform::ae::ScopedDesc;
namespace terms = macplatform::finderterms;


using Clock = std::chrono::steady_clock;

// The toolkit waits without a limit; with --timeout the idle procedure ends
// the wait at the deadline (errAEWaitCanceled), which is then a time-out.
Clock::time_point gDeadline = Clock::time_point::max();

bool PastDeadline() { return Clock::now() >= gDeadline; }

Boolean Idle(EventRecord* event, SInt32* sleep, RgnHandle* region) {
  if (MoreAESimpleIdleFunction(event, sleep, region)) return true;
  if (PastDeadline()) return true;
  if (gDeadline != Clock::time_point::max()) {
    const double left = std::chrono::duration<double>(gDeadline - Clock::now()).count();
    *sleep = std::min(*sleep, SInt32(std::ceil(left * 60.0)));
  }
  return false;
}

int Usage() { return UsageError(kName, "wrong number of operands"); }

// A failed request as a message: the Finder gone, a time-out, or its error,
// with the Finder's own words for it when it gave some.
int RequestFailed(const std::string& what, OSStatus err, const std::string& words = "") {
  if (err == errAEWaitCanceled && TheFinderRun().timed && PastDeadline()) err = errAETimeout;
  if (!words.empty()) return Fail(kName, what + ": " + words + "; " + ErrorText(err));
  return FinderRequestFailed(what, err, 0);
}

// Sends `event` to the Finder and waits (Idle ends the wait at the
// deadline). `answer`, when given, receives the reply's direct object;
// `words`, the Finder's text for its error ('errs'), when it sent one.
[[nodiscard]] OSStatus SendForAnswer(const AppleEvent* event, AEDesc* answer, std::string* words) {
  Desc reply;
  OSStatus err = AESend(event, &reply, kAEWaitReply, kAENormalPriority, kNoTimeOut, Idle, nullptr);
  if (err == noErr) err = MoreAEGetHandlerError(reply.get());
  if (err != noErr) {
    Desc text;
    if (reply.get()->descriptorType != typeNull &&
        AEGetParamDesc(reply.get(), keyErrorString, typeUTF8Text, &text) == noErr) {
      words->assign(size_t(AEGetDescDataSize(text.get())), '\0');
      if (!words->empty() && AEGetDescData(text.get(), words->data(), Size(words->size())) != noErr) words->clear();
    }
    return err;
  }
  if (answer != nullptr) err = AEGetParamDesc(reply.get(), keyDirectObject, typeWildCard, answer);
  return err;
}

// The FSSpec of an existing item; a message and false when there is none.
bool SpecOfPath(const std::string& path, FSSpec* spec) {
  FSRef ref;
  OSErr err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
  if (err == noErr) err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, spec, nullptr);
  if (err != noErr) {
    Fail(kName, path + ": " + ErrorText(err));
    return false;
  }
  return true;
}

// The POSIX path of an item the Finder named by its specifier (the HFS
// path in its key data); a list names several.
[[nodiscard]] OSErr PathsOfAnswer(const AEDesc* answer, std::vector<std::string>* paths) {
  if (answer->descriptorType == typeAEList) {
    long count = 0;
    OSErr err = AECountItems(answer, &count);
    for (long i = 1; err == noErr && i <= count; ++i) {
      Desc one;
      AEKeyword key = 0;
      err = AEGetNthDesc(answer, i, typeWildCard, &key, &one);
      if (err == noErr) err = PathsOfAnswer(one.get(), paths);
    }
    return err;
  }
  Desc record, key;
  OSErr err = AECoerceDesc(answer, typeAERecord, &record);
  if (err == noErr) err = AEGetKeyDesc(record.get(), keyAEKeyData, typeUnicodeText, &key);
  if (err != noErr) return err;
  const Size size = AEGetDescDataSize(key.get());
  if (size % 2 != 0) return errAECorruptData;
  std::u16string hfs(size_t(size / 2), u'\0');
  if (size > 0) err = AEGetDescData(key.get(), hfs.data(), size);
  std::string path;
  if (err == noErr) err = macplatform::POSIXPathFromHFSPath(hfs, &path);
  if (err == noErr) paths->push_back(path);
  return err;
}

int PrintAnswer(const AEDesc* answer) {
  std::vector<std::string> paths;
  OSErr err = PathsOfAnswer(answer, &paths);
  if (err != noErr) return Fail(kName, "the Finder's answer names no item: " + ErrorText(err));
  for (const std::string& path : paths) PrintPath(path);
  return 0;
}

// duplicate and move: PATH FOLDER, and --replace. Built here, as the
// toolkit's MoreFEDuplicate and MoreFEMove keep the Finder's words for an
// error to themselves (a copy that stops at a FIFO names it there).
int CopyOrMove(const std::string& verb, const Args& rest) {
  const Boolean replacing = TheFinderRun().replace;
  if (rest.size() != 2) return Usage();
  FSSpec source, folder;
  if (!SpecOfPath(rest[0], &source) || !SpecOfPath(rest[1], &folder)) return 1;
  Desc event, flag, answer;
  std::string words;
  OSStatus err = MoreAECreateAppleEventSignatureTarget(terms::kFinderType, terms::kFinderCreator, kAECoreSuite,
                                                       verb == "duplicate" ? kAEClone : kAEMove, &event);
  if (err == noErr) err = MoreAEOAddAliasParameterFromFSSpec(&source, keyDirectObject, &event);
  if (err == noErr) err = MoreAEOAddAliasParameterFromFSSpec(&folder, keyAEInsertHere, &event);
  if (err == noErr) err = AECreateDesc(replacing ? typeTrue : typeFalse, nullptr, 0, &flag);
  if (err == noErr) err = AEPutParamDesc(&event, keyAEReplacing, flag.get());
  if (err == noErr) err = SendForAnswer(event.get(), &answer, &words);
  if (err != noErr) return RequestFailed("the Finder could not " + verb + " '" + rest[0] + "'", err, words);
  return PrintAnswer(answer.get());
}

// alias PATH FOLDER [NAME]: built here, as MoreFECreateAliasFile keeps the
// Finder's answer to itself. Without a name the Finder chooses one.
int Alias(const Args& args) {
  if (args.size() != 2 && args.size() != 3) return Usage();
  if (args.size() == 3 && (args[2].empty() || args[2].size() > 255))
    return Fail(kName, "an alias file's name is 1 to 255 bytes");
  FSSpec target, folder;
  if (!SpecOfPath(args[0], &target) || !SpecOfPath(args[1], &folder)) return 1;
  Desc event, properties, answer;
  const DescType aliasClass = typeAlias;
  OSStatus err = MoreAECreateAppleEventSignatureTarget(terms::kFinderType, terms::kFinderCreator,
                                                       kAECoreSuite, kAECreateElement, &event);
  if (err == noErr) err = AEPutParamPtr(&event, keyAEObjectClass, typeType, &aliasClass, sizeof aliasClass);
  if (err == noErr) err = MoreAEOAddAliasParameterFromFSSpec(&target, kMoreFEAliasTarget, &event);
  if (err == noErr) err = MoreAEOAddAliasParameterFromFSSpec(&folder, keyAEInsertHere, &event);
  if (err == noErr && args.size() == 3) {
    err = AECreateList(nullptr, 0, true, &properties);
    if (err == noErr) err = AEPutKeyPtr(&properties, pName, typeUTF8Text, args[2].data(), Size(args[2].size()));
    if (err == noErr) err = AEPutParamDesc(&event, keyAEPropData, properties.get());
  }
  if (err == noErr) err = MoreAESendEventReturnAEDesc(Idle, event.get(), typeWildCard, &answer);
  if (err != noErr) return RequestFailed("the Finder could not make an alias of '" + args[0] + "'", err);
  return PrintAnswer(answer.get());
}

// trash PATH...: one 'core'/'delo' of every item, as a list of aliases made
// from FSRefs (which hold a name of any length). Built here, as
// MoreFEMoveToTrash takes one item and keeps the Finder's words for an error
// to itself. The Finder stops at the first item it cannot trash; those
// before it are in the Trash.
int Trash(const Args& args) {
  if (args.empty()) return Usage();
  Desc list;
  OSStatus err = AECreateList(nullptr, 0, false, &list);
  for (size_t i = 0; err == noErr && i < args.size(); ++i) {
    FSRef ref;
    Desc alias;
    if (OSErr e = FSPathMakeRef(reinterpret_cast<const UInt8*>(args[i].c_str()), &ref, nullptr); e != noErr)
      return Fail(kName, args[i] + ": " + ErrorText(e));
    err = MoreAEOCreateAliasDescFromFSRef(&ref, &alias);
    if (err == noErr) err = AEPutDesc(&list, 0, alias.get());
  }
  Desc event, answer;
  std::string words;
  if (err == noErr)
    err = MoreAECreateAppleEventSignatureTarget(terms::kFinderType, terms::kFinderCreator, terms::kFinderTrashSuite,
                                                terms::kFinderTrashEvent, &event);
  if (err == noErr) err = AEPutParamDesc(&event, keyDirectObject, list.get());
  if (err == noErr) err = SendForAnswer(event.get(), &answer, &words);
  if (err != noErr) return RequestFailed("the Finder could not move to the Trash", err, words);
  return PrintAnswer(answer.get());
}

// Built here like MoreFEEmptyTrash's, which keeps the Finder's words for an
// error (a Trash folder refused) to itself.
int EmptyTrash(const Args& args) {
  if (!args.empty()) return Usage();
  Desc event;
  std::string words;
  const OSType finder = terms::kFinderCreator;
  AEBuildError buildError;
  OSStatus err = AEBuildAppleEvent(terms::kFinderSuite, terms::kFinderEmptyTrashEvent, typeApplSignature,
                                   &finder, sizeof finder, kAutoGenerateReturnID, kAnyTransactionID, &event,
                                   &buildError, "'----':obj {form:prop,want:type(prop),seld:type(trsh),from:'null'()}");
  if (err == noErr) err = SendForAnswer(event.get(), nullptr, &words);
  return err == noErr ? 0 : RequestFailed("the Finder could not empty the Trash", err, words);
}

// open PATH...: one 'aevt'/'odoc' for each item, built here and waited for,
// as MoreFEOpenFile sends without asking for an answer, so an opener that
// cannot start would go unsaid. The Finder's words ('errs') are shown with
// its error.
int Open(const Args& args) {
  if (args.empty()) return Usage();
  std::vector<FSSpec> items(args.size());
  for (size_t i = 0; i < args.size(); ++i)
    if (!SpecOfPath(args[i], &items[i])) return 1;
  for (size_t i = 0; i < args.size(); ++i) {
    Desc event;
    std::string words;
    OSStatus err = MoreAECreateAppleEventSignatureTarget(terms::kFinderType, terms::kFinderCreator,
                                                         kCoreEventClass, kAEOpenDocuments, &event);
    if (err == noErr) err = MoreAEOAddAliasParameterFromFSSpec(&items[i], keyDirectObject, &event);
    if (err == noErr) err = SendForAnswer(event.get(), nullptr, &words);
    if (err != noErr) return RequestFailed("the Finder could not open '" + args[i] + "'", err, words);
  }
  return 0;
}

int Info(const Args& args) {
  if (args.size() != 1) return Usage();
  // A link that leads nowhere has no FSSpec the Finder can resolve (an
  // alias follows it): it is named by its path.
  std::string link;
  const bool dangling = DanglingLinkPath(args[0], &link) == noErr;
  FSSpec item;
  if (!dangling && !SpecOfPath(args[0], &item)) return 1;
  const OSErr err = dangling ? OpenInformationWindowByPath(link) : MoreFEOpenInfoWindow(&item, Idle);
  return err == noErr ? 0 : RequestFailed("the Finder could not show information on '" + args[0] + "'", err);
}

// A view is a signed 32-bit number, passed to the Finder unchanged.
bool ParseView(const std::string& text, SInt32* view) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
  *view = SInt32(value);
  return true;
}

int View(const Args& args) {
  if (args.size() != 1 && args.size() != 2) return Usage();
  SInt32 view = 0;
  if (args.size() == 2 && !ParseView(args[1], &view)) return Fail(kName, "a view is a number: '" + args[1] + "'");
  FSSpec folder;
  if (!SpecOfPath(args[0], &folder)) return 1;
  if (args.size() == 2) {
    const OSErr err = MoreFEChangeFolderView(&folder, view, Idle);
    return err == noErr ? 0 : RequestFailed("the Finder could not change the view of '" + args[0] + "'", err);
  }
  AEDesc item, property;
  MoreAENullDesc(&item);
  MoreAENullDesc(&property);
  Desc event;
  OSStatus err = MoreAEOCreateObjSpecifierFromFSSpec(&folder, &item);
  if (err == noErr) err = MoreAEOCreatePropertyObject(kMoreFEViewProperty, &item, &property);
  MoreAEDisposeDesc(&item);
  if (err == noErr)
    err = MoreAECreateAppleEventSignatureTarget(terms::kFinderType, terms::kFinderCreator, kAECoreSuite,
                                                kAEGetData, &event);
  if (err == noErr) err = AEPutParamDesc(&event, keyDirectObject, &property);
  MoreAEDisposeDesc(&property);
  DescType type = 0;
  Size size = 0;
  if (err == noErr) err = MoreAESendEventReturnData(Idle, event.get(), typeSInt32, &type, &view, sizeof view, &size);
  if (err == errAENoSuchObject) return Fail(kName, "the view of '" + args[0] + "' was never set");
  if (err != noErr) return RequestFailed("cannot read the view of '" + args[0] + "'", err);
  std::printf("%d\n", int(view));
  return 0;
}

int Windows(const Args& args) {
  if (!args.empty()) return Usage();
  Desc event, list;
  OSStatus err = MoreAECreateAppleEventSignatureTarget(terms::kFinderType, terms::kFinderCreator,
                                                       terms::kFinderdSuite, terms::kFinderdListWindows, &event);
  if (err == noErr) err = MoreAESendEventReturnAEDescList(Idle, event.get(), &list);
  long count = 0;
  if (err == noErr) err = AECountItems(list.get(), &count);
  if (err != noErr) return RequestFailed("cannot read the information windows", err);
  for (long i = 1; i <= count; ++i) {
    Desc text;
    AEKeyword key = 0;
    err = AEGetNthDesc(list.get(), i, typeUTF8Text, &key, &text);
    if (err != noErr) return Fail(kName, "the Finder's window list is malformed: " + ErrorText(err));
    std::string path(size_t(AEGetDescDataSize(text.get())), '\0');
    if (!path.empty() && AEGetDescData(text.get(), path.data(), Size(path.size())) != noErr)
      return Fail(kName, "the Finder's window list is malformed");
    PrintPath(path);
  }
  return 0;
}

struct Verb {
  const char* name;
  int (*run)(const Args& args);
  size_t least, most;  // operands
};

int Duplicate(const Args& args) { return CopyOrMove("duplicate", args); }
int Move(const Args& args) { return CopyOrMove("move", args); }

const Verb kVerbs[] = {
    {"duplicate", Duplicate, 2, 2},   {"move", Move, 2, 2},         {"alias", Alias, 2, 3},
    {"trash", Trash, 1, SIZE_MAX},    {"empty-trash", EmptyTrash, 0, 0}, {"open", Open, 1, SIZE_MAX},
    {"info", Info, 1, 1},
    {"view", View, 1, 2},             {"windows", Windows, 0, 0},
};

const Verb* FindVerb(const std::string& name) {
  for (const Verb& verb : kVerbs)
    if (name == verb.name) return &verb;
  return nullptr;
}

}  // namespace

bool IsFinderItemVerb(const std::string& verb) { return FindVerb(verb) != nullptr; }

int RunFinderItemVerb(const std::string& verb, const Args& operands) {
  const Verb* found = FindVerb(verb);
  if (found == nullptr) return UsageError(kName, "unknown verb '" + verb + "'");
  // The number of operands is checked before anything is sent.
  if (operands.size() < found->least) return UsageError(kName, verb + " needs more operands");
  if (operands.size() > found->most) return UsageError(kName, "unexpected '" + operands[found->most] + "'");
  // Every request goes to the running Finder; without one nothing is sent.
  ProcessSerialNumber finder = {0, 0};
  const OSStatus err = MoreProcFindProcessBySignature(terms::kFinderCreator, terms::kFinderType, &finder);
  if (err == procNotFound) return Fail(kName, "the Finder is not running");
  if (err != noErr) return Fail(kName, "cannot read the process list: " + ErrorText(err));
  TheFinderRun().finder = finder.lowLongOfPSN;
  if (TheFinderRun().timed)
    gDeadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(TheFinderRun().timeout.seconds));
  return found->run(operands);
}

}  // namespace macctl
