// FinderdProtocol.h — what is the stand-in Finder's own: the bounds of its
// logs. The codes it answers, its private 'MPfd' suite among them, are the
// Finder's terms (platform/finderterms/FinderTerms.h), which its clients
// include directly; finderd names them unqualified.
#pragma once

#include "platform/core/MacTypes.h"
#include "platform/finderterms/FinderTerms.h"

namespace finderd {

using namespace macplatform::finderterms;

// How many update requests the log keeps; older ones are dropped first.
constexpr unsigned kUpdateLogLimit = 1024;
// How many information windows the window log keeps.
constexpr unsigned kWindowLogLimit = 1024;

}  // namespace finderd
