#!/usr/bin/env python3
"""Costs of `vandrelld --probe` and `vandrelld --trocken` against the curl command.

Builds a Release vandrelld (build-bench, with the test CA compiled in), serves
the sample instance's full pages in the rig (tools/rig.py) and measures, in one
run, for vandrelld and for curl fetching the same URLs with the same root set
(the Mozilla snapshot plus the test CA):

  - instructions, with valgrind --tool=callgrind (whole process, all threads);
  - peak resident set size, the median of several plain runs (GNU time %M).

Prints both figures and the ratio vandrelld/curl. Targets: instructions at most
0.2 of curl's, peak RSS below curl's; the exit status is 1 when one is missed.

Usage: bench/probe_vs_curl.py [--no-build]
"""
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402  (puts tools/ on the path)
import demo_instance  # noqa: E402
import rig  # noqa: E402

RSS_RUNS = 7


def peak_rss_kib(command, env, work):
    # GNU time reports the child's own peak; measuring from Python would count
    # the interpreter's pages that the child had before its exec.
    samples = []
    report = os.path.join(work, "time.out")
    for _ in range(RSS_RUNS):
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, env=env, check=True,
                       stdout=subprocess.DEVNULL)
        with open(report) as f:
            samples.append(int(f.read().split()[-1]))
    return statistics.median(samples)


def compare(name, ours, theirs, env, work):
    ir = (measure.instructions(ours, env, work), measure.instructions(theirs, env, work))
    rss = (peak_rss_kib(ours, env, work), peak_rss_kib(theirs, env, work))
    print("%s" % name)
    print("  instructions  vandrelld %12d  curl %12d  ratio %.3f (target <= 0.2)"
          % (ir[0], ir[1], ir[0] / ir[1]))
    print("  peak RSS KiB  vandrelld %12d  curl %12d  ratio %.3f (target < 1)"
          % (rss[0], rss[1], rss[0] / rss[1]))
    return ir[0] <= 0.2 * ir[1] and rss[0] < rss[1]


def main():
    if "--no-build" not in sys.argv:
        measure.build(measure.DEFAULT_BUILD, "vandrelld", "vandrell-feed-standin")
    vandrelld = os.path.join(measure.DEFAULT_BUILD, "vandrelld")
    with rig.Rig(measure.DEFAULT_BUILD, instance=demo_instance.full_pages) as r:
        r.write_account(token="bench-token")
        roots = measure.roots_file(os.path.join(r.work, "roots.pem"))
        base = r.server.base + "/api/v1/"
        curl = ["curl", "-q", "-s", "-f", "--cacert", roots]
        ok = compare("--probe (one request)",
                     [vandrelld, "--probe", r.server.instance],
                     curl + ["-o", "/dev/null", base + "instance"], r.env, r.work)
        ok = compare("--trocken (20 statuses, 20 notifications)",
                     [vandrelld, "--trocken"],
                     curl + ["-H", "Authorization: Bearer bench-token",
                             "-o", "/dev/null", base + "timelines/home?limit=20",
                             "-o", "/dev/null", base + "notifications?limit=20"],
                     r.env, r.work) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
