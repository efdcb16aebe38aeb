// CrashWriter.cpp — a writer of stored state to be killed, and its checker.
//
//   tw_crashwriter write KIND TARGET TAG
//     writes generation 1, 2, 3, ... of TAG's state for ever and prints each
//     generation on its own line once the write has returned success.
//   tw_crashwriter check KIND TARGET TAG CONFIRMED
//     reads the state back and exits 0 when it is whole and is generation
//     CONFIRMED (the last the writer reported) or CONFIRMED+1 (the write that
//     was under way when the writer was killed), and prints the generation
//     found; else prints why and exits 1.
//
// Kinds, each one public operation writing stored state:
//   prefs        keys TAG.0 .. TAG.7 and TAG.blob of domain TARGET (current
//                user, any host), one CFPreferencesSynchronize per generation;
//                two writers with different tags share the domain.
//   scrap        scrap TARGET: one PutScrapFlavor per generation (type
//                'c' + 3 bytes of the generation, 16 KiB of a pattern), the
//                scrap cleared before every 256th generation.
//   finderinfo   the 32 bytes of Finder information of the file TARGET,
//                every big-endian word the generation, one FSSetCatalogInfo.
//   resfork      resources 'gen ' 128 (4 bytes) and 'blob' 128 (1 KiB, fits
//                an attribute) of TARGET's fork, one UpdateResFile.
//   resfork-big  the same with a 64 KiB 'blob' (kept in ._NAME).
// The script scripts/reliability/crash.sh drives it.
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/files/Files.h"
#include "platform/memory/MacMemory.h"
#include "platform/preferences/CFPreferences.h"
#include "platform/resources/Resources.h"
#include "platform/scrap/Scrap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Gen = uint32_t;

std::string Expect(Gen confirmed) {
  return std::to_string(confirmed) + " or " + std::to_string(confirmed + 1);
}

bool Fail(const std::string& why) {
  std::fprintf(stderr, "crashwriter: %s\n", why.c_str());
  return false;
}

// The bytes a generation writes into a blob of `n` bytes: the generation's
// 4 bytes big-endian, repeated.
std::string Pattern(Gen g, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(g >> (24 - 8 * (i % 4)));
  return s;
}

struct CF {
  CFTypeRef ref;
  explicit CF(CFTypeRef r) : ref(r) {}
  ~CF() { if (ref) CFRelease(ref); }
  CF(const CF&) = delete;
  CF& operator=(const CF&) = delete;
};

CFStringRef Str(const std::string& s) {
  return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}

// --- preferences ---------------------------------------------------------

constexpr int kPrefKeys = 8;

bool PrefsWrite(const std::string& domain, const std::string& tag, Gen g) {
  CF app(Str(domain));
  auto id = static_cast<CFStringRef>(app.ref);
  for (int i = 0; i < kPrefKeys; ++i) {
    CF key(Str(tag + "." + std::to_string(i)));
    int64_t v = g;
    CF num(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v));
    CFPreferencesSetValue(static_cast<CFStringRef>(key.ref), num.ref, id, kCFPreferencesCurrentUser,
                          kCFPreferencesAnyHost);
  }
  CF key(Str(tag + ".blob"));
  CF blob(Str(std::string(2048, static_cast<char>('a' + g % 26)) + std::to_string(g)));
  CFPreferencesSetValue(static_cast<CFStringRef>(key.ref), blob.ref, id, kCFPreferencesCurrentUser,
                        kCFPreferencesAnyHost);
  return CFPreferencesSynchronize(id, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
}

bool PrefsCheck(const std::string& domain, const std::string& tag, Gen confirmed, Gen* found) {
  CF app(Str(domain));
  auto id = static_cast<CFStringRef>(app.ref);
  int64_t first = -1;
  for (int i = 0; i < kPrefKeys; ++i) {
    CF key(Str(tag + "." + std::to_string(i)));
    CF value(CFPreferencesCopyValue(static_cast<CFStringRef>(key.ref), id, kCFPreferencesCurrentUser,
                                    kCFPreferencesAnyHost));
    int64_t v = 0;
    if (value.ref && CFGetTypeID(value.ref) == CFNumberGetTypeID())
      CFNumberGetValue(static_cast<CFNumberRef>(value.ref), kCFNumberSInt64Type, &v);
    else if (value.ref)
      return Fail(tag + ": key " + std::to_string(i) + " is not a number");
    if (i == 0) first = v;
    if (v != first) return Fail(tag + ": keys of two generations: " + std::to_string(first) + " and " + std::to_string(v));
  }
  if (first != confirmed && first != confirmed + 1)
    return Fail(tag + ": generation " + std::to_string(first) + ", expected " + Expect(confirmed));
  *found = static_cast<Gen>(first);
  CF key(Str(tag + ".blob"));
  CF blob(CFPreferencesCopyValue(static_cast<CFStringRef>(key.ref), id, kCFPreferencesCurrentUser,
                                 kCFPreferencesAnyHost));
  if (first == 0) return blob.ref == nullptr || Fail(tag + ": blob without keys");
  char buf[4096];
  if (!blob.ref || CFGetTypeID(blob.ref) != CFStringGetTypeID() ||
      !CFStringGetCString(static_cast<CFStringRef>(blob.ref), buf, sizeof buf, kCFStringEncodingUTF8))
    return Fail(tag + ": blob missing");
  const auto g = static_cast<Gen>(first);
  if (std::string(buf) != std::string(2048, static_cast<char>('a' + g % 26)) + std::to_string(g))
    return Fail(tag + ": blob of another generation");
  return true;
}

