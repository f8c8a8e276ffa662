# The parts that postinst and prerm share; scripts/package-phone puts this
# file in place of their "# @COMMON@" line, since each maintainer script
# must stand alone on the phone. POSIX sh with busybox's tools.
# DPKG_ROOT is empty on the phone; a test installs into a root of its own.

job=apps/vandrelld
daemon=/opt/vandrell/bin/vandrelld
# An old daemon ends itself within a minute once its file is replaced.
old_daemon_wait=70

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

# Whether a daemon of a replaced file still runs (one of a version before
# this one, whose stop failed or which no job owns).
old_daemon_runs() {
  for exe in "${DPKG_ROOT:-}"/proc/[0-9]*/exe; do
    if [ "$(readlink "$exe" 2>/dev/null)" = "$daemon (deleted)" ]; then
      return 0
    fi
  done
  return 1
}

# Waits until no old daemon runs, at most old_daemon_wait seconds: a new
# daemon started beside it would end at once as a second copy, and the old
# one ends soon after, leaving none.
wait_for_old_daemon() {
  waited=0
  while old_daemon_runs; do
    if [ "$waited" -ge "$old_daemon_wait" ]; then
      report "wait for the end of the old $daemon" "still running after $old_daemon_wait s"
      return 0
    fi
    sleep 1
    waited=$((waited + 1))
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
