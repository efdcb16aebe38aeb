// Resources.h — the Resource Manager.
//
// Sections:
//   1. Types, attributes and permissions.
//   2. Opening, creating and closing resource files; the chain.
//   3. Reading resources.
//   4. Changing resources and writing them back.
//
// A resource file is the classic format, byte for byte: header, resource
// data, resource map (type list, reference lists, name list). On Linux an
// item's resource fork is the extended attribute
// "user.com.apple.ResourceFork", or the AppleDouble file "._NAME" beside the
// item; a file whose data fork is a resource file opens too. See
// docs/platform.md, "Resource Manager", for where a new fork goes.
//
// Open files form a chain: the file opened last is on top and becomes the
// current file. The Get1 calls look in the current file only. Every call
// sets the code that ResError returns. A resource's handle is a Memory
// Manager handle owned by the Resource Manager until ReleaseResource,
// DetachResource, RemoveResource or CloseResFile: DetachResource and
// RemoveResource hand it to the caller (who disposes of it), the other two
// dispose of it. The state is process-wide and, as on the Mac, for one
// thread. No function here throws or prints.
#pragma once

#include "platform/core/MacTypes.h"
#include "platform/files/Files.h"
#include "platform/memory/MacMemory.h"

// ---------------------------------------------------------------------------
// 1. Types, attributes and permissions.

typedef SInt16 ResID;
typedef SInt16 ResAttributes;
typedef SInt16 ResFileAttributes;
typedef SInt16 ResourceCount;
typedef SInt16 ResourceIndex;
typedef SInt16 ResFileRefNum;
typedef SInt16 ScriptCode;

// Attributes of one resource (GetResAttrs, SetResAttrs).
enum {
  resSysHeap = 64,
  resPurgeable = 32,
  resLocked = 16,
  resProtected = 8,  // may not be changed, renumbered or removed
  resPreload = 4,
  resChanged = 2,    // changed since the file was read; written by UpdateResFile
};

// Attributes of a resource file's map.
enum {
  mapReadOnly = 128,  // never written back
  mapCompact = 64,
  mapChanged = 32,
};

// Permissions for opening a resource file.
enum {
  fsCurPerm = 0,  // read and write when the item allows it, else read only
  fsRdPerm = 1,
  fsWrPerm = 2,
  fsRdWrPerm = 3,
  fsRdWrShPerm = 4,
};

enum { smSystemScript = -1 };

// ---------------------------------------------------------------------------
// 2. Opening, creating and closing resource files; the chain.

// Opens the resource fork of the item `ref` names (or its data fork when it
// has no resource fork and its data fork is a resource file), puts it on top
// of the chain and makes it the current file. Returns its reference number,
// or -1 with ResError set: fnfErr and the File Manager's codes for the item,
// eofErr (-39) when it has no resource fork, mapReadErr (-199) when the fork
// is malformed. A file already open is not opened twice: its reference
// number is returned and the current file stays as it was.
ResFileRefNum FSOpenResFile(const FSRef* ref, SInt8 permission);
ResFileRefNum FSpOpenResFile(const FSSpec* spec, SInt8 permission);

// Creates the file `name` (UTF-16) in the folder `parentRef` with an empty
// resource fork (dupFNErr when an item of that name exists). `whichInfo` may
// ask for kFSCatInfoFinderInfo from `catalogInfo`. `newRef` and `newSpec`
// may be NULL. The file is not opened. ResError gives the result too.
OSErr FSCreateResFile(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                      FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                      FSSpec* newSpec);
// Gives the item `spec` names an empty resource fork, creating the file with
// `fileType` and `creator` when it does not exist. An item that already has
// a resource fork is left alone: ResError gives dupFNErr.
void FSpCreateResFile(const FSSpec* spec, OSType creator, OSType fileType, ScriptCode scriptTag);

// Not a Mac call. Takes away the resource fork of the item `ref` names when
// the fork holds no resource (as FSpCreateResFile makes one), so that a
// caller whose later steps failed leaves the item as it found it: the
// attribute is removed; in "._NAME" the fork's entry is emptied, and a
// "._NAME" left holding nothing is removed. noErr when the item has no
// fork; fBsyErr when the fork is open; paramErr when it holds resources or
// is the data fork. ResError gives the result too.
OSErr RemoveEmptyResFork(const FSRef* ref);

