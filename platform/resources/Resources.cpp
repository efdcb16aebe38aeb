// Resources.cpp — the Resource Manager's calls: the chain of open files,
// resource handles, and writing changes back.
//
// Sections:
//   1. State: open files, their resources, the handles handed out.
//   2. Opening, creating and closing; the chain.
//   3. Reading resources.
//   4. Changing resources and writing them back.
//
// An open file keeps the fork's bytes as read; a resource's data is read
// from them into a new handle on first use. A changed resource's bytes are
// its handle's (or, once released, a copy of them), until UpdateResFile
// writes the whole fork through ForkStore and the file is read afresh from
// the bytes written.
#include "platform/resources/Resources.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "platform/core/TextEncodings.h"
#include "platform/files/FileRefs.h"
#include "platform/files/FilesInternal.h"
#include "platform/resources/ForkStore.h"
#include "platform/resources/ResourceFormat.h"

namespace macplatform::resources {
namespace {

// ---------------------------------------------------------------------------
// 1. State.
//
// A resource that no call has touched is only the position of its entry in
// the fork's bytes (a Slot, 8 bytes): its ID, name, attributes and data are
// read from there when asked for, so an open file costs a small multiple of
// its fork's size however many references the map holds, and however they
// share one name. A resource that has a handle, or changes the bytes do not
// hold yet, is a Resource of its own (`live`) until it has neither.

struct OpenFile;

struct Resource {
  OpenFile* file = nullptr;
  UInt32 index = 0;        // in file->live
  UInt32 slotHint = 0;     // where its slot was last seen in its type's list
  ResType type = 0;
  ResID id = 0;
  bool named = false;
  std::string name;
  UInt8 attrs = 0;         // as stored, plus resChanged while changed
  bool edited = false;     // added, or ID, name or attributes set since the last write
  bool onDisk = false;     // diskOffset/diskLength name its bytes in the fork
  UInt32 diskOffset = 0;
  UInt32 diskLength = 0;
  bool hasCopy = false;    // `copy` holds its bytes (changed, then released)
  std::string copy;
  Handle handle = nullptr;
};

struct Slot {
  UInt32 at = 0;    // its reference entry in the file's bytes; 0 for one added since
  UInt32 live = 0;  // 1 + its index in the file's `live`; 0 when it has none
};

struct TypeGroup {
  ResType type = 0;
  std::vector<Slot> refs;  // never empty: a type without resources is taken out
};

struct OpenFile {
  ResFileRefNum refNum = 0;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  ForkPlace place = ForkPlace::kNone;
  bool writable = false;
  bool changed = false;    // the map changed (added, removed, renamed ...)
  std::string bytes;       // the fork as last read or written
  ForkMap layout;          // its header fields and where its lists are (types empty)
  UInt16 attrs = 0;
  std::vector<TypeGroup> types;
  std::unordered_map<ResType, size_t> typeIndex;  // type -> its place in `types`
  std::vector<std::unique_ptr<Resource>> live;
  std::vector<UInt32> freeLive;                   // empty places in `live`
};

struct State {
  std::vector<std::unique_ptr<OpenFile>> chain;  // back() is on top
  ResFileRefNum current = 0;                     // 0: the (empty) system file
  std::unordered_map<Handle, Resource*> handles;
  OSErr lastError = noErr;
  ResFileRefNum nextRefNum = 2;
};

State& S() {
  static State state;
  return state;
}

// Records `err` as ResError's answer and hands it back, for a caller that
// returns it too; most callers only record it (no [[nodiscard]]).
OSErr Result(OSErr err) {
  S().lastError = err;
  return err;
}

OpenFile* FileOf(ResFileRefNum refNum) {
  for (auto& f : S().chain) {
    if (f->refNum == refNum) return f.get();
  }
  return nullptr;
}

Resource* ResourceOf(Handle h) {
  if (h == nullptr) return nullptr;
  auto it = S().handles.find(h);
  return it == S().handles.end() ? nullptr : it->second;
}

TypeGroup* GroupOf(OpenFile* f, ResType type) {
  auto it = f->typeIndex.find(type);
  return it == f->typeIndex.end() ? nullptr : &f->types[it->second];
}

void IndexTypes(OpenFile* f) {
  f->typeIndex.clear();
  for (size_t i = 0; i < f->types.size(); ++i) f->typeIndex.emplace(f->types[i].type, i);
}

Resource* LiveOf(const OpenFile& f, const Slot& s) { return s.live == 0 ? nullptr : f.live[s.live - 1].get(); }

// What a slot holds now: its Resource's fields, or its entry in the bytes.
struct RefView {
  ResID id = 0;
  bool named = false;
  std::string_view name;
  UInt8 attrs = 0;
};

RefView ViewOf(const OpenFile& f, const Slot& s) {
  if (const Resource* r = LiveOf(f, s)) return RefView{r->id, r->named, r->name, r->attrs};
  const RefEntry e = DecodeRef(f.bytes, f.layout, s.at);
  return RefView{e.id, e.named, e.name, e.attrs};
}

// The index of the first resource of `g` with `id`, or -1.
long FindSlot(const OpenFile& f, const TypeGroup& g, ResID id) {
  for (size_t i = 0; i < g.refs.size(); ++i) {
    if (ViewOf(f, g.refs[i]).id == id) return static_cast<long>(i);
  }
  return -1;
}

// Puts `made` in `f->live` (reusing a free place) and sets its index. When
// memory runs out, `made` is gone and `f` is as it was.
void AddLive(OpenFile* f, std::unique_ptr<Resource> made) {
  Resource* r = made.get();
  if (f->freeLive.empty()) {
    r->index = static_cast<UInt32>(f->live.size());
    f->live.push_back(std::move(made));
  } else {
    r->index = f->freeLive.back();
    f->freeLive.pop_back();
    f->live[r->index] = std::move(made);
  }
}

// The Resource of the slot `i` of `g`, made from its entry when it has none.
Resource* Materialize(OpenFile* f, TypeGroup* g, size_t i) {
  Slot& s = g->refs[i];
  if (Resource* r = LiveOf(*f, s)) {
    r->slotHint = static_cast<UInt32>(i);
    return r;
  }
  auto made = std::make_unique<Resource>();
  Resource* r = made.get();
  const RefEntry e = DecodeRef(f->bytes, f->layout, s.at);
  r->file = f;
  r->slotHint = static_cast<UInt32>(i);
  r->type = g->type;
  r->id = e.id;
  r->named = e.named;
  r->name.assign(e.name);
  r->attrs = e.attrs & ~resChanged;
  r->onDisk = true;
  r->diskOffset = e.dataOffset;
  r->diskLength = e.dataLength;
  AddLive(f, std::move(made));
  s.live = r->index + 1;
  return r;
}

// The place of `r`'s slot in its type's list.
size_t SlotIndex(const Resource& r, const TypeGroup& g) {
  if (r.slotHint < g.refs.size() && g.refs[r.slotHint].live == r.index + 1) return r.slotHint;
  for (size_t i = 0; i < g.refs.size(); ++i) {
    if (g.refs[i].live == r.index + 1) return i;
  }
  return g.refs.size();  // cannot happen: a live resource has a slot
}

void FreeLive(OpenFile* f, Resource* r) {
  const UInt32 index = r->index;
  f->live[index].reset();
  f->freeLive.push_back(index);
}

bool IsChanged(const Resource& r) { return (r.attrs & resChanged) != 0; }

// Lets `r` go back to being its entry in the bytes when nothing holds it.
void MaybeRetire(Resource* r) {
  if (r->handle != nullptr || r->edited || IsChanged(*r) || r->hasCopy || !r->onDisk) return;
  OpenFile* f = r->file;
  TypeGroup* g = GroupOf(f, r->type);
  const size_t i = SlotIndex(*r, *g);
  if (i == g->refs.size()) return;
  g->refs[i].live = 0;
  FreeLive(f, r);
}

bool IsDirty(const OpenFile& f) {
  if (f.changed) return true;
  for (const auto& r : f.live) {
    if (r != nullptr && (IsChanged(*r) || r->edited)) return true;
  }
  return false;
}

// The bytes a resource holds now.
std::string_view BytesOf(const Resource& r) {
  if (IsChanged(r) && r.handle != nullptr) {
    return std::string_view(*r.handle, static_cast<size_t>(GetHandleSize(r.handle)));
  }
  if (r.hasCopy) return r.copy;
  if (r.onDisk) return std::string_view(r.file->bytes).substr(r.diskOffset, r.diskLength);
  return {};
}

// Fills `f` from the parsed `map`: a slot per reference in file order, the
// entries of a type named twice in one group. Linear in the references.
void Adopt(OpenFile* f, ForkMap&& map) {
  f->attrs = map.fileAttrs & ~mapChanged;
  f->types.clear();
  f->typeIndex.clear();
  std::vector<size_t> groupOf(map.types.size());
  std::vector<size_t> counts;
  for (size_t t = 0; t < map.types.size(); ++t) {
    auto [it, added] = f->typeIndex.emplace(map.types[t].type, f->types.size());
    if (added) {
      f->types.push_back(TypeGroup{map.types[t].type, {}});
      counts.push_back(0);
    }
    groupOf[t] = it->second;
    counts[it->second] += map.types[t].count;
  }
  for (size_t g = 0; g < f->types.size(); ++g) f->types[g].refs.reserve(counts[g]);
  for (size_t t = 0; t < map.types.size(); ++t) {
    std::vector<Slot>& refs = f->types[groupOf[t]].refs;
    for (UInt32 i = 0; i < map.types[t].count; ++i) refs.push_back(Slot{map.types[t].refList + i * 12, 0});
  }
  map.types.clear();
  map.types.shrink_to_fit();
  f->layout = std::move(map);
}

void DisposeHandles(OpenFile* f) {
  for (auto& r : f->live) {
    if (r != nullptr && r->handle != nullptr) {
      S().handles.erase(r->handle);
      DisposeHandle(r->handle);
      r->handle = nullptr;
    }
  }
}

// Writes `f` when it changed. The resources keep their handles; their
// places in the new bytes replace the old ones.
[[nodiscard]] OSErr WriteChanges(OpenFile* f) {
  // A map marked read-only is never written, whatever changed in memory.
  if (!IsDirty(*f) || (f->attrs & mapReadOnly) != 0) return noErr;
  if (!f->writable) return wrPermErr;
  // Checked before anything is laid out, so that a map the format cannot
  // hold costs nothing to refuse.
  size_t refCount = 0;
  for (const TypeGroup& g : f->types) refCount += g.refs.size();
  if (!MapFits(f->types.size(), refCount)) return dskFulErr;
  std::vector<OutType> out;
  out.reserve(f->types.size());
  for (const TypeGroup& g : f->types) {
    OutType t{g.type, {}};
    t.refs.reserve(g.refs.size());
    for (const Slot& s : g.refs) {
      if (const Resource* r = LiveOf(*f, s)) {
        t.refs.push_back(OutRef{r->id, r->named, r->name, static_cast<UInt8>(r->attrs & ~resChanged), BytesOf(*r)});
      } else {
        const RefEntry e = DecodeRef(f->bytes, f->layout, s.at);
        t.refs.push_back(OutRef{e.id, e.named, e.name, static_cast<UInt8>(e.attrs & ~resChanged),
                                std::string_view(f->bytes).substr(e.dataOffset, e.dataLength)});
      }
    }
    out.push_back(std::move(t));
  }
  std::string bytes;
  OSErr err = WriteFork(f->layout.reserved, f->layout.mapHeaderZero, f->attrs & ~mapChanged, out, &bytes);
  if (err != noErr) return err;
  out.clear();
  err = WriteForkAt(f->path, &f->place, bytes);
  if (err != noErr) return err;
  ForkMap map;
  err = ParseFork(bytes, &map);
  if (err != noErr) return err;  // cannot happen: the bytes are our own
  f->bytes = std::move(bytes);
  // The types were written in this order, none empty, one entry each.
  for (size_t t = 0; t < f->types.size(); ++t) {
    TypeGroup& g = f->types[t];
    for (size_t i = 0; i < g.refs.size(); ++i) {
      Slot& s = g.refs[i];
      s.at = map.types[t].refList + static_cast<UInt32>(i * 12);
      if (Resource* r = LiveOf(*f, s)) {
        const RefEntry e = DecodeRef(f->bytes, map, s.at);
        r->onDisk = true;
        r->diskOffset = e.dataOffset;
        r->diskLength = e.dataLength;
        r->hasCopy = false;
        r->copy.clear();
        r->attrs &= ~resChanged;
        r->edited = false;
        r->slotHint = static_cast<UInt32>(i);
        MaybeRetire(r);
      }
    }
  }
  map.types.clear();
  map.types.shrink_to_fit();
  f->layout = std::move(map);
  f->changed = false;
  return noErr;
}

// WriteChanges, with memory that runs out answered as memFullErr: nothing
// of the file has changed then (the fork is replaced whole or not at all).
[[nodiscard]] OSErr Write(OpenFile* f) {
  try {
    return WriteChanges(f);
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

// ---------------------------------------------------------------------------
// 2. Opening, creating and closing; the chain.

ResFileRefNum OpenUnguarded(const std::string& path, SInt8 permission) {
  struct stat st;
  if (sys::Stat(path.c_str(), &st) != 0) {
    Result(OSErrFromErrno(errno));
    return -1;
  }
  for (auto& f : S().chain) {
    if (f->device == st.st_dev && f->inode == st.st_ino) {
      Result(noErr);
      return f->refNum;
    }
  }
  auto f = std::make_unique<OpenFile>();
  OSErr err = ReadForkAt(path, &f->place, &f->bytes);
  if (err == noErr && f->place == ForkPlace::kNone) err = eofErr;
  ForkMap map;
  if (err == noErr) err = ParseFork(f->bytes, &map);
  if (err != noErr) {
    Result(err);
    return -1;
  }
  f->path = path;
  f->device = st.st_dev;
  f->inode = st.st_ino;
  f->writable = permission != fsRdPerm;
  Adopt(f.get(), std::move(map));
  // Reference numbers from 2 up, skipping those in use.
  State& s = S();
  while (s.nextRefNum <= 1 || FileOf(s.nextRefNum) != nullptr) {
    s.nextRefNum = s.nextRefNum >= 0x7FFE ? 2 : static_cast<ResFileRefNum>(s.nextRefNum + 1);
  }
  f->refNum = s.nextRefNum;
  s.nextRefNum = s.nextRefNum >= 0x7FFE ? 2 : static_cast<ResFileRefNum>(s.nextRefNum + 1);
  s.current = f->refNum;
  s.chain.push_back(std::move(f));
  Result(noErr);
  return s.current;
}

// Opens the fork of the item at `path`. Memory that runs out while the fork
// is read is memFullErr, and nothing is left open.
ResFileRefNum OpenAt(const std::string& path, SInt8 permission) {
  try {
    return OpenUnguarded(path, permission);
  } catch (const std::bad_alloc&) {
    Result(memFullErr);
    return -1;
  }
}

// Gives the item at `path` an empty fork unless it has one.
[[nodiscard]] OSErr CreateForkAt(const std::string& path) {
  ForkPlace place = ForkPlace::kNone;
  std::string bytes;
  OSErr err = ReadForkAt(path, &place, &bytes);
  if (err != noErr) return err;
  if (place != ForkPlace::kNone) return dupFNErr;
  return WriteForkAt(path, &place, EmptyFork());
}

// Whether the AppleDouble file of `path` is there (or cannot be told not
// to be): one that was there before a creation is not the creation's to
// take away.
bool SideFileThere(const std::string& path) {
  if (!AppleDoubleFits(path)) return false;  // there can be none
  struct stat st;
  return sys::Lstat(AppleDoublePath(path).c_str(), &st) == 0 || errno != ENOENT;
}

// Takes away the file a creation made at `path`, and its AppleDouble file
// unless that was there before (one left by an item that is gone may hold
// a fork). Best effort: the creation's own error is what is reported.
void UndoCreate(const std::string& path, bool sideFileWasThere) {
  (void)sys::Unlink(path.c_str());
  if (!sideFileWasThere && AppleDoubleFits(path)) (void)sys::Unlink(AppleDoublePath(path).c_str());
}

// Creates the empty file at `path`; dupFNErr when something is there.
[[nodiscard]] OSErr CreateFileAt(const std::string& path) {
  int fd = sys::Open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return OSErrFromErrno(errno);
  (void)sys::Close(fd);  // nothing was written through it
  return noErr;
}

}  // namespace
}  // namespace macplatform::resources

using namespace macplatform;
using namespace macplatform::resources;

ResFileRefNum FSOpenResFile(const FSRef* ref, SInt8 permission) {
  if (ref == nullptr) {
    Result(paramErr);
    return -1;
  }
  std::string path;
  OSErr err = files::PathOfFSRef(*ref, &path);
  if (err != noErr) {
    Result(err);
    return -1;
  }
  return OpenAt(path, permission);
}

ResFileRefNum FSpOpenResFile(const FSSpec* spec, SInt8 permission) {
  if (spec == nullptr) {
    Result(paramErr);
    return -1;
  }
  FSRef ref;
  OSErr err = FSpMakeFSRef(spec, &ref);
  if (err != noErr) {
    Result(err);
    return -1;
  }
  return FSOpenResFile(&ref, permission);
}

OSErr FSCreateResFile(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                      FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                      FSSpec* newSpec) {
  if (parentRef == nullptr || (name == nullptr && nameLength > 0) || nameLength == 0 || nameLength > 255 ||
      (whichInfo != kFSCatInfoNone && catalogInfo == nullptr)) {
    return Result(paramErr);
  }
  std::string leaf;
  if (!text::UTF16ToUTF8(reinterpret_cast<const char16_t*>(name), nameLength, &leaf) || leaf == "." || leaf == ".." ||
      leaf.find('/') != std::string::npos || leaf.find('\0') != std::string::npos) {
    return Result(bdNamErr);
  }
  std::string folder;
  OSErr err = files::PathOfFSRef(*parentRef, &folder);
  if (err != noErr) return Result(err);
  const std::string path = folder == "/" ? "/" + leaf : folder + "/" + leaf;
  const bool sideFileWasThere = SideFileThere(path);
  err = CreateFileAt(path);
  if (err != noErr) return Result(err);
  FSRef ref;
  err = files::MakeFSRef(path, &ref);
  // The fork first: a fork already there (in an AppleDouble file left by an
  // item that is gone) is found before anything is written.
  if (err == noErr) err = CreateForkAt(path);
  if (err == noErr && whichInfo != kFSCatInfoNone) err = FSSetCatalogInfo(&ref, whichInfo, catalogInfo);
  if (err == noErr && newSpec != nullptr) err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, newSpec, nullptr);
  if (err != noErr) {
    // The file is new and ours: take it away again rather than leave half.
    UndoCreate(path, sideFileWasThere);
    return Result(err);
  }
  if (newRef != nullptr) *newRef = ref;
  return Result(noErr);
}

void FSpCreateResFile(const FSSpec* spec, OSType creator, OSType fileType, ScriptCode) {
  if (spec == nullptr) {
    Result(paramErr);
    return;
  }
  std::string path;
  OSErr err = files::PathForSpec(*spec, &path);
  if (err != noErr) {
    Result(err);
    return;
  }
  struct stat st;
  if (sys::Stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      Result(OSErrFromErrno(errno));
      return;
    }
    const bool sideFileWasThere = SideFileThere(path);
    err = CreateFileAt(path);
    if (err != noErr) {
      Result(err);  // made by another meanwhile (dupFNErr), or not at all: nothing to take away
      return;
    }
    FSRef ref;
    err = files::MakeFSRef(path, &ref);
    // The fork first, as in FSCreateResFile.
    if (err == noErr) err = CreateForkAt(path);
    if (err == noErr) {
      FSCatalogInfo info{};
      for (int i = 0; i < 4; ++i) {
        info.finderInfo[i] = static_cast<UInt8>(fileType >> (24 - 8 * i));
        info.finderInfo[4 + i] = static_cast<UInt8>(creator >> (24 - 8 * i));
      }
      err = FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info);
    }
    if (err != noErr) UndoCreate(path, sideFileWasThere);  // new and ours
    Result(err);
    return;
  }
  Result(CreateForkAt(path));
}

