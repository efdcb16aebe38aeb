// Storage.cpp — the storage form of an 'ascr' script (typeOSAGenericStorage).
//
// Big-endian throughout:
//   magic 'TWos' (4), component subtype 'ascr' (4), version (2), flags (2, 0)
//   source: length (4), UTF-8 bytes
//   handler table: count (2); per handler: name length (1), name, parameter
//     count (1), source start (4), source end (4)
//   variables: count (2); per variable: name length (1), name, value
//   value: tag (1) then 0 missing | 1 integer (8) | 2 text: length (4), bytes
//     | 3 boolean (1) | 4 list: count (4), values | 5 descriptor: length (4),
//     its flattened form
// Nothing may follow. Loading compiles the source again and requires the
// handler table to agree with it, so a form whose parts disagree is corrupt.
// Every length and count is checked against what is left before use, lists
// nest at most kMaxValueDepth deep, and the state is counted as it is read
// (kMaxStateBytes): a few bytes of form cannot become a great deal of memory.
// The codec stays beside the component rather than with the codecs of
// platform/resourcetypes: loading needs the compiler and the interpreter's
// values (docs/platform.md, "Resource types").
#include <cstring>

#include "platform/core/ByteOrder.h"
#include "platform/osa/OSA.h"
#include "platform/osa/Script.h"

namespace macplatform::osa {

namespace {

class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}
  void U8(UInt8 v) { AppendBigEndian(out_, v, 1); }
  void U16(UInt16 v) { AppendBigEndian(out_, v, 2); }
  void U32(UInt32 v) { AppendBigEndian(out_, v, 4); }
  void U64(UInt64 v) { AppendBigEndian(out_, v, 8); }
  void Bytes(const std::string& s) { out_->append(s); }

 private:
  std::string* out_;
};

class Reader {
 public:
  Reader(const UInt8* p, size_t n) : p_(p), n_(n) {}
  bool U8(UInt8* v) { return Read(v); }
  bool U16(UInt16* v) { return Read(v); }
  bool U32(UInt32* v) { return Read(v); }
  bool U64(UInt64* v) { return Read(v); }
  bool Bytes(size_t count, std::string* s) {
    if (n_ - at_ < count) return false;
    s->assign(reinterpret_cast<const char*>(p_ + at_), count);
    at_ += count;
    return true;
  }
  size_t left() const { return n_ - at_; }

 private:
  // An unsigned field as wide as *v, when that many bytes are left.
  template <typename T>
  bool Read(T* v) {
    if (n_ - at_ < sizeof(T)) return false;
    *v = T(ReadBigEndian(p_ + at_, sizeof(T)));
    at_ += sizeof(T);
    return true;
  }

  const UInt8* p_;
  size_t n_;
  size_t at_ = 0;
};

enum : UInt8 { kTagMissing, kTagInteger, kTagText, kTagBoolean, kTagList, kTagDesc };

bool WriteValue(Writer& w, const Value& v) {
  switch (v.kind) {
    case Value::kMissing: w.U8(kTagMissing); return true;
    case Value::kInteger: w.U8(kTagInteger); w.U64(UInt64(v.integer)); return true;
    case Value::kBoolean: w.U8(kTagBoolean); w.U8(v.integer ? 1 : 0); return true;
    case Value::kText:
    case Value::kDesc:
      if (v.bytes.size() > 0xFFFFFFFFu) return false;
      w.U8(v.kind == Value::kText ? kTagText : kTagDesc);
      w.U32(UInt32(v.bytes.size()));
      w.Bytes(v.bytes);
      return true;
    case Value::kList:
      w.U8(kTagList);
      w.U32(UInt32(v.items.size()));
      for (const Value& item : v.items)
        if (!WriteValue(w, item)) return false;
      return true;
  }
  return false;
}

// `room`: what is left of kMaxStateBytes, taken before anything is made.
bool Take(size_t bytes, size_t* room) {
  if (bytes > *room) return false;
  *room -= bytes;
  return true;
}

// A variable as the state bound counts it (and as ReadValue takes it).
size_t StateBytes(const std::string& name, const Value& value) {
  return name.size() + kItemBytes + FootprintOf(value).Bytes();
}

bool ReadValue(Reader& r, Value* v, int depth, size_t* room) {
  UInt8 tag = 0;
  if (!r.U8(&tag)) return false;
  switch (tag) {
    case kTagMissing: *v = Value{}; return true;
    case kTagInteger: {
      UInt64 i = 0;
      if (!r.U64(&i)) return false;
      *v = Value::Integer(SInt64(i));
      return true;
    }
    case kTagBoolean: {
      UInt8 b = 0;
      if (!r.U8(&b) || b > 1) return false;
      *v = Value::Boolean(b != 0);
      return true;
    }
    case kTagText:
    case kTagDesc: {
      UInt32 n = 0;
      std::string bytes;
      if (!r.U32(&n) || n > kMaxTextBytes || !Take(n, room) || !r.Bytes(n, &bytes)) return false;
      if (tag == kTagText) {
        *v = Value::Text(std::move(bytes));
        return true;
      }
      // Only a descriptor that unflattens is one.
      AEDesc d = {typeNull, nullptr};
      if (AEUnflattenDescFromBytes(bytes.data(), Size(bytes.size()), &d) != noErr) return false;
      AEDisposeDesc(&d);
      v->kind = Value::kDesc;
      v->bytes = std::move(bytes);
      return true;
    }
    case kTagList: {
      UInt32 n = 0;
      // Each item takes at least one byte.
      if (depth >= kMaxValueDepth || !r.U32(&n) || n > kMaxListItems || n > r.left() ||
          !Take(size_t(n) * kItemBytes, room))
        return false;
      std::vector<Value> items(n);
      for (Value& item : items)
        if (!ReadValue(r, &item, depth + 1, room)) return false;
      return Value::List(std::move(items), v);
    }
    default:
      return false;
  }
}

