// FinderInfoDefaults.cpp — the default form of Finder information for each
// folder tree, as the administrator sets it in the any-user preferences.
//
// The File Manager sits below the preferences, so it asks through a source
// that this file installs when the program starts (the umbrella target
// `macplatform` links this file into every program). The setting:
//
//   domain "org.macplatform.files" (any user, any host),
//   key "FinderInfoDefaultForms": a dictionary from absolute folder paths to
//   form names ("netatalk", "stream", "finderinfo", "appledouble",
//   "hfsplus"), e.g. {"/srv/share": "netatalk"}.
//
// The deepest folder that holds the item wins; a name that is no form, or a
// path that is not absolute, is left out. Read once per process: a label
// write to an item without Finder information must not read a file each
// time.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/FinderInfoStore.h"
#include "platform/preferences/CFPreferences.h"

// What the umbrella's link asks for, so that this file (and its
// installation of the source below) is part of every program.
extern "C" const int macplatform_finder_info_defaults = 1;

namespace macplatform::prefs {
namespace {

using files::FinderInfoForm;

std::string Utf8(CFStringRef s) {
  std::vector<char> buffer(static_cast<size_t>(CFStringGetLength(s)) * 4 + 1);
  if (!CFStringGetCString(s, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8)) return {};
  return buffer.data();
}

// Folder path without trailing slashes ("/" stays) and its form.
using Table = std::vector<std::pair<std::string, FinderInfoForm>>;

Table LoadTable() {
  Table table;
  CFPropertyListRef value = CFPreferencesCopyValue(CFSTR("FinderInfoDefaultForms"), CFSTR("org.macplatform.files"),
                                                   kCFPreferencesAnyUser, kCFPreferencesAnyHost);
  if (value == nullptr) return table;
  if (CFGetTypeID(value) == CFDictionaryGetTypeID()) {
    auto dict = static_cast<CFDictionaryRef>(value);
    const CFIndex n = CFDictionaryGetCount(dict);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
      if (CFGetTypeID(values[i]) != CFStringGetTypeID()) continue;
      std::string folder = Utf8(static_cast<CFStringRef>(keys[i]));
      FinderInfoForm form;
      if (folder.empty() || folder[0] != '/' ||
          !files::FinderInfoFormFromName(Utf8(static_cast<CFStringRef>(values[i])), &form))
        continue;
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      table.emplace_back(std::move(folder), form);
    }
  }
  CFRelease(value);
  return table;
}

bool Within(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path.compare(0, folder.size(), folder) == 0 && path.size() > folder.size() && path[folder.size()] == '/';
}

bool FormFromPreferences(const std::string& path, FinderInfoForm* form) {
  static const Table table = LoadTable();
  size_t best = 0;
  bool found = false;
  for (const auto& [folder, f] : table) {
    if (Within(path, folder) && (!found || folder.size() > best)) {
      best = folder.size();
      *form = f;
      found = true;
    }
  }
  return found;
}

struct InstallSource {
  InstallSource() { files::SetDefaultFinderInfoFormSource(&FormFromPreferences); }
} gInstallSource;

}  // namespace
}  // namespace macplatform::prefs
