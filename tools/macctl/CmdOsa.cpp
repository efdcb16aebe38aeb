// macctl osa — compile and run scripts of the 'ascr' language (the
// platform's osascript).
//
//   macctl osa compile SOURCE OUT   compiles SOURCE ("-": standard input) and
//                                   writes it as 'scpt' resource 128 of OUT
//                                   (made when missing; an older 'scpt' 128
//                                   is replaced)
//   macctl osa run FILE|-           runs the script's run handler and prints
//                                   its result as OSADisplay shows it (nothing
//                                   when there is none). FILE is a resource
//                                   file with 'scpt' 128, a storage form, or
//                                   source text; "-" reads source text
//   macctl osa handlers FILE        prints the script's handler names, one
//                                   a line
//
// A script's fault: "macctl osa: FILE:LINE:COLUMN: MESSAGE (error N)" on
// standard error, exit status 1. Bad arguments: exit status 2. The run's
// changes to the script's state are not written back.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/TextEncodings.h"
#include "platform/osa/OSA.h"
#include "platform/resources/Resources.h"
#include "platform/appleevents/ScopedDesc.h"
#include "tools/macctl/Command.h"
#include "tools/macctl/Options.h"

namespace macctl {
namespace {

constexpr SInt16 kScriptID = 128;

const char kHelp[] =
    "usage: macctl osa compile SOURCE OUT\n"
    "       macctl osa run FILE|-\n"
    "       macctl osa handlers FILE\n"
    "  compile a script ('-': standard input) into 'scpt' 128 of OUT, run one and\n"
    "  print its result, or list its handlers\n";

// Checks the operands of a verb ("--" ends the options; there are none) and
// their number; 0 or the usage error's status.
int Operands(Args* args, size_t wanted) {
  const std::string verb = (*args)[0];
  Args words;
  if (const int status = ParseOperands("osa", Args(args->begin() + 1, args->end()), &words)) return status;
  *args = words;
  if (args->size() < wanted) return UsageError("osa", verb + " needs " + std::to_string(wanted) + " operand(s)");
  if (args->size() > wanted) return UsageError("osa", "unexpected '" + (*args)[wanted] + "'");
  args->insert(args->begin(), verb);
  return 0;
}

// Why a file cannot be read, in words.
std::string CannotRead(const std::string& path) {
  return "cannot read " + path + ": " + ErrorText(macplatform::OSErrFromErrno(errno));
}


// The generic scripting component, closed at the end.
struct Component {
  ComponentInstance ci = OpenDefaultComponent(kOSAComponentType, kOSAGenericScriptingComponentSubtype);
  ~Component() {
    if (ok()) (void)CloseComponent(ci);  // closing at exit: nothing left to report to
  }
  bool ok() const {
    return ci != nullptr && ci != ComponentInstanceFromResult(badComponentInstance) &&
           ci != ComponentInstanceFromResult(badComponentSelector);
  }
};

// A script's bytes (source text or a storage form) from a file or, for
// "-", standard input; no more than a storage form may hold. 0, or the
// failure's status, said.
int ReadScript(const std::string& path, std::string* bytes) {
  constexpr size_t kLimit = macplatform::osa::kMaxStorageBytes;
  const std::string tooLarge = ": too large for a script (more than " + std::to_string(kLimit >> 20) + " MiB)";
  if (path == "-") {
    char buffer[65536];
    while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
      if (bytes->size() + size_t(std::cin.gcount()) > kLimit) return Fail("osa", "standard input" + tooLarge);
      bytes->append(buffer, size_t(std::cin.gcount()));
    }
    return std::cin.bad() ? Fail("osa", "cannot read standard input") : 0;
  }
  macplatform::BoundedRead how;
  how.limit = kLimit;
  how.followLink = true;
  struct stat info = {};
  switch (macplatform::ReadBoundedFile(path, how, bytes, &info)) {
    case macplatform::FileRead::kOk: return 0;
    case macplatform::FileRead::kTooBig: return Fail("osa", path + tooLarge);
    case macplatform::FileRead::kForeign:
      if (S_ISDIR(info.st_mode)) return Fail("osa", "cannot read " + path + ": " + ErrorText(notAFileErr));
      return Fail("osa", path + ": not a plain file");
    default: return Fail("osa", CannotRead(path));
  }
}

// "FILE:LINE:COLUMN: MESSAGE (error N)" for the component's last fault.
int ScriptFault(const Component& osa, const std::string& file, const std::string& source) {
  macplatform::ae::ScopedDesc number, message, range;
  SInt32 n = 0, start = 0;
  if (OSAScriptError(osa.ci, kOSAErrorNumber, typeSInt32, &number.d) == noErr) {
    std::string b = number.Bytes();
    if (b.size() == 4) std::memcpy(&n, b.data(), 4);
  }
  (void)OSAScriptError(osa.ci, kOSAErrorMessage, typeUTF8Text, &message.d);  // an empty message then
  DescType type;
  Size size;
  std::string where = file;
  if (OSAScriptError(osa.ci, kOSAErrorRange, typeWildCard, &range.d) == noErr &&
      AEGetKeyPtr(&range.d, keyOSASourceStart, typeSInt32, &type, &start, sizeof start, &size) == noErr &&
      !source.empty() && start >= 0 && size_t(start) <= source.size()) {
    int line = 1, column = 1;
    for (size_t i = 0; i < size_t(start); ++i) {
      if (source[i] == '\n') {
        ++line;
        column = 1;
      } else if ((UInt8(source[i]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    where += ":" + std::to_string(line) + ":" + std::to_string(column);
  }
  return Fail("osa", where + ": " + message.Bytes() + " (error " + std::to_string(n) + ")");
}

int Compile(const Component& osa, const std::string& file, const std::string& source, OSAID* id) {
  macplatform::ae::ScopedDesc text;
  *id = kOSANullScript;
  OSAError err = AECreateDesc(typeUTF8Text, source.data(), Size(source.size()), &text.d);
  if (err == noErr) err = OSACompile(osa.ci, &text.d, kOSAModeNull, id);
  if (err == errOSAScriptError) return ScriptFault(osa, file, source);
  if (err != noErr) return Fail("osa", file + ": cannot compile: " + ErrorText(err));
  return 0;
}

// A script from FILE: 'scpt' 128 of its resource fork, a storage form, or
// source text. `source` gets the source when it was text.
int LoadAny(const Component& osa, const std::string& file, OSAID* id, std::string* source) {
  if (file != "-") {
    FSRef ref;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(file.c_str()), &ref, nullptr) == noErr) {
      const SInt16 saved = CurResFile();
      const ResFileRefNum refNum = FSOpenResFile(&ref, fsRdPerm);
      if (refNum > 0) {
        Handle h = Get1Resource(kOSAScriptResourceType, kScriptID);
        std::string bytes = h != nullptr ? std::string(*h, size_t(GetHandleSize(h))) : std::string();
        CloseResFile(refNum);
        UseResFile(saved);
        if (h != nullptr) {
          macplatform::ae::ScopedDesc stored;
          OSAError err = AECreateDesc(typeOSAGenericStorage, bytes.data(), Size(bytes.size()), &stored.d);
          if (err == noErr) err = OSALoad(osa.ci, &stored.d, kOSAModeNull, id);
          if (err != noErr) return Fail("osa", file + ": 'scpt' " + std::to_string(kScriptID) +
                                                   " is not a script: " + ErrorText(err));
          return 0;
        }
      }
    }
  }
  std::string bytes;
  if (int status = ReadScript(file, &bytes)) return status;
  if (bytes.compare(0, 4, "TWos") == 0) {
    macplatform::ae::ScopedDesc stored;
    OSAError err = AECreateDesc(typeOSAGenericStorage, bytes.data(), Size(bytes.size()), &stored.d);
    if (err == noErr) err = OSALoad(osa.ci, &stored.d, kOSAModeNull, id);
    if (err != noErr) return Fail("osa", file + ": not a script: " + ErrorText(err));
    return 0;
  }
  *source = bytes;
  return Compile(osa, file == "-" ? "<stdin>" : file, bytes, id);
}

// Makes OUT when it does not exist, with an empty resource fork.
int MakeResourceFile(const std::string& out, FSRef* ref) {
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(out.c_str()), ref, nullptr) == noErr) return 0;
  const std::string folder = macplatform::PathParent(out), leaf = macplatform::PathLeaf(out);
  FSRef parent;
  std::u16string name;
  if (leaf.empty() || FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &parent, nullptr) != noErr ||
      !macplatform::text::UTF8ToUTF16(reinterpret_cast<const UInt8*>(leaf.data()), leaf.size(), &name))
    return Fail("osa", "cannot make " + out);
  OSErr err = FSCreateResFile(&parent, UniCharCount(name.size()), reinterpret_cast<const UniChar*>(name.data()),
                              kFSCatInfoNone, nullptr, ref, nullptr);
  if (err != noErr) return Fail("osa", "cannot make " + out + ": " + ErrorText(err));
  return 0;
}