namespace {

// The path of the file `ref` names, for removing its fork: fBsyErr while
// the fork is open in the chain.
[[nodiscard]] OSErr PathOfForkNotOpen(const FSRef* ref, std::string* path) {
  if (ref == nullptr) return paramErr;
  OSErr err = files::PathOfFSRef(*ref, path);
  if (err != noErr) return err;
  struct stat st;
  if (sys::Stat(path->c_str(), &st) != 0) return OSErrFromErrno(errno);
  for (auto& f : S().chain) {
    if (f->device == st.st_dev && f->inode == st.st_ino) return fBsyErr;
  }
  return noErr;
}

}  // namespace

OSErr RemoveEmptyResFork(const FSRef* ref) {
  std::string path;
  OSErr err = PathOfForkNotOpen(ref, &path);
  if (err != noErr) return Result(err);
  try {
    ForkPlace place = ForkPlace::kNone;
    std::string bytes;
    err = ReadForkAt(path, &place, &bytes);
    if (err != noErr || place == ForkPlace::kNone) return Result(err);
    if (place == ForkPlace::kDataFork) return Result(paramErr);
    ForkMap map;
    err = ParseFork(bytes, &map);
    if (err != noErr) return Result(err);
    if (!map.types.empty()) return Result(paramErr);
    return Result(RemoveForkAt(path, place));
  } catch (const std::bad_alloc&) {
    return Result(memFullErr);
  }
}