// --- scraps --------------------------------------------------------------

constexpr Gen kScrapRun = 256;
constexpr size_t kScrapFlavorBytes = 16 * 1024;

ScrapFlavorType ScrapType(Gen g) { return ('c' << 24) | (g & 0xFFFFFF); }

bool ScrapRefOf(const std::string& name, ScrapRef* scrap) {
  CF n(Str(name));
  return GetScrapByName(static_cast<CFStringRef>(n.ref), 0, scrap) == noErr;
}

bool ScrapWrite(const std::string& name, Gen g) {
  ScrapRef scrap;
  if (!ScrapRefOf(name, &scrap)) return false;
  if ((g - 1) % kScrapRun == 0 && ClearScrap(&scrap) != noErr) return false;
  const std::string data = Pattern(g, kScrapFlavorBytes);
  return PutScrapFlavor(scrap, ScrapType(g), 0, static_cast<Size>(data.size()), data.data()) == noErr;
}

bool ScrapCheck(const std::string& name, Gen confirmed, Gen* found) {
  ScrapRef scrap;
  if (!ScrapRefOf(name, &scrap)) return Fail("no scrap reference");
  UInt32 count = 0;
  OSStatus err = GetScrapFlavorCount(scrap, &count);
  if (err != noErr) return Fail("scrap does not read: " + std::to_string(err));
  std::vector<ScrapFlavorInfo> info(count + 1);
  UInt32 room = count + 1;
  if (GetScrapFlavorInfoList(scrap, &room, info.data()) != noErr || room != count) return Fail("flavor list");
  if (count == 0) {
    // Empty: nothing written yet, or killed between the clear and the put.
    *found = confirmed;
    if (confirmed == 0 || confirmed % kScrapRun == 0) return true;
    return Fail("scrap empty, expected " + Expect(confirmed));
  }
  const Gen top = info[count - 1].flavorType & 0xFFFFFF;
  if (top != confirmed && top != confirmed + 1)
    return Fail("scrap at generation " + std::to_string(top) + ", expected " + Expect(confirmed));
  *found = top;
  const Gen base = (top - 1) / kScrapRun * kScrapRun + 1;
  if (count != top - base + 1) return Fail("scrap holds " + std::to_string(count) + " flavors at " + std::to_string(top));
  std::string buf(kScrapFlavorBytes + 1, '\0');
  for (UInt32 i = 0; i < count; ++i) {
    const Gen g = base + i;
    if (info[i].flavorType != ScrapType(g)) return Fail("flavor " + std::to_string(i) + " out of order");
    Size n = static_cast<Size>(buf.size());
    if (GetScrapFlavorData(scrap, ScrapType(g), &n, buf.data()) != noErr) return Fail("flavor unreadable");
    if (std::string(buf.data(), static_cast<size_t>(n)) != Pattern(g, kScrapFlavorBytes))
      return Fail("flavor " + std::to_string(g) + " torn");
  }
  return true;
}

// --- Finder information ----------------------------------------------------

bool RefOf(const std::string& path, FSRef* ref) {
  return FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), ref, nullptr) == noErr;
}

bool FinderInfoWrite(const std::string& path, Gen g) {
  FSRef ref;
  if (!RefOf(path, &ref)) return false;
  FSCatalogInfo info{};
  const std::string p = Pattern(g, 32);
  std::memcpy(info.finderInfo, p.data(), 16);
  std::memcpy(info.extFinderInfo, p.data() + 16, 16);
  return FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &info) == noErr;
}

bool FinderInfoCheck(const std::string& path, Gen confirmed, Gen* found) {
  FSRef ref;
  if (!RefOf(path, &ref)) return Fail("no reference to " + path);
  FSCatalogInfo info{};
  OSErr err = FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &info, nullptr, nullptr, nullptr);
  if (err != noErr) return Fail("Finder information does not read: " + std::to_string(err));
  std::string got(reinterpret_cast<const char*>(info.finderInfo), 16);
  got.append(reinterpret_cast<const char*>(info.extFinderInfo), 16);
  for (Gen g : {confirmed, confirmed + 1})
    if (got == Pattern(g, 32)) return *found = g, true;
  return Fail("Finder information is neither " + Expect(confirmed));
}

