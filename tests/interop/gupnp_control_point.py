#!/usr/bin/python3
# A GUPnP control point on one interface: prints "ready" once it listens, then
# "available <udn>|<device type>|<friendly name>" and "unavailable <udn>" for every root
# device that comes and goes, until it has seen one go or the time runs out.
import sys

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GUPnP  # noqa: E402
from gupnp_peer import new_context  # noqa: E402


def main():
    interface = sys.argv[1] if len(sys.argv) > 1 else "lo"
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    context = new_context(lambda: GUPnP.Context.new(interface, 0))
    point = GUPnP.ControlPoint.new(context, "upnp:rootdevice")
    loop = GLib.MainLoop()

    def available(_point, proxy):
        print("available %s|%s|%s" % (proxy.get_udn(), proxy.get_device_type(), proxy.get_friendly_name()),
              flush=True)

    def unavailable(_point, proxy):
        print("unavailable %s" % proxy.get_udn(), flush=True)
        loop.quit()

    point.connect("device-proxy-available", available)
    point.connect("device-proxy-unavailable", unavailable)
    point.set_active(True)
    GLib.timeout_add(300, lambda: print("ready", flush=True) and False)
    GLib.timeout_add_seconds(seconds, loop.quit)
    loop.run()


main()
