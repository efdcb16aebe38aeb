// Options.cpp — getopt_long for macctl's commands (see Options.h), and the
// --timeout option the commands that wait for a reply share.
#include "tools/macctl/Options.h"

#include <getopt.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "platform/core/MacErrors.h"
#include "platform/processes/ProcessRegistry.h"

namespace macctl {

namespace {

// Long options without a letter are told apart by values past any char.
constexpr int kLongOnly = 256;

}  // namespace

int ParseOptions(const char* command, const Args& args, const std::vector<OptionSpec>& specs,
                 const TakeOption& take, Args* operands, bool (*isOperand)(const std::string& word),
                 const std::string& verb) {
  const std::string where = verb.empty() ? "" : " for " + verb;
  // getopt_long permutes an argv of its own: every word is a string here,
  // and a protected operand is shown to it as an empty word (never an
  // option); each pointer maps back to its word afterwards.
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(std::string("macctl ") + command);
  // An option's own word ("-0") stays an option.
  auto protect = [&](const std::string& word) {
    if (isOperand == nullptr || !isOperand(word)) return false;
    for (const OptionSpec& spec : specs)
      if (spec.letter != 0 && word == std::string("-") + spec.letter) return false;
    return true;
  };
  bool ended = false;
  for (const std::string& word : args) {
    ended = ended || word == "--";
    words.push_back(!ended && protect(word) ? std::string() : word);
  }
  std::vector<char*> argv;
  std::unordered_map<const char*, size_t> indexOf;
  for (size_t i = 0; i < words.size(); ++i) {
    argv.push_back(words[i].data());
    indexOf[words[i].data()] = i;
  }
  argv.push_back(nullptr);

  std::string letters = ":";  // a leading ':' tells a missing value from an unknown option
  std::vector<option> longs;
  for (size_t i = 0; i < specs.size(); ++i) {
    const int value = specs[i].letter != 0 ? specs[i].letter : kLongOnly + int(i);
    longs.push_back({specs[i].name, specs[i].takesValue ? required_argument : no_argument, nullptr, value});
    if (specs[i].letter != 0) {
      letters.push_back(specs[i].letter);
      if (specs[i].takesValue) letters.push_back(':');
    }
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  optind = 0;  // a fresh scan
  opterr = 0;  // the messages are ours
  const int argc = int(argv.size() - 1);
  for (int c; (c = getopt_long(argc, argv.data(), letters.c_str(), longs.data(), nullptr)) != -1;) {
    // The word getopt was reading, without a "=value".
    std::string word = argv[optind - 1] != nullptr ? argv[optind - 1] : "";
    if (word.rfind("--", 0) == 0) word = word.substr(0, word.find('='));
    if (c == ':') {
      if (word.rfind("--", 0) != 0 && optopt > 0 && optopt < kLongOnly) word = std::string("-") + char(optopt);
      return UsageError(command, word + " needs a value");
    }
    if (c == '?') {
      if (optopt >= kLongOnly || (optopt > 0 && word.rfind("--", 0) == 0))
        return UsageError(command, "'" + word + "' takes no value");
      if (optopt > 0) return UsageError(command, std::string("unknown option '-") + char(optopt) + "'" + where);
      return UsageError(command, "unknown option '" + word + "'" + where);
    }
    size_t index = c >= kLongOnly ? size_t(c - kLongOnly) : specs.size();
    for (size_t i = 0; c < kLongOnly && i < specs.size(); ++i)
      if (specs[i].letter == c) index = i;
    if (index >= specs.size()) return UsageError(command, "unknown option '" + word + "'");
    // A value that is a whole word may be one shown to getopt as empty.
    std::string value = optarg != nullptr ? optarg : "";
    if (auto at = indexOf.find(optarg); optarg != nullptr && at != indexOf.end()) value = args[at->second - 1];
    if (const int status = take(index, value)) return status;
  }
  for (int i = optind; i < argc; ++i) operands->push_back(args[indexOf.at(argv[size_t(i)]) - 1]);
  return 0;
}

int ParseOperands(const char* command, const Args& args, Args* operands) {
  return ParseOptions(command, args, {}, [](size_t, const std::string&) { return 0; }, operands);
}

bool IsNegativeNumber(const std::string& word) {
  if (word.size() < 2 || word[0] != '-') return false;
  char* end = nullptr;
  std::strtod(word.c_str(), &end);
  return *end == '\0' && ((word[1] >= '0' && word[1] <= '9') || word[1] == '.');
}

int ParseTimeOut(const char* command, const std::string& text, TimeOut* out) {
  char* end = nullptr;
  const double seconds = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
  const bool number = !text.empty() && ((text[0] >= '0' && text[0] <= '9') || text[0] == '.') && *end == '\0' &&
                      std::isfinite(seconds);
  if (!number || seconds <= 0)
    return UsageError(command, "the time-out must be a number of seconds above 0, not '" + text + "'");
  const double ticks = std::ceil(seconds * 60.0);
  if (ticks > double(INT32_MAX)) return UsageError(command, "the time-out '" + text + "' is too long");
  out->ticks = ticks < 1 ? 1 : SInt32(ticks);
  out->seconds = seconds;
  return 0;
}

std::string SecondsText(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", seconds);
  return std::string(text) + (seconds == 1.0 ? " second" : " seconds");
}

std::string ProcessText(UInt32 serial, const std::string& fallback) {
  macplatform::processes::Entry entry;
  if (macplatform::processes::LookUp(serial, &entry) != noErr) return fallback;
  return entry.name + " (pid " + std::to_string(entry.pid) + ")";
}

std::string NoAnswerText(UInt32 serial, const std::string& fallback, double seconds) {
  // The event was delivered: the process may still act on it after we stop
  // waiting, as an Apple event does on the Mac.
  return ProcessText(serial, fallback) + " did not answer within " + SecondsText(seconds) + " (" +
         std::to_string(errAETimeout) + "); it may still be carried out";
}

}  // namespace macctl
