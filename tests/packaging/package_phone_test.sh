#!/usr/bin/env bash
# Checks the structure of the phone package that scripts/package-phone made:
#   tests/packaging/package_phone_test.sh build-phone/vandrell_<version>_armel.deb
# The control fields the phone's package manager reads, the members (an
# _aegis member, when there is one, comes last and is an <aegis> manifest),
# the files and their modes, the session job's stanzas, and the maintainer
# scripts, which are run with a stand-in initctl that records its calls.
set -euo pipefail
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

field() { dpkg-deb --field "$deb" "$1"; }

check "Package is vandrell" test "$(field Package)" = vandrell
check "Architecture is armel" test "$(field Architecture)" = armel
check "the section is a user/ one" grep -q '^user/' <<<"$(field Section)"
check "a description" test -n "$(field Description)"
check "the version is in the file name" \
  test "$(basename "$deb")" = "vandrell_$(field Version)_armel.deb"
check "no dependency on the phone's libraries" test -z "$(field Depends)"

mapfile -t members < <(ar t "$deb")
check "debian-binary comes first" test "${members[0]}" = debian-binary
check "gzip control and data members" \
  test "${members[1]}" = control.tar.gz -a "${members[2]}" = data.tar.gz
if [ "${#members[@]}" -gt 3 ]; then
  check "_aegis is the only extra member and comes last" \
    test "${#members[@]}" = 4 -a "${members[3]}" = _aegis
  (cd "$work" && ar x "$deb" _aegis)
  check "_aegis is an <aegis> manifest" python3 -c '
import sys, xml.etree.ElementTree as ET
sys.exit(ET.parse(sys.argv[1]).getroot().tag != "aegis")' "$work/_aegis"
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
done

job=$work/data/etc/init/apps/vandrelld.conf
check "the job starts with the session" grep -qE '^start on [A-Za-z_]+' "$job"
check "the job stops with the session" grep -qE '^stop on stopping xsession' "$job"
check "the job respawns" grep -qE '^respawn$' "$job"
check "the job has a respawn limit" grep -qE '^respawn limit [0-9]+ [0-9]+$' "$job"
check "status 0 is a normal end" grep -qE '^normal exit 0$' "$job"
check "the daemon runs as the user 'user'" grep -qE 'aegis-exec .*-u user /opt/vandrell/bin/vandrelld' "$job"
# The pause after a failed run must keep a missing bus under the limit.
limit=$(sed -n 's/^respawn limit \([0-9]*\) \([0-9]*\)$/\1 \2/p' "$job")
pause=$(sed -n 's/.*|| sleep \([0-9]*\)$/\1/p' "$job")
check "failed runs cannot exhaust the respawn limit" \
  test -n "$pause" -a "$(( ${limit#* } / ${pause:-1} ))" -lt "${limit% *}"

mkdir -p "$work/control" "$work/bin"
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm; do
  check "$script is executable" test -x "$work/control/$script"
  check "$script parses with sh -n" sh -n "$work/control/$script"
done
# A stand-in initctl that records each call.
cat >"$work/bin/initctl" <<EOF
#!/bin/sh
echo "\$*" >>"$work/initctl.log"
EOF
chmod +x "$work/bin/initctl"
maintainer() { # script, arguments...: the initctl calls it makes
  rm -f "$work/initctl.log"
  PATH="$work/bin:$PATH" sh "$work/control/$1" "${@:2}" >/dev/null
  cat "$work/initctl.log" 2>/dev/null || true
}
check "prerm stops the job on removal" test "$(maintainer prerm remove)" = "stop apps/vandrelld"
check "prerm stops the job on upgrade" test "$(maintainer prerm upgrade 0.2)" = "stop apps/vandrelld"
check "postinst starts the job on configure" \
  test "$(maintainer postinst configure 0.1)" = "start apps/vandrelld"
check "postinst brings the daemon back after a failed upgrade" \
  test "$(maintainer postinst abort-upgrade 0.2)" = "start apps/vandrelld"
check "postinst ignores triggers" test -z "$(maintainer postinst triggered x)"

echo "package: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
