#!/usr/bin/python3
"""The desktop's low-memory monitor, as the session suite's system bus carries it.

Owns org.freedesktop.LowMemoryMonitor on the bus named by
DBUS_SYSTEM_BUS_ADDRESS (a private bus the suite started, never the
machine's) and sends one LowMemoryWarning of the given level (50 low,
100 medium, 255 critical) each time a line arrives on standard input.
It prints "ready" once it owns the name, then "sent LEVEL" for each warning.
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.LowMemoryMonitor"
PATH = "/org/freedesktop/LowMemoryMonitor"
INTERFACE = """
<node>
  <interface name="org.freedesktop.LowMemoryMonitor">
    <signal name="LowMemoryWarning"><arg type="y" name="state"/></signal>
  </interface>
</node>
"""


def main():
    level = int(sys.argv[1]) if len(sys.argv) > 1 else 255
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    bus.register_object(PATH, info, None, None, None)

    def acquired(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lambda *_: loop.quit())

    def line_arrived(channel, condition):
        if condition & (GLib.IO_HUP | GLib.IO_ERR):
            loop.quit()
            return False
        if not channel.readline():
            loop.quit()
            return False
        bus.emit_signal(None, PATH, NAME, "LowMemoryWarning", GLib.Variant("(y)", (level,)))
        bus.flush_sync(None)
        print("sent", level, flush=True)
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, line_arrived)
    loop.run()


if __name__ == "__main__":
    main()
