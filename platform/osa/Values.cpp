// Values.cpp — the language's values: equality, descriptors both ways, and
// how a value is written (OSADisplay).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/appleevents/ScopedDesc.h"
#include "platform/corefoundation/HFSPaths.h"
#include "platform/finderterms/FinderTerms.h"
#include "platform/osa/Script.h"

namespace macplatform::osa {

namespace {

// Asks for the flattened size first, fills a buffer of that many zero bytes, flattens into it and
// trims to the count actually written. A size of zero or less counts as corrupt data. On a failed
// flatten the buffer keeps its full length, and the caller must look at the result.
[[nodiscard]] OSErr Flatten(const AEDesc* desc, std::string* bytes) {
  const Size size = AESizeOfFlattenedDesc(desc);
  if (size <= 0) return errAECorruptData;
  bytes->assign(size_t(size), '\0');
  Size actual = 0;
  OSErr err = OSErr(AEFlattenDesc(desc, bytes->data(), size, &actual));
  if (err == noErr) bytes->resize(size_t(actual));
  return err;
}

}  // namespace

// Finder terms answer zero for a word they do not know. In that case this returns false and leaves
// *code as it was.
bool PropertyCodeOfWord(const std::string& word, OSType* code) {
  const DescType found = finderterms::PropertyCodeOfWord(word, finderterms::kScriptWord);
  if (found == 0) return false;
  *code = found;
  return true;
}

// A null answer means the code has no script word. DisplaySpecifier then writes the code as
// property "XXXX".
const char* WordOfPropertyCode(OSType code) { return finderterms::WordOfPropertyCode(code, finderterms::kScriptWord); }

// The list's depth is one more than its deepest item, so items of depth 0 and 2 give depth 3. On
// refusal *out is untouched, and the moved-in items are dropped.
bool Value::List(std::vector<Value> items, Value* out) {
  int depth = 0;
  for (const Value& v : items) depth = std::max(depth, v.depth);
  if (depth + 1 > kMaxValueDepth || items.size() > kMaxListItems) return false;
  Value v;
  v.kind = kList;
  v.items = std::move(items);
  v.depth = depth + 1;
  *out = std::move(v);
  return true;
}

// Every item is counted at every level, but the top value is not. The bytes of text and
// descriptors are summed over all levels. Example: {"ab", {"c"}} gives 1 for "ab", 1 + 1 for
// {"c"}, so 3 items and 3 text bytes.
Footprint FootprintOf(const Value& value) {
  Footprint f;
  f.textBytes = value.bytes.size();
  for (const Value& item : value.items) {
    const Footprint g = FootprintOf(item);  // lists nest at most kMaxValueDepth deep
    f.items += 1 + g.items;
    f.textBytes += g.textBytes;
  }
  return f;
}

// Integers and booleans share the integer field. Descriptors compare as flattened bytes, so two
// descriptors are equal only when their flat forms match byte for byte. Lists compare item by item
// through this operator, and the depth field is never compared.
bool operator==(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Value::kMissing: return true;
    case Value::kInteger:
    case Value::kBoolean: return a.integer == b.integer;
    case Value::kText:
    case Value::kDesc: return a.bytes == b.bytes;
    case Value::kList: return a.items == b.items;
  }
  return false;
}

