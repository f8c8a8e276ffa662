#!/usr/bin/env python3
"""The radio's work per pass: what the daemon sends and receives, and when.

On a phone each packet wakes the cellular radio, which then stays in its
high-power state for a tail of seconds; what a pass costs is how many
bursts of traffic it makes, and how much it sends. This runs the daemon's
poll loop (bench/radio_loop, Release build) in the rig (tools/rig.py)
against the TLS test server with a chain of the shape public CAs issue
(leaf and intermediate, tests/data/chain-server.pem), answer heads of
about a kilobyte (--mastodon-heads) and the server's TLS session lifetime
(two hours) longer than the pause. Five passes, PAUSE seconds apart (40 by
default; the daemon's own shortest interval is 120):

    1      the first pass of a daemon that finds nothing new (markers set)
    2-4    steady passes, nothing new
    5      a full pass: 20 statuses, 20 notifications, 20 pictures

For each pass, from its start to the start of the next, it counts the TCP
connections opened, the TLS handshakes (full or resumed, as the server
saw them), the bytes of the handshake's TLS records (session tickets
included, both directions, as the server counted them), the bytes on the
wire each way (IP packets, tcpdump on the loopback interface) and the
bursts (packets separated by at least 2 s of silence). Beside each pass,
curl fetches the same URLs in one process, one connection.

Targets for a steady pass: 1 connection, 0 full handshakes, 1 burst,
handshake bytes at most 0.4 of the first pass's.

    bench/radio_pass.py [--build DIR] [--prebuilt] [--pause SECONDS]

--prebuilt takes the programs in DIR as they are, e.g. a Release build of
another version with bench/radio_loop.cc added, to measure before and after.

Needs tcpdump (scripts/setup installs it) and the right to capture on lo;
without them it says so and gives what the server counted.
"""
import argparse
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time

import measure
from measure import rig

CHAIN = os.path.join(rig.DATA, "chain-server.pem")
CHAIN_KEY = os.path.join(rig.DATA, "chain-server-key.pem")
PASSES = 5
FULL_PASS = 5
GAP = 2.0  # seconds of silence that separate two bursts


def sample_lists(root, base, full):
    """The two lists (empty, or 20 entries each with 20 avatars) and the pictures."""
    def status(i, kind):
        return {"id": str(1000 + i), "created_at": "2026-12-15T08:00:00.000Z",
                "content": "<p>Beitrag %d mit <a href=\"https://example.org/%d\">Link</a> &amp; Text</p>" % (i, i),
                "account": {"acct": "u%d" % i, "display_name": "Nutzer %d" % i,
                            "avatar": "%s/media/%s%d.png" % (base, kind, i)}}
    home = [status(i, "a") for i in range(20)] if full else []
    notes = [{"id": str(5000 + i), "type": "mention", "status": status(100 + i, "b")}
             for i in range(20)] if full else []
    for path, value in (("api/v1/timelines/home", home), ("api/v1/notifications", notes)):
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path + ".new"), "w") as f:
            json.dump(value, f)
        os.replace(os.path.join(root, path + ".new"), os.path.join(root, path))
    os.makedirs(os.path.join(root, "media"), exist_ok=True)
    for i in range(20):
        with open(os.path.join(root, "media", "a%d.png" % i), "wb") as f:
            f.write(bytes((i * 7 + j) % 251 for j in range(24 * 1024)))


class Capture:
    """tcpdump on lo for one TCP port, into a pcap file; None from start() when refused."""

    @staticmethod
    def start(port, path):
        if not shutil.which("tcpdump"):
            print("radio_pass: no tcpdump (scripts/setup installs it): no wire figures")
            return None
        # As root tcpdump would switch to its own user, which cannot write here.
        user = ["-Z", "root"] if os.geteuid() == 0 else []
        proc = subprocess.Popen(["tcpdump", "-i", "lo", "-n", "-s", "128", "-U", "-w", path] + user
                                + ["tcp port %d" % port], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True)
        line = proc.stderr.readline()
        if "listening" not in line:
            proc.kill()
            proc.wait()
            print("radio_pass: capture refused (%s): no wire figures" % (line.strip() or "tcpdump ended"))
            return None
        return Capture(proc, path)

    def __init__(self, proc, path):
        self.proc, self.path = proc, path

    def stop(self):
        time.sleep(0.5)  # the last packets reach the file
        self.proc.send_signal(signal.SIGINT)
        self.proc.communicate(timeout=10)
        return read_pcap(self.path)


