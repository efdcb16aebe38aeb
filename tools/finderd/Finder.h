// Finder.h — the parts of finderd, the stand-in Finder, as its files see each
// other.
//
// finderd is an application that owns a selection and answers Apple events
// the way the system relies on the Finder to. Its files:
//   Main.cpp        the program: one instance per session, identity, front
//   Handlers.cpp    the table of event handlers, one row per request kind
//   Items.cpp       items of the file system and the Finder's names for them
//   Accessors.cpp   object accessors: object specifiers to tokens
//   Properties.cpp  the table of properties, with their getters and setters
//   Selection.cpp   the selection and the property 'sele'
//   Desktop.cpp     the desktop folder, the property 'desk', folder contents
//   GetData.cpp     'core'/'getd'
//   SetData.cpp     'core'/'setd'
//   Update.cpp      'fndr'/'fupd' and its log, the private 'MPfd' requests
//   Quit.cpp        'aevt'/'quit'
//   SendBack.cpp    the private 'MPfd'/'back': an event sent to the asker
//   Duplicate.cpp   'core'/'clon' and 'core'/'move'
//   AliasFile.cpp   'core'/'crel' of an alias file
//   Trash.cpp       the property 'trsh', 'core'/'delo' and 'fndr'/'empt'
//   Open.cpp        'aevt'/'odoc' of items or an information window
//   ItemSettings.cpp the properties 'pvew' and 'posn', 'FNDR'/'view'
//   Processes.cpp   processes as elements 'prcs', their property 'pvis'
//   Kind.cpp        the property 'kind' of items; a missing owner
//   Comment.cpp     the property 'comt' of items; text values
//   ViewPreferences.cpp the properties 'vfnt' and 'vfsz' of 'pvwp'
//   IconImage.cpp   the property 'iimg' of items
//
// Every function returns a result code; nothing here throws across a
// handler. Descriptors a function fills belong to its caller.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/appleevents/AppleEvents.h"
#include "platform/appleevents/ScopedDesc.h"
#include "platform/files/Files.h"

