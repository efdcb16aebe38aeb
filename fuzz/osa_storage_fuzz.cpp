// Feeds arbitrary bytes to the 'ascr' storage reader, as OSALoad would get
// them from a 'scpt' resource. Malformed input must be refused with an
// error and never read past; a form that loads must store and load again
// to the same script.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/osa/Script.h"

using namespace macplatform::osa;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
  static std::vector<char*> args;
  static char maxLen[] = "-max_len=65536";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, maxLen);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that ASan sees any read past it.
  std::vector<uint8_t> bytes(data, data + size);
  Script script;
  if (LoadScript(bytes.data(), bytes.size(), &script) != noErr) return 0;
  Check(!script.modified);
  std::string stored;
  Check(StoreScript(script, &stored) == noErr);
  Script again;
  Check(LoadScript(stored.data(), stored.size(), &again) == noErr);
  Check(again.source == script.source);
  Check(again.variables == script.variables);
  std::string twice;
  Check(StoreScript(again, &twice) == noErr);
  Check(twice == stored);
  for (const auto& [name, value] : script.variables) (void)DisplayValue(value);
  return 0;
}
