#pragma once
// Owners of GLib objects and memory, so every path out of a function frees them, and the owned
// data of signal handlers and callbacks, freed by GLib when it drops the handler.
#include <glib-object.h>

#include <memory>
#include <string>

namespace tarvo::platform {

// A deleter that calls GLib's `Free` on the pointer.
template <auto Free>
struct GlibFree {
  template <typename T>
  void operator()(T* pointer) const {
    Free(pointer);
  }
};

// A reference to a GObject (a GDBusConnection, a GCancellable, a WebKit or GDK object, ...).
template <typename T>
using GObjectPtr = std::unique_ptr<T, GlibFree<g_object_unref>>;
// Text and memory that GLib hands over to be released with g_free.
template <typename T = gchar>
using GMemoryPtr = std::unique_ptr<T, GlibFree<g_free>>;
// A NULL-terminated array of texts, each and the array released with g_strfreev.
using GStrvPtr = std::unique_ptr<gchar*, GlibFree<g_strfreev>>;
using GErrorPtr = std::unique_ptr<GError, GlibFree<g_error_free>>;
using GVariantPtr = std::unique_ptr<GVariant, GlibFree<g_variant_unref>>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, GlibFree<g_key_file_free>>;
using GMainContextPtr = std::unique_ptr<GMainContext, GlibFree<g_main_context_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, GlibFree<g_main_loop_unref>>;
using GSourcePtr = std::unique_ptr<GSource, GlibFree<g_source_unref>>;

// A list whose items are texts of its own, as GLib hands over lists of names.
inline void free_text_list(GList* list) { g_list_free_full(list, g_free); }
using GTextListPtr = std::unique_ptr<GList, GlibFree<free_text_list>>;

// The error's text ("unknown failure" when there is none); frees the error and clears the pointer.
inline std::string take_error_text(GError*& error) {
  std::string text = error != nullptr ? error->message : "unknown failure";
  g_clear_error(&error);
  return text;
}

// The GDestroyNotify of data handed to GLib with `release()`: deletes it as a `Data`.
template <typename Data>
void delete_owned(gpointer data) {
  delete static_cast<Data*>(data);
}

// Connects `handler` to `signal` of `instance` with `data` as its last argument; the connection
// owns the data and deletes it when the handler is disconnected or the instance is finalised.
template <typename Data>
gulong connect_with_owned_data(gpointer instance, const char* signal, GCallback handler, std::unique_ptr<Data> data) {
  return g_signal_connect_data(
      instance, signal, handler, data.release(), [](gpointer owned, GClosure*) { delete_owned<Data>(owned); },
      GConnectFlags{});
}

}  // namespace tarvo::platform
