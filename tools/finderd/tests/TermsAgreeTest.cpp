// The Finder's codes and words as each side sees them: finderkit's kMoreFE…
// names, finderd's names, and the scripting language's words all give the
// same literal code.
#include <gtest/gtest.h>

#include "finderkit/MoreFinderEvents.h"
#include "finderkit/MoreFinderOperations.h"
#include "finderkit/MoreFinderProperties.h"
#include "platform/osa/Script.h"
#include "tools/finderd/FinderdProtocol.h"

namespace {

namespace osa = macplatform::osa;

// Each row fixes one Finder code three ways: finderkit's constant and finderd's constant are each
// checked against the literal four-character code, so drift on either side fails here, even drift
// that both sides share. 'FNDR' appears twice because the creator-side type and the old event
// suite share it, and move-to-the-Trash lives in the core suite, not the Finder's.
TEST(TermsAgree, CodesOfFinderkitAndFinderd) {
  const struct {
    const char* name;
    OSType literal, finderkit, finderd;
  } kRows[] = {
      {"type", 'FNDR', kMoreFEFinderType, finderd::kFinderType},
      {"creator", 'MACS', kMoreFEFinderCreator, finderd::kFinderCreator},
      {"suite", 'fndr', kMoreFEFinderSuite, finderd::kFinderSuite},
      {"update", 'fupd', kMoreFEUpdateEvent, finderd::kFinderUpdateEvent},
      {"empty trash", 'empt', kMoreFEEmptyTrashEvent, finderd::kFinderEmptyTrashEvent},
      {"move to the Trash", 'delo', kMoreFEMoveToTrashEvent, finderd::kFinderTrashEvent},
      {"suite of move to the Trash", 'core', kAECoreSuite, finderd::kFinderTrashSuite},
      {"old suite", 'FNDR', kMoreFEOldFinderEvents, finderd::kOldFinderSuite},
      {"old view", 'view', kMoreFEOldViewEvent, finderd::kOldViewEvent},
      {"view of old view", 'fmsc', kMoreFEMiscellaneousKey, finderd::kMiscellaneousKey},
      {"alias target", 'to  ', kMoreFEAliasTarget, finderd::kAliasTargetKey},
      {"desktop", 'desk', kMoreFEDesktopProperty, finderd::kDesktopProperty},
      {"trash", 'trsh', kMoreFETrashProperty, finderd::kTrashProperty},
      {"info window", 'iwnd', kMoreFEInfoWindowProperty, finderd::kInfoWindowProperty},
      {"position", 'posn', kMoreFEPositionProperty, finderd::kPositionProperty},
      {"view", 'pvew', kMoreFEViewProperty, finderd::kViewProperty},
      {"visible", 'pvis', kMoreFEProcessVisibleProperty, finderd::kProcessVisibleProperty},
      {"process", 'prcs', kMoreFEProcessClass, finderd::kProcessClass},
      {"kind", 'kind', kMoreFEKindProperty, finderd::kKindProperty},
      {"comment", 'comt', kMoreFECommentProperty, finderd::kCommentProperty},
      {"view preferences", 'pvwp', kMoreFEViewPreferencesProperty, finderd::kViewPreferencesProperty},
      {"view font", 'vfnt', kMoreFEViewFontProperty, finderd::kViewFontProperty},
      {"view font size", 'vfsz', kMoreFEViewFontSizeProperty, finderd::kViewFontSizeProperty},
      {"icon image", 'iimg', kMoreFEIconImageProperty, finderd::kIconImageProperty},
  };
  for (const auto& row : kRows) {
    // Names the row in any failure message, since every row runs the same two checks.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.finderkit, row.literal);
    // Comparing to the literal rather than to row.finderkit keeps a mistake copied into both
    // headers from passing.
    EXPECT_EQ(row.finderd, row.literal);
  }
}

// Each word must map to finderd's code and back again, so the word table and finderd's constants
// agree in both directions.
TEST(TermsAgree, ScriptWordsAreFinderdsCodes) {
  const struct {
    const char* word;
    OSType literal, finderd;
  } kRows[] = {
      {"selection", 'sele', finderd::kSelectionProperty}, {"comment", 'comt', finderd::kCommentProperty},
      {"name", 'pnam', finderd::kNameProperty},           {"desktop", 'desk', finderd::kDesktopProperty},
      {"kind", 'kind', finderd::kKindProperty},           {"label", 'labi', finderd::kLabelProperty},
      {"version", 'vers', finderd::kVersionProperty},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.word);
    EXPECT_EQ(row.finderd, row.literal);
    // Starting at 0 means a lookup that reports success without writing the code still fails the
    // next check.
    OSType code = 0;
    EXPECT_TRUE(osa::PropertyCodeOfWord(row.word, &code));
    EXPECT_EQ(code, row.literal);
    // EXPECT_STREQ compares the text, not the pointer, and fails if the reverse lookup returns
    // null.
    EXPECT_STREQ(osa::WordOfPropertyCode(row.literal), row.word);
  }
  // The command line's own words are not the language's.
  for (const char* word : {"icon", "font", "size"}) {
    SCOPED_TRACE(word);
    OSType code = 0;
    // Only the refusal is checked; whatever is left in code is not looked at.
    EXPECT_FALSE(osa::PropertyCodeOfWord(word, &code));
  }
}

}  // namespace
