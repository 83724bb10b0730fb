#!/usr/bin/env bash
# Sets everything up, builds Nightcomb (Release) and starts it from the repository root, where
# it finds lang/ and keeps config.ini and config.json.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target nightcomb nightcomb-stack
exec ./build/nightcomb "$@"
