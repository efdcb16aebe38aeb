// CFPreferences.cpp — the portable part of the preferences: scopes, the
// process's view of each domain, and the property-list calls.
//
// Sections: scopes; domains in memory; values; synchronization; property
// lists.
#include "platform/preferences/CFPreferences.h"

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/MacErrors.h"
#include "platform/preferences/DomainFile.h"
#include "platform/preferences/PlistCodec.h"

using namespace macplatform::prefs;
namespace cf = macplatform::cf;

// These constants are ordinary CFStrings and Same compares them by content, so a caller's own
// equal string selects the same scope.
const CFStringRef kCFPreferencesAnyApplication = CFSTR("kCFPreferencesAnyApplication");
const CFStringRef kCFPreferencesCurrentApplication = CFSTR("kCFPreferencesCurrentApplication");
const CFStringRef kCFPreferencesAnyHost = CFSTR("kCFPreferencesAnyHost");
const CFStringRef kCFPreferencesCurrentHost = CFSTR("kCFPreferencesCurrentHost");
const CFStringRef kCFPreferencesAnyUser = CFSTR("kCFPreferencesAnyUser");
const CFStringRef kCFPreferencesCurrentUser = CFSTR("kCFPreferencesCurrentUser");

namespace {

// ---------------------------------------------------------------------------
// Scopes. A domain is named by its application ID and two scopes; anything
// else is refused before a file name is made from it.

struct DomainKey {
  std::string appID;
  UserScope user;
  HostScope host;
};

// Null arguments and non-string objects never match, and the type check comes before CFEqual is
// called.
bool Same(CFStringRef a, CFStringRef b) {
  return a != nullptr && b != nullptr && CFGetTypeID(a) == CFStringGetTypeID() && CFEqual(a, b);
}

// The global domain returns early under its fixed name. Every other name, including the process's
// short name (or empty when there is none), must pass ValidApplicationID before it is used in a
// file path.
bool ResolveApplication(CFStringRef applicationID, std::string* appID) {
  if (applicationID == nullptr) return false;
  if (Same(applicationID, kCFPreferencesAnyApplication)) {
    *appID = ".GlobalPreferences";
    return true;
  }
  if (Same(applicationID, kCFPreferencesCurrentApplication)) {
    *appID = program_invocation_short_name != nullptr ? program_invocation_short_name : "";
  } else if (!cf::StringToUTF8(applicationID, appID, cf::Nul::kRefuse)) {
    return false;
  }
  return ValidApplicationID(*appID);
}

// Only the two constants or the effective user's own login name are accepted. Naming any other
// user fails, so no other user's file is opened.
bool ResolveUser(CFStringRef userName, UserScope* user) {
  if (Same(userName, kCFPreferencesCurrentUser)) {
    *user = UserScope::Current;
    return true;
  }
  if (Same(userName, kCFPreferencesAnyUser)) {
    *user = UserScope::Any;
    return true;
  }
  // The name of the user running the process means the current user.
  std::string name;
  struct passwd* pw = ::getpwuid(::geteuid());
  if (pw != nullptr && cf::StringToUTF8(userName, &name, cf::Nul::kRefuse) && name == pw->pw_name) {
    *user = UserScope::Current;
    return true;
  }
  return false;
}

// Only the two host constants are accepted; a named host fails.
bool ResolveHost(CFStringRef hostName, HostScope* host) {
  if (Same(hostName, kCFPreferencesAnyHost)) {
    *host = HostScope::Any;
    return true;
  }
  if (Same(hostName, kCFPreferencesCurrentHost)) {
    *host = HostScope::Current;
    return true;
  }
  return false;
}

bool Resolve(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName,
             DomainKey* key) {
  // Resolution stops at the first part that fails, which can leave the key partly filled. Every
  // caller discards the key on failure.
  return ResolveApplication(applicationID, &key->appID) && ResolveUser(userName, &key->user) &&
         ResolveHost(hostName, &key->host);
}

// ---------------------------------------------------------------------------
// Domains in memory: the file's content as last read, and this process's
// changes since its last synchronization (a null node is a deletion).

struct Domain {
  // A null contents pointer means the file has not been read yet.
  PlistPtr contents;
  Changes pending;
};

std::mutex& DomainsLock() {
  // Created on first use, this one lock guards the map and every Domain in it.
  static std::mutex lock;
  return lock;
}

// Keyed by the file: the folders follow the environment, which may change.
std::map<std::string, Domain>& Domains() {
  static std::map<std::string, Domain> domains;
  return domains;
}

std::string PathOf(const DomainKey& key) { return DomainPath(key.appID, key.user, key.host); }

// The domain, read from its file on first use. Call with DomainsLock held.
Domain& Load(const DomainKey& key) {
  std::string path = PathOf(key);
  // operator[] creates an empty Domain on first use. Once contents is set, the file is not read
  // again until Synchronize replaces it.
  Domain& domain = Domains()[path];
  if (!domain.contents) {
    // An unreadable file reads as empty; Synchronize reports the failure.
    if (ReadDomainFile(path, &domain.contents) != noErr) domain.contents.reset(plist_new_dict());
  }
  return domain;
}

// The node under `name` as this process sees it (borrowed), or nullptr.
plist_t Lookup(Domain& domain, const std::string& name) {
  // A pending change wins over the file, including a deletion: a null pending node returns nullptr
  // and hides the file's value.
  auto change = domain.pending.find(name);
  if (change != domain.pending.end()) return change->second.get();
  return plist_dict_get_item(domain.contents.get(), name.c_str());
}

// Every key with its node as this process sees it, sorted by key.
std::map<std::string, plist_t> View(Domain& domain) {
  // The file's entries are laid down first and the pending changes on top. For example, file {a:1,
  // b:2} with pending {b: deleted, c:3} gives {a:1, c:3}.
  std::map<std::string, plist_t> view;
  ForEachEntry(domain.contents.get(), [&](const std::string& name, plist_t node) { view[name] = node; });
  for (const auto& [name, node] : domain.pending) {
    if (node)
      view[name] = node.get();
    else
      view.erase(name);
  }
  return view;
}

CFPropertyListRef CopyValue(CFStringRef key, const DomainKey& domainKey) {
  std::string name;
  // The key is converted before the lock is taken. A key with an embedded NUL reads as absent.
  if (!cf::StringToUTF8(key, &name, cf::Nul::kRefuse)) return nullptr;
  std::lock_guard<std::mutex> guard(DomainsLock());
  plist_t node = Lookup(Load(domainKey), name);
  // The node is converted into a new CF object, so the caller owns the result and the domain's
  // node stays private.
  return node != nullptr ? CreateCFFromNode(node) : nullptr;
}

void SetValue(CFStringRef key, CFPropertyListRef value, const DomainKey& domainKey) {
  std::string name;
  // A key that cannot be converted is ignored without any report.
  if (!cf::StringToUTF8(key, &name, cf::Nul::kRefuse)) return;
  PlistPtr node;
  if (value != nullptr) {
    // The value is copied now: later changes to a mutable value do not leak
    // in, and a value that is not a property list is refused here.
    node = NodeFromCF(value);
    if (!node) return;
  }
  std::lock_guard<std::mutex> guard(DomainsLock());
  // Load makes sure the file's contents are present, so lookups have a dictionary to fall back on
  // for keys this process has not changed.
  Domain& domain = Load(domainKey);
  // A null node records a deletion, and a later set of the same key replaces it.
  domain.pending[name] = std::move(node);
}

// ---------------------------------------------------------------------------
// Synchronization.

Boolean Synchronize(const DomainKey& key) {
  std::lock_guard<std::mutex> guard(DomainsLock());
  std::string path = PathOf(key);
  // The entry is taken as it stands, without Load. With nothing pending, the file is simply read
  // again, which picks up changes written by others. A failed read keeps the old contents.
  Domain& domain = Domains()[path];
  PlistPtr contents;
  if (domain.pending.empty()) {
    if (ReadDomainFile(path, &contents) != noErr) return false;
  } else {
    // The changes stay pending when the write fails, for a later try.
    if (MergeDomainFile(path, key.user, domain.pending, &contents) != noErr) return false;
    // The pending changes are cleared only after the merge succeeds. The merged result then
    // becomes the new contents.
    domain.pending.clear();
  }
  domain.contents = std::move(contents);
  return true;
}

// The App-level calls all use the current user and any host; only the application varies.
DomainKey AppDomain() { return DomainKey{std::string(), UserScope::Current, HostScope::Any}; }

bool ResolveApp(CFStringRef applicationID, DomainKey* key) {
  *key = AppDomain();
  return ResolveApplication(applicationID, &key->appID);
}

}  // namespace

