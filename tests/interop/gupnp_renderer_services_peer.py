#!/usr/bin/python3
# A GUPnP control point for the interop tests that looks at the host program's
# MediaRenderer as a control point that trusts SCPDs does: it introspects the SCPD of
# AVTransport, RenderingControl and ConnectionManager, checks that every action the
# UPnP AV service templates mark required is listed with its standard arguments, then
# calls every listed action from a table and compares the answer or fault with the one
# the table expects. Every line it prints is one observation.
#   gupnp_renderer_services_peer.py <media URL>
import sys


sys.dont_write_bytecode = True  # the shared module stays without a cache in the source tree
from gupnp_peer import call_texts as call, loopback_control_point, run, say  # noqa: E402

from gi.repository import GLib, GUPnP  # noqa: E402

RENDERER = "urn:schemas-upnp-org:device:MediaRenderer:1"
AVT = "urn:schemas-upnp-org:service:AVTransport:1"
RCS = "urn:schemas-upnp-org:service:RenderingControl:1"
CM = "urn:schemas-upnp-org:service:ConnectionManager:1"
SHORT = {AVT: "avt", RCS: "rcs", CM: "cm"}
MEDIA_URL = sys.argv[1]

# The required actions of AVTransport:1, RenderingControl:1 and ConnectionManager:1,
# each with its in and out arguments in their standard order.
REQUIRED = {
    AVT: {
        "SetAVTransportURI": (["InstanceID", "CurrentURI", "CurrentURIMetaData"], []),
        "GetMediaInfo": (["InstanceID"], ["NrTracks", "MediaDuration", "CurrentURI", "CurrentURIMetaData",
                                          "NextURI", "NextURIMetaData", "PlayMedium", "RecordMedium",
                                          "WriteStatus"]),
        "GetTransportInfo": (["InstanceID"], ["CurrentTransportState", "CurrentTransportStatus", "CurrentSpeed"]),
        "GetPositionInfo": (["InstanceID"], ["Track", "TrackDuration", "TrackMetaData", "TrackURI", "RelTime",
                                             "AbsTime", "RelCount", "AbsCount"]),
        "GetDeviceCapabilities": (["InstanceID"], ["PlayMedia", "RecMedia", "RecQualityModes"]),
        "GetTransportSettings": (["InstanceID"], ["PlayMode", "RecQualityMode"]),
        "Stop": (["InstanceID"], []),
        "Play": (["InstanceID", "Speed"], []),
        "Seek": (["InstanceID", "Unit", "Target"], []),
        "Next": (["InstanceID"], []),
        "Previous": (["InstanceID"], []),
    },
    RCS: {
        "ListPresets": (["InstanceID"], ["CurrentPresetNameList"]),
        "SelectPreset": (["InstanceID", "PresetName"], []),
    },
    CM: {
        "GetProtocolInfo": ([], ["Source", "Sink"]),
        "GetCurrentConnectionIDs": ([], ["ConnectionIDs"]),
        "GetCurrentConnectionInfo": (["ConnectionID"], ["RcsID", "AVTransportID", "ProtocolInfo",
                                                        "PeerConnectionManager", "PeerConnectionID", "Direction",
                                                        "Status"]),
    },
}

