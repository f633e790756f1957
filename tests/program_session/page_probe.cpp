// Linked only into the test copy of the program (never into the installed one): lets the program
// session test run script in the program's own web views, as a page of the program would.
//
// On the session bus as net.tarvo.test.PageProbe, object /net/tarvo/test/PageProbe:
//   Run(s address_suffix, s body) -> (s result)
// runs `body` as the body of an async function in the web view whose address ends with
// `address_suffix` and answers the value it resolves with as JSON; an error answers a D-Bus error
// with its text. Only one process owns the name: a second start of the program loses it.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace {

constexpr const char* kBusName = "net.tarvo.test.PageProbe";
constexpr const char* kObjectPath = "/net/tarvo/test/PageProbe";
constexpr const char* kInterface = R"(<node>
  <interface name="net.tarvo.test.PageProbe">
    <method name="Run">
      <arg type="s" name="address_suffix" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="s" name="result" direction="out"/>
    </method>
  </interface>
</node>)";

WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_BIN(widget)) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  return child != nullptr ? find_view(child) : nullptr;
}

WebKitWebView* view_at(std::string_view address_suffix) {
  GList* toplevels = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
    WebKitWebView* view = find_view(GTK_WIDGET(item->data));
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    if (uri != nullptr && std::string_view(uri).ends_with(address_suffix)) found = view;
  }
  g_list_free(toplevels);
  return found;
}

void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* invocation = static_cast<GDBusMethodInvocation*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    g_dbus_method_invocation_return_dbus_error(invocation, "net.tarvo.test.PageProbe.ScriptFailed", error->message);
    g_error_free(error);
    return;
  }
  char* json = jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_json(value, 0);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", json != nullptr ? json : "null"));
  g_free(json);
  g_object_unref(value);
}

void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  const char* address_suffix = nullptr;
  const char* body = nullptr;
  g_variant_get(parameters, "(&s&s)", &address_suffix, &body);
  WebKitWebView* view = view_at(address_suffix);
  if (view == nullptr) {
    g_dbus_method_invocation_return_dbus_error(invocation, "net.tarvo.test.PageProbe.NoSuchPage",
                                               (std::string("no web view shows an address ending in ") + address_suffix).c_str());
    return;
  }
  webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr, nullptr, on_script_done,
                                                 invocation);
}

void on_bus_acquired(GDBusConnection* connection, const char*, gpointer) {
  static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  g_dbus_connection_register_object(connection, kObjectPath, node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(node);
}

// Asked for before main runs; the answer arrives on the default main context, which the program's
// UI loop runs, so the calls are served on the UI thread.
const guint kOwnerId = g_bus_own_name(G_BUS_TYPE_SESSION, kBusName, G_BUS_NAME_OWNER_FLAGS_NONE, on_bus_acquired,
                                      nullptr, nullptr, nullptr, nullptr);

}  // namespace
