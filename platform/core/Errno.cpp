// Errno.cpp — errno to result code, one table.
#include "platform/core/Errno.h"

#include <cerrno>
#include <iterator>

namespace macplatform {
namespace {

const ErrnoRow kTable[] = {
    {ENOENT, fnfErr, "the item does not exist"},
    {ENOTDIR, dirNFErr, "a component of the path is not a folder"},
    {ELOOP, fnfErr, "too many symbolic links: the item cannot be reached"},
    {EACCES, afpAccessDenied, "permissions refuse the operation"},
    {EPERM, afpAccessDenied, "the user may not change this item"},
    {EROFS, wPrErr, "the volume is read-only (write-protected)"},
    {ENOTSUP, errFSOperationNotSupported, "the file system has no user extended attributes"},
    {ENODATA, errFSAttributeNotFound, "the extended attribute is absent"},
    // An attribute found but of the wrong size is damaged, not absent: it is
    // reported and kept, never taken for missing and overwritten.
    {E2BIG, ioErr, "the attribute is larger than the system allows"},
    {ERANGE, ioErr, "the attribute does not fit the buffer"},
    {ENOSPC, dskFulErr, "the volume is full"},
    {EDQUOT, errFSQuotaExceeded, "the user's quota is exhausted"},
    {ENAMETOOLONG, bdNamErr, "a name or path is too long"},
    {EEXIST, dupFNErr, "an item of that name exists"},
    {EBUSY, fBsyErr, "the item is busy"},
    // A folder removed while another process puts items in it.
    {ENOTEMPTY, fBsyErr, "the folder is not empty"},
    {EISDIR, notAFileErr, "a folder where a file was expected"},
    {EXDEV, diffVolErr, "the items are on different volumes"},
    {EMFILE, tmfoErr, "too many files open in the process"},
    {ENFILE, tmfoErr, "too many files open in the system"},
    {ENOMEM, memFullErr, "out of memory"},
    {EINVAL, paramErr, "an argument was refused"},
    {EBADF, paramErr, "a descriptor that is not open"},
    {EIO, ioErr, "an input/output error"},
    {ESRCH, procNotFound, "no such process"},
    {ECONNREFUSED, connectionInvalid, "nobody listens at the other end"},
    {ECONNRESET, connectionInvalid, "the other end went away"},
    {EPIPE, connectionInvalid, "the other end went away"},
    {ENOTCONN, connectionInvalid, "the connection is not established"},
    {ETIMEDOUT, errAETimeout, "the operation timed out"},
};

// connect(2) to a listener: a missing socket is a process that does not
// listen, not a missing file; a full backlog is a process that is there but
// busy, not a missing one.
const ErrnoRow kConnectTable[] = {
    {EAGAIN, sessTableErr, "the listener's backlog stayed full: the process is busy"},
    {ENOENT, connectionInvalid, "no socket: the process does not listen"},
    {ECONNREFUSED, connectionInvalid, "nobody listens at the other end"},
};

}  // namespace

OSErr OSErrFromConnectErrno(int error) {
  if (error == 0) return noErr;
  for (const ErrnoRow& row : kConnectTable)
    if (row.error == error) return row.result;
  return connectionInvalid;
}

OSErr OSErrFromErrno(int error) {
  if (error == 0) return noErr;
  for (const ErrnoRow& row : kTable)
    if (row.error == error) return row.result;
  return ioErr;
}

const ErrnoRow* ErrnoTable(size_t* count) {
  *count = std::size(kTable);
  return kTable;
}

}  // namespace macplatform
