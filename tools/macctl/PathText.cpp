// PathText.cpp — a path as macctl shows it on a line; see PathText.h.
#include "tools/macctl/PathText.h"

namespace macctl {
namespace {

// A leading '"' is quoted too, so a name that starts with a quote never looks like an already
// quoted one. Any byte below 0x20, or DEL, forces quoting, while bytes from 0x80 up pass, so UTF-8
// names show unchanged.
bool NeedsQuotes(std::string_view path) {
  if (!path.empty() && path[0] == '"') return true;
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::string Quoted(std::string_view path) {
  std::string out = "\"";
  for (unsigned char c : path) {
    const char* escape = nullptr;
    switch (c) {
      case '\\': escape = "\\\\"; break;
      case '"': escape = "\\\""; break;
      case '\a': escape = "\\a"; break;
      case '\b': escape = "\\b"; break;
      case '\t': escape = "\\t"; break;
      case '\n': escape = "\\n"; break;
      case '\v': escape = "\\v"; break;
      case '\f': escape = "\\f"; break;
      case '\r': escape = "\\r"; break;
      default: break;
    }
    if (escape != nullptr) {
      out += escape;
    } else if (c < 0x20 || c == 0x7F) {
      // Three octal digits come from the byte's top two, middle three and low three bits: ESC
      // (0x1B, 27) gives 0, 3 and 3, so "\033".
      const char octal[] = {'\\', char('0' + (c >> 6)), char('0' + ((c >> 3) & 7)), char('0' + (c & 7)), '\0'};
      out += octal;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string ShownPath(std::string_view path) { return NeedsQuotes(path) ? Quoted(path) : std::string(path); }

}  // namespace macctl
