// LabelMetadata.cpp — labels as GVfs metadata (LabelMetadata.h).
//
// Sections:
//   1. Names and colours (portable).
//   2. The decision (portable).
//   3. The writer: one thread with its own GLib main context, fed by a
//      queue; each item is read (query_info_async), decided on and written
//      (set_attributes_async) without anyone waiting for each answer.
//   4. The entry points.
#include "platform/files/LabelMetadata.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "platform/core/SystemLabelNames.h"

namespace macplatform::files {

// ---------------------------------------------------------------------------
// 1. Names and colours.

std::string LabelEmblemName(int label) {
  if (label < 1 || label > 7) return std::string();
  return "tintwell-label-" + std::to_string(label);
}

std::string HighlightColor(const LabelRGB& color) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", color.red >> 8, color.green >> 8, color.blue >> 8);
  return text;
}

namespace {

double Linear(UInt16 component) {
  const double c = (component >> 8) / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

std::string ContrastingForeground(const LabelRGB& background) {
  const double luminance =
      0.2126 * Linear(background.red) + 0.7152 * Linear(background.green) + 0.0722 * Linear(background.blue);
  // Black and white give the same contrast at 0.179: above it black reads better.
  return luminance > 0.179 ? "#000000" : "#ffffff";
}

LabelLook LookOfLabel(int label, const std::array<LabelRGB, 8>& colors) {
  LabelLook look;
  if (label < 1 || label > 7) return look;
  LabelRGB color = colors[static_cast<size_t>(label)];
  if (!color.given)
    color = LabelRGB{kSystemLabelColors[label][0], kSystemLabelColors[label][1], kSystemLabelColors[label][2], true};
  look.background = HighlightColor(color);
  look.foreground = ContrastingForeground(color);
  look.emblem = LabelEmblemName(label);
  return look;
}

// ---------------------------------------------------------------------------
// 2. The decision.

bool LabelMetadataState::operator==(const LabelMetadataState& other) const {
  return background == other.background && foreground == other.foreground && emblems == other.emblems &&
         record == other.record;
}

namespace {

constexpr const char* kRecordBackground = "background=";
constexpr const char* kRecordForeground = "foreground=";
constexpr const char* kRecordEmblem = "emblem=";

// The value of the record's entry starting with `prefix`, "" when none.
std::string Recorded(const LabelMetadataState& state, const char* prefix) {
  if (!state.record) return std::string();
  const size_t n = std::strlen(prefix);
  for (const std::string& entry : *state.record)
    if (entry.compare(0, n, prefix) == 0) return entry.substr(n);
  return std::string();
}

// A value is free for us when it is absent or still the one we recorded.
bool Free(const std::optional<std::string>& value, const std::string& recorded) {
  return !value || (!recorded.empty() && *value == recorded);
}

std::optional<std::string> Optional(const std::string& value) {
  return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

}  // namespace

LabelMetadataState NextLabelMetadata(const LabelMetadataState& now, const LabelLook& want) {
  LabelMetadataState next = now;
  std::vector<std::string> record;

  const std::string ourBackground = Recorded(now, kRecordBackground);
  const std::string ourForeground = Recorded(now, kRecordForeground);
  const bool backgroundFree = Free(now.background, ourBackground);
  const bool foregroundFree = Free(now.foreground, ourForeground);
  if (backgroundFree && foregroundFree) {
    next.background = Optional(want.background);
    next.foreground = Optional(want.foreground);
    if (!want.background.empty()) record.push_back(kRecordBackground + want.background);
    if (!want.foreground.empty()) record.push_back(kRecordForeground + want.foreground);
  } else if (want.background.empty()) {
    // Cleared beside a colour of the user's: ours alone goes.
    if (backgroundFree) next.background.reset();
    if (foregroundFree) next.foreground.reset();
  } else {
    // The user's highlight gets nothing new; what of it is still ours stays
    // recorded, for a clearing to remove.
    if (backgroundFree && now.background) record.push_back(kRecordBackground + *now.background);
    if (foregroundFree && now.foreground) record.push_back(kRecordForeground + *now.foreground);
  }

  std::vector<std::string> emblems = now.emblems ? *now.emblems : std::vector<std::string>();
  const std::string ourEmblem = Recorded(now, kRecordEmblem);
  if (!ourEmblem.empty()) {
    auto at = std::find(emblems.begin(), emblems.end(), ourEmblem);
    if (at != emblems.end()) emblems.erase(at);
  }
  if (!want.emblem.empty() && std::find(emblems.begin(), emblems.end(), want.emblem) == emblems.end()) {
    emblems.push_back(want.emblem);
    record.push_back(kRecordEmblem + want.emblem);
  }
  // An unchanged list stays as it is (even empty); a list we emptied goes.
  if (!now.emblems || emblems != *now.emblems)
    next.emblems = emblems.empty() ? std::nullopt : std::optional<std::vector<std::string>>(emblems);

  next.record = record.empty() ? std::nullopt : std::optional<std::vector<std::string>>(record);
  return next;
}

// ---------------------------------------------------------------------------
// 3. The writer.

namespace {

// At most this many items are read or written at once; the rest wait in
// the queue, which holds at most kMaxQueued before a queuing call waits
// for room (a tree of a million items must not become a million calls in
// GIO's thread pool).
constexpr int kMaxRunning = 32;
constexpr size_t kMaxQueued = 4096;
// How long the reachability ping may take, and how long exit waits for
// the next queued item to finish: a hung service must not keep a label
// write's program alive.
constexpr int kPingMilliseconds = 3000;
constexpr double kExitSeconds = 5.0;

struct Job {
  std::string path;
  LabelLook look;
};

std::optional<std::string> StringOf(GFileInfo* info, const char* key) {
  if (!g_file_info_has_attribute(info, key)) return std::nullopt;
  switch (g_file_info_get_attribute_type(info, key)) {
    case G_FILE_ATTRIBUTE_TYPE_STRING: {
      const char* value = g_file_info_get_attribute_string(info, key);
      return std::string(value != nullptr ? value : "");
    }
    case G_FILE_ATTRIBUTE_TYPE_STRINGV: {  // a list where a string belongs: its first
      char** values = g_file_info_get_attribute_stringv(info, key);
      return std::string(values != nullptr && values[0] != nullptr ? values[0] : "");
    }
    default:
      return std::string();  // something is there, and it is not ours
  }
}

std::optional<std::vector<std::string>> ListOf(GFileInfo* info, const char* key) {
  if (!g_file_info_has_attribute(info, key)) return std::nullopt;
  std::vector<std::string> list;
  switch (g_file_info_get_attribute_type(info, key)) {
    case G_FILE_ATTRIBUTE_TYPE_STRINGV:
      if (char** values = g_file_info_get_attribute_stringv(info, key); values != nullptr)
        for (char** v = values; *v != nullptr; ++v) list.emplace_back(*v);
      break;
    case G_FILE_ATTRIBUTE_TYPE_STRING:  // "gio set" without -t stringv writes one name so
      if (const char* value = g_file_info_get_attribute_string(info, key); value != nullptr && *value != '\0')
        list.emplace_back(value);
      break;
    default:
      break;
  }
  return list;
}

LabelMetadataState StateOf(GFileInfo* info) {
  LabelMetadataState state;
  state.background = StringOf(info, kHighlightBackgroundKey);
  state.foreground = StringOf(info, kHighlightForegroundKey);
  state.emblems = ListOf(info, kEmblemsKey);
  state.record = ListOf(info, kLabelRecordKey);
  return state;
}

void PutString(GFileInfo* info, const char* key, const std::optional<std::string>& before,
               const std::optional<std::string>& after) {
  if (before == after) return;
  if (after)
    g_file_info_set_attribute_string(info, key, after->c_str());
  else
    g_file_info_set_attribute(info, key, G_FILE_ATTRIBUTE_TYPE_INVALID, nullptr);  // removes the key
}

void PutList(GFileInfo* info, const char* key, const std::optional<std::vector<std::string>>& before,
             const std::optional<std::vector<std::string>>& after) {
  if (before == after) return;
  if (!after) {
    g_file_info_set_attribute(info, key, G_FILE_ATTRIBUTE_TYPE_INVALID, nullptr);
    return;
  }
  std::vector<char*> values;
  for (const std::string& v : *after) values.push_back(const_cast<char*>(v.c_str()));
  values.push_back(nullptr);
  g_file_info_set_attribute_stringv(info, key, values.data());
}

// The changes from `before` to `after`, as one set of attributes.
GFileInfo* ChangesOf(const LabelMetadataState& before, const LabelMetadataState& after) {
  GFileInfo* info = g_file_info_new();
  PutString(info, kHighlightBackgroundKey, before.background, after.background);
  PutString(info, kHighlightForegroundKey, before.foreground, after.foreground);
  PutList(info, kEmblemsKey, before.emblems, after.emblems);
  PutList(info, kLabelRecordKey, before.record, after.record);
  return info;
}

// Tells file monitors that the item at `path` changed. gvfsd-metadata keeps
// the metadata apart from the item, so a write of it alone reaches no
// monitor, and Thunar reads a highlight again only when its folder's
// monitor reports the item (the label's own write came before the
// metadata's). Setting the item's mode to what it is reaches them as an
// attribute change (inotify IN_ATTRIB) and changes nothing else; times
// would not do (a change of one time alone is reported as an access or a
// modification, and setting both could undo a write made meanwhile).
// The item is held by an O_PATH descriptor taken without following a link,
// so nothing is ever opened for reading (a FIFO or a device swapped in
// stays unopened), and only a file or a folder is touched, through the
// descriptor's own /proc link. Needs the item's owner; a failure is dropped
// on purpose: the metadata is written, and a file manager draws it when it
// next reads the item.
void TellFileMonitors(const std::string& path) {
  ScopedFd fd(sys::Open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || sys::Fstat(fd.get(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return;
  const std::string held = "/proc/self/fd/" + std::to_string(fd.get());
  (void)sys::Chmod(held.c_str(), st.st_mode & 07777);
}

// Whether a session bus is named at all, without GIO: GLib would otherwise
// try to start one (autolaunch) or connect to a socket that is not there.
bool SessionBusNamed() {
  auto socketThere = [](const std::string& path) {
    struct stat st {};
    return sys::Stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  };
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') {
    // Only a plain "unix:path=" address can be looked at cheaply; any other
    // kind is left to GIO.
    const std::string text = address;
    const std::string prefix = "unix:path=";
    if (text.compare(0, prefix.size(), prefix) == 0 && text.find_first_of(",;", prefix.size()) == std::string::npos)
      return socketThere(text.substr(prefix.size()));
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && *runtime == '/' && socketThere(std::string(runtime) + "/bus");
}

class Writer {
 public:
  static Writer& Get() {
    static Writer* writer = new Writer;  // never destroyed: the exit handler and the thread use it
    return *writer;
  }

  bool Reachable() {
    std::unique_lock<std::mutex> hold(lock_);
    StartLocked();
    changed_.wait(hold, [&] { return reach_ != Reach::kUnknown; });
    return reach_ == Reach::kYes;
  }

  void Queue(Job job) {
    std::unique_lock<std::mutex> hold(lock_);
    if (reach_ == Reach::kNo) return;
    StartLocked();
    if (reach_ == Reach::kNo) return;
    changed_.wait(hold, [&] { return jobs_.size() < kMaxQueued || reach_ == Reach::kNo; });
    if (reach_ == Reach::kNo) return;
    ++outstanding_;
    jobs_.push_back(std::move(job));
    if (!pumpScheduled_) {
      pumpScheduled_ = true;
      g_main_context_invoke(context_, [](gpointer) -> gboolean {
        Get().Pump();
        return G_SOURCE_REMOVE;
      }, nullptr);
    }
  }

  bool Flush(double seconds) {
    std::unique_lock<std::mutex> hold(lock_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    return changed_.wait_until(hold, until, [&] { return outstanding_ == 0; });
  }

  size_t Outstanding() {
    std::lock_guard<std::mutex> hold(lock_);
    return outstanding_;
  }

  LabelMetadataCounts Counts() {
    std::lock_guard<std::mutex> hold(lock_);
    return counts_;
  }

 private:
  enum class Reach { kUnknown, kYes, kNo };

  // One item's writes: what is being written, and what is to follow.
  struct Slot {
    LabelLook want;
    bool again = false;
  };
  struct Op {
    std::string path;
  };

  // Starts the thread on first use, or settles that nothing is reachable.
  void StartLocked() {
    if (started_) return;
    started_ = true;
    if (!SessionBusNamed()) {
      reach_ = Reach::kNo;
      changed_.notify_all();
      return;
    }
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    pid_ = ::getpid();
    thread_ = std::thread([this] { Run(); });
    std::atexit([] { Get().AtExit(); });
  }

  void Run() {
    g_main_context_push_thread_default(context_);
    const bool reachable = Check();
    {
      std::lock_guard<std::mutex> hold(lock_);
      reach_ = reachable ? Reach::kYes : Reach::kNo;
    }
    changed_.notify_all();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  }

  // GIO's file system keeps a metadata namespace only when GVfs is there
  // and reached the bus; gvfsd-metadata itself is then pinged (which starts
  // it), with a bound on the wait.
  static bool Check() {
    GFile* root = g_file_new_for_path("/");
    GFileAttributeInfoList* spaces = g_file_query_writable_namespaces(root, nullptr, nullptr);
    const bool metadata = spaces != nullptr && g_file_attribute_info_list_lookup(spaces, "metadata") != nullptr;
    if (spaces != nullptr) g_file_attribute_info_list_unref(spaces);
    g_object_unref(root);
    if (!metadata) return false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GVariant* answer = g_dbus_connection_call_sync(bus, "org.gtk.vfs.Metadata", "/org/gtk/vfs/metadata",
                                                   "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, kPingMilliseconds, nullptr, nullptr);
    g_object_unref(bus);
    if (answer == nullptr) return false;
    g_variant_unref(answer);
    return true;
  }

  // On the writer's thread: starts queued items while there is room.
  void Pump() {
    for (;;) {
      Job job;
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (jobs_.empty() || running_ >= kMaxRunning) {
          pumpScheduled_ = false;
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      changed_.notify_all();  // room in the queue
      Start(std::move(job));
    }
  }

  void Start(Job job) {
    if (reach_ != Reach::kYes) return FinishOne();
    auto at = slots_.find(job.path);
    if (at != slots_.end()) {
      // A write of this item is under way: this label follows it.
      at->second.want = std::move(job.look);
      at->second.again = true;
      return FinishOne();
    }
    ++running_;
    slots_.emplace(job.path, Slot{std::move(job.look), false});
    Read(new Op{std::move(job.path)});
  }

  void Read(Op* op) {
    GFile* file = g_file_new_for_path(op->path.c_str());
    g_file_query_info_async(file, "metadata::*", G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, G_PRIORITY_DEFAULT, nullptr,
                            [](GObject* source, GAsyncResult* result, gpointer data) {
                              Get().OnRead(G_FILE(source), result, static_cast<Op*>(data));
                            },
                            op);
    g_object_unref(file);
  }

  void OnRead(GFile* file, GAsyncResult* result, Op* op) {
    GFileInfo* info = g_file_query_info_finish(file, result, nullptr);
    if (info == nullptr) return Done(op, false, false);
    const LabelMetadataState now = StateOf(info);
    g_object_unref(info);
    const LabelMetadataState next = NextLabelMetadata(now, slots_[op->path].want);
    if (next == now) return Done(op, false, true);
    GFileInfo* changes = ChangesOf(now, next);
    g_file_set_attributes_async(file, changes, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, G_PRIORITY_DEFAULT, nullptr,
                                [](GObject* source, GAsyncResult* res, gpointer data) {
                                  GFileInfo* done = nullptr;
                                  const bool ok = g_file_set_attributes_finish(G_FILE(source), res, &done, nullptr);
                                  if (done != nullptr) g_object_unref(done);
                                  if (ok) TellFileMonitors(static_cast<Op*>(data)->path);
                                  Get().Done(static_cast<Op*>(data), true, ok);
                                },
                                op);
    g_object_unref(changes);
  }

  void Done(Op* op, bool wrote, bool ok) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++counts_.looked;
      if (wrote && ok) ++counts_.changed;
      if (!ok) ++counts_.failed;
    }
    auto at = slots_.find(op->path);
    if (at != slots_.end() && at->second.again) {
      at->second.again = false;
      return Read(op);
    }
    if (at != slots_.end()) slots_.erase(at);
    delete op;
    --running_;
    FinishOne();
    Pump();
  }

  void FinishOne() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      --outstanding_;
    }
    changed_.notify_all();
  }

  // What is queued is finished before the process ends; a process made by
  // fork has no writer thread and leaves it alone.
  void AtExit() {
    if (::getpid() != pid_) return;
    // As long as items keep finishing, however many are queued; what a
    // service that stopped answering leaves is given up.
    for (size_t left = SIZE_MAX;;) {
      if (Flush(kExitSeconds)) break;
      const size_t now = Outstanding();
      if (now >= left) break;
      left = now;
    }
    g_main_loop_quit(loop_);
    thread_.join();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  bool started_ = false;
  Reach reach_ = Reach::kUnknown;
  std::deque<Job> jobs_;
  size_t outstanding_ = 0;
  bool pumpScheduled_ = false;
  LabelMetadataCounts counts_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  pid_t pid_ = 0;
  // The writer's thread only.
  std::map<std::string, Slot> slots_;
  int running_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// 4. The entry points.

void WriteLabelMetadata(const std::string& path, int label) {
  const std::shared_ptr<const FinderInfoPolicy> policy = CurrentFinderInfoPolicy();
  if (!policy->labelMetadata) return;
  Writer::Get().Queue(Job{path, LookOfLabel(label, policy->labelColors)});
}

bool LabelMetadataReachable() { return Writer::Get().Reachable(); }

void QueueLabelMetadata(const std::string& path, int label) {
  Writer::Get().Queue(Job{path, LookOfLabel(label, CurrentFinderInfoPolicy()->labelColors)});
}

LabelMetadataCounts LabelMetadataDone() { return Writer::Get().Counts(); }

bool FlushLabelMetadata(double seconds) { return Writer::Get().Flush(seconds); }

}  // namespace macplatform::files
