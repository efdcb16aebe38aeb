// CFString.cpp — immutable and mutable strings of UTF-16 code units, and the
// byte encodings they convert to and from.
//
// Sections:
//   1. The string object.
//   2. Encodings: UTF-8, ASCII, ISO Latin 1, Mac Roman, UTF-16.
//   3. The public functions.
//   4. CFSTR constants.
//
// Direct access: CFStringGetCharactersPtr answers for immutable strings only
// (a mutable string's buffer moves when it grows, so it always answers NULL
// and callers copy). CFStringGetCStringPtr answers for immutable strings
// whose characters are all ASCII, in the encodings that agree on ASCII.
#include <cassert>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/core/TextEncodings.h"
#include "platform/corefoundation/CFInternal.h"
#include "platform/corefoundation/StringUTF8.h"

using namespace macplatform::cf;

// ---------------------------------------------------------------------------
// 1. The string object.

struct __CFString : CFObject {
  // Mutability is fixed here. Only an immutable string fills the ASCII copy, and only when every
  // unit lies in 1..0x7F; a zero unit is excluded because a C string would end at it.
  __CFString(std::u16string u, bool isMutable, bool immortal = false)
      : CFObject(kStringTypeID, immortal), units(std::move(u)), isMutable(isMutable) {
    if (!isMutable) {
      hasAscii = true;
      for (char16_t c : units) {
        if (c == 0 || c >= 0x80) {
          hasAscii = false;
          break;
        }
      }
      if (hasAscii) ascii.assign(units.begin(), units.end());
    }
  }
  // Only the units are compared, so a mutable and an immutable string with the same characters are
  // equal.
  bool Equal(const CFObject& other) const override {
    return units == static_cast<const __CFString&>(other).units;
  }
  // Hashes the raw bytes, two per unit, which agrees with Equal comparing units.
  CFHashCode Hash() const override { return HashBytes(units.data(), units.size() * 2); }

  std::u16string units;
  const bool isMutable;
  bool hasAscii = false;
  std::string ascii;  // the characters as a C string, when hasAscii
};