I0 = ("InstanceID", "0")
I1 = ("InstanceID", "1")
MASTER = ("Channel", "Master")
# The calls in order (the renderer's state goes on from one to the next): the action,
# its inputs, and "ok" or the standard fault code it must get.
CALLS = [
    (AVT, "GetTransportInfo", [I0], "ok"),
    (AVT, "GetDeviceCapabilities", [I0], "ok"),
    (AVT, "GetTransportSettings", [I0], "ok"),
    (AVT, "GetCurrentTransportActions", [I0], "ok"),
    # Nothing to play yet: no transition.
    (AVT, "Next", [I0], 701),
    (AVT, "Play", [I0, ("Speed", "1")], 701),
    (AVT, "SetAVTransportURI", [I0, ("CurrentURI", MEDIA_URL), ("CurrentURIMetaData", "")], "ok"),
    (AVT, "GetMediaInfo", [I0], "ok"),
    (AVT, "GetPositionInfo", [I0], "ok"),
    (AVT, "Play", [I0, ("Speed", "1")], "ok"),
    (AVT, "Play", [I0, ("Speed", "2")], 717),
    (AVT, "Pause", [I0], "ok"),
    (AVT, "Seek", [I0, ("Unit", "REL_TIME"), ("Target", "0:00:02")], "ok"),
    (AVT, "Seek", [I0, ("Unit", "REL_TIME"), ("Target", "0:75:00")], 711),
    (AVT, "Seek", [I0, ("Unit", "TRACK_NR"), ("Target", "1")], 710),
    # A queue of one track has nothing before or after it.
    (AVT, "Next", [I0], 711),
    (AVT, "Previous", [I0], 711),
    (AVT, "Stop", [I0], "ok"),
    (AVT, "GetMediaInfo", [I1], 718),
    (AVT, "Previous", [I1], 718),
    (RCS, "ListPresets", [I0], "ok"),
    (RCS, "SelectPreset", [I0, ("PresetName", "FactoryDefaults")], "ok"),
    (RCS, "SelectPreset", [I0, ("PresetName", "Concert")], 701),
    (RCS, "GetMute", [I0, MASTER], "ok"),
    (RCS, "SetMute", [I0, MASTER, ("DesiredMute", "1")], "ok"),
    (RCS, "GetVolume", [I0, MASTER], "ok"),
    (RCS, "SetVolume", [I0, MASTER, ("DesiredVolume", "30")], "ok"),
    (RCS, "SetVolume", [I0, MASTER, ("DesiredVolume", "101")], 601),
    (RCS, "ListPresets", [I1], 702),
    (CM, "GetProtocolInfo", [], "ok"),
    (CM, "GetCurrentConnectionIDs", [], "ok"),
    (CM, "GetCurrentConnectionInfo", [("ConnectionID", "0")], "ok"),
]


def arguments(action, direction):
    return [a.name for a in action.arguments if a.direction == direction]


class Checker:
    def __init__(self):
        self.proxies = {}
        self.introspections = {}

    def on_device(self, control_point, device):
        if self.proxies:
            return
        say("device", device.get_udn())
        for kind in (AVT, RCS, CM):
            proxy = device.get_service(kind)
            self.proxies[kind] = proxy
            proxy.introspect_async(None, self.on_introspected, kind)

    def on_introspected(self, proxy, result, kind):
        try:
            self.introspections[kind] = proxy.introspect_finish(result)
        except GLib.Error as error:
            say("introspection-failed", SHORT[kind], error.message)
            loop.quit()
            return
        if len(self.introspections) == 3:
            GLib.idle_add(self.check)

    def check(self):
        for kind in (AVT, RCS, CM):
            self.check_required(kind)
        self.call_all()
        loop.quit()
        return False

    def check_required(self, kind):
        introspection = self.introspections[kind]
        for name, (inputs, outputs) in REQUIRED[kind].items():
            action = introspection.get_action(name)
            if action is None:
                say("required-missing", SHORT[kind], name)
                continue
            got = (arguments(action, GUPnP.ServiceActionArgDirection.IN),
                   arguments(action, GUPnP.ServiceActionArgDirection.OUT))
            if got == (inputs, outputs):
                say("required", SHORT[kind], name, "ok")
            else:
                say("required-arguments", SHORT[kind], name, got)

    def call_all(self):
        called = set()
        for kind, name, inputs, expected in CALLS:
            action = self.introspections[kind].get_action(name)
            if action is None:
                say("unlisted", SHORT[kind], name)
                continue
            called.add((kind, name))
            # Every out argument the SCPD names must be in the answer.
            outputs = arguments(action, GUPnP.ServiceActionArgDirection.OUT)
            try:
                values = call(self.proxies[kind], name, inputs, outputs)
                outcome = "ok" if len(values) == len(outputs) else "incomplete"
            except GLib.Error as error:
                outcome = error.code
                values = {}
            say("call", SHORT[kind], name, outcome)
            if outcome != expected:
                say("unexpected", SHORT[kind], name, outcome, "instead of", expected)
            if name == "GetProtocolInfo" and values:
                say("source-list", "|" + (values["Source"] or "") + "|")
                say("sink-list", "|" + (values["Sink"] or "") + "|")
            if name == "GetCurrentConnectionInfo" and values:
                say("direction", values["Direction"])
        for kind in (AVT, RCS, CM):
            for name in self.introspections[kind].list_action_names():
                if (kind, name) not in called:
                    say("uncalled", SHORT[kind], name)
        say("calls", len(CALLS))


checker = Checker()
peer = loopback_control_point(RENDERER, "device-proxy-available", checker.on_device)
loop = GLib.MainLoop()
run(loop, 30000)
