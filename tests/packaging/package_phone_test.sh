#!/usr/bin/env bash
# Checks the phone package that scripts/package-phone made:
#   tests/packaging/package_phone_test.sh [--ohne-aegis] build-phone/vandrell_<version>_armel.deb
# The control fields the phone's package manager reads, the members and the
# Aegis manifest (--ohne-aegis: a package made without it), the files and
# their modes, the session job's stanzas, and the maintainer scripts: this
# machine's dpkg installs, upgrades and removes the package in a root of its
# own, with stand-ins for initctl, aegis-exec, dbus-send, sleep and date
# that play the job, its daemons and the clock, and busybox's tools (when
# there) in front of the others, as on the phone.
set -euo pipefail
# The daemons of the scenarios are processes of this machine. As root the
# test runs in a PID namespace of its own (with its own /proc): the
# scripts see no other process, and what the test leaves ends with it.
if [ -z "${VANDRELL_PACKAGE_TEST_NS:-}" ] && [ "$(id -u)" = 0 ] &&
  unshare --pid --fork --mount-proc true 2>/dev/null; then
  exec env VANDRELL_PACKAGE_TEST_NS=1 unshare --pid --fork --mount-proc --kill-child \
    bash "$0" "$@"
fi
expect_aegis=yes
if [ "${1:-}" = --ohne-aegis ]; then
  expect_aegis=no
  shift
fi
deb=$(realpath "$1")
work=$(mktemp -d /tmp/vandrell-package-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

check() { # description, command...
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then
    passes=$((passes + 1))
  else
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}

# Like check, but compares two texts and shows both when they differ.
check_text() { # description, expected, actual
  if [ "$2" = "$3" ]; then
    passes=$((passes + 1))
  else
    printf 'FAILED: %s\n--- expected\n%s\n--- actual\n%s\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}

field() { dpkg-deb --field "$deb" "$1"; }

# Whether a file is a whole PNG of the given side: its signature, an IHDR
# of that size, the chunks' checksums, and pixel rows that all decompress.
whole_png() { # file, side
  python3 - "$1" "$2" <<'EOF'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
side = int(sys.argv[2])
assert data[:8] == b"\x89PNG\r\n\x1a\n"
at, chunks = 8, {}
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + length]
    assert struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0] == zlib.crc32(kind + body)
    chunks[kind] = chunks.get(kind, b"") + body
    at += 12 + length
width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
assert (width, height, depth, colour) == (side, side, 8, 6)  # 8-bit RGBA
assert len(zlib.decompress(chunks[b"IDAT"])) == side * (4 * side + 1)
assert b"IEND" in chunks
EOF
}

check "Package is vandrell" test "$(field Package)" = vandrell
check "Architecture is armel" test "$(field Architecture)" = armel
check "the section is a user/ one" grep -q '^user/' <<<"$(field Section)"
check "a description" test -n "$(field Description)"
check "the version is in the file name" \
  test "$(basename "$deb")" = "vandrell_$(field Version)_armel.deb"
check "no dependency on the phone's libraries" test -z "$(field Depends)"
# The Package Manager lists only packages marked visible, under their
# display name and with the icon of Maemo-Icon-26.
check_text "Maemo-Flags" visible "$(field Maemo-Flags)"
check_text "Maemo-Display-Name" Vandrell "$(field Maemo-Display-Name)"
field Maemo-Icon-26 | tr -d " \n" | base64 -d >"$work/manager-icon.png" 2>/dev/null || true
check "Maemo-Icon-26 is a 64x64 PNG" whole_png "$work/manager-icon.png" 64

mapfile -t members < <(ar t "$deb")
check "debian-binary comes first" test "${members[0]}" = debian-binary
check "gzip control and data members" \
  test "${members[1]}" = control.tar.gz -a "${members[2]}" = data.tar.gz
if [ "$expect_aegis" = yes ]; then
  check "_aegis is the only extra member and comes after data.tar.gz" \
    test "${#members[@]}" = 4 -a "${members[3]:-}" = _aegis
  (cd "$work" && ar x "$deb" _aegis) || true
  # Exactly one request: the identity of "user" for the daemon, nothing more.
  check "_aegis asks for UID::user, GID::users and GRP::users for the daemon" python3 -c '
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
requests = root.findall("request")
ok = root.tag == "aegis" and len(root) == 1 and len(requests) == 1
if ok:
    request = requests[0]
    names = sorted(c.get("name") for c in request.findall("credential"))
    paths = [f.get("path") for f in request.findall("for")]
    ok = (names == ["GID::users", "GRP::users", "UID::user"]
          and paths == ["/opt/vandrell/bin/vandrelld"]
          and len(request) == 4)
