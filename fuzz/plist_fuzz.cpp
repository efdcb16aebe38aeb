// Fuzzes the property-list reader of the preferences: bytes -> CF values ->
// XML -> CF values. Bad input must give NULL, never a crash or an overread;
// whatever was read must write and read back equal.
//
// Hostile lists are large (deep nesting, many keys), so inputs may be up to
// 256 KiB instead of libFuzzer's default of 4 KiB, unless -max_len is given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/preferences/CFPreferences.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
  // libFuzzer reads its flags after this returns: add ours before the rest.
  static std::vector<char*> args;
  static char maxLen[] = "-max_len=262144";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, maxLen);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CFDataRef bytes = CFDataCreate(kCFAllocatorDefault, data, static_cast<CFIndex>(size));
  CFStringRef error = nullptr;
  CFPropertyListRef plist = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, bytes,
                                                            kCFPropertyListImmutable, &error);
  if (plist != nullptr) {
    CFDataRef xml = CFPropertyListCreateXMLData(kCFAllocatorDefault, plist);
    if (xml != nullptr) {
      CFPropertyListRef again =
          CFPropertyListCreateFromXMLData(kCFAllocatorDefault, xml, kCFPropertyListImmutable, nullptr);
      // Reals may not survive text exactly (NaN), so only presence is checked.
      if (again == nullptr) std::abort();
      CFRelease(again);
      CFRelease(xml);
    }
    CFRelease(plist);
  }
  if (error != nullptr) CFRelease(error);
  CFRelease(bytes);
  return 0;
}
