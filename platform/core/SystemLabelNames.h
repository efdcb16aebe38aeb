// SystemLabelNames.h — the names and colours of the system's labels since
// Mac OS X 10.3, the one list of them: platform/labels answers with them
// (CopyLabelColorAndName), and the File Manager names colour tags with them
// and colours file managers' highlights with them when the program gives no
// names or colours of its own (macOS names its tags so).
//
// Portable. ASCII, so the same bytes in Mac Roman and UTF-8; the index is
// the label number.
#pragma once

namespace macplatform {

constexpr const char* kSystemLabelNames[8] = {"None", "Gray", "Green", "Purple", "Blue", "Yellow", "Red", "Orange"};

// Their colours, red, green and blue from 0 to 65535 (8-bit values widened
// by 257); None is black.
constexpr unsigned short kSystemLabelColors[8][3] = {
    {0x0000, 0x0000, 0x0000}, {0xA8A8, 0xA8A8, 0xA8A8}, {0xB3B3, 0xD9D9, 0x5555}, {0xC1C1, 0x8D8D, 0xD8D8},
    {0x6262, 0xA5A5, 0xF9F9}, {0xF9F9, 0xD6D6, 0x4949}, {0xFCFC, 0x6565, 0x5959}, {0xF7F7, 0xA2A2, 0x4545},
};

}  // namespace macplatform