sys.exit(0 if ok else 1)' "$work/_aegis"
else
  check "no member beyond the three of a plain package" test "${#members[@]}" = 3
fi

contents=$(dpkg-deb --contents "$deb")
check "the daemon is executable, owned by root" \
  grep -qE '^-rwxr-xr-x root/root .* \./opt/vandrell/bin/vandrelld$' <<<"$contents"
check "the job lies in /etc/init/apps" \
  grep -qE '^-rw-r--r-- root/root .* \./etc/init/apps/vandrelld\.conf$' <<<"$contents"
mkdir -p "$work/data"
dpkg-deb -x "$deb" "$work/data"
for program in "$work"/data/opt/vandrell/bin/*; do
  check "$(basename "$program") is a static ARM program" \
    grep -q 'ARM, EABI5.*statically linked' <<<"$(file "$program")"
  check "$(basename "$program") is stripped" grep -q ', stripped' <<<"$(file "$program")"
  check "$(basename "$program") is at most 6 MiB" test "$(stat -c %s "$program")" -le 6291456
done

# The launcher entry: the settings page, started without a booster (the
# programs are static) and without --single-instance (the page has no
# window to raise; its own lock answers a second tap).
check "the launcher entry lies in /usr/share/applications" \
  grep -qE '^-rw-r--r-- root/root .* \./usr/share/applications/vandrell\.desktop$' <<<"$contents"
desktop=$work/data/usr/share/applications/vandrell.desktop
desktop_key() { sed -n "s/^$1=//p" "$desktop"; }
check "the entry's first line is its group" test "$(head -n1 "$desktop")" = "[Desktop Entry]"
check_text "Type" Application "$(desktop_key Type)"
check_text "Name" Vandrell "$(desktop_key Name)"
check_text "Exec" "/usr/bin/invoker --type=e /opt/vandrell/bin/vandrell-konto seite" \
  "$(desktop_key Exec)"
check_text "Icon" /usr/share/icons/hicolor/80x80/apps/vandrell.png "$(desktop_key Icon)"
check "each key once" test -z "$(sed -n 's/=.*//p' "$desktop" | sort | uniq -d)"
check "the program of Exec is in the package" \
  test -x "$work/data$(desktop_key Exec | cut -d' ' -f3)"
check "the icon of Icon is an 80x80 PNG of the package" \
  whole_png "$work/data$(desktop_key Icon)" 80
check "the icon is readable by all" \
  grep -qE '^-rw-r--r-- root/root .* \./usr/share/icons/hicolor/80x80/apps/vandrell\.png$' <<<"$contents"

# A job in /etc/init/apps: the platform starts it, so no "start on"; it may
# stop only with the device or the session; no negative nice or oom.
job=$work/data/etc/init/apps/vandrelld.conf
check "the job has no start on" test -z "$(grep -E '^[[:space:]]*start[[:space:]]+on' "$job")"
check "the job stops on core_shutdown or stopping xsession" \
  grep -qxE 'stop on (core_shutdown|stopping xsession)' <<<"$(grep -E '^[[:space:]]*stop[[:space:]]' "$job")"
check "the job has one stop on" test "$(grep -cE '^[[:space:]]*stop[[:space:]]' "$job")" = 1
check "no negative nice or oom" \
  test -z "$(grep -E '^[[:space:]]*(nice[[:space:]]+-|oom[[:space:]]+(score[[:space:]]+)?(-|never))' "$job")"
check "the job respawns" grep -qE '^respawn$' "$job"
check "the job has a respawn limit" grep -qE '^respawn limit [0-9]+ [0-9]+$' "$job"
check "status 0 is a normal end" grep -qE '^normal exit 0$' "$job"
check "the daemon runs as the user 'user'" grep -qE 'aegis-exec .*-u user /opt/vandrell/bin/vandrelld' "$job"
# The pause after a failed run must keep a missing bus under the limit.
limit=$(sed -n 's/^respawn limit \([0-9]*\) \([0-9]*\)$/\1 \2/p' "$job")
pause=$(sed -n 's/.*|| sleep \([0-9]*\)$/\1/p' "$job")
check "failed runs cannot exhaust the respawn limit" \
  test -n "$pause" -a "$(( ${limit#* } / ${pause:-1} ))" -lt "${limit% *}"

