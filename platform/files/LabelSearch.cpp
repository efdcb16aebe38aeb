// LabelSearch.cpp — the parallel walk that finds items by label (Linux).
//
// Sections:
//   1. Attributes of an entry, through its folder's descriptor.
//   2. One item: its label, in the order of precedence of a read.
//   3. One worker: a depth-first walk with a bounded number of descriptors.
//   4. The workers and the roots.
//
// Why not io_uring: the kernel has no io_uring operation that lists an
// item's attributes, and its getxattr operation takes a path, not a folder's
// descriptor, so the calls that cost most per item cannot be batched there;
// threads, one per core, each with its own depth-first walk, keep the disk
// and the cores busy instead. A worker gives a subfolder away (opened, as a
// task) only when another worker is idle, so the queue stays short, and
// gives the shallowest one it has left, the largest piece of the work.
#include "platform/files/LabelSearch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "platform/core/ByteOrder.h"
#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "platform/files/FinderInfoForms.h"

namespace macplatform::files {
namespace {

// The largest attribute blob and "._NAME" file read, as FinderInfoStore
// bounds them: anything larger is not one of ours.
constexpr size_t kMaxAttributeBlob = 64 * 1024;
constexpr size_t kMaxAppleDoubleFile = 48 * 1024 * 1024;
// getdents64's buffer grows by this much while a folder is read whole.
constexpr size_t kDentsChunk = 64 * 1024;

struct DevIno {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DevIno& o) const { return dev == o.dev && ino == o.ino; }
};

// A folder handed from one worker to another, open.
struct Task {
  ScopedFd fd;
  std::string path;
  dev_t rootDev = 0;
  std::vector<DevIno> chain;  // the folders from the root down to this one, itself last
};

struct Shared {
  const LabelSearchOptions& options;
  const LabelSearchSink& sink;
  unsigned workers = 1;

  std::mutex sinkLock;
  std::atomic<bool> stop{false};
  std::atomic<bool> noXattrat{false};  // the kernel has no listxattrat

  std::mutex lock;
  std::condition_variable wake;
  std::deque<Task> tasks;
  unsigned busy = 0;
  std::atomic<unsigned> idle{0};

  Shared(const LabelSearchOptions& o, const LabelSearchSink& s) : options(o), sink(s) {}

  void Found(std::string_view path, int label) {
    std::lock_guard<std::mutex> guard(sinkLock);
    if (stop.load(std::memory_order_relaxed)) return;
    if (!sink.found(path, label)) {
      stop = true;
      std::lock_guard<std::mutex> wakeGuard(lock);
      wake.notify_all();
    }
  }
  void Failed(std::string_view path, const char* what, int error) {
    std::lock_guard<std::mutex> guard(sinkLock);
    if (sink.failed) sink.failed(path, what, OSErrFromErrno(error));
  }
  void FailedCode(std::string_view path, const char* what, OSErr err) {
    std::lock_guard<std::mutex> guard(sinkLock);
    if (sink.failed) sink.failed(path, what, err);
  }
};

// ---------------------------------------------------------------------------
// 1. Attributes of an entry.

// The entry `name` of the folder open at `dirfd` ("" with AT_EMPTY_PATH: the
// folder itself). Where the kernel lacks the *xattrat calls, the entry is
// reached through /proc/self/fd/DIRFD/NAME, which starts at that very folder.
struct Entry {
  Shared* shared;
  int dirfd;
  const char* name;
  unsigned atFlags;

