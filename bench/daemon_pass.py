#!/usr/bin/env python3
"""One full pass of the daemon beside curl fetching the same URLs.

In the rig (tools/rig.py: a private session bus with the feed stand-in and a
loopback HTTPS instance, here the sample instance's full pages: 20 home
statuses, 20 notifications and 20 pictures):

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
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402  (puts tools/ on the path)
import demo_instance  # noqa: E402
import rig  # noqa: E402


def curl_usage(args, env):
    cpu, peak, status = measure.child_usage(args, env)
    if status != 0:
        sys.exit("bench: curl failed with %d" % status)
    return cpu, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=measure.DEFAULT_BUILD)
    parser.add_argument("--passes", type=int, default=200)
    args = parser.parse_args()
    measure.build(args.build, "vandrelld", "vandrell-feed-standin", "pass_loop")
    with rig.Rig(args.build, instance=demo_instance.full_pages) as r:
        r.write_account(token="t")
        daemon = r.start([os.path.join(args.build, "vandrelld")])
        rig.wait_for(lambda: r.bus.posted() >= 40, "40 posted items")
        time.sleep(0.3)
        d_cpu, d_peak = measure.cpu_and_peak(daemon.pid)
        daemon.kill()
        cached = len(os.listdir(os.path.join(r.home, ".cache", "vandrell")))

        base = r.server.base
        urls = [base + "/api/v1/timelines/home?limit=20", base + "/api/v1/notifications?limit=20"] + r.sample
        curl = ["curl", "-s", "--compressed", "-H", "Authorization: Bearer t"]
        for url in urls:
            curl += [url, "-o", "/dev/null"]
        c_cpu, c_peak = curl_usage(curl + ["--cacert", measure.TEST_CA], r.env)
        both = measure.roots_file(os.path.join(r.work, "mozilla-and-test.pem"))
        m_cpu, m_peak = curl_usage(curl + ["--cacert", both], r.env)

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
        loop = subprocess.run([os.path.join(args.build, "bench", "pass_loop"), r.bus.address, str(args.passes)]
                              + [str(c) for c in checkpoints], env=r.env, check=True, capture_output=True,
                              text=True)
        rss = {int(l.split()[1]): int(l.split()[3]) for l in loop.stdout.splitlines() if l.startswith("pass")}
        print("resident memory by pass (KiB): " + ", ".join("%d: %d" % (p, rss[p]) for p in checkpoints))
        print("after %d passes / after 10 passes: %.3f" % (args.passes, rss[args.passes] / rss[10]))


if __name__ == "__main__":
    main()