namespace finderd {

// ---------------------------------------------------------------------------
// Items (Items.cpp).

// A file or folder, named by its absolute POSIX path. When it was found in
// this process, `ref` is its FSRef, which records its identity (device,
// inode, birth time): every use of it answers fnfErr once the path leads to
// another item, so a selected item cannot be swapped for another between
// select and use.
struct FinderItem {
  std::string path;
  bool isFolder = false;
  bool hasRef = false;
  FSRef ref{};
  // A symbolic link whose target is missing (or a loop), named by its own
  // path: it has a kind and an information window, but no FSRef (the File
  // Manager follows a final link) and no verb acts on it.
  bool danglingLink = false;
};

// The item at `path`, which must exist (a final symbolic link is followed);
// the path is made absolute and canonical. fnfErr when there is none.
[[nodiscard]] OSErr ItemAtPath(const std::string& path, FinderItem* item);
// The symbolic link at `path` when its target is missing (or it leads round
// in a loop): its folder is made absolute and canonical, the link itself is
// not followed. fnfErr when `path` is no such link.
[[nodiscard]] OSErr DanglingLinkAtPath(const std::string& path, FinderItem* item);
[[nodiscard]] OSErr ItemFromFSRef(const FSRef& ref, FinderItem* item);

// One check of an item per request: the lookup of a selected item by its
// path checks it (FSGetCatalogInfo) and notes it here; an alias of that
// item made later in the same request is made from that check instead of a
// second one. Dispatch starts every request, which forgets the note.
void StartRequest();
void NoteItemChecked(const FSRef& ref, bool isFolder);
[[nodiscard]] bool ItemCheckedInThisRequest(const FSRef& ref, bool* isFolder);

// The Finder's object specifier of an item:
//   obj {want: type(file) or type(cfol), from: null(), form: name,
//        seld: the item's HFS path as 'utxt', a folder's ending in a colon}
// Made from the stored path alone, so it works for an item that is gone.
[[nodiscard]] OSErr MakeItemSpecifier(const FinderItem& item, AEDesc* specifier);
// A list of the specifiers of `items`, in order.
[[nodiscard]] OSErr MakeSpecifierList(const std::vector<FinderItem>& items, AEDesc* list);
// The item as a reply value: its specifier when `requestedType` is
// typeWildCard or 'obj ', its alias record for 'alis', else the alias coerced
// to that type. fnfErr when the item no longer exists, or when it has a ref
// and its path now leads to another item.
[[nodiscard]] OSErr ItemValue(const FinderItem& item, DescType requestedType, AEDesc* value);

// Appends the items a descriptor names: an alias, 'fsrf', 'furl', 'fss ',
// an object specifier this Finder resolves, or a list of those (one level).
// errAEWrongDataType for anything else; the first failure stops.
[[nodiscard]] OSErr AppendItemsOfDesc(const AEDesc* desc, std::vector<FinderItem>* items);
// The same items handed one at a time to `take` (which may move from its
// argument), so that a caller keeping many need not hold them twice; a
// failure of `take` stops the walk and is returned.
using ItemTaker = std::function<OSErr(FinderItem& item)>;
[[nodiscard]] OSErr TakeItemsOfDesc(const AEDesc* desc, const ItemTaker& take);

// Whether an item found for class `wantClass` is of that class: 'file' is a
// file, 'cfol' a folder, 'cobj' (item) either.
bool ItemIsOfClass(const FinderItem& item, DescType wantClass);

// ---------------------------------------------------------------------------
// Tokens and object accessors (Accessors.cpp).

enum : DescType {
  kItemToken = 'FTit',      // one item: flags (1: folder, 2: FSRef follows), its FSRef, its path
  kPropertyToken = 'FTpr',  // a property: its code + the owner item, if any
  kProcessToken = 'FTps',   // one process: its serial number (UInt32)
};

[[nodiscard]] OSErr InstallObjectAccessors();

[[nodiscard]] OSErr MakeItemToken(const FinderItem& item, AEDesc* token);
[[nodiscard]] OSErr ItemFromToken(const AEDesc* token, FinderItem* item);

// A property of the application (no owner) or of an item.
struct PropertyRef {
  DescType code = 0;
  bool hasOwner = false;
  FinderItem owner;
  // A property of a process: the process's serial number (hasOwner is
  // false, so the row is found as one of the application's). 0: the
  // application itself, the Finder.
  UInt32 process = 0;
};
[[nodiscard]] OSErr MakePropertyToken(DescType code, const FinderItem* owner, AEDesc* token);
[[nodiscard]] OSErr MakeProcessPropertyToken(DescType code, UInt32 process, AEDesc* token);
[[nodiscard]] OSErr PropertyFromToken(const AEDesc* token, PropertyRef* property);

// The items a token stands for: an item token, a list of them, or a
// property whose value is items (the selection, the desktop folder).
[[nodiscard]] OSErr AppendItemsOfToken(const AEDesc* token, std::vector<FinderItem>* items);

// ---------------------------------------------------------------------------
// Properties (Properties.cpp). One row per property; a later property is one
// more row and its functions in their own file.

struct Property {
  DescType code;
  bool ofItem;  // a property of an item, else of the application
  // The reply value for 'getd' with the requested type (typeWildCard when
  // none was asked for).
  OSErr (*get)(const PropertyRef& property, DescType requestedType, AEDesc* value);
  // 'setd' with the event's 'data'; NULL for a read-only property.
  OSErr (*set)(const PropertyRef& property, const AEDesc* data);
  // The items that the property's value is, when it is items; may be NULL.
  OSErr (*items)(const PropertyRef& property, std::vector<FinderItem>* items);
  // Also a property of a process element ('prcs'), not only of the Finder.
  bool ofProcess = false;
};

const Property* FindProperty(DescType code, bool ofItem);

// ---------------------------------------------------------------------------
// The selection (Selection.cpp).

[[nodiscard]] OSErr GetSelectionProperty(const PropertyRef& property, DescType requestedType, AEDesc* value);
[[nodiscard]] OSErr SetSelectionProperty(const PropertyRef& property, const AEDesc* data);
[[nodiscard]] OSErr SelectionItems(const PropertyRef& property, std::vector<FinderItem>* items);
// Fills `item` with the selected item whose path is `path`; false when none
// is. A request that names a selected item by its path means that very item,
// as it was selected.
bool SelectedItemAtPath(const std::string& path, FinderItem* item);

// ---------------------------------------------------------------------------
// The desktop and folder contents (Desktop.cpp).

// $XDG_DESKTOP_DIR when it is an absolute path, else $HOME/Desktop (the
// password database's home when HOME is unset). fnfErr when it is missing.
[[nodiscard]] OSErr DesktopFolder(FinderItem* folder);
[[nodiscard]] OSErr GetDesktopProperty(const PropertyRef& property, DescType requestedType, AEDesc* value);
[[nodiscard]] OSErr DesktopItems(const PropertyRef& property, std::vector<FinderItem>* items);

// The visible items of a folder (names not starting with '.'), of class
// `wantClass` ('cobj', 'file' or 'cfol'), sorted by name byte by byte.
// Dangling symbolic links are left out.
[[nodiscard]] OSErr FolderContents(const FinderItem& folder, DescType wantClass, std::vector<FinderItem>* items);

// ---------------------------------------------------------------------------
// Event handlers (Handlers.cpp and one file each).

[[nodiscard]] OSErr InstallFinderHandlers();

[[nodiscard]] OSErr HandleGetData(const AppleEvent* event, AppleEvent* reply, SInt32 refcon);
[[nodiscard]] OSErr HandleSetData(const AppleEvent* event, AppleEvent* reply, SInt32 refcon);
[[nodiscard]] OSErr HandleUpdateItem(const AppleEvent* event, AppleEvent* reply, SInt32 refcon);
[[nodiscard]] OSErr HandleListUpdates(const AppleEvent* event, AppleEvent* reply, SInt32 refcon);
[[nodiscard]] OSErr HandleClearUpdates(const AppleEvent* event, AppleEvent* reply, SInt32 refcon);
[[nodiscard]] OSErr HandleQuit(const AppleEvent* event, AppleEvent* reply, SInt32 refcon);
[[nodiscard]] OSErr HandleSendBack(const AppleEvent* event, AppleEvent* reply, SInt32 refcon);
[[nodiscard]] OSErr HandleClone(const AppleEvent* event, AppleEvent* reply, SInt32 refcon);
[[nodiscard]] OSErr HandleMove(const AppleEvent* event, AppleEvent* reply, SInt32 refcon);
[[nodiscard]] OSErr HandleCreateElement(const AppleEvent* event, AppleEvent* reply, SInt32 refcon);
[[nodiscard]] OSErr HandleEmptyTrash(const AppleEvent* event, AppleEvent* reply, SInt32 refcon);
[[nodiscard]] OSErr HandleTrashItems(const AppleEvent* event, AppleEvent* reply, SInt32 refcon);
[[nodiscard]] OSErr HandleOpenDocuments(const AppleEvent* event, AppleEvent* reply, SInt32 refcon);
[[nodiscard]] OSErr HandleListWindows(const AppleEvent* event, AppleEvent* reply, SInt32 refcon);
[[nodiscard]] OSErr HandleOldView(const AppleEvent* event, AppleEvent* reply, SInt32 refcon);

// ---------------------------------------------------------------------------
// Properties of the requests above (Trash.cpp, ItemSettings.cpp).

[[nodiscard]] OSErr GetTrashProperty(const PropertyRef& property, DescType requestedType, AEDesc* value);
// Moves `items` into the Trash, each with its information file
// (platform/files/Trash.h); `trashed` receives them as they are there. The
// first that fails ends it, with the words for the reply in `problem`.
[[nodiscard]] OSErr TrashItems(const std::vector<FinderItem>& items, std::vector<FinderItem>* trashed, std::string* problem);
[[nodiscard]] OSErr GetViewProperty(const PropertyRef& property, DescType requestedType, AEDesc* value);
[[nodiscard]] OSErr SetViewProperty(const PropertyRef& property, const AEDesc* data);
[[nodiscard]] OSErr GetPositionProperty(const PropertyRef& property, DescType requestedType, AEDesc* value);
[[nodiscard]] OSErr SetPositionProperty(const PropertyRef& property, const AEDesc* data);

// ---------------------------------------------------------------------------
// Processes (Processes.cpp).

[[nodiscard]] OSErr InstallProcessAccessors();
[[nodiscard]] OSErr GetProcessVisibleProperty(const PropertyRef& property, DescType requestedType, AEDesc* value);
[[nodiscard]] OSErr SetProcessVisibleProperty(const PropertyRef& property, const AEDesc* data);
// Item properties from what the desktop knows (Kind.cpp, Comment.cpp,
// ViewPreferences.cpp, IconImage.cpp).

constexpr SInt16 kDefaultViewFont = 3;  // Geneva
constexpr SInt16 kDefaultViewFontSize = 12;

// Whether `code` is a property held in the application property `outer`
// ('vfnt' and 'vfsz' of 'pvwp').
bool IsViewPreference(DescType outer, DescType code);
// The result of a 'getd' or 'setd' whose direct object could not be
// resolved: a property of an item that is gone ('kind', 'comt', 'iimg') is
// errAENoSuchObject; anything else keeps `err`.
[[nodiscard]] OSErr ResolveError(const AEDesc* object, OSErr err);

// UTF-8 text as a reply value: 'utxt', or coerced to `requestedType` when
// one was asked for.
[[nodiscard]] OSErr TextValue(const std::string& utf8, DescType requestedType, AEDesc* value);
[[nodiscard]] OSErr GetKindProperty(const PropertyRef& property, DescType requestedType, AEDesc* value);
[[nodiscard]] OSErr SetKindProperty(const PropertyRef& property, const AEDesc* data);
[[nodiscard]] OSErr GetCommentProperty(const PropertyRef& property, DescType requestedType, AEDesc* value);
[[nodiscard]] OSErr SetCommentProperty(const PropertyRef& property, const AEDesc* data);
[[nodiscard]] OSErr GetViewFontProperty(const PropertyRef& property, DescType requestedType, AEDesc* value);
[[nodiscard]] OSErr GetViewFontSizeProperty(const PropertyRef& property, DescType requestedType, AEDesc* value);
[[nodiscard]] OSErr GetIconImageProperty(const PropertyRef& property, DescType requestedType, AEDesc* value);
[[nodiscard]] OSErr SetIconImageProperty(const PropertyRef& property, const AEDesc* data);

// Whether the sender waits for a reply (the reply record is not null).
inline bool WantsReply(const AppleEvent* reply) {
  return reply != nullptr && reply->descriptorType != typeNull;
}

// Answers `err`, with `words` (when there are any) as the reply's error
// text ('errs', UTF-8), for a failure that its code alone would not explain:
// the item a copy stopped at, a Trash folder refused.
[[nodiscard]] inline OSErr FailWithWords(AppleEvent* reply, OSErr err, const std::string& words) {
  // The code is the answer; words that cannot be added leave it as it is.
  if (err != noErr && !words.empty() && WantsReply(reply))
    (void)AEPutParamPtr(reply, keyErrorString, typeUTF8Text, words.data(), Size(words.size()));
  return err;
}

using macplatform::ae::ScopedDesc;

}  // namespace finderd