def read_pcap(path):
    """(time, source port, destination port, SYN without ACK, IP length) of each IPv4 TCP packet."""
    with open(path, "rb") as f:
        data = f.read()
    magic, = struct.unpack("<I", data[:4])
    order = "<" if magic in (0xa1b2c3d4, 0xa1b23c4d) else ">"
    nano = magic in (0xa1b23c4d, 0x4d3cb2a1)
    linktype, = struct.unpack(order + "I", data[20:24])
    link = {1: 14, 113: 16, 276: 20, 0: 4}[linktype]
    packets = []
    at = 24
    while at + 16 <= len(data):
        sec, frac, caught, _ = struct.unpack(order + "IIII", data[at:at + 16])
        frame = data[at + 16:at + 16 + caught]
        at += 16 + caught
        ip = frame[link:]
        if len(ip) < 20 or ip[0] >> 4 != 4 or ip[9] != 6:
            continue
        ip_len, = struct.unpack(">H", ip[2:4])
        tcp = ip[(ip[0] & 15) * 4:]
        source, destination = struct.unpack(">HH", tcp[:4])
        flags = tcp[13]
        packets.append((sec + frac / (1e9 if nano else 1e6), source, destination,
                        bool(flags & 0x02) and not flags & 0x10, ip_len))
    return packets


def wire_figures(packets, port, start, end):
    """Connections opened, bytes up and down and bursts of the packets in [start, end)."""
    inside = [p for p in packets if start <= p[0] < end]
    up = sum(p[4] for p in inside if p[2] == port)
    down = sum(p[4] for p in inside if p[1] == port)
    opened = [p[1] for p in inside if p[3] and p[2] == port]
    bursts = 0
    last = None
    for p in inside:
        if last is None or p[0] - last >= GAP:
            bursts += 1
        last = p[0]
    return {"connections": len(opened), "ports": opened, "up": up, "down": down, "bursts": bursts}


def tls_figures(handshakes, ports):
    """Full and resumed handshakes and their bytes, of the connections from `ports`."""
    mine = [h for h in handshakes if h["peer_port"] in ports]
    return {"full": sum(1 for h in mine if not h["reused"]),
            "resumed": sum(1 for h in mine if h["reused"]),
            "handshake": sum(h["bytes"]["handshake"]["in"] + h["bytes"]["handshake"]["out"] for h in mine)}


