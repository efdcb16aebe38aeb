// LabelMetadataTest.cpp — what a label looks like in a file manager (colour,
// contrasting foreground, emblem name) and what becomes of an item's GVfs
// metadata keys when its label changes: ours follow the label, the user's
// stay. The writer itself is tested end to end with gvfsd-metadata
// (agent/tests/GVfsMetadataTest.cpp).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/files/LabelMetadata.h"

namespace {

using macplatform::files::LabelLook;
using macplatform::files::LabelMetadataState;
using macplatform::files::LabelRGB;
namespace files = macplatform::files;

// HighlightColor keeps the high byte of each 16-bit channel. So 0xFCFC, 0x6565, 0x5959 becomes
// "#fc6559", and 0x5600 gives "56" whatever the low byte. ContrastingForeground chooses black or
// white. The 0x7676 and 0x7575 greys sit on either side of the luminance near 0.179, where black
// and white give the same WCAG contrast ratio, so they pin the point where the choice flips.
TEST(LabelLook, ColourAndTheForegroundThatReadsOnIt) {
  // Foregrounds worked out by hand from WCAG's relative luminance.
  const struct {
    LabelRGB color;
    const char* background;
    const char* foreground;
  } rows[] = {
      {{0xFCFC, 0x6565, 0x5959, true}, "#fc6559", "#000000"},  // the system's Red
      {{0xA8A8, 0xA8A8, 0xA8A8, true}, "#a8a8a8", "#000000"},  // Gray
      {{0x0000, 0x0000, 0xD400, true}, "#0000d4", "#ffffff"},  // the classic Personal
      {{0x5600, 0x2C00, 0x0500, true}, "#562c05", "#ffffff"},  // the classic Project 2
      {{0x7676, 0x7676, 0x7676, true}, "#767676", "#000000"},  // luminance 0.181
      {{0x7575, 0x7575, 0x7575, true}, "#757575", "#ffffff"},  // luminance 0.177
      {{0xFFFF, 0xFFFF, 0xFFFF, true}, "#ffffff", "#000000"},
  };
  for (const auto& row : rows) {
    // Names the failing row by its expected background, since the loop otherwise reports only the
    // line of the check.
    SCOPED_TRACE(row.background);
    EXPECT_EQ(files::HighlightColor(row.color), row.background);
    EXPECT_EQ(files::ContrastingForeground(row.color), row.foreground);
  }
}

TEST(LabelLook, EachLabelByTheTableOrTheSystem) {
  // Value-initialised entries are all zero and only entry 6 is filled. So only label 6 takes its
  // colour from the table, while labels 1, 2, 4 and 7 show the system colours. Labels 0, 8 and -1
  // lie outside 1 to 7 and give an empty look with no emblem.
  std::array<LabelRGB, 8> colors{};
  colors[6] = LabelRGB{0x1010, 0x2020, 0x3030, true};
  const struct {
    int label;
    const char* background;
    const char* foreground;
    const char* emblem;
  } rows[] = {
      {0, "", "", ""},
      {1, "#a8a8a8", "#000000", "tintwell-label-1"},
      {2, "#b3d955", "#000000", "tintwell-label-2"},
      {4, "#62a5f9", "#000000", "tintwell-label-4"},
      {6, "#102030", "#ffffff", "tintwell-label-6"},  // the table's colour, not the system's
      {7, "#f7a245", "#000000", "tintwell-label-7"},
      {8, "", "", ""},
      {-1, "", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const LabelLook look = files::LookOfLabel(row.label, colors);
    EXPECT_EQ(look.background, row.background);
    EXPECT_EQ(look.foreground, row.foreground);
    EXPECT_EQ(look.emblem, row.emblem);
  }
}

using List = std::vector<std::string>;
// Stands for a key that is not set at all, which the rows keep apart from an empty value or an
// empty list.
const std::optional<std::string> kAbsent;
const std::optional<List> kNoList;

const LabelLook kRed{"#fc6559", "#000000", "tintwell-label-6"};
const LabelLook kBlue{"#62a5f9", "#000000", "tintwell-label-4"};
const LabelLook kNone{};
// The record lists as KEY=VALUE exactly what was written for kRed. NextLabelMetadata treats only
// recorded values as its own to replace or remove.
const List kOursRed{"background=#fc6559", "foreground=#000000", "emblem=tintwell-label-6"};

// Renders a state as one string so a failed comparison prints both states whole. "-" marks an
// absent value or list and "[]" an empty list, so the two never print alike.
std::string Show(const LabelMetadataState& s) {
  auto str = [](const std::optional<std::string>& v) { return v ? "'" + *v + "'" : std::string("-"); };
  auto list = [](const std::optional<List>& v) {
    if (!v) return std::string("-");
    std::string out = "[";
    for (const std::string& e : *v) out += e + ",";
    return out + "]";
  };
  return "bg=" + str(s.background) + " fg=" + str(s.foreground) + " emblems=" + list(s.emblems) +
         " record=" + list(s.record);
}

// A background or foreground counts as ours only while the record holds it. One set by hand keeps
// both highlight keys from the new label, and our foreground beside a user's background stays
// recorded until a clearing removes it. Our emblem is taken out and the new one appended after the
// user's, whose order stays. A label emblem already present unrecorded is never claimed. Record
// entries with no "=" or no value are ignored. When nothing of ours remains the record is dropped,
// while an emblem list emptied by removing ours is dropped and an empty one already there stays.
TEST(NextLabelMetadata, OursFollowsTheLabelAndTheUsersStays) {
  const struct {
    const char* name;
    LabelMetadataState now;
    LabelLook want;
    LabelMetadataState next;
  } rows[] = {
      {"nothing there: all ours",
       {kAbsent, kAbsent, kNoList, kNoList},
       kRed,
       {"#fc6559", "#000000", List{"tintwell-label-6"}, kOursRed}},
      {"ours replaced by the next label",
       {"#fc6559", "#000000", List{"tintwell-label-6"}, kOursRed},
       kBlue,
       {"#62a5f9", "#000000", List{"tintwell-label-4"},
        List{"background=#62a5f9", "foreground=#000000", "emblem=tintwell-label-4"}}},
      {"ours cleared",
       {"#fc6559", "#000000", List{"tintwell-label-6"}, kOursRed},
       kNone,
       {kAbsent, kAbsent, kNoList, kNoList}},
      {"a highlight set by hand gets nothing of ours",
       {"#123456", kAbsent, kNoList, kNoList},
       kRed,
       {"#123456", kAbsent, List{"tintwell-label-6"}, List{"emblem=tintwell-label-6"}}},
      {"a foreground set by hand keeps the whole highlight the user's",
       {kAbsent, "#ffffff", kNoList, kNoList},
       kRed,
       {kAbsent, "#ffffff", List{"tintwell-label-6"}, List{"emblem=tintwell-label-6"}}},
      {"a background set by hand over ours: our foreground stays recorded",
       {"#123456", "#000000", List{"tintwell-label-6"}, kOursRed},
       kBlue,
       {"#123456", "#000000", List{"tintwell-label-4"}, List{"foreground=#000000", "emblem=tintwell-label-4"}}},
      {"cleared beside the user's background: our foreground goes",
       {"#123456", "#000000", List{"tintwell-label-6"}, kOursRed},
       kNone,
       {"#123456", kAbsent, kNoList, kNoList}},
      {"the user's emblems keep their places",
       {"#fc6559", "#000000", List{"emblem-important", "tintwell-label-6", "emblem-new"}, kOursRed},
       kBlue,
       {"#62a5f9", "#000000", List{"emblem-important", "emblem-new", "tintwell-label-4"},
        List{"background=#62a5f9", "foreground=#000000", "emblem=tintwell-label-4"}}},
      {"clearing leaves the user's emblems",
       {"#fc6559", "#000000", List{"emblem-important", "tintwell-label-6"}, kOursRed},
       kNone,
       {kAbsent, kAbsent, List{"emblem-important"}, kNoList}},
      {"the label's emblem put there by the user is not recorded as ours",
       {kAbsent, kAbsent, List{"tintwell-label-6"}, kNoList},
       kRed,
       {"#fc6559", "#000000", List{"tintwell-label-6"}, List{"background=#fc6559", "foreground=#000000"}}},
      {"and so a clearing leaves it",
       {"#fc6559", "#000000", List{"tintwell-label-6"}, List{"background=#fc6559", "foreground=#000000"}},
       kNone,
       {kAbsent, kAbsent, List{"tintwell-label-6"}, kNoList}},
      {"our emblem removed by hand: nothing to take out",
       {"#fc6559", "#000000", List{"emblem-new"}, kOursRed},
       kNone,
       {kAbsent, kAbsent, List{"emblem-new"}, kNoList}},
      {"nothing there, cleared: nothing written",
       {kAbsent, kAbsent, kNoList, kNoList},
       kNone,
       {kAbsent, kAbsent, kNoList, kNoList}},
      {"an empty list of the user's stays",
       {kAbsent, kAbsent, List{}, kNoList},
       kNone,
       {kAbsent, kAbsent, List{}, kNoList}},
      {"a damaged record is no claim",
       {"#fc6559", kAbsent, kNoList, List{"garbage", "background="}},
       kBlue,
       {"#fc6559", kAbsent, List{"tintwell-label-4"}, List{"emblem=tintwell-label-4"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Show(files::NextLabelMetadata(row.now, row.want)), Show(row.next));
  }
}

}  // namespace
