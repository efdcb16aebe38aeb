// macctl defaults — read and write preferences domains, after the old
// `defaults` tool:
//
//   macctl defaults read   [--any-user] [--current-host] DOMAIN [KEY]
//   macctl defaults write  [--any-user] [--current-host] DOMAIN KEY [TYPE] VALUE...
//   macctl defaults delete [--any-user] [--current-host] DOMAIN [KEY]
//   macctl defaults export [--any-user] [--current-host] DOMAIN PATH|-
//
// read prints old-style property-list text; export writes an XML property
// list (to standard output for "-"). TYPE is -string (the default), -int,
// -float, -bool, -array (the rest of the line, as strings) or -dict (the rest
// of the line, as pairs of string key and string value). DOMAIN "-g" or
// NSGlobalDomain is the domain shared by every application.
#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "platform/corefoundation/ScopedCFRef.h"
#include "platform/preferences/CFPreferences.h"
#include "platform/corefoundation/StringUTF8.h"
#include "tools/macctl/Command.h"
#include "tools/macctl/Options.h"

namespace macctl {
namespace {

const char* const kName = "defaults";

using Ref = macplatform::cf::ScopedCFRef;

using macplatform::cf::UTF8Text;
using macplatform::cf::CreateStringFromUTF8;

// ---------------------------------------------------------------------------
// Old-style text: strings quoted when they hold more than letters, digits and
// a few punctuation marks; Booleans as 1 and 0; data as <hex>.

std::string Quote(const std::string& s) {
  bool plain = !s.empty();
  for (unsigned char c : s)
    if (!(std::isalnum(c) || std::strchr("_.$/:-", c) != nullptr)) plain = false;
  if (plain) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string Describe(CFTypeRef value, int indent) {
  std::string pad(static_cast<size_t>(indent) * 4, ' ');
  CFTypeID type = CFGetTypeID(value);
  if (type == CFStringGetTypeID()) return Quote(UTF8Text(static_cast<CFStringRef>(value)));
  if (type == CFBooleanGetTypeID()) return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "1" : "0";
  if (type == CFNumberGetTypeID()) {
    auto number = static_cast<CFNumberRef>(value);
    char buffer[64];
    if (CFNumberIsFloatType(number)) {
      double real = 0;
      CFNumberGetValue(number, kCFNumberFloat64Type, &real);
      std::snprintf(buffer, sizeof buffer, "%.17g", real);
    } else {
      long long integer = 0;
      CFNumberGetValue(number, kCFNumberLongLongType, &integer);
      std::snprintf(buffer, sizeof buffer, "%lld", integer);
    }
    return buffer;
  }
  if (type == CFDataGetTypeID()) {
    auto data = static_cast<CFDataRef>(value);
    std::string out = "<";
    const UInt8* bytes = CFDataGetBytePtr(data);
    for (CFIndex i = 0; i < CFDataGetLength(data); ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
      out += hex;
    }
    return out + ">";
  }
  if (type == CFArrayGetTypeID()) {
    auto array = static_cast<CFArrayRef>(value);
    CFIndex count = CFArrayGetCount(array);
    if (count == 0) return "()";
    std::string out = "(\n";
    for (CFIndex i = 0; i < count; ++i) {
      out += pad + "    " + Describe(CFArrayGetValueAtIndex(array, i), indent + 1);
      out += i + 1 < count ? ",\n" : "\n";
    }
    return out + pad + ")";
  }
  if (type == CFDictionaryGetTypeID()) {
    auto dict = static_cast<CFDictionaryRef>(value);
    CFIndex count = CFDictionaryGetCount(dict);
    if (count == 0) return "{\n" + pad + "}";
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    std::string out = "{\n";
    for (CFIndex i = 0; i < count; ++i)
      out += pad + "    " + Quote(UTF8Text(static_cast<CFStringRef>(keys[i]))) + " = " +
             Describe(values[i], indent + 1) + ";\n";
    return out + pad + "}";
  }
  return "?";
}

// ---------------------------------------------------------------------------
// Arguments.

struct Domain {
  std::string name;
  CFStringRef app = nullptr;  // owned
  CFStringRef user = kCFPreferencesCurrentUser;
  CFStringRef host = kCFPreferencesAnyHost;
  ~Domain() {
    if (app != nullptr) CFRelease(app);
  }
};

// Takes DOMAIN out of `args` (the operands after the verb).
bool ParseDomain(Args* args, Domain* domain, std::string* error) {
  if (args->empty()) {
    *error = "no domain given";
    return false;
  }
  domain->name = args->front();
  args->erase(args->begin());
  if (domain->name == "-g" || domain->name == "NSGlobalDomain")
    domain->app = static_cast<CFStringRef>(CFRetain(kCFPreferencesAnyApplication));
  else
    domain->app = CreateStringFromUTF8(domain->name);
  if (domain->app == nullptr) {
    *error = "domain name is not UTF-8";
    return false;
  }
  return true;
}

// A word of one "-" and more ("-g", "-string", "-5") is an operand: domains,
// types and values are written so.
bool IsDashWord(const std::string& word) { return word.size() > 1 && word[0] == '-' && word[1] != '-'; }

// The value of `write` from its type flag and words; NULL with a message.
CFPropertyListRef MakeValue(const Args& words, std::string* error, bool* usage) {
  std::string type = "-string";
  size_t first = 0;
  bool known = false;
  for (const char* name : {"-string", "-int", "-integer", "-float", "-bool", "-boolean", "-array", "-array-add", "-dict"})
    known = known || words[0] == name;
  // A known type flag is never a value; an unknown one ("-strnig", "-x") is
  // a mistake, named, even without a value after it; words such as "-5"
  // and "--x" (after "--") are values.
  const bool flag = IsDashWord(words[0]) && !IsNegativeNumber(words[0]);
  if (known || flag) {
    type = words[0];
    first = 1;
  }
  if (!known && first == 1) {
    *error = "unknown type '" + type + "'";
    *usage = true;
    return nullptr;
  }
  if (type == "-array" || type == "-array-add") {
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (size_t i = first; i < words.size(); ++i) {
      Ref item(CreateStringFromUTF8(words[i]));
      if (item.ref != nullptr) CFArrayAppendValue(array, item.ref);
    }
    if (type == "-array-add") *error = "-array-add is not supported";
    if (!error->empty()) {
      CFRelease(array);
      return nullptr;
    }
    return array;
  }
  if (type == "-dict") {
    if ((words.size() - first) % 2 != 0) {
      *error = "-dict takes pairs of key and value";
      return nullptr;
    }
    CFMutableDictionaryRef dict =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (size_t i = first; i + 1 < words.size(); i += 2) {
      Ref key(CreateStringFromUTF8(words[i]));
      Ref item(CreateStringFromUTF8(words[i + 1]));
      if (key.ref != nullptr && item.ref != nullptr) CFDictionarySetValue(dict, key.ref, item.ref);
    }
    return dict;
  }
  if (words.size() != first + 1) {
    *error = words.size() == first ? type + " needs a value" : "write takes one value";
    *usage = true;
    return nullptr;
  }
  const std::string& word = words[first];
  if (type == "-string") return CreateStringFromUTF8(word);
  if (type == "-int" || type == "-integer") {
    char* end = nullptr;
    errno = 0;
    long long integer = std::strtoll(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || errno != 0) {
      *error = "not an integer: " + word;
      return nullptr;
    }
    return CFNumberCreate(nullptr, kCFNumberLongLongType, &integer);
  }
  if (type == "-float") {
    char* end = nullptr;
    double real = std::strtod(word.c_str(), &end);
    if (word.empty() || *end != '\0' || !std::isfinite(real)) {
      *error = "not a number: " + word;
      return nullptr;
    }
    return CFNumberCreate(nullptr, kCFNumberFloat64Type, &real);
  }
  if (type == "-bool" || type == "-boolean") {
    for (const char* yes : {"YES", "yes", "true", "TRUE", "1"})
      if (word == yes) return CFRetain(kCFBooleanTrue);
    for (const char* no : {"NO", "no", "false", "FALSE", "0"})
      if (word == no) return CFRetain(kCFBooleanFalse);
    *error = "not a Boolean: " + word;
    return nullptr;
  }
  *error = "unknown type '" + type + "'";
  return nullptr;
}

// ---------------------------------------------------------------------------
// The verbs.

// The value of `key` in the domain, a reference the caller releases; nullptr
// when the key is not UTF-8 or the domain does not hold it.
CFPropertyListRef CopyValueOf(const Domain& domain, const std::string& key) {
  Ref name(CreateStringFromUTF8(key));
  if (name.ref == nullptr) return nullptr;
  return CFPreferencesCopyValue(name.as<CFStringRef>(), domain.app, domain.user, domain.host);
}

// "DOMAIN: the file was damaged and was set aside as PATH" when this run
// found the domain's file damaged (the platform set it aside and read the
// domain as empty); "" when it did not.
std::string SetAsideText(const Domain& domain) {
  Ref aside(MacPlatformPreferencesCopySetAsidePath(domain.app, domain.user, domain.host));
  if (aside.ref == nullptr) return "";
  char path[4096] = "";
  if (!CFStringGetCString(aside.as<CFStringRef>(), path, sizeof path, kCFStringEncodingUTF8)) return "";
  return domain.name + ": the file was damaged and was set aside as " + path;
}

// Why the domain holds nothing: its damaged file set aside, or none.
int NoSuchDomain(const Domain& domain) {
  const std::string aside = SetAsideText(domain);
  if (!aside.empty()) return Fail(kName, aside + " (the domain reads as empty now)");
  return Fail(kName, "domain " + domain.name + " does not exist");
}

int NoSuchPair(const Domain& domain, const std::string& key) {
  const std::string aside = SetAsideText(domain);
  if (!aside.empty()) return Fail(kName, aside + " (it holds no " + key + " now)");
  return Fail(kName, "the domain/default pair of (" + domain.name + ", " + key + ") does not exist");
}

// A write or an export went on from an empty domain: say what was kept aside.
void NoteSetAside(const Domain& domain, const char* what) {
  const std::string aside = SetAsideText(domain);
  if (!aside.empty()) std::fprintf(stderr, "macctl %s: %s (%s)\n", kName, aside.c_str(), what);
}

int Read(const Domain& domain, const Args& rest) {
  if (rest.size() > 1) return UsageError(kName, "read takes DOMAIN [KEY], not '" + rest[1] + "' too");
  CFPreferencesSynchronize(domain.app, domain.user, domain.host);
  if (rest.size() == 1) {
    Ref value(CopyValueOf(domain, rest[0]));
    if (value.ref == nullptr) return NoSuchPair(domain, rest[0]);
    std::printf("%s\n", Describe(value.ref, 0).c_str());
    return 0;
  }
  Ref all(CFPreferencesCopyMultiple(nullptr, domain.app, domain.user, domain.host));
  if (all.ref == nullptr) return Fail(kName, "domain " + domain.name + " is refused");
  if (CFDictionaryGetCount(static_cast<CFDictionaryRef>(all.ref)) == 0) return NoSuchDomain(domain);
  std::printf("%s\n", Describe(all.ref, 0).c_str());
  return 0;
}

int Write(const Domain& domain, const Args& rest) {
  if (rest.size() < 2) return UsageError(kName, "write takes DOMAIN KEY [TYPE] VALUE");
  std::string error;
  bool usage = false;
  Ref value(MakeValue(Args(rest.begin() + 1, rest.end()), &error, &usage));
  if (value.ref == nullptr) return usage ? UsageError(kName, error) : Fail(kName, error);
  Ref key(CreateStringFromUTF8(rest[0]));
  if (key.ref == nullptr) return Fail(kName, "key is not UTF-8");
  CFPreferencesSetValue(static_cast<CFStringRef>(key.ref), value.ref, domain.app, domain.user, domain.host);
  if (!CFPreferencesSynchronize(domain.app, domain.user, domain.host))
    return Fail(kName, "could not write domain " + domain.name);
  NoteSetAside(domain, "written anew");
  return 0;
}

int Delete(const Domain& domain, const Args& rest) {
  if (rest.size() > 1) return UsageError(kName, "delete takes DOMAIN [KEY], not '" + rest[1] + "' too");
  CFPreferencesSynchronize(domain.app, domain.user, domain.host);
  Ref keys(CFPreferencesCopyKeyList(domain.app, domain.user, domain.host));
  if (rest.size() == 1) {
    Ref value(CopyValueOf(domain, rest[0]));
    if (value.ref == nullptr) return NoSuchPair(domain, rest[0]);
    Ref key(CreateStringFromUTF8(rest[0]));
    CFPreferencesSetValue(static_cast<CFStringRef>(key.ref), nullptr, domain.app, domain.user, domain.host);
  } else {
    if (keys.ref == nullptr) return NoSuchDomain(domain);
    auto list = static_cast<CFArrayRef>(keys.ref);
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i)
      CFPreferencesSetValue(static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, i)), nullptr, domain.app,
                            domain.user, domain.host);
  }
  if (!CFPreferencesSynchronize(domain.app, domain.user, domain.host))
    return Fail(kName, "could not write domain " + domain.name);
  return 0;
}