namespace macplatform::cf {

// A null or non-string argument gives an empty string, so callers can read it without a check. The
// empty string is allocated once and never destroyed.
const std::u16string& StringUnits(CFStringRef s) {
  static const std::u16string* const empty = new std::u16string();
  if (s == nullptr || CFGetTypeID(s) != kStringTypeID) return *empty;
  return s->units;
}

// Wraps the units in a new immutable string.
CFStringRef MakeString(std::u16string units) { return new __CFString(std::move(units), false); }

// ---------------------------------------------------------------------------
// 2. Encodings.

namespace {

// High surrogates lie in D800–DBFF and low ones in DC00–DFFF.
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Fills units from bytes in the given encoding; false for bytes the encoding refuses and for any
// encoding not listed.
bool Decode(const UInt8* bytes, size_t n, CFStringEncoding encoding, bool external,
            std::u16string* units) {
  units->clear();
  switch (encoding) {
    case kCFStringEncodingUTF8:
      // A UTF-8 byte-order mark is dropped only for an external representation. Otherwise EF BB BF
      // 41 decodes to U+FEFF followed by 'A'.
      if (external && n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        bytes += 3, n -= 3;
      }
      return DecodeUTF8(bytes, n, units);
    case kCFStringEncodingASCII:
      for (size_t i = 0; i < n; ++i) {
        // ASCII refuses any byte with the high bit set.
        if (bytes[i] >= 0x80) return false;
        units->push_back(bytes[i]);
      }
      return true;
    case kCFStringEncodingISOLatin1:
      // Each Latin-1 byte is its own code point, so this cannot fail.
      units->assign(bytes, bytes + n);
      return true;
    case kCFStringEncodingMacRoman:
      for (size_t i = 0; i < n; ++i) {
        // Every Mac Roman byte maps to a character through the table, so this case never fails.
        units->push_back(text::MacRomanToUnicode(bytes[i]));
      }
      return true;
    case kCFStringEncodingUTF16: {
      if (n % 2 != 0) return false;
      // A byte-order mark decides the order; without one the host's order.
      bool swap = false;
      if (n >= 2) {
        UInt16 first;
        std::memcpy(&first, bytes, 2);
        // The mark is read in host order: 0xFEFF means the bytes are already in host order, 0xFFFE
        // means they are reversed. On a little-endian host, FF FE reads as 0xFEFF and nothing is
        // swapped.
        if (first == 0xFEFF || first == 0xFFFE) {
          swap = first == 0xFFFE;
          bytes += 2, n -= 2;
        }
      }
      units->resize(n / 2);
      std::memcpy(units->data(), bytes, n);
      if (swap) {
        // Swaps the two bytes of each unit, e.g. 0x4100 becomes 0x0041.
        for (char16_t& c : *units) c = char16_t((c >> 8) | (c << 8));
      }
      return true;
    }
    default:
      return false;
  }
}

// Clears bytes, then encodes unit by unit; false for an unencodable unit or an encoding not
// listed, and on failure bytes may hold a partial result.
bool Encode(const std::u16string& units, CFStringEncoding encoding, std::string* bytes) {
  bytes->clear();
  switch (encoding) {
    case kCFStringEncodingUTF8:
      return EncodeUTF8(units, bytes);
    case kCFStringEncodingASCII:
    case kCFStringEncodingISOLatin1:
      for (char16_t c : units) {
        // ASCII stops below 0x80 and Latin-1 below 0x100, so U+00E9 encodes in Latin-1 but not in
        // ASCII.
        if (c >= (encoding == kCFStringEncodingASCII ? 0x80 : 0x100)) return false;
        bytes->push_back(char(c));
      }
      return true;
    case kCFStringEncodingMacRoman:
      for (char16_t c : units) {
        UInt8 b;
        if (!text::UnicodeToMacRoman(c, &b)) return false;
        bytes->push_back(char(b));
      }
      return true;
    default:
      return false;
  }
}

// Maps an uppercase letter to lowercase for A–Z and Latin-1 À–Þ, skipping × (0xD7); e.g. 0xC9
// becomes 0xE9. Every other unit is returned unchanged.
char16_t FoldCase(char16_t c) {
  if (c >= 'A' && c <= 'Z') return char16_t(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return char16_t(c + 32);
  return c;
}

// These four encodings write ASCII characters as the same single bytes, so the cached ASCII text
// is valid in each of them.
bool IsCompatibleWithASCII(CFStringEncoding encoding) {
  return encoding == kCFStringEncodingUTF8 || encoding == kCFStringEncodingASCII ||
         encoding == kCFStringEncodingISOLatin1 || encoding == kCFStringEncodingMacRoman;
}

}  // namespace

bool DecodeUTF8(const UInt8* bytes, size_t n, std::u16string* units) {
  return text::UTF8ToUTF16(bytes, n, units);
}

bool EncodeUTF8(const std::u16string& units, std::string* bytes) {
  return text::UTF16ToUTF8(units.data(), units.size(), bytes);
}

// Bytes that do not decode as UTF-8 become lone low surrogates 0xDC00 + byte, e.g. 0xFF becomes
// U+DCFF, so a path that is not UTF-8 loses nothing.
std::u16string UnitsFromFileBytes(const std::string& bytes) {
  std::u16string units;
  const auto* p = reinterpret_cast<const UInt8*>(bytes.data());
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp;
    size_t len = text::DecodeUTF8Sequence(p + i, bytes.size() - i, &cp);
    if (len == 0) {
      units.push_back(char16_t(0xDC00 + p[i]));
      ++i;
    } else {
      text::AppendUTF16(&units, cp);
      i += len;
    }
  }
  return units;
}

// The inverse of UnitsFromFileBytes. It fails on a zero unit, since a file system path cannot
// contain a zero byte, and on a lone surrogate that stands for no byte.
bool FileBytesFromUnits(const std::u16string& units, std::string* bytes) {
  bytes->clear();
  for (size_t i = 0; i < units.size(); ++i) {
    char16_t c = units[i];
    if (c == 0) return false;
    if (IsHighSurrogate(c) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      // Joins a pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      text::AppendUTF8(bytes, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      // U+DC80–U+DCFF give back the original byte 0x80–0xFF.
      bytes->push_back(char(c - 0xDC00));
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      return false;
    } else {
      text::AppendUTF8(bytes, c);
    }
  }
  return true;
}

}  // namespace macplatform::cf