mkdir -p "$work/control"
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  check "$script is executable" test -x "$work/control/$script"
  check "$script parses with sh -n" sh -n "$work/control/$script"
  if command -v busybox >/dev/null; then
    check "$script parses with busybox sh -n" busybox sh -n "$work/control/$script"
  fi
done

# ---- Install, upgrade and remove with this machine's dpkg ----
#
# The daemons are processes: the job's start puts a copy of perl in place of
# the installed vandrelld and runs it, so that dpkg's replacing or removing
# the file shows in /proc/<pid>/exe (" (deleted)") as on the phone, and the
# scripts find and signal them through $DPKG_ROOT/proc, a link to /proc. A
# daemon posts an item every 20 ms until it ends; one whose file was
# replaced or removed ends itself at a set second of the clock (SIGUSR1
# from the sleep stand-in), unless a pass keeps it busy.
#
# The world of the stand-ins, under $world:
#   root/         dpkg's root (DPKG_ROOT for the scripts): root/proc links to
#                 /proc, root/tmp/session_bus_address.user names the bus
#   job           the pid of the job's daemon; the job runs while it does
#   stop          "fails": initctl stop fails and leaves the daemon running
#   old_ends_at   the second at which an old daemon ends itself (none: never)
#   term          there: a daemon ignores SIGTERM (only SIGKILL ends it)
#   clock         seconds of the clock: sleep adds its seconds, date tells
#                 them, and each ls or readlink costs one (looking at every
#                 process takes time on the phone, more so with a command
#                 per process), so that a wait that counts rounds shows
#   calls         initctl, aegis-exec and dbus-send calls, one a line
#   feed          "posted by PID" for each item posted, "cleared" when the
#                 daemon's items were removed
# A new daemon started while an old one runs ends at once, as a second
# copy does.
world=$work/world
bin=$work/bin
mkdir -p "$bin"
real_readlink=$(command -v readlink)
real_ls=$(command -v ls)
real_sleep=$(command -v sleep)
if command -v busybox >/dev/null; then
  for tool in sed env; do ln -s "$(command -v busybox)" "$bin/$tool"; done
  real_readlink="$(command -v busybox) readlink"
  real_ls="$(command -v busybox) ls"
else
  echo "package: busybox is missing, the scripts run with this machine's tools" >&2
fi
REAL_READLINK=$real_readlink REAL_LS=$real_ls REAL_SLEEP=$real_sleep PERL=$(command -v perl)
export REAL_READLINK REAL_LS REAL_SLEEP PERL

# What the stand-ins share.
cat >"$work/world.sh" <<'END_OF_WORLD'
root=$WORLD/root
daemon=/opt/vandrell/bin/vandrelld
# "PID new" for each process running the installed daemon, "PID old" for
# each running a replaced or removed one.
world_daemons() {
  local line pid kind
  while IFS= read -r line; do
    case "$line" in
      *" -> $root$daemon") kind=new ;;
      *" -> $root$daemon (deleted)") kind=old ;;
      *) continue ;;
    esac
    pid=${line%/exe -> *}
    echo "${pid##*/} $kind"
  done < <($REAL_LS -l /proc/[0-9]*/exe 2>/dev/null)
}
# Waits (for real, 5 s at most) until no daemon is on its way out: a
# signal that ends one wakes it, and it runs until it is gone.
settle() {
  local try pid kind state busy
  for ((try = 0; try < 500; try++)); do
    busy=
    while read -r pid kind; do
      state=
      read -r _ _ state _ <"/proc/$pid/stat" 2>/dev/null || continue
      case "$state" in R | D) busy=yes ;; esac
    done < <(world_daemons)
    [ -n "$busy" ] || return 0
    $REAL_SLEEP 0.01
  done
}
runs() { [ -n "$1" ] && [ -e "/proc/$1/exe" ]; }
END_OF_WORLD

