// UcaFile.cpp — see UcaFile.h.
//
// Sections: the cursor and its errors; UTF-8; names, entities and text;
// the document walk; the merge.
#include "tools/macctl/UcaFile.h"

#include <cstdint>

namespace macctl {

// A document whose root <actions> holds nothing. ScanUca accepts it, and MergeUca puts the actions
// just before its "</actions>", which stands alone on its line.
const char kEmptyUcaFile[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n";

namespace {

// ---------------------------------------------------------------------------
// The cursor: an offset into the text, and the first error met, with its
// line and column counted only when it is reported.

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  size_t pos() const { return pos_; }
  // Past the end this yields '\0', which no test for a name byte, blank, '<' or '&' accepts, so
  // callers may look ahead without checking AtEnd first.
  char Peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  bool StartsWith(std::string_view word) const { return text_.substr(pos_, word.size()) == word; }
  // Clamped, so pos_ never passes the end, and a Skip longer than the tail just reaches AtEnd.
  void Skip(size_t n) { pos_ = pos_ + n < text_.size() ? pos_ + n : text_.size(); }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) ++pos_;
  }
  // Moves past the next `word`; false (at the end) when there is none.
  bool SkipPast(std::string_view word) {
    const size_t at = text_.find(word, pos_);
    if (at == std::string_view::npos) {
      pos_ = text_.size();
      return false;
    }
    pos_ = at + word.size();
    return true;
  }
  std::string_view Slice(size_t from, size_t to) const { return text_.substr(from, to - from); }

  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // Records the first error, at `at` (the cursor when not given). Always false.
  bool Fail(const std::string& what, size_t at = SIZE_MAX) {
    if (!error_.empty()) return false;
    if (at == SIZE_MAX) at = pos_;
    size_t line = 1, column = 1;
    for (size_t i = 0; i < at && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    error_ = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
};

// ---------------------------------------------------------------------------
// UTF-8: GLib's markup parser takes nothing else, so neither do we. The
// offset of the first bad byte, or npos.

size_t FirstBadUtf8(std::string_view text) {
  // Rejects a lead byte outside C2 to F4, a sequence cut short, a missing continuation byte, an
  // overlong form, a surrogate, or anything above U+10FFFF. E0 80 80 decodes to 0, below 0x800,
  // and F4 90 80 80 decodes to 0x110000; both return their offset.
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) length = 2, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) length = 3, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) length = 4, code = c & 0x07;
    else return i;
    if (i + length > text.size()) return i;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return i;
      code = (code << 6) | (next & 0x3F);
    }
    const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
    i += length;
  }
  return std::string_view::npos;
}

