// ErrorText.h — a result code in words for the platform's programs (macctl,
// finderd): "no such file or folder (-43)". The one table they share, so
// that every message gives a plain reason and ends with the code.
#pragma once

#include <string>

#include "platform/core/MacErrors.h"
#include "platform/core/MacTypes.h"

namespace tools {

inline std::string ErrorText(OSStatus err) {
  struct Row {
    OSStatus code;
    const char* words;
  };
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
      {connectionInvalid, "the process cannot be reached"},
      {errAECoercionFail, "the data cannot be converted to the type asked for"},
      {errAEIndexTooLarge, "too many items"},
      {errAEDescNotFound, "the descriptor is missing"},
      {errAECorruptData, "the data is damaged"},
      {errAEWrongDataType, "the data is of the wrong type"},
      {errAEEventNotHandled, "the process does not handle this event"},
      {errAETimeout, "no answer in time"},
      {errAEHandlerNotFound, "no handler for this event"},
      {errAEParamMissed, "a required parameter is missing"},
      {errAEUnknownAddressType, "unknown kind of target"},
      {errAENoSuchObject, "no such object"},
      {errAEBuildSyntaxError, "syntax error in the event's format"},
      {errOSAScriptError, "the script failed"},
      {errOSASyntaxError, "syntax error in the script"},
  };
  for (const Row& row : kTable)
    if (row.code == err) return std::string(row.words) + " (" + std::to_string(err) + ")";
  return "unexpected error (" + std::to_string(err) + ")";
}

}  // namespace tools