cat >"$bin/initctl" <<'END_OF_INITCTL'
#!/bin/bash
. "$WORLD/../world.sh"
echo "initctl $*" >>"$WORLD/calls"
[ "$2" = apps/vandrelld ] || { echo "initctl: Unknown job: $2" >&2; exit 1; }
settle
job=$(cat "$WORLD/job" 2>/dev/null || true)
runs "$job" || { rm -f "$WORLD/job"; job=; }
case "$1" in
  stop)
    if [ "$(cat "$WORLD/stop" 2>/dev/null)" = fails ]; then
      echo "initctl: Job failed while stopping" >&2
      exit 1
    fi
    [ -n "$job" ] || { echo "initctl: Unknown instance: " >&2; exit 1; }
    kill -KILL "$job"
    settle
    rm -f "$WORLD/job"
    ;;
  start)
    [ -z "$job" ] || { echo "initctl: Job is already running: $2" >&2; exit 1; }
    # Beside an old daemon the new one finds the bus name taken and ends.
    world_daemons | grep -q ' old$' && exit 0
    cat "$PERL" >"$root$daemon"
    "$root$daemon" -e '
      my $world = shift;
      $SIG{USR1} = sub { exit 0 };
      $SIG{TERM} = "IGNORE" if -e "$world/term";
      while (1) {
        open(my $feed, ">>", "$world/feed") or die;
        print $feed "posted by $$\n";
        close $feed;
        select(undef, undef, undef, 0.02);
      }' "$WORLD" </dev/null >/dev/null 2>&1 &
    echo $! >"$WORLD/job"
    ;;
  *) exit 1 ;;
esac
END_OF_INITCTL
cat >"$bin/sleep" <<'END_OF_SLEEP'
#!/bin/bash
. "$WORLD/../world.sh"
settle
now=$(($(<"$WORLD/clock") + $1))
echo "$now" >"$WORLD/clock"
ends=none
[ ! -f "$WORLD/old_ends_at" ] || ends=$(<"$WORLD/old_ends_at")
if [ "$ends" != none ] && [ "$now" -ge "$ends" ]; then
  world_daemons | while read -r pid kind; do
    [ "$kind" != old ] || kill -USR1 "$pid"
  done
  for ((try = 0; try < 500; try++)); do
    world_daemons | grep -q ' old$' || break
    $REAL_SLEEP 0.01
  done
fi
END_OF_SLEEP
cat >"$bin/date" <<'END_OF_DATE'
#!/bin/bash
. "$WORLD/../world.sh"
[ "$*" = +%s ] || { echo "date: only +%s here" >&2; exit 1; }
settle
echo $((1700000000 + $(<"$WORLD/clock")))
END_OF_DATE
cat >"$bin/readlink" <<'END_OF_READLINK'
#!/bin/bash
echo $(($(<"$WORLD/clock") + 1)) >"$WORLD/clock"
exec $REAL_READLINK "$@"
END_OF_READLINK
cat >"$bin/ls" <<'END_OF_LS'
#!/bin/bash
echo $(($(<"$WORLD/clock") + 1)) >"$WORLD/clock"
exec $REAL_LS "$@"
END_OF_LS
cat >"$bin/aegis-exec" <<'END_OF_AEGIS_EXEC'
#!/bin/sh
echo "aegis-exec $1 $2 $3" >>"$WORLD/calls"
[ "$1 $2 $3" = "-s -u user" ] || exit 1
shift 3
exec "$@"
END_OF_AEGIS_EXEC
cat >"$bin/dbus-send" <<'END_OF_DBUS_SEND'
#!/bin/bash
. "$WORLD/../world.sh"
echo "dbus-send at $DBUS_SESSION_BUS_ADDRESS: $*" >>"$WORLD/calls"
settle
case "$*" in *removeItemsBySourceName*) echo cleared >>"$WORLD/feed" ;; esac
END_OF_DBUS_SEND
chmod +x "$bin"/*

# The package of the version before, from the same files: dpkg runs its
# prerm on the upgrade, with the scripts as they are now.
mkdir -p "$work/older"
dpkg-deb -R "$deb" "$work/older/tree"
sed -i 's/^Version: .*/Version: 0.1/' "$work/older/tree/DEBIAN/control"
dpkg-deb --root-owner-group -Zgzip --build "$work/older/tree" "$work/older/vandrell_0.1_armel.deb" >/dev/null
older=$work/older/vandrell_0.1_armel.deb

# The world's daemons, "PID new" or "PID old" each.
world_daemons() {
  WORLD=$world bash -c '. "$0"; settle; world_daemons' "$work/world.sh"
}

# Ends every daemon a world left.
end_world() {
  [ -n "${world:-}" ] && [ -d "$world" ] || return 0
  local pid kind
  while read -r pid kind; do kill -KILL "$pid" 2>/dev/null || true; done < <(world_daemons)
}
trap 'end_world; rm -rf "$work"' EXIT