int CompileCommand(const Args& args) {
  Component osa;
  if (!osa.ok()) return Fail("osa", "cannot open the scripting component");
  std::string source;
  if (int status = ReadScript(args[1], &source)) return status;
  OSAID id = kOSANullScript;
  if (int status = Compile(osa, args[1] == "-" ? "<stdin>" : args[1], source, &id)) return status;
  macplatform::ae::ScopedDesc stored;
  OSAError err = OSAStore(osa.ci, id, typeOSAGenericStorage, kOSAModeNull, &stored.d);
  if (err != noErr) return Fail("osa", "cannot store the script: " + ErrorText(err));
  FSRef ref;
  if (int status = MakeResourceFile(args[2], &ref)) return status;
  const SInt16 saved = CurResFile();
  const ResFileRefNum file = FSOpenResFile(&ref, fsRdWrPerm);
  if (file <= 0) return Fail("osa", args[2] + ": cannot open its resource fork: " + ErrorText(ResError()));
  const std::string bytes = stored.Bytes();
  Handle h = Get1Resource(kOSAScriptResourceType, kScriptID);
  err = noErr;
  if (h != nullptr) {
    SetHandleSize(h, Size(bytes.size()));
    err = MemError();
    if (err == noErr) {
      std::memcpy(*h, bytes.data(), bytes.size());
      ChangedResource(h);
      err = ResError();
    }
  } else {
    err = PtrToHand(bytes.data(), &h, long(bytes.size()));
    if (err == noErr) {
      AddResource(h, kOSAScriptResourceType, kScriptID, nullptr);
      err = ResError();
      if (err != noErr) DisposeHandle(h);
    }
  }
  if (err == noErr) {
    UpdateResFile(file);
    err = ResError();
  }
  CloseResFile(file);
  UseResFile(saved);
  if (err != noErr) return Fail("osa", args[2] + ": cannot write 'scpt' 128: " + ErrorText(err));
  return 0;
}

