#!/usr/bin/python3
# A GUPnP control point for the interop tests: finds the host program's MediaRenderer on
# 127.0.0.1, subscribes to AVTransport and RenderingControl, and drives it step by step:
# GetProtocolInfo, SetAVTransportURI, Play, the position, the volume, faults, Pause,
# Play again, Stop, and
# an unfetchable URL. Each step waits for the LastChange event it causes. Every line it
# prints is one observation.
#   gupnp_renderer_peer.py <media URL> <unfetchable URL>
import sys
import xml.etree.ElementTree as ET

import gi

sys.dont_write_bytecode = True  # the shared module stays without a cache in the source tree
from gupnp_peer import call_texts as call, loopback_control_point, run, say  # noqa: E402

gi.require_version("GUPnPAV", "1.0")
from gi.repository import GLib, GObject, GUPnPAV  # noqa: E402

RENDERER = "urn:schemas-upnp-org:device:MediaRenderer:1"
AVT = "urn:schemas-upnp-org:service:AVTransport:1"
RCS = "urn:schemas-upnp-org:service:RenderingControl:1"
CM = "urn:schemas-upnp-org:service:ConnectionManager:1"
MEDIA_URL, MISSING_URL = sys.argv[1], sys.argv[2]
METADATA = ('<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" '
            'xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">'
            '<item id="1" parentID="0" restricted="1"><dc:title>Song &amp; Dance</dc:title>'
            '<upnp:class>object.item.audioItem.musicTrack</upnp:class>'
            '<res protocolInfo="http-get:*:audio/mpeg:*">' + MEDIA_URL.replace("&", "&amp;") + '</res>'
            '</item></DIDL-Lite>')


def fault(proxy, name, inputs):
    try:
        call(proxy, name, inputs)
        say("fault-missing", name)
    except GLib.Error as error:
        say("fault", name, error.code, error.message)


def parse_last_change(text):
    values = {}
    root = ET.fromstring(text)
    for instance in root:
        for variable in instance:
            key = variable.tag.split("}")[-1]
            if variable.get("channel"):
                key += "/" + variable.get("channel")
            values[key] = variable.get("val")
    return values


