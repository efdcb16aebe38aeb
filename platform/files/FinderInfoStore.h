// FinderInfoStore.h — where the 32 bytes of Finder information of an item
// are kept on Linux, in every form a machine that serves files to Macs holds
// them (FinderInfoForms.h), and reading and writing them there.
//
// Linux only; every call goes through the seam. A read takes the first form
// found in the order of precedence; a write changes the Finder information
// bytes of every form the item carries, in place, and keeps every other
// byte; an item without any form gets the default form of its folder tree.
#pragma once

#include <sys/types.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/MacTypes.h"
#include "platform/files/FinderInfoForms.h"

namespace macplatform::files {

// An item, named by its absolute path, and an open descriptor of it when
// there is one (fd < 0: use the path). Descriptors make the read and write
// act on the very item whose identity was checked.
//
// A descriptor opened with O_PATH (`procPath` set) only holds the item: the
// calls that it does not take (attributes, dates) reach the item through
// `procPath`, /proc/self/fd/N, which leads to that very inode whatever its
// path now leads to.
struct ItemHandle {
  std::string path;
  int fd = -1;
  std::string procPath;

  // The attribute calls, through the descriptor, /proc or the path.
  ssize_t GetAttribute(const char* name, void* value, size_t size) const;
  ssize_t ListAttributes(char* list, size_t size) const;
  int SetAttribute(const char* name, const void* value, size_t size, int flags) const;
  int RemoveAttribute(const char* name) const;
  // The path for a call by path: /proc's when there is one.
  const std::string& CallPath() const { return procPath.empty() ? path : procPath; }
  // Whether calls on the descriptor itself act on the item (not O_PATH).
  bool FullDescriptor() const { return fd >= 0 && procPath.empty(); }
};

// One form found on an item: its blob as read and where the 32 bytes lie.
struct FoundForm {
  FinderInfoForm form = FinderInfoForm::kFinderInfo;
  std::string blob;
  size_t offset = 0;
  mode_t fileMode = 0;  // appledouble: the mode of "._NAME", kept by a rewrite
};

// What an item carries, in order of precedence, and the bytes a read gives:
// the first form's, zeros when there is none.
struct FinderInfoState {
  std::vector<FoundForm> forms;
  FinderInfoBytes bytes{};
  bool attributesSupported = true;  // false: the file system keeps no user attributes
  UInt32 tagAttributes = 0;          // kLabelTag... bits: the tag lists the listing saw
  // Where the search stood: the attribute listing it made, and how many
  // forms (in order of precedence) it has looked at, all of them after kAll.
  std::string names;
  int searched = 0;
};

// The lists of tags that also carry a label (LabelTags.h).
enum : UInt32 {
  kLabelTagMacOS = 1,  // attribute user.com.apple.metadata:_kMDItemUserTags
  kLabelTagXdg = 2,    // attribute user.xdg.tags
};

// How much of the item to look at: a read stops at the first form found; a
// write (or the question whether one would be allowed) needs every form.
enum class FormSearch { kFirst, kAll };

// Finds the item's forms. Cost: one listxattr, one getxattr per form read,
// and a look for "._NAME" (one open) when a read found no attribute form, or
// always for kAll. Any damaged form: ioErr, and nothing is to be written.
[[nodiscard]] OSErr LoadFinderInfo(const ItemHandle& item, FormSearch search, FinderInfoState* state);
// Completes a kFirst load into what a kAll load gives, from where it
// stopped, with the listing it made: a getxattr per further listed form and
// the look for "._NAME" if it was not made yet. On failure `state` is left
// as it was.
[[nodiscard]] OSErr CompleteFinderInfo(const ItemHandle& item, FinderInfoState* state);

// The forms a write would change: those found by a kAll load, else the
// default form of the item's folder tree.
std::vector<FinderInfoForm> FormsToWrite(const ItemHandle& item, const FinderInfoState& state);

// Writes `bytes` into every form of `state` (loaded with kAll): "._NAME"
// first (replaced whole, atomically), then each attribute (one setxattr
// each). All zeros leaves each form as its owner keeps an item without
// Finder information: "user.com.apple.FinderInfo" is removed, an AfpInfo
// record or "._NAME" that holds nothing else is removed, every other blob
// keeps its other bytes with zeros written in. `dates` go into a new
// netatalk blob. The first failure is returned; forms written before it
// keep the new bytes.
[[nodiscard]] OSErr StoreFinderInfo(const ItemHandle& item, const FinderInfoState& state,
                                    const FinderInfoBytes& bytes, const ItemDates& dates);

// Whether the file system of the item keeps the attribute of `form` (one
// may list no attributes without keeping any): noErr, or
// errFSOperationNotSupported, or the error of asking. One getxattr.
[[nodiscard]] OSErr CheckAttributeSupport(const ItemHandle& item, FinderInfoForm form);

// A label's colour, each component 0 to 65535; `given` false: none given.
struct LabelRGB {
  UInt16 red = 0;
  UInt16 green = 0;
  UInt16 blue = 0;
  bool given = false;
};

// ---------------------------------------------------------------------------
// The store's policy: what a write does beyond the 32 bytes. Plain data,
// handed down once by the program (its main builds it from the preferences:
// prefs::FinderInfoPolicyFromPreferences), so that what a label write does
// never depends on which libraries a program happens to link.
//
// When nobody sets it, the default below holds: no tag list is made on an
// item that has none (a list that is there is still kept in step with the
// label), tags are named with the system's label names ("Gray" ... "Orange",
// as macOS names them), and an item without Finder information gets
// "finderinfo" wherever it is.
struct FinderInfoPolicy {
  // Make the macOS tag list / user.xdg.tags on an item that has none when a
  // label 1 to 7 is written.
  bool macTags = false;
  bool xdgTags = false;
  // The names of labels 1 to 7 for tags, UTF-8 (index 0 is unused). An
  // empty name stands for the system's name of that label.
  std::array<std::string, 8> labelNames;
  // Absolute folder paths and the form an item without Finder information
  // gets inside that folder's tree; the deepest folder holding the item
  // wins. A path that is not absolute is left out; trailing slashes do not
  // count.
  std::vector<std::pair<std::string, FinderInfoForm>> defaultForms;
  // Keep the GVfs metadata that file managers show (Thunar's highlight,
  // emblems) in step with each label written (LabelMetadata.h), when a GVfs
  // metadata service is reachable.
  bool labelMetadata = false;
  // The colours of labels 1 to 7 for those highlights (index 0 is unused).
  // A colour not `given` is the system's.
  std::array<LabelRGB, 8> labelColors{};
};

// Replaces the process's policy, label names included. Thread-safe; a write
// under way keeps the policy it started with.
void SetFinderInfoPolicy(FinderInfoPolicy policy);
// Replaces the label names only (the label database hands down the names of
// its table this way, before each label write it makes).
void SetLabelTagNames(const std::array<std::string, 8>& names);
// Replaces the label colours only (the label database hands down its
// table's the same way).
void SetLabelColors(const std::array<LabelRGB, 8>& colors);
// The policy in force (the default when nobody has set one), shared: a
// later Set call makes a new one and leaves this one as it is.
std::shared_ptr<const FinderInfoPolicy> CurrentFinderInfoPolicy();

// The default form for an item at the absolute path `path` that has none:
// the policy's form for the deepest folder tree holding it, else
// "finderinfo".
FinderInfoForm DefaultFinderInfoForm(const std::string& path);

// Brings an item's tag lists in step with its label after a write of its
// Finder information (LabelTags.h). `present` holds the kLabelTag... bits of
// the lists the write's listing saw. Its failure never undoes the label.
void WriteLabelTags(const ItemHandle& item, UInt32 present, int label);

}  // namespace macplatform::files
