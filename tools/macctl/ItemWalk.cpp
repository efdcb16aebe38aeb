// ItemWalk.cpp — each operand, and with -R the items under it (ItemWalk.h).
#include "tools/macctl/ItemWalk.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <string>

namespace macctl {
namespace {

// The item's absolute path, "" when it cannot be had.
std::string PathOf(const FSRef& ref) {
  std::string path(PATH_MAX, '\0');
  if (FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path.data()), UInt32(path.size())) != noErr) return "";
  path.resize(std::strlen(path.c_str()));
  return path;
}

int Walk(const std::string& operand, const FSRef& root, const VisitItem& visit) {
  FSIterator iterator = nullptr;
  OSErr err = FSOpenIterator(&root, kFSIterateSubtree, &iterator);
  if (err != noErr) return visit(operand, nullptr, err);
  const std::string rootPath = PathOf(root);
  const size_t strip = rootPath == "/" ? 0 : rootPath.size();
  std::string base = operand;
  while (!base.empty() && base.back() == '/') base.pop_back();
  int status = 0;
  std::string last = operand;  // a folder's error comes right after it
  // Each call hands out an item, passes one over or leaves a folder, so the
  // walk ends; an error is about one item or folder, and the walk goes on.
  for (;;) {
    FSRef ref;
    ItemCount count = 0;
    err = FSGetCatalogInfoBulk(iterator, 1, &count, nullptr, kFSCatInfoNone, nullptr, &ref, nullptr, nullptr);
    if (count == 1) {
      // The path below the operand is for display only: the item is
      // reached through `ref`.
      const std::string below = PathOf(ref);
      last = below.size() > strip ? base + below.substr(strip) : below;
      status |= visit(last, &ref, noErr);
    }
    if (err == errFSNoMoreItems) break;
    if (err != noErr) status |= visit(last, nullptr, err);
  }
  (void)FSCloseIterator(iterator);  // only fails for a NULL iterator
  return status;
}

}  // namespace

int ForEachItem(const Args& operands, bool recursive, const VisitItem& visit) {
  int status = 0;
  for (const std::string& operand : operands) {
    FSRef ref;
    Boolean folder = false;
    const OSErr err = static_cast<OSErr>(FSPathMakeRef(reinterpret_cast<const UInt8*>(operand.c_str()), &ref, &folder));
    if (err != noErr) {
      status |= visit(operand, nullptr, err);
      continue;
    }
    status |= visit(operand, &ref, noErr);
    struct stat st {};
    if (recursive && folder && ::lstat(operand.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      status |= Walk(operand, ref, visit);
  }
  return status;
}

}  // namespace macctl
