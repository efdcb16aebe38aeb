// FinderInfoStore.cpp — Finder information in extended attributes and in
// "._NAME" files (Linux).
//
// Sections:
//   1. Attributes: listing, reading, writing, removing.
//   2. The "._NAME" file.
//   3. Loading: which forms an item carries.
//   4. Storing: every form in place, or the default form.
//   5. The policy and the default form.
//
// Attributes are followed through symbolic links (getxattr, not lgetxattr):
// an FSRef made from a link names the link's target, and Linux keeps no user
// attributes on links themselves. Every attribute write is one setxattr of
// the whole blob; "._NAME" is replaced with sys::WriteFileAtomically.
#include "platform/files/FinderInfoStore.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "platform/files/LabelTags.h"

namespace macplatform::files {
namespace {

// The largest blob read from an attribute: Samba's netatalk blob is 402
// bytes; anything past this is not one of ours, and so damaged.
constexpr size_t kMaxAttributeBlob = 64 * 1024;
// A "._NAME" file is read whole, resource fork and all, to be rewritten.
constexpr size_t kMaxAppleDoubleFile = 48 * 1024 * 1024;

// ---------------------------------------------------------------------------
// 1. Attributes.

// The item's attributes, read through its descriptor or its path.
AttributeAccess AttributesOf(const ItemHandle& item) {
  return {[&item](const char* name, void* value, size_t size) { return item.GetAttribute(name, value, size); },
          [&item](char* list, size_t size) { return item.ListAttributes(list, size); }};
}

// The item's attribute names, NUL-separated. A file system without user
// attributes lists none and says so.
[[nodiscard]] OSErr ListNames(const ItemHandle& item, std::string* names, bool* supported) {
  *supported = true;
  // One call for the usual short list; the size is asked only when it is
  // longer, with room for a name added meanwhile.
  switch (ListAttributeNames(AttributesOf(item), AttributeBounds{SIZE_MAX, 1024, 256}, names)) {
    case AttributeRead::kOk:
      return noErr;
    case AttributeRead::kAbsent:  // not an answer of listxattr, but told as any other error
      return OSErrFromErrno(ENODATA);
    case AttributeRead::kTooBig:
    case AttributeRead::kChanging:  // still growing after three tries
      return ioErr;
    case AttributeRead::kUnreadable:
      break;
  }
  if (errno != ENOTSUP) return OSErrFromErrno(errno);
  *supported = false;
  names->clear();
  return noErr;
}

bool Listed(const std::string& names, const char* name) {
  for (size_t at = 0; at < names.size();) {
    const size_t end = names.find('\0', at);
    const size_t len = (end == std::string::npos ? names.size() : end) - at;
    if (names.compare(at, len, name) == 0) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

// The attribute's value; noErr with `*found` false when it is gone.
[[nodiscard]] OSErr ReadAttribute(const ItemHandle& item, const char* name, bool* found, std::string* value) {
  *found = false;
  switch (ReadWholeAttribute(AttributesOf(item), name, AttributeBounds{kMaxAttributeBlob, 512}, value)) {
    case AttributeRead::kOk:
      *found = true;
      return noErr;
    case AttributeRead::kAbsent:
      return noErr;
    case AttributeRead::kTooBig:
    case AttributeRead::kChanging:
      return ioErr;
    case AttributeRead::kUnreadable:
      return OSErrFromErrno(errno);
  }
  return ioErr;
}

[[nodiscard]] OSErr WriteAttribute(const ItemHandle& item, const char* name, const std::string& value, int flags) {
  if (item.SetAttribute(name, value.data(), value.size(), flags) != 0) return OSErrFromErrno(errno);
  return noErr;
}

[[nodiscard]] OSErr RemoveAttribute(const ItemHandle& item, const char* name) {
  int rc = item.RemoveAttribute(name);
  // Already absent: the item holds what was asked for. The kernel checks
  // write permission before it looks for the attribute, so ENODATA still
  // means the write was allowed.
  if (rc != 0 && errno != ENODATA) return OSErrFromErrno(errno);
  return noErr;
}

// ---------------------------------------------------------------------------
// 2. The "._NAME" file.

// noErr with `*found` false when there is none. One that is not a regular
// file (a link, a folder, a FIFO) or too large is not ours: damaged.
[[nodiscard]] OSErr ReadAppleDouble(const std::string& path, bool* found, std::string* bytes, mode_t* mode) {
  *found = false;
  if (path == "/" || !AppleDoubleFits(path)) return noErr;
  BoundedRead how;
  how.limit = kMaxAppleDoubleFile;
  struct stat info {};
  switch (ReadBoundedFile(AppleDoublePath(path), how, bytes, &info)) {
    case FileRead::kOk: *found = true; *mode = info.st_mode & 07777; return noErr;
    case FileRead::kMissing: return noErr;
    case FileRead::kForeign:
    case FileRead::kTooBig: return ioErr;
    case FileRead::kUnreadable: return OSErrFromErrno(errno);
  }
  return ioErr;
}

// The mode for a new "._NAME": the item's read and write bits.
mode_t NewAppleDoubleMode(const ItemHandle& item) {
  struct stat st {};
  int rc = item.fd >= 0 ? sys::Fstat(item.fd, &st) : sys::Stat(item.path.c_str(), &st);
  return rc == 0 ? (st.st_mode & 0666) : 0644;
}

[[nodiscard]] OSErr WriteAppleDouble(const std::string& path, const std::string& bytes, mode_t mode) {
  const std::string doublePath = AppleDoublePath(path);
  if (sys::WriteFileAtomically(doublePath.c_str(), bytes.data(), bytes.size(), mode) != 0) return OSErrFromErrno(errno);
  return noErr;
}

[[nodiscard]] OSErr RemoveAppleDouble(const std::string& path) {
  if (!AppleDoubleFits(path)) return noErr;  // there can be none
  const std::string doublePath = AppleDoublePath(path);
  if (sys::Unlink(doublePath.c_str()) != 0 && errno != ENOENT) return OSErrFromErrno(errno);
  return noErr;
}

bool AllZero(const FinderInfoBytes& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](UInt8 b) { return b == 0; });
}

}  // namespace

ssize_t ItemHandle::GetAttribute(const char* name, void* value, size_t size) const {
  return FullDescriptor() ? sys::Fgetxattr(fd, name, value, size) : sys::Getxattr(CallPath().c_str(), name, value, size);
}

ssize_t ItemHandle::ListAttributes(char* list, size_t size) const {
  return FullDescriptor() ? sys::Flistxattr(fd, list, size) : sys::Listxattr(CallPath().c_str(), list, size);
}

int ItemHandle::SetAttribute(const char* name, const void* value, size_t size, int flags) const {
  return FullDescriptor() ? sys::Fsetxattr(fd, name, value, size, flags)
                          : sys::Setxattr(CallPath().c_str(), name, value, size, flags);
}

int ItemHandle::RemoveAttribute(const char* name) const {
  return FullDescriptor() ? sys::Fremovexattr(fd, name) : sys::Removexattr(CallPath().c_str(), name);
}

// ---------------------------------------------------------------------------
// 3. Loading.

namespace {

// Looks at the forms from `state->searched` on, with the listing in
// `state->names`, and adds those found; kFirst stops at the first one found.
[[nodiscard]] OSErr SearchForms(const ItemHandle& item, FormSearch search, FinderInfoState* state) {
  FinderInfoState& found = *state;
  auto add = [&](FinderInfoForm form, std::string blob, mode_t mode, bool* stop) -> OSErr {
    size_t offset = 0;
    switch (FindFinderInfoInBlob(form, blob, &offset)) {
      case BlobFinding::kDamaged: return ioErr;  // keep it, report it
      case BlobFinding::kAbsent: return noErr;
      case BlobFinding::kFound: break;
    }
    if (found.forms.empty()) std::memcpy(found.bytes.data(), blob.data() + offset, found.bytes.size());
    found.forms.push_back(FoundForm{form, std::move(blob), offset, mode});
    *stop = search == FormSearch::kFirst;
    return noErr;
  };

  bool stop = false;
  while (found.searched < kFinderInfoFormCount && !stop) {
    const auto form = static_cast<FinderInfoForm>(found.searched++);
    const char* name = FinderInfoFormAttribute(form);
    OSErr err = noErr;
    if (name != nullptr) {
      if (!Listed(found.names, name)) continue;
      bool present = false;
      std::string blob;
      err = ReadAttribute(item, name, &present, &blob);
      if (err == noErr && present) err = add(form, std::move(blob), 0, &stop);
    } else {
      bool present = false;
      std::string blob;
      mode_t mode = 0;
      err = ReadAppleDouble(item.path, &present, &blob, &mode);
      if (err == noErr && present) err = add(form, std::move(blob), mode, &stop);
    }
    if (err != noErr) return err;
  }
  return noErr;
}

}  // namespace

OSErr LoadFinderInfo(const ItemHandle& item, FormSearch search, FinderInfoState* state) {
  FinderInfoState found;
  OSErr err = ListNames(item, &found.names, &found.attributesSupported);
  if (err != noErr) return err;
  // The tag lists are noticed from the same listing: no call of their own.
  if (Listed(found.names, kMacTagsAttribute)) found.tagAttributes |= kLabelTagMacOS;
  if (Listed(found.names, kXdgTagsAttribute)) found.tagAttributes |= kLabelTagXdg;
  err = SearchForms(item, search, &found);
  if (err != noErr) return err;
  *state = std::move(found);
  return noErr;
}

OSErr CompleteFinderInfo(const ItemHandle& item, FinderInfoState* state) {
  if (state->searched >= kFinderInfoFormCount) return noErr;
  FinderInfoState found = *state;
  OSErr err = SearchForms(item, FormSearch::kAll, &found);
  if (err != noErr) return err;
  *state = std::move(found);
  return noErr;
}

std::vector<FinderInfoForm> FormsToWrite(const ItemHandle& item, const FinderInfoState& state) {
  std::vector<FinderInfoForm> forms;
  for (const FoundForm& f : state.forms) forms.push_back(f.form);
  if (forms.empty()) forms.push_back(DefaultFinderInfoForm(item.path));
  return forms;
}

OSErr CheckAttributeSupport(const ItemHandle& item, FinderInfoForm form) {
  const char* name = FinderInfoFormAttribute(form);
  if (name == nullptr) return noErr;
  if (item.GetAttribute(name, nullptr, 0) < 0 && errno != ENODATA) return OSErrFromErrno(errno);
  return noErr;
}

// ---------------------------------------------------------------------------
// 4. Storing.

OSErr StoreFinderInfo(const ItemHandle& item, const FinderInfoState& state, const FinderInfoBytes& bytes,
                      const ItemDates& dates) {
  const bool clearing = AllZero(bytes);

  if (state.forms.empty()) {
    const FinderInfoForm form = DefaultFinderInfoForm(item.path);
    const char* name = FinderInfoFormAttribute(form);
    if (clearing) {
      // Nothing to keep. The macOS attribute is removed all the same, so
      // that the kernel's answer (read-only volume, no permission) is the
      // write's; another form is never removed here: it may have been made
      // since the load, and would hold more than Finder information.
      if (form == FinderInfoForm::kFinderInfo) return RemoveAttribute(item, name);
      return noErr;
    }
    const std::string blob = NewFinderInfoBlob(form, bytes, dates);
    if (name == nullptr) return WriteAppleDouble(item.path, blob, NewAppleDoubleMode(item));
    // A Samba blob made meanwhile holds dates and an ID: never replaced by a new one.
    const bool samba = form == FinderInfoForm::kNetatalk || form == FinderInfoForm::kStream;
    return WriteAttribute(item, name, blob, samba ? XATTR_CREATE : 0);
  }

  // "._NAME" first: the form a write is most often refused (its folder's
  // permission), so that a refusal usually leaves every form as it was.
  std::vector<const FoundForm*> order;
  for (const FoundForm& f : state.forms)
    if (f.form == FinderInfoForm::kAppleDouble) order.push_back(&f);
  for (const FoundForm& f : state.forms)
    if (f.form != FinderInfoForm::kAppleDouble) order.push_back(&f);

  for (const FoundForm* f : order) {
    const char* name = FinderInfoFormAttribute(f->form);
    OSErr err;
    if (clearing && BlobHoldsNothingElse(f->form, f->blob, f->offset)) {
      err = name == nullptr ? RemoveAppleDouble(item.path) : RemoveAttribute(item, name);
    } else {
      std::string blob = f->blob;
      std::memcpy(blob.data() + f->offset, bytes.data(), bytes.size());
      err = name == nullptr ? WriteAppleDouble(item.path, blob, f->fileMode) : WriteAttribute(item, name, blob, 0);
    }
    if (err != noErr) return err;
  }
  return noErr;
}

// ---------------------------------------------------------------------------
// 5. The policy and the default form.

namespace {

std::mutex gPolicyLock;

// The policy in force; nullptr until a program sets one.
std::shared_ptr<const FinderInfoPolicy>& PolicySlot() {
  static std::shared_ptr<const FinderInfoPolicy> slot;
  return slot;
}

bool Within(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path.compare(0, folder.size(), folder) == 0 && path.size() > folder.size() && path[folder.size()] == '/';
}

}  // namespace

void SetFinderInfoPolicy(FinderInfoPolicy policy) {
  // Folders as Within compares them: absolute, without trailing slashes.
  auto& forms = policy.defaultForms;
  forms.erase(std::remove_if(forms.begin(), forms.end(),
                             [](const auto& entry) { return entry.first.empty() || entry.first[0] != '/'; }),
              forms.end());
  for (auto& [folder, form] : forms)
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  auto made = std::make_shared<const FinderInfoPolicy>(std::move(policy));
  std::lock_guard<std::mutex> guard(gPolicyLock);
  PolicySlot() = std::move(made);
}

void SetLabelTagNames(const std::array<std::string, 8>& names) {
  std::lock_guard<std::mutex> guard(gPolicyLock);
  auto next = PolicySlot() ? std::make_shared<FinderInfoPolicy>(*PolicySlot()) : std::make_shared<FinderInfoPolicy>();
  next->labelNames = names;
  PolicySlot() = std::move(next);
}

void SetLabelColors(const std::array<LabelRGB, 8>& colors) {
  std::lock_guard<std::mutex> guard(gPolicyLock);
  auto next = PolicySlot() ? std::make_shared<FinderInfoPolicy>(*PolicySlot()) : std::make_shared<FinderInfoPolicy>();
  next->labelColors = colors;
  PolicySlot() = std::move(next);
}

std::shared_ptr<const FinderInfoPolicy> CurrentFinderInfoPolicy() {
  static const auto kDefault = std::make_shared<const FinderInfoPolicy>();
  std::lock_guard<std::mutex> guard(gPolicyLock);
  return PolicySlot() ? PolicySlot() : kDefault;
}

FinderInfoForm DefaultFinderInfoForm(const std::string& path) {
  const std::shared_ptr<const FinderInfoPolicy> policy = CurrentFinderInfoPolicy();
  FinderInfoForm form = FinderInfoForm::kFinderInfo;
  size_t best = 0;
  bool found = false;
  for (const auto& [folder, f] : policy->defaultForms) {
    if (Within(path, folder) && (!found || folder.size() > best)) {
      best = folder.size();
      form = f;
      found = true;
    }
  }
  // A name too long for "._NAME" keeps its Finder information as macOS does.
  if (form == FinderInfoForm::kAppleDouble && !AppleDoubleFits(path)) form = FinderInfoForm::kFinderInfo;
  return form;
}

}  // namespace macplatform::files
