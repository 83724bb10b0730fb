#!/usr/bin/env bash
# Starts the real program in an empty folder with the simulated camera and checks what the
# start sequence leaves behind: the three-line config.ini and the missing-language line.
set -euo pipefail
program="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
export HOME="$work" XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=offscreen NIGHTCOMB_TEST_CAMERA=1
status=0
timeout -s TERM 4 "$program" > stdout.txt 2> stderr.txt || status=$?
# 124: still running when the time ran out, which is what a healthy window does.
if [[ "$status" != 124 ]]; then
  echo "program ended early with status $status"; cat stdout.txt stderr.txt; exit 1
fi
printf '[General]\nlanguage = en\n\n' > expected.ini
cmp expected.ini config.ini || { echo "config.ini differs:"; cat -A config.ini; exit 1; }
grep -qx '⚠️ Nyelvi fájl nem található: lang/en.txt' stdout.txt \
  || { echo "missing-language line not printed:"; cat stdout.txt; exit 1; }
echo "ok"
