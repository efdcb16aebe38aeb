// PlistCheck.cpp — what libplist is handed: the checks made before it parses.
//
// libplist 2.2 recurses over the tree when it parses a binary list and when
// it frees, copies or writes any tree, so a list nested a few hundred
// thousand levels deep overflows the stack; its binary reader also makes a
// separate copy of an object for every reference to it, so a list of a few
// hundred bytes whose arrays each hold the next array twice grows to 2^N
// nodes. And its XML reader turns a number it cannot read into 0. So the
// bytes are checked first, in one pass each, without recursion:
//
//   - binary: the trailer, the offset table and every reference are walked
//     from the top object; a container (array, set, dictionary) reached
//     twice (a shared container or a cycle) or a node deeper than kMaxDepth
//     refuses the list. Leaves may be shared, as writers share equal
//     strings; containers are never shared by a writer.
//   - XML: elements must nest properly and no deeper than kMaxDepth plus the
//     <plist> element and the leaf elements; the text of <integer>, <real>,
//     <date> and <data> must be a value of that kind.
//
// Sections: binary; XML.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/ByteOrder.h"
#include "platform/core/PlistCheck.h"

namespace macplatform::plist {
namespace {

// ---------------------------------------------------------------------------
// Binary. Layout: "bplist00", objects, the offset table, a 32-byte trailer
// (6 unused bytes, offset size, reference size, object count, top object,
// offset of the table; big-endian).

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;

uint64_t BigEndian(const unsigned char* p, size_t size) { return ReadBigEndian(p, size); }

class BinaryCheck {
 public:
  BinaryCheck(const unsigned char* bytes, size_t length) : bytes_(bytes), length_(length) {}

  bool Run() {
    if (length_ < kHeaderSize + kTrailerSize) return false;
    const unsigned char* trailer = bytes_ + length_ - kTrailerSize;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    uint64_t count = BigEndian(trailer + 8, 8);
    uint64_t top = BigEndian(trailer + 16, 8);
    uint64_t table = BigEndian(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
    tableEnd_ = length_ - kTrailerSize;
    // The table must lie between the objects and the trailer; this also
    // bounds the object count by the file's size before anything is made.
    if (count == 0 || top >= count || table < kHeaderSize || table > tableEnd_ ||
        count > (tableEnd_ - table) / offsetSize_)
      return false;
    table_ = table;
    count_ = count;
    seen_.assign(count, false);
    // Depth-first from the top object, with our own stack.
    std::vector<std::pair<uint64_t, int>> stack{{top, 0}};
    while (!stack.empty()) {
      auto [index, depth] = stack.back();
      stack.pop_back();
      if (depth > kMaxDepth) return false;
      uint64_t offset = Offset(index);
      if (offset < kHeaderSize || offset >= table_) return false;
      unsigned char marker = bytes_[offset];
      unsigned kind = marker >> 4;
      if (kind != 0xA && kind != 0xC && kind != 0xD) continue;  // a leaf
      if (seen_[index]) return false;  // a shared container, or a cycle
      seen_[index] = true;
      uint64_t items = 0, at = offset + 1;
      if (!Count(marker, &at, &items)) return false;
      uint64_t refs = kind == 0xD ? 2 * items : items;
      if (items > table_ || refs > (table_ - at) / refSize_) return false;
      for (uint64_t i = 0; i < refs; ++i) {
        uint64_t child = BigEndian(bytes_ + at + i * refSize_, refSize_);
        if (child >= count_) return false;
        stack.push_back({child, depth + 1});
      }
    }
    return true;
  }

 private:
  uint64_t Offset(uint64_t index) const {
    return BigEndian(bytes_ + table_ + index * offsetSize_, offsetSize_);
  }

  // The item count of a container: the marker's low nibble, or 0xF and an
  // integer object after the marker. *at moves past it.
  bool Count(unsigned char marker, uint64_t* at, uint64_t* items) const {
    if ((marker & 0x0F) != 0x0F) {
      *items = marker & 0x0F;
      return true;
    }
    if (*at >= table_) return false;
    unsigned char intMarker = bytes_[*at];
    if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3) return false;
    size_t size = size_t(1) << (intMarker & 0x0F);
    if (size > table_ - *at - 1) return false;
    *items = BigEndian(bytes_ + *at + 1, size);
    *at += 1 + size;
    return true;
  }

