#!/usr/bin/env bash
# Builds Brimvale (the demo, brimvale-xm and brimvale-data) and runs the
# demo. It works from any folder: the demo finds its data files beside the
# build, and screenshots and recordings go to capture/ in the folder it was
# started from. Options go to the program (brimvale --help lists them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DBRIMVALE_BENCH=OFF >/dev/null
cmake --build "$root/build-release" --target brimvale brimvale-xm brimvale-data -j"$(nproc)"
exec "$root/build-release/host/brimvale" "$@"