bool ReadName(Reader& r, std::string* name) {
  UInt8 n = 0;
  return r.U8(&n) && n > 0 && r.Bytes(n, name);
}

}  // namespace

OSErr StoreScript(const Script& script, std::string* bytes) {
  std::string out;
  Writer w(&out);
  w.U32(kStorageMagic);
  w.U32(kAppleScriptSubtype);
  w.U16(kStorageVersion);
  w.U16(0);
  if (script.source.size() > kMaxSourceBytes) return errOSASystemError;
  w.U32(UInt32(script.source.size()));
  w.Bytes(script.source);
  const auto& handlers = script.program.handlers;
  if (handlers.size() > 0xFFFF || script.variables.size() > 0xFFFF) return errOSASystemError;
  w.U16(UInt16(handlers.size()));
  for (const Handler& h : handlers) {
    if (h.name.size() > 255 || h.params.size() > 255) return errOSASystemError;
    w.U8(UInt8(h.name.size()));
    w.Bytes(h.name);
    w.U8(UInt8(h.params.size()));
    w.U32(UInt32(h.start));
    w.U32(UInt32(h.end));
  }
  size_t state = 0;
  for (const auto& [name, value] : script.variables) state += StateBytes(name, value);
  if (state > kMaxStateBytes) return errOSASystemError;
  w.U16(UInt16(script.variables.size()));
  for (const auto& [name, value] : script.variables) {
    if (name.empty() || name.size() > 255) return errOSASystemError;
    w.U8(UInt8(name.size()));
    w.Bytes(name);
    if (!WriteValue(w, value)) return errOSASystemError;
  }
  if (out.size() > kMaxStorageBytes) return errOSASystemError;
  *bytes = std::move(out);
  return noErr;
}

OSType StorageSubtype(const void* data, size_t size) {
  if (data == nullptr || size < 8) return 0;
  Reader r(static_cast<const UInt8*>(data), size);
  UInt32 magic = 0, subtype = 0;
  if (!r.U32(&magic) || !r.U32(&subtype) || magic != kStorageMagic) return 0;
  return subtype;
}

OSErr LoadScript(const void* data, size_t size, Script* script) {
  if (StorageSubtype(data, size) != kAppleScriptSubtype) return errOSABadStorageType;
  if (size > kMaxStorageBytes) return errAECorruptData;
  Reader r(static_cast<const UInt8*>(data) + 8, size - 8);
  UInt16 version = 0, flags = 0;
  if (!r.U16(&version) || !r.U16(&flags)) return errAECorruptData;
  if (version > kStorageVersion) return errOSADataFormatTooNew;
  if (version < kStorageVersion) return errOSADataFormatObsolete;
  if (flags != 0) return errAECorruptData;
  UInt32 sourceSize = 0;
  std::string source;
  if (!r.U32(&sourceSize) || sourceSize > kMaxSourceBytes || !r.Bytes(sourceSize, &source)) return errAECorruptData;
  Script s;
  ScriptFault fault;
  if (NewScript(source, &s, &fault) != noErr) return errAECorruptData;
  UInt16 handlerCount = 0;
  if (!r.U16(&handlerCount) || handlerCount != s.program.handlers.size()) return errAECorruptData;
  for (const Handler& h : s.program.handlers) {
    std::string name;
    UInt8 params = 0;
    UInt32 start = 0, end = 0;
    if (!ReadName(r, &name) || !r.U8(&params) || !r.U32(&start) || !r.U32(&end)) return errAECorruptData;
    if (name != h.name || params != h.params.size() || start != h.start || end != h.end) return errAECorruptData;
  }
  UInt16 variableCount = 0;
  if (!r.U16(&variableCount)) return errAECorruptData;
  size_t room = kMaxStateBytes;
  for (UInt16 i = 0; i < variableCount; ++i) {
    std::string name;
    Value v;
    if (!ReadName(r, &name) || !Take(name.size() + kItemBytes, &room) || !ReadValue(r, &v, 0, &room))
      return errAECorruptData;
    s.variables[name] = std::move(v);
  }
  if (r.left() != 0) return errAECorruptData;
  s.modified = false;
  *script = std::move(s);
  return noErr;
}

}  // namespace macplatform::osa