// ---------------------------------------------------------------------------
// Values.

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID) {
  DomainKey domain;
  if (key == nullptr || !ResolveApp(applicationID, &domain)) return nullptr;
  return CopyValue(key, domain);
}

void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value,
                              CFStringRef applicationID) {
  DomainKey domain;
  if (key == nullptr || !ResolveApp(applicationID, &domain)) return;
  SetValue(key, value, domain);
}

// Booleans are read as they are. A number is true when nonzero (0.5 counts as true). The strings
// "yes", "true" and "1" are true and "no", "false" and "0" are false, with the words matched
// without regard to case. Any other value counts as invalid and returns false.
Boolean CFPreferencesGetAppBooleanValue(CFStringRef key, CFStringRef applicationID,
                                        Boolean* keyExistsAndHasValidFormat) {
  Boolean valid = false, result = false;
  CFPropertyListRef value = CFPreferencesCopyAppValue(key, applicationID);
  if (value != nullptr) {
    CFTypeID type = CFGetTypeID(value);
    if (type == CFBooleanGetTypeID()) {
      valid = true;
      result = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
    } else if (type == CFNumberGetTypeID()) {
      double number = 0;
      CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberFloat64Type, &number);
      valid = true;
      result = number != 0;
    } else if (type == CFStringGetTypeID()) {
      std::string text;
      (void)cf::StringToUTF8(static_cast<CFStringRef>(value), &text, cf::Nul::kRefuse);  // none: empty
      if (strcasecmp(text.c_str(), "yes") == 0 || strcasecmp(text.c_str(), "true") == 0 ||
          text == "1") {
        valid = result = true;
      } else if (strcasecmp(text.c_str(), "no") == 0 || strcasecmp(text.c_str(), "false") == 0 ||
                 text == "0") {
        valid = true;
      }
    }
    CFRelease(value);
  }
  if (keyExistsAndHasValidFormat != nullptr) *keyExistsAndHasValidFormat = valid;
  return result;
}

