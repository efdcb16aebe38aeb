// PathText.h — a path as every macctl command shows it on a line of its
// own: as it is, unless it holds a control character or starts with a
// double quote; then in double quotes with C escapes (\n, \t, \\, \",
// \ooo), as `ls --quoting-style=c` shows it. With -0 a command writes the
// bytes themselves instead, NUL-ended.
#pragma once

#include <string>
#include <string_view>

namespace macctl {

std::string ShownPath(std::string_view path);

}  // namespace macctl
