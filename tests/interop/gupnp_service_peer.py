#!/usr/bin/python3
# A GUPnP control point for the interop tests: finds the host program's echo service on
# 127.0.0.1, calls Echo and Fail, subscribes to Counter, raises it with Increment and
# reports each event, then unsubscribes. Every line it prints is one observation.
import sys

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import Gio, GLib, GObject, GSSDP, GUPnP  # noqa: E402

SERVICE = "urn:schemas-quorvan-com:service:HostEcho:1"
INCREMENTS = int(sys.argv[1]) if len(sys.argv) > 1 else 5


def say(*words):
    print(*words, flush=True)


def call(proxy, name, inputs, outputs):
    action = GUPnP.ServiceProxyAction.new_from_list(
        name, [n for n, _ in inputs], [GObject.Value(GObject.TYPE_STRING, v) for _, v in inputs])
    proxy.call_action(action, None)
    return action.get_result_list([n for n, _ in outputs], [t for _, t in outputs])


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


context = GUPnP.Context.new_for_address(Gio.InetAddress.new_from_string("127.0.0.1"), 0,
                                        GSSDP.UDAVersion.VERSION_1_0)
control_point = GUPnP.ControlPoint.new(context, SERVICE)
control_point.connect("service-proxy-available", on_proxy)
control_point.set_active(True)
loop = GLib.MainLoop()
GLib.timeout_add(20000, loop.quit)
say("ready")
loop.run()
say("done")
