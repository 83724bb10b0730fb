#!/usr/bin/env bash
# Tries Nightcomb the way a user installs it: builds the Debian package from a finished Release
# build, unpacks it into a scratch root and, from an empty folder with a fresh HOME, starts the
# installed window offscreen (simulated camera, screenshot aid), the installed nightcomb-stack and
# the installed nightcomb-capture.
#
#   tools/package-test.sh [build-dir]      (default: build)
#
# Checks: the package's file list and computed dependencies, the desktop entry, the window
# finding its installed language files (and, as a control, not finding them without the data
# folder), its settings in ~/.config/nightcomb and nothing in the folder it was started from,
# the three --version lines, a small stack of three frames, and a recording of the simulated
# camera stacked.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath "${1:-$root/build}")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "package test: $*" >&2
  exit 1
}

version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
[[ -n "$version" ]] || fail "no CPackConfig.cmake with a version in $build"

echo "--- cpack -G DEB"
rm -f "$build"/nightcomb_*.deb
(cd "$build" && cpack -G DEB) > "$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail "cpack failed"; }
deb="$build/nightcomb_${version}_amd64.deb"
[[ -f "$deb" ]] || { cat "$scratch/cpack.log"; fail "no $deb"; }
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libqt5widgets5 libopencv-core; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "package version differs"

dpkg-deb -x "$deb" "$scratch/root"
prefix="$scratch/root/usr"
for f in bin/nightcomb bin/nightcomb-stack bin/nightcomb-capture share/nightcomb/lang/en.txt share/nightcomb/lang/hu.txt \
  share/applications/nightcomb.desktop share/icons/hicolor/scalable/apps/nightcomb.svg \
  share/icons/hicolor/256x256/apps/nightcomb.png share/man/man1/nightcomb-stack.1 \
  share/man/man1/nightcomb-capture.1 share/doc/nightcomb/README.md; do
  [[ -s "$prefix/$f" ]] || fail "package lacks $f"
done
if readelf -d "$prefix/bin/nightcomb" "$prefix/bin/nightcomb-stack" "$prefix/bin/nightcomb-capture" \
  | grep -q "$build"; then
  fail "an installed binary still points into the build folder"
fi
desktop-file-validate "$prefix/share/applications/nightcomb.desktop"
for page in nightcomb-stack nightcomb-capture; do
  grep -q '^\.SH EXIT STATUS' "$prefix/share/man/man1/$page.1" || fail "$page man page lacks exit codes"
done

echo "--- installed programs, from an empty folder with a fresh HOME"
mkdir -p "$scratch/home" "$scratch/empty" "$scratch/run"
chmod 700 "$scratch/run"
# Only what a desktop session would hand over, nothing from this shell's XDG settings.
run_env=(env -u XDG_CONFIG_HOME HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
  QT_QPA_PLATFORM=offscreen NIGHTCOMB_TEST_CAMERA=1 NIGHTCOMB_SCREENSHOT_DELAY_MS=1500)
cd "$scratch/empty"

[[ "$("${run_env[@]}" "$prefix/bin/nightcomb" --version)" == "nightcomb $version" ]] \
  || fail "nightcomb --version"
[[ "$("${run_env[@]}" "$prefix/bin/nightcomb-stack" --version)" == "nightcomb-stack $version" ]] \
  || fail "nightcomb-stack --version"
[[ "$("${run_env[@]}" "$prefix/bin/nightcomb-capture" --version)" == "nightcomb-capture $version" ]] \
  || fail "nightcomb-capture --version"

"${run_env[@]}" NIGHTCOMB_SCREENSHOT="$scratch/window.png" timeout 60 "$prefix/bin/nightcomb" \
  > "$scratch/stdout.txt" 2> "$scratch/stderr.txt" \
  || { cat "$scratch/stdout.txt" "$scratch/stderr.txt"; fail "the window did not start and close"; }
