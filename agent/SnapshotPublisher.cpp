// SnapshotPublisher.cpp — once a second, while the Finder is in front, which
// labels the selection holds and whether any selected item is writable, in
// the named scrap "com.tolvane.tintwell".
#include <cstdlib>
#include <cstring>

#include "agent/TWHelper.h"
#include "finderkit/MoreFinderEvents.h"
#include "labeldb/LabelDB.h"
#include "platform/scrap/Scrap.h"

namespace {

const ScrapFlavorType kSnapshotFlavor = 'xyu!';
const EventTimerInterval kTickInterval = 1.0;

CFStringRef SnapshotScrapName() { return CFSTR("com.tolvane.tintwell"); }

// Adds one item's label and writability to the SelectionSnapshot `refCon`.
void AddItemToSnapshot(const FSRef* ref, void* refCon) {
  SelectionSnapshot* record = static_cast<SelectionSnapshot*>(refCon);
  // A label outside 0 to 7 cannot come from three bits; were it to, it
  // counts as unreadable (0) rather than index past the record.
  SInt16 label = TWdb_GetLabel(ref);
  if (label < 0 || label > 7) label = 0;
  record->labelPresent[label] = 1;
  // Probed for every item, also once one was found writable.
  if (HavePermissionsForFSRef(ref)) record->writable = 1;
}

}  // namespace

void EventTimer(EventLoopTimerRef timer, void* userData) {
  (void)userData;
  ProcessSerialNumber front;
  if (GetFrontProcess(&front) == noErr) {
    Boolean same = false;
    if (SameProcess(&gFinderPSN, &front, &same) == noErr && same) (void)write_selection();
  }
  // The timer fires once; re-arming it here, after the tick's work, is what
  // keeps ticks from nesting while the Finder requests run the event loop.
  (void)SetEventLoopTimerNextFireTime(timer, kTickInterval);
}

OSStatus write_selection(void) {
  SelectionSnapshot record;
  memset(&record, 0, sizeof(record));
  TWdb_Initialize();
  (void)ForEachSelectedItem(AddItemToSnapshot, &record);

  // Every resolved item sets one label flag, so all eight are zero exactly
  // when nothing resolved: then the scrap is only cleared.
  static const UInt32 kNoLabels[8] = {0};
  ScrapRef scrap = NULL;
  OSStatus err = GetScrapByName(SnapshotScrapName(), kScrapClearNamedScrap, &scrap);
  if (err != noErr || memcmp(record.labelPresent, kNoLabels, sizeof(kNoLabels)) == 0) return err;
  return PutScrapFlavor(scrap, kSnapshotFlavor, kScrapFlavorMaskNone, sizeof(record), &record);
}

Boolean HavePermissionsForFSRef(const FSRef* ref) {
  // Asked without writing: writing back what was just read would undo a
  // label that another process (a `twhelper N` run) wrote in between. The
  // question reads every form of the item's Finder information, so an item
  // whose information cannot be read (gone, damaged, unreadable) is not
  // writable: a read of its own first would only repeat that work.
  return FSCanSetCatalogInfo(ref, kFSCatInfoFinderInfo) == noErr;
}
