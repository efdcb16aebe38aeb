// FinderItemVerbs.h — what the verbs of `macctl finder` share: the options
// read once for every verb, the Finder they went to, and the message for a
// request that failed. The verbs that make the Finder act on items live in
// CmdFinderItems.cpp, get and set in CmdFinderProperties.cpp.
#pragma once

#include <string>

#include "platform/appleevents/AppleEvents.h"
#include "platform/processes/Processes.h"
#include "tools/macctl/Command.h"
#include "tools/macctl/Options.h"

namespace macctl {

// The options of this run of `macctl finder`, and the Finder's serial
// number once a verb has found it.
struct FinderRun {
  bool replace = false;  // duplicate and move: --replace
  bool nul = false;      // -0: paths read and printed end with NUL bytes
  bool timed = false;    // --timeout was given
  TimeOut timeout;
  UInt32 finder = 0;
};
FinderRun& TheFinderRun();

// How long get, set, select, selection and updates wait for the Finder,
// unless --timeout says otherwise.
constexpr double kFinderRequestSeconds = 30;

// One request to the Finder: the event with its direct object, 'data' and
// 'rtyp' when given, sent and waited for (--timeout, else
// kFinderRequestSeconds). The handler's error, if any, is the result; the
// reply is the caller's.
[[nodiscard]] OSErr FinderRequest(const ProcessSerialNumber& finder, AEEventClass cls, AEEventID id,
                                  const AEDesc* direct, const AEDesc* data, DescType requestedType,
                                  AppleEvent* reply);

// A failed request as a message, exit status 1: the Finder gone, a
// time-out (`defaultSeconds` when no --timeout was given), or `what` and the
// error in words.
int FinderRequestFailed(const std::string& what, OSStatus err, double defaultSeconds);

// Prints a path the Finder gave on standard output. With -0 it is printed
// as it is and ends with a NUL byte. Otherwise it ends with a newline, and a
// path holding a control character (a newline, a tab, ... DEL), or starting
// with '"', is printed quoted as C writes a string: in double quotes, with
// \\ \" \a \b \t \n \v \f \r, and \ooo (three octal digits) for the other
// control characters; any other byte as it is.
void PrintPath(const std::string& path);

// The Finder: the first live process of type 'FNDR' and creator 'MACS';
// procNotFound when there is none.
[[nodiscard]] OSErr FindFinder(ProcessSerialNumber* psn);

// Where SetFinderSelection stopped, for its message.
struct SelectionFailure {
  enum Step { kPath, kAlias, kRequest, kFinder } step = kFinder;
  std::string path;  // kPath, kAlias: the item that could not be named
};

// Makes the Finder's selection exactly the items at `paths`, in this order
// (none: it is cleared), with 'setd' of 'sele' and their aliases, waiting
// as FinderRequest does. The first error, and `failure` says where.
[[nodiscard]] OSErr SetFinderSelection(const ProcessSerialNumber& finder, const Args& paths,
                                       SelectionFailure* failure);

// Their part of the usage line.
extern const char kFinderItemVerbsUsage[];

// Whether `verb` is one of them.
bool IsFinderItemVerb(const std::string& verb);

// Runs one, with its operands (the options are in TheFinderRun()); the exit
// status.
int RunFinderItemVerb(const std::string& verb, const Args& operands);

// The absolute path of the symbolic link at `path` when its target is
// missing (or it loops), its folder resolved and the link not followed;
// fnfErr when `path` is no such link.
[[nodiscard]] OSErr DanglingLinkPath(const std::string& path, std::string* link);
// 'aevt'/'odoc' of the information window ('iwnd') of the item at `path`,
// named by its HFS path: so a link that leads nowhere, which no alias
// record can name, is shown too. The handler's error, if any.
[[nodiscard]] OSErr OpenInformationWindowByPath(const std::string& path);

// `macctl finder get|set PROPERTY ...`, with the operands after the verb.
int FinderProperty(const std::string& verb, const Args& operands);

}  // namespace macctl
