// MoreFinderOperations.h — requests that make the Finder act on items:
// duplicate and move into a folder, make an alias file, move an item to the
// Trash, empty the Trash,
// open an item or its information window, move a volume's icon, change a
// folder's view, show or hide a process.
//
// Addressing, results and ownership as in MoreFinderEvents.h. Duplicate,
// move and moving to the Trash always wait for the reply (they need an idle
// procedure) and hand the Finder's reference to the new item to the caller
// (AEDisposeDesc); on a
// handler error the caller's descriptor is left untouched. The others wait
// only when given an idle procedure (MoreFEEmptyTrash always), and hand out
// nothing. A replacing flag is any nonzero value.
#pragma once

#include "platform/appleevents/AppleEvents.h"
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/files/Files.h"
#include "platform/finderterms/FinderTerms.h"
#include "platform/processes/Processes.h"

// The codes of these requests, under finderkit's names; the values are the
// Finder's terms (platform/finderterms).
enum {
  kMoreFEEmptyTrashEvent = macplatform::finderterms::kFinderEmptyTrashEvent,
  kMoreFEMoveToTrashEvent = macplatform::finderterms::kFinderTrashEvent,
  kMoreFETrashProperty = macplatform::finderterms::kTrashProperty,
  kMoreFEInfoWindowProperty = macplatform::finderterms::kInfoWindowProperty,
  kMoreFEPositionProperty = macplatform::finderterms::kPositionProperty,
  kMoreFEViewProperty = macplatform::finderterms::kViewProperty,
  kMoreFEOldViewEvent = macplatform::finderterms::kOldViewEvent,
  kMoreFEOldFinderEvents = macplatform::finderterms::kOldFinderSuite,
  kMoreFEMiscellaneousKey = macplatform::finderterms::kMiscellaneousKey,
  kMoreFEProcessVisibleProperty = macplatform::finderterms::kProcessVisibleProperty,
  kMoreFEProcessClass = macplatform::finderterms::kProcessClass,
  kMoreFEAliasTarget = macplatform::finderterms::kAliasTargetKey,
};

// 'core'/'clon' ('move') by signature: '----' the source's alias, 'insh' the
// folder's alias, 'alrp' 'true' or 'fals'. `*newItem` receives the reply's
// direct object in whatever type the Finder gave it.
OSErr MoreFEDuplicate(const FSSpec* source, const FSSpec* destFolder, Boolean replacing, AEDesc* newItem,
                      AEIdleUPP idleProc);
OSErr MoreFEMove(const FSSpec* source, const FSSpec* destFolder, Boolean replacing, AEDesc* newItem,
                 AEIdleUPP idleProc);
OSErr MoreFEMoveFSRef(const FSRef* source, const FSRef* destFolder, Boolean replacing, AEDesc* newItem,
                      AEIdleUPP idleProc);

// 'core'/'crel' of an alias file ('kocl' 'alis') to `target` ('to  ') in
// `folder` ('insh') called `name` ('prdt' {'pnam': 'TEXT'}).
OSErr MoreFECreateAliasFile(const FSSpec* target, const FSSpec* folder, ConstStr255Param name,
                            AEIdleUPP idleProc);

// 'core'/'delo' by signature: '----' the item's alias. The Finder moves it
// into the Trash (its volume's own when it is on another volume), with the
// information file that lets the desktop put it back. `*trashedItem`
// receives the reply's direct object: the item as it is in the Trash.
OSErr MoreFEMoveToTrash(const FSRef* item, AEDesc* trashedItem, AEIdleUPP idleProc);

// 'fndr'/'empt' of property 'trsh' of the application; waits for the reply.
OSErr MoreFEEmptyTrash(AEIdleUPP idleProc);

// 'aevt'/'odoc' of the item, by signature, without waiting.
OSErr MoreFEOpenFile(const FSSpec* item);

// 'aevt'/'odoc' of property 'iwnd' of the item.
OSErr MoreFEOpenInfoWindow(const FSSpec* item, AEIdleUPP idleProc);
OSErr MoreFEOpenInfoWindowCFURL(CFURLRef item, AEIdleUPP idleProc);

// 'core'/'setd' of property 'posn' of the volume to (h, v); no reply.
OSErr MoreFEMoveDiskIcon(const FSSpec* volume, Point position);

// The folder's view: errAEEventNotHandled when the Finder takes no Apple
// events; 'core'/'setd' of 'pvew' when it knows object specifiers, else the
// older 'FNDR'/'view' with 'fmsc'.
OSErr MoreFEChangeFolderView(const FSSpec* folder, SInt32 view, AEIdleUPP idleProc);
OSErr MoreFEChangeFolderViewNewSuite(const FSSpec* folder, SInt32 view, AEIdleUPP idleProc);
OSErr MoreFEChangeFolderViewOldSuite(const FSSpec* folder, SInt32 view, AEIdleUPP idleProc);

// 'core'/'setd' of property 'pvis' of the process (the application itself
// for the Finder, else the process named so), 'data' the flag as 'bool';
// no reply. NULL: the calling process.
OSErr MoreFESetProcessVisibility(const ProcessSerialNumber* process, Boolean visible);
