// IconFixtures.h — icon families written out byte by byte from the format,
// for the tests of the codecs, of the Icon Utilities and of their users.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace iconfixtures {

inline std::string BE32(unsigned v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// 'icns', total length, then each (type, data) as type, length, data.
inline std::string Family(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string body;
  for (const auto& [type, data] : entries) body += type + BE32(unsigned(8 + data.size())) + data;
  return "icns" + BE32(unsigned(8 + body.size())) + body;
}

// A family as a modern .icns file has it: a table of contents, a version,
// classic 32x32 and 16x16 icons and masks, PNG-based entries.
inline std::string ModernFamily() {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\x07');
  return Family({
      {"TOC ", BE32('ICN#') + BE32(8 + 256) + BE32('il32') + BE32(8 + 9)},
      {"icnV", std::string("\x42\x00\x00\x00", 4)},
      {"ICN#", std::string(256, '\xAA')},
      {"il32", std::string("\x80\x01\x02\x03\x04\x05\x06\x07\x08", 9)},
      {"l8mk", std::string(1024, '\xFF')},
      {"ics#", std::string(64, '\x55')},
      {"ic08", png},
      {"ic10", png + "retina"},
      {"info", "<?xml version=\"1.0\"?><plist/>"},
  });
}

}  // namespace iconfixtures