// Strings must be base-10 integers that fill the whole text. "42" is valid, while "42x", the empty
// string and out-of-range values are not. Because strtoll skips leading spaces, " 42" is accepted.
CFIndex CFPreferencesGetAppIntegerValue(CFStringRef key, CFStringRef applicationID,
                                        Boolean* keyExistsAndHasValidFormat) {
  Boolean valid = false;
  CFIndex result = 0;
  CFPropertyListRef value = CFPreferencesCopyAppValue(key, applicationID);
  if (value != nullptr) {
    CFTypeID type = CFGetTypeID(value);
    if (type == CFNumberGetTypeID()) {
      CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberCFIndexType, &result);
      valid = true;
    } else if (type == CFStringGetTypeID()) {
      std::string text;
      (void)cf::StringToUTF8(static_cast<CFStringRef>(value), &text, cf::Nul::kRefuse);  // none: empty
      // errno is cleared first because strtoll sets it only on a range error and never clears it.
      errno = 0;
      char* end = nullptr;
      long long parsed = std::strtoll(text.c_str(), &end, 10);
      if (!text.empty() && end != nullptr && *end == '\0' && errno == 0) {
        result = static_cast<CFIndex>(parsed);
        valid = true;
      }
    }
    CFRelease(value);
  }
  if (keyExistsAndHasValidFormat != nullptr) *keyExistsAndHasValidFormat = valid;
  return result;
}

// Uses the same current-user, any-host domain as the other App calls.
Boolean CFPreferencesAppSynchronize(CFStringRef applicationID) {
  DomainKey domain;
  if (!ResolveApp(applicationID, &domain)) return false;
  return Synchronize(domain);
}

CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID,
                                         CFStringRef userName, CFStringRef hostName) {
  DomainKey domain;
  if (key == nullptr || !Resolve(applicationID, userName, hostName, &domain)) return nullptr;
  return CopyValue(key, domain);
}

void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID,
                           CFStringRef userName, CFStringRef hostName) {
  DomainKey domain;
  if (key == nullptr || !Resolve(applicationID, userName, hostName, &domain)) return;
  SetValue(key, value, domain);
}

