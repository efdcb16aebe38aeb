// The Finder's property words: each code and each word once, and each word
// known exactly where it is taken today.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>

#include "platform/finderterms/FinderTerms.h"

namespace ft = macplatform::finderterms;

namespace {

// Walks the whole table once: the sets catch a code or word seen before, and a use of zero marks a
// word that neither script nor command lookups take.
TEST(FinderTerms, NoCodeOrWordTwice) {
  std::set<DescType> codes;
  std::set<std::string> words;
  for (const ft::PropertyWord& p : ft::kPropertyWords) {
    // Names the word in any failure reported inside the loop.
    SCOPED_TRACE(p.word);
    EXPECT_TRUE(codes.insert(p.code).second) << "code twice";
    EXPECT_TRUE(words.insert(p.word).second) << "word twice";
    EXPECT_NE(p.use, 0u) << "a word nobody takes";
  }
}

// Each row says, for one word, whether script lookups and command lookups know it, and both
// directions are checked: word to code and code to word.
TEST(FinderTerms, WordsBothWaysWhereTheyAreTaken) {
  const struct {
    DescType code;
    const char* word;
    bool script, command;
  } kRows[] = {
      {'sele', "selection", true, false}, {'comt', "comment", true, true}, {'pnam', "name", true, false},
      {'desk', "desktop", true, false},   {'kind', "kind", true, true},    {'labi', "label", true, false},
      {'vers', "version", true, false},   {'iimg', "icon", false, true},   {'vfnt', "font", false, true},
      {'vfsz', "size", false, true},
  };
  // The row count must equal the table's, so a new table entry fails here until a row describes
  // it.
  EXPECT_EQ(std::size(ft::kPropertyWords), std::size(kRows));
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.word);
    // A word not taken for this use must give 0, not its code.
    EXPECT_EQ(ft::PropertyCodeOfWord(row.word, ft::kScriptWord), row.script ? row.code : 0u);
    EXPECT_EQ(ft::PropertyCodeOfWord(row.word, ft::kCommandWord), row.command ? row.code : 0u);
    const char* scriptWord = ft::WordOfPropertyCode(row.code, ft::kScriptWord);
    const char* commandWord = ft::WordOfPropertyCode(row.code, ft::kCommandWord);
    // EXPECT_STREQ treats two null pointers as equal, so a pairing the table does not take must
    // return null rather than some string.
    EXPECT_STREQ(scriptWord, row.script ? row.word : nullptr);
    EXPECT_STREQ(commandWord, row.command ? row.word : nullptr);
  }
  // Exact words only.
  EXPECT_EQ(ft::PropertyCodeOfWord("Kind", ft::kScriptWord), 0u);
  EXPECT_EQ(ft::PropertyCodeOfWord("", ft::kCommandWord), 0u);
  // A code that is not in the table gives null.
  EXPECT_EQ(ft::WordOfPropertyCode('zzzz', ft::kScriptWord), nullptr);
}

}  // namespace
