#!/usr/bin/python3
# What a control point sees of an upload: Browse of the upload container over plain
# SOAP, one "object <id>|<class>|<title>|<res URL>|<importUri>" line per child, then the
# first audio item's resource fetched into a file ("fetched <bytes>").
# Usage: cds_upload_peer.py <control URL> <container id> <file to write>
#    or: cds_upload_peer.py --import <control URL> <container id> <source URI>...
#        a new item per source, and the server asked to import the source into it:
#        "import <source> transfer <id>" or "import <source> fault <code>".
import sys
import urllib.error
import urllib.request
from xml.sax.saxutils import escape
import xml.etree.ElementTree as ET

CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
DIDL = "{urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/}"
DC = "{http://purl.org/dc/elements/1.1/}"
UPNP = "{urn:schemas-upnp-org:metadata-1-0/upnp/}"


def soap(control, action, arguments):
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:%s xmlns:u="%s">%s</u:%s></s:Body></s:Envelope>' % (action, CDS, arguments, action))
    request = urllib.request.Request(control, data=body.encode(), headers={
        "Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": '"%s#%s"' % (CDS, action)})
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return ET.fromstring(answer.read()), None
    except urllib.error.HTTPError as error:
        return None, ET.fromstring(error.read()).findtext(".//{urn:schemas-upnp-org:control-1-0}errorCode")


def import_into_new_item(control, container, source):
    item = ('<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="%s" xmlns:upnp="%s">'
            '<item id="" parentID="%s" restricted="0"><dc:title>refused</dc:title>'
            '<upnp:class>object.item.audioItem.musicTrack</upnp:class>'
            '<res protocolInfo="http-get:*:audio/mpeg:*"/></item></DIDL-Lite>' % (DC[1:-1], UPNP[1:-1], container))
    created, fault = soap(control, "CreateObject", "<ContainerID>%s</ContainerID><Elements>%s</Elements>"
                          % (container, escape(item)))
    if fault:
        return "create fault " + fault
    didl = ET.fromstring(created.findtext(".//Result"))
    destination = didl.find(DIDL + "item").find(DIDL + "res").get("importUri")
    started, fault = soap(control, "ImportResource", "<SourceURI>%s</SourceURI><DestinationURI>%s</DestinationURI>"
                          % (escape(source), escape(destination)))
    return "fault " + fault if fault else "transfer " + started.findtext(".//TransferID")


def browse(control, container):
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:Browse xmlns:u="%s"><ObjectID>%s</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>'
            '<Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>'
            '<SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>' % (CDS, container))
    request = urllib.request.Request(control, data=body.encode(), headers={
        "Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": '"%s#Browse"' % CDS})
    with urllib.request.urlopen(request, timeout=10) as answer:
        envelope = ET.fromstring(answer.read())
    result = envelope.find(".//Result")
    return ET.fromstring(result.text)


def main():
    if sys.argv[1] == "--import":
        control, container = sys.argv[2:4]
        for source in sys.argv[4:]:
            print("import %s %s" % (source, import_into_new_item(control, container, source)))
        print("done")
        sys.stdout.flush()
        return
    control, container, target = sys.argv[1:4]
    fetched = False
    for item in browse(control, container):
        res = item.find(DIDL + "res")
        url = res.text if res is not None and res.text else ""
        import_uri = res.get("importUri", "") if res is not None else ""
        cls = item.findtext(UPNP + "class", "")
        print("object %s|%s|%s|%s|%s" % (item.get("id"), cls, item.findtext(DC + "title", ""), url, import_uri))
        if not fetched and url and cls.startswith("object.item.audioItem"):
            with urllib.request.urlopen(url, timeout=10) as media, open(target, "wb") as out:
                data = media.read()
                out.write(data)
            print("fetched %d" % len(data))
            fetched = True
    print("done")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
