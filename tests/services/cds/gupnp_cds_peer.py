#!/usr/bin/python3
# A GUPnP control point for the ContentDirectory test: finds the ContentDirectory on
# 127.0.0.1, browses the whole tree from "0" in pages, parses every Result with
# GUPnPAV's DIDL-Lite parser, then searches by class. Every line it prints is one
# observation:
#   object <id>|<parentID>|<class>|<title>   once per object reached
#   childcount <id> <said> <found>           for a container whose count is wrong
#   unparsed <id> <message>                  for a Result the parser refused
#   search <class>|<title>                   for each object the class search returns
#   tree <objects>
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "interop"))
from gupnp_peer import call_texts, loopback_control_point, run, say  # noqa: E402

import gi  # noqa: E402

gi.require_version("GUPnPAV", "1.0")
from gi.repository import GLib, GUPnPAV  # noqa: E402

SERVICE = "urn:schemas-upnp-org:service:ContentDirectory:1"
PAGE = 2  # small, so that paging is walked too
OUTPUTS = ("Result", "NumberReturned", "TotalMatches", "UpdateID")


def parse(label, didl):
    """The objects of one Result as (id, parentID, class, title, childCount, is container)."""
    found = []
    parser = GUPnPAV.DIDLLiteParser.new()

    def on_object(_parser, obj):
        container = isinstance(obj, GUPnPAV.DIDLLiteContainer)
        count = obj.get_child_count() if container else -1
        found.append((obj.get_id(), obj.get_parent_id(), obj.get_upnp_class(), obj.get_title(), count, container))

    parser.connect("object-available", on_object)
    try:
        parser.parse_didl(didl)
    except GLib.Error as error:
        say("unparsed", label, error.message)
    return found


def children(proxy, container):
    start, objects = 0, []
    while True:
        answer = call_texts(proxy, "Browse", [("ObjectID", container), ("BrowseFlag", "BrowseDirectChildren"),
                                              ("Filter", "*"), ("StartingIndex", str(start)),
                                              ("RequestedCount", str(PAGE)), ("SortCriteria", "")], OUTPUTS)
        # GUPnPAV refuses a DIDL-Lite document without objects: an empty page is not parsed.
        page = parse(container, answer["Result"]) if answer.get("NumberReturned", "0") != "0" else []
        objects += page
        start += len(page)
        if not page or start >= int(answer.get("TotalMatches", "0")):
            return objects


def on_proxy(control_point, proxy):
    if getattr(on_proxy, "seen", False):
        return
    on_proxy.seen = True
    try:
        root = parse("0", call_texts(proxy, "Browse", [("ObjectID", "0"), ("BrowseFlag", "BrowseMetadata"),
                                                       ("Filter", "*"), ("StartingIndex", "0"),
                                                       ("RequestedCount", "0"), ("SortCriteria", "")],
                                     OUTPUTS).get("Result", ""))
        queue, seen = list(root), set()
        while queue:
            oid, parent, cls, title, count, container = queue.pop(0)
            if oid in seen:
                continue
            seen.add(oid)
            say("object " + "|".join((oid, parent, cls, title)))
            if container:
                below = children(proxy, oid)
                if count != len(below):
                    say("childcount", oid, count, len(below))
                queue += below
        say("tree", len(seen))
        answer = call_texts(proxy, "Search", [("ContainerID", "0"),
                                              ("SearchCriteria", 'upnp:class derivedfrom "object.item.audioItem"'),
                                              ("Filter", "*"), ("StartingIndex", "0"), ("RequestedCount", "0"),
                                              ("SortCriteria", "+dc:title")], OUTPUTS)
        for oid, parent, cls, title, count, container in parse("search", answer.get("Result", "")):
            say("search " + cls + "|" + title)
    except GLib.Error as error:
        say("error", error.code, error.message)
    GLib.idle_add(loop.quit)


peer = loopback_control_point(SERVICE, "service-proxy-available", on_proxy)
loop = GLib.MainLoop()
run(loop, 25000)
