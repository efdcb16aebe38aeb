// file_manager_recorder — a desktop file manager that only listens: it owns
// org.freedesktop.FileManager1 on the session bus, answers ShowItems,
// ShowFolders and ShowItemProperties, and prints "METHOD<tab>URI" for each
// URI of each call, flushing every line. "ready" is its first line, once the
// name is its own. It runs until killed.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>

namespace {

int Record(sd_bus_message* call, void*, sd_bus_error*) {
  const char* method = sd_bus_message_get_member(call);
  int r = sd_bus_message_enter_container(call, 'a', "s");
  if (r < 0) return r;
  const char* uri = nullptr;
  while ((r = sd_bus_message_read(call, "s", &uri)) > 0) std::printf("%s\t%s\n", method, uri);
  if (r < 0) return r;
  r = sd_bus_message_exit_container(call);
  if (r < 0) return r;
  const char* startup = nullptr;
  r = sd_bus_message_read(call, "s", &startup);
  if (r < 0) return r;
  std::fflush(stdout);
  return sd_bus_reply_method_return(call, "");
}

const sd_bus_vtable kFileManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ShowItems", "ass", "", Record, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ShowFolders", "ass", "", Record, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ShowItemProperties", "ass", "", Record, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main() {
  sd_bus* bus = nullptr;
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r >= 0)
    r = sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                 kFileManager, nullptr);
  if (r >= 0) r = sd_bus_request_name(bus, "org.freedesktop.FileManager1", 0);
  if (r < 0) {
    std::fprintf(stderr, "file_manager_recorder: %s\n", std::strerror(-r));
    sd_bus_slot_unref(slot);
    sd_bus_unref(bus);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    r = sd_bus_wait(bus, UINT64_MAX);
    if (r < 0) break;
  }
  std::fprintf(stderr, "file_manager_recorder: %s\n", std::strerror(-r));
  sd_bus_slot_unref(slot);
  sd_bus_unref(bus);
  return 1;
}