// ---------------------------------------------------------------------------
// 3. The public functions.

namespace {

// Decodes the bytes into a new immutable string; NULL when they do not decode.
CFStringRef Create(const UInt8* bytes, size_t n, CFStringEncoding encoding, bool external) {
  std::u16string units;
  if (!macplatform::cf::Decode(bytes, n, encoding, external, &units)) return nullptr;
  return new __CFString(std::move(units), false);
}

bool IsString(CFTypeRef cf) { return cf != nullptr && CFGetTypeID(cf) == kStringTypeID; }

}  // namespace

CFTypeID CFStringGetTypeID(void) { return kStringTypeID; }

// The length comes from strlen, and a UTF-8 byte-order mark is kept as U+FEFF.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
  if (cStr == nullptr) return nullptr;
  return Create(reinterpret_cast<const UInt8*>(cStr), std::strlen(cStr), encoding, false);
}

// A negative count, or a null buffer with a positive count, gives NULL; a count of 0 gives an
// empty string even with a null buffer.
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
  if (numChars < 0 || (chars == nullptr && numChars > 0)) return nullptr;
  std::u16string units(size_t(numChars), u'\0');
  if (numChars > 0) std::memcpy(units.data(), chars, size_t(numChars) * 2);
  return new __CFString(std::move(units), false);
}

CFStringRef CFStringCreateWithPascalString(CFAllocatorRef, ConstStr255Param pStr,
                                           CFStringEncoding encoding) {
  if (pStr == nullptr) return nullptr;
  // The first byte is the length, so at most 255 bytes follow it.
  return Create(pStr + 1, pStr[0], encoding, false);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation) {
  if (numBytes < 0 || (bytes == nullptr && numBytes > 0)) return nullptr;
  return Create(bytes, size_t(numBytes), encoding, isExternalRepresentation);
}

// An immutable string cannot change, so the copy is the same object retained; a mutable one is
// copied into a new immutable string.
CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString) {
  if (!IsString(theString)) return nullptr;
  if (!theString->isMutable) return static_cast<CFStringRef>(CFRetain(theString));
  return new __CFString(theString->units, false);
}

// The capacity argument is ignored.
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex) {
  return new __CFString(std::u16string(), true);
}

void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString) {
  if (!IsString(theString) || !IsString(appendedString)) return;
  assert(theString->isMutable && "CFStringAppend on an immutable string");
  // The assert stops a debug build; with NDEBUG the append is ignored instead.
  if (!theString->isMutable) return;
  std::u16string tail = appendedString->units;  // a copy: the two may be the same
  theString->units += tail;
}

// The length counts UTF-16 units, so a character outside the BMP counts as 2.
CFIndex CFStringGetLength(CFStringRef theString) {
  return IsString(theString) ? CFIndex(theString->units.size()) : 0;
}

UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx) {
  if (!IsString(theString)) return 0;
  bool inRange = idx >= 0 && size_t(idx) < theString->units.size();
  assert(inRange && "CFStringGetCharacterAtIndex: index out of range");
  // Out of range with NDEBUG, the result is 0.
  return inRange ? theString->units[size_t(idx)] : 0;
}

void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer) {
  if (!IsString(theString) || buffer == nullptr) return;
  // The length is compared with size minus location, so location + length is never formed and
  // cannot overflow. With size 5, location 3 and length 3, 3 > 2 is out of range.
  bool inRange = range.location >= 0 && range.length >= 0 &&
                 size_t(range.location) <= theString->units.size() &&
                 size_t(range.length) <= theString->units.size() - size_t(range.location);
  assert(inRange && "CFStringGetCharacters: range out of bounds");
  if (!inRange || range.length == 0) return;
  std::memcpy(buffer, theString->units.data() + range.location, size_t(range.length) * 2);
}

const UniChar* CFStringGetCharactersPtr(CFStringRef theString) {
  if (!IsString(theString) || theString->isMutable) return nullptr;
  return reinterpret_cast<const UniChar*>(theString->units.data());
}

// The bytes plus a terminating NUL must fit, so "abc" needs a bufferSize of 4. On any failure the
// buffer holds an empty C string.
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
  if (buffer == nullptr || bufferSize <= 0) return false;
  std::string bytes;
  bool ok = IsString(theString) && macplatform::cf::Encode(theString->units, encoding, &bytes) &&
            bytes.size() < size_t(bufferSize);
  if (!ok) {
    buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, bytes.c_str(), bytes.size() + 1);
  return true;
}

