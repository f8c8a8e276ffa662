#!/usr/bin/env python3
"""The loopback rig: what vandrelld meets on the phone, on this machine.

A private session bus (dbus-daemon on a socket in the rig's folder) with the
event-feed stand-in on it, the TLS test server (tests/servers/https_server.py)
on 127.0.0.1 serving the sample instance (tools/demo_instance.py), and a fresh
home with a .config folder. scripts/demo, scripts/phone-check and the
benchmarks start these here and nowhere else; the C++ tests start their own
(tests/support) and serve the same sample instance.

As a command it runs COMMAND inside the rig and ends the rig after it, with
COMMAND's exit status:

    tools/rig.py --programs BUILD [--runner qemu-arm] [--work DIR] -- COMMAND...

BUILD is the build tree holding tools/vandrell-feed-standin; --runner is put
before the stand-in (an emulator); --work keeps the rig's folder (else a
temporary one, removed at the end). COMMAND's environment names the rig:

    DBUS_SESSION_BUS_ADDRESS  the private bus
    HOME                      $RIG_WORK/home, with an empty .config
    RIG_WORK                  the rig's folder; the stand-in's printout is
                              $RIG_WORK/standin.out
    RIG_INSTANCE              127.0.0.1:PORT of the sample instance
    RIG_ITEMS                 the items posted to the stand-in, one JSON line each

and no proxy variables, so that nothing leaves loopback.

As a library (with tools/ on sys.path):

    import rig
    with rig.Rig(build_dir) as r:                 # all of the above
        r.write_account(token="t")
        daemon = r.start([os.path.join(build_dir, "vandrelld")])
        rig.wait_for(lambda: r.bus.posted() >= 8, "8 posted items")

`Rig(programs, work=None, runner=(), instance=demo_instance.write, server_args=())`
(`server_args` go to the TLS server, e.g. `["--mastodon-heads"]`): `instance`
writes the web root and its result is kept as `r.sample` (`full_pages` gives the
benchmarks' form and returns the picture URLs; None serves an empty root). The
rig's parts: `r.bus` (`address`, `items`, `posted()`), `r.server` (`root`, `port`,
`instance`, `base`), `r.home`, `r.env`, `r.work`. The parts alone:
`Bus(work, standin, runner=())` and `Server(root, work, args=())`, each a context manager;
`environment(**extra)` is the clean environment; `wait_for(done, what, seconds)`
the bounded wait. A wait that runs out raises `RigError`.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TOOLS = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(TOOLS)
sys.path.insert(0, TOOLS)
import demo_instance  # noqa: E402

DATA = os.path.join(TOP, "tests", "data")
HTTPS_SERVER = os.path.join(TOP, "tests", "servers", "https_server.py")
PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy",
                   "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "REQUEST_METHOD")


class RigError(RuntimeError):
    pass


def wait_for(done, what, seconds=60):
    """Polls `done` until it holds; RigError naming `what` after `seconds`."""
    deadline = time.monotonic() + seconds
    while not done():
        if time.monotonic() > deadline:
            raise RigError("rig: no %s within %d s" % (what, seconds))
        time.sleep(0.05)


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def environment(**extra):
    """This process's environment without proxies (traffic stays on loopback), plus `extra`."""
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
    env.update(extra)
    return env


class Part:
    """Processes started for one part of the rig, each with its printout in a file. close() ends
    them in reverse order, also when the part fails to start; a part is a context manager."""

    def __init__(self):
        self._procs = []

    def _start(self, args, out_path, env=None):
        with open(out_path, "w") as out:
            proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, env=env)
        self._procs.append(proc)
        return proc

    def _set_up(self, steps):
        """Runs `steps`; a failure ends what they started."""
        try:
            steps()
        except BaseException:
            self.close()
            raise

    def close(self):
        for proc in reversed(self._procs):
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        self._procs = []

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def started_line(proc, out_path, wanted, what, seconds):
    """The first line of `out_path` for which `wanted` holds, once `proc` printed it."""
    def line():
        return next((l for l in read(out_path).splitlines() if wanted(l)), None)

    def ready():
        if proc.poll() is not None and line() is None:
            raise RigError("rig: %s ended: %s" % (what, read(out_path).strip()))
        return line() is not None
    wait_for(ready, what, seconds)
    return line()


