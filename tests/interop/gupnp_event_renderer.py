#!/usr/bin/python3
"""A GUPnP MediaRenderer on 127.0.0.1 that publishes AVTransport's LastChange.

Prints "available <port>" once it serves, answers Play and Stop by publishing the new
TransportState (with an escaped LastChange document, as renderers do), prints every
event it could not deliver ("notify-failed": a subscriber that did not answer 200),
and ends after the given number of seconds. Its initial event is an empty property
set: GUPnP asks for the values through a signal whose GValue PyGObject cannot fill.
   gupnp_event_renderer.py <seconds>
"""
import os
import sys

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import Gio, GLib, GObject, GSSDP, GUPnP  # noqa: E402
from gupnp_peer import new_context  # noqa: E402

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gupnp-event-renderer")
AVT = "urn:schemas-upnp-org:service:AVTransport:1"
state = {"TransportState": "STOPPED"}


def say(*words):
    print(*words, flush=True)


def last_change():
    variables = "".join('<%s val="%s"/>' % (name, value) for name, value in state.items())
    return ('<Event xmlns="urn:schemas-upnp-org:metadata-1-0/AVT/"><InstanceID val="0">%s</InstanceID></Event>'
            % variables)


def publish(service):
    value = GObject.Value(GObject.TYPE_STRING, last_change())
    service.notify_value("LastChange", value)


def on_action(service, action, transport_state):
    state["TransportState"] = transport_state
    action.return_success()
    say("action", action.get_name())
    publish(service)


def main(seconds):
    context = new_context(lambda: GUPnP.Context.new_for_address(Gio.InetAddress.new_from_string("127.0.0.1"), 0,
                                                                GSSDP.UDAVersion.VERSION_1_0))
    device = GUPnP.RootDevice.new(context, "renderer.xml", FOLDER)
    service = device.get_service(AVT)
    service.connect("action-invoked::Play", on_action, "PLAYING")
    service.connect("action-invoked::Stop", on_action, "STOPPED")
    service.connect("notify-failed", lambda *unused: say("notify-failed"))
    device.set_available(True)
    say("available", context.get_port())
    loop = GLib.MainLoop()
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()
    say("done")


if __name__ == "__main__":
    main(float(sys.argv[1]) if len(sys.argv) > 1 else 10.0)
