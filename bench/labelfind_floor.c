/* labelfind_floor.c — the floor of a search by label: the same walk as
 * `macctl label --find`, single-threaded, in plain C, with nothing else.
 *
 *   labelfind_floor ROOT    prints how many items carry a label (1-7)
 *
 * Per folder one pass of getdents64; per item one listxattrat, a
 * getxattrat only of the first Finder information attribute the listing
 * shows (in the File Manager's order), and a read of "._NAME" only when the
 * folder holds one and no attribute was found. No checks beyond what the
 * count needs: this is what the search cannot go below.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

struct xattr_args_ {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

static const char* const kForms[] = {"osx.com.apple.FinderInfo", "user.org.netatalk.Metadata",
                                     "user.DosStream.AFP_AfpInfo:$DATA", "user.com.apple.FinderInfo"};
static unsigned long gLabelled;

static unsigned be32(const unsigned char* p) { return (unsigned)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

/* The label in an AppleDouble blob's entry 9, or 0. */
static int double_label(const unsigned char* b, size_t n) {
  if (n < 26) return 0;
  unsigned count = (unsigned)b[24] << 8 | b[25];
  for (unsigned i = 0; i < count && 26 + 12 * (i + 1) <= n; ++i) {
    const unsigned char* e = b + 26 + 12 * i;
    if (be32(e) == 9 && be32(e + 4) + 10 <= n) return (b[be32(e + 4) + 9] >> 1) & 7;
  }
  return 0;
}

static int has_double(const char* dents, size_t used, const char* name) {
  for (size_t at = 0; at < used;) {
    const struct dirent64* d = (const struct dirent64*)(dents + at);
    at += d->d_reclen;
    if (d->d_name[0] == '.' && d->d_name[1] == '_' && strcmp(d->d_name + 2, name) == 0) return 1;
  }
  return 0;
}

static void walk(int dirfd) {
  size_t cap = 1 << 16, used = 0;
  char* dents = malloc(cap);
  for (;;) {
    if (cap - used < 32768) dents = realloc(dents, cap *= 2);
    long n = syscall(SYS_getdents64, dirfd, dents + used, cap - used);
    if (n <= 0) break;
    used += (size_t)n;
  }
  for (size_t at = 0; at < used;) {
    const struct dirent64* d = (const struct dirent64*)(dents + at);
    at += d->d_reclen;
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0') || name[1] == '_')) continue;
    char list[1024], value[512];
    long ln = syscall(465, dirfd, name, AT_SYMLINK_NOFOLLOW, list, sizeof list);
    int label = 0, found = 0;
    for (int f = 0; f < 4 && ln > 0 && !found; ++f) {
      for (long p = 0; p < ln; p += (long)strlen(list + p) + 1) {
        if (strcmp(list + p, kForms[f]) != 0) continue;
        struct xattr_args_ args = {(uintptr_t)value, sizeof value, 0};
        long vn = syscall(464, dirfd, name, AT_SYMLINK_NOFOLLOW, kForms[f], &args, sizeof args);
        if (vn > 0) {
          found = 1;
          if (f == 1) label = double_label((unsigned char*)value, (size_t)vn);
          else label = ((unsigned char)value[f == 2 ? 16 + 9 : 9] >> 1) & 7;
        }
        break;
      }
    }
    if (!found && has_double(dents, used, name)) {
      char dbl[260];
      snprintf(dbl, sizeof dbl, "._%s", name);
      int fd = openat(dirfd, dbl, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        unsigned char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) label = double_label(buf, (size_t)n);
        close(fd);
      }
    }
    if (label) ++gLabelled;
    if (d->d_type == DT_DIR) {
      int sub = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        walk(sub);
        close(sub);
      }
    }
  }
  free(dents);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: labelfind_floor ROOT\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    perror(argv[1]);
    return 2;
  }
  walk(fd);
  printf("%lu\n", gLabelled);
  return 0;
}