OSErr RemoveResFork(const FSRef* ref) {
  std::string path;
  OSErr err = PathOfForkNotOpen(ref, &path);
  if (err != noErr) return Result(err);
  // The attributes first: a file system without user attributes holds none.
  static constexpr const char* kForkAttributes[] = {kResourceForkAttribute, "user.org.netatalk.ResourceFork",
                                                    "user.DosStream.AFP_Resource:$DATA"};
  for (const char* name : kForkAttributes) {
    if (sys::Removexattr(path.c_str(), name) != 0 && errno != ENODATA && errno != ENOTSUP)
      return Result(OSErrFromErrno(errno));
  }
  return Result(RemoveForkAt(path, ForkPlace::kAppleDouble));
}

void CloseResFile(ResFileRefNum refNum) {
  if (refNum == 0) {
    Result(noErr);
    return;
  }
  State& s = S();
  auto it = std::find_if(s.chain.begin(), s.chain.end(), [&](auto& f) { return f->refNum == refNum; });
  if (it == s.chain.end()) {
    Result(resFNotFound);
    return;
  }
  // As on the Mac the file closes even when its changes cannot be written;
  // ResError tells.
  OSErr err = Write(it->get());
  DisposeHandles(it->get());
  if (s.current == refNum) s.current = it == s.chain.begin() ? 0 : (*(it - 1))->refNum;
  s.chain.erase(it);
  Result(err);
}

