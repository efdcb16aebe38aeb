// UcaFile.h — Thunar's custom actions file (uca.xml): read it, and put our
// actions into it or take them out, keeping everything else byte for byte.
//
// The file is the user's: it holds their own actions, and Thunar rewrites
// it whenever they edit one. So it is never rebuilt from a model of ours:
// the scanner finds where each top-level <action> lies and what its
// <unique-id> says, and the merge cuts out only the actions whose id is one
// of ours (MenuEntryId: "tintwell-label-N") and puts the new ones where the
// first of them stood (else before </actions>). Merging twice gives the
// same bytes as merging once.
//
// The scanner checks what GLib's markup parser, which Thunar reads the file
// with, insists on: UTF-8, one root <actions>, tags that nest and match,
// quoted attributes, known entities. Anything else is an error with its line
// and column, never a guess. Bounds: kMaxUcaBytes of input, kMaxUcaDepth of
// nesting. Portable; fuzzed by fuzz/uca_fuzz.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace macctl {

constexpr size_t kMaxUcaBytes = 4 * 1024 * 1024;
constexpr size_t kMaxUcaDepth = 64;

// The prefix of our actions' ids.
constexpr char kOurUcaIdPrefix[] = "tintwell-label-";

struct UcaAction {
  size_t begin = 0;      // offset of its "<action"
  size_t end = 0;        // offset just past its end tag (or "/>")
  std::string uniqueId;  // the text of its <unique-id>, entities decoded, blanks trimmed
};

struct UcaScan {
  std::vector<UcaAction> actions;  // the root's <action> children, in order
  size_t rootClose = 0;            // offset of "</actions>", or of the "/>" of <actions/>
  bool rootEmpty = false;          // the root was written <actions/>
};

// Scans `text`. True, or false with `error` saying where and what
// ("line 3, column 7: </name> closes <command>").
[[nodiscard]] bool ScanUca(std::string_view text, UcaScan* scan, std::string* error);

// `text` with every action of ours taken out and `ours` (whole <action>
// elements, each line ending with a newline; "" to only take ours out) put
// in. False, with `error`, when `text` does not scan.
[[nodiscard]] bool MergeUca(std::string_view text, const std::string& ours, std::string* merged,
                            std::string* error);

// A file with no action yet, for a user who has none.
extern const char kEmptyUcaFile[];

}  // namespace macctl
