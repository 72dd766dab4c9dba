/*
 * Asks the desktop portal for its colour scheme over a private session bus connection, blocking
 * for at most the given timeout, and maps each failure or unknown value to no preference.
 */
#include "shell/portal_theme.hpp"

#include <dbus/dbus.h>

#include <memory>

namespace pelmora {

namespace {
struct ConnUnref {
  void operator()(DBusConnection* c) const { dbus_connection_unref(c); }
};
struct MsgUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};

// Descends through nested variants to a uint32.
std::optional<unsigned> read_uint(DBusMessageIter* it) {
  // Each pass enters one variant, so a value wrapped twice, variant of variant of uint32, is
  // reached after two.
  while (dbus_message_iter_get_arg_type(it) == DBUS_TYPE_VARIANT) {
    DBusMessageIter sub;
    dbus_message_iter_recurse(it, &sub);
    *it = sub;
  }
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_UINT32) return std::nullopt;
  dbus_uint32_t v = 0;
  dbus_message_iter_get_basic(it, &v);
  return v;
}
}  // namespace

ColorScheme read_portal_color_scheme(int timeout_ms) {
  DBusError err;
  dbus_error_init(&err);
  std::unique_ptr<DBusConnection, ConnUnref> conn(dbus_bus_get_private(DBUS_BUS_SESSION, &err));
  if (!conn) {
    dbus_error_free(&err);
    return ColorScheme::NoPreference;
  }
  // Bus connections end the whole process on disconnect by default; a lost bus must not close the
  // program.
  dbus_connection_set_exit_on_disconnect(conn.get(), FALSE);
  std::unique_ptr<DBusMessage, MsgUnref> msg(dbus_message_new_method_call(
      "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "Read"));
  const char* ns = "org.freedesktop.appearance";
  const char* key = "color-scheme";
  dbus_message_append_args(msg.get(), DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID);
  std::unique_ptr<DBusMessage, MsgUnref> reply(
      dbus_connection_send_with_reply_and_block(conn.get(), msg.get(), timeout_ms, &err));
  // A private connection must be closed before its last reference goes. The reply is a separate
  // message and stays readable.
  dbus_connection_close(conn.get());
  if (!reply) {
    dbus_error_free(&err);
    return ColorScheme::NoPreference;
  }
  DBusMessageIter it;
  if (!dbus_message_iter_init(reply.get(), &it)) return ColorScheme::NoPreference;
  const auto v = read_uint(&it);
  // An empty result equals neither number, so a reply of another type ends as no preference.
  if (v == 1u) return ColorScheme::Dark;
  if (v == 2u) return ColorScheme::Light;
  return ColorScheme::NoPreference;
}

}  // namespace pelmora
