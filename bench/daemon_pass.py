#!/usr/bin/env python3
"""One full pass of the daemon beside curl fetching the same URLs.

Sets up a private session bus with the feed stand-in and a loopback HTTPS
instance with 20 home statuses, 20 notifications and 20 pictures, then:

1. runs vandrelld (Release build, test CA compiled in) until the pass is
   posted and reads its CPU time and peak resident memory from /proc;
2. runs curl over one connection for the same 2 JSON URLs and 20 pictures,
   once with the test CA alone and once with the Mozilla set plus the test
   CA (what a client that decodes every anchor pays);
3. runs the poll loop for 200 passes with the sleeping taken out and
   compares resident memory after 10 and after 200 passes.

    bench/daemon_pass.py [--build DIR]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(TOP, "tests", "data")


def build(build_dir):
    subprocess.run(["cmake", "-S", TOP, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DVANDRELL_BENCH=ON", "-DVANDRELL_EXTRA_ROOTS=" + os.path.join(DATA, "test-ca.pem")],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "vandrelld", "vandrell-feed-standin",
                    "pass_loop"], check=True, stdout=subprocess.DEVNULL)


def start(args, out, env=None):
    return subprocess.Popen(args, stdout=out, stderr=subprocess.DEVNULL, env=env, text=True)


def first_line(proc):
    line = proc.stdout.readline().strip()
    if not line:
        sys.exit("bench: %s did not start" % proc.args[0])
    return line


def wait_for(done, what, seconds=60):
    deadline = time.time() + seconds
    while not done():
        if time.time() > deadline:
            sys.exit("bench: no " + what)
        time.sleep(0.05)


def start_bus_and_feed(work, build_dir, procs):
    """A private session bus with the feed stand-in on it, both added to `procs`; the bus's
    address and the file of posted items (one JSON line each)."""
    bus = start(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                 "--address=unix:path=%s/bus" % work], subprocess.PIPE)
    procs.append(bus)
    address = first_line(bus)
    # The stand-in prints every item; a file takes them without ever
    # blocking it, a pipe nobody reads would.
    items = os.path.join(work, "items.jsonl")
    standin_out = os.path.join(work, "standin.out")
    with open(standin_out, "w") as out:
        procs.append(start([os.path.join(build_dir, "tools", "vandrell-feed-standin"), "--address",
                            address, "--log", items], out))
    wait_for(lambda: "bereit" in open(standin_out).read(), "the feed stand-in")
    return address, items


def sample_instance(root, base):
    def status(i, kind):
        return {"id": str(1000 + i), "created_at": "2026-12-15T08:00:00.000Z",
                "content": "<p>Beitrag %d mit <a href=\"https://example.org/%d\">Link</a> &amp; Text</p>" % (i, i),
                "account": {"acct": "u%d" % i, "display_name": "Nutzer %d" % i,
                            "avatar": "%s/media/%s%d.png" % (base, kind, i)}}
    home = [status(i, "a") for i in range(20)]
    notes = [{"id": str(5000 + i), "type": "mention", "status": status(100 + i, "b")} for i in range(20)]
    for path, value in (("api/v1/timelines/home", home), ("api/v1/notifications", notes)):
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            json.dump(value, f)
    os.makedirs(os.path.join(root, "media"), exist_ok=True)
    pictures = []
    for i in range(20):
        name = "media/a%d.png" % i
        with open(os.path.join(root, name), "wb") as f:
            f.write(os.urandom(24 * 1024))
        pictures.append(base + "/" + name)
    return pictures


def proc_cpu_and_peak(pid):
    # schedstat's first field is the time spent on a CPU, in nanoseconds.
    with open("/proc/%d/schedstat" % pid) as f:
        cpu = int(f.read().split()[0]) / 1e9
    with open("/proc/%d/status" % pid) as f:
        peak = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
    return cpu, peak


def timed_child(args):
    """CPU seconds and peak resident KiB of this one child."""
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("bench: %s failed with %d" % (args[0], proc.returncode))
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(TOP, "build-bench"))
    parser.add_argument("--passes", type=int, default=200)
    args = parser.parse_args()
    build(args.build)
    work = tempfile.mkdtemp(prefix="vandrell-bench-")
    procs = []
    try:
        address, items = start_bus_and_feed(work, args.build, procs)
        root = os.path.join(work, "root")
        os.makedirs(root)
        server = start([sys.executable, os.path.join(TOP, "tests", "servers", "https_server.py"), "--root", root],
                       subprocess.PIPE)
        procs.append(server)
        port = first_line(server)
        base = "https://127.0.0.1:%s" % port
        pictures = sample_instance(root, base)

        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, ".config", "vandrell"))
        with open(os.path.join(home, ".config", "vandrell", "account.json"), "w") as f:
            json.dump({"instance": "127.0.0.1:" + port, "token": "t"}, f)
        env = dict(os.environ, HOME=home, DBUS_SESSION_BUS_ADDRESS=address)
        env.pop("REQUEST_METHOD", None)

        daemon = start([os.path.join(args.build, "vandrelld")], subprocess.DEVNULL, env)
        procs.append(daemon)
        wait_for(lambda: os.path.exists(items) and sum(1 for _ in open(items)) >= 40, "40 posted items")
        time.sleep(0.3)
        d_cpu, d_peak = proc_cpu_and_peak(daemon.pid)
        daemon.kill()
        cached = len(os.listdir(os.path.join(home, ".cache", "vandrell")))

        urls = [base + "/api/v1/timelines/home?limit=20", base + "/api/v1/notifications?limit=20"] + pictures
        curl = ["curl", "-s", "--compressed", "-H", "Authorization: Bearer t"]
        for url in urls:
            curl += [url, "-o", "/dev/null"]
        c_cpu, c_peak = timed_child(curl + ["--cacert", os.path.join(DATA, "test-ca.pem")])
        both = os.path.join(work, "mozilla-and-test.pem")
        with open(both, "w") as f:
            for part in (os.path.join(TOP, "data", "mozilla-roots.pem"), os.path.join(DATA, "test-ca.pem")):
                f.write(open(part).read())
        m_cpu, m_peak = timed_child(curl + ["--cacert", both])

        print("one pass: 20 statuses, 20 notifications, %d pictures downloaded, 40 items posted" % cached)
        print("%-38s %10s %10s" % ("", "CPU s", "peak KiB"))
        print("%-38s %10.3f %10d" % ("vandrelld (whole process, one pass)", d_cpu, d_peak))
        print("%-38s %10.3f %10d" % ("curl, test CA only", c_cpu, c_peak))
        print("%-38s %10.3f %10d" % ("curl, Mozilla set + test CA", m_cpu, m_peak))
        print("ratio vandrelld / curl (test CA):       CPU %.2f, peak memory %.2f"
              % (d_cpu / max(c_cpu, 1e-9), d_peak / c_peak))
        print("ratio vandrelld / curl (Mozilla set):   CPU %.2f, peak memory %.2f"
              % (d_cpu / max(m_cpu, 1e-9), d_peak / m_peak))

        checkpoints = sorted({c for c in (10, 50, 100, args.passes // 2, args.passes) if c <= args.passes})
        loop = subprocess.run([os.path.join(args.build, "bench", "pass_loop"), address, str(args.passes)]
                              + [str(c) for c in checkpoints], env=env, check=True, capture_output=True, text=True)
        rss = {int(l.split()[1]): int(l.split()[3]) for l in loop.stdout.splitlines() if l.startswith("pass")}
        print("resident memory by pass (KiB): " + ", ".join("%d: %d" % (p, rss[p]) for p in checkpoints))
        print("after %d passes / after 10 passes: %.3f" % (args.passes, rss[args.passes] / rss[10]))
    finally:
        for proc in reversed(procs):
            proc.kill()
            proc.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
