// Feeds arbitrary text to the 'ascr' compiler. Bad source must give a
// syntax fault with a range inside the source, never a crash. Source that
// compiles is run briefly (a small work budget), stored, and loaded again:
// the loaded script must have the same source and handlers, and its stored
// form must be the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/osa/Script.h"

using namespace macplatform::osa;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Tell blocks look processes up and send events: keep them in a runtime
  // folder of the fuzzer's own, where there is nobody to ask.
  static char dir[] = "/tmp/osa-fuzz-XXXXXX";
  if (mkdtemp(dir) != nullptr) setenv("XDG_RUNTIME_DIR", dir, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string source(reinterpret_cast<const char*>(data), size);
  Script script;
  ScriptFault fault;
  if (NewScript(source, &script, &fault) != noErr) {
    Check(fault.number == errOSASyntaxError);
    Check(fault.start <= fault.end && fault.end <= source.size() + 1);
    Check(!fault.message.empty());
    return 0;
  }
  if (script.program.Find("run") != nullptr) {
    Value result;
    bool has = false;
    if (RunHandler(&script, "run", {}, &result, &has, &fault, 20000) == noErr && has) (void)DisplayValue(result);
  }
  std::string stored;
  Check(StoreScript(script, &stored) == noErr);
  Script loaded;
  Check(LoadScript(stored.data(), stored.size(), &loaded) == noErr);
  Check(loaded.source == source);
  Check(loaded.program.handlers.size() == script.program.handlers.size());
  std::string again;
  Check(StoreScript(loaded, &again) == noErr);
  Check(again == stored);
  return 0;
}
