// ResultWords.h — a result code in plain words ("no such file or folder"),
// for messages made anywhere: the programs' (tools/common/ErrorText.h adds
// the code) and the platform's own, such as a script's fault when an
// application answers an event with an error. The one table of them.
#pragma once

#include "platform/core/MacErrors.h"
#include "platform/core/MacTypes.h"

namespace macplatform {

// The words for `err`, or nullptr for a code without any.
inline const char* ResultCodeWords(OSStatus err) {
  // One code and its words. Different codes may share the same words: permErr, wrPermErr and
  // afpAccessDenied all read "permission denied".
  struct Row {
    // Compared with err as an OSStatus, so a 16-bit OSErr passed in is first widened with its
    // sign. For example, -43 still matches fnfErr.
    OSStatus code;
    // A string literal, so the returned pointer stays valid for the whole run of the program and
    // the caller must not free it.
    const char* words;
  };
  // A function-local static in an inline function, so every translation unit shares this one table
  // and it is initialized once. Names that share a value share its row: errOSAUndefinedHandler is
  // -1708 like errAEEventNotHandled, so it gets "the process does not handle this event".
  static const Row kTable[] = {
      {paramErr, "bad argument"},
      {dirFulErr, "the folder is full"},
      {dskFulErr, "the disk is full"},
      {nsvErr, "no such volume"},
      {ioErr, "input/output error"},
      {bdNamErr, "bad name"},
      {fnOpnErr, "the file is not open"},
      {eofErr, "end of file"},
      {tmfoErr, "too many files open"},
      {fnfErr, "no such file or folder"},
      {wPrErr, "the volume is read-only"},
      {fLckdErr, "the file is locked"},
      {vLckdErr, "the volume is locked"},
      {fBsyErr, "the file is busy"},
      {dupFNErr, "an item of that name exists already"},
      {permErr, "permission denied"},
      {wrPermErr, "permission denied"},
      {dirNFErr, "a folder on the path is missing"},
      {memFullErr, "out of memory"},
      {notAFileErr, "it is a folder, not a file"},
      {diffVolErr, "it is on another volume"},
      {errFSNameTooLong, "the name is too long"},
      {errFSQuotaExceeded, "the disk quota is exceeded"},
      {errFSOperationNotSupported, "the file system does not support this"},
      {errFSAttributeTooBig, "it is larger than the file system keeps in an extended attribute"},
      {afpAccessDenied, "permission denied"},
      {afpItemNotFound, "no such file or folder"},
      {resNotFound, "no such resource"},
      {resFNotFound, "the resource file is not open"},
      {addResFailed, "the resource cannot be added: one of that type and ID exists, or the map is read-only"},
      {rmvResFailed, "the resource cannot be removed: it is protected, or the map is read-only"},
      {resAttrErr, "the resource's attributes do not allow this"},
      {mapReadErr, "the resource fork is damaged"},
      {noSuchIconErr, "no such icon"},
      {procNotFound, "no such process"},
      {noScrapErr, "no such scrap"},
      {internalScrapErr, "the scrap is damaged"},
      {connectionInvalid, "the process cannot be reached"},
      {sessTableErr, "the process is busy: it takes no new connection now"},
      {errAECoercionFail, "the data cannot be converted to the type asked for"},
      {errAEDescNotFound, "the descriptor is missing"},
      {errAECorruptData, "the data is damaged"},
      {errAEWrongDataType, "the data is of the wrong type"},
      {errAEEventNotHandled, "the process does not handle this event"},
      {errAETimeout, "no answer in time"},
      {errAEHandlerNotFound, "no handler for this event"},
      {errAEParamMissed, "a required parameter is missing"},
      {errAEUnknownAddressType, "unknown kind of target"},
      {errAENoSuchObject, "no such object"},
      {errAENotAEDesc, "not a descriptor"},
      {errAENoUserInteraction, "the application may not interact with the user"},
      {errAEIllegalIndex, "no object at that index"},
      {errAEWrongNumberArgs, "the wrong number of parameters"},
      {errAEAccessorNotFound, "the application cannot find objects of this kind"},
      {errAENotAnObjSpec, "not an object specifier"},
      {errAEUnknownObjectType, "unknown kind of object"},
      {errAEEventFailed, "the application could not do it"},
      {errAETypeError, "the value is of the wrong type"},
      {errAEBadKeyForm, "the object is named in a form the application does not know"},
      {errAENotModifiable, "the object cannot be changed"},
      {errAEPrivilegeError, "the application is not allowed to do it"},
      {errAEReadDenied, "the object cannot be read"},
      {errAEWriteDenied, "the object cannot be written"},
      {errAEIndexTooLarge, "too many items, or an index past the end"},
      {errAENotAnElement, "the object is not an element of its container"},
      {errAECantSupplyType, "the application cannot give the data in the type asked for"},
      {errAECantHandleClass, "the application does not handle this kind of object"},
      {errAEBuildSyntaxError, "syntax error in the event's format"},
      {errOSAScriptError, "the script failed"},
      {errOSASyntaxError, "syntax error in the script"},
  };
  // A linear scan in table order, where the first row whose code equals err wins. For
  // ResultCodeWords(fnfErr) the scan stops at the fnfErr row and returns "no such file or folder".
  for (const Row& row : kTable)
    if (row.code == err) return row.words;
  // No row matched, as for noErr or for -102 (noTypeErr and scrapFlavorNotFoundErr), so callers
  // must check for nullptr before they print the result.
  return nullptr;
}

}  // namespace macplatform