ResFileRefNum CurResFile(void) {
  Result(noErr);
  return S().current;
}

void UseResFile(ResFileRefNum refNum) {
  if (refNum != 0 && FileOf(refNum) == nullptr) {
    Result(resFNotFound);
    return;
  }
  S().current = refNum;
  Result(noErr);
}

ResFileRefNum HomeResFile(Handle theResource) {
  Resource* r = ResourceOf(theResource);
  if (r == nullptr) {
    Result(resNotFound);
    return -1;
  }
  Result(noErr);
  return r->file->refNum;
}

OSErr ResError(void) { return S().lastError; }

// ---------------------------------------------------------------------------
// 3. Reading resources.

namespace {

// The resource's handle, read on first use.
Handle Load(Resource* r) {
  if (r->handle != nullptr) {
    Result(noErr);
    return r->handle;
  }
  std::string_view bytes = BytesOf(*r);
  Handle h = NewHandle(static_cast<Size>(bytes.size()));
  if (h == nullptr) {
    MaybeRetire(r);
    Result(memFullErr);
    return nullptr;
  }
  if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  try {
    S().handles.emplace(h, r);
  } catch (const std::bad_alloc&) {
    DisposeHandle(h);
    MaybeRetire(r);
    Result(memFullErr);
    return nullptr;
  }
  r->handle = h;
  Result(noErr);
  return h;
}

OpenFile* Current() { return FileOf(S().current); }

// The handle of the resource in slot `i` of `g`, made live and read on first
// use. Memory that runs out is memFullErr, and nothing has changed.
Handle LoadSlot(OpenFile* f, TypeGroup* g, size_t i) {
  Resource* r = nullptr;
  try {
    r = Materialize(f, g, i);  // changes nothing when it throws
  } catch (const std::bad_alloc&) {
    Result(memFullErr);
    return nullptr;
  }
  return Load(r);
}

// The first resource of `type` with `id` in `f`: its group and the index of
// its slot, or -1 when there is none.
long Find(OpenFile* f, ResType type, ResID id, TypeGroup** group) {
  *group = GroupOf(f, type);
  return *group == nullptr ? -1 : FindSlot(*f, **group, id);
}

}  // namespace

