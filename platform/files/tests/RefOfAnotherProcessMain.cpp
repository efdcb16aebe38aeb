// RefOfAnotherProcessMain.cpp — files_ref_of ITEM OUT: writes to OUT the
// bytes of an FSRef that this process makes for ITEM, so that a test can
// check that another process refuses it.
#include <cstdio>
#include <string>

#include "platform/files/Files.h"
#include "testing/TestSupport.h"

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: files_ref_of ITEM OUT\n");
    return 2;
  }
  FSRef ref;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(argv[1]), &ref, nullptr) != noErr) return 1;
  tw::test::WriteFile(argv[2], std::string(reinterpret_cast<const char*>(ref.hidden), sizeof ref.hidden));
  return 0;
}
