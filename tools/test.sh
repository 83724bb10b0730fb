#!/usr/bin/env bash
# Sets everything up and runs every test without a display: the whole suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, the capture thread's tests under
# ThreadSanitizer, the whole suite built without the FITS writer, and last the Release build:
# its Debian package installed into a scratch root and tried as a user would
# (tools/package-test.sh), then the whole suite (whose summary line ends the output).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"
root="$(pwd)"

echo "=== AddressSanitizer + UndefinedBehaviorSanitizer: whole suite ==="
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNIGHTCOMB_SANITIZE=address,undefined -DNIGHTCOMB_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS="abort_on_error=1:detect_leaks=1" \
LSAN_OPTIONS="print_suppressions=0:suppressions=$root/tests/lsan.supp" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "=== ThreadSanitizer: capture thread, disk writer, recording, SER files, raw frames, local alignment, live stack, sharpening, darks, the masters' check, the window's controllers, the INDI camera, the camera's reports and control, and the focus aid ==="
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNIGHTCOMB_SANITIZE=thread -DNIGHTCOMB_BUILD_BENCH=OFF
cmake --build build-tsan -j"$jobs" --target test_disk_writer test_camera_thread test_recording \
  test_ser_recording test_ser_file test_latest_frame test_local_alignment test_live_stack_worker \
  test_raw_recording test_raw_capture \
  test_finishing_threads test_feature_controllers test_lane_count test_lane_identity \
  test_bounded_frame_queue test_indi_camera test_indi_server_lost \
  test_camera_reports test_camera_controller test_focus_controller
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -L tsan

echo "=== Release without the FITS writer: whole suite ==="
cmake -S . -B build-nofits -DCMAKE_BUILD_TYPE=Release -DNIGHTCOMB_WITH_FITS=OFF \
  -DNIGHTCOMB_BUILD_BENCH=OFF
cmake --build build-nofits -j"$jobs"
ctest --test-dir build-nofits --output-on-failure -j"$jobs"

echo "=== Release build ==="
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
echo "=== Release: the Debian package, installed and started from an empty folder ==="
bash tools/package-test.sh build
echo "=== Release: whole suite ==="
ctest --test-dir build --output-on-failure -j"$jobs"
