// Options.h — the GNU way of reading a command's options, shared by every
// macctl command: getopt_long over the command's words, so that
// `--name=value`, `--name value`, `-l value` and options after operands all
// work, and `--` ends the options.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/MacTypes.h"
#include "tools/macctl/Command.h"

namespace macctl {

struct OptionSpec {
  const char* name;  // the long name, without "--"
  char letter;       // the short letter, 0 when there is none
  bool takesValue;
};

// Called for each option met, in order, with its index in the specs and its
// value ("" when it takes none); 0 goes on, anything else stops the parse
// and is its result (a usage error's 2, say).
using TakeOption = std::function<int(size_t option, const std::string& value)>;

// Reads `args`: the options go to `take`, the rest to `operands`, in order.
// A word for which `isOperand` is true (a negative number, say) is an
// operand even though it starts with "-", unless it is an option letter
// ("-0"). An unknown option, a missing value or a value given to an option
// that takes none is a usage error of `command` that names the word (and
// "for VERB" when `verb` is given); the result is then 2, else 0.
[[nodiscard]] int ParseOptions(const char* command, const Args& args, const std::vector<OptionSpec>& specs,
                               const TakeOption& take, Args* operands,
                               bool (*isOperand)(const std::string& word) = nullptr, const std::string& verb = "");

// For a command or verb without options: "--" ends them, any other word
// that starts with "-" (but "-" itself) is an unknown option.
[[nodiscard]] int ParseOperands(const char* command, const Args& args, Args* operands);

// "-5", "-0.5": a negative number, which is an operand.
bool IsNegativeNumber(const std::string& word);

// A time-out the user chose with --timeout SECONDS.
struct TimeOut {
  SInt32 ticks = 0;     // for AESend (1/60 s), at least 1
  double seconds = 0;   // as given, for messages
};

// "--timeout SECONDS": a positive decimal number of seconds ("0.5", "30")
// that fits in AESend's ticks. A usage error of `command` naming the value
// otherwise (2); 0 when `out` is set.
[[nodiscard]] int ParseTimeOut(const char* command, const std::string& text, TimeOut* out);

// The time-out of `ticks` as seconds ("30 seconds", "1 second").
std::string SecondsText(double seconds);

// The process a serial number names, as "NAME (pid N)"; `fallback` when it
// is not in the process list.
std::string ProcessText(UInt32 serial, const std::string& fallback);

// The message for a request `serial` did not answer in time:
// "Finder (pid 1234) did not answer within 5 seconds (-1712); it may still be
// carried out".
std::string NoAnswerText(UInt32 serial, const std::string& fallback, double seconds);

}  // namespace macctl
