#!/usr/bin/env python3
"""Checks the system calls of `qemu-arm -strace` logs against what the
phone's kernel (Linux 2.6.32) offers.

    phone_syscalls.py --unistd <sysroot>/usr/include/arm-linux-gnueabi/asm/unistd-eabi.h LOG...

Allowed: every ARM EABI call numbered up to 364 (perf_event_open, the last
one 2.6.32 has; recvmmsg at 365 came with 2.6.33), and the few newer ones
below whose failure with ENOSYS the libraries answer with an older call.
Prints each call seen with its count; exits 1 naming any call outside the
list.
"""
import argparse
import collections
import re
import sys

LAST_ON_THE_PHONE = 364  # perf_event_open

# Newer calls that glibc 2.36 and OpenSSL 3 try first and replace when the
# kernel answers ENOSYS, so they are harmless on the phone.
NEWER_WITH_FALLBACK = {
    # glibc's clock_gettime and clock_getres try the 64-bit time calls
    # (5.1) and fall back to the 32-bit ones.
    "clock_gettime64": "glibc falls back to clock_gettime",
    "clock_getres_time64": "glibc falls back to clock_getres",
    # glibc's stat family tries statx (4.11) first and falls back to
    # fstatat64.
    "statx": "glibc falls back to fstatat64",
    # glibc registers restartable sequences (4.18) at start; without them
    # it only loses a faster sched_getcpu.
    "rseq": "glibc runs without restartable sequences",
    # OpenSSL seeds from getrandom (3.17); on a kernel below 4.8, as the
    # emulator reports, it reads /dev/urandom when getrandom is missing.
    "getrandom": "OpenSSL falls back to /dev/urandom",
    # The browser opener's child closes our descriptors through
    # posix_spawn's closefrom action: glibc tries close_range (5.9) and,
    # when it fails, closes what /proc/self/fd lists.
    "close_range": "glibc falls back to closing what /proc/self/fd lists",
}

CALL = re.compile(r"^\d+ (?:Unknown syscall (\d+)|([a-z_0-9]+)\()")


def syscall_numbers(unistd_path):
    numbers = {}
    define = re.compile(r"#define __NR_([a-z_0-9]+)\s+\(__NR_SYSCALL_BASE\s*\+\s*(\d+)\)")
    with open(unistd_path) as header:
        for line in header:
            m = define.match(line)
            if m:
                numbers[m.group(1)] = int(m.group(2))
    if not numbers:
        sys.exit(f"no system call numbers in {unistd_path}")
    return numbers


def calls_in(log_path, numbers_by_value):
    seen = collections.Counter()
    with open(log_path, errors="replace") as log:
        for line in log:
            m = CALL.match(line)
            if not m:
                continue
            name = numbers_by_value.get(int(m.group(1)), f"#{m.group(1)}") if m.group(1) \
                else m.group(2)
            seen[name] += 1
    return seen


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--unistd", required=True)
    parser.add_argument("logs", nargs="+")
    args = parser.parse_args()
    numbers = syscall_numbers(args.unistd)
    by_value = {n: name for name, n in numbers.items()}
    seen = collections.Counter()
    for log in args.logs:
        seen.update(calls_in(log, by_value))
    if not seen:
        sys.exit("no system calls in the logs")
    refused = []
    for name, count in sorted(seen.items()):
        number = numbers.get(name)
        if name in NEWER_WITH_FALLBACK:
            verdict = "newer, " + NEWER_WITH_FALLBACK[name]
        elif number is not None and number <= LAST_ON_THE_PHONE:
            verdict = "ok"
        else:
            verdict = "NOT ON 2.6.32"
            refused.append(name)
        print(f"{name:24} {count:6}  {number if number is not None else '?':>4}  {verdict}")
    if refused:
        print("phone-check: calls the phone's kernel lacks: " + ", ".join(refused), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
