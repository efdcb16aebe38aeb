// PNGDecoding.cpp — a PNG of the icon theme as an image of the size asked
// for: its header bounded first, then decoded and scaled by gdk-pixbuf's PNG
// loader, which no other format's bytes reach.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/desktop/Desktop.h"
#include "platform/desktop/ThemeFiles.h"

namespace macplatform::desktop {

namespace {

// Width and height from a PNG's header, before anything is decoded.
bool PNGSize(const std::string& bytes, UInt32* width, UInt32* height) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 24 || std::memcmp(bytes.data(), kSignature, 8) != 0 ||
      std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
    return false;
  auto be32 = [&bytes](size_t at) {
    return UInt32(UInt8(bytes[at])) << 24 | UInt32(UInt8(bytes[at + 1])) << 16 | UInt32(UInt8(bytes[at + 2])) << 8 |
           UInt32(UInt8(bytes[at + 3]));
  };
  *width = be32(16);
  *height = be32(20);
  return true;
}

std::atomic<unsigned long> gDecodes{0};

}  // namespace

unsigned long ThemePNGDecodeCount() { return gDecodes.load(std::memory_order_relaxed); }

// Decodes a PNG of the theme and scales it to `size` x `size`. False for
// anything that is not a PNG within the bounds, or does not decode.
bool DecodeThemePNG(const std::string& bytes, int size, IconImage* image) {
  gDecodes.fetch_add(1, std::memory_order_relaxed);
  UInt32 width = 0, height = 0;
  if (!PNGSize(bytes, &width, &height) || width == 0 || height == 0 || width > UInt32(kMaxThemeIconSide) ||
      height > UInt32(kMaxThemeIconSide))
    return false;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return false;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* decoded = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  GdkPixbuf* scaled = nullptr;
  if (decoded != nullptr && gdk_pixbuf_get_colorspace(decoded) == GDK_COLORSPACE_RGB &&
      gdk_pixbuf_get_bits_per_sample(decoded) == 8)
    scaled = gdk_pixbuf_scale_simple(decoded, size, size, GDK_INTERP_HYPER);
  g_object_unref(loader);  // also lets go of `decoded`
  if (scaled == nullptr) return false;
  const int channels = gdk_pixbuf_get_n_channels(scaled);
  const bool alpha = gdk_pixbuf_get_has_alpha(scaled);
  const int stride = gdk_pixbuf_get_rowstride(scaled);
  const guchar* pixels = gdk_pixbuf_read_pixels(scaled);
  ok = (channels == 3 && !alpha) || (channels == 4 && alpha);
  if (ok) {
    image->size = size;
    image->rgba.assign(size_t(size) * size * 4, 0);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        UInt8* q = &image->rgba[(size_t(y) * size + x) * 4];
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
        q[3] = alpha ? p[3] : 0xFF;
      }
  }
  g_object_unref(scaled);
  return ok;
}

}  // namespace macplatform::desktop
