#!/usr/bin/env bash
# Checks the phone package that scripts/package-phone made:
#   tests/packaging/package_phone_test.sh [--ohne-aegis] build-phone/vandrell_<version>_armel.deb
# The control fields the phone's package manager reads, the members and the
# Aegis manifest (--ohne-aegis: a package made without it), the files and
# their modes, the session job's stanzas, and the maintainer scripts: this
# machine's dpkg installs, upgrades and removes the package in a root of its
# own, with stand-ins for initctl, aegis-exec, dbus-send and sleep that play
# the job and its daemons, and busybox's tools (when there) in front of the
# others, as on the phone.
set -euo pipefail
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
for script in postinst prerm; do
  check "$script is executable" test -x "$work/control/$script"
  check "$script parses with sh -n" sh -n "$work/control/$script"
  if command -v busybox >/dev/null; then
    check "$script parses with busybox sh -n" busybox sh -n "$work/control/$script"
  fi
done

# ---- Install, upgrade and remove with this machine's dpkg ----
#
# The world of the stand-ins, under $world:
#   root/         dpkg's root (DPKG_ROOT for the scripts): root/proc/<pid>/exe
#                 are the daemons, root/tmp/session_bus_address.user the bus
#   job           the pid of the job's daemon while the job runs
#   stop          "fails": initctl stop fails and leaves the daemon running
#   old_ends_at   the second at which an old daemon ends itself (none: never)
#   clock         seconds slept so far (the sleep stand-in only counts)
#   calls         initctl, aegis-exec and dbus-send calls, one a line
# A daemon whose file was replaced reads "... (deleted)"; a new daemon
# started while one of those runs ends at once, as a second copy does.
world=$work/world
bin=$work/bin
mkdir -p "$bin"
if command -v busybox >/dev/null; then
  for tool in sed readlink env; do ln -s "$(command -v busybox)" "$bin/$tool"; done
else
  echo "package: busybox is missing, the scripts run with this machine's tools" >&2
fi

cat >"$bin/initctl" <<'EOF'
#!/bin/sh
echo "initctl $*" >>"$WORLD/calls"
[ "$2" = apps/vandrelld ] || { echo "initctl: Unknown job: $2" >&2; exit 1; }
case "$1" in
  stop)
    if [ "$(cat "$WORLD/stop" 2>/dev/null)" = fails ]; then
      echo "initctl: Job failed while stopping" >&2
      exit 1
    fi
    [ -f "$WORLD/job" ] || { echo "initctl: Unknown instance: " >&2; exit 1; }
    rm -rf "$WORLD/root/proc/$(cat "$WORLD/job")" "$WORLD/job"
    ;;
  start)
    [ ! -f "$WORLD/job" ] || { echo "initctl: Job is already running: $2" >&2; exit 1; }
    for exe in "$WORLD"/root/proc/*/exe; do
      case "$(readlink "$exe" 2>/dev/null)" in *" (deleted)") exit 0 ;; esac
    done
    pid=$(cat "$WORLD/next_pid")
    echo $((pid + 1)) >"$WORLD/next_pid"
    mkdir -p "$WORLD/root/proc/$pid"
    ln -s /opt/vandrell/bin/vandrelld "$WORLD/root/proc/$pid/exe"
    echo "$pid" >"$WORLD/job"
    ;;
  *) exit 1 ;;
esac
EOF
cat >"$bin/sleep" <<'EOF'
#!/bin/sh
now=$(( $(cat "$WORLD/clock") + $1 ))
echo "$now" >"$WORLD/clock"
ends=$(cat "$WORLD/old_ends_at" 2>/dev/null || echo none)
if [ "$ends" != none ] && [ "$now" -ge "$ends" ]; then
  for exe in "$WORLD"/root/proc/*/exe; do
    case "$(readlink "$exe" 2>/dev/null)" in
      *" (deleted)")
        pid=$(basename "$(dirname "$exe")")
        rm -rf "$WORLD/root/proc/$pid"
        # It ends with status 0: upstart does not respawn it.
        [ "$(cat "$WORLD/job" 2>/dev/null)" != "$pid" ] || rm -f "$WORLD/job"
        ;;
    esac
  done
