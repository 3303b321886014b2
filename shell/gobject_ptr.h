// Owning handles for GLib/GObject values, so every reference taken is dropped
// on every path.
#pragma once

#include <memory>

#include <glib-object.h>

namespace hub {

template <class T>
struct GObjectUnref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

// Reference-counted boxed types with their own unref function.
template <class T, void (*Unref)(T*)>
struct BoxedUnref {
  void operator()(T* p) const { Unref(p); }
};
template <class T, void (*Unref)(T*)>
using BoxedPtr = std::unique_ptr<T, BoxedUnref<T, Unref>>;

}  // namespace hub
