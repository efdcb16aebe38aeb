// Handlers.cpp — the events finderd answers: one row per request kind, each
// handled in a file of its own. Events without a row are answered by the
// Apple Event Manager with errAEEventNotHandled.
//
// Every row is called through Dispatch, the one boundary of a request:
// memory that runs out anywhere in a handler is memFullErr in the reply,
// never an abort of the Finder, and a request that left much memory free in
// the heap gives it back to the system, so that one large request (a fork of
// 40 MiB) does not keep the Finder large after it.
#include <malloc.h>

#include <iterator>
#include <new>

#include "tools/finderd/Finder.h"
#include "tools/finderd/FinderdProtocol.h"

namespace finderd {

namespace {

struct HandlerRow {
  AEEventClass eventClass;
  AEEventID eventID;
  AEEventHandlerProcPtr handler;
};

const HandlerRow kHandlers[] = {
    {kAECoreSuite, kAEGetData, HandleGetData},
    {kAECoreSuite, kAESetData, HandleSetData},
    {kFinderSuite, kFinderUpdateEvent, HandleUpdateItem},
    {kCoreEventClass, kAEQuitApplication, HandleQuit},
    {kFinderdSuite, kFinderdListUpdates, HandleListUpdates},
    {kFinderdSuite, kFinderdClearUpdates, HandleClearUpdates},
    {kFinderdSuite, kFinderdSendBack, HandleSendBack},
    {kAECoreSuite, kAEClone, HandleClone},
    {kAECoreSuite, kAEMove, HandleMove},
    {kAECoreSuite, kAECreateElement, HandleCreateElement},
    {kFinderSuite, kFinderEmptyTrashEvent, HandleEmptyTrash},
    {kFinderTrashSuite, kFinderTrashEvent, HandleTrashItems},
    {kCoreEventClass, kAEOpenDocuments, HandleOpenDocuments},
    {kOldFinderSuite, kOldViewEvent, HandleOldView},
    {kFinderdSuite, kFinderdListWindows, HandleListWindows},
};

// Free heap above this after a request is returned to the system.
constexpr size_t kKeptFreeHeap = 8u << 20;

void GiveBackFreeMemory() {
  const struct mallinfo2 heap = ::mallinfo2();
  if (heap.fordblks > kKeptFreeHeap) (void)::malloc_trim(0);  // returns whether it freed any: either is fine
}

// `row` is the handler's index in kHandlers.
[[nodiscard]] OSErr Dispatch(const AppleEvent* event, AppleEvent* reply, SInt32 row) {
  OSErr err = noErr;
  StartRequest();
  try {
    err = kHandlers[row].handler(event, reply, 0);
  } catch (const std::bad_alloc&) {
    err = memFullErr;
  }
  GiveBackFreeMemory();
  return err;
}

}  // namespace

OSErr InstallFinderHandlers() {
  OSErr err = InstallObjectAccessors();
  for (size_t i = 0; i < std::size(kHandlers) && err == noErr; ++i) {
    err = AEInstallEventHandler(kHandlers[i].eventClass, kHandlers[i].eventID, NewAEEventHandlerUPP(Dispatch),
                                static_cast<SInt32>(i), false);
  }
  return err;
}

}  // namespace finderd