Handle Get1Resource(ResType theType, ResID theID) {
  OpenFile* f = Current();
  TypeGroup* g = nullptr;
  const long i = f == nullptr ? -1 : Find(f, theType, theID, &g);
  if (i < 0) {
    Result(resNotFound);
    return nullptr;
  }
  return LoadSlot(f, g, static_cast<size_t>(i));
}

Handle Get1NamedResource(ResType theType, ConstStr255Param name) {
  OpenFile* f = Current();
  TypeGroup* g = f == nullptr || name == nullptr ? nullptr : GroupOf(f, theType);
  if (g != nullptr) {
    std::string_view wanted(reinterpret_cast<const char*>(name + 1), name[0]);
    for (size_t i = 0; i < g->refs.size(); ++i) {
      const RefView v = ViewOf(*f, g->refs[i]);
      if (v.named && v.name == wanted) return LoadSlot(f, g, i);
    }
  }
  Result(resNotFound);
  return nullptr;
}

ResourceCount Count1Resources(ResType theType) {
  OpenFile* f = Current();
  TypeGroup* g = f == nullptr ? nullptr : GroupOf(f, theType);
  Result(noErr);
  return g == nullptr ? 0 : static_cast<ResourceCount>(std::min<size_t>(g->refs.size(), 0x7FFF));
}

