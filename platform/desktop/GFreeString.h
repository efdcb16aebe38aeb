// GFreeString.h — a string that GLib hands out, freed with g_free when it
// goes out of scope; inside platform/desktop, the folder that links GLib.
#pragma once

#include <glib.h>

namespace macplatform::desktop {

struct GFreeString {
  gchar* s = nullptr;
  ~GFreeString() { g_free(s); }
};

}  // namespace macplatform::desktop
