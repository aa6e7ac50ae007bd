#!/usr/bin/python3
"""A tray host on the session suite's session bus, as a desktop's panel runs one.

Owns org.kde.StatusNotifierWatcher (on the bus of DBUS_SESSION_BUS_ADDRESS,
the suite's own) and registers itself as the host, so that an application
started after it shows its status item. It accepts the items' registrations
and prints "ready" once it owns the name, then "registered SERVICE" for each
item. A line on standard input asks for what a person does with the panel:

    choose LABEL[\tLABEL…]  opens the item's menu (AboutToShow, then GetLayout,
                            as a host does before it draws the menu), walks the
                            submenus named first (AboutToShow on each) and
                            clicks the last one (Event "clicked"); answers
                            "chose LABEL", or "missing LABEL: the rows shown"
                            or "disabled LABEL".
    rows                    answers "rows" and the labels of the menu's top
                            rows, tab-separated.
"""
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
INTERFACE = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""
MENU = "com.canonical.dbusmenu"


class Host:
    def __init__(self, bus):
        self.bus = bus
        self.items = []  # (bus name, object path) in the order they registered

    def method(self, connection, sender, path, interface, name, params, invocation):
        if name == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # A name, or a path on the caller's own connection.
            where = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            self.items.append(where)
            invocation.return_value(None)
            connection.emit_signal(None, WATCHER_PATH, WATCHER, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (service,)))
            print("registered", service, flush=True)
        elif name == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", name)

    def prop(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [f"{n}{p}" for n, p in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def call(self, name, path, interface, method, args, reply):
        return self.bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, 5000, None)

    def menu_of(self):
        """The last registered item's bus name and its menu's object path (its
        "Menu" property), or None."""
        if not self.items:
            return None
        name, path = self.items[-1]
        menu = self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")
        return name, menu.unpack()[0]

    def rows(self, name, menu, parent):
        """The rows under `parent`, fresh: AboutToShow first, as a host asks
        before it draws a menu, then the layout one level deep."""
        self.call(name, menu, MENU, "AboutToShow", GLib.Variant("(i)", (parent,)), "(b)")
        _, layout = self.call(name, menu, MENU, "GetLayout",
                              GLib.Variant("(iias)", (parent, 1, ["label", "enabled", "type", "children-display"])),
                              "(u(ia{sv}av))").unpack()
        rows = []
        for child in layout[2]:
            ident, props, _ = child
            if props.get("type") == "separator":
                continue
            rows.append((ident, props.get("label", "").replace("_", ""), props.get("enabled", True)))
        return rows

    def choose(self, labels):
        where = self.menu_of()
        if not where:
            return "missing " + labels[0] + ": no item registered"
        name, menu = where
        parent = 0
        for depth, label in enumerate(labels):
            rows = self.rows(name, menu, parent)
            row = next((r for r in rows if r[1] == label), None)
            if row is None:
                return f"missing {label}: " + "\t".join(r[1] for r in rows)
            if not row[2]:
                return "disabled " + label
            parent = row[0]
        self.call(name, menu, MENU, "Event",
                  GLib.Variant("(isvu)", (parent, "clicked", GLib.Variant("i", 0), int(time.time()) & 0xFFFFFFFF)),
                  None)
        return "chose " + labels[-1]

    def command(self, line):
        words = line.rstrip("\n").split(" ", 1)
        try:
            if words[0] == "choose" and len(words) == 2:
                return self.choose(words[1].split("\t"))
            if words[0] == "rows":
                where = self.menu_of()
                return "rows\t" + "\t".join(r[1] for r in self.rows(*where, 0)) if where else "rows"
        except GLib.Error as error:
            return "error " + error.message
        return "unknown " + line.strip()


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    host = Host(bus)
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    bus.register_object(WATCHER_PATH, info, host.method, host.prop, None)
    Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), lambda *_: loop.quit())

    def line_arrived(channel, condition):
        line = channel.readline() if condition & GLib.IO_IN else ""
        if not line:
            loop.quit()
            return False
        print(host.command(line), flush=True)
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, line_arrived)
    loop.run()


if __name__ == "__main__":
    main()
