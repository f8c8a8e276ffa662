#!/usr/bin/env python3
"""Costs of `vandrelld --probe` and `vandrelld --trocken` against the curl command.

Builds a Release vandrelld (build-bench, with the test CA compiled in), serves a
sample instance on loopback (tests/servers/https_server.py) and measures, in one
run, for vandrelld and for curl fetching the same URLs with the same root set
(the Mozilla snapshot plus the test CA):

  - instructions, with valgrind --tool=callgrind (whole process, all threads);
  - peak resident set size, the median of several plain runs (GNU time %M).

Prints both figures and the ratio vandrelld/curl. Targets: instructions at most
0.2 of curl's, peak RSS below curl's; the exit status is 1 when one is missed.

Usage: bench/probe_vs_curl.py [--no-build]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
TEST_CA = os.path.join(ROOT, "tests", "data", "test-ca.pem")
RSS_RUNS = 7


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DVANDRELL_TESTS=OFF", "-DVANDRELL_EXTRA_ROOTS=" + TEST_CA],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD], check=True, stdout=subprocess.DEVNULL)


def status(i):
    return {"id": str(1000 - i), "created_at": "2024-05-01T12:00:%02d.000Z" % i,
            "content": "<p>Beitrag %d mit <a href=\"https://example.org/%d\">Link</a></p>" % (i, i),
            "account": {"acct": "leser%d@example.org" % i, "display_name": "Leser %d" % i,
                        "avatar": "https://example.org/a%d.png" % i},
            "media_attachments": [], "reblog": None}


def sample_instance(root):
    os.makedirs(os.path.join(root, "api", "v1", "timelines"))
    with open(os.path.join(root, "api", "v1", "instance"), "w") as f:
        json.dump({"title": "Bankhaus", "uri": "127.0.0.1"}, f)
    with open(os.path.join(root, "api", "v1", "timelines", "home"), "w") as f:
        json.dump([status(i) for i in range(20)], f)
    with open(os.path.join(root, "api", "v1", "notifications"), "w") as f:
        json.dump([{"id": str(500 - i), "type": "mention", "status": status(i)} for i in range(20)], f)


def instructions(command, env, work):
    out = os.path.join(work, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + command,
                   env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise RuntimeError("no callgrind totals for %s" % command[0])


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
    ir = (instructions(ours, env, work), instructions(theirs, env, work))
    rss = (peak_rss_kib(ours, env, work), peak_rss_kib(theirs, env, work))
    print("%s" % name)
    print("  instructions  vandrelld %12d  curl %12d  ratio %.3f (target <= 0.2)"
          % (ir[0], ir[1], ir[0] / ir[1]))
    print("  peak RSS KiB  vandrelld %12d  curl %12d  ratio %.3f (target < 1)"
          % (rss[0], rss[1], rss[0] / rss[1]))
    return ir[0] <= 0.2 * ir[1] and rss[0] < rss[1]


def main():
    if "--no-build" not in sys.argv:
        build()
    vandrelld = os.path.join(BUILD, "vandrelld")
    with tempfile.TemporaryDirectory() as work:
        www = os.path.join(work, "www")
        sample_instance(www)
        roots = os.path.join(work, "roots.pem")
        with open(roots, "w") as out:
            for path in (os.path.join(ROOT, "data", "mozilla-roots.pem"), TEST_CA):
                out.write(open(path).read())
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, ".config", "vandrell"))
        server = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "servers", "https_server.py"),
                                   "--root", www], stdout=subprocess.PIPE)
        try:
            port = int(server.stdout.readline())
            instance = "127.0.0.1:%d" % port
            with open(os.path.join(home, ".config", "vandrell", "account.json"), "w") as f:
                json.dump({"instance": instance, "token": "bench-token"}, f)
            env = dict(os.environ, HOME=home)
            base = "https://%s/api/v1/" % instance
            curl = ["curl", "-q", "-s", "-f", "--cacert", roots]
            ok = compare("--probe (one request)",
                         [vandrelld, "--probe", instance],
                         curl + ["-o", "/dev/null", base + "instance"], env, work)
            ok = compare("--trocken (20 statuses, 20 notifications)",
                         [vandrelld, "--trocken"],
                         curl + ["-H", "Authorization: Bearer bench-token",
                                 "-o", "/dev/null", base + "timelines/home?limit=20",
                                 "-o", "/dev/null", base + "notifications?limit=20"],
                         env, work) and ok
        finally:
            server.terminate()
            server.wait()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
