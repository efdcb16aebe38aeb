// SelectionResolutionInternal.h — the calls GetFSObjects makes through
// pointers, so that tests can replace them: the allocator it grows its array
// with (realloc in the program; tests make growth fail), the Finder's alias
// request and the disposal of the alias handle (tests make the request fail
// after it made a handle, and watch the handle being freed).
#pragma once

#include <cstddef>

#include "platform/appleevents/AppleEvents.h"
#include "platform/files/Files.h"

extern void* (*gGetFSObjectsRealloc)(void* block, size_t size);
extern OSErr (*gGetFSObjectsGetAlias)(const AEDesc* item, AliasHandle* alias, AEIdleUPP idleProc);
extern void (*gGetFSObjectsDisposeHandle)(Handle handle);
