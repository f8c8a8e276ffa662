#!/usr/bin/env python3
"""Peak memory of one daemon pass against a hostile instance, beside curl.

For each case a loopback HTTPS instance (the rig's server, tools/rig.py)
answers the home timeline with something hostile (a case may also set
account members, such as a marker and catch_up); vandrelld (Release build,
test CA compiled in) runs one pass against it on the rig's private session
bus with the feed stand-in. Once the pass has ended (the log names its failure, or
the markers were saved) its peak resident memory (VmHWM) is read from /proc.
curl then fetches the same hostile URL, as the real peer measured in the
same run. Every pass must stay under 30 MB; the script exits with status 1
when one does not.

    bench/hostile_pass.py [--build DIR]
"""
import argparse
import json
import os
import re
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402  (puts tools/ on the path)
import demo_instance  # noqa: E402
import rig  # noqa: E402

LIMIT_KIB = 30 * 1000 * 1000 // 1024  # 30 MB
HOME_PATH = "api/v1/timelines/home"
NOTES_PATH = "api/v1/notifications"


def status_json(i, content="Beitrag", avatar=None):
    account = {"acct": "u%d" % i, "display_name": "Nutzer %d" % i}
    if avatar:
        account["avatar"] = avatar
    return {"id": str(1000 + i), "created_at": "2026-12-15T08:00:00.000Z", "content": "<p>%s</p>" % content,
            "account": account}


def script(**query):
    return "repeat?" + urllib.parse.urlencode(query)


def write(root, path, text):
    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
    with open(os.path.join(root, path), "wb") as f:
        f.write(text if isinstance(text, bytes) else text.encode())


def numbered(first, last):
    """Statuses with the ids `first`..`last`, newest first."""
    return [dict(status_json(0), id=str(i)) for i in range(last, first - 1, -1)]


def hostile_home(root, query):
    """The home timeline answered by the scripted `repeat` with `query`."""
    write(root, HOME_PATH, "")
    write(root, HOME_PATH + ".script", script(**query))
    return "/_/" + script(**query)


def case_gzip_bomb(root, base):
    # 1 GiB of JSON blanks inside brackets: about 1 MB of gzip.
    return hostile_home(root, {"head": "[", "item": " " * 1024, "count": 1 << 20, "tail": "]", "gzip": 1})


