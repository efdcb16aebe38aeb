// tw_menu_files — writes the system-wide "Label" menu files and icons from
// the label table, for the build and `cmake --install` (not installed):
//
//   tw_menu_files icons FOLDER          FOLDER/tintwell-label-N.svg, 0 to 7
//   tw_menu_files system FOLDER MACCTL  FOLDER/nemo/actions/*.nemo_action and
//                                       FOLDER/kio/servicemenus/tintwell-label.desktop,
//                                       each running MACCTL label-action
//
// The text comes from MenuFiles.h, which `macctl context-menu` writes the
// per-user files with too, so the copies cannot drift.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/macctl/MenuFiles.h"

namespace {

bool MakeFolder(const std::string& path) {
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "tw_menu_files: cannot make %s: %s\n", part.c_str(), std::strerror(errno));
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

bool Write(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "tw_menu_files: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::vector<macctl::MenuLabel> labels = macctl::MenuLabels();
  if (args.size() == 2 && args[0] == "icons") {
    if (!MakeFolder(args[1])) return 1;
    for (const macctl::MenuLabel& label : labels)
      if (!Write(args[1] + "/" + macctl::MenuEntryId(label.number) + ".svg", macctl::LabelIconSvg(label))) return 1;
    return 0;
  }
  if (args.size() == 3 && args[0] == "system") {
    const std::string nemo = args[1] + "/nemo/actions", kio = args[1] + "/kio/servicemenus";
    if (!MakeFolder(nemo) || !MakeFolder(kio)) return 1;
    for (size_t i = 0; i < labels.size(); ++i)
      if (!Write(nemo + "/" + macctl::NemoActionFileName(labels[i], i), macctl::NemoAction(args[2], labels[i])))
        return 1;
    return Write(kio + "/" + macctl::kDolphinServiceMenuFileName, macctl::DolphinServiceMenu(args[2], labels)) ? 0 : 1;
  }
  std::fprintf(stderr, "usage: tw_menu_files icons FOLDER | system FOLDER MACCTL\n");
  return 2;
}