new_world() { # address file: "none", "fifo" or its text
  end_world
  rm -rf "$world"
  mkdir -p "$world/root/tmp" "$world/root/var/lib/dpkg/info" "$world/root/var/lib/dpkg/updates"
  ln -s /proc "$world/root/proc"
  : >"$world/root/var/lib/dpkg/status"
  : >"$world/calls"
  : >"$world/feed"
  echo 0 >"$world/clock"
  case "$1" in
    none) ;;
    fifo) mkfifo "$world/root/tmp/session_bus_address.user" ;;
    *) printf '%s\n' "$1" >"$world/root/tmp/session_bus_address.user" ;;
  esac
}

# Runs dpkg in the world's root; its calls and the scripts' reports (the
# lines starting with "vandrell: ") are kept for the checks.
package_manager() { # dpkg arguments...
  : >"$world/calls"
  : >"$world/reports"
  WORLD=$world PATH="$bin:$PATH" timeout 60 dpkg --root="$world/root" --force-script-chrootless \
    --force-architecture --force-not-root --force-unsafe-io --log="$world/dpkg.log" "$@" \
    >"$world/dpkg.out" 2>"$world/dpkg.err" || {
    echo "dpkg $*: $(cat "$world/dpkg.err")" >&2
    return 1
  }
  grep '^vandrell: ' "$world/dpkg.err" >"$world/reports" || true
}

# The daemons running: "new" or "old" for each, in pid order.
daemons() {
  world_daemons | sort -n | cut -d' ' -f2
}

# The job's daemon now.
job_daemon() { cat "$world/job" 2>/dev/null || true; }

# What the daemon `pid` posted after the feed was cleared, a little while
# (for real) after the scripts ended: nothing, or "posted".
posted_after_clear() { # pid
  "$real_sleep" 0.2
  if sed -n '/^cleared$/,$p' "$world/feed" | grep -qx "posted by $1"; then echo posted; fi
}

# The installed version, as dpkg's database says.
installed() {
  dpkg-query --admindir="$world/root/var/lib/dpkg" -W -f='${Status} ${Version}' vandrell 2>/dev/null || true
}

address="DBUS_SESSION_BUS_ADDRESS='unix:abstract=/tmp/dbus-Qx7,guid=0f3a'
export DBUS_SESSION_BUS_ADDRESS"
stop="initctl stop apps/vandrelld"
start="initctl start apps/vandrelld"
clear="aegis-exec -s -u user
dbus-send at unix:abstract=/tmp/dbus-Qx7,guid=0f3a: --session --type=method_call --dest=com.nokia.home.EventFeed /eventfeed com.nokia.home.EventFeed.removeItemsBySourceName string:vandrell"
stop_failed="vandrell: initctl stop apps/vandrelld: initctl: Job failed while stopping"
waited_70="vandrell: wait for the end of the old /opt/vandrell/bin/vandrelld: still running after 70 s, sent SIGTERM"
killed="vandrell: SIGTERM to the old /opt/vandrell/bin/vandrelld: still running after 5 s, sent SIGKILL"

# A fresh install starts the daemon and clears nothing.
new_world "$address"
if package_manager -i "$deb"; then
  check_text "install: the calls" "$stop
$start" "$(cat "$world/calls")"
  check_text "install: one new daemon" new "$(daemons)"
  check_text "install: no report" "" "$(cat "$world/reports")"
  check "install: installed" grep -q 'install ok installed' <<<"$(installed)"
else
  check "install succeeds" false
fi

