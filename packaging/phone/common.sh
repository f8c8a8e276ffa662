# The parts that postinst, prerm and postrm share; scripts/package-phone
# puts this file in place of their "# @COMMON@" line, since each
# maintainer script must stand alone on the phone. POSIX sh with busybox's
# tools. DPKG_ROOT is empty on the phone; a test installs into a root of
# its own, whose files its processes run.

job=apps/vandrelld
daemon=/opt/vandrell/bin/vandrelld
# An old daemon ends itself within a minute once its file is replaced or
# removed, unless a pass keeps it busy.
old_daemon_wait=70
# How long an old daemon has after SIGTERM before SIGKILL.
term_wait=5

# A failed command on stderr: its command line and what it said.
report() { # command line, output
  echo "vandrell: $1: ${2:-failed}" >&2
}

# Stops the job; a job that is not running is no error.
stop_job() {
  if output=$(initctl stop "$job" 2>&1); then
    return 0
  fi
  case "$output" in
    *"Unknown instance"*) ;;
    *) report "initctl stop $job" "$output" ;;
  esac
}

start_job() {
  if ! output=$(initctl start "$job" 2>&1); then
    report "initctl start $job" "$output"
  fi
}

# The pids of the daemons whose file was replaced or removed (those of a
# version before this one, whose stop failed or which no job owns), on one
# line. One ls of every process's link a round: a command per process
# made a round on the phone take seconds.
old_daemons() {
  ls -l "${DPKG_ROOT:-}"/proc/[0-9]*/exe 2>/dev/null | while IFS= read -r line; do
    case "$line" in
      *" -> ${DPKG_ROOT:-}$daemon (deleted)")
        line=${line%/exe -> *}
        printf '%s ' "${line##*/}"
        ;;
    esac
  done
}

# Seconds since the start of the epoch: the waits go by the clock, not by
# rounds, whose own cost would lengthen them.
now() {
  date +%s
}

# Waits until no old daemon runs, at most old_daemon_wait seconds; then
# ends those left, SIGTERM first and SIGKILL after term_wait seconds. Runs
# before the job is started (a new daemon beside an old one would end at
# once as a second copy, and the old one soon after, leaving none) and
# before the feed is cleared (an old daemon in a pass would post into it).
end_old_daemons() {
  since=$(now)
  while pids=$(old_daemons) && [ -n "$pids" ]; do
    if [ $(($(now) - since)) -ge "$old_daemon_wait" ]; then
      report "wait for the end of the old $daemon" \
        "still running after $old_daemon_wait s, sent SIGTERM"
      kill_old_daemons "$pids"
      return 0
    fi
    sleep 1
  done
}

kill_old_daemons() { # pids
  # shellcheck disable=SC2086 # one word per pid
  kill -TERM $1 2>/dev/null || true
  since=$(now)
  while pids=$(old_daemons) && [ -n "$pids" ]; do
    if [ $(($(now) - since)) -ge "$term_wait" ]; then
      report "SIGTERM to the old $daemon" "still running after $term_wait s, sent SIGKILL"
      # shellcheck disable=SC2086
      kill -KILL $pids 2>/dev/null || true
      return 0
    fi
    sleep 1
  done
}

# Removes every item of the daemon from the event feed of the running
# session, as the user. The address file lies in /tmp: it is read, never
# run, and only when it is a regular file (a FIFO there would block).
# dbus-send waits for no answer; its status does not matter.
clear_items() {
  address_file="${DPKG_ROOT:-}/tmp/session_bus_address.user"
  [ -f "$address_file" ] || return 0
  address=$(sed -n "/DBUS_SESSION_BUS_ADDRESS=/{s/.*DBUS_SESSION_BUS_ADDRESS=['\"]\{0,1\}\([^'\"; ]*\).*/\1/p;q;}" "$address_file")
  [ -n "$address" ] || return 0
  aegis-exec -s -u user env "DBUS_SESSION_BUS_ADDRESS=$address" \
    dbus-send --session --type=method_call --dest=com.nokia.home.EventFeed /eventfeed \
    com.nokia.home.EventFeed.removeItemsBySourceName string:vandrell >/dev/null 2>&1 || true
}
