// macctl — the platform's command-line tool: look at and drive the platform
// state of this user session (labels, processes, Apple events, preferences,
// scraps, notifications, the stand-in Finder).
//
//   macctl COMMAND [ARGS...]
//   macctl help [COMMAND] | -h | --help | --version
//   macctl COMMAND --help      (also -h as the first argument)
//
// Help goes to standard output with exit status 0; a usage error goes to
// standard error with exit status 2. An output that cannot be written (a
// full disk, a closed pipe) makes the exit status 1.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/files/FinderInfoStore.h"
#include "platform/osa/OSA.h"
#include "labeldb/LabelDB.h"
#include "tools/common/ErrorText.h"
#include "tools/common/RuntimeFolderMessage.h"
#include "tools/macctl/Command.h"

#ifndef TW_VERSION
#define TW_VERSION "unknown"
#endif

namespace macctl {
namespace {

std::map<std::string, Command>& Commands() {
  static std::map<std::string, Command> commands;
  return commands;
}

// One line a command: two blanks, the synopsis padded to a common column
// (longer ones get two blanks), then the description.
void PrintList(FILE* out) {
  std::fprintf(out,
               "usage: macctl COMMAND [ARGS...]\n"
               "       macctl help [COMMAND] | --help | --version\n"
               "macctl help COMMAND, or macctl COMMAND --help, shows a command's usage.\n\n"
               "commands:\n");
  constexpr size_t kColumn = 34;
  for (auto& [name, command] : Commands()) {
    std::string usage = command.usage;
    std::string synopsis = usage, description;
    if (const size_t gap = usage.find("  "); gap != std::string::npos) {
      synopsis = usage.substr(0, gap);
      description = usage.substr(usage.find_first_not_of(' ', gap));
    }
    if (!description.empty()) synopsis.append(synopsis.size() < kColumn ? kColumn - synopsis.size() : 2, ' ');
    std::fprintf(out, "  %s%s\n", synopsis.c_str(), description.c_str());
  }
}

void PrintHelp(FILE* out, const Command& command) { std::fprintf(out, "%s", command.help); }

bool IsHelpWord(const std::string& word) { return word == "--help" || word == "-h"; }

// `--help` anywhere before "--", or -h as the first argument or right after
// a verb.
bool AsksForHelp(const Args& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") return false;
    if (args[i] == "--help") return true;
    if (args[i] == "-h" && i <= 1) return true;
  }
  return false;
}

}  // namespace

Registrar::Registrar(const char* name, const char* usage, CommandFn run, const char* help) {
  Commands()[name] = Command{name, usage, help, run};
}

int Fail(const char* command, const std::string& message) {
  std::fprintf(stderr, "macctl %s: %s\n", command, message.c_str());
  // A refused runtime folder is behind most failures of the commands that
  // use it (processes, events, scraps, the Finder): say which folder, once.
  static bool told = false;
  if (!told) {
    told = true;
    const std::string problem = tools::RuntimeFolderProblem();
    if (!problem.empty()) std::fprintf(stderr, "macctl: %s\n", problem.c_str());
  }
  return 1;
}

int UsageError(const char* command, const std::string& message) {
  std::fprintf(stderr, "macctl %s: %s\n", command, message.c_str());
  auto it = Commands().find(command);
  if (it != Commands().end()) PrintHelp(stderr, it->second);
  std::fprintf(stderr, "Try 'macctl help %s' for more.\n", command);
  return 2;
}

std::string ErrorText(OSStatus err) { return tools::ErrorText(err); }

}  // namespace macctl

namespace {

// Standard output is checked once at the end: a write error anywhere made
// the output incomplete.
int Finish(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "macctl: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace macctl;
  if (argc < 2) {
    PrintList(stderr);
    return 2;
  }
  const std::string first = argv[1];
  if (first == "--version") {
    std::printf("macctl %s\n", TW_VERSION);
    return Finish(0);
  }
  if (IsHelpWord(first) || first == "help") {
    // `macctl help --help` (or -h) asks for help about help: the list.
    if (first == "help" && argc == 3 && IsHelpWord(argv[2])) {
      PrintList(stdout);
      return Finish(0);
    }
    if (first == "help" && argc >= 3) {
      auto it = Commands().find(argv[2]);
      if (it == Commands().end()) {
        std::fprintf(stderr, "macctl help: unknown command '%s' (try macctl help)\n", argv[2]);
        return 2;
      }
      if (argc > 3) {
        std::fprintf(stderr, "macctl help: takes one command, not '%s' too\n", argv[3]);
        return 2;
      }
      PrintHelp(stdout, it->second);
      return Finish(0);
    }
    if (argc > 2) {
      std::fprintf(stderr, "macctl: unexpected '%s' after %s (try macctl help)\n", argv[2], argv[1]);
      return 2;
    }
    PrintList(stdout);
    return Finish(0);
  }
  auto it = Commands().find(first);
  if (it == Commands().end()) {
    std::fprintf(stderr, "macctl: unknown command '%s' (try macctl help)\n", argv[1]);
    return 2;
  }
  Args args(argv + 2, argv + argc);
  if (AsksForHelp(args)) {
    PrintHelp(stdout, it->second);
    return Finish(0);
  }
  // What the commands stand on: the Finder information policy the
  // preferences set, tags named as the label table names them (label,
  // icon) and the scripting components (osa).
  macplatform::files::SetFinderInfoPolicy(TWdb_FinderInfoPolicy());
  RegisterScriptingComponents();
  return Finish(it->second.run(args));
}