// Not a Mac call. Takes away the resource fork of the item `ref` names,
// whatever it holds, from every place a fork is kept beside an item: the
// attribute "user.com.apple.ResourceFork", its entry in "._NAME" (the file
// goes when nothing else is left in it), and the attributes in which
// servers for Macs keep one (netatalk's "user.org.netatalk.ResourceFork",
// Samba's stream "user.DosStream.AFP_Resource:$DATA"). A data fork that is
// a resource file is the item itself and is left. noErr when there was no
// fork; fBsyErr when the fork is open; mapReadErr for a "._NAME" that is no
// AppleDouble file. ResError gives the result too.
OSErr RemoveResFork(const FSRef* ref);

// Writes the file's changes (UpdateResFile), disposes of every resource
// handle of it and takes it off the chain. When it was the current file, the
// file below it becomes current. An unknown reference number: resFNotFound.
void CloseResFile(ResFileRefNum refNum);

// The current resource file; 0 (the empty system file) when none is open.
ResFileRefNum CurResFile(void);
// Makes an open file current (0: the system file). resFNotFound otherwise.
void UseResFile(ResFileRefNum refNum);
// The file a resource handle belongs to, or -1 (resNotFound).
ResFileRefNum HomeResFile(Handle theResource);

// The result of the last Resource Manager call.
OSErr ResError(void);

// ---------------------------------------------------------------------------
// 3. Reading resources.
//
// A resource is read into a handle the first time it is asked for; asking
// again gives the same handle until it is released. NULL with ResError
// resNotFound (-192) when there is none; memFullErr when it cannot be read.

// In the current file only.
Handle Get1Resource(ResType theType, ResID theID);
Handle Get1NamedResource(ResType theType, ConstStr255Param name);  // exact bytes
ResourceCount Count1Resources(ResType theType);
// `index` from 1 to Count1Resources, in the file's order.
Handle Get1IndResource(ResType theType, ResourceIndex index);
ResourceCount Count1Types(void);
// `index` from 1 to Count1Types; 0 in `theType` when out of range.
void Get1IndType(ResType* theType, ResourceIndex index);

// The current file, then every file below it in the chain.
Handle GetResource(ResType theType, ResID theID);

// ID, type and name of a resource; each output may be NULL.
void GetResInfo(Handle theResource, ResID* theID, ResType* theType, Str255 name);
ResAttributes GetResAttrs(Handle theResource);
// The size of the resource's data in its file as last written (for a
// resource added since, its handle's size), or -1 (resNotFound).
long GetResourceSizeOnDisk(Handle theResource);

// Disposes of the handle; the resource stays in the file. The changes of a
// changed resource are kept and written by the next UpdateResFile.
void ReleaseResource(Handle theResource);
// The handle becomes the caller's; the resource stays in the file as it is
// there. A changed resource cannot be detached: resAttrErr (-198).
void DetachResource(Handle theResource);

// ---------------------------------------------------------------------------
// 4. Changing resources and writing them back.
//
// Changes live in memory until UpdateResFile or CloseResFile writes the
// file, whole and atomically. A file opened read-only, or with mapReadOnly,
// refuses changes: addResFailed, rmvResFailed, or wrPermErr.

// Adds `theData` (a handle that is no resource yet) to the current file as a
// new resource; the handle becomes the resource's. addResFailed (-194) when
// the handle is NULL or already a resource, the file already has this type
// and ID, or the file is read-only.
void AddResource(Handle theData, ResType theType, ResID theID, ConstStr255Param name);
// Marks the resource changed, so that UpdateResFile writes its handle's
// bytes. resNotFound for a handle that is no resource, resAttrErr when it is
// protected, wrPermErr when its file is read-only.
void ChangedResource(Handle theResource);
// Takes the resource out of its file's map; the handle becomes the caller's.
// rmvResFailed (-196) when it is no resource, is protected, or the file is
// read-only.
void RemoveResource(Handle theResource);
// Renumbers or renames a resource (`name` NULL keeps the name). resAttrErr
// when it is protected; addResFailed when the ID is taken.
void SetResInfo(Handle theResource, ResID theID, ConstStr255Param name);
// Sets the attributes kept in the file (resChanged is not stored).
void SetResAttrs(Handle theResource, ResAttributes attrs);
ResFileAttributes GetResFileAttrs(ResFileRefNum refNum);
void SetResFileAttrs(ResFileRefNum refNum, ResFileAttributes attrs);

// Writes the file back if anything changed: the new bytes whole, then put
// in place. Nothing changed, or a map marked mapReadOnly: nothing is
// written.
void UpdateResFile(ResFileRefNum refNum);
