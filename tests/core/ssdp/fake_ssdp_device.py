#!/usr/bin/python3
"""A scripted SSDP device on loopback for the discoverer's tests.

Serves the fixture documents of descriptions/ over HTTP on 127.0.0.1 (an ephemeral
port; every request is printed as "GET <path>") and sends the NOTIFYs of its script to
239.255.255.250:1900 from 127.0.0.1. Steps, in order:
  alive NT | byebye NT   one NOTIFY for the notification type NT
  as UDN                 later NOTIFYs speak for another device at the same LOCATION
  nousn NT               an ssdp:alive without a USN
  wait MS                a pause
  churn N                N rounds of alive and byebye for three other devices
  answers on             from now on answer every M-SEARCH by unicast
It prints "done" after the last step and then serves on for a second.
"""
import http.server
import os
import socket
import sys
import threading
import time

UDN = "uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"
DOCS = {
    "/upnp/desc.xml": "description.xml",
    "/upnp/scpd/cds.xml": "cds.xml",
    "/cms.xml": "cms.xml",
}
FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "descriptions")


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class Documents(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        say("GET " + self.path)
        name = DOCS.get(self.path)
        if not name:
            self.send_error(404)
            return
        with open(os.path.join(FOLDER, name), "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", 'text/xml; charset="utf-8"')
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def notify(sender, location, udn, nt, nts, with_usn=True):
    usn = nt if nt == udn else udn + "::" + nt
    lines = [
        "NOTIFY * HTTP/1.1",
        "HOST: 239.255.255.250:1900",
        "CACHE-CONTROL: max-age=1800",
        "LOCATION: " + location,
        "NT: " + nt,
        "NTS: " + nts,
        "SERVER: Linux/6 UPnP/1.0 FakeDevice/1",
    ]
    if with_usn:
        lines.append("USN: " + usn)
    sender.sendto(("\r\n".join(lines) + "\r\n\r\n").encode(), ("239.255.255.250", 1900))


def answer_searches(location):
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("0.0.0.0", 1900))
    membership = socket.inet_aton("239.255.255.250") + socket.inet_aton("127.0.0.1")
    listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)

    def run():
        while True:
            data, sender = listener.recvfrom(65536)
            if not data.startswith(b"M-SEARCH"):
                continue
            say("search from %s:%d" % sender)
            lines = [
                "HTTP/1.1 200 OK",
                "CACHE-CONTROL: max-age=1800",
                "EXT:",
                "LOCATION: " + location,
                "SERVER: Linux/6 UPnP/1.0 FakeDevice/1",
                "ST: upnp:rootdevice",
                "USN: " + UDN + "::upnp:rootdevice",
            ]
            listener.sendto(("\r\n".join(lines) + "\r\n\r\n").encode(), sender)

    threading.Thread(target=run, daemon=True).start()


def main(steps):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Documents)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    location = "http://127.0.0.1:%d/upnp/desc.xml" % server.server_address[1]
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.bind(("127.0.0.1", 0))
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
    say("serving " + location)
    udn = UDN
    i = 0
    while i < len(steps):
        step, arg = steps[i], steps[i + 1]
        i += 2
        if step in ("alive", "byebye"):
            notify(sender, location, udn, arg, "ssdp:" + step)
        elif step == "as":
            udn = arg
        elif step == "nousn":
            notify(sender, location, udn, arg, "ssdp:alive", with_usn=False)
        elif step == "answers":
            answer_searches(location)
        elif step == "wait":
            time.sleep(int(arg) / 1000.0)
        elif step == "churn":
            for _ in range(int(arg)):
                for k in range(3):
                    notify(sender, location, "uuid:churn-%d" % k, "upnp:rootdevice", "ssdp:alive")
                time.sleep(0.02)
                for k in range(3):
                    notify(sender, location, "uuid:churn-%d" % k, "upnp:rootdevice", "ssdp:byebye")
                time.sleep(0.02)
        say("step " + step)
    say("done")
    time.sleep(1.0)
    server.shutdown()


if __name__ == "__main__":
    main(sys.argv[1:])
