// A stand-in StatusNotifierWatcher for tests: owns org.kde.StatusNotifierWatcher on the
// session bus, says a host is registered, and prints "item: <bus name> <object path>"
// for every item that registers ("ready" once it owns the name). Ends on SIGTERM.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <string>

namespace {

// Introspection data for the one object registered below; the signal is declared here so the emit
// in OnCall matches a known member.
const char kInterface[] = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

// Each registered item as an owned g_strdup copy of "<sender><path>"; entries are only ever added,
// so an item that registers twice is listed twice.
GPtrArray* g_items = nullptr;

// Serves both methods: RegisterStatusNotifierHost falls through to the empty reply, which is why
// the host property can answer TRUE without tracking any host.
void OnCall(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* item = nullptr;
    g_variant_get(parameters, "(&s)", &item);
    // An item names itself by object path (or by bus name); its bus name is the sender.
    const std::string path = item[0] == '/' ? item : "/StatusNotifierItem";
    // Sender and path are joined with no separator, e.g. ":1.42" and "/tray" give ":1.42/tray",
    // the form used by the property and the signal.
    const std::string entry = std::string(sender) + path;
    g_ptr_array_add(g_items, g_strdup(entry.c_str()));
    std::printf("item: %s %s\n", sender, path.c_str());
    // Flushed so a test reading this process through a pipe sees each line at once rather than
    // when the buffer fills.
    std::fflush(stdout);
    // A null destination broadcasts the signal to every listener on the bus.
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", entry.c_str()), nullptr);
  }
  // Every call, known or not, gets an empty reply.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                gpointer) {
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // Any other property name, which leaves RegisteredStatusNotifierItems, gets the item list; the
  // length is passed, so pdata needs no null terminator.
  return g_variant_new_strv(reinterpret_cast<const gchar* const*>(g_items->pdata), g_items->len);
}

}  // namespace

int main() {
  // Created before any registration, since a call can be dispatched once the main loop runs.
  g_items = g_ptr_array_new();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // SIGTERM quits the loop so main returns 0; one signal is enough, hence G_SOURCE_REMOVE.
  g_unix_signal_add(SIGTERM, +[](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  // Static so the table outlives the registration; with no set-property entry every property is
  // read-only.
  static const GDBusInterfaceVTable vtable = {OnCall, OnGet, nullptr, {}};
  // The object is exported before the name is requested, so a client that sees the name appear
  // already finds it.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  // "ready" is printed only once the name is acquired; losing or failing to get it, e.g. when
  // another process already owns it, exits with status 2.
  g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                               +[](GDBusConnection*, const gchar*, gpointer) {
                                 std::printf("ready\n");
                                 std::fflush(stdout);
                               },
                               +[](GDBusConnection*, const gchar*, gpointer) { std::exit(2); }, nullptr, nullptr);
  g_main_loop_run(loop);
  return 0;
}
