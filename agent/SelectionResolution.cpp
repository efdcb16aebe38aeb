// SelectionResolution.cpp — the Finder selection as an array of FSRefs.
//
// Each list item is an object specifier; the Finder turns it into an alias
// record, which is resolved here. A descriptor that is not a list is taken
// as one item and converted directly.
#include <cstdlib>
#include <cstring>

#include "agent/SelectionResolutionInternal.h"
#include "agent/TWHelper.h"
#include "finderkit/MoreFinderEvents.h"

void* (*gGetFSObjectsRealloc)(void* block, size_t size) = realloc;
OSErr (*gGetFSObjectsGetAlias)(const AEDesc* item, AliasHandle* alias, AEIdleUPP idleProc) = MoreFEGetObjectAsAlias;
void (*gGetFSObjectsDisposeHandle)(Handle handle) = DisposeHandle;

namespace {

// Appends one FSRef, growing the block by exactly one element. When the block
// cannot grow, the item is dropped and the array and count stay as they were.
void AppendFSRef(FSRef** refs, UInt32* count, const FSRef* ref) {
  FSRef* grown = static_cast<FSRef*>(gGetFSObjectsRealloc(*refs, (*count + 1) * sizeof(FSRef)));
  if (grown == NULL) return;
  *refs = grown;
  memcpy(&grown[*count], ref, sizeof(FSRef));
  *count += 1;
}

}  // namespace

FSRef* GetFSObjects(const AEDesc* selection, UInt32* count) {
  FSRef* refs = NULL;
  *count = 0;
  if (selection == NULL) return NULL;

  if (selection->descriptorType == typeAEList) {
    long n = 0;
    if (AECountItems(selection, &n) == noErr) {
      for (long k = n; k >= 1; --k) {
        AEKeyword keyword = 0;
        AEDesc item = {typeNull, NULL};
        if (AEGetNthDesc(selection, k, typeWildCard, &keyword, &item) != noErr) break;

        AliasHandle alias = NULL;
        if (gGetFSObjectsGetAlias(&item, &alias, SelectionIdleProc) == noErr && alias != NULL) {
          FSRef ref;
          Boolean changed = false;
          if (FSResolveAlias(NULL, alias, &ref, &changed) == noErr) AppendFSRef(&refs, count, &ref);
        }
        // The request may fail after it made the handle: whatever its result,
        // a handle it handed out is ours to free.
        if (alias != NULL) gGetFSObjectsDisposeHandle(reinterpret_cast<Handle>(alias));
        AEDisposeDesc(&item);
      }
    }
  } else {
    // Only data of exactly one FSRef is one: shorter data would leave part of
    // the record unset, longer data is not a single item.
    AEDesc converted = {typeNull, NULL};
    if (AECoerceDesc(selection, typeFSRef, &converted) == noErr &&
        AEGetDescDataSize(&converted) == static_cast<Size>(sizeof(FSRef))) {
      FSRef ref;
      if (AEGetDescData(&converted, &ref, sizeof(FSRef)) == noErr) AppendFSRef(&refs, count, &ref);
    }
    AEDisposeDesc(&converted);
  }

  if (*count == 0) {
    free(refs);
    return NULL;
  }
  return refs;
}

UInt32 ForEachSelectedItem(void (*proc)(const FSRef* ref, void* refCon), void* refCon) {
  UInt32 count = 0;
  AEDescList selection = {typeNull, NULL};
  if (MoreFEGetSelection(SelectionIdleProc, &selection) == noErr) {
    FSRef* refs = GetFSObjects(&selection, &count);
    for (UInt32 i = 0; i < count; ++i) proc(&refs[i], refCon);
    free(refs);
  }
  AEDisposeDesc(&selection);
  return count;
}