fi
EOF
cat >"$bin/aegis-exec" <<'EOF'
#!/bin/sh
echo "aegis-exec $1 $2 $3" >>"$WORLD/calls"
[ "$1 $2 $3" = "-s -u user" ] || exit 1
shift 3
exec "$@"
EOF
cat >"$bin/dbus-send" <<'EOF'
#!/bin/sh
echo "dbus-send at $DBUS_SESSION_BUS_ADDRESS: $*" >>"$WORLD/calls"
EOF
chmod +x "$bin"/*

# The package of the version before, from the same files: dpkg runs its
# prerm on the upgrade, with the scripts as they are now.
mkdir -p "$work/older"
dpkg-deb -R "$deb" "$work/older/tree"
sed -i 's/^Version: .*/Version: 0.1/' "$work/older/tree/DEBIAN/control"
dpkg-deb --root-owner-group -Zgzip --build "$work/older/tree" "$work/older/vandrell_0.1_armel.deb" >/dev/null
older=$work/older/vandrell_0.1_armel.deb

new_world() { # address file: "none", "fifo" or its text
  rm -rf "$world"
  mkdir -p "$world/root/proc" "$world/root/tmp" "$world/root/var/lib/dpkg/info" \
    "$world/root/var/lib/dpkg/updates"
  : >"$world/root/var/lib/dpkg/status"
  : >"$world/calls"
  echo 0 >"$world/clock"
  echo 200 >"$world/next_pid"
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
  WORLD=$world PATH="$bin:$PATH" timeout 20 dpkg --root="$world/root" --force-script-chrootless \
    --force-architecture --force-not-root --force-unsafe-io --log="$world/dpkg.log" "$@" \
    >"$world/dpkg.out" 2>"$world/dpkg.err" || {
    echo "dpkg $*: $(cat "$world/dpkg.err")" >&2
    return 1
  }
  grep '^vandrell: ' "$world/dpkg.err" >"$world/reports" || true
}

# The daemons running: "new" or "old" for each, in pid order.
daemons() {
  local exe
  for exe in "$world"/root/proc/*/exe; do
    [ -L "$exe" ] || continue
    case "$(readlink "$exe")" in
      "/opt/vandrell/bin/vandrelld") echo new ;;
      "/opt/vandrell/bin/vandrelld (deleted)") echo old ;;
    esac
  done
}

# The installed version, as dpkg's database says.
installed() {
  dpkg-query --admindir="$world/root/var/lib/dpkg" -W -f='${Status} ${Version}' vandrell 2>/dev/null || true
}

# dpkg replaces the daemon's file: the running ones now read "(deleted)".
replace_file() {
  local exe
  for exe in "$world"/root/proc/*/exe; do
    [ -L "$exe" ] && ln -sfn "/opt/vandrell/bin/vandrelld (deleted)" "$exe"
  done
  true
}

address="DBUS_SESSION_BUS_ADDRESS='unix:abstract=/tmp/dbus-Qx7,guid=0f3a'
export DBUS_SESSION_BUS_ADDRESS"
stop="initctl stop apps/vandrelld"
start="initctl start apps/vandrelld"
clear="aegis-exec -s -u user
dbus-send at unix:abstract=/tmp/dbus-Qx7,guid=0f3a: --session --type=method_call --dest=com.nokia.home.EventFeed /eventfeed com.nokia.home.EventFeed.removeItemsBySourceName string:vandrell"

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
# stopping fails, the second an old daemon ends itself ("none": never), the
# fake seconds waited, the daemons left, the reports.
upgrade_case() { # name, job runs, stop, old_ends_at, waited, daemons, reports
  local name=$1 runs=$2 stop_mode=$3 ends=$4 waited=$5 left=$6 reports=$7
  new_world "$address"
  package_manager -i "$older" || {
    check "$name: the version before installs" false
    return
  }
  # A job that does not run: its daemon ended (status 0) or was stopped.
  [ "$runs" = yes ] || rm -rf "$world/root/proc/"* "$world/job"
  replace_file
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
  check_text "$name: seconds waited for the old daemon" "$waited" "$(cat "$world/clock")"
  check_text "$name: the daemons left" "$left" "$(daemons)"
  check_text "$name: the reports" "$reports" "$(cat "$world/reports")"
  check "$name: the new version is installed" \
    test "$(installed)" = "install ok installed $(field Version)"
}
stop_failed="vandrell: initctl stop apps/vandrelld: initctl: Job failed while stopping"
upgrade_case "upgrade, the job running" yes works none 0 new ""
upgrade_case "upgrade, the job not running" no works none 0 new ""
upgrade_case "upgrade, the stop failing" yes fails 5 5 new "$stop_failed
$stop_failed"
# The wait is bounded: an old daemon that never ends is reported, and the
# start fails as the job still runs.
upgrade_case "upgrade, the old daemon not ending" yes fails none 70 old "$stop_failed
$stop_failed
vandrell: wait for the end of the old /opt/vandrell/bin/vandrelld: still running after 70 s
vandrell: initctl start apps/vandrelld: initctl: Job is already running: apps/vandrelld"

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

echo "package: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
