#!/usr/bin/env bash
# fuzz-midi.sh [SECONDS] [RUNS]: builds the MIDI fuzz target with clang
# (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs it from
# the seed corpus fuzz/midi-seeds for a bounded time (30 s by default), or
# for RUNS executions when that is given (RUNS 10000000 for a long run by
# hand). Fails on any crash, leak or sanitizer report. New inputs go to a
# scratch folder, so the committed corpus stays as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
runs="${2:--1}"
dir=build/fuzz

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZELVANE_FUZZ=ON -DZELVANE_SANITIZE=ON -DZELVANE_TESTS=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$dir" --target fuzz_midi -j"${ZELVANE_JOBS:-$(nproc)}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# A request for more memory than the system gives comes back empty, as it
# does outside the sanitizer.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ "$runs" -gt 0 ]; then
  limit=(-runs="$runs")
else
  limit=(-max_total_time="$seconds")
fi
"$dir/fuzz/fuzz_midi" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$PWD/$dir/" "$scratch" fuzz/midi-seeds
