// FinderItemVerbs.h — the verbs of `macctl finder` that make the Finder act
// on items (CmdFinderItems.cpp); `macctl finder` hands them their arguments.
#pragma once

#include <string>

#include "tools/macctl/Command.h"

namespace macctl {

// Their part of the usage line.
extern const char kFinderItemVerbsUsage[];

// Whether `verb` is one of them.
bool IsFinderItemVerb(const std::string& verb);

// Runs one, with the arguments after the verb; the exit status.
int RunFinderItemVerb(const std::string& verb, const Args& args);

}  // namespace macctl
