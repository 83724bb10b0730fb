#!/usr/bin/env bash
# Sets everything up, builds Nightcomb (Release) and makes its Debian package
# build/nightcomb_<version>_amd64.deb, whose dependencies dpkg-shlibdeps computes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
rm -f build/nightcomb_*.deb
(cd build && cpack -G DEB)
