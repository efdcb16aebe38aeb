// CmdFinder.cpp — `macctl finder`: the running Finder's selection and its log
// of update requests, read and changed with Apple events like any client.
//
//   macctl finder select [PATH...]   the selection becomes these items, in
//                                    this order (none: it is cleared)
//   macctl finder selection          the selected items' paths, in order
//   macctl finder updates [--clear]  the paths of the update requests the
//                                    Finder received, oldest first; --clear
//                                    empties that log
//   macctl finder duplicate|move|alias|trash|empty-trash|open|info|view|windows
//                                    requests on items (CmdFinderItems.cpp)
//   macctl finder get|set ...        item properties (CmdFinderProperties.cpp)
//
// The selection is read as the agent reads it: 'getd' of 'sele' gives a list
// of object specifiers, and a 'getd' of each with 'rtyp' 'alis' gives the
// item's alias, which is resolved here. Without a Finder every form says so
// on standard error and exits with status 1.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/appleevents/AppleEvents.h"
#include "platform/appleevents/ScopedDesc.h"
#include "platform/core/Errno.h"
#include "platform/files/Files.h"
#include "platform/finderterms/FinderTerms.h"
#include "platform/processes/ProcessRegistry.h"
#include "platform/processes/Processes.h"
#include "tools/macctl/Command.h"
#include "tools/macctl/FinderItemVerbs.h"
#include "tools/macctl/Options.h"
#include "tools/macctl/PathText.h"

