// FinderTerms.h — the Finder's terms: the codes of its process identity, its
// events, their parameters, its properties and classes, and the English words
// that name its properties. Every side of the Finder's protocol refers to
// this one header: the stand-in Finder (tools/finderd) answers these codes,
// finderkit sends them (its kMoreFE… names are these values), macctl sends
// them and takes the words on its command line, and the scripting language
// (platform/osa) reads and writes the words.
//
// It is a room of its own, not part of the Apple Event Manager, because the
// terms are one application's dictionary while the manager is the generic
// carrier of any application's events; it sits just above that manager,
// whose standard codes ('sele', 'pnam') it refers to, so that everything
// above the platform can reach it and nothing is written twice. Header only:
// constants and a constexpr table, no code to link.
#pragma once

#include <string_view>

#include "platform/appleevents/AppleEvents.h"
#include "platform/core/MacTypes.h"

namespace macplatform::finderterms {

// The Finder's process: type and creator.
inline constexpr OSType kFinderType = 'FNDR';
inline constexpr OSType kFinderCreator = 'MACS';

// Events: the Finder's suite and the older one still answered.
inline constexpr AEEventClass kFinderSuite = 'fndr';
inline constexpr AEEventID kFinderUpdateEvent = 'fupd';      // the item changed: redraw it
inline constexpr AEEventID kFinderEmptyTrashEvent = 'empt';  // empty the Trash
// 'core'/'delo' of items: each into the Trash (of its own volume).
inline constexpr AEEventClass kFinderTrashSuite = kAECoreSuite;
inline constexpr AEEventID kFinderTrashEvent = kAEDelete;
inline constexpr AEEventClass kOldFinderSuite = 'FNDR';
inline constexpr AEEventID kOldViewEvent = 'view';  // a folder's view, before object specifiers
// Parameters.
inline constexpr AEKeyword kMiscellaneousKey = 'fmsc';  // the view of 'FNDR'/'view'
inline constexpr AEKeyword kAliasTargetKey = 'to  ';    // the target of a new alias file

// Properties.
inline constexpr DescType kSelectionProperty = pSelection;
inline constexpr DescType kNameProperty = pName;
inline constexpr DescType kDesktopProperty = 'desk';
inline constexpr DescType kTrashProperty = 'trsh';
inline constexpr DescType kInfoWindowProperty = 'iwnd';
inline constexpr DescType kViewProperty = 'pvew';
inline constexpr DescType kPositionProperty = 'posn';
inline constexpr DescType kProcessVisibleProperty = 'pvis';
inline constexpr DescType kKindProperty = 'kind';
inline constexpr DescType kCommentProperty = 'comt';
inline constexpr DescType kLabelProperty = 'labi';
inline constexpr DescType kVersionProperty = 'vers';
inline constexpr DescType kViewPreferencesProperty = 'pvwp';
inline constexpr DescType kViewFontProperty = 'vfnt';
inline constexpr DescType kViewFontSizeProperty = 'vfsz';
inline constexpr DescType kIconImageProperty = 'iimg';

// Classes.
inline constexpr DescType kProcessClass = 'prcs';

// The stand-in Finder's private suite, for what a test or a person wants to
// look at from outside:
//   'MPfd'/'updt'  reply '----': a list of 'utf8' POSIX paths, one per
//                  'fndr'/'fupd' request recorded, oldest first
//   'MPfd'/'clru'  empties that log; no reply value
//   'MPfd'/'back'  sends an event of class 'clas' and ID 'ID  ' (type
//                  codes), with the request's '----' if any, back to the
//                  request's sender and waits; reply '----': the answer's
//                  '----'; the answer's handler error is the request's
//   'MPfd'/'wind'  reply '----': a list of 'utf8' POSIX paths, one per
//                  information window shown, oldest first
inline constexpr AEEventClass kFinderdSuite = 'MPfd';
inline constexpr AEEventID kFinderdListUpdates = 'updt';
inline constexpr AEEventID kFinderdClearUpdates = 'clru';
inline constexpr AEEventID kFinderdSendBack = 'back';
inline constexpr AEKeyword kFinderdSendBackClass = 'clas';  // parameters of 'back'
inline constexpr AEKeyword kFinderdSendBackID = 'ID  ';
inline constexpr AEEventID kFinderdListWindows = 'wind';

// Who takes a property's word: the scripting language (`comment of file
// "..."`, and how a specifier is written back), the command line's property
// verbs (`macctl finder get|set WORD`), or both. A word one of them does not
// take stays unknown to it.
enum WordUse : unsigned {
  kScriptWord = 1u << 0,
  kCommandWord = 1u << 1,
};

struct PropertyWord {
  DescType code;
  const char* word;
  unsigned use;  // WordUse bits
};

// Every property's word; no code and no word appears twice.
inline constexpr PropertyWord kPropertyWords[] = {
    {kSelectionProperty, "selection", kScriptWord},
    {kCommentProperty, "comment", kScriptWord | kCommandWord},
    {kNameProperty, "name", kScriptWord},
    {kDesktopProperty, "desktop", kScriptWord},
    {kKindProperty, "kind", kScriptWord | kCommandWord},
    {kLabelProperty, "label", kScriptWord},
    {kVersionProperty, "version", kScriptWord},
    {kIconImageProperty, "icon", kCommandWord},
    {kViewFontProperty, "font", kCommandWord},
    {kViewFontSizeProperty, "size", kCommandWord},
};

// The code of the property `word` names for `use` (exact, case-sensitive);
// 0 when it names none there.
constexpr DescType PropertyCodeOfWord(std::string_view word, WordUse use) {
  for (const PropertyWord& p : kPropertyWords)
    if ((p.use & use) != 0 && word == p.word) return p.code;
  return 0;
}

// The word of property `code` for `use`; NULL when it has none there.
constexpr const char* WordOfPropertyCode(DescType code, WordUse use) {
  for (const PropertyWord& p : kPropertyWords)
    if ((p.use & use) != 0 && code == p.code) return p.word;
  return nullptr;
}

}  // namespace macplatform::finderterms