# Upgrades from the version before. Each case: whether the job runs, whether
# stopping fails, the second an old daemon ends itself ("none": never, a
# pass keeps it busy), whether it ignores SIGTERM ("deaf"), the seconds of
# the clock the scripts took (each look at the processes costs one), the
# daemons left, the reports. The old daemon posts nothing after the feed
# was cleared.
upgrade_case() { # name, job runs, stop, old_ends_at, term, seconds, daemons, reports
  local name=$1 runs=$2 stop_mode=$3 ends=$4 term=$5 seconds=$6 left=$7 reports=$8 old
  new_world "$address"
  [ "$term" != deaf ] || : >"$world/term"
  package_manager -i "$older" || {
    check "$name: the version before installs" false
    return
  }
  old=$(job_daemon)
  # A job that does not run: its daemon ended (status 0) or was stopped.
  [ "$runs" = yes ] || WORLD=$world "$bin/initctl" stop apps/vandrelld
  echo "$stop_mode" >"$world/stop"
  echo "$ends" >"$world/old_ends_at"
  echo 0 >"$world/clock"
  package_manager -i "$deb" || {
    check "$name: the upgrade succeeds" false
    return
  }
  # The old prerm stops, the new postinst stops again, waits, clears, starts.
  check_text "$name: the calls" "$stop
$stop
$clear
$start" "$(cat "$world/calls")"
  check_text "$name: seconds the scripts took" "$seconds" "$(cat "$world/clock")"
  check_text "$name: the daemons left" "$left" "$(daemons)"
  check_text "$name: the reports" "$reports" "$(cat "$world/reports")"
  check_text "$name: the old daemon's posts after the clear" "" "$(posted_after_clear "$old")"
  check "$name: the new version is installed" \
    test "$(installed)" = "install ok installed $(field Version)"
}
upgrade_case "upgrade, the job running" yes works none - 1 new ""
upgrade_case "upgrade, the job not running" no works none - 1 new ""
upgrade_case "upgrade, the stop failing" yes fails 5 - 7 new "$stop_failed
$stop_failed"
# The wait is bounded by the clock: an old daemon that a long pass keeps
# busy gets SIGTERM at the first look after 70 s, or SIGKILL at the first
# look 5 s later, and the new one starts.
upgrade_case "upgrade, the old daemon in a long pass" yes fails none - 72 new "$stop_failed
$stop_failed
$waited_70"
upgrade_case "upgrade, the old daemon deaf to SIGTERM" yes fails none deaf 76 new "$stop_failed
$stop_failed
$waited_70
$killed"

# Installing the same version again neither waits nor clears the items.
new_world "$address"
package_manager -i "$deb" && package_manager -i "$deb"
check_text "reinstall: the calls" "$stop
$stop
$start" "$(cat "$world/calls")"
check_text "reinstall: one new daemon" new "$(daemons)"

# Removal stops the daemon and clears its items; the address is read in
# each form the session writes, and never from anything but a plain file.
remove_case() { # name, address file, expected calls
  new_world "$2"
  package_manager -i "$deb" || {
    check "$1: install" false
    return
  }
  package_manager -r vandrell || {
    check "$1: the removal succeeds" false
    return
  }
  check_text "$1: the calls" "$3" "$(cat "$world/calls")"
  check_text "$1: no daemon left" "" "$(daemons)"
  check_text "$1: no report" "" "$(cat "$world/reports")"
  check "$1: removed" test -z "$(installed | grep ' installed')"
}
remove_case "remove" "$address" "$stop
$clear"
remove_case "remove, address with export and a semicolon" \
  "export DBUS_SESSION_BUS_ADDRESS=unix:path=/run/bus;" "$stop
aegis-exec -s -u user
dbus-send at unix:path=/run/bus: --session --type=method_call --dest=com.nokia.home.EventFeed /eventfeed com.nokia.home.EventFeed.removeItemsBySourceName string:vandrell"
remove_case "remove, no session" none "$stop"
remove_case "remove, a FIFO as the address file" fifo "$stop"

# A removal whose stop fails: the daemon runs on with its file gone, and the
# feed is cleared only once it has ended, by itself or by a signal.
remove_failing_stop_case() { # name, old_ends_at, term, seconds, reports
  local name=$1 ends=$2 term=$3 seconds=$4 reports=$5 old
  new_world "$address"
  [ "$term" != deaf ] || : >"$world/term"
  package_manager -i "$deb" || {
    check "$name: install" false
    return
  }
  old=$(job_daemon)
  echo fails >"$world/stop"
  echo "$ends" >"$world/old_ends_at"
  echo 0 >"$world/clock"
  package_manager -r vandrell || {
    check "$name: the removal succeeds" false
    return
  }
  check_text "$name: the calls" "$stop
$clear" "$(cat "$world/calls")"
  check_text "$name: seconds the scripts took" "$seconds" "$(cat "$world/clock")"
  check_text "$name: no daemon left" "" "$(daemons)"
  check_text "$name: the reports" "$reports" "$(cat "$world/reports")"
  check "$name: the feed was cleared" grep -qx cleared "$world/feed"
  check_text "$name: posts after the clear" "" "$(posted_after_clear "$old")"
}
remove_failing_stop_case "remove, the stop failing" 5 - 7 "$stop_failed"
remove_failing_stop_case "remove, the daemon in a long pass" none - 72 "$stop_failed
$waited_70"
remove_failing_stop_case "remove, the daemon deaf to SIGTERM" none deaf 76 "$stop_failed
$waited_70
$killed"

echo "package: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