namespace macctl {

using Desc = macplatform::ae::ScopedDesc;
namespace terms = macplatform::finderterms;

// The one FinderRun of the process, made on first use and shared by every verb. Finder fills in
// its nul, timed, timeout and replace fields from the options and stores the Finder's serial
// number once found, so the request helpers read these settings without taking them as arguments.
FinderRun& TheFinderRun() {
  static FinderRun run;
  return run;
}

namespace {

}  // namespace

// With -0 the raw bytes go out followed by a NUL, so any byte in a path passes through unchanged.
// Otherwise the path is printed in the form ShownPath gives it, followed by a newline.
void PrintPath(const std::string& path) {
  if (TheFinderRun().nul) {
    std::fwrite(path.data(), 1, path.size(), stdout);
    std::putchar('\0');
    return;
  }
  const std::string shown = ShownPath(path);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::putchar('\n');
}

// A Finder that is gone (procNotFound or connectionInvalid) is reported as not running. A time-out
// message names the wait that was used: the --timeout value when one was given, otherwise
// defaultSeconds. Any other error is printed after `what`.
int FinderRequestFailed(const std::string& what, OSStatus err, double defaultSeconds) {
  if (err == procNotFound || err == connectionInvalid) return Fail("finder", "the Finder is not running");
  // Its listener's queue stayed full until the time-out: it is there.
  if (err == sessTableErr) return Fail("finder", "the Finder is busy: it took no new connection in time");
  const FinderRun& run = TheFinderRun();
  // run.finder holds only the low half of the serial number, as stored by Finder once it has found
  // the process.
  if (err == errAETimeout)
    return Fail("finder", NoAnswerText(run.finder, "the Finder", run.timed ? run.timeout.seconds : defaultSeconds));
  return Fail("finder", what + ": " + ErrorText(err));
}

// Builds an event addressed by process serial number, with an optional direct object, an optional
// 'data' parameter and an optional 'rtyp' (a requestedType of 0 leaves it out). It sends the event
// and waits for the reply. Each step runs only while err is still noErr, so the first failure is
// what gets returned.
OSErr FinderRequest(const ProcessSerialNumber& finder, AEEventClass cls, AEEventID id, const AEDesc* direct,
                    const AEDesc* data, DescType requestedType, AppleEvent* reply) {
  Desc target, event;
  OSErr err = AECreateDesc(typeProcessSerialNumber, &finder, sizeof finder, &target);
  if (err == noErr) err = AECreateAppleEvent(cls, id, target.get(), kAutoGenerateReturnID, kAnyTransactionID, &event);
  if (err == noErr && direct != nullptr) err = AEPutParamDesc(&event, keyDirectObject, direct);
  if (err == noErr && data != nullptr) err = AEPutParamDesc(&event, keyAEData, data);
  if (err == noErr && requestedType != 0)
    err = AEPutParamPtr(&event, keyAERequestedType, typeType, &requestedType, sizeof requestedType);
  const FinderRun& run = TheFinderRun();
  // The wait is given in ticks, 60 to the second. A --timeout of 0.5 comes from run.timeout.ticks;
  // without one, a 30-second default would be 1800 ticks.
  const SInt32 ticks = run.timed ? run.timeout.ticks : SInt32(kFinderRequestSeconds * 60);
  if (err == noErr) err = AESend(event.get(), reply, kAEWaitReply, kAENormalPriority, ticks, nullptr, nullptr);
  if (err != noErr) return err;
  // A nonzero 'errn' in the reply becomes the result, so a handler's refusal reaches callers
  // exactly as a send failure would. A reply without 'errn' leaves the result at noErr.
  SInt32 handlerError = 0;
  DescType type;
  Size size;
  if (AEGetParamPtr(reply, keyErrorNumber, typeSInt32, &type, &handlerError, sizeof handlerError, &size) == noErr &&
      handlerError != 0)
    return OSErr(handlerError);
  return noErr;
}

namespace mp = macplatform::processes;

// The first process whose file type and creator are the Finder's wins. Its serial number is built
// with a high half of 0 and the entry's serial as the low half. If nothing matches the result is
// procNotFound; if the listing fails, its error is returned.
OSErr FindFinder(ProcessSerialNumber* psn) {
  std::vector<mp::Entry> entries;
  OSErr err = mp::List(&entries);
  if (err != noErr) return err;
  for (const mp::Entry& e : entries) {
    if (e.type == terms::kFinderType && e.creator == terms::kFinderCreator) {
      *psn = {0, e.serial};
      return noErr;
    }
  }
  return procNotFound;
}

namespace {

// The specifier of the Finder's property 'sele'.
[[nodiscard]] OSErr SelectionSpecifier(AEDesc* spec) {
  // The key is the property code as a typeType descriptor. It goes in a property specifier whose
  // container is null, meaning the application itself. The final true lets CreateObjSpecifier
  // dispose of the key.
  AEDesc key = {typeNull, nullptr};
  const DescType selection = pSelection;
  OSErr err = AECreateDesc(typeType, &selection, sizeof selection, &key);
  if (err != noErr) return err;
  return CreateObjSpecifier(cProperty, nullptr, formPropertyID, &key, true, spec);
}

}  // namespace

// Each path becomes an FSRef and then an alias, and the alias is appended to the list. The list is
// sent as the 'setd' data for 'sele'. With no paths the list is empty, which clears the selection.
// `failure` records the step that failed, and for per-path steps also the path, so Select can word
// its message.
OSErr SetFinderSelection(const ProcessSerialNumber& finder, const Args& paths, SelectionFailure* failure) {
  Desc list, spec, reply;
  OSErr err = AECreateList(nullptr, 0, false, &list);
  for (const std::string& path : paths) {
    // Checked at the top of the loop, so a failed AEPutPtr stops the loop. Its error then reaches
    // the kRequest branch below.
    if (err != noErr) break;
    FSRef ref;
    err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
    if (err != noErr) {
      *failure = {SelectionFailure::kPath, path};
      return err;
    }
    AliasHandle alias = nullptr;
    err = FSNewAlias(nullptr, &ref, &alias);
    if (err != noErr) {
      *failure = {SelectionFailure::kAlias, path};
      return err;
    }
    // Index 0 appends, which keeps the items in the order of the paths. The list takes its own
    // copy of the alias bytes, so the handle is disposed of at once.
    err = AEPutPtr(&list, 0, typeAlias, *alias, GetHandleSize(reinterpret_cast<Handle>(alias)));
    DisposeHandle(reinterpret_cast<Handle>(alias));
  }
  if (err == noErr) err = SelectionSpecifier(&spec);
  if (err != noErr) {
    *failure = {SelectionFailure::kRequest, ""};
    return err;
  }
  // No requested type is given: only the Finder's error, if any, matters for a set.
  err = FinderRequest(finder, kAECoreSuite, kAESetData, spec.get(), list.get(), 0, &reply);
  if (err != noErr) *failure = {SelectionFailure::kFinder, ""};
  return err;
}

namespace {

constexpr const char* kName = "finder";
const char kHelp[] =
    "usage: macctl finder select [-0] [--from-file FILE] [PATH|-]...\n"
    "       macctl finder selection [-0]\n"
    "       macctl finder updates [-0] [--clear]\n"
    "       macctl finder duplicate [-0] [--replace] PATH FOLDER\n"
    "       macctl finder move [-0] [--replace] PATH FOLDER\n"
    "       macctl finder alias [-0] PATH FOLDER [NAME]\n"
    "       macctl finder trash [-0] PATH...\n"
    "       macctl finder empty-trash\n"
    "       macctl finder open PATH...\n"
    "       macctl finder info PATH\n"
    "       macctl finder view FOLDER [VIEW]\n"
    "       macctl finder windows [-0]\n"
    "       macctl finder get kind|comment PATH | get icon PATH OUT.icns | get font|size\n"
    "       macctl finder set comment PATH TEXT | set icon PATH FILE.icns\n"
    "  ask the running Finder: set or show its selection, show (or --clear) the\n"
    "  update requests it received, act on items, and read or change their\n"
    "  properties; alias names the alias file NAME, view prints a folder's view\n"
    "  (a number) or sets it to VIEW\n"
    "  -0, --null             paths end with NUL bytes: those select reads, and\n"
    "                         those the other verbs print; without it, a path\n"
    "                         holding a control character (or starting with \")\n"
    "                         is printed in double quotes with C escapes: \"a\\nb\"\n"
    "  -f, --from-file FILE   select: also the paths in FILE, one a line (- is\n"
    "                         standard input; a PATH of - too)\n"
    "  --clear                updates: empty the list instead of printing it\n"
    "  --replace              duplicate, move: replace an item of the same name\n"
    "  --timeout SECONDS      every verb: how long to wait for the Finder's answer\n"
    "                         (0.5 is half a second; by default 30 seconds, and\n"
    "                         no limit for duplicate to windows); a request that\n"
    "                         timed out may still be carried out\n";

// The default here is kFinderRequestSeconds, the same wait FinderRequest uses when --timeout is
// absent, so the message names the wait that actually applied.
int RequestFailed(const std::string& what, OSErr err) { return FinderRequestFailed(what, err, kFinderRequestSeconds); }

int Select(const ProcessSerialNumber& finder, const Args& paths) {
  SelectionFailure failure;
  const OSErr err = SetFinderSelection(finder, paths, &failure);
  if (err == noErr) return 0;
  // Local failures get their own wording. kFinder falls through to RequestFailed, so a gone, busy
  // or slow Finder gets those messages instead.
  switch (failure.step) {
    case SelectionFailure::kPath: return Fail(kName, failure.path + ": " + ErrorText(err));
    case SelectionFailure::kAlias:
      return Fail(kName, "cannot make an alias of '" + failure.path + "': " + ErrorText(err));
    case SelectionFailure::kRequest: return Fail(kName, "cannot make the request: " + ErrorText(err));
    case SelectionFailure::kFinder: break;
  }
  return RequestFailed("the Finder refused the selection", err);
}

// The path of an item the Finder names by an object specifier, through the
// alias the Finder gives for it.
[[nodiscard]] OSErr PathOfItem(const ProcessSerialNumber& finder, const AEDesc* spec, std::string* path) {
  // A 'getd' of one item with 'rtyp' 'alis'. The returned alias is coerced here to an FSRef, which
  // resolves it. The path is then written into 4096 bytes plus one for the terminating NUL.
  Desc reply, alias, refDesc;
  OSErr err = FinderRequest(finder, kAECoreSuite, kAEGetData, spec, nullptr, typeAlias, &reply);
  if (err == noErr) err = AEGetParamDesc(reply.get(), keyDirectObject, typeAlias, &alias);
  if (err == noErr) err = AECoerceDesc(alias.get(), typeFSRef, &refDesc);
  FSRef ref;
  if (err == noErr) err = AEGetDescData(refDesc.get(), &ref, sizeof ref);
  std::vector<UInt8> buffer(4096 + 1);
  if (err == noErr) err = FSRefMakePath(&ref, buffer.data(), UInt32(buffer.size()));
  if (err == noErr) *path = reinterpret_cast<const char*>(buffer.data());
  return err;
}

// This takes two kinds of request. The first reads 'sele' and must return a list of object
// specifiers. Then there is one more request per item, to turn its specifier into a path. With an
// empty selection nothing is printed and the status is 0.
int Selection(const ProcessSerialNumber& finder) {
  Desc spec, reply, list;
  OSErr err = SelectionSpecifier(&spec);
  if (err != noErr) return Fail(kName, "cannot make the request: " + ErrorText(err));
  err = FinderRequest(finder, kAECoreSuite, kAEGetData, spec.get(), nullptr, typeAlias, &reply);
  if (err == noErr) err = AEGetParamDesc(reply.get(), keyDirectObject, typeAEList, &list);
  if (err != noErr) return RequestFailed("cannot read the selection", err);
  long count = 0;
  err = AECountItems(list.get(), &count);
  if (err != noErr) return Fail(kName, "the Finder's answer is not a list: " + ErrorText(err));
  int status = 0;
  for (long i = 1; i <= count; ++i) {
    Desc item;
    AEKeyword key = 0;
    std::string path;
    err = AEGetNthDesc(list.get(), i, typeObjectSpecifier, &key, &item);
    if (err == noErr) err = PathOfItem(finder, item.get(), &path);
    // These errors mean the Finder is gone, busy or slow, so the remaining items would fail the
    // same way and the listing stops. FinderRequestFailed handles all four before it would use the
    // empty `what`.
    if (err == procNotFound || err == connectionInvalid || err == errAETimeout || err == sessTableErr)
      return RequestFailed("", err);
    if (err != noErr) {
      // An item that has gone since it was selected: the others still count.
      status = Fail(kName, "item " + std::to_string(i) + " of the selection: " + ErrorText(err));
      continue;
    }
    PrintPath(path);
  }
  return status;
}

// With --clear, only the Finder's error matters and nothing is printed. Otherwise the reply's
// direct object must be a list of UTF-8 texts, which are printed in the list's order.
int Updates(const ProcessSerialNumber& finder, bool clear) {
  Desc reply, list;
  if (clear) {
    OSErr err = FinderRequest(finder, terms::kFinderdSuite, terms::kFinderdClearUpdates, nullptr, nullptr, 0, &reply);
    return err == noErr ? 0 : RequestFailed("cannot clear the update log", err);
  }
  OSErr err = FinderRequest(finder, terms::kFinderdSuite, terms::kFinderdListUpdates, nullptr, nullptr, 0, &reply);
  if (err == noErr) err = AEGetParamDesc(reply.get(), keyDirectObject, typeAEList, &list);
  long count = 0;
  if (err == noErr) err = AECountItems(list.get(), &count);
  if (err != noErr) return RequestFailed("cannot read the update log", err);
  for (long i = 1; i <= count; ++i) {
    Desc text;
    AEKeyword key = 0;
    err = AEGetNthDesc(list.get(), i, typeUTF8Text, &key, &text);
    if (err != noErr) return Fail(kName, "the Finder's update log is malformed: " + ErrorText(err));
    // The string is sized to the descriptor's byte count, so embedded NUL bytes are kept. An empty
    // entry skips the copy and prints as an empty path.
    std::string path(size_t(AEGetDescDataSize(text.get())), '\0');
    if (!path.empty() && AEGetDescData(text.get(), path.data(), Size(path.size())) != noErr)
      return Fail(kName, "the Finder's update log is malformed");
    PrintPath(path);
  }
  return 0;
}

// Appends the paths in `file` ("-": standard input), one a line or, with
// `nul`, separated by NUL bytes; an empty entry is skipped. A message and
// false when the file cannot be read.
bool ReadPaths(const std::string& file, bool nul, Args* paths) {
  // For example, "a\n\nb" without -0 yields "a" and then "b". A last entry without a trailing
  // separator is still kept. With -0, a newline counts as part of a path.
  FILE* in = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
  if (in == nullptr) {
    Fail(kName, file + ": " + ErrorText(macplatform::OSErrFromErrno(errno)));
    return false;
  }
  std::string entry;
  for (int c; (c = std::getc(in)) != EOF;) {
    if (c == (nul ? '\0' : '\n')) {
      if (!entry.empty()) paths->push_back(entry);
      entry.clear();
    } else {
      entry.push_back(char(c));
    }
  }
  if (!entry.empty()) paths->push_back(entry);
  const bool ok = !std::ferror(in);
  // errno is taken before fclose, which could change it.
  const int error = errno;
  // Standard input is left open for the caller, so only opened files are closed.
  if (in != stdin) std::fclose(in);
  if (!ok) Fail(kName, (file == "-" ? std::string("standard input") : file) + ": " +
                           ErrorText(macplatform::OSErrFromErrno(error)));
  return ok;
}

// The verb is checked before options are parsed, so an unknown verb fails before any of its
// options are looked at. Item and property verbs hand their operands on. select, selection and
// updates read their paths first and only then look for the Finder.
int Finder(const Args& args) {
  if (args.empty()) return UsageError(kName, "no verb given");
  const std::string& verb = args[0];
  const bool item = IsFinderItemVerb(verb), property = verb == "get" || verb == "set";
  if (!item && !property && verb != "select" && verb != "selection" && verb != "updates")
    return UsageError(kName, "unknown verb '" + verb + "'");
  // The options every verb takes, and those of some: select [-0]
  // [--from-file F] [PATH|-]..., selection [-0], updates [-0] [--clear],
  // duplicate|move [-0] [--replace], alias [-0], trash [-0], windows [-0]: -0 wherever
  // paths are read or printed.
  enum { kTimeout, kNull, kFromFile, kClear, kReplace };
  // --timeout is offered to every verb. offer grows specs and ids together, so ids[option] is the
  // enum value for specs[option].
  std::vector<OptionSpec> specs = {{"timeout", 0, true}};
  std::vector<int> ids = {kTimeout};
  auto offer = [&](int id, OptionSpec spec) {
    specs.push_back(spec);
    ids.push_back(id);
  };
  if (verb == "select" || verb == "selection" || verb == "updates" || verb == "duplicate" || verb == "move" ||
      verb == "alias" || verb == "trash" || verb == "windows")
    offer(kNull, {"null", '0', false});
  if (verb == "select") offer(kFromFile, {"from-file", 'f', true});
  if (verb == "updates") offer(kClear, {"clear", 0, false});
  if (verb == "duplicate" || verb == "move") offer(kReplace, {"replace", 0, false});
  FinderRun& run = TheFinderRun();
  bool clear = false, nul = false;
  Args operands, files;
  const int status = ParseOptions(
      kName, Args(args.begin() + 1, args.end()), specs,
      [&](size_t option, const std::string& value) {
        switch (ids[option]) {
          // ParseTimeOut's status becomes the callback's result.
          case kTimeout: run.timed = true; return ParseTimeOut(kName, value, &run.timeout);
          // The flag is kept in two places: locally for ReadPaths, and in run for PrintPath.
          case kNull: nul = run.nul = true; break;
          case kFromFile: files.push_back(value); break;
          case kClear: clear = true; break;
          case kReplace: run.replace = true; break;
        }
        return 0;
      },
      &operands, IsNegativeNumber, verb);
  if (status != 0) return status;
  if (item) return RunFinderItemVerb(verb, operands);
  if (property) return FinderProperty(verb, operands);
  // Among these three verbs, only select takes operands.
  if (verb != "select" && !operands.empty()) return UsageError(kName, "unexpected '" + operands[0] + "'");
  // The paths in order: each operand, "-" standing for standard input, then
  // each --from-file.
  Args paths;
  // For example, `select a - b -f list` gives a, then the paths from standard input, then b, then
  // the paths in list.
  for (const std::string& operand : operands) {
    if (operand == "-") {
      if (!ReadPaths("-", nul, &paths)) return 1;
    } else {
      paths.push_back(operand);
    }
  }
  for (const std::string& file : files)
    if (!ReadPaths(file, nul, &paths)) return 1;
  // The paths are read before the Finder is looked up, so an unreadable file fails without any
  // request being sent.
  ProcessSerialNumber finder = {0, 0};
  OSErr err = FindFinder(&finder);
  if (err == procNotFound) return Fail(kName, "the Finder is not running");
  if (err != noErr) return Fail(kName, "cannot read the process list: " + ErrorText(err));
  run.finder = finder.lowLongOfPSN;
  if (verb == "select") return Select(finder, paths);
  if (verb == "selection") return Selection(finder);
  // The earlier checks leave only "updates" to reach this line.
  return Updates(finder, clear);
}

}  // namespace

// Registers the command under "finder": a one-line summary for the command list, Finder as its
// entry point, and kHelp as its usage text.
MACCTL_COMMAND("finder",
               "finder VERB         the Finder (every verb takes --timeout SECONDS): select [-0] [PATH...], "
               "selection [-0], updates [-0] [--clear], duplicate [-0], move [-0], alias [-0], trash [-0], empty-trash, open, "
               "info, view, "
               "windows [-0], "
               "get, set",
               Finder, kHelp);

}  // namespace macctl
