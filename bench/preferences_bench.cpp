// Preferences over domains of many keys, and the refusal of hostile files.
//
// BM_ReadDomain/N: re-reading a domain file of N keys and copying every
// value (CFPreferencesAppSynchronize + CFPreferencesCopyMultiple).
// BM_WriteOneKey/N: setting one key of that domain and synchronizing (the
// file is read, merged and written whole). BM_WriteAllKeys/N: setting all N
// keys and synchronizing. Time per key should stay flat as N grows.
// BM_RefuseHostile/K: reading a domain whose file is one of the hostile
// property lists (0: 100,000 nested XML arrays; 1: a binary list of 40
// levels whose arrays hold the next level twice; 2: 100,000 nested binary
// arrays), which is set aside, until the domain reads again.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/preferences/CFPreferences.h"
#include "testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;

const char kApp[] = "com.example.bench";

CFStringRef Str(const std::string& s) {
  return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}

std::string DomainFile(const tw::test::PrivateEnvironment& env) {
  return env.config() + "/macplatform/Preferences/" + kApp + ".plist";
}

void WriteFlatDomain(const tw::test::PrivateEnvironment& env, int64_t keys) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (int64_t i = 0; i < keys; ++i)
    xml += "\t<key>Key" + std::to_string(i) + "</key>\n\t<integer>" + std::to_string(i) +
           "</integer>\n";
  xml += "</dict>\n</plist>\n";
  fs::create_directories(fs::path(DomainFile(env)).parent_path());
  tw::test::WriteFile(DomainFile(env), xml);
}

void BM_ReadDomain(benchmark::State& state) {
  tw::test::PrivateEnvironment env;
  WriteFlatDomain(env, state.range(0));
  CFStringRef app = Str(kApp);
  for (auto _ : state) {
    CFPreferencesAppSynchronize(app);
    CFDictionaryRef all = CFPreferencesCopyMultiple(nullptr, app, kCFPreferencesCurrentUser,
                                                    kCFPreferencesAnyHost);
    if (CFDictionaryGetCount(all) != state.range(0)) state.SkipWithError("keys lost");
    CFRelease(all);
  }
  CFRelease(app);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadDomain)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond);

void BM_WriteOneKey(benchmark::State& state) {
  tw::test::PrivateEnvironment env;
  WriteFlatDomain(env, state.range(0));
  CFStringRef app = Str(kApp), key = Str("Key0");
  int64_t n = 0;
  for (auto _ : state) {
    CFNumberRef value = CFNumberCreate(nullptr, kCFNumberSInt64Type, &++n);
    CFPreferencesSetAppValue(key, value, app);
    if (!CFPreferencesAppSynchronize(app)) state.SkipWithError("write failed");
    CFRelease(value);
  }
  CFRelease(key);
  CFRelease(app);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteOneKey)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond);

void BM_WriteAllKeys(benchmark::State& state) {
  tw::test::PrivateEnvironment env;
  CFStringRef app = Str(kApp);
  std::vector<CFStringRef> keys;
  for (int64_t i = 0; i < state.range(0); ++i) keys.push_back(Str("Key" + std::to_string(i)));
  int64_t n = 0;
  for (auto _ : state) {
    CFNumberRef value = CFNumberCreate(nullptr, kCFNumberSInt64Type, &++n);
    for (CFStringRef key : keys) CFPreferencesSetAppValue(key, value, app);
    if (!CFPreferencesAppSynchronize(app)) state.SkipWithError("write failed");
    CFRelease(value);
  }
  for (CFStringRef key : keys) CFRelease(key);
  CFRelease(app);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteAllKeys)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond);

// Binary property lists, written by hand: header, objects, offset table
// (one byte per offset), trailer with one-byte references.
std::string Binary(const std::vector<std::string>& objects) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  uint64_t table = out.size();
  int offsetSize = table < 0x100 ? 1 : table < 0x10000 ? 2 : 4;
  for (uint64_t offset : offsets)
    for (int b = offsetSize - 1; b >= 0; --b) out += static_cast<char>(offset >> (8 * b));
  std::string trailer(32, '\0');
  trailer[6] = static_cast<char>(offsetSize);
  trailer[7] = objects.size() < 0x100 ? 1 : objects.size() < 0x10000 ? 2 : 4;
  for (int b = 0; b < 8; ++b) {
    trailer[8 + b] = static_cast<char>(static_cast<uint64_t>(objects.size()) >> (56 - 8 * b));
    trailer[24 + b] = static_cast<char>(table >> (56 - 8 * b));
  }
  return out + trailer;
}

std::string Ref(size_t index, int size) {
  std::string out;
  for (int b = size - 1; b >= 0; --b) out += static_cast<char>(index >> (8 * b));
  return out;
}

std::string Hostile(int64_t kind) {
  if (kind == 0) {
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 100000; ++i) xml += "<array>";
    for (int i = 0; i < 100000; ++i) xml += "</array>";
    return xml + "</plist>";
  }
  std::vector<std::string> objects;
  if (kind == 1) {
    // Object i is an array holding object i+1 twice; the last is an empty array.
    for (size_t i = 0; i < 40; ++i) objects.push_back("\xA2" + Ref(i + 1, 1) + Ref(i + 1, 1));
    objects.push_back("\xA0");
    return Binary(objects);
  }
  const size_t levels = 100000;
  for (size_t i = 0; i < levels; ++i) objects.push_back("\xA1" + Ref(i + 1, 4));
  objects.push_back("\xA0");
  return Binary(objects);
}

void BM_RefuseHostile(benchmark::State& state) {
  tw::test::PrivateEnvironment env;
  std::string bytes = Hostile(state.range(0));
  CFStringRef app = Str(kApp), key = Str("Key");
  fs::create_directories(fs::path(DomainFile(env)).parent_path());
  for (auto _ : state) {
    state.PauseTiming();
    tw::test::WriteFile(DomainFile(env), bytes);
    state.ResumeTiming();
    CFPreferencesAppSynchronize(app);
    CFPropertyListRef value = CFPreferencesCopyAppValue(key, app);
    if (value != nullptr) CFRelease(value);
    if (fs::exists(DomainFile(env))) state.SkipWithError("not set aside");
  }
  CFRelease(key);
  CFRelease(app);
}
BENCHMARK(BM_RefuseHostile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