def server_json(r, path):
    out = subprocess.run(["curl", "-s", "--cacert", measure.TEST_CA, r.server.base + path],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def run_daemon(r, build, pause):
    """Runs the five passes; the pass windows [(start, end)] by wall-clock time."""
    driver = subprocess.Popen([os.path.join(build, "bench", "radio_loop"), r.bus.address, str(PASSES),
                               str(pause)], env=r.env, stdout=subprocess.PIPE, text=True)
    starts = []
    done = None
    for line in driver.stdout:
        words = line.split()
        if words[0] == "pass" and words[2] == "start":
            starts.append(float(words[3]))
        elif words[0] == "pass" and words[2] == "end" and int(words[1]) == FULL_PASS - 1:
            sample_lists(r.server.root, r.server.base, full=True)
        elif words[0] == "done":
            done = float(words[1])
    if driver.wait() != 0 or len(starts) != PASSES or done is None:
        sys.exit("radio_pass: the poll loop failed (status %d)" % driver.returncode)
    return list(zip(starts, starts[1:] + [done]))


def run_curl(r, urls_by_pass):
    """curl once per pass for that pass's URLs and answers, 3 s apart; the windows by wall-clock time."""
    windows = []
    for number, urls in enumerate(urls_by_pass, 1):
        sample_lists(r.server.root, r.server.base, full=number == FULL_PASS)
        command = ["curl", "-s", "--compressed", "--cacert", measure.TEST_CA, "-H", "Authorization: Bearer t"]
        for url in urls:
            command += [r.server.base + url, "-o", "/dev/null"]
        start = time.time()
        subprocess.run(command, check=True)
        time.sleep(GAP + 1)
        windows.append((start, time.time()))
    return windows


def figures(packets, handshakes, port, window):
    wire = wire_figures(packets, port, *window) if packets is not None else None
    if wire is not None:
        ports = set(wire["ports"])
    else:  # without the capture, the connections are the server's, told apart by time
        ports = {h["peer_port"] for h in handshakes if window[0] <= h.get("at", 0) < window[1]}
    tls = tls_figures(handshakes, ports)
    return dict(tls, **(wire or {"connections": len(ports)}))


def row(name, f):
    wire = "%6d %9d %9d %7d" % (f["connections"], f["up"], f["down"], f["bursts"]) if "up" in f else \
        "%6d %9s %9s %7s" % (f["connections"], "-", "-", "-")
    return "%-14s %s %5d %7d %9d" % (name, wire, f["full"], f["resumed"], f["handshake"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=measure.DEFAULT_BUILD)
    parser.add_argument("--prebuilt", action="store_true", help="measure the programs in --build as they are")
    parser.add_argument("--pause", type=int, default=40, help="seconds between passes")
    args = parser.parse_args()
    if not args.prebuilt:
        measure.build(args.build, "vandrell-feed-standin", "radio_loop")
    with rig.Rig(args.build, instance=None,
                 server_args=["--cert", CHAIN, "--key", CHAIN_KEY, "--mastodon-heads"]) as r:
        sample_lists(r.server.root, r.server.base, full=False)
        r.write_account(token="t", last_home="999", last_notification="4999")
        port = r.server.port
        capture = Capture.start(port, os.path.join(r.work, "daemon.pcap"))
        windows = run_daemon(r, args.build, args.pause)
        packets = capture.stop() if capture else None
        handshakes = server_json(r, "/_/handshakes")
        requests = server_json(r, "/_/log")
        # Two list requests a pass; the full pass adds its pictures.
        urls_by_pass = [requests[2 * i:2 * i + 2] for i in range(PASSES - 1)] + [requests[2 * (PASSES - 1):]]

        capture = Capture.start(port, os.path.join(r.work, "curl.pcap")) if packets is not None else None
        curl_windows = run_curl(r, urls_by_pass)
        curl_packets = capture.stop() if capture else None
        curl_handshakes = server_json(r, "/_/handshakes")

    daemon = [figures(packets, handshakes, port, w) for w in windows]
    curl = [figures(curl_packets, curl_handshakes, port, w) for w in curl_windows]
    kinds = ["first"] + ["steady"] * (PASSES - 2) + ["full"]
    print("radio per pass, %d s apart; chain leaf+intermediate, heads ~1 KB; bytes are IP bytes on lo"
          % args.pause)
    print("%-14s %6s %9s %9s %7s %5s %7s %9s" % ("", "conns", "up B", "down B", "bursts", "full",
                                                 "resumed", "hs B"))
    for i in range(PASSES):
        print(row("%d %s" % (i + 1, kinds[i]), daemon[i]))
        print(row("  curl", curl[i]))
    first = daemon[0]["handshake"]
    for i in range(1, PASSES - 1):
        d, c = daemon[i], curl[i]
        ok = d["connections"] == 1 and d["full"] == 0 and d.get("bursts", 1) == 1 and \
            d["handshake"] <= 0.4 * first
        totals = ("total bytes / curl's %.2f" % ((d["up"] + d["down"]) / (c["up"] + c["down"]))) \
            if "up" in d and "up" in c else "no wire figures"
        print("pass %d steady: handshake bytes / first pass's %.2f, %s, targets %s"
              % (i + 1, d["handshake"] / max(first, 1), totals, "met" if ok else "MISSED"))


if __name__ == "__main__":
    main()