// Called only with a code that ReadEntity has checked (1 to 0x10FFFF, no surrogate). For example,
// 0xE9 takes the two-byte branch: C0|3 gives C3, and 80|0x29 gives A9.
void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(char(code));
  } else if (code < 0x800) {
    out->push_back(char(0xC0 | (code >> 6)));
    out->push_back(char(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(char(0xE0 | (code >> 12)));
    out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(char(0x80 | (code & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (code >> 18)));
    out->push_back(char(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(char(0x80 | (code & 0x3F)));
  }
}

// ---------------------------------------------------------------------------
// Names, entities and text.

bool NameStartByte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  // Every byte from 0x80 up counts, so any non-ASCII UTF-8 name passes without XML's
  // name-character classes being checked.
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' || u >= 0x80;
}

bool NameByte(char c) {
  return NameStartByte(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A name at the cursor, which moves past it; "" (and an error) when none.
std::string_view ReadName(Cursor& in, const char* what) {
  // The result views the text, and an empty result always comes with a recorded error.
  const size_t from = in.pos();
  if (!NameStartByte(in.Peek())) {
    in.Fail(std::string("expected ") + what);
    return {};
  }
  while (!in.AtEnd() && NameByte(in.Peek())) in.Skip(1);
  return in.Slice(from, in.pos());
}

// An entity reference at the cursor ('&'), which moves past it; its
// character is appended to `out` when given.
bool ReadEntity(Cursor& in, std::string* out) {
  // The cursor stands on '&', and `from` keeps that offset so an error points at the reference's
  // start. Hex needs a lowercase 'x': "&#X41;" has no digits and is malformed, while "&#x41;" and
  // "&#65;" both give 'A'.
  const size_t from = in.pos();
  in.Skip(1);
  if (in.Peek() == '#') {
    in.Skip(1);
    const bool hex = in.Peek() == 'x';
    if (hex) in.Skip(1);
    uint32_t code = 0;
    size_t digits = 0;
    for (;; in.Skip(1), ++digits) {
      const char c = in.Peek();
      int value = -1;
      if (c >= '0' && c <= '9') value = c - '0';
      else if (hex && c >= 'a' && c <= 'f') value = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') value = c - 'A' + 10;
      if (value < 0) break;
      // At most eight digits are taken, checked before a ninth is added, so even "FFFFFFFF" fits
      // in a uint32_t and the range test below sees the true value.
      if (digits >= 8) return in.Fail("character reference too long", from);
      code = code * (hex ? 16 : 10) + uint32_t(value);
    }
    if (digits == 0 || in.Peek() != ';') return in.Fail("malformed character reference", from);
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return in.Fail("character reference to no character", from);
    in.Skip(1);
    if (out != nullptr) AppendUtf8(code, out);
    return true;
  }
  static const struct {
    const char* name;
    char c;
  } kEntities[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
  for (const auto& entity : kEntities) {
    if (in.StartsWith(entity.name)) {
      in.Skip(std::string_view(entity.name).size());
      if (out != nullptr) out->push_back(entity.c);
      return true;
    }
  }
  return in.Fail("unknown entity (only &lt; &gt; &amp; &quot; &apos; and &#N; are known)", from);
}

// Text up to the next '<' (or the end); decoded into `out` when given.
bool ReadText(Cursor& in, std::string* out) {
  // With `out` null the text is still checked, and a bad entity fails it.
  while (!in.AtEnd() && in.Peek() != '<') {
    if (in.Peek() == '&') {
      if (!ReadEntity(in, out)) return false;
      continue;
    }
    if (out != nullptr) out->push_back(in.Peek());
    in.Skip(1);
  }
  return true;
}

// "<!--" ... "-->", "<?" ... "?>", and "<!DOCTYPE" ... ">" with its internal
// subset in brackets (which the system's uca.xml carries), at the cursor.
bool SkipComment(Cursor& in) {
  const size_t from = in.pos();
  in.Skip(4);
  return in.SkipPast("-->") || in.Fail("comment never ends", from);
}

bool SkipInstruction(Cursor& in) {
  const size_t from = in.pos();
  in.Skip(2);
  return in.SkipPast("?>") || in.Fail("processing instruction never ends", from);
}

bool SkipDoctype(Cursor& in) {
  const size_t from = in.pos();
  // Nine bytes are "<!DOCTYPE". Brackets and quotes are tracked, so a '>' inside the internal
  // subset or a quoted literal does not end it: in "<!DOCTYPE a [<!ELEMENT a ANY>]>" only the last
  // '>' does.
  in.Skip(9);
  int brackets = 0;
  char quote = '\0';
  while (!in.AtEnd()) {
    const char c = in.Peek();
    in.Skip(1);
    if (quote != '\0') {
      if (c == quote) quote = '\0';
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      if (--brackets < 0) return in.Fail("']' without '[' in the document type", in.pos() - 1);
    } else if (c == '>' && brackets == 0) {
      return true;
    }
  }
  return in.Fail("document type declaration never ends", from);
}

// ---------------------------------------------------------------------------
// The document walk.

struct Open {
  std::string_view name;
  size_t begin;
};

bool IsOurs(const UcaAction& action) {
  // sizeof counts the prefix's NUL, hence the - 1. An id shorter than the prefix compares unequal.
  return action.uniqueId.compare(0, sizeof kOurUcaIdPrefix - 1, kOurUcaIdPrefix) == 0;
}

// Used so that blanks and line breaks around a <unique-id>'s text do not stop it matching.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && Cursor::IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && Cursor::IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A start tag at the cursor ('<' and a name): its attributes, then '>' or
// "/>". `empty` tells which.
bool ReadStartTag(Cursor& in, std::string_view* name, bool* empty) {
  in.Skip(1);
  *name = ReadName(in, "an element name");
  if (name->empty()) return false;
  for (;;) {
    const size_t before = in.pos();
    in.SkipBlanks();
    if (in.StartsWith("/>")) {
      in.Skip(2);
      *empty = true;
      return true;
    }
    if (in.Peek() == '>') {
      in.Skip(1);
      *empty = false;
      return true;
    }
    if (in.AtEnd()) return in.Fail("tag <" + std::string(*name) + "> never ends");
    // A blank must come before each attribute. When SkipBlanks did not move and neither end
    // follows, as in <a x="1"y="2">, the tag fails here.
    if (in.pos() == before) return in.Fail("expected a blank, '>' or '/>' in <" + std::string(*name) + ">");
    if (ReadName(in, "an attribute name").empty()) return false;
    in.SkipBlanks();
    if (in.Peek() != '=') return in.Fail("expected '=' after an attribute name");
    in.Skip(1);
    in.SkipBlanks();
    const char quote = in.Peek();
    if (quote != '"' && quote != '\'') return in.Fail("an attribute value must be in quotes");
    in.Skip(1);
    // A '<' here is not XML, but GLib takes it, and so Thunar does.
    while (!in.AtEnd() && in.Peek() != quote) {
      if (in.Peek() == '&') {
        if (!ReadEntity(in, nullptr)) return false;
        continue;
      }
      in.Skip(1);
    }
    if (in.AtEnd()) return in.Fail("attribute value never ends");
    in.Skip(1);
  }
}

// Depth is the stack size: the root opens at 0, an <action> counts only at 1, and a <unique-id>
// only at 2 under an <action>. `action` is reset at each such <action> and is pushed when it
// closes, with begin at its '<' and end just past its closing '>'.
bool Walk(Cursor& in, UcaScan* scan) {
  std::vector<Open> stack;
  bool rootSeen = false, rootDone = false;
  UcaAction action;
  bool inUniqueId = false;
  std::string uniqueText;
  if (in.StartsWith("\xEF\xBB\xBF")) in.Skip(3);
  while (!in.AtEnd()) {
    if (in.Peek() != '<') {
      const size_t from = in.pos();
      // Outside the root only blanks may stand between markup, and any other text fails at its
      // first byte.
      if (stack.empty()) {
        in.SkipBlanks();
        if (!in.AtEnd() && in.Peek() != '<') return in.Fail("text outside the root element", from);
        continue;
      }
      // Text is decoded only inside an action's <unique-id>; elsewhere it is checked and dropped.
      if (!ReadText(in, inUniqueId ? &uniqueText : nullptr)) return false;
      continue;
    }
    if (in.StartsWith("<!--")) {
      if (!SkipComment(in)) return false;
      continue;
    }
    if (in.StartsWith("<?")) {
      if (!SkipInstruction(in)) return false;
      continue;
    }
    if (in.StartsWith("<!DOCTYPE")) {
      if (rootSeen) return in.Fail("document type after the root element");
      if (!SkipDoctype(in)) return false;
      continue;
    }
    if (in.StartsWith("<![CDATA[")) {
      if (stack.empty()) return in.Fail("CDATA outside the root element");
      // Nine bytes are "<![CDATA[". The content up to "]]>" is taken raw, with no entity decoding.
      const size_t from = in.pos() + 9;
      if (!in.SkipPast("]]>")) return in.Fail("CDATA section never ends", from - 9);
      if (inUniqueId) uniqueText.append(in.Slice(from, in.pos() - 3));
      continue;
    }
    if (in.StartsWith("<!")) return in.Fail("unexpected '<!'");
    const size_t begin = in.pos();
    if (in.StartsWith("</")) {
      in.Skip(2);
      const std::string_view name = ReadName(in, "an element name after '</'");
      if (name.empty()) return false;
      in.SkipBlanks();
      if (in.Peek() != '>') return in.Fail("expected '>' to end </" + std::string(name) + ">");
      in.Skip(1);
      if (stack.empty()) return in.Fail("</" + std::string(name) + "> closes nothing", begin);
      if (stack.back().name != name)
        return in.Fail("</" + std::string(name) + "> closes <" + std::string(stack.back().name) + ">", begin);
      stack.pop_back();
      // After the pop, a size of 2 with inUniqueId means the <unique-id> itself closed, because an
      // element nested inside it would leave the size at 3. Its text, including that of nested
      // elements, becomes the id.
      if (stack.size() == 2 && inUniqueId) {
        inUniqueId = false;
        action.uniqueId = std::string(Trimmed(uniqueText));
      }
      if (stack.size() == 1 && name == "action") {
        action.end = in.pos();
        scan->actions.push_back(action);
      }
      if (stack.empty()) {
        // rootClose is the '<' of "</actions>", where MergeUca inserts when no action of ours
        // exists.
        scan->rootClose = begin;
        rootDone = true;
      }
      continue;
    }
    if (rootDone) return in.Fail("a second root element", begin);
    std::string_view name;
    bool empty = false;
    if (!ReadStartTag(in, &name, &empty)) return false;
    if (stack.empty()) {
      if (name != "actions") return in.Fail("the root element is <" + std::string(name) + ">, not <actions>", begin);
      rootSeen = true;
      if (empty) {
        scan->rootEmpty = true;
        // For "<actions/>", rootClose points at the "/>" two bytes back. MergeUca replaces it with
        // ">\n", the actions and "</actions>".
        scan->rootClose = in.pos() - 2;
        rootDone = true;
        continue;
      }
    }
    if (stack.size() == 1 && name == "action") {
      action = UcaAction{};
      action.begin = begin;
      // An empty <action/> is recorded at once, with an empty id.
      if (empty) {
        action.end = in.pos();
        scan->actions.push_back(action);
      }
    }
    if (stack.size() == 2 && name == "unique-id" && stack.back().name == "action" && !empty) {
      inUniqueId = true;
      uniqueText.clear();
    }
    if (!empty) {
      if (stack.size() >= kMaxUcaDepth) return in.Fail("elements nested too deeply", begin);
      stack.push_back({name, begin});
    }
  }
  // The whole text has been read; an element still open fails at its start tag.
  if (!stack.empty()) return in.Fail("<" + std::string(stack.back().name) + "> is never closed", stack.back().begin);
  if (!rootSeen) return in.Fail("no <actions> element");
  return true;
}

// The start of the line `at` stands on, when only blanks come before it
// there; else `at` itself.
size_t LineStartIfBlank(std::string_view text, size_t at) {
  // In "\n  <action>", the '<' at 3 gives 1, just after the '\n'. In "x <action>", the 'x' stops
  // the walk and 2 comes back. Offset 0 counts as a line start.
  size_t i = at;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  return i == 0 || text[i - 1] == '\n' ? i : at;
}

// Just past the line end that follows `at`, when only blanks come between;
// else `at` itself.
size_t LineEndIfBlank(std::string_view text, size_t at) {
  // Spaces, tabs and '\r' are passed, then one '\n', so cutting an action also removes a CRLF line
  // end. When "</actions>" follows on the same line, `at` comes back unchanged.
  size_t i = at;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
  return i < text.size() && text[i] == '\n' ? i + 1 : at;
}

}  // namespace

// Checks run in order: the size, then UTF-8 over the whole text, then the walk. On any failure
// `scan` is reset, so a caller never sees a partial list of actions.
bool ScanUca(std::string_view text, UcaScan* scan, std::string* error) {
  *scan = UcaScan{};
  Cursor in(text);
  if (text.size() > kMaxUcaBytes) {
    *error = "larger than " + std::to_string(kMaxUcaBytes) + " bytes";
    return false;
  }
  if (const size_t bad = FirstBadUtf8(text); bad != std::string_view::npos) {
    in.Fail("not UTF-8", bad);
    *error = in.error();
    return false;
  }
  if (!Walk(in, scan)) {
    *error = in.error();
    *scan = UcaScan{};
    return false;
  }
  return true;
}

// Each action of ours is cut out, along with its line when it stands alone there. `ours` goes in
// once, where the first of them stood, so the user's actions keep their order, and text between
// our actions stays. With no action of ours, `ours` goes before "</actions>".
bool MergeUca(std::string_view text, const std::string& ours, std::string* merged, std::string* error) {
  UcaScan scan;
  if (!ScanUca(text, &scan, error)) return false;
  std::string out;
  // `copied` is how far the text has been kept. `insertAt` is the offset in `out` where the first
  // action of ours was cut, and it stays SIZE_MAX while none has been.
  size_t copied = 0, insertAt = SIZE_MAX;
  for (const UcaAction& action : scan.actions) {
    if (!IsOurs(action)) continue;
    const size_t from = LineStartIfBlank(text, action.begin), to = LineEndIfBlank(text, action.end);
    out.append(text.substr(copied, from - copied));
    if (insertAt == SIZE_MAX) insertAt = out.size();
    copied = to;
  }
  if (insertAt == SIZE_MAX) {
    // No action of ours yet: before </actions>, on a line of its own.
    if (scan.rootEmpty) {
      out.append(text.substr(0, scan.rootClose));
      out += ">\n" + ours + "</actions>";
      out.append(text.substr(scan.rootClose + 2));
      *merged = std::move(out);
      return true;
    }
    const size_t at = LineStartIfBlank(text, scan.rootClose);
    out.append(text.substr(0, at));
    // When "</actions>" shares its line with earlier markup, as in
    // "<actions><action>...</action></actions>", this line break puts `ours` on a line of its own.
    if (at != 0 && out.back() != '\n' && !ours.empty()) out += '\n';
    out += ours;
    out.append(text.substr(at));
    *merged = std::move(out);
    return true;
  }
  out.append(text.substr(copied));
  // Only appends followed the first cut, so insertAt still marks the same place in `out`.
  out.insert(insertAt, ours);
  *merged = std::move(out);
  return true;
}

}  // namespace macctl