int Export(const Domain& domain, const Args& rest) {
  if (rest.size() != 1) return UsageError(kName, "export takes DOMAIN PATH (or - for standard output)");
  CFPreferencesSynchronize(domain.app, domain.user, domain.host);
  Ref all(CFPreferencesCopyMultiple(nullptr, domain.app, domain.user, domain.host));
  if (all.ref == nullptr) return Fail(kName, "domain " + domain.name + " is refused");
  NoteSetAside(domain, "exported as empty");
  Ref xml(CFPropertyListCreateXMLData(nullptr, all.ref));
  if (xml.ref == nullptr) return Fail(kName, "domain " + domain.name + " cannot be written as XML");
  auto data = static_cast<CFDataRef>(xml.ref);
  const char* bytes = reinterpret_cast<const char*>(CFDataGetBytePtr(data));
  auto length = static_cast<size_t>(CFDataGetLength(data));
  if (rest[0] == "-") {
    if (std::fwrite(bytes, 1, length, stdout) != length || std::fflush(stdout) != 0)
      return Fail(kName, "cannot write to standard output");
    return 0;
  }
  // As a shell redirection would: created with 0666 less the umask, or truncated.
  macplatform::ScopedFd out(macplatform::sys::Open(rest[0].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
  if (!out || macplatform::sys::WriteAll(out.get(), bytes, length) != 0 ||
      macplatform::sys::Close(out.Release()) != 0)
    return Fail(kName, "cannot write " + rest[0] + ": " + ErrorText(macplatform::OSErrFromErrno(errno)));
  return 0;
}

const char kHelp[] =
    "usage: macctl defaults read   [--any-user] [--current-host] DOMAIN [KEY]\n"
    "       macctl defaults write  [--any-user] [--current-host] DOMAIN KEY [TYPE] VALUE...\n"
    "       macctl defaults delete [--any-user] [--current-host] DOMAIN [KEY]\n"
    "       macctl defaults export [--any-user] [--current-host] DOMAIN PATH|-\n"
    "  TYPE: -string (the default), -int, -float, -bool, -array, -dict; a VALUE\n"
    "  that starts with a letter after '-' needs its TYPE (-string -x)\n"
    "  DOMAIN -g or NSGlobalDomain: the domain every application shares\n"
    "  --any-user, --current-host: the scope; anywhere before '--', which ends the\n"
    "  options\n";

int Defaults(const Args& args) {
  // The scope options go anywhere before "--", which ends them.
  Domain domain;
  Args operands;
  if (const int status = ParseOptions(
          kName, args, {{"any-user", 0, false}, {"current-host", 0, false}},
          [&](size_t option, const std::string&) {
            if (option == 0) domain.user = kCFPreferencesAnyUser;
            else domain.host = kCFPreferencesCurrentHost;
            return 0;
          },
          &operands, IsDashWord))
    return status;
  if (operands.empty()) return UsageError(kName, "no verb given");
  const std::string verb = operands[0];
  Args rest(operands.begin() + 1, operands.end());
  std::string error;
  if (verb != "read" && verb != "write" && verb != "delete" && verb != "export")
    return UsageError(kName, "unknown verb '" + verb + "'");
  if (!ParseDomain(&rest, &domain, &error)) return UsageError(kName, error);
  if (verb == "read") return Read(domain, rest);
  if (verb == "write") return Write(domain, rest);
  if (verb == "delete") return Delete(domain, rest);
  return Export(domain, rest);
}

}  // namespace

MACCTL_COMMAND("defaults",
               "defaults read|write|delete|export [--any-user] [--current-host] DOMAIN [KEY [VALUE]]  read and write "
               "preferences",
               Defaults, kHelp);

}  // namespace macctl
