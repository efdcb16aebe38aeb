// CmdPs.cpp — `macctl ps` lists the process list; `macctl front NAME|PSN`
// brings a process to the front.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/TextEncodings.h"
#include "platform/processes/ProcessRegistry.h"
#include "platform/processes/Processes.h"
#include "tools/macctl/Command.h"
#include "tools/macctl/Options.h"

namespace macctl {
namespace {

namespace mp = macplatform::processes;


// Columns: serial number, pid, type, creator, front (*), background-only
// (B), hidden (H), name. Every column is as wide as its widest cell; numbers are
// right-aligned.
const char kPsHelp[] =
    "usage: macctl ps [--no-headers]\n"
    "  list the processes of this session: PSN, PID, TYPE, CRTR, F (front),\n"
    "  B (background-only), H (hidden), NAME\n"
    "  --no-headers   leave out the line of column names\n";
const char kFrontHelp[] =
    "usage: macctl front TARGET\n"
    "  make a process the front process. TARGET: psn:N or N (a serial number, as\n"
    "  macctl ps shows it), pid:N, sign:CODE (a creator), or a name\n";

// Reads the process list and the front serial, turns each process into a row of eight strings
// under a header row, sizes each column over every row and prints the rows. The header row is left
// out under --no-headers. A failure to read the list gives exit status 1, and any operand is a
// usage error.
int Ps(const Args& args) {
  bool headers = true;
  Args operands;
  if (const int status = ParseOptions(
          "ps", args, {{"no-headers", 0, false}},
          [&](size_t, const std::string&) {
            // no-headers is the only option, so the callback needs neither the option's index nor
            // a value.
            headers = false;
            return 0;
          },
          &operands))
    return status;
  if (!operands.empty()) return UsageError("ps", "unexpected '" + operands[0] + "'");
  std::vector<mp::Entry> entries;
  OSErr err = mp::List(&entries);
  if (err != noErr) return Fail("ps", "cannot read the process list: " + ErrorText(err));
  UInt32 front = 0;
  // When the front process cannot be read, front is 0, so the F column shows '-' on every row
  // whose serial is not 0.
  if (mp::FrontSerial(&front) != noErr) front = 0;

  std::vector<std::vector<std::string>> rows;
  rows.push_back({"PSN", "PID", "TYPE", "CRTR", "F", "B", "H", "NAME"});
  for (const mp::Entry& e : entries) {
    // The high word is 0 and the low word is the entry's serial, the same form Front builds.
    const ProcessSerialNumber psn = {0, e.serial};
    // A process that quit since the walk shows as hidden: it is on no screen.
    const bool hidden = !IsProcessVisible(&psn);
    rows.push_back({std::to_string(e.serial), std::to_string(e.pid), macplatform::text::FourCharCodeText(e.type), macplatform::text::FourCharCodeText(e.creator),
                    e.serial == front ? "*" : "-", (e.mode & modeOnlyBackground) != 0 ? "B" : "-", hidden ? "H" : "-",
                    e.name});
  }
  // Widths are taken over all rows, the header row included even under --no-headers. A PID column
  // holding 42 and 7 is therefore still 3 wide, for 'PID'.
  std::vector<size_t> width(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  // Starting at row 1 skips the header row.
  for (size_t r = headers ? 0 : 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      bool last = i + 1 == row.size();
      // Only PSN and PID, the first two columns, are numbers; they get their padding in front.
      bool number = i < 2;
      size_t pad = width[i] - row[i].size();
      if (number) line.append(pad, ' ');
      line += row[i];
      // NAME, the last cell, gets neither padding nor a separator, so lines have no trailing
      // blanks. A text cell 'ab' in a 4-wide column becomes 'ab', two blanks, then the two-blank
      // separator.
      if (!number && !last) line.append(pad, ' ');
      if (!last) line += "  ";
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

// Non-empty and at most 10 digits, so std::stoull neither fails on empty text nor overflows;
// 9999999999 is the largest value it can get.
bool AllDigits(const std::string& s) {
  return !s.empty() && s.size() <= 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A serial number as `macctl ps` shows it, else a process name.
int Front(const Args& args) {
  Args words;
  if (const int status = ParseOperands("front", args, &words)) return status;
  if (words.empty()) return UsageError("front", "no process given");
  if (words.size() > 1) return UsageError("front", "unexpected '" + words[1] + "'");
  const std::string& which = words[0];
  mp::Entry entry;
  OSErr err = procNotFound;
  // The text after prefix when which begins with it, else empty.
  auto rest = [&](const char* prefix) {
    return which.compare(0, std::strlen(prefix), prefix) == 0 ? which.substr(std::strlen(prefix)) : std::string();
  };
  if (which.rfind("psn:", 0) == 0 || which.rfind("pid:", 0) == 0) {
    // Only one prefix can match, so the other rest is empty. 'psn:' alone gives an empty number,
    // which AllDigits refuses.
    const std::string number = rest("psn:").empty() ? rest("pid:") : rest("psn:");
    // One bound serves both forms: 2147483648 after psn: or pid: is a usage error.
    if (!AllDigits(number) || std::stoull(number) > 0x7FFFFFFFull)
      return UsageError("front", "bad number '" + number + "' in '" + which + "'");
    // The second character tells 'psn:' from 'pid:'.
    if (which[1] == 's')
      err = mp::LookUp(UInt32(std::stoull(number)), &entry);
    else
      err = mp::FindByPid(pid_t(std::stoull(number)), &entry);
  } else if (which.rfind("sign:", 0) == 0) {
    const std::string code = rest("sign:");
    if (code.empty() || code.size() > 4) return UsageError("front", "bad creator '" + code + "' (1 to 4 characters)");
    // Codes shorter than four bytes are padded with blanks: 'abc' becomes 'abc '.
    char c[4] = {' ', ' ', ' ', ' '};
    std::memcpy(c, code.data(), code.size());
    err = mp::FindByCreator(MacFourCC(c), &entry);
  } else {
    // A bare number is first tried as a serial. When no process has it, err is still procNotFound
    // and the text is looked up as a name, so a process named '42' is found when no serial 42
    // runs. Text that is not all digits goes straight to the name lookup.
    if (AllDigits(which)) {
      unsigned long serial = std::stoul(which);
      // Where unsigned long is wider than 32 bits, ten digits can exceed UInt32; such a number
      // skips the serial lookup and is tried only as a name.
      if (serial <= 0xFFFFFFFFul) err = mp::LookUp(static_cast<UInt32>(serial), &entry);
    }
    if (err == procNotFound) err = mp::FindByName(which, &entry);
  }
  // procNotFound covers every way of naming a target. Any other error means the list itself could
  // not be read.
  if (err == procNotFound) return Fail("front", "no running process named or numbered '" + which + "'");
  if (err != noErr) return Fail("front", "cannot read the process list: " + ErrorText(err));
  ProcessSerialNumber psn = {0, entry.serial};
  err = SetFrontProcess(&psn);
  // Here procNotFound means the process went away between the lookup and this call.
  if (err == procNotFound) return Fail("front", "'" + which + "' has quit");
  if (err != noErr) return Fail("front", "cannot make '" + which + "' front: " + ErrorText(err));
  return 0;
}

}  // namespace

MACCTL_COMMAND("ps", "ps [--no-headers]    list the processes of this session (F: front, B: background-only, H: hidden)", Ps, kPsHelp);
MACCTL_COMMAND("front", "front TARGET        make a process the front process", Front, kFrontHelp);

}  // namespace macctl
