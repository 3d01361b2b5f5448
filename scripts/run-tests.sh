#!/usr/bin/env bash
# Builds everything and runs the whole test suite twice: an optimised
# build, then the tests again under AddressSanitizer and UBSan (with the
# fuzz corpus replayed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)

# ctest only counts skipped tests; this names each with the reason it gave.
say_skipped() {
  local log="$1/Testing/Temporary/LastTest.log"
  [ -f "$log" ] || return 0
  awk '/^[0-9]+\/[0-9]+ Testing: /{name=$3} /: Skipped$/{getline why; print "skipped: " name ": " why}' "$log"
}

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$jobs"
status=0
ctest --test-dir "$root/build" --output-on-failure -j"$jobs" || status=$?
say_skipped "$root/build"
[ "$status" -eq 0 ] || exit "$status"

cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DBRIMVALE_SANITIZE=ON \
      -DBRIMVALE_BENCH=OFF >/dev/null
cmake --build "$root/build-sanitize" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-sanitize" --output-on-failure -j"$jobs" || status=$?
say_skipped "$root/build-sanitize"
exit "$status"