class Driver:
    def __init__(self):
        self.services = {}
        self.initial = set()
        self.waiting = None  # (service, variable, value) the current step waits for
        self.steps = iter(self.script())

    def on_device(self, control_point, device):
        if self.services:
            return
        say("device", device.get_udn())
        for kind in (AVT, RCS, CM):
            self.services[kind] = device.get_service(kind)
        for kind in (AVT, RCS):
            proxy = self.services[kind]
            proxy.connect("subscription-lost", lambda p, e: say("lost", e.message))
            proxy.add_notify("LastChange", GObject.TYPE_STRING, self.on_last_change, kind)
            proxy.set_subscribed(True)
        say("subscribing")

    def on_last_change(self, proxy, variable, value, kind):
        values = parse_last_change(value)
        name = "avt" if kind == AVT else "rcs"
        if kind not in self.initial:
            self.initial.add(kind)
            say("initial", name, " ".join("%s=%s" % (k, values[k]) for k in sorted(values)
                                          if k in ("TransportState", "Volume/Master", "Mute/Master")))
            if len(self.initial) == 2:
                GLib.idle_add(self.next)
            return
        for key in sorted(values):
            say("event", name, "%s=%s" % (key, values[key]))
        if self.waiting and self.waiting[0] == kind and values.get(self.waiting[1]) == self.waiting[2]:
            self.waiting = None
            GLib.idle_add(self.next)

    def next(self):
        try:
            self.waiting = next(self.steps)
        except StopIteration:
            for kind in (AVT, RCS):
                self.services[kind].set_subscribed(False)
            GLib.timeout_add(300, loop.quit)
        except GLib.Error as error:
            say("error", error.code, error.message)
            loop.quit()
        if self.waiting is None and loop.is_running():
            GLib.idle_add(self.next)
        return False

    # Each step yields the event it waits for, or None to go on at once.
    def script(self):
        avt, rcs, cm = self.services[AVT], self.services[RCS], self.services[CM]
        info = call(cm, "GetProtocolInfo", [], ("Source", "Sink"))
        say("source", "|" + (info["Source"] or "") + "|")
        for entry in (info["Sink"] or "").split(","):
            try:
                parsed = GUPnPAV.ProtocolInfo.new_from_string(entry)
                say("sink", parsed.get_protocol(), parsed.get_mime_type())
            except GLib.Error as error:
                say("sink-unparsed", entry, error.message)
        yield None
        call(avt, "SetAVTransportURI", [("InstanceID", "0"), ("CurrentURI", MEDIA_URL),
                                        ("CurrentURIMetaData", METADATA)])
        say("set-uri")
        yield (AVT, "AVTransportURI", MEDIA_URL)
        say("uri-event-matches")
        media = call(avt, "GetMediaInfo", [("InstanceID", "0")], ("CurrentURI", "CurrentURIMetaData"))
        say("media-uri", media["CurrentURI"] == MEDIA_URL, "metadata", media["CurrentURIMetaData"] == METADATA)
        call(avt, "Play", [("InstanceID", "0"), ("Speed", "1")])
        say("play")
        yield (AVT, "TransportState", "PLAYING")
        # The position moves once the renderer's fetch has begun; on a loaded machine that
        # takes a while, so ask again until it moves (the test bounds the whole run).
        for _ in range(60):
            GLib.timeout_add(250, self.next)
            yield ("timer", None, None)
            position = call(avt, "GetPositionInfo", [("InstanceID", "0")], ("RelCount", "RelTime", "TrackURI"))
            if int(position["RelCount"]) > 0:
                break
        say("position", int(position["RelCount"]) > 0, position["TrackURI"] == MEDIA_URL)
        state = call(avt, "GetTransportInfo", [("InstanceID", "0")], ("CurrentTransportState",))
        say("state", state["CurrentTransportState"])
        say("volume", call(rcs, "GetVolume", [("InstanceID", "0"), ("Channel", "Master")],
                           ("CurrentVolume",))["CurrentVolume"])
        call(rcs, "SetVolume", [("InstanceID", "0"), ("Channel", "Master"), ("DesiredVolume", "37")])
        yield (RCS, "Volume/Master", "37")
        say("volume", call(rcs, "GetVolume", [("InstanceID", "0"), ("Channel", "Master")],
                           ("CurrentVolume",))["CurrentVolume"])
        fault(avt, "Frobnicate", [("InstanceID", "0")])
        fault(rcs, "GetBrightness", [("InstanceID", "0")])
        fault(avt, "GetTransportInfo", [("InstanceID", "1")])
        fault(rcs, "GetVolume", [("InstanceID", "1"), ("Channel", "Master")])
        fault(avt, "Pause", [("InstanceID", "1")])
        call(avt, "Pause", [("InstanceID", "0")])
        yield (AVT, "TransportState", "PAUSED_PLAYBACK")
        # Play resumes where Pause left off: a ranged fetch.
        call(avt, "Play", [("InstanceID", "0"), ("Speed", "1")])
        yield (AVT, "TransportState", "PLAYING")
        say("resumed")
        call(avt, "Stop", [("InstanceID", "0")])
        yield (AVT, "TransportState", "STOPPED")
        call(avt, "SetAVTransportURI", [("InstanceID", "0"), ("CurrentURI", MISSING_URL),
                                        ("CurrentURIMetaData", "")])
        call(avt, "Play", [("InstanceID", "0"), ("Speed", "1")])
        yield (AVT, "TransportStatus", "ERROR_OCCURRED")
        state = call(avt, "GetTransportInfo", [("InstanceID", "0")], ("CurrentTransportState",))
        say("state", state["CurrentTransportState"])


driver = Driver()
peer = loopback_control_point(RENDERER, "device-proxy-available", driver.on_device)
loop = GLib.MainLoop()
run(loop, 30000)