  std::string ProcPath() const {
    std::string p = "/proc/self/fd/" + std::to_string(dirfd);
    if (name[0] != '\0') p += std::string("/") + name;
    return p;
  }
  ssize_t List(char* list, size_t size) const {
    if (!shared->noXattrat.load(std::memory_order_relaxed)) {
      const ssize_t n = sys::Listxattrat(dirfd, name, atFlags, list, size);
      if (n >= 0 || errno != ENOSYS) return n;
      shared->noXattrat = true;
    }
    const std::string p = ProcPath();
    return (atFlags & AT_SYMLINK_NOFOLLOW) ? sys::Llistxattr(p.c_str(), list, size)
                                           : sys::Listxattr(p.c_str(), list, size);
  }
  ssize_t Get(const char* attribute, void* value, size_t size) const {
    if (!shared->noXattrat.load(std::memory_order_relaxed)) {
      const ssize_t n = sys::Getxattrat(dirfd, name, atFlags, attribute, value, size);
      if (n >= 0 || errno != ENOSYS) return n;
      shared->noXattrat = true;
    }
    const std::string p = ProcPath();
    return (atFlags & AT_SYMLINK_NOFOLLOW) ? sys::Lgetxattr(p.c_str(), attribute, value, size)
                                           : sys::Getxattr(p.c_str(), attribute, value, size);
  }
  AttributeAccess Access() const {
    return {[this](const char* a, void* v, size_t n) { return Get(a, v, n); },
            [this](char* l, size_t n) { return List(l, n); }};
  }
};

bool Listed(std::string_view names, const char* name) {
  for (size_t at = 0; at < names.size();) {
    size_t end = names.find('\0', at);
    if (end == std::string_view::npos) end = names.size();
    if (names.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

// "._NAME" of the folder open at `dirfd`, whole: 1 read, 0 gone, -1 errno
// (EIO for one that is not a regular file or too large: not ours).
int ReadAppleDoubleAt(int dirfd, const char* doubleName, std::string* bytes) {
  ScopedFd fd(sys::Openat(dirfd, doubleName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return errno == ENOENT ? 0 : -1;
  struct stat st {};
  if (sys::Fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxAppleDoubleFile) {
    errno = EIO;
    return -1;
  }
  bytes->resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes->size()) {
    const ssize_t n = sys::RetryInterrupted(
        [&] { return sys::Pread(fd.get(), bytes->data() + got, bytes->size() - got, static_cast<off_t>(got)); });
    if (n < 0) return -1;
    if (n == 0) break;  // shrank meanwhile: what is there is what it holds
    got += static_cast<size_t>(n);
  }
  bytes->resize(got);
  return 1;
}

// ---------------------------------------------------------------------------
// 2. One item.

int LabelOf(std::string_view blob, size_t offset) {
  const auto* info = reinterpret_cast<const UInt8*>(blob.data() + offset);
  return static_cast<int>((ReadBigEndian(info + 8, 2) >> 1) & 7);
}

// Per-worker buffers, reused from item to item.
struct Scratch {
  char list[1024];  // the usual short listing, read without an allocation
  std::string names;
  std::string blob;
};

// The label of the entry, by the first form in the order of precedence
// that it carries; -1 when it could not be told (reported) or the entry is
// gone (not reported: it changed while the walk passed).
// `doubleName`: its "._NAME" file, which the folder's listing holds (else
// nullptr).
int ItemLabel(Shared& shared, Scratch& scratch, const Entry& entry, const char* doubleName, std::string_view path) {
  const AttributeAccess access = entry.Access();
  // Most items list nothing or a short list: one call into the worker's
  // buffer. A longer list is read whole, its size asked.
  std::string_view names;
  const ssize_t listed = entry.List(scratch.list, sizeof scratch.list);
  if (listed >= 0) {
    names = std::string_view(scratch.list, static_cast<size_t>(listed));
  } else if (errno == ERANGE) {
    switch (ListAttributeNames(access, AttributeBounds{kMaxAttributeBlob, 0, 256}, &scratch.names)) {
      case AttributeRead::kOk: break;
      case AttributeRead::kAbsent: scratch.names.clear(); break;
      case AttributeRead::kTooBig:
      case AttributeRead::kChanging:
        shared.FailedCode(path, "cannot list its attributes", ioErr);
        return -1;
      case AttributeRead::kUnreadable:
        if (errno == ENOENT) return -1;
        shared.Failed(path, "cannot list its attributes", errno);
        return -1;
    }
    names = scratch.names;
  } else if (errno == ENOENT) {
    return -1;  // gone since the folder was read
  } else if (errno != ENOTSUP) {
    shared.Failed(path, "cannot list its attributes", errno);
    return -1;
  }
  for (int i = 0; i < kFinderInfoFormCount; ++i) {
    const auto form = static_cast<FinderInfoForm>(i);
    const char* attribute = FinderInfoFormAttribute(form);
    if (attribute == nullptr) {
      if (doubleName == nullptr) continue;
      const int read = ReadAppleDoubleAt(entry.dirfd, doubleName, &scratch.blob);
      if (read == 0) continue;
      if (read < 0) {
        shared.Failed(path, "cannot read its \"._NAME\" file", errno);
        return -1;
      }
    } else {
      if (names.empty() || !Listed(names, attribute)) continue;
      switch (ReadWholeAttribute(access, attribute, AttributeBounds{kMaxAttributeBlob, 512, 0}, &scratch.blob)) {
        case AttributeRead::kOk: break;
        case AttributeRead::kAbsent: continue;  // removed since the listing
        case AttributeRead::kTooBig:
        case AttributeRead::kChanging:
          shared.FailedCode(path, "damaged Finder information", ioErr);
          return -1;
        case AttributeRead::kUnreadable:
          if (errno == ENOENT) return -1;
          shared.Failed(path, "cannot read its Finder information", errno);
          return -1;
      }
    }
    size_t offset = 0;
    switch (FindFinderInfoInBlob(form, scratch.blob, &offset)) {
      case BlobFinding::kFound: return LabelOf(scratch.blob, offset);
      case BlobFinding::kAbsent: continue;
      case BlobFinding::kDamaged:
        shared.FailedCode(path, "damaged Finder information", ioErr);
        return -1;
    }
  }
  return 0;
}

bool IsAppleDoubleName(std::string_view name) { return name.size() > 2 && name[0] == '.' && name[1] == '_'; }

// ---------------------------------------------------------------------------
// 3. One worker.

class Worker {
 public:
  explicit Worker(Shared& shared) : shared_(shared), held_(std::max(2u, shared.options.heldLevels)) {}

  // Walks the task's folder and everything under it that is not given away.
  void Walk(Task task);
  // Whether the item `name` in the folder open at `dirfd` (its path `path`)
  // is of a wanted label, and tells the sink so; `doubleName` as ItemLabel.
  void Consider(int dirfd, const char* name, unsigned atFlags, const char* doubleName, std::string_view path);

 private:
  struct Level {
    ScopedFd fd;            // let go when more than held_ are open
    std::string name;       // its name in the folder above, to reach it again
    DevIno id;
    size_t pathLength = 0;  // of path_ while this folder is walked
    std::vector<std::string> subfolders;
    size_t next = 0;
  };

  void List(Level& level);
  [[nodiscard]] bool Reach(size_t index);
  void LetGoOfDescriptors();
  // Whether `id` is the task's ancestors' or one of the first `count` levels'.
  bool InChain(const DevIno& id, size_t count) const;
  [[nodiscard]] bool OpenSubfolder(size_t index, const std::string& name, const std::string& path, ScopedFd* child,
                                   DevIno* id);
  void GiveAway();

  Shared& shared_;
  const unsigned held_;
  Scratch scratch_;
  std::vector<char> dents_;
  std::unordered_set<std::string_view> doubles_;
  std::vector<Level> levels_;
  std::string path_;
  std::string doubleName_;
  Task task_;
};

void Worker::Consider(int dirfd, const char* name, unsigned atFlags, const char* doubleName, std::string_view path) {
  const Entry entry{&shared_, dirfd, name, atFlags};
  const int label = ItemLabel(shared_, scratch_, entry, doubleName, path);
  if (label >= 0 && (shared_.options.labels & (1u << label))) shared_.Found(path, label);
}

bool Worker::InChain(const DevIno& id, size_t count) const {
  if (std::find(task_.chain.begin(), task_.chain.end(), id) != task_.chain.end()) return true;
  return std::any_of(levels_.begin(), levels_.begin() + static_cast<std::ptrdiff_t>(std::min(count, levels_.size())),
                     [&](const Level& l) { return l.id == id; });
}

// Opens levels_[index] again from the nearest level above it that is open,
// name by name, each folder checked to be the one it was.
bool Worker::Reach(size_t index) {
  if (levels_[index].fd) return true;
  size_t from = index;
  while (!levels_[from].fd) --from;  // levels_[0] is always open
  ScopedFd at;
  int dirfd = levels_[from].fd.get();
  const int follow = shared_.options.followLinks ? 0 : O_NOFOLLOW;
  for (size_t k = from + 1; k <= index; ++k) {
    ScopedFd next(sys::Openat(dirfd, levels_[k].name.c_str(), O_RDONLY | O_DIRECTORY | follow));
    struct stat st {};
    if (!next || sys::Fstat(next.get(), &st) != 0) return false;
    if (!(DevIno{st.st_dev, st.st_ino} == levels_[k].id)) {
      errno = ENOENT;  // another folder now: the one walked is gone from here
      return false;
    }
    at = std::move(next);
    dirfd = at.get();
  }
  levels_[index].fd = std::move(at);
  LetGoOfDescriptors();
  return true;
}

// Keeps at most held_ descriptors open: the root's, and the deepest others.
void Worker::LetGoOfDescriptors() {
  size_t open = 0;
  for (const Level& l : levels_) open += l.fd ? 1 : 0;
  for (size_t i = 1; open > held_ && i + 1 < levels_.size(); ++i) {
    if (levels_[i].fd) {
      levels_[i].fd.Reset();
      --open;
    }
  }
}

// Reads the folder whole, considers each item in it and notes its subfolders.
void Worker::List(Level& level) {
  const int dirfd = level.fd.get();
  size_t used = 0;
  for (;;) {
    if (dents_.size() - used < kDentsChunk) dents_.resize(used + 2 * kDentsChunk);
    const ssize_t n = sys::RetryInterrupted([&] { return sys::Getdents(dirfd, dents_.data() + used, dents_.size() - used); });
    if (n < 0) {
      shared_.Failed(path_, "cannot read the folder", errno);
      break;  // what was read is still walked
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  struct Dirent64 {
    UInt64 ino;
    SInt64 off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
  };
  auto each = [&](auto&& fn) {
    for (size_t at = 0; at < used;) {
      const auto* d = reinterpret_cast<const Dirent64*>(dents_.data() + at);
      at += d->reclen;
      if (d->reclen == 0) break;
      const std::string_view name(d->name);
      if (name == "." || name == "..") continue;
      fn(d, name);
    }
  };
  doubles_.clear();
  each([&](const Dirent64*, std::string_view name) {
    if (IsAppleDoubleName(name)) doubles_.insert(name.substr(2));
  });
  const bool follow = shared_.options.followLinks;
  each([&](const Dirent64* d, std::string_view name) {
    if (shared_.stop.load(std::memory_order_relaxed) || IsAppleDoubleName(name)) return;
    unsigned char type = d->type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (sys::Fstatat(dirfd, d->name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;  // gone meanwhile
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    bool folder = type == DT_DIR;
    unsigned atFlags = AT_SYMLINK_NOFOLLOW;
    if (type == DT_LNK && follow) {
      struct stat st {};
      if (sys::Fstatat(dirfd, d->name, &st, 0) == 0) {
        atFlags = 0;
        folder = S_ISDIR(st.st_mode);
      }
    }
    const bool hasDouble = !doubles_.empty() && doubles_.count(name) > 0;
    if (hasDouble) doubleName_.assign("._").append(name);
    path_.resize(level.pathLength);
    if (path_.empty() || path_.back() != '/') path_ += '/';
    path_ += name;
    Consider(dirfd, d->name, atFlags, hasDouble ? doubleName_.c_str() : nullptr, path_);
    if (folder) level.subfolders.emplace_back(name);
  });
  path_.resize(level.pathLength);
}

// Opens the subfolder `name` of levels_[index] (open), whose path is `path`,
// and checks that it is to be walked: false when not (reported where that
// is a failure, silent where the tree changed as the walk passed).
bool Worker::OpenSubfolder(size_t index, const std::string& name, const std::string& path, ScopedFd* child,
                           DevIno* id) {
  const LabelSearchOptions& options = shared_.options;
  const int follow = options.followLinks ? 0 : O_NOFOLLOW;
  child->Reset(sys::Openat(levels_[index].fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | follow));
  if (!*child) {
    // Gone, or no longer a folder (a link put in its place): it changed
    // while the walk passed, and was considered as what it was then.
    if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) shared_.Failed(path, "cannot read the folder", errno);
    return false;
  }
  struct stat st {};
  if (sys::Fstat(child->get(), &st) != 0) {
    shared_.Failed(path, "cannot read the folder", errno);
    return false;
  }
  *id = DevIno{st.st_dev, st.st_ino};
  if (options.oneFileSystem && st.st_dev != task_.rootDev) return false;
  if (options.followLinks && InChain(*id, index + 1)) {
    shared_.Failed(path, "a loop of links: the folder is its own ancestor", ELOOP);
    return false;
  }
  return true;
}

// Another worker waits: it gets the next subfolder of the shallowest level
// that has one left (the largest piece of the work), opened, as a task.
void Worker::GiveAway() {
  for (size_t i = 0; i < levels_.size(); ++i) {
    Level& level = levels_[i];
    if (level.next == level.subfolders.size() || !level.fd) continue;
    {
      std::lock_guard<std::mutex> guard(shared_.lock);
      if (shared_.tasks.size() >= shared_.workers) return;  // (each giver adds one at most: bounded)
    }
    const std::string name = std::move(level.subfolders[level.next++]);
    std::string path = path_.substr(0, level.pathLength);
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    Task gift;
    DevIno id;
    if (!OpenSubfolder(i, name, path, &gift.fd, &id)) return;
    gift.path = std::move(path);
    gift.rootDev = task_.rootDev;
    gift.chain = task_.chain;
    for (size_t k = 0; k <= i; ++k) gift.chain.push_back(levels_[k].id);
    gift.chain.push_back(id);
    // Not held while the folder is opened: a failure goes to the sink,
    // whose lock is taken before this one when a stop wakes the workers.
    std::lock_guard<std::mutex> guard(shared_.lock);
    shared_.tasks.push_back(std::move(gift));
    shared_.wake.notify_one();
    return;
  }
}

void Worker::Walk(Task task) {
  task_ = std::move(task);
  levels_.clear();
  path_ = task_.path;
  {
    Level root;
    root.fd = std::move(task_.fd);
    root.id = task_.chain.back();
    root.pathLength = path_.size();
    levels_.push_back(std::move(root));
  }
  task_.chain.pop_back();  // levels_ holds it now
  List(levels_.back());
  while (!levels_.empty() && !shared_.stop.load(std::memory_order_relaxed)) {
    if (shared_.idle.load(std::memory_order_relaxed) > 0) GiveAway();
    const size_t index = levels_.size() - 1;
    if (levels_[index].next == levels_[index].subfolders.size()) {
      levels_.pop_back();
      continue;
    }
    const std::string name = std::move(levels_[index].subfolders[levels_[index].next++]);
    path_.resize(levels_[index].pathLength);
    if (path_.empty() || path_.back() != '/') path_ += '/';
    path_ += name;
    if (!Reach(index)) {
      if (errno != ENOENT) shared_.Failed(path_.substr(0, levels_[index].pathLength), "cannot reach the folder again", errno);
      levels_.pop_back();
      continue;
    }
    Level level;
    if (!OpenSubfolder(index, name, path_, &level.fd, &level.id)) continue;
    level.name = name;
    level.pathLength = path_.size();
    levels_.push_back(std::move(level));
    LetGoOfDescriptors();
    List(levels_.back());
  }
  levels_.clear();
}

// ---------------------------------------------------------------------------
// 4. The workers and the roots.

void RunWorker(Shared& shared) {
  Worker worker(shared);
  std::unique_lock<std::mutex> lock(shared.lock);
  for (;;) {
    ++shared.idle;
    shared.wake.wait(lock, [&] { return shared.stop || !shared.tasks.empty() || shared.busy == 0; });
    --shared.idle;
    if (shared.stop || shared.tasks.empty()) {
      shared.wake.notify_all();
      return;
    }
    Task task = std::move(shared.tasks.front());
    shared.tasks.pop_front();
    ++shared.busy;
    lock.unlock();
    worker.Walk(std::move(task));
    lock.lock();
    --shared.busy;
    if (shared.busy == 0) shared.wake.notify_all();
  }
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The root item itself (read through its folder, as every other item is),
// and its task when it is a folder.
void StartRoot(Shared& shared, Worker& worker, const std::string& given) {
  const std::string path = WithoutTrailingSlashes(given);
  ScopedFd fd(sys::Openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY));
  const bool folder = static_cast<bool>(fd);
  if (!folder && errno != ENOTDIR) {
    shared.Failed(path, errno == EACCES ? "cannot read the folder" : "cannot find it", errno);
    return;
  }
  const std::string leaf = PathLeaf(path);
  if (folder && (leaf.empty() || leaf == "." || leaf == "..")) {
    worker.Consider(fd.get(), "", AT_EMPTY_PATH, nullptr, path);  // no "._NAME" of its own to look for
  } else {
    ScopedFd parent(sys::Openat(AT_FDCWD, PathParent(path).c_str(), O_RDONLY | O_DIRECTORY));
    if (!parent) {
      shared.Failed(path, "cannot read the folder holding it", errno);
    } else {
      struct stat st {};
      const std::string doubleName = "._" + leaf;
      const bool hasDouble = sys::Fstatat(parent.get(), doubleName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      worker.Consider(parent.get(), leaf.c_str(), 0, hasDouble ? doubleName.c_str() : nullptr, path);
    }
  }
  if (!folder) return;
  struct stat st {};
  if (sys::Fstat(fd.get(), &st) != 0) {
    shared.Failed(path, "cannot read the folder", errno);
    return;
  }
  Task task;
  task.fd = std::move(fd);
  task.path = path;
  task.rootDev = st.st_dev;
  task.chain.push_back(DevIno{st.st_dev, st.st_ino});
  std::lock_guard<std::mutex> guard(shared.lock);
  shared.tasks.push_back(std::move(task));
}

}  // namespace

OSErr SearchLabels(const std::vector<std::string>& roots, const LabelSearchOptions& options,
                   const LabelSearchSink& sink) {
  if (!sink.found || options.labels == 0) return paramErr;
  Shared shared(options, sink);
  shared.workers = options.workers != 0 ? options.workers : std::max(1u, std::thread::hardware_concurrency());
  for (const std::string& root : roots) {
    if (shared.stop) break;
    // Each root's own item is told before anything under it, in the
    // order given; the roots' folders are then walked by every worker.
    Worker first(shared);
    StartRoot(shared, first, root);
  }
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < shared.workers; ++i) threads.emplace_back(RunWorker, std::ref(shared));
  RunWorker(shared);
  for (std::thread& t : threads) t.join();
  return shared.stop ? userCanceledErr : noErr;
}

}  // namespace macplatform::files