[[ -s "$scratch/window.png" ]] || fail "no screenshot of the window"
if grep -q 'Nyelvi fájl nem található' "$scratch/stdout.txt"; then
  cat "$scratch/stdout.txt"
  fail "the installed language files were not found"
fi
printf '[General]\nlanguage = en\n\n' > "$scratch/expected.ini"
cmp "$scratch/expected.ini" "$scratch/home/.config/nightcomb/config.ini" || fail "config.ini"
grep -q '"resolution_index": 0' "$scratch/home/.config/nightcomb/config.json" || fail "config.json"
[[ -z "$(ls -A "$scratch/empty")" ]] || fail "files left in the start folder: $(ls -A)"

# Control: the same binary without the data folder beside it misses its labels, so the check
# above can fail.
mkdir -p "$scratch/bare/bin" "$scratch/bare/start"
cp "$prefix/bin/nightcomb" "$scratch/bare/bin/"
(cd "$scratch/bare/start" && "${run_env[@]}" NIGHTCOMB_SCREENSHOT="$scratch/bare.png" \
  timeout 60 "$scratch/bare/bin/nightcomb" > "$scratch/bare.txt" 2>&1) || true
grep -q 'Nyelvi fájl nem található' "$scratch/bare.txt" || fail "control run found language files"

echo "--- installed nightcomb-stack on three frames"
mkdir -p "$scratch/frames" "$scratch/out"
for i in 1 2 3; do
  cp "$prefix/share/doc/nightcomb/docs/screenshot.png" "$scratch/frames/frame_$i.png"
done
formats=(--png)
expected="$scratch/out/stack.png"
if [[ "$depends" == *libcfitsio* ]]; then
  formats+=(--fits)
  expected+=$'\n'"$scratch/out/stack.fits"
fi
paths="$("${run_env[@]}" "$prefix/bin/nightcomb-stack" --method median "${formats[@]}" \
  -o "$scratch/out/stack" "$scratch/frames" 2> "$scratch/stack.txt")" \
  || { cat "$scratch/stack.txt"; fail "nightcomb-stack failed"; }
[[ "$paths" == "$expected" ]] || fail "nightcomb-stack printed: $paths"
[[ -s "$scratch/out/stack.png" ]] || fail "no stacked PNG"
if [[ "$depends" == *libcfitsio* ]]; then
  grep -qa "SWCREATE= 'Nightcomb $version'" "$scratch/out/stack.fits" || fail "no SWCREATE card"
fi
[[ -z "$(ls -A "$scratch/empty")" ]] || fail "files left in the start folder: $(ls -A)"
echo "--- installed nightcomb-capture on the simulated camera, then stacked"
camera="Test camera (simulated sky)"
"${run_env[@]}" "$prefix/bin/nightcomb-capture" --list > "$scratch/list.txt" 2> "$scratch/capture.txt" \
  || { cat "$scratch/capture.txt"; fail "nightcomb-capture --list failed"; }
grep -qxF "$(printf 'test\t%s\tsimulated' "$camera")" "$scratch/list.txt" || fail "nightcomb-capture --list printed: $(cat "$scratch/list.txt")"
written="$("${run_env[@]}" "$prefix/bin/nightcomb-capture" --camera "$camera" --frames 3 \
  -o "$scratch/rec" 2> "$scratch/capture.txt")" \
  || { cat "$scratch/capture.txt"; fail "nightcomb-capture failed"; }
[[ "$written" == "$scratch/rec/recording.ser" ]] || fail "nightcomb-capture printed: $written"
"${run_env[@]}" "$prefix/bin/nightcomb-stack" -o "$scratch/out/rec" "$scratch/rec" \
  > /dev/null 2> "$scratch/stack.txt" || { cat "$scratch/stack.txt"; fail "the recording did not stack"; }
[[ -s "$scratch/out/rec.png" ]] || fail "no stack of the recording"
[[ -z "$(ls -A "$scratch/empty")" ]] || fail "files left in the start folder: $(ls -A)"
echo "package test: ok ($(basename "$deb"))"
