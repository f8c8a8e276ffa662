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
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402  (puts tools/ on the path)
import demo_instance  # noqa: E402
import rig  # noqa: E402

DYNAMIC = measure.DEFAULT_BUILD
STATIC = os.path.join(measure.TOP, "build-host-static", "bench")


def build():
    measure.build(DYNAMIC, "vandrelld", "vandrell-feed-standin")
    subprocess.run([os.path.join(measure.TOP, "scripts", "build-phone"), "--host", "--tree", "bench",
                    "-DVANDRELL_EXTRA_ROOTS=" + measure.TEST_CA], check=True, stdout=subprocess.DEVNULL)


def one_pass_peak(vandrelld):
    """Peak resident KiB of a fresh daemon over its first pass, in a rig of its own."""
    with rig.Rig(DYNAMIC, instance=demo_instance.full_pages) as r:
        account = r.write_account(token="t")
        daemon = r.start([vandrelld])
        # The markers are written after the last item: the pass is over.
        rig.wait_for(lambda: '"last_notification"' in rig.read(account), "finished pass")
        return measure.peak_kib(daemon.pid)


def probe_instructions(builds):
    """Instructions of --probe for each build and of curl fetching the same URL with one root."""
    with rig.Rig(DYNAMIC) as r:
        curl = ["curl", "-q", "-s", "-f", "--cacert", measure.TEST_CA, "-o", "/dev/null",
                r.server.base + "/api/v1/instance"]
        ir = {name: measure.instructions([path, "--probe", r.server.instance], r.env, r.work)
              for name, path in builds.items()}
        ir["curl"] = measure.instructions(curl, r.env, r.work)
        return ir


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    if not args.no_build:
        build()
    builds = {"dynamic": os.path.join(DYNAMIC, "vandrelld"), "static": os.path.join(STATIC, "vandrelld")}
    ir = probe_instructions(builds)
    peaks = {name: one_pass_peak(path) for name, path in builds.items()}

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
