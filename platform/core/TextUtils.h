// TextUtils.h — the Text Utilities' copies between Pascal and C strings.
#pragma once

#include "platform/core/MacTypes.h"

// Copies the characters of the Pascal string `src` to `dst` and ends them
// with a zero byte: `dst` needs src[0] + 1 bytes. Source and destination may
// be the same buffer. NULL arguments do nothing.
void CopyPascalStringToC(ConstStr255Param src, char* dst);
