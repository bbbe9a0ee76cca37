#!/usr/bin/python3
# A GUPnP control point for the registrar test: finds the media receiver registrar on
# 127.0.0.1, prints the UDN and type of its device, then calls its three actions and an
# unknown one. Every line it prints is one observation.
import os
import sys

# The GUPnP helpers the interop peers share, without a cache in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "interop"))
from gupnp_peer import call_texts, loopback_control_point, run, say  # noqa: E402

from gi.repository import GLib  # noqa: E402

SERVICE = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1"


def call(proxy, name, inputs, output):
    return call_texts(proxy, name, inputs, (output,)).get(output)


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


peer = loopback_control_point(SERVICE, "service-proxy-available", on_proxy)
loop = GLib.MainLoop()
run(loop, 15000)
