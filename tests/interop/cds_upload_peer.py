#!/usr/bin/python3
# What a control point sees of an upload: Browse of the upload container over plain
# SOAP, one "object <id>|<class>|<title>|<res URL>|<importUri>" line per child, then the
# first audio item's resource fetched into a file ("fetched <bytes>").
# Usage: cds_upload_peer.py <control URL> <container id> <file to write>
import sys
import urllib.request
import xml.etree.ElementTree as ET

CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
DIDL = "{urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/}"
DC = "{http://purl.org/dc/elements/1.1/}"
UPNP = "{urn:schemas-upnp-org:metadata-1-0/upnp/}"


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
