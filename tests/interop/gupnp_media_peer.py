#!/usr/bin/python3
"""A GUPnP MediaServer and MediaRenderer on 127.0.0.1 for the control point's interop test.

The server's ContentDirectory answers Browse and Search over a small fixed tree written
with GUPnPAV's DIDL-Lite writer: "0" holds the containers "music" (two tracks) and
"photos" (one photo). The renderer's AVTransport takes SetAVTransportURI, Play, Stop,
GetTransportInfo and GetPositionInfo (the position counts seconds since Play) and
events each change of TransportState as LastChange. Every action it answers is printed
as one line ("action NAME ..."); "ready" once both devices are up. Ends after the given
number of seconds.
"""
import os
import sys
import time

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
gi.require_version("GUPnPAV", "1.0")
from gi.repository import Gio, GLib, GObject, GSSDP, GUPnP, GUPnPAV  # noqa: E402
from gupnp_peer import new_context  # noqa: E402

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gupnp")
CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
AVT = "urn:schemas-upnp-org:service:AVTransport:1"
AUDIO = "object.item.audioItem.musicTrack"
PHOTO = "object.item.imageItem.photo"

# id: (parent, title, class, res URL, duration in seconds); containers have no URL.
TREE = {
    "music": ("0", "Music", "object.container.storageFolder", None, 0),
    "photos": ("0", "Photos", "object.container.storageFolder", None, 0),
    "track1": ("music", "First Song", AUDIO, "http://127.0.0.1:9/first.mp3", 205),
    "track2": ("music", "Second & Last", AUDIO, "http://127.0.0.1:9/second.mp3", 3723),
    "photo1": ("photos", "Sunset", PHOTO, "http://127.0.0.1:9/sunset.jpg", 0),
}


def say(*words):
    print(*words, flush=True)


def text(value):
    return GObject.Value(GObject.TYPE_STRING, value)


def didl(ids):
    writer = GUPnPAV.DIDLLiteWriter.new(None)
    for object_id in ids:
        parent, title, upnp_class, url, seconds = TREE[object_id]
        if url is None:
            element = writer.add_container()
            element.set_child_count(sum(1 for p in TREE.values() if p[0] == object_id))
        else:
            element = writer.add_item()
        element.set_id(object_id)
        element.set_parent_id(parent)
        element.set_title(title)
        element.set_upnp_class(upnp_class)
        element.set_restricted(True)
        if url is not None:
            resource = element.add_resource()
            resource.set_uri(url)
            mime = "image/jpeg" if upnp_class == PHOTO else "audio/mpeg"
            resource.set_protocol_info(GUPnPAV.ProtocolInfo.new_from_string("http-get:*:%s:*" % mime))
            if seconds:
                resource.set_duration(seconds)
    return writer.get_string()


def answer(action, ids):
    action.set_value("Result", text(didl(ids)))
    action.set_value("NumberReturned", GObject.Value(GObject.TYPE_UINT, len(ids)))
    action.set_value("TotalMatches", GObject.Value(GObject.TYPE_UINT, len(ids)))
    action.set_value("UpdateID", GObject.Value(GObject.TYPE_UINT, 1))
    action.return_success()


def on_browse(service, action):
    object_id = action.get_value("ObjectID", GObject.TYPE_STRING)
    flag = action.get_value("BrowseFlag", GObject.TYPE_STRING)
    say("action Browse", object_id, flag)
    if object_id != "0" and object_id not in TREE:
        action.return_error(701, "No such object")
        return
    if flag == "BrowseMetadata":
        answer(action, [object_id] if object_id != "0" else [])
        return
    answer(action, [i for i, entry in TREE.items() if entry[0] == object_id])


def on_search(service, action):
    criteria = action.get_value("SearchCriteria", GObject.TYPE_STRING)
    say("action Search", criteria)
    ids = [i for i, entry in TREE.items() if entry[3] is not None]
    for prefix in ("object.item.audioItem", "object.item.imageItem", "object.item.videoItem"):
        if prefix in criteria:
            ids = [i for i in ids if TREE[i][2].startswith(prefix)]
    answer(action, ids)


class Transport:
    def __init__(self, service):
        self.service = service
        self.uri = ""
        self.state = "NO_MEDIA_PRESENT"
        self.started = 0.0
        for name in ("SetAVTransportURI", "Play", "Stop", "GetTransportInfo", "GetPositionInfo"):
            service.connect("action-invoked::" + name, getattr(self, name))
        service.connect("query-variable::LastChange", self.query_last_change)

    def last_change(self):
        return ('<Event xmlns="urn:schemas-upnp-org:metadata-1-0/AVT/"><InstanceID val="0">'
                '<TransportState val="%s"/><CurrentTrackDuration val="0:01:00"/></InstanceID></Event>' % self.state)

    def query_last_change(self, service, variable, value):
        value.init(GObject.TYPE_STRING)
        value.set_string(self.last_change())

    def change(self, state):
        self.state = state
        self.started = time.monotonic()
        self.service.notify_value("LastChange", text(self.last_change()))

    def instance_ok(self, action):
        if action.get_value("InstanceID", GObject.TYPE_STRING) != "0":
            action.return_error(718, "Invalid InstanceID")
            return False
        return True

    def SetAVTransportURI(self, service, action):
        if not self.instance_ok(action):
            return
        self.uri = action.get_value("CurrentURI", GObject.TYPE_STRING)
        say("action SetAVTransportURI", self.uri)
        action.return_success()
        self.change("STOPPED")

    def Play(self, service, action):
        if not self.instance_ok(action):
            return
        say("action Play", action.get_value("Speed", GObject.TYPE_STRING))
        if not self.uri:
            action.return_error(701, "Transition not available")
            return
        action.return_success()
        self.change("PLAYING")

    def Stop(self, service, action):
        if not self.instance_ok(action):
            return
        say("action Stop")
        action.return_success()
        self.change("STOPPED")

    def GetTransportInfo(self, service, action):
        if not self.instance_ok(action):
            return
        action.set_value("CurrentTransportState", text(self.state))
        action.set_value("CurrentTransportStatus", text("OK"))
        action.set_value("CurrentSpeed", text("1"))
        action.return_success()

    def GetPositionInfo(self, service, action):
        if not self.instance_ok(action):
            return
        seconds = int(time.monotonic() - self.started) if self.state == "PLAYING" else 0
        action.set_value("Track", GObject.Value(GObject.TYPE_UINT, 1))
        action.set_value("TrackDuration", text("0:01:00"))
        action.set_value("TrackURI", text(self.uri))
        action.set_value("RelTime", text("%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)))
        action.set_value("AbsTime", text("NOT_IMPLEMENTED"))
        action.return_success()


def main(seconds):
    context = new_context(lambda: GUPnP.Context.new_for_address(Gio.InetAddress.new_from_string("127.0.0.1"), 0,
                                                                GSSDP.UDAVersion.VERSION_1_0))
    server = GUPnP.RootDevice.new(context, "media-server.xml", FOLDER)
    cds = server.get_service(CDS)
    cds.connect("action-invoked::Browse", on_browse)
    cds.connect("action-invoked::Search", on_search)
    renderer = GUPnP.RootDevice.new(context, "media-renderer.xml", FOLDER)
    transport = Transport(renderer.get_service(AVT))  # noqa: F841 (kept alive by the loop)
    server.set_available(True)
    renderer.set_available(True)
    say("ready")
    loop = GLib.MainLoop()
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()
    say("done")


if __name__ == "__main__":
    main(float(sys.argv[1]) if len(sys.argv) > 1 else 30.0)