const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding) {
  if (!IsString(theString) || !theString->hasAscii || !IsCompatibleWithASCII(encoding)) {
    return nullptr;
  }
  return theString->ascii.c_str();
}

// The worst case in bytes, with no room for a NUL. A unit encodes to at most 3 UTF-8 bytes, and a
// surrogate pair takes 4 bytes for its 2 units.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  if (length < 0) return 0;
  switch (encoding) {
    case kCFStringEncodingUTF8: return length * 3;
    case kCFStringEncodingUTF16: return length * 2;
    default: return length;
  }
}

// Code unit by code unit; case-insensitive comparison folds ASCII and Latin-1
// letters only.
CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions) {
  // StringUnits lets a NULL or non-string argument compare as an empty string.
  const std::u16string& a = StringUnits(theString1);
  const std::u16string& b = StringUnits(theString2);
  bool fold = (compareOptions & kCFCompareCaseInsensitive) != 0;
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = fold ? FoldCase(a[i]) : a[i];
    char16_t y = fold ? FoldCase(b[i]) : b[i];
    // Units are compared by numeric value, not in any locale's order.
    if (x != y) return x < y ? kCFCompareLessThan : kCFCompareGreaterThan;
  }
  if (a.size() == b.size()) return kCFCompareEqualTo;
  // A proper prefix sorts first: "ab" is less than "abc".
  return a.size() < b.size() ? kCFCompareLessThan : kCFCompareGreaterThan;
}

// ---------------------------------------------------------------------------
// 4. CFSTR constants: one immortal string per distinct text, kept in a table
// that is reachable from a global for the life of the process (so that leak
// checkers see them as in use, not lost).

namespace {
// Guards both the creation of the table and every lookup in it.
std::mutex gConstantsMutex;
// Created on first use and never freed.
std::unordered_map<std::string, __CFString*>* gConstants = nullptr;
}  // namespace

// The same text always yields the same immortal object, keyed by its bytes; NULL for a NULL
// argument.
CFStringRef __CFStringMakeConstantString(const char* cStr) {
  if (cStr == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(gConstantsMutex);
  if (gConstants == nullptr) gConstants = new std::unordered_map<std::string, __CFString*>();
  auto it = gConstants->find(cStr);
  if (it != gConstants->end()) return it->second;
  // Source text is UTF-8; text that is not falls back to Mac Roman.
  std::u16string units;
  size_t n = std::strlen(cStr);
  const auto* bytes = reinterpret_cast<const UInt8*>(cStr);
  if (!macplatform::cf::Decode(bytes, n, kCFStringEncodingUTF8, false, &units)) {
    // Mac Roman decoding cannot fail, so every constant gets a string.
    macplatform::cf::Decode(bytes, n, kCFStringEncodingMacRoman, false, &units);
  }
  // The third argument makes the string immortal.
  auto* s = new __CFString(std::move(units), false, true);
  gConstants->emplace(cStr, s);
  return s;
}

bool macplatform::cf::StringToUTF8(CFStringRef string, std::string* out, Nul nul) {
  std::string bytes;
  if (!IsString(string) || !EncodeUTF8(string->units, &bytes)) return false;
  // Only U+0000 encodes as a zero byte.
  const size_t end = bytes.find('\0');
  // kRefuse fails on an embedded NUL; otherwise the text is cut at the first one, so "a\0b" gives
  // "a". On any failure out is left as it was.
  if (end != std::string::npos && nul == Nul::kRefuse) return false;
  if (end != std::string::npos) bytes.resize(end);
  *out = std::move(bytes);
  return true;
}

// A failure and an empty string both give "".
std::string macplatform::cf::UTF8Text(CFStringRef string) {
  std::string utf8;
  return StringToUTF8(string, &utf8) ? utf8 : std::string();
}

// Not external, so a leading UTF-8 byte-order mark is kept as U+FEFF.
CFStringRef macplatform::cf::CreateStringFromUTF8(const std::string& bytes) {
  return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                 static_cast<CFIndex>(bytes.size()), kCFStringEncodingUTF8, false);
}