CFArrayRef CFPreferencesCopyKeyList(CFStringRef applicationID, CFStringRef userName,
                                    CFStringRef hostName) {
  DomainKey domainKey;
  if (!Resolve(applicationID, userName, hostName, &domainKey)) return nullptr;
  std::vector<CFTypeRef> keys;
  {
    std::lock_guard<std::mutex> guard(DomainsLock());
    // The view comes from a sorted map, so the keys come out in byte order. Names that CF cannot
    // convert are skipped.
    for (const auto& entry : View(Load(domainKey))) {
      CFStringRef key = cf::CreateStringFromUTF8(entry.first);
      if (key != nullptr) keys.push_back(key);
    }
  }
  // A domain with no keys gives null rather than an empty array.
  if (keys.empty()) return nullptr;
  CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, keys.data(),
                                   static_cast<CFIndex>(keys.size()), &kCFTypeArrayCallBacks);
  // CFArrayCreate with the CFType callbacks retains each key, so these local references are
  // released.
  for (CFTypeRef key : keys) CFRelease(key);
  return array;
}

CFDictionaryRef CFPreferencesCopyMultiple(CFArrayRef keysToFetch, CFStringRef applicationID,
                                          CFStringRef userName, CFStringRef hostName) {
  DomainKey domainKey;
  if (!Resolve(applicationID, userName, hostName, &domainKey)) return nullptr;
  DictionaryBuilder builder;
  {
    std::lock_guard<std::mutex> guard(DomainsLock());
    std::map<std::string, plist_t> view = View(Load(domainKey));
    std::vector<std::string> wanted;
    // A null list fetches every visible key. Names that cannot be converted are skipped, and keys
    // not present are left out of the dictionary.
    if (keysToFetch == nullptr) {
      for (const auto& entry : view) wanted.push_back(entry.first);
    } else {
      for (CFIndex i = 0; i < CFArrayGetCount(keysToFetch); ++i) {
        std::string name;
        if (cf::StringToUTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(keysToFetch, i)), &name, cf::Nul::kRefuse))
          wanted.push_back(name);
      }
    }
    for (const std::string& name : wanted) {
      auto found = view.find(name);
      if (found != view.end()) builder.Add(name, CreateCFFromNode(found->second));
    }
  }
  // The dictionary is built after the lock is released.
  return builder.Create();
}

Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName,
                                 CFStringRef hostName) {
  DomainKey domain;
  if (!Resolve(applicationID, userName, hostName, &domain)) return false;
  return Synchronize(domain);
}

CFStringRef MacPlatformPreferencesCopySetAsidePath(CFStringRef applicationID, CFStringRef userName,
                                                   CFStringRef hostName) {
  DomainKey domain;
  if (!Resolve(applicationID, userName, hostName, &domain)) return nullptr;
  // Gives the path that LastSetAside reports for this domain's file, or null when it reports none.
  const std::string aside = LastSetAside(PathOf(domain));
  if (aside.empty()) return nullptr;
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(aside.data()), CFIndex(aside.size()),
                                 kCFStringEncodingUTF8, false);
}

// ---------------------------------------------------------------------------
// Property lists.

CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData,
                                                  CFOptionFlags, CFStringRef* errorString) {
  // Cleared first, so a caller finds null on success.
  if (errorString != nullptr) *errorString = nullptr;
  const char* problem = nullptr;
  CFPropertyListRef result = nullptr;
  if (xmlData == nullptr || CFGetTypeID(xmlData) != CFDataGetTypeID()) {
    problem = "no data";
  } else {
    // Whatever ParsePlist accepts is converted. A root that yields no CF value is reported as the
    // third kind of failure.
    PlistPtr root = ParsePlist(CFDataGetBytePtr(xmlData), static_cast<size_t>(CFDataGetLength(xmlData)));
    if (!root)
      problem = "not a property list";
    else if ((result = CreateCFFromNode(root.get())) == nullptr)
      problem = "property list holds no value that can be read";
  }
  if (problem != nullptr && errorString != nullptr)
    *errorString = CFStringCreateWithCString(kCFAllocatorDefault, problem, kCFStringEncodingUTF8);
  return result;
}

CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef propertyList) {
  // Values that are not property lists are refused by NodeFromCF, and empty XML output is also
  // treated as failure.
  PlistPtr node = NodeFromCF(propertyList);
  if (!node) return nullptr;
  std::string xml = WriteXML(node.get());
  if (xml.empty()) return nullptr;
  return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(xml.data()),
                      static_cast<CFIndex>(xml.size()));
}
