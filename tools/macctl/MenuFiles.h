// MenuFiles.h — the text of the "Label" context-menu entries each file
// manager reads, and the colour icons they show, made from the label table.
//
// One source for every copy: `macctl context-menu install` writes the
// per-user ones (Thunar's actions, Nautilus's scripts) with its own path,
// and the build's tw_menu_files writes the icons and, at install time, the
// system-wide ones (Nemo actions, the Dolphin service menu) with the
// installed macctl's path. Each entry runs
//
//   macctl label-action LABEL PATH...
//
// with the selection as arguments, never through a shell command line of
// our own making. Portable: text only, no calls.
#pragma once

#include <string>
#include <vector>

namespace macctl {

// One label as the menus show it.
struct MenuLabel {
  int number = 0;        // 0 to 7
  std::string name;      // from the label table: "Red"
  unsigned red = 0, green = 0, blue = 0;  // 0 to 255
};

// The eight labels in the order of the Finder's label menu (None, Red,
// Orange, Yellow, Green, Blue, Purple, Gray), names and colours from the
// label table (CopyLabelColorAndName).
std::vector<MenuLabel> MenuLabels();

// "tintwell-label-N": the theme icon of label N, and the id of its action
// in Thunar, Nemo and Dolphin (how our entries are told from a user's).
std::string MenuEntryId(int label);

// The icon of a label as a scalable SVG: a disc of its colour with a darker
// rim; None, which has no colour, is an empty ring with a cross.
std::string LabelIconSvg(const MenuLabel& label);

// `word` as one word of a POSIX shell (and of g_shell_parse_argv, which
// Thunar and Nemo use): as it is when it holds only safe bytes, else in
// single quotes ('\'' for a quote).
std::string ShellWord(const std::string& word);

// Thunar's custom actions (its uca.xml's <action> elements, indented as
// Thunar writes them), one per label in menu order, in the submenu "Label"
// (Thunar 4.18's <submenu>), for files and folders of every kind. The
// command is `MACCTL label-action N %F`.
std::string ThunarActions(const std::string& macctl, const std::vector<MenuLabel>& labels);

// The marker line that tells our Nautilus scripts from a user's.
extern const char kNautilusScriptMarker[];

// A Nautilus script (an executable file in nautilus/scripts/Label/, named
// after the label) that hands its arguments, untouched, to
// `MACCTL label-action --nautilus N`.
std::string NautilusScript(const std::string& macctl, const MenuLabel& label);

// A Nemo action ("Label: Red"; Nemo 5 has no submenus for actions), and the
// name of its file, which sorts in menu order.
std::string NemoAction(const std::string& macctl, const MenuLabel& label);
std::string NemoActionFileName(const MenuLabel& label, size_t position);

// Dolphin's service menu: one desktop file with a "Label" submenu and an
// action per label.
std::string DolphinServiceMenu(const std::string& macctl, const std::vector<MenuLabel>& labels);
constexpr char kDolphinServiceMenuFileName[] = "tintwell-label.desktop";

}  // namespace macctl
