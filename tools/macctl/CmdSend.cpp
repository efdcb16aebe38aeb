// CmdSend.cpp — `macctl send` sends an Apple event built from the build
// language and prints the reply; `macctl quit` asks a process to quit.
//
// Targets: `psn:N` or a plain number (a serial number, as `macctl ps` shows
// it), `pid:N` (a Linux pid), `sign:CODE` (the first process with that
// creator), else the name of a process.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/appleevents/AppleEvents.h"
#include "platform/processes/ProcessRegistry.h"
#include "platform/processes/Processes.h"
#include "tools/macctl/Command.h"
#include "tools/macctl/Options.h"

namespace macctl {
namespace {

namespace mp = macplatform::processes;

// Non-empty and at most 10 digits, so the std::stoull calls below neither throw on empty text nor
// overflow.
bool AllDigits(const std::string& s) {
  return !s.empty() && s.size() <= 10 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A code of 1 to 4 bytes, padded with spaces ("die" is 'die ').
bool ParseCode(const std::string& text, OSType* code) {
  // Empty text or more than four bytes is refused. Bytes, not characters, are counted, so a
  // two-byte UTF-8 character takes two of the four.
  if (text.empty() || text.size() > 4) return false;
  char c[4] = {' ', ' ', ' ', ' '};
  std::memcpy(c, text.data(), text.size());
  *code = MacFourCC(c);
  return true;
}

// The address of a target as its descriptor type and bytes.
struct Address {
  DescType type = typeNull;
  ProcessSerialNumber psn{0, 0};
  SInt32 pid = 0;
  OSType creator = 0;
  const void* data() const {
    return type == typeProcessSerialNumber ? static_cast<const void*>(&psn)
           : type == typeKernelProcessID   ? static_cast<const void*>(&pid)
                                           : static_cast<const void*>(&creator);
  }
  Size size() const { return type == typeProcessSerialNumber ? Size(sizeof psn) : Size(4); }
};

// Fills `address` for TARGET; an error message when it cannot be.
bool ParseTarget(const std::string& target, Address* address, std::string* error) {
  // Sets rest and returns true only when target begins with prefix.
  auto prefixed = [&](const char* prefix, std::string* rest) {
    const size_t n = std::strlen(prefix);
    if (target.compare(0, n, prefix) != 0) return false;
    *rest = target.substr(n);
    return true;
  };
  std::string rest;
  // A bare number is a serial too; rest is then empty and takes the whole target. 'psn:' with
  // nothing after it also leaves rest empty, so rest becomes 'psn:' itself and is refused as a bad
  // serial number.
  if (prefixed("psn:", &rest) || AllDigits(target)) {
    if (rest.empty()) rest = target;
    // The serial fills the PSN's 32-bit low word, so 4294967296 is refused.
    if (!AllDigits(rest) || std::stoull(rest) > 0xFFFFFFFFull) {
      *error = "bad serial number '" + rest + "'";
      return false;
    }
    address->type = typeProcessSerialNumber;
    address->psn = {0, UInt32(std::stoull(rest))};
    return true;
  }
  if (prefixed("pid:", &rest)) {
    // The pid is kept in an SInt32, so values over 2147483647 are refused.
    if (!AllDigits(rest) || std::stoull(rest) > 0x7FFFFFFFull) {
      *error = "bad pid '" + rest + "'";
      return false;
    }
    address->type = typeKernelProcessID;
    address->pid = SInt32(std::stoull(rest));
    return true;
  }
  // A creator is checked only for its length here; the event is addressed by the signature itself.
  if (prefixed("sign:", &rest)) {
    if (!ParseCode(rest, &address->creator)) {
      *error = "bad creator '" + rest + "' (1 to 4 characters)";
      return false;
    }
    address->type = typeApplSignature;
    return true;
  }
  // A name is resolved now, and the event is addressed by the serial found. Any failure of
  // FindByName is reported as procNotFound.
  mp::Entry entry;
  if (mp::FindByName(target, &entry) != noErr) {
    *error = "no process named '" + target + "' (" + std::to_string(procNotFound) + ")";
    return false;
  }
  address->type = typeProcessSerialNumber;
  address->psn = {0, entry.serial};
  return true;
}

// The handler's error in a reply, 0 when it reported none.
SInt16 HandlerError(const AppleEvent& reply) {
  // A typeNull reply, as under --no-reply, holds no parameter to read.
  if (reply.descriptorType == typeNull) return 0;
  SInt16 errn = 0;
  DescType type;
  Size size = 0;
  OSErr err = AEGetParamPtr(&reply, keyErrorNumber, typeSInt16, &type, &errn, sizeof errn, &size);
  // A reply without keyErrorNumber, or with one that cannot be read as SInt16, counts as success.
  return err == noErr ? errn : 0;
}

// The serial number of the process an address names, 0 when none runs.
UInt32 SerialOf(const Address& address) {
  mp::Entry entry;
  if (address.type == typeProcessSerialNumber) return address.psn.lowLongOfPSN;
  if (address.type == typeKernelProcessID && mp::FindByPid(address.pid, &entry) == noErr) return entry.serial;
  if (address.type == typeApplSignature && mp::FindByCreator(address.creator, &entry) == noErr) return entry.serial;
  return 0;
}

// kAEDefaultTimeout, in seconds, for the message when it expires.
constexpr double kDefaultSeconds = 120;

// Builds the event, sends it and reports. The reply is printed when one was
// asked for; the exit status is 1 when the send or the handler failed.
int SendAndReport(const char* command, const std::string& target, const Address& address, OSType cls, OSType id,
                  const std::string& format, bool wantReply, bool printReply, const TimeOut* timeout) {
  // AEBuildAppleEvent gets no arguments after the format, so '@', which takes its value from one,
  // is refused before building.
  if (format.find('@') != std::string::npos)
    return Fail(command, "'@' takes an argument from a program; write the value itself");
  AppleEvent event{typeNull, nullptr};
  AppleEvent reply{typeNull, nullptr};
  AEBuildError buildError{};
  // The return ID is generated, and no transaction is used.
  OSStatus err = AEBuildAppleEvent(cls, id, address.type, address.data(), address.size(),
                                   kAutoGenerateReturnID, kAnyTransactionID, &event, &buildError,
                                   format.c_str());
  if (err != noErr) {
    if (err == errAEBuildSyntaxError)
      return Fail(command, "syntax error " + std::to_string(buildError.fError) + " at offset " +
                               std::to_string(buildError.fErrorPos) + " of the format");
    return Fail(command, "cannot build the event for '" + target + "': " + ErrorText(err));
  }
  // Without --timeout the event system's default applies; kDefaultSeconds matches it for the
  // message.
  err = AESend(&event, &reply, wantReply ? kAEWaitReply : kAENoReply, kAENormalPriority,
               timeout != nullptr ? timeout->ticks : SInt32(kAEDefaultTimeout), nullptr, nullptr);
  // The event is disposed before any of the returns below, so only reply still needs disposing.
  AEDisposeDesc(&event);
  // An expired wait names the target by its serial (0 when it no longer runs) and by the seconds
  // waited.
  if (err == errAETimeout)
    return Fail(command, NoAnswerText(SerialOf(address), "'" + target + "'",
                                      timeout != nullptr ? timeout->seconds : kDefaultSeconds));
  if (err != noErr) return Fail(command, "cannot send to '" + target + "': " + ErrorText(err));
  int status = 0;
  // send prints the reply only when it waited for one; quit never prints it.
  if (printReply && reply.descriptorType != typeNull) {
    Handle text = nullptr;
    if (AEPrintDescToHandle(&reply, &text) == noErr && text != nullptr) {
      std::printf("%s\n", *text);
      DisposeHandle(text);
    }
  }
  // The handler's error is checked whether or not the reply was printed, and it turns an otherwise
  // good send into exit status 1.
  const SInt16 handlerError = HandlerError(reply);
  if (handlerError != 0) status = Fail(command, "the handler of '" + target + "' failed: " + ErrorText(handlerError));
  AEDisposeDesc(&reply);
  return status;
}

const char kSendHelp[] =
    "usage: macctl send [--no-reply] [--timeout SECONDS] TARGET CLASS ID [FORMAT...]\n"
    "  build an Apple event of CLASS and ID (1 to 4 characters each) with the\n"
    "  parameters FORMAT (the build language), send it to TARGET and print the reply\n"
    "  TARGET: psn:N or N (a serial number), pid:N, sign:CODE (a creator), or a name\n"
    "  --no-reply           send without waiting for a reply\n"
    "  --timeout SECONDS    wait at most this long for the reply (default 120; 0.5 is\n"
    "                       half a second)\n";
const char kQuitHelp[] =
    "usage: macctl quit [--timeout SECONDS] TARGET\n"
    "  send 'aevt'/'quit' to TARGET and wait for the reply\n"
    "  TARGET: psn:N or N (a serial number), pid:N, sign:CODE (a creator), or a name\n"
    "  --timeout SECONDS    wait at most this long for the reply (default 120)\n";

// Option index 0 is --no-reply and index 1 is --timeout; only --timeout takes a value.
int Send(const Args& args) {
  bool wantReply = true;
  TimeOut timeout;
  bool timed = false;
  Args words;
  const std::vector<OptionSpec> specs = {{"no-reply", 0, false}, {"timeout", 0, true}};
  if (const int status = ParseOptions(
          "send", args, specs,
          [&](size_t option, const std::string& value) {
            if (option == 0) {
              wantReply = false;
              return 0;
            }
            timed = true;
            return ParseTimeOut("send", value, &timeout);
          },
          &words, IsNegativeNumber))
    return status;
  // Anything after ID is the format, which may be empty.
  if (words.size() < 3) return UsageError("send", "TARGET, CLASS and ID are needed");
  OSType cls = 0, id = 0;
  if (!ParseCode(words[1], &cls) || !ParseCode(words[2], &id))
    return UsageError("send", "CLASS and ID are 1 to 4 characters");
  Address address;
  std::string error;
  if (!ParseTarget(words[0], &address, &error)) return Fail("send", error);
  // The rest is the parameters' format, its words joined by blanks.
  std::string format;
  // Shell words x:1 and y:2 become the format 'x:1 y:2'.
  for (size_t k = 3; k < words.size(); ++k) format += (format.empty() ? "" : " ") + words[k];
  // The reply is printed exactly when it is waited for.
  return SendAndReport("send", words[0], address, cls, id, format, wantReply, wantReply, timed ? &timeout : nullptr);
}

// Sends 'aevt'/'quit' with no parameters and waits for the reply without printing it. It still
// exits with status 1 when the handler reports an error.
int Quit(const Args& args) {
  TimeOut timeout;
  bool timed = false;
  Args words;
  if (const int status = ParseOptions(
          "quit", args, {{"timeout", 0, true}},
          [&](size_t, const std::string& value) {
            timed = true;
            return ParseTimeOut("quit", value, &timeout);
          },
          &words))
    return status;
  if (words.empty()) return UsageError("quit", "no target given");
  if (words.size() > 1) return UsageError("quit", "unexpected '" + words[1] + "'");
  Address address;
  std::string error;
  if (!ParseTarget(words[0], &address, &error)) return Fail("quit", error);
  return SendAndReport("quit", words[0], address, kCoreEventClass, kAEQuitApplication, "", true, false,
                       timed ? &timeout : nullptr);
}

}  // namespace

MACCTL_COMMAND("send",
               "send [--no-reply] [--timeout SECONDS] TARGET CLASS ID [FORMAT...]  send an Apple event, print the reply",
               Send, kSendHelp);
MACCTL_COMMAND("quit", "quit [--timeout SECONDS] TARGET  send 'aevt'/'quit' and wait for the reply", Quit, kQuitHelp);

}  // namespace macctl
