// Feeds arbitrary bytes to the reader of Thunar's actions file. A file that
// scans must merge: our actions go in once, a second merge changes no
// byte, taking them out leaves a file that scans again with none of ours,
// and the offsets the scan gives stay inside the file and in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/macctl/MenuFiles.h"
#include "tools/macctl/UcaFile.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const std::string& Ours() {
  static const std::string ours = macctl::ThunarActions("/usr/bin/macctl", macctl::MenuLabels());
  return ours;
}

size_t CountOurs(const macctl::UcaScan& scan) {
  size_t n = 0;
  for (const macctl::UcaAction& a : scan.actions) n += a.uniqueId.rfind(macctl::kOurUcaIdPrefix, 0) == 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  macctl::UcaScan scan;
  std::string error;
  if (!macctl::ScanUca(text, &scan, &error)) {
    Check(!error.empty() && scan.actions.empty());
    return 0;
  }
  size_t last = 0;
  for (const macctl::UcaAction& a : scan.actions) {
    Check(a.begin >= last && a.begin < a.end && a.end <= text.size());
    last = a.end;
  }
  Check(scan.rootClose < text.size() && scan.rootClose >= last);

  std::string merged, again, removed;
  Check(macctl::MergeUca(text, Ours(), &merged, &error));
  macctl::UcaScan mergedScan;
  Check(macctl::ScanUca(merged, &mergedScan, &error));
  Check(CountOurs(mergedScan) == 8);
  Check(mergedScan.actions.size() == scan.actions.size() - CountOurs(scan) + 8);
  Check(macctl::MergeUca(merged, Ours(), &again, &error) && again == merged);
  Check(macctl::MergeUca(merged, "", &removed, &error));
  macctl::UcaScan removedScan;
  Check(macctl::ScanUca(removed, &removedScan, &error) && CountOurs(removedScan) == 0);
  return 0;
}
