// MenuFiles.cpp — see MenuFiles.h.
#include "tools/macctl/MenuFiles.h"

#include <cctype>
#include <cstdio>

#include "platform/corefoundation/CoreFoundation.h"
#include "platform/labels/Labels.h"

namespace macctl {

namespace {

// The Finder's label menu, left to right, by label number.
constexpr int kMenuOrder[8] = {0, 6, 7, 5, 2, 4, 3, 1};

bool SafeInWord(unsigned char c) {
  return std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' ||
         c == '@' || c == '=';
}

// Every file manager here reads "%X" as a placeholder in a command: a
// literal per cent sign is "%%".
std::string DoublePercents(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string XmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A word of a desktop file's Exec key: plain, or in double quotes with
// '"', '`', '$' and '\' escaped by a backslash; then the key's own string
// escape doubles every backslash.
std::string ExecWord(const std::string& word) {
  bool safe = !word.empty();
  for (unsigned char c : word) safe = safe && SafeInWord(c);
  std::string quoted = word;
  if (!safe) {
    quoted = "\"";
    for (char c : word) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  std::string out;
  for (char c : DoublePercents(quoted)) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string Hex(unsigned red, unsigned green, unsigned blue) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", red & 255, green & 255, blue & 255);
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::vector<MenuLabel> MenuLabels() {
  std::vector<MenuLabel> labels;
  for (int number : kMenuOrder) {
    MenuLabel label;
    label.number = number;
    RGBColor rgb = {0, 0, 0};
    CFStringRef name = nullptr;
    if (CopyLabelColorAndName(UInt32(number), &rgb, &name) == noErr && name != nullptr) {
      char buffer[256] = "";
      if (CFStringGetCString(name, buffer, sizeof buffer, kCFStringEncodingUTF8)) label.name = buffer;
      CFRelease(name);
    }
    if (label.name.empty()) label.name = std::to_string(number);
    label.red = rgb.red >> 8;
    label.green = rgb.green >> 8;
    label.blue = rgb.blue >> 8;
    labels.push_back(label);
  }
  return labels;
}

std::string MenuEntryId(int label) { return "tintwell-label-" + std::to_string(label); }

std::string LabelIconSvg(const MenuLabel& label) {
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">\n"
      "  <title>" + XmlText(label.name) + "</title>\n";
  if (label.number == 0) {
    svg +=
        "  <circle cx=\"8\" cy=\"8\" r=\"6.5\" fill=\"none\" stroke=\"#808080\" stroke-width=\"1.5\"/>\n"
        "  <path d=\"M5.5 5.5 L10.5 10.5 M10.5 5.5 L5.5 10.5\" stroke=\"#808080\" stroke-width=\"1.5\" "
        "stroke-linecap=\"round\"/>\n";
  } else {
    // The rim is the colour at three quarters of its brightness.
    svg += "  <circle cx=\"8\" cy=\"8\" r=\"6.5\" fill=\"" + Hex(label.red, label.green, label.blue) +
           "\" stroke=\"" + Hex(label.red * 3 / 4, label.green * 3 / 4, label.blue * 3 / 4) +
           "\" stroke-width=\"1\"/>\n";
  }
  return svg + "</svg>\n";
}

std::string ShellWord(const std::string& word) {
  bool safe = !word.empty();
  for (unsigned char c : word) safe = safe && SafeInWord(c);
  if (safe) return word;
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string ThunarActions(const std::string& macctl, const std::vector<MenuLabel>& labels) {
  std::string out;
  for (const MenuLabel& label : labels) {
    const std::string id = MenuEntryId(label.number);
    out += "<action>\n"
           "\t<icon>" + id + "</icon>\n"
           "\t<name>" + XmlText(label.name) + "</name>\n"
           "\t<submenu>Label</submenu>\n"
           "\t<unique-id>" + id + "</unique-id>\n"
           "\t<command>" + XmlText(DoublePercents(ShellWord(macctl))) + " label-action " +
           std::to_string(label.number) + " -- %F</command>\n"
           "\t<description>Label the selected items " + XmlText(label.name) + "</description>\n"
           "\t<range></range>\n"
           "\t<patterns>*</patterns>\n"
           "\t<directories/>\n"
           "\t<audio-files/>\n"
           "\t<image-files/>\n"
           "\t<other-files/>\n"
           "\t<text-files/>\n"
           "\t<video-files/>\n"
           "</action>\n";
  }
  return out;
}

const char kNautilusScriptMarker[] = "# tintwell-label-action: written by macctl context-menu install\n";

std::string NautilusScript(const std::string& macctl, const MenuLabel& label) {
  // "$@" hands every selected name on as one argument, whatever bytes it
  // holds; nothing here parses a name.
  return "#!/bin/sh\n" + std::string(kNautilusScriptMarker) + "# Scripts > Label > " + label.name +
         ": labels the selected items " + label.name + ".\n" + "exec " + ShellWord(macctl) +
         " label-action --nautilus " + std::to_string(label.number) + " -- \"$@\"\n";
}

std::string NemoAction(const std::string& macctl, const MenuLabel& label) {
  // Nemo hands each path of %F on as one argument, whatever it holds (its
  // sample action says so), so no Quote key.
  return "[Nemo Action]\n"
         "Name=Label: " + label.name + "\n"
         "Comment=Label the selected items " + label.name + "\n"
         "Exec=" + DoublePercents(ShellWord(macctl)) + " label-action " + std::to_string(label.number) + " -- %F\n"
         "Icon-Name=" + MenuEntryId(label.number) + "\n"
         "Selection=notnone\n"
         "Extensions=any;\n";
}

std::string NemoActionFileName(const MenuLabel& label, size_t position) {
  return "tintwell-label-" + std::to_string(position) + "-" + Lower(label.name) + ".nemo_action";
}

std::string DolphinServiceMenu(const std::string& macctl, const std::vector<MenuLabel>& labels) {
  std::string actions;
  for (const MenuLabel& label : labels) actions += MenuEntryId(label.number) + ";";
  // Every file is an application/octet-stream in the shared MIME database,
  // and folders are inode/directory: together, every item. KIO reads a
  // service menu of Type=Application as one of Type=Service, and only the
  // former may carry MimeType and Actions by freedesktop's desktop entry
  // rules (desktop-file-validate); NoDisplay keeps it out of the
  // application menus, and its own Exec only shows the runner's usage.
  std::string out =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Label\n"
      "Comment=Label the selected items with a Finder colour label\n"
      "Icon=" + MenuEntryId(6) + "\n"
      "Exec=" + ExecWord(macctl) + " help label-action\n"
      "NoDisplay=true\n"
      "MimeType=application/octet-stream;inode/directory;\n"
      "Actions=" + actions + "\n"
      "X-KDE-Submenu=Label\n"
      "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n";
  for (const MenuLabel& label : labels) {
    out += "\n[Desktop Action " + MenuEntryId(label.number) + "]\n"
           "Name=" + label.name + "\n"
           "Icon=" + MenuEntryId(label.number) + "\n"
           "Exec=" + ExecWord(macctl) + " label-action " + std::to_string(label.number) + " -- %F\n";
  }
  return out;
}

}  // namespace macctl