// depth counts the list levels above desc, and a caller starts it at 0 or higher. *value is
// written only on success. A type this switch does not turn into a language value falls to the
// bottom and is kept flattened as a descriptor.
OSErr ValueFromDesc(const AEDesc* desc, Value* value, int depth) {
  if (depth > kMaxValueDepth) return errAECorruptData;
  switch (desc->descriptorType) {
    case typeNull:
      *value = Value{};
      return noErr;
    case typeSInt16:
    case typeSInt32:
    case typeUInt32:
    case typeSInt64: {
      ae::ScopedDesc n;
      OSErr err = AECoerceDesc(desc, typeSInt64, &n.d);
      SInt64 i = 0;
      if (err == noErr) err = AEGetDescData(&n.d, &i, sizeof i);
      if (err == noErr) *value = Value::Integer(i);
      return err;
    }
    case typeBoolean:
    case typeTrue:
    case typeFalse: {
      ae::ScopedDesc b;
      OSErr err = AECoerceDesc(desc, typeBoolean, &b.d);
      UInt8 flag = 0;
      if (err == noErr) err = AEGetDescData(&b.d, &flag, 1);
      if (err == noErr) *value = Value::Boolean(flag != 0);
      return err;
    }
    case typeChar:
    case typeUnicodeText:
    case typeUTF8Text:
    case typePString: {
      ae::ScopedDesc t;
      OSErr err = AECoerceDesc(desc, typeUTF8Text, &t.d);
      if (err != noErr) return err;
      // Checks the size before the bytes are copied, so oversized text is refused without being
      // copied.
      if (size_t(AEGetDescDataSize(&t.d)) > kMaxTextBytes) return errAECorruptData;
      *value = Value::Text(t.Bytes());
      return noErr;
    }
    case typeType: {
      DescType code = 0;
      // Only the missing-value type code becomes missing value. Any other type code breaks out and
      // is kept as a descriptor.
      if (AEGetDescDataSize(desc) == 4 && AEGetDescData(desc, &code, 4) == noErr && code == cMissingValue) {
        *value = Value{};
        return noErr;
      }
      break;
    }
    case typeAEList: {
      long count = 0;
      OSErr err = AECountItems(desc, &count);
      if (err != noErr) return err;
      // The count is bounded before any item is read. Apple event lists count from 1, so the loop
      // does too.
      if (count < 0 || size_t(count) > kMaxListItems) return errAECorruptData;
      std::vector<Value> items;
      for (long i = 1; i <= count; ++i) {
        ae::ScopedDesc item;
        AEKeyword key = 0;
        err = AEGetNthDesc(desc, i, typeWildCard, &key, &item.d);
        if (err != noErr) return err;
        Value v;
        err = ValueFromDesc(&item.d, &v, depth + 1);
        if (err != noErr) return err;
        items.push_back(std::move(v));
      }
      // Value::List checks the depth and item bounds again, now on the depths of the items as
      // read.
      return Value::List(std::move(items), value) ? OSErr(noErr) : OSErr(errAECorruptData);
    }
    default:
      break;
  }
  Value v;
  v.kind = Value::kDesc;
  OSErr err = Flatten(desc, &v.bytes);
  if (err == noErr) *value = std::move(v);
  return err;
}

// Missing value goes out as the type code cMissingValue, which is the form ValueFromDesc reads
// back as missing.
OSErr DescFromValue(const Value& value, AEDesc* desc) {
  switch (value.kind) {
    case Value::kMissing: {
      const DescType code = cMissingValue;
      return AECreateDesc(typeType, &code, 4, desc);
    }
    case Value::kInteger: {
      // An integer that fits 32 bits goes as typeSInt32 and any other as typeSInt64. For example,
      // 5 takes 4 bytes and 2147483648 takes 8.
      if (value.integer >= INT32_MIN && value.integer <= INT32_MAX) {
        const SInt32 i = SInt32(value.integer);
        return AECreateDesc(typeSInt32, &i, sizeof i, desc);
      }
      return AECreateDesc(typeSInt64, &value.integer, sizeof value.integer, desc);
    }
    case Value::kBoolean: {
      const UInt8 b = value.integer ? 1 : 0;
      return AECreateDesc(typeBoolean, &b, 1, desc);
    }
    case Value::kText:
      // Text goes out as 'utxt', the type every receiver reads.
      return AECoercePtr(typeUTF8Text, value.bytes.data(), Size(value.bytes.size()), typeUnicodeText, desc);
    case Value::kList: {
      AEDesc list = {typeNull, nullptr};
      // Index 0 in AEPutDesc appends, so the items keep their order. At the first failure the
      // partly built list is disposed, and *desc is not written.
      OSErr err = AECreateList(nullptr, 0, false, &list);
      for (size_t i = 0; err == noErr && i < value.items.size(); ++i) {
        ae::ScopedDesc item;
        err = DescFromValue(value.items[i], &item.d);
        if (err == noErr) err = AEPutDesc(&list, 0, &item.d);
      }
      if (err != noErr) {
        AEDisposeDesc(&list);
        return err;
      }
      *desc = list;
      return noErr;
    }
    case Value::kDesc:
      return OSErr(AEUnflattenDescFromBytes(value.bytes.data(), Size(value.bytes.size()), desc));
  }
  // Reached only for a kind outside the switch.
  return paramErr;
}

namespace {

// Escapes the quote, backslash, newline, tab and return characters, and copies every other byte
// unchanged, including multibyte UTF-8. Example: a"b becomes "a\"b".
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out + "\"";
}

