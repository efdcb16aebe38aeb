// TextUtils.cpp — Pascal string copies.
#include "platform/core/TextUtils.h"

#include <cstring>

void CopyPascalStringToC(ConstStr255Param src, char* dst) {
  if (src == nullptr || dst == nullptr) return;
  const size_t length = src[0];
  std::memmove(dst, src + 1, length);  // the same buffer is allowed
  dst[length] = '\0';
}
