// macctl gvfs-sync — brings the GVfs metadata that file managers show
// (Thunar's highlight, emblems) in step with the labels of whole trees.
//
//   macctl gvfs-sync [-q] PATH...
//
// A label write keeps that metadata in step by itself (files/LabelMetadata.h);
// labels that arrived otherwise (from a Mac over Samba, from rsync, from
// another tool) are brought in step here. Each PATH is an item, and a folder
// is walked with everything in it. The walk goes by descriptors (openat
// with O_NOFOLLOW from the folder's own descriptor), so a path looked at is
// the item opened; symbolic links are never followed and other special files
// are passed over, as are "._NAME" files (which hold their item's Finder
// information, not their own). What the user set by hand is kept, as on every
// label write. On a terminal, a count of the items goes to standard error as
// the walk runs; at the end one line on standard output:
//   N items, M changed, F failed
// An item that cannot be read gets a message, the others are still done,
// and the exit status is then 1; so it is when no GVfs metadata service is
// reachable on the session bus.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/files/FinderInfoStore.h"
#include "platform/files/LabelMetadata.h"
#include "tools/macctl/Command.h"
#include "tools/macctl/Options.h"

namespace macctl {
namespace {

namespace files = macplatform::files;

constexpr const char* kName = "gvfs-sync";

const char kHelp[] =
    "usage: macctl gvfs-sync [-q] PATH...\n"
    "  bring the GVfs metadata that file managers show (Thunar's highlight,\n"
    "  emblems) in step with the colour label of each item; a folder is walked\n"
    "  with everything in it, symbolic links are not followed, and a highlight\n"
    "  or emblem set by hand is kept\n"
    "  prints \"N items, M changed, F failed\"; on a terminal, also a running\n"
    "  count on standard error\n"
    "  -q, --quiet   no running count\n";

// Folders deeper than this are not walked (a message says so).
constexpr int kMaxDepth = 256;
// How long the end waits for the last writes.
constexpr double kFlushSeconds = 120.0;

struct Run {
  bool progress = false;
  unsigned long long items = 0;
  int status = 0;
};

void Progress(Run* run) {
  ++run->items;
  if (run->progress && run->items % 500 == 0) std::fprintf(stderr, "\rmacctl gvfs-sync: %llu items", run->items);
}

// The item open at `fd` (a regular file or folder), named `path` for GVfs
// and for messages; a folder is walked with everything in it.
void SyncItem(Run* run, int fd, const std::string& path, bool folder, int depth) {
  files::FinderInfoState state;
  const OSErr err = files::LoadFinderInfo(files::ItemHandle{path, fd, ""}, files::FormSearch::kFirst, &state);
  if (err != noErr) {
    run->status = Fail(kName, path + ": " + ErrorText(err));
  } else {
    files::QueueLabelMetadata(path, (state.bytes[9] >> 1) & 7);
    Progress(run);
  }
  if (!folder) return;
  if (depth + 1 >= kMaxDepth) {
    run->status = Fail(kName, path + ": folders nested too deeply; not walked");
    return;
  }
  std::vector<std::string> names;
  if (macplatform::ListFolderAt(fd, &names) != 0) {
    run->status = Fail(kName, path + ": " + ErrorText(macplatform::OSErrFromErrno(errno)));
    return;
  }
  for (const std::string& name : names) {
    if (name.size() > 2 && name.compare(0, 2, "._") == 0) continue;
    const std::string child = path == "/" ? "/" + name : path + "/" + name;
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT)  // gone meanwhile: nothing to show
        run->status = Fail(kName, child + ": " + ErrorText(macplatform::OSErrFromErrno(errno)));
      continue;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    // O_NOFOLLOW: a link put in the item's place since is refused, not followed.
    macplatform::ScopedFd item(::openat(fd, name.c_str(),
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                                            (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0)));
    if (!item) {
      if (errno != ENOENT) run->status = Fail(kName, child + ": " + ErrorText(macplatform::OSErrFromErrno(errno)));
      continue;
    }
    SyncItem(run, item.get(), child, S_ISDIR(st.st_mode), depth + 1);
  }
}

int GvfsSync(const Args& args) {
  Run run;
  bool quiet = false;
  Args paths;
  int parsed = ParseOptions(kName, args, {{"quiet", 'q', false}},
                            [&](size_t, const std::string&) {
                              quiet = true;
                              return 0;
                            },
                            &paths);
  if (parsed != 0) return parsed;
  if (paths.empty()) return UsageError(kName, "no item given");
  if (!files::LabelMetadataReachable())
    return Fail(kName, "no GVfs metadata service is reachable on the session bus");
  run.progress = !quiet && ::isatty(STDERR_FILENO) == 1;

  for (std::string path : paths) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path[0] != '/') {
      // GVfs keeps metadata by absolute path.
      std::vector<char> cwd(4096);
      if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        run.status = Fail(kName, path + ": " + ErrorText(macplatform::OSErrFromErrno(errno)));
        continue;
      }
      path = std::string(cwd.data()) + (path == "." ? "" : "/" + path);
    }
    macplatform::ScopedFd top(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!top || ::fstat(top.get(), &st) != 0) {
      const bool link = errno == ELOOP;
      run.status = Fail(kName, path + ": " + (link ? std::string("a symbolic link, not followed")
                                                   : ErrorText(macplatform::OSErrFromErrno(errno))));
      continue;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      run.status = Fail(kName, path + ": neither a file nor a folder");
      continue;
    }
    SyncItem(&run, top.get(), path, S_ISDIR(st.st_mode), 0);
  }

  const bool finished = files::FlushLabelMetadata(kFlushSeconds);
  if (run.progress && run.items >= 500) std::fprintf(stderr, "\r\033[K");
  const files::LabelMetadataCounts done = files::LabelMetadataDone();
  std::printf("%llu items, %llu changed, %llu failed\n", run.items, done.changed, done.failed);
  if (!finished) run.status = Fail(kName, "the GVfs metadata service did not finish in time");
  if (done.failed > 0) run.status = 1;
  std::fflush(stdout);
  return run.status;
}

}  // namespace

MACCTL_COMMAND("gvfs-sync",
               "gvfs-sync [--quiet] PATH...  bring the GVfs metadata file managers show (Thunar's highlight, "
               "emblems) in step with the labels of whole trees",
               GvfsSync, kHelp);

}  // namespace macctl
