// ItemWalk.h — the items a command acts on: each operand, and with -R every
// item in each operand that is a folder, walked by descriptors through the
// File Manager's subtree iterator (FSOpenIterator): never through a
// symbolic link, never by a path rebuilt to be opened again.
#pragma once

#include <functional>
#include <string>

#include "platform/files/Files.h"
#include "tools/macctl/Command.h"

namespace macctl {

// Called for each item with the path to show (the operand, or the operand
// and the path below it) and its FSRef, or the error that kept it from
// being reached (`ref` then NULL). Returns the status to keep: 0 or 1.
using VisitItem = std::function<int(const std::string& shown, const FSRef* ref, OSErr err)>;

// Operands are taken as every command takes them (a final link followed);
// with `recursive`, an operand that is a folder itself (not a link to one)
// is walked, each folder before what is in it, in name order. The status:
// 1 when any visit returned 1, else 0.
int ForEachItem(const Args& operands, bool recursive, const VisitItem& visit);

}  // namespace macctl
