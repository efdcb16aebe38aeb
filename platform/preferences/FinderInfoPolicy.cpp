// FinderInfoPolicy.cpp — the File Manager's Finder information policy read
// from the preferences (FinderInfoPolicy.h): the tag switches and the
// default form of each folder tree.
#include "platform/preferences/FinderInfoPolicy.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/preferences/CFPreferences.h"
#include "platform/corefoundation/StringUTF8.h"

namespace macplatform::prefs {
namespace {

using files::FinderInfoForm;

CFStringRef const kDomain = CFSTR("org.macplatform.files");


// A switch: the current user's Boolean, else the any-user one, else
// `otherwise`.
bool Switch(const char* key, bool otherwise = false) {
  CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  bool on = otherwise;
  for (CFStringRef user : {kCFPreferencesCurrentUser, kCFPreferencesAnyUser}) {
    CFPropertyListRef value = CFPreferencesCopyValue(name, kDomain, user, kCFPreferencesAnyHost);
    if (value == nullptr) continue;
    const bool isBoolean = CFGetTypeID(value) == CFBooleanGetTypeID();
    if (isBoolean) on = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
    CFRelease(value);
    if (isBoolean) break;
  }
  CFRelease(name);
  return on;
}

// Folder paths without trailing slashes ("/" stays) and their forms.
std::vector<std::pair<std::string, FinderInfoForm>> DefaultForms() {
  std::vector<std::pair<std::string, FinderInfoForm>> table;
  CFPropertyListRef value =
      CFPreferencesCopyValue(CFSTR("FinderInfoDefaultForms"), kDomain, kCFPreferencesAnyUser, kCFPreferencesAnyHost);
  if (value == nullptr) return table;
  if (CFGetTypeID(value) == CFDictionaryGetTypeID()) {
    auto dict = static_cast<CFDictionaryRef>(value);
    const CFIndex n = CFDictionaryGetCount(dict);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
      if (CFGetTypeID(values[i]) != CFStringGetTypeID()) continue;
      std::string folder = cf::UTF8Text(static_cast<CFStringRef>(keys[i]));
      FinderInfoForm form;
      if (folder.empty() || folder[0] != '/' ||
          !files::FinderInfoFormFromName(cf::UTF8Text(static_cast<CFStringRef>(values[i])), &form))
        continue;
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      table.emplace_back(std::move(folder), form);
    }
  }
  CFRelease(value);
  return table;
}

files::FinderInfoPolicy Read() {
  files::FinderInfoPolicy policy;
  policy.macTags = Switch("LabelTagsMacOS");
  policy.xdgTags = Switch("LabelTagsXdg");
  policy.defaultForms = DefaultForms();
  // On unless said otherwise: the writer still does nothing where no GVfs
  // metadata service is reachable.
  policy.labelMetadata = Switch("LabelGVfsMetadata", true);
  return policy;
}

}  // namespace

const files::FinderInfoPolicy& FinderInfoPolicyFromPreferences() {
  static const files::FinderInfoPolicy policy = Read();
  return policy;
}

}  // namespace macplatform::prefs