class Bus(Part):
    """A private session bus in `work` with the feed stand-in on it."""

    def __init__(self, work, standin, runner=()):
        super().__init__()
        self.items = os.path.join(work, "items.jsonl")
        self._set_up(lambda: self._start_both(work, standin, runner))

    def _start_both(self, work, standin, runner):
        bus_out = os.path.join(work, "bus.out")
        bus = self._start(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                           "--address=unix:path=" + os.path.join(work, "bus")], bus_out)
        self.address = started_line(bus, bus_out, lambda l: l.startswith("unix:"), "session bus", 10).strip()
        # The stand-in prints every item; a file takes them without ever blocking it.
        standin_out = os.path.join(work, "standin.out")
        proc = self._start(list(runner) + [standin, "--address", self.address, "--log", self.items], standin_out)
        started_line(proc, standin_out, lambda l: "bereit" in l, "feed stand-in", 30)

    def posted(self):
        """How many items the stand-in received so far."""
        return len(read(self.items).splitlines())


class Server(Part):
    """The TLS test server on 127.0.0.1 serving the folder `root` (its printout in `work`),
    with the server's further options `args` (e.g. --cert, --mastodon-heads)."""

    def __init__(self, root, work, args=()):
        super().__init__()
        self.root = root
        os.makedirs(root, exist_ok=True)
        self._set_up(lambda: self._start_server(os.path.join(work, "server.out"), list(args)))
        self.instance = "127.0.0.1:%d" % self.port
        self.base = "https://" + self.instance

    def _start_server(self, out, args):
        proc = self._start([sys.executable, HTTPS_SERVER, "--root", self.root] + args, out)
        self.port = int(started_line(proc, out, str.isdigit, "TLS server", 10))


class Rig(Part):
    """Bus, stand-in, server with the sample instance, and a fresh home; see the module's text."""

    def __init__(self, programs, work=None, runner=(), instance=demo_instance.write, server_args=()):
        super().__init__()
        self._owns_work = work is None
        self.work = tempfile.mkdtemp(prefix="vandrell-rig-") if work is None else work
        os.makedirs(self.work, exist_ok=True)
        self.bus = self.server = None
        self._set_up(lambda: self._start_parts(programs, runner, instance, server_args))
        self.home = os.path.join(self.work, "home")
        os.makedirs(os.path.join(self.home, ".config"), exist_ok=True)
        self.env = environment(HOME=self.home, DBUS_SESSION_BUS_ADDRESS=self.bus.address)

    def _start_parts(self, programs, runner, instance, server_args):
        self.server = Server(os.path.join(self.work, "root"), self.work, server_args)
        self.sample = instance(self.server.root, self.server.base) if instance else None
        self.bus = Bus(self.work, os.path.join(programs, "tools", "vandrell-feed-standin"), runner)

    def write_account(self, **members):
        """account.json for the sample instance with `members` (e.g. token="t"); its path."""
        path = os.path.join(self.home, ".config", "vandrell", "account.json")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            json.dump(dict({"instance": self.server.instance}, **members), f)
        return path

    def start(self, args, out_name=None):
        """Starts `args` in the rig's environment, ended with the rig; printout to work/out_name or nowhere."""
        return self._start(args, os.path.join(self.work, out_name) if out_name else os.devnull, self.env)

    def close(self):
        super().close()
        for part in (self.bus, self.server):
            if part is not None:
                part.close()
        if self._owns_work:
            shutil.rmtree(self.work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description="Runs COMMAND inside the loopback rig.",
                                     usage="rig.py --programs BUILD [--runner R] [--work DIR] -- COMMAND...")
    parser.add_argument("--programs", required=True, help="build tree with tools/vandrell-feed-standin")
    parser.add_argument("--runner", action="append", default=[], help="put before the stand-in (repeatable)")
    parser.add_argument("--work", help="the rig's folder, kept afterwards")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    # Ended from outside, the rig still ends what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        with Rig(os.path.abspath(args.programs), args.work and os.path.abspath(args.work), args.runner) as r:
            env = dict(r.env, RIG_WORK=r.work, RIG_INSTANCE=r.server.instance, RIG_ITEMS=r.bus.items)
            return subprocess.run(args.command, env=env).returncode
    except (RigError, OSError) as error:
        print("rig: %s" % error if isinstance(error, OSError) else error, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
