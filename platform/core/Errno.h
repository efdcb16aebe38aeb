// Errno.h — the one place where a Linux errno becomes a Mac result code.
//
// Internal to platform/: system folders never see errno. The table is in
// Errno.cpp and docs/platform.md; a test walks every row.
#pragma once

#include "platform/core/MacTypes.h"

namespace macplatform {

// The result code for an errno value. 0 gives noErr; an errno without a row
// gives ioErr, never success.
[[nodiscard]] OSErr OSErrFromErrno(int error);

// The result code for an errno of connect(2) to another process's
// listener. Whatever keeps the connection from being made means the process
// cannot be reached (connectionInvalid), except a backlog that stays full
// until the send's deadline: the process is there but busy (sessTableErr).
[[nodiscard]] OSErr OSErrFromConnectErrno(int error);

// One row of the table, for tests and documentation.
struct ErrnoRow {
  int error;
  OSErr result;
  const char* why;
};
const ErrnoRow* ErrnoTable(size_t* count);

}  // namespace macplatform
