// FinderdProtocol.h — the stand-in Finder's own requests, shared by finderd
// and its clients (macctl finder, tests).
//
// Besides the Finder's documented events, finderd answers one private suite,
// class 'MPfd', for what a test or a person wants to look at from outside:
//   'MPfd'/'updt'  reply '----': a list of 'utf8' POSIX paths, one per
//                  'fndr'/'fupd' request recorded, oldest first
//   'MPfd'/'clru'  empties that log; no reply value
//   'MPfd'/'back'  sends an event of class 'clas' and ID 'ID  ' (type
//                  codes), with the request's '----' if any, back to the
//                  request's sender and waits; reply '----': the answer's
//                  '----'; the answer's handler error is the request's
//   'MPfd'/'wind'  reply '----': a list of 'utf8' POSIX paths, one per
//                  information window shown, oldest first
#pragma once

#include "platform/core/MacTypes.h"

namespace finderd {

enum : OSType {
  kFinderType = 'FNDR',
  kFinderCreator = 'MACS',

  kFinderSuite = 'fndr',
  kFinderUpdateEvent = 'fupd',
  kDesktopProperty = 'desk',

  kFinderdSuite = 'MPfd',
  kFinderdListUpdates = 'updt',
  kFinderdClearUpdates = 'clru',
  kFinderdSendBack = 'back',
  kFinderdSendBackClass = 'clas',  // parameters of 'back'
  kFinderdSendBackID = 'ID  ',
  kFinderdListWindows = 'wind',

  kFinderEmptyTrashEvent = 'empt',
  kTrashProperty = 'trsh',
  kInfoWindowProperty = 'iwnd',
  kViewProperty = 'pvew',
  kPositionProperty = 'posn',
  kOldFinderSuite = 'FNDR',
  kOldViewEvent = 'view',
  kProcessClass = 'prcs',
  kProcessVisibleProperty = 'pvis',
  kKindProperty = 'kind',
  kCommentProperty = 'comt',
  kViewPreferencesProperty = 'pvwp',
  kViewFontProperty = 'vfnt',
  kViewFontSizeProperty = 'vfsz',
  kIconImageProperty = 'iimg',
};

// How many update requests the log keeps; older ones are dropped first.
constexpr unsigned kUpdateLogLimit = 1024;
// How many information windows the window log keeps.
constexpr unsigned kWindowLogLimit = 1024;

}  // namespace finderd