  const unsigned char* bytes_;
  size_t length_;
  size_t offsetSize_ = 0, refSize_ = 0;
  uint64_t tableEnd_ = 0, table_ = 0, count_ = 0;
  std::vector<bool> seen_;
};

// ---------------------------------------------------------------------------
// XML. The scan mirrors how libplist 2.2 reads markup: comments end at
// "-->", processing instructions at "?>", CDATA at "]]>", other "<!"
// declarations at '>'; quoted attribute values may hold '>'.

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool AllDigits(std::string_view text, bool hex) {
  if (text.empty()) return false;
  for (char c : text)
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
      return false;
  return true;
}

// Decimal or 0x hexadecimal, optionally signed, within 64 bits.
bool ValidInteger(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex) text.remove_prefix(2);
  if (!AllDigits(text, hex)) return false;
  std::string digits(text);
  errno = 0;
  unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  if (errno == ERANGE) return false;
  return !negative || value <= 0x8000000000000000ull;
}

bool ValidReal(std::string_view text) {
  std::string trimmed(Trim(text));
  if (trimmed.empty()) return false;
  char* end = nullptr;
  std::strtod(trimmed.c_str(), &end);
  return end == trimmed.c_str() + trimmed.size();
}

// YYYY-MM-DDTHH:MM:SS[.fraction]Z.
bool ValidDate(std::string_view text) {
  text = Trim(text);
  static const char kShape[] = "dddd-dd-ddTdd:dd:dd";
  const size_t shape = sizeof kShape - 1;
  if (text.size() <= shape || text.back() != 'Z') return false;
  for (size_t i = 0; i < shape; ++i) {
    if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != kShape[i])
      return false;
  }
  std::string_view fraction = text.substr(shape, text.size() - shape - 1);
  if (fraction.empty()) return true;
  return fraction.front() == '.' && AllDigits(fraction.substr(1), false);
}

// Base64 letters and white space, with at most two '=' at the end.
bool ValidData(std::string_view text) {
  size_t padding = 0;
  for (char c : text) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      if (++padding > 2) return false;
      continue;
    }
    if (padding > 0) return false;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
  }
  return true;
}

bool ValidLeafText(std::string_view name, std::string_view text) {
  if (name == "integer") return ValidInteger(text);
  if (name == "real") return ValidReal(text);
  if (name == "date") return ValidDate(text);
  if (name == "data") return ValidData(text);
  return true;
}

bool NeedsText(std::string_view name) {
  return name == "integer" || name == "real" || name == "date";
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
}

bool CheckXML(std::string_view xml) {
  // <plist> and a leaf element come on top of the tree's own depth.
  const size_t kMaxElements = static_cast<size_t>(kMaxDepth) + 2;
  std::vector<std::string_view> open;
  size_t textStart = 0;  // where the text of the innermost element starts
  size_t i = 0;
  auto skipPast = [&](std::string_view end) {
    size_t found = xml.find(end, i);
    if (found == std::string_view::npos) return false;
    i = found + end.size();
    return true;
  };
  while ((i = xml.find('<', i)) != std::string_view::npos) {
    size_t start = i;
    std::string_view rest = xml.substr(i);
    if (rest.substr(0, 4) == "<!--") {
      i += 4;
      if (!skipPast("-->")) return false;
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      i += 9;
      if (!skipPast("]]>")) return false;
    } else if (rest.substr(0, 2) == "<?") {
      i += 2;
      if (!skipPast("?>")) return false;
    } else if (rest.substr(0, 2) == "<!") {
      i += 2;
      if (!skipPast(">")) return false;
    } else if (rest.substr(0, 2) == "</") {
      size_t nameStart = i + 2, nameEnd = nameStart;
      while (nameEnd < xml.size() && IsNameChar(xml[nameEnd])) ++nameEnd;
      std::string_view name = xml.substr(nameStart, nameEnd - nameStart);
      i = nameEnd;
      while (i < xml.size() && IsSpace(xml[i])) ++i;
      if (i >= xml.size() || xml[i] != '>' || open.empty() || open.back() != name) return false;
      if (!ValidLeafText(name, xml.substr(textStart, start - textStart))) return false;
      open.pop_back();
      ++i;
    } else {
      size_t nameStart = i + 1, nameEnd = nameStart;
      while (nameEnd < xml.size() && IsNameChar(xml[nameEnd])) ++nameEnd;
      if (nameEnd == nameStart) return false;
      std::string_view name = xml.substr(nameStart, nameEnd - nameStart);
      // To the end of the tag, past quoted values.
      char quote = 0;
      for (i = nameEnd; i < xml.size(); ++i) {
        if (quote != 0) {
          if (xml[i] == quote) quote = 0;
        } else if (xml[i] == '"' || xml[i] == '\'') {
          quote = xml[i];
        } else if (xml[i] == '>') {
          break;
        }
      }
      if (i >= xml.size()) return false;
      bool empty = xml[i - 1] == '/';
      ++i;
      if (empty) {
        if (NeedsText(name)) return false;  // <integer/> holds no number
        continue;
      }
      open.push_back(name);
      if (open.size() > kMaxElements) return false;
      textStart = i;
    }
  }
  return open.empty();
}

}  // namespace

bool PlistBytesAcceptable(const void* bytes, size_t length) {
  if (bytes == nullptr || length == 0 || length > kMaxPlistBytes) return false;
  auto* p = static_cast<const unsigned char*>(bytes);
  if (length >= kHeaderSize && std::memcmp(p, "bplist00", kHeaderSize) == 0)
    return BinaryCheck(p, length).Run();
  return CheckXML(std::string_view(static_cast<const char*>(bytes), length));
}

}  // namespace macplatform::plist
