// Command.h — how a macctl subcommand registers itself, and the messages
// every command shares.
//
// Each subcommand registers with MACCTL_COMMAND from a Cmd*.cpp file;
// Main.cpp dispatches on the first argument. Most have a file of their own;
// two pairs share one (ps and front in CmdPs.cpp, send and quit in
// CmdSend.cpp), and `finder` spans three: CmdFinder.cpp registers it and
// dispatches its verbs, CmdFinderItems.cpp and CmdFinderProperties.cpp hold
// the verbs on items and the properties. A command gets
// the arguments after its own name and returns the exit status: 0, 1 for a
// failure (Fail), 2 for a usage error (UsageError). Main.cpp answers
// `--help` and `-h` for every command before the command runs.
#pragma once

#include <string>
#include <vector>

#include "platform/core/MacTypes.h"

namespace macctl {

using Args = std::vector<std::string>;
using CommandFn = int (*)(const Args& args);

struct Command {
  const char* name;
  const char* usage;  // one line, shown by `macctl help`: synopsis, two blanks, description
  // The full usage, shown by `macctl help NAME` and `macctl NAME --help`. It
  // is the one source of the command's verbs and options: the bash
  // completion reads them from it and dist/tests/man_test.sh checks that
  // macctl(1) names each. Its form (dist/completion/macctl reads it):
  // "usage: macctl NAME VERB [-x] [--long VALUE] OPERAND..." and one line
  // "       macctl NAME ..." for each other verb (" | " between the forms of
  // one line); then the description, and one line per option, two blanks
  // in: "  -x, --long VALUE  what it does" (an option named on no usage line
  // is one every verb takes). A new verb or option: one word on its usage
  // line, its option line, and its words in macctl(1).
  const char* help;
  CommandFn run;
};

// Registers a command at static-initialisation time.
struct Registrar {
  Registrar(const char* name, const char* usage, CommandFn run, const char* help);
};

// Prints "macctl NAME: message" on standard error and returns 1.
int Fail(const char* command, const std::string& message);

// Prints "macctl NAME: message", the command's usage and where to find help
// on standard error, and returns 2.
int UsageError(const char* command, const std::string& message);

// A result code in words, with the code in parentheses: "no such file or
// folder (-43)". One table for every command.
std::string ErrorText(OSStatus err);

}  // namespace macctl

#define MACCTL_CAT2(a, b) a##b
#define MACCTL_CAT(a, b) MACCTL_CAT2(a, b)
#define MACCTL_COMMAND(name, usage, fn, help) \
  static ::macctl::Registrar MACCTL_CAT(gMacctlRegistrar, __LINE__){name, usage, fn, help}
