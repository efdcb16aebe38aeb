// FinderInfoFixtures.h — the bytes of each Finder information form as its
// owner writes one, literal, for tests that read a form back without the
// code under test.
#pragma once

#include <string>

namespace finderinfofixtures {

inline std::string Hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// user.org.netatalk.Metadata as vfs_fruit wrote it for a file without
// Finder information: 8 entries, Finder information (entry 9) at 0x7A,
// dates at 0x162, the AFP file information at 0x172; 402 bytes.
inline std::string SambaNetatalkBlob() {
  std::string blob = Hex(
      "0005160700020000000000000000000000000000000000000008000000040000009a0000000000000008000001620000"
      "0010000000090000007a000000200000000e000001720000000480444556000001760000000080494e4f0000017e0000"
      "00008053594e00000186000000008053567e0000018e00000000");
  blob.resize(0x162, '\0');
  blob += Hex("32b03a9b32b03a9b8000000032b03a9b");
  blob.resize(402, '\0');
  return blob;
}

// user.DosStream.AFP_AfpInfo:$DATA as streams_xattr stored a client's
// record: the 60 bytes and a NUL. Finder information at 16.
inline std::string SambaStreamBlob() {
  return Hex("41465000000001000000000000000080") + std::string(32, '\0') + std::string(12, '\0') +
         std::string(1, '\0');
}

// A "._NAME" file as macOS writes one: Finder information (entry 9, at 50,
// 32 bytes) then the resource fork (entry 2, at 82).
inline std::string AppleDoubleFile(const std::string& finderInfo, const std::string& fork) {
  std::string f = Hex("00051607000200004d6163204f53205820202020202020200002");
  f += Hex("00000009") + Hex("00000032") + Hex("00000020");
  f += Hex("00000002") + Hex("00000052");
  f += std::string{0, 0, 0, static_cast<char>(fork.size())};
  return f + finderInfo + fork;
}

}  // namespace finderinfofixtures
