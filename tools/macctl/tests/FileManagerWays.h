// FileManagerWays.h — what the file managers themselves do with our menu
// files, done here with the library they use, so that a test runs an entry
// as the file manager would and never through our own reader:
//
//   - Thunar reads uca.xml with GLib's markup parser and, for an action,
//     replaces %F in its command with every selected path, each quoted by
//     g_shell_quote and separated by a blank, then splits the line with
//     g_shell_parse_argv (thunar-uca-model.c).
//   - Nautilus runs a script with the selected items' names relative to the
//     current folder as arguments, that folder as the working folder, and
//     NAUTILUS_SCRIPT_* variables (nautilus-files-view.c).
#pragma once

#include <glib.h>

#include <map>
#include <string>
#include <vector>

namespace fmtest {

struct ThunarAction {
  std::string uniqueId, name, submenu, icon, command;
};

// The actions of a uca.xml as Thunar's parser sees them, in file order;
// `ok` false (and `error` set) when GLib refuses the file.
struct ThunarFile {
  bool ok = false;
  std::string error;
  std::vector<ThunarAction> actions;
};

inline ThunarFile ReadThunarFile(const std::string& text) {
  struct State {
    ThunarFile file;
    std::vector<std::string> open;
    std::string text;
  } state;
  GMarkupParser parser = {};
  parser.start_element = [](GMarkupParseContext*, const gchar* element, const gchar**, const gchar**,
                            gpointer data, GError**) {
    auto* s = static_cast<State*>(data);
    s->open.push_back(element);
    s->text.clear();
    if (s->open.size() == 2 && s->open[1] == "action") s->file.actions.emplace_back();
  };
  parser.end_element = [](GMarkupParseContext*, const gchar* element, gpointer data, GError**) {
    auto* s = static_cast<State*>(data);
    if (s->open.size() == 3 && s->open[1] == "action" && !s->file.actions.empty()) {
      ThunarAction& a = s->file.actions.back();
      const std::string name = element;
      if (name == "unique-id") a.uniqueId = s->text;
      if (name == "name") a.name = s->text;
      if (name == "submenu") a.submenu = s->text;
      if (name == "icon") a.icon = s->text;
      if (name == "command") a.command = s->text;
    }
    s->open.pop_back();
  };
  parser.text = [](GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**) {
    static_cast<State*>(data)->text.append(text, length);
  };
  GMarkupParseContext* context = g_markup_parse_context_new(&parser, GMarkupParseFlags(0), &state, nullptr);
  GError* error = nullptr;
  state.file.ok = g_markup_parse_context_parse(context, text.data(), gssize(text.size()), &error) &&
                  g_markup_parse_context_end_parse(context, &error);
  if (error != nullptr) {
    state.file.error = error->message;
    g_error_free(error);
  }
  g_markup_parse_context_free(context);
  return state.file;
}

// The argument vector Thunar runs for `command` with `paths` selected
// (%F, %f and %% as Thunar expands them); empty when the line does not split.
inline std::vector<std::string> ThunarArgv(const std::string& command, const std::vector<std::string>& paths) {
  std::string line;
  for (size_t i = 0; i < command.size(); ++i) {
    if (command[i] != '%' || i + 1 == command.size()) {
      line += command[i];
      continue;
    }
    const char code = command[++i];
    if (code == 'F' || code == 'f') {
      for (size_t k = 0; k < paths.size() && (code == 'F' || k == 0); ++k) {
        if (k > 0) line += ' ';
        gchar* quoted = g_shell_quote(paths[k].c_str());
        line += quoted;
        g_free(quoted);
      }
    } else if (code == '%') {
      line += '%';
    } else {
      line += '%';
      line += code;
    }
  }
  gint argc = 0;
  gchar** argv = nullptr;
  std::vector<std::string> out;
  if (!g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) return out;
  for (gint i = 0; i < argc; ++i) out.push_back(argv[i]);
  g_strfreev(argv);
  return out;
}

// "file://" and the path with every byte outside the unreserved set and
// '/' percent-encoded, as GLib writes a file URI.
inline std::string FileUri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  return out;
}

}  // namespace fmtest
