#!/usr/bin/python3
# A GUPnP control point for the interop tests: finds the host program's echo service on
# 127.0.0.1, calls Echo and Fail, subscribes to Counter, raises it with Increment and
# reports each event, then unsubscribes. Every line it prints is one observation.
import sys

sys.dont_write_bytecode = True  # the shared module stays without a cache in the source tree
from gupnp_peer import call, loopback_control_point, run, say  # noqa: E402

from gi.repository import GLib, GObject  # noqa: E402

SERVICE = "urn:schemas-quorvan-com:service:HostEcho:1"
INCREMENTS = int(sys.argv[1]) if len(sys.argv) > 1 else 5


def increment(proxy):
    for _ in range(INCREMENTS):
        ok, values = call(proxy, "Increment", [], [("NewValue", GObject.TYPE_UINT)])
        say("incremented", ok, values[0])
    return False


def on_notify(proxy, variable, value, *unused):
    say("event", value)
    if value == 0:
        GLib.idle_add(increment, proxy)
    if value >= INCREMENTS:
        proxy.set_subscribed(False)
        GLib.timeout_add(500, loop.quit)


def on_proxy(control_point, proxy):
    if getattr(on_proxy, "seen", False):
        return
    on_proxy.seen = True
    say("proxy")
    try:
        ok, values = call(proxy, "Echo", [("Text", "a <b> & c")],
                          [("Result", GObject.TYPE_STRING), ("Length", GObject.TYPE_UINT)])
        say("echo", ok, "|".join(str(v) for v in values))
    except GLib.Error as error:
        say("echo-error", error.code, error.message)
    for code in ("800", "606", "718"):
        try:
            call(proxy, "Fail", [("Code", code)], [])
            say("fault-missing", code)
        except GLib.Error as error:
            say("fault", error.code, "|" + error.message + "|")
    proxy.connect("subscription-lost", lambda p, e: say("lost", e.message))
    proxy.add_notify("Counter", GObject.TYPE_UINT, on_notify)
    proxy.set_subscribed(True)
    say("subscribing")


peer = loopback_control_point(SERVICE, "service-proxy-available", on_proxy)
loop = GLib.MainLoop()
run(loop, 20000)