def case_empty_objects(size):
    def make(root, base):
        return hostile_home(root, {"head": "[", "item": "{},", "count": size // 3, "tail": "{}]"})
    return make


def case_long_string(size):
    def make(root, base):
        head = '[{"id": "1001", "created_at": "2026-12-15T08:00:00.000Z", "account": {"acct": "u1"}, ' \
            '"content": "<p>'
        return hostile_home(root, {"head": head, "item": "x" * 1024, "count": size // 1024, "tail": '</p>"}]'})
    return make


def case_many_statuses(root, base):
    write(root, HOME_PATH, json.dumps([status_json(1000 - i) for i in range(1000)]))
    return "/" + HOME_PATH


def case_huge_id(root, base):
    # 100 MiB of digits as the id; gzip makes it about 100 KB on the wire.
    return hostile_home(root, {"head": '[{"id": "', "item": "1" * 1024, "count": 100 * 1024,
                               "tail": '", "content": "<p>x</p>", "account": {"acct": "u"}}]', "gzip": 1})


def case_endless_picture(root, base):
    picture = "/_/" + script(head="P" * 108, gzip=1, trailing=1)
    write(root, HOME_PATH, json.dumps([status_json(1, avatar=base + picture)]))
    return picture


def case_invalid_utf8(root, base):
    # A status whose text is 2 MiB of bytes that are no UTF-8 at all: each
    # becomes a three-byte U+FFFD.
    head = b'[{"id": "1001", "created_at": "2026-12-15T08:00:00.000Z", "account": {"acct": "u1"}, "content": "<p>'
    tail = b'</p>"}]'
    write(root, HOME_PATH, head + b"\xff" * (2 * 1024 * 1024 - len(head) - len(tail)) + tail)
    return "/" + HOME_PATH


def case_ignored_marker(catch_up):
    # The server answers the newest 20 whatever min_id or since_id says.
    def make(root, base):
        write(root, HOME_PATH, json.dumps(numbered(1001, 1020)))
        return "/" + HOME_PATH, {"last_home": "900", "catch_up": catch_up}
    return make


def case_backwards(root, base):
    # The first page as asked, the second one older than the first.
    write(root, HOME_PATH + "@limit=20&min_id=99990", json.dumps(numbered(99991, 100010)))
    write(root, HOME_PATH + "@limit=20&min_id=100010", json.dumps(numbered(99970, 99989)))
    write(root, HOME_PATH, "[]")
    return "/" + HOME_PATH + "?limit=20&min_id=100010", {"last_home": "99990", "catch_up": True}


def case_benign(root, base):
    demo_instance.full_pages(root, base)
    return "/" + HOME_PATH


CASES = [
    ("benign: 20+20 statuses, 20 pictures", case_benign),
    ("gzip bomb: 1 MB inflating to 1 GiB", case_gzip_bomb),
    ("[{},{},...] plain, just under 2 MiB", case_empty_objects(2 * 1024 * 1024 - 16)),
    ("[{},{},...] plain, 64 MiB", case_empty_objects(64 * 1024 * 1024)),
    ("a status with a 1.9 MiB string", case_long_string(1900 * 1024)),
    ("a status with an 8 MiB string", case_long_string(8 * 1024 * 1024)),
    ("1000 statuses (20 asked for)", case_many_statuses),
    ("a 100 MiB id (gzip, ~100 KB sent)", case_huge_id),
    ("avatar streaming on after its gzip end", case_endless_picture),
    ("a status with 2 MiB of invalid UTF-8", case_invalid_utf8),
    ("catch_up, server ignores min_id", case_ignored_marker(True)),
    ("server ignores since_id", case_ignored_marker(False)),
    ("catch_up, second page goes backwards", case_backwards),
]


def lines_of(path):
    try:
        with open(path, errors="replace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


FAILURE_WORDS = ("mastodon: ", "Durchgang abgebrochen", "Marken nicht gesichert", "Ereignisansicht")


def pass_outcome(log, account, saved_inode):
    """The log line that ended the pass, "saved" once the markers were saved, else None."""
    for line in lines_of(log):
        if any(word in line for word in FAILURE_WORDS):
            return line
    try:
        if os.stat(account).st_ino != saved_inode:
            return "saved"
    except FileNotFoundError:
        pass
    return None


def saved_marker(account):
    """The home marker in the account file, if any, for the summary."""
    try:
        with open(account) as f:
            marker = json.load(f).get("last_home")
    except (OSError, ValueError):
        return ""
    return "; last_home %s" % marker if isinstance(marker, str) and marker.isalnum() else ""


def summary(outcome, log, posted, cached, account):
    # The log's own lines are already escaped and bounded by the daemon.
    remarks = [line.split(" ", 1)[-1] for line in lines_of(log) if "Bild: " in line or "ausgelassen" in line]
    said = outcome.split(" ", 1)[-1] if outcome != "saved" else "Marken gesichert"
    said = re.sub(r" for url \([^)]*\)", "", said)
    text = "; ".join([said] + remarks[:2]) + "; posted %d, pictures cached %d" % (posted, cached)
    text += saved_marker(account)
    return text if len(text) <= 120 else text[:117] + "..."


def curl_peak(url, env):
    """Peak resident KiB of curl fetching `url`, and its exit status."""
    _, peak, status = measure.child_usage(["curl", "-s", "--compressed", "--max-time", "10", "-H",
                                           "Authorization: Bearer t", "--cacert", measure.TEST_CA, url,
                                           "-o", "/dev/null"], env)
    return peak, status


def run_case(make, build_dir):
    """vandrelld's peak KiB (None when it ended), the pass's seconds, what the log said, and curl's
    peak KiB and exit status: in a rig of its own, whose instance `make` writes."""
    with rig.Rig(build_dir, instance=make) as r:
        path, members = r.sample if isinstance(r.sample, tuple) else (r.sample, {})
        url = r.server.base + path
        if not os.path.exists(os.path.join(r.server.root, NOTES_PATH)):
            write(r.server.root, NOTES_PATH, "[]")
        account = r.write_account(token="t", **members)
        inode = os.stat(account).st_ino
        log = os.path.join(r.home, ".config", "vandrell", "vandrelld.log")
        began = time.time()
        daemon = r.start([os.path.join(build_dir, "vandrelld")])
        rig.wait_for(lambda: pass_outcome(log, account, inode) is not None or daemon.poll() is not None,
                     "end of the pass", 120)
        seconds = time.time() - began
        time.sleep(0.2)  # let the loop settle into its wait
        if daemon.poll() is not None:
            return None, seconds, "vandrelld ended with status %d" % daemon.returncode, curl_peak(url, r.env)
        peak = measure.peak_kib(daemon.pid)
        cache = os.path.join(r.home, ".cache", "vandrell")
        cached = len(os.listdir(cache)) if os.path.isdir(cache) else 0
        said = summary(pass_outcome(log, account, inode), log, r.bus.posted(), cached, account)
        daemon.kill()
        daemon.wait()
        return peak, seconds, said, curl_peak(url, r.env)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=measure.DEFAULT_BUILD)
    args = parser.parse_args()
    measure.build(args.build, "vandrelld", "vandrell-feed-standin")
    over = []
    print("one daemon pass per case; peak = VmHWM of vandrelld after the pass, ru_maxrss of curl "
          "fetching the same URL; limit %d KiB (30 MB)" % LIMIT_KIB)
    print("%-44s %9s %5s %6s %15s %6s  %s" % ("case", "peak KiB", "<30MB", "pass s", "curl KiB",
                                              "ratio", "log"))
    for name, make in CASES:
        peak, seconds, said, (c_peak, c_status) = run_case(make, args.build)
        curl_text = "%d" % c_peak + ("" if c_status == 0 else " (exit %d)" % c_status)
        if peak is None or peak >= LIMIT_KIB:
            over.append(name)
        print("%-44s %9s %5s %6.1f %15s %6s  %s" % (
            name, peak if peak is not None else "-", "yes" if name not in over else "NO", seconds, curl_text,
            "%.2f" % (peak / c_peak) if peak else "-", said), flush=True)
    if over:
        print("over the limit: " + ", ".join(over))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
