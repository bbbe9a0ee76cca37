#!/usr/bin/python3
# A GUPnP control point for the registrar test: finds the media receiver registrar on
# 127.0.0.1, prints the UDN and type of its device, then calls its three actions and an
# unknown one. Every line it prints is one observation.
import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import Gio, GLib, GObject, GSSDP, GUPnP  # noqa: E402

SERVICE = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1"


def say(*words):
    print(*words, flush=True)


def call(proxy, name, inputs, output):
    action = GUPnP.ServiceProxyAction.new_from_list(
        name, [n for n, _ in inputs], [GObject.Value(GObject.TYPE_STRING, v) for _, v in inputs])
    proxy.call_action(action, None)
    ok, values = action.get_result_list([output], [GObject.TYPE_STRING])
    return values[0] if ok else None


def on_proxy(control_point, proxy):
    if getattr(on_proxy, "seen", False):
        return
    on_proxy.seen = True
    say("device", proxy.get_udn(), proxy.get_service_type())
    calls = [("IsAuthorized", [("DeviceID", "")], "Result"),
             ("IsValidated", [("DeviceID", "uuid:receiver")], "Result"),
             ("RegisterDevice", [("RegistrationReqMsg", "AAEC&<x>")], "RegistrationRespMsg")]
    for name, inputs, output in calls:
        try:
            say("answer", name, call(proxy, name, inputs, output))
        except GLib.Error as error:
            say("error", name, error.code, error.message)
    try:
        call(proxy, "Unregister", [], "Result")
        say("fault-missing")
    except GLib.Error as error:
        say("fault", error.code, error.message)
    GLib.idle_add(loop.quit)


context = GUPnP.Context.new_for_address(Gio.InetAddress.new_from_string("127.0.0.1"), 0,
                                        GSSDP.UDAVersion.VERSION_1_0)
control_point = GUPnP.ControlPoint.new(context, SERVICE)
control_point.connect("service-proxy-available", on_proxy)
control_point.set_active(True)
loop = GLib.MainLoop()
GLib.timeout_add(15000, loop.quit)
say("ready")
loop.run()
say("done")
