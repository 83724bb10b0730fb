#!/usr/bin/env bash
# Takes a screenshot of Nightcomb's window filming the simulated sky and saves it as a PNG.
#
#   tools/screenshot.sh [program] [output.png]
#
# program defaults to build/nightcomb, output to docs/screenshot.png. The program runs from the
# repository root (so it finds lang/) under a private Xvfb display; the window grabs itself
# after NIGHTCOMB_SCREENSHOT_DELAY_MS (default here 4000 ms, time for frames and the frame rate
# to arrive), writes the PNG named by NIGHTCOMB_SCREENSHOT and closes. With
# NIGHTCOMB_SCREENSHOT_RECORD=N in the environment it records N frames, stacks them into a
# temporary result folder and grabs the window showing the finished stack; with
# NIGHTCOMB_SCREENSHOT_TAB=N the Nth page (from 0) is shown in the picture. config.ini and
# config.json in the repository root are left as they were found.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="$(realpath -m "${1:-$root/build/nightcomb}")"
output="$(realpath -m "${2:-$root/docs/screenshot.png}")"

if [[ ! -x "$program" ]]; then
  echo "No program at $program; build it first or pass its path." >&2
  exit 1
fi
command -v xvfb-run >/dev/null || { echo "xvfb-run missing: run tools/setup.sh" >&2; exit 1; }
mkdir -p "$(dirname "$output")"
rm -f "$output"

# The program writes its settings files into the working directory; keep the user's copies.
saved="$(mktemp -d)"
trap 'for f in config.ini config.json; do
        if [[ -e "$saved/$f" ]]; then cp -p "$saved/$f" "$root/$f"; else rm -f "$root/$f"; fi
      done; rm -rf "$saved"' EXIT
for f in config.ini config.json; do
  [[ -e "$root/$f" ]] && cp -p "$root/$f" "$saved/$f"
done

cd "$root"
if [[ -n "${NIGHTCOMB_SCREENSHOT_RECORD:-}" ]]; then
  # Results and frames go to a scratch folder, not the user's home.
  scratch="$(mktemp -d)"
  mkdir -p "$scratch/results"
  printf '{\n    "output_dir": "%s",\n    "custom_temp_dir": "%s"\n}' \
    "$scratch/results" "$scratch" > "$root/config.json"
fi
NIGHTCOMB_TEST_CAMERA=1 \
NIGHTCOMB_SCREENSHOT="$output" \
NIGHTCOMB_SCREENSHOT_DELAY_MS="${NIGHTCOMB_SCREENSHOT_DELAY_MS:-4000}" \
  timeout 120 xvfb-run -a -s "-screen 0 1400x950x24" "$program"

[[ -n "${scratch:-}" ]] && rm -rf "$scratch"
if [[ ! -s "$output" ]]; then
  echo "No screenshot was written to $output" >&2
  exit 1
fi
echo "Saved $output"
