#!/usr/bin/env bash
# Builds Brimvale and runs it from the data folder. Options go to the
# program (brimvale --help lists them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DBRIMVALE_BENCH=OFF >/dev/null
cmake --build "$root/build-release" --target brimvale -j"$(nproc)"
cd "$root/data"
exec "$root/build-release/host/brimvale" "$@"