Handle Get1IndResource(ResType theType, ResourceIndex index) {
  OpenFile* f = Current();
  TypeGroup* g = f == nullptr ? nullptr : GroupOf(f, theType);
  if (g == nullptr || index < 1 || static_cast<size_t>(index) > g->refs.size()) {
    Result(resNotFound);
    return nullptr;
  }
  return LoadSlot(f, g, static_cast<size_t>(index - 1));
}

ResourceCount Count1Types(void) {
  OpenFile* f = Current();
  Result(noErr);
  if (f == nullptr) return 0;
  return static_cast<ResourceCount>(std::min<size_t>(f->types.size(), 0x7FFF));
}

void Get1IndType(ResType* theType, ResourceIndex index) {
  if (theType == nullptr) {
    Result(paramErr);
    return;
  }
  *theType = 0;
  OpenFile* f = Current();
  if (f != nullptr && index >= 1 && static_cast<size_t>(index) <= f->types.size()) {
    *theType = f->types[index - 1].type;
    Result(noErr);
    return;
  }
  Result(resNotFound);
}

Handle GetResource(ResType theType, ResID theID) {
  State& s = S();
  // From the current file down the chain (towards the files opened earlier).
  auto it = std::find_if(s.chain.rbegin(), s.chain.rend(), [&](auto& f) { return f->refNum == s.current; });
  for (; it != s.chain.rend(); ++it) {
    TypeGroup* g = nullptr;
    if (const long i = Find(it->get(), theType, theID, &g); i >= 0) return LoadSlot(it->get(), g, static_cast<size_t>(i));
  }
  Result(resNotFound);
  return nullptr;
}

