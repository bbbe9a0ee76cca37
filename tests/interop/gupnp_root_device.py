#!/usr/bin/python3
"""A GUPnP root device on loopback for the discoverer's interop test.

Announces the description of gupnp/ on interface lo, prints "available" once it is up,
withdraws it (ssdp:byebye) after the given number of seconds, prints "withdrawn" and
ends a second later.
"""
import os
import sys

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GUPnP  # noqa: E402
from gupnp_peer import new_context  # noqa: E402

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gupnp")


def main(seconds):
    context = new_context(lambda: GUPnP.Context.new("lo", 0))
    device = GUPnP.RootDevice.new(context, "device.xml", FOLDER)
    device.set_available(True)
    print("available", flush=True)
    loop = GLib.MainLoop()

    def withdraw():
        device.set_available(False)
        print("withdrawn", flush=True)
        GLib.timeout_add(1000, loop.quit)
        return False

    GLib.timeout_add(int(seconds * 1000), withdraw)
    loop.run()


if __name__ == "__main__":
    main(float(sys.argv[1]) if len(sys.argv) > 1 else 5.0)