// --- resource forks ----------------------------------------------------------

constexpr ResType kGen = 'gen ';
constexpr ResType kBlob = 'blob';

bool PutResource(ResType type, const std::string& bytes) {
  Handle h = Get1Resource(type, 128);
  if (h) {
    SetHandleSize(h, static_cast<Size>(bytes.size()));
    std::memcpy(*h, bytes.data(), bytes.size());
    ChangedResource(h);
    return ResError() == noErr;
  }
  h = NewHandle(static_cast<Size>(bytes.size()));
  if (!h) return false;
  std::memcpy(*h, bytes.data(), bytes.size());
  AddResource(h, type, 128, reinterpret_cast<const unsigned char*>("\0"));
  return ResError() == noErr;
}

bool ResForkWrite(const std::string& path, size_t blobBytes, Gen g) {
  FSRef ref;
  if (!RefOf(path, &ref)) return false;
  ResFileRefNum file = FSOpenResFile(&ref, fsRdWrPerm);
  if (file == -1) return false;
  bool ok = PutResource(kGen, Pattern(g, 4)) && PutResource(kBlob, Pattern(g, blobBytes));
  if (ok) {
    UpdateResFile(file);
    ok = ResError() == noErr;
  }
  CloseResFile(file);
  return ok && ResError() == noErr;
}

bool ResForkCheck(const std::string& path, size_t blobBytes, Gen confirmed, Gen* found) {
  FSRef ref;
  if (!RefOf(path, &ref)) return Fail("no reference to " + path);
  ResFileRefNum file = FSOpenResFile(&ref, fsRdPerm);
  if (file == -1) {
    // The file is made with an empty fork before the writer starts.
    return Fail("fork does not open: " + std::to_string(ResError()));
  }
  auto bytes = [](Handle h) { return h ? std::string(*h, static_cast<size_t>(GetHandleSize(h))) : std::string(); };
  const std::string gen = bytes(Get1Resource(kGen, 128));
  const std::string blob = bytes(Get1Resource(kBlob, 128));
  CloseResFile(file);
  *found = 0;
  if (gen.empty() && blob.empty()) return confirmed == 0 || Fail("fork empty, expected " + Expect(confirmed));
  for (Gen g : {confirmed, confirmed + 1})
    if (gen == Pattern(g, 4) && blob == Pattern(g, blobBytes)) return *found = g, true;
  return Fail("fork is neither " + Expect(confirmed));
}

bool Write(const std::string& kind, const std::string& target, const std::string& tag, Gen g) {
  if (kind == "prefs") return PrefsWrite(target, tag, g);
  if (kind == "scrap") return ScrapWrite(target, g);
  if (kind == "finderinfo") return FinderInfoWrite(target, g);
  if (kind == "resfork") return ResForkWrite(target, 1024, g);
  if (kind == "resfork-big") return ResForkWrite(target, 64 * 1024, g);
  return false;
}

bool Check(const std::string& kind, const std::string& target, const std::string& tag, Gen confirmed, Gen* found) {
  if (kind == "prefs") return PrefsCheck(target, tag, confirmed, found);
  if (kind == "scrap") return ScrapCheck(target, confirmed, found);
  if (kind == "finderinfo") return FinderInfoCheck(target, confirmed, found);
  if (kind == "resfork") return ResForkCheck(target, 1024, confirmed, found);
  if (kind == "resfork-big") return ResForkCheck(target, 64 * 1024, confirmed, found);
  return Fail("unknown kind " + kind);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "write") {
    // The first generation continues from the one given (default 1), so
    // that a writer started again after a kill goes on from the state.
    Gen g = argc >= 6 ? static_cast<Gen>(std::strtoul(argv[5], nullptr, 10)) : 1;
    for (;; ++g) {
      if (!Write(argv[2], argv[3], argv[4], g)) {
        std::fprintf(stderr, "crashwriter: write of generation %u failed\n", g);
        return 2;
      }
      std::printf("%u\n", g);
      std::fflush(stdout);
    }
  }
  if (argc == 6 && std::string(argv[1]) == "check") {
    Gen found = 0;
    if (!Check(argv[2], argv[3], argv[4], static_cast<Gen>(std::strtoul(argv[5], nullptr, 10)), &found)) return 1;
    std::printf("%u\n", found);
    return 0;
  }
  std::fprintf(stderr, "usage: tw_crashwriter write KIND TARGET TAG [FIRST] | check KIND TARGET TAG CONFIRMED\n");
  return 64;
}