void GetResInfo(Handle theResource, ResID* theID, ResType* theType, Str255 name) {
  Resource* r = ResourceOf(theResource);
  if (r == nullptr) {
    Result(resNotFound);
    return;
  }
  if (theID != nullptr) *theID = r->id;
  if (theType != nullptr) *theType = r->type;
  if (name != nullptr) {
    name[0] = static_cast<UInt8>(r->named ? r->name.size() : 0);
    if (r->named) std::memcpy(name + 1, r->name.data(), r->name.size());
  }
  Result(noErr);
}

ResAttributes GetResAttrs(Handle theResource) {
  Resource* r = ResourceOf(theResource);
  Result(r == nullptr ? resNotFound : noErr);
  return r == nullptr ? 0 : r->attrs;
}

long GetResourceSizeOnDisk(Handle theResource) {
  Resource* r = ResourceOf(theResource);
  if (r == nullptr) {
    Result(resNotFound);
    return -1;
  }
  Result(noErr);
  return r->onDisk ? static_cast<long>(r->diskLength) : static_cast<long>(BytesOf(*r).size());
}

void ReleaseResource(Handle theResource) {
  Resource* r = ResourceOf(theResource);
  if (r == nullptr) {
    Result(resNotFound);
    return;
  }
  if (IsChanged(*r)) {
    // Keep the changes for the next write.
    r->copy.assign(BytesOf(*r));
    r->hasCopy = true;
  }
  S().handles.erase(theResource);
  r->handle = nullptr;
  DisposeHandle(theResource);
  MaybeRetire(r);
  Result(noErr);
}

void DetachResource(Handle theResource) {
  Resource* r = ResourceOf(theResource);
  if (r == nullptr) {
    Result(resNotFound);
    return;
  }
  if (IsChanged(*r)) {
    Result(resAttrErr);
    return;
  }
  S().handles.erase(theResource);
  r->handle = nullptr;
  MaybeRetire(r);
  Result(noErr);
}

// ---------------------------------------------------------------------------
// 4. Changing resources and writing them back.

namespace {

bool ReadOnly(const OpenFile& f) { return !f.writable || (f.attrs & mapReadOnly) != 0; }

}  // namespace

