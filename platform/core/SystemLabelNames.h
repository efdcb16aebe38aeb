// SystemLabelNames.h — the names of the system's labels since Mac OS X
// 10.3, the one list of them: platform/labels answers with them
// (CopyLabelColorAndName), and the File Manager names colour tags with them
// when the program gives no names of its own (macOS names its tags so).
//
// Portable. ASCII, so the same bytes in Mac Roman and UTF-8; the index is
// the label number.
#pragma once

namespace macplatform {

constexpr const char* kSystemLabelNames[8] = {"None", "Gray", "Green", "Purple", "Blue", "Yellow", "Red", "Orange"};

}  // namespace macplatform