std::string Code(OSType code) {
  std::string s(4, ' ');
  // Takes the most significant byte first, so 0x41424344 becomes "ABCD".
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(code >> (24 - 8 * i));
  return s;
}

std::string PrintedDesc(const AEDesc* desc) {
  Handle text = nullptr;
  // The «data» placeholder stays in use when the descriptor cannot be printed.
  std::string out = "\xC2\xAB" "data\xC2\xBB";
  if (AEPrintDescToHandle(desc, &text) == noErr && text != nullptr) {
    out = std::string("\xC2\xAB") + *text + "\xC2\xBB";
    DisposeHandle(text);
  }
  return out;
}

bool KeyCode(const AEDesc* record, AEKeyword key, DescType* code) {
  DescType actual = 0;
  Size size = 0;
  // True only when the key is present, coerces to typeType and yields exactly four bytes.
  return AEGetKeyPtr(record, key, typeType, &actual, code, 4, &size) == noErr && size == 4;
}

// An object specifier as the language writes it, when it is one of the
// forms scripts make and applications answer; else its printed form.
std::string DisplaySpecifier(const AEDesc* spec, int depth) {
  // All four keys must be present. The container must be another specifier or null, and anything
  // else is printed. Each container level adds 1 to depth, which bounds the recursion through
  // nested containers.
  DescType want = 0, form = 0;
  ae::ScopedDesc seld, from;
  if (depth > kMaxValueDepth || !KeyCode(spec, keyAEDesiredClass, &want) || !KeyCode(spec, keyAEKeyForm, &form) ||
      AEGetKeyDesc(spec, keyAEKeyData, typeWildCard, &seld.d) != noErr ||
      AEGetKeyDesc(spec, keyAEContainer, typeWildCard, &from.d) != noErr)
    return PrintedDesc(spec);
  std::string owner;
  if (from.d.descriptorType == typeObjectSpecifier)
    owner = " of " + DisplaySpecifier(&from.d, depth + 1);
  else if (from.d.descriptorType != typeNull)
    return PrintedDesc(spec);
  // A property form names the property by its script word when there is one. For example, a
  // property whose code has a word, taken of file "a", is written as that word followed by of file
  // "a".
  if (form == formPropertyID && want == cProperty) {
    DescType code = 0;
    if (seld.d.descriptorType != typeType || AEGetDescDataSize(&seld.d) != 4 ||
        AEGetDescData(&seld.d, &code, 4) != noErr)
      return PrintedDesc(spec);
    const char* word = WordOfPropertyCode(code);
    return (word != nullptr ? std::string(word) : "property " + Quoted(Code(code))) + owner;
  }
  // A name form is written only for files, folders and plain objects. The name is coerced to text,
  // and the class is written as file, folder or item.
  if (form == formName && (want == cFile || want == cFolder || want == cObject)) {
    ae::ScopedDesc text;
    if (AECoerceDesc(&seld.d, typeUTF8Text, &text.d) != noErr) return PrintedDesc(spec);
    const char* cls = want == cFile ? "file " : want == cFolder ? "folder " : "item ";
    return cls + Quoted(text.Bytes()) + owner;
  }
  return PrintedDesc(spec);
}

}  // namespace

// Lists are written recursively as items joined by ", " inside braces, so {1, "two"} is written as
// {1, "two"}. Descriptors that do not unflatten show as «data».
std::string DisplayValue(const Value& value) {
  switch (value.kind) {
    case Value::kMissing: return "missing value";
    case Value::kInteger: return std::to_string(value.integer);
    case Value::kBoolean: return value.integer ? "true" : "false";
    case Value::kText: return Quoted(value.bytes);
    case Value::kList: {
      std::string out = "{";
      for (size_t i = 0; i < value.items.size(); ++i) out += (i ? ", " : "") + DisplayValue(value.items[i]);
      return out + "}";
    }
    case Value::kDesc: {
      ae::ScopedDesc desc;
      if (AEUnflattenDescFromBytes(value.bytes.data(), Size(value.bytes.size()), &desc.d) != noErr)
        return "\xC2\xAB" "data\xC2\xBB";
      // Object specifiers get the language's own form, and every other descriptor gets its printed
      // form.
      if (desc.d.descriptorType == typeObjectSpecifier) return DisplaySpecifier(&desc.d, 0);
      return PrintedDesc(&desc.d);
    }
  }
  return "";
}

}  // namespace macplatform::osa
