// MoreFinderIcons.cpp — icon suites to and from the Finder's icon records;
// the Finder capability checks.
#include "finderkit/MoreFinderIcons.h"

#include "aekit/MoreAEDataModel.h"
#include "aekit/MoreAppleEvents.h"
#include "platform/gestalt/Gestalt.h"

const ResType gMoreFEIconTypes[10] = {'ICN#', 'l8mk', 'il32', 'icl8', 'icl4',
                                      'ics#', 's8mk', 'is32', 'ics8', 'ics4'};

SInt32 gMoreFECallsAEProcess = -1;
SInt32 gMoreFEIsOSLCompliant = -1;
SInt32 gMoreFEUsesIconFamily = -1;
IconActionUPP gMoreFEIconActionUPP = nullptr;

namespace {

// The types a suite is made from: the first six of gMoreFEIconTypes.
constexpr int kSuiteTypeCount = 6;

// The shape of every capability check: ask Gestalt while the answer is
// unknown, keep a successful answer, answer false while it is unknown.
Boolean CachedGestaltAnswer(SInt32* cache, OSType selector, SInt32 (*answer)(SInt32 response)) {
  if (*cache == -1) {
    SInt32 response = 0;
    if (Gestalt(selector, &response) == noErr) *cache = answer(response);
  }
  return *cache == 1;
}

}  // namespace

Boolean MoreFECallsAEProcess(void) {
  return CachedGestaltAnswer(&gMoreFECallsAEProcess, gestaltFinderAttr,
                             [](SInt32 r) -> SInt32 { return (r >> gestaltFinderCallsAEProcess) & 1; });
}

Boolean MoreFEIsOSLCompliant(void) {
  return CachedGestaltAnswer(&gMoreFEIsOSLCompliant, gestaltFinderAttr,
                             [](SInt32 r) -> SInt32 { return (r >> gestaltOSLCompliantFinder) & 1; });
}

Boolean MoreFEUsesIconFamily(void) {
  return CachedGestaltAnswer(&gMoreFEUsesIconFamily, gestaltSystemVersion,
                             [](SInt32 r) -> SInt32 { return r != 0x0800; });
}

OSErr MoreFEAddIconToRecord(ResType theType, Handle* theIcon, void* refCon) {
  if (theIcon == nullptr || *theIcon == nullptr) return noErr;
  return AEPutParamPtr(static_cast<AERecord*>(refCon), theType, theType, **theIcon, GetHandleSize(*theIcon));
}

OSErr MoreFECreateIconFamilyRecord(IconSuiteRef iconSuite, IconSelectorValue whichIcons, AEDesc* iconRecord) {
  if (iconSuite == nullptr || iconRecord == nullptr) return paramErr;
  if (gMoreFEIconActionUPP == nullptr) gMoreFEIconActionUPP = NewIconActionUPP(MoreFEAddIconToRecord);

  AERecord work;
  MoreAENullDesc(&work);
  OSErr err = AECreateList(nullptr, 0, true, &work);
  if (err != noErr) return err;
  // The record holds whatever icons could be added; one that could not is
  // left out rather than failing the whole record.
  (void)ForEachIconDo(iconSuite, whichIcons, gMoreFEIconActionUPP, &work);
  if (MoreFEUsesIconFamily()) {
    err = AECoerceDesc(&work, typeIconFamily, iconRecord);
    MoreAEDisposeDesc(&work);
  } else {
    *iconRecord = work;  // handed to the caller
  }
  return err;
}

OSErr MoreFECreateIconSuite(const AEDesc* iconRecord, IconSuiteRef* iconSuite) {
  if (iconRecord == nullptr || iconSuite == nullptr) return paramErr;
  AERecord work;
  MoreAENullDesc(&work);
  const AERecord* record = iconRecord;
  OSErr err = noErr;
  if (MoreFEUsesIconFamily()) {
    err = AECoerceDesc(iconRecord, typeAERecord, &work);
    if (err != noErr) {
      MoreAEDisposeDesc(&work);
      return err;
    }
    record = &work;
  }
  err = NewIconSuite(iconSuite);
  if (err != noErr) {
    MoreAEDisposeDesc(&work);
    return err;
  }
  for (int i = 0; i < kSuiteTypeCount; ++i) {
    const ResType type = gMoreFEIconTypes[i];
    AEDesc item;
    MoreAENullDesc(&item);
    Handle data = nullptr;
    err = AEGetParamDesc(record, type, typeWildCard, &item);
    if (err == noErr) {
      err = OSErr(MoreAECopyDescriptorDataToHandle(&item, &data));
      MoreAEDisposeDesc(&item);
    }
    if (err == noErr) err = AddIconToSuite(data, *iconSuite, type);  // the suite keeps `data`
    if (err != noErr && data != nullptr) DisposeHandle(data);         // no suite holds it
  }
  MoreAEDisposeDesc(&work);
  return err;
}