int RunCommand(const Args& args) {
  Component osa;
  if (!osa.ok()) return Fail("osa", "cannot open the scripting component");
  OSAID id = kOSANullScript;
  std::string source;
  if (int status = LoadAny(osa, args[1], &id, &source)) return status;
  OSAID value = kOSANullScript;
  OSAError err = OSAExecute(osa.ci, id, kOSANullScript, kOSAModeNull, &value);
  if (err == errOSAScriptError) {
    if (source.empty()) {  // a compiled script: its source, for the position
      macplatform::ae::ScopedDesc text;
      if (OSADisplay(osa.ci, id, typeUTF8Text, kOSAModeNull, &text.d) == noErr) source = text.Bytes();
    }
    return ScriptFault(osa, args[1] == "-" ? "<stdin>" : args[1], source);
  }
  if (err != noErr) return Fail("osa", "cannot run the script: " + ErrorText(err));
  if (value == kOSANullScript) return 0;
  macplatform::ae::ScopedDesc shown;
  err = OSADisplay(osa.ci, value, typeUTF8Text, kOSAModeNull, &shown.d);
  if (err != noErr) return Fail("osa", "cannot show the result: " + ErrorText(err));
  std::printf("%s\n", shown.Bytes().c_str());
  return 0;
}

int HandlersCommand(const Args& args) {
  Component osa;
  if (!osa.ok()) return Fail("osa", "cannot open the scripting component");
  OSAID id = kOSANullScript;
  std::string source;
  if (int status = LoadAny(osa, args[1], &id, &source)) return status;
  OSAID realID = id;
  ComponentInstance real = nullptr;
  macplatform::ae::ScopedDesc names;
  OSAError err = OSAGenericToRealID(osa.ci, &realID, &real);
  if (err == noErr) err = OSAGetHandlerNames(real, kOSAModeNull, realID, &names.d);
  if (err != noErr) return Fail("osa", "cannot list the handlers: " + ErrorText(err));
  long count = 0;
  err = AECountItems(&names.d, &count);
  for (long i = 1; err == noErr && i <= count; ++i) {
    macplatform::ae::ScopedDesc name;
    AEKeyword key;
    err = AEGetNthDesc(&names.d, i, typeUTF8Text, &key, &name.d);
    if (err == noErr) std::printf("%s\n", name.Bytes().c_str());
  }
  if (err != noErr) return Fail("osa", "cannot read the handler names: " + ErrorText(err));
  return 0;
}

int Osa(const Args& all) {
  if (all.empty()) return UsageError("osa", "no verb given");
  Args args = all;
  const std::string& verb = all[0];
  if (verb != "compile" && verb != "run" && verb != "handlers")
    return UsageError("osa", "unknown verb '" + verb + "'");
  if (int status = Operands(&args, verb == "compile" ? 2 : 1)) return status;
  if (verb == "compile") return CompileCommand(args);
  if (verb == "run") return RunCommand(args);
  return HandlersCommand(args);
}

}  // namespace

MACCTL_COMMAND("osa", "osa compile SOURCE OUT | run FILE|- | handlers FILE  compile and run scripts", Osa, kHelp);

}  // namespace macctl
