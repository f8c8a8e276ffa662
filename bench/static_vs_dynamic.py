#!/usr/bin/env python3
"""The phone's static recipe measured natively, beside today's dynamic build.

Builds vandrelld twice with the test CA compiled in: the ordinary Release
build against the system's shared libraries (build-bench), and the phone's
recipe for this machine, everything static with the minimal libcurl and
c-ares (scripts/build-phone --host, in build-host-static/bench). Then, in
one run against a loopback instance:

  - instructions of `vandrelld --probe` (callgrind, whole process) for both,
    against curl fetching the same URL with one root (the test CA);
  - peak resident memory (VmHWM) of one daemon pass, 20 statuses, 20
    notifications and 20 pictures posted to the feed stand-in on a private
    bus, for both.

    bench/static_vs_dynamic.py [--no-build]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_pass  # noqa: E402  (the pass set-up is shared)
from probe_vs_curl import instructions  # noqa: E402

TOP = daemon_pass.TOP
TEST_CA = os.path.join(daemon_pass.DATA, "test-ca.pem")
DYNAMIC = os.path.join(TOP, "build-bench")
STATIC = os.path.join(TOP, "build-host-static", "bench")


def build():
    daemon_pass.build(DYNAMIC)
    subprocess.run([os.path.join(TOP, "scripts", "build-phone"), "--host", "--tree", "bench",
                    "-DVANDRELL_EXTRA_ROOTS=" + TEST_CA], check=True, stdout=subprocess.DEVNULL)


def one_pass_peak(vandrelld, work, standin):
    """Peak resident KiB of a fresh daemon over its first pass."""
    procs = []
    try:
        bus = daemon_pass.start(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                                 "--address=unix:path=%s/bus" % work], subprocess.PIPE)
        procs.append(bus)
        address = daemon_pass.first_line(bus)
        items = os.path.join(work, "items.jsonl")
        standin_out = os.path.join(work, "standin.out")
        with open(standin_out, "w") as out:
            procs.append(daemon_pass.start([standin, "--address", address, "--log", items], out))
        daemon_pass.wait_for(lambda: "bereit" in open(standin_out).read(), "the feed stand-in")
        root = os.path.join(work, "root")
        os.makedirs(root)
        server = daemon_pass.start([sys.executable, os.path.join(TOP, "tests", "servers", "https_server.py"),
                                    "--root", root], subprocess.PIPE)
        procs.append(server)
        port = daemon_pass.first_line(server)
        daemon_pass.sample_instance(root, "https://127.0.0.1:%s" % port)
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, ".config", "vandrell"))
        account = os.path.join(home, ".config", "vandrell", "account.json")
        with open(account, "w") as f:
            json.dump({"instance": "127.0.0.1:" + port, "token": "t"}, f)
        env = dict(os.environ, HOME=home, DBUS_SESSION_BUS_ADDRESS=address)
        env.pop("REQUEST_METHOD", None)
        daemon = daemon_pass.start([vandrelld], subprocess.DEVNULL, env)
        procs.append(daemon)
        # The markers are written after the last item: the pass is over.
        daemon_pass.wait_for(lambda: '"last_notification"' in open(account).read(), "finished pass")
        _, peak = daemon_pass.proc_cpu_and_peak(daemon.pid)
        return peak
    finally:
        for proc in reversed(procs):
            proc.kill()
            proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    if not args.no_build:
        build()
    standin = os.path.join(DYNAMIC, "tools", "vandrell-feed-standin")
    builds = {"dynamic": os.path.join(DYNAMIC, "vandrelld"), "static": os.path.join(STATIC, "vandrelld")}
    work = tempfile.mkdtemp(prefix="vandrell-static-bench-")
    try:
        www = os.path.join(work, "www")
        os.makedirs(os.path.join(www, "api", "v1"))
        with open(os.path.join(www, "api", "v1", "instance"), "w") as f:
            json.dump({"title": "Bankhaus", "uri": "127.0.0.1"}, f)
        server = subprocess.Popen([sys.executable, os.path.join(TOP, "tests", "servers", "https_server.py"),
                                   "--root", www], stdout=subprocess.PIPE)
        try:
            instance = "127.0.0.1:%d" % int(server.stdout.readline())
            curl = ["curl", "-q", "-s", "-f", "--cacert", TEST_CA, "-o", "/dev/null",
                    "https://%s/api/v1/instance" % instance]
            ir = {name: instructions([path, "--probe", instance], dict(os.environ), work)
                  for name, path in builds.items()}
            ir["curl"] = instructions(curl, dict(os.environ), work)
        finally:
            server.terminate()
            server.wait()
        peaks = {}
        for name, path in builds.items():
            pass_dir = os.path.join(work, "pass-" + name)
            os.makedirs(pass_dir)
            peaks[name] = one_pass_peak(path, pass_dir, standin)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("--probe, instructions (curl with one root: %d)" % ir["curl"])
    for name in builds:
        print("  %-8s %12d  ratio to curl %.3f" % (name, ir[name], ir[name] / ir["curl"]))
    print("one daemon pass (20 statuses, 20 notifications, 20 pictures), peak resident KiB")
    for name in builds:
        print("  %-8s %12d" % (name, peaks[name]))
    print("static / dynamic: instructions %.3f, peak memory %.3f"
          % (ir["static"] / ir["dynamic"], peaks["static"] / peaks["dynamic"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
