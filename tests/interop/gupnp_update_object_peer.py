#!/usr/bin/python3
# A GUPnP control point that edits an item of the media server on 127.0.0.1 with
# UpdateObject, its tag values written by GUPnPAV (get_title_xml_string). It finds the
# audio item titled "Song", renames it, and tries what the server must refuse. Every
# line it prints is one observation:
#   item <id> <title>                 the item edited
#   rename ok|<code>                  the title change
#   title <title>                     BrowseMetadata afterwards
#   update-id <before> <after>        SystemUpdateID around the change
#   wrong-current <code>              a current value the item does not hold
#   own-res <code>                    a change of the server's own res URL
#   huge <code>                       a 70 KB new title
#   still <title> <update id>         the server answering afterwards
#   error <code> <message>            anything else that failed
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gupnp_peer import call, call_texts, loopback_control_point, run, say  # noqa: E402

import gi  # noqa: E402

gi.require_version("GUPnPAV", "1.0")
from gi.repository import GLib, GUPnPAV  # noqa: E402

SERVICE = "urn:schemas-upnp-org:service:ContentDirectory:1"
OUTPUTS = ("Result", "NumberReturned", "TotalMatches", "UpdateID")
NEW_TITLE = "Renamed by GUPnP \u2603"


def objects(didl):
    found = []
    parser = GUPnPAV.DIDLLiteParser.new()
    parser.connect("object-available", lambda _parser, obj: found.append(obj))
    parser.parse_didl(didl)
    return found


def title_fragment(title):
    """The dc:title element as GUPnPAV writes it."""
    item = GUPnPAV.DIDLLiteWriter.new(None).add_item()
    item.set_title(title)
    return item.get_title_xml_string()


def update(proxy, oid, current, new):
    """ok, or the fault code the server answered."""
    try:
        call(proxy, "UpdateObject", [("ObjectID", oid), ("CurrentTagValue", current), ("NewTagValue", new)])
        return "ok"
    except GLib.Error as error:
        return str(error.code)


def metadata(proxy, oid):
    answer = call_texts(proxy, "Browse", [("ObjectID", oid), ("BrowseFlag", "BrowseMetadata"), ("Filter", "*"),
                                          ("StartingIndex", "0"), ("RequestedCount", "0"),
                                          ("SortCriteria", "")], OUTPUTS)
    return objects(answer["Result"])[0]


def update_id(proxy):
    return call_texts(proxy, "GetSystemUpdateID", [], ("Id",))["Id"]


def on_proxy(control_point, proxy):
    if getattr(on_proxy, "seen", False):
        return
    on_proxy.seen = True
    try:
        answer = call_texts(proxy, "Search", [("ContainerID", "0"),
                                              ("SearchCriteria", 'upnp:class derivedfrom "object.item.audioItem"'),
                                              ("Filter", "*"), ("StartingIndex", "0"), ("RequestedCount", "0"),
                                              ("SortCriteria", "+dc:title")], OUTPUTS)
        song = [o for o in objects(answer["Result"]) if o.get_title() == "Song"][0]
        oid = song.get_id()
        say("item", oid, song.get_title())
        before = update_id(proxy)
        say("rename", update(proxy, oid, song.get_title_xml_string(), title_fragment(NEW_TITLE)))
        renamed = metadata(proxy, oid)
        say("title", renamed.get_title())
        say("update-id", before, update_id(proxy))
        say("wrong-current", update(proxy, oid, title_fragment("Not its title"), title_fragment("X")))
        uri = renamed.get_resources()[0].get_uri()
        say("own-res", update(proxy, oid, "<res>" + uri + "</res>", "<res>http://evil.example/x.mp3</res>"))
        say("huge", update(proxy, oid, renamed.get_title_xml_string(), title_fragment("x" * (70 * 1024))))
        say("still", metadata(proxy, oid).get_title(), update_id(proxy))
    except (GLib.Error, IndexError, KeyError) as error:
        say("error", getattr(error, "code", "-"), str(error))
    GLib.idle_add(loop.quit)


peer = loopback_control_point(SERVICE, "service-proxy-available", on_proxy)
loop = GLib.MainLoop()
run(loop, 25000)
