"""What the benchmarks share besides the rig (tools/rig.py): the Release build
they measure and the ways they measure a process.

    build(build_dir, *targets)       Release, test CA compiled in, benchmarks on
    instructions(command, env, work) callgrind's total for a whole process
    cpu_and_peak(pid)                CPU seconds and peak resident KiB of a running process
    child_usage(args, env=None)      CPU seconds and peak resident KiB of a child run to its end
"""
import os
import subprocess
import sys

BENCH = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(BENCH)
sys.path.insert(0, os.path.join(TOP, "tools"))
import rig  # noqa: E402,F401  (the benchmarks reach the rig through here)

TEST_CA = os.path.join(rig.DATA, "test-ca.pem")
MOZILLA_ROOTS = os.path.join(TOP, "data", "mozilla-roots.pem")
DEFAULT_BUILD = os.path.join(TOP, "build-bench")


def build(build_dir=DEFAULT_BUILD, *targets):
    """Configures and builds `targets` (all when none) in the benchmarks' Release tree."""
    subprocess.run(["cmake", "-S", TOP, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DVANDRELL_TESTS=OFF", "-DVANDRELL_BENCH=ON", "-DVANDRELL_EXTRA_ROOTS=" + TEST_CA],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir] + (["--target"] + list(targets) if targets else []),
                   check=True, stdout=subprocess.DEVNULL)


def roots_file(path, *parts):
    """One PEM file of `parts` (by default the Mozilla set and the test CA); its path."""
    with open(path, "w") as out:
        for part in parts or (MOZILLA_ROOTS, TEST_CA):
            with open(part) as f:
                out.write(f.read())
    return path


def instructions(command, env, work):
    out = os.path.join(work, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + command,
                   env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise RuntimeError("no callgrind totals for %s" % command[0])


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))


def cpu_and_peak(pid):
    # schedstat's first field is the time spent on a CPU, in nanoseconds.
    with open("/proc/%d/schedstat" % pid) as f:
        cpu = int(f.read().split()[0]) / 1e9
    return cpu, peak_kib(pid)


def child_usage(args, env=None):
    """CPU seconds, peak resident KiB and exit status of this one child."""
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss, proc.returncode