void AddResource(Handle theData, ResType theType, ResID theID, ConstStr255Param name) {
  OpenFile* f = Current();
  TypeGroup* g = f == nullptr ? nullptr : GroupOf(f, theType);
  if (theData == nullptr || ResourceOf(theData) != nullptr || f == nullptr || ReadOnly(*f) ||
      (g != nullptr && FindSlot(*f, *g, theID) >= 0)) {
    Result(addResFailed);
    return;
  }
  if (g == nullptr) {
    f->typeIndex.emplace(theType, f->types.size());
    f->types.push_back(TypeGroup{theType, {}});
    g = &f->types.back();
  }
  auto made = std::make_unique<Resource>();
  Resource* r = made.get();
  r->file = f;
  r->type = theType;
  r->id = theID;
  if (name != nullptr) {
    r->named = true;
    r->name.assign(reinterpret_cast<const char*>(name + 1), name[0]);
  }
  r->attrs = resChanged;
  r->edited = true;
  r->handle = theData;
  r->slotHint = static_cast<UInt32>(g->refs.size());
  AddLive(f, std::move(made));
  g->refs.push_back(Slot{0, r->index + 1});
  S().handles[theData] = r;
  f->changed = true;
  Result(noErr);
}

void ChangedResource(Handle theResource) {
  Resource* r = ResourceOf(theResource);
  if (r == nullptr) {
    Result(resNotFound);
    return;
  }
  if ((r->attrs & resProtected) != 0) {
    Result(resAttrErr);
    return;
  }
  if (ReadOnly(*r->file)) {
    Result(wrPermErr);
    return;
  }
  r->attrs |= resChanged;
  Result(noErr);
}

void RemoveResource(Handle theResource) {
  Resource* r = ResourceOf(theResource);
  if (r == nullptr || (r->attrs & resProtected) != 0 || ReadOnly(*r->file)) {
    Result(rmvResFailed);
    return;
  }
  OpenFile* f = r->file;
  TypeGroup* g = GroupOf(f, r->type);
  S().handles.erase(theResource);
  g->refs.erase(g->refs.begin() + static_cast<long>(SlotIndex(*r, *g)));
  if (g->refs.empty()) {
    f->types.erase(f->types.begin() + (g - f->types.data()));
    IndexTypes(f);
  }
  r->handle = nullptr;  // the caller's now
  FreeLive(f, r);
  f->changed = true;
  Result(noErr);
}

void SetResInfo(Handle theResource, ResID theID, ConstStr255Param name) {
  Resource* r = ResourceOf(theResource);
  if (r == nullptr) {
    Result(resNotFound);
    return;
  }
  if ((r->attrs & resProtected) != 0) {
    Result(resAttrErr);
    return;
  }
  if (ReadOnly(*r->file)) {
    Result(wrPermErr);
    return;
  }
  // The ID belongs to another resource when the first of the type with it
  // is another.
  const TypeGroup* g = GroupOf(r->file, r->type);
  const long other = FindSlot(*r->file, *g, theID);
  if (other >= 0 && g->refs[static_cast<size_t>(other)].live != r->index + 1) {
    Result(addResFailed);
    return;
  }
  r->id = theID;
  if (name != nullptr) {
    r->named = true;
    r->name.assign(reinterpret_cast<const char*>(name + 1), name[0]);
  }
  r->edited = true;
  r->file->changed = true;
  Result(noErr);
}

void SetResAttrs(Handle theResource, ResAttributes attrs) {
  Resource* r = ResourceOf(theResource);
  if (r == nullptr) {
    Result(resNotFound);
    return;
  }
  if (ReadOnly(*r->file)) {
    Result(wrPermErr);
    return;
  }
  r->attrs = static_cast<UInt8>((attrs & ~resChanged) | (r->attrs & resChanged));
  r->edited = true;
  r->file->changed = true;
  Result(noErr);
}

ResFileAttributes GetResFileAttrs(ResFileRefNum refNum) {
  OpenFile* f = FileOf(refNum);
  if (f == nullptr) {
    Result(resFNotFound);
    return 0;
  }
  Result(noErr);
  return static_cast<ResFileAttributes>(f->attrs | (IsDirty(*f) ? mapChanged : 0));
}

void SetResFileAttrs(ResFileRefNum refNum, ResFileAttributes attrs) {
  OpenFile* f = FileOf(refNum);
  if (f == nullptr) {
    Result(resFNotFound);
    return;
  }
  // mapChanged asks for a write; the other bits are stored by the next one.
  f->attrs = static_cast<UInt16>(attrs & ~mapChanged);
  f->changed = f->changed || (attrs & mapChanged) != 0;
  Result(noErr);
}

void UpdateResFile(ResFileRefNum refNum) {
  OpenFile* f = FileOf(refNum);
  if (f == nullptr) {
    Result(resFNotFound);
    return;
  }
  Result(Write(f));
}
