#!/usr/bin/env bash
# fuzz.sh [SECONDS] [RUNS]: builds the fuzz targets with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) and runs each from its seed
# corpus for a bounded time (30 s by default), or for RUNS executions when
# that is given (a long run by hand: fuzz.sh 0 10000000):
#   fuzz_load_string  the reader, over fuzz/corpus
#   fuzz_run_script   whole scripts through the real boot, over fuzz/corpus-script
# then replays fuzz/corpus-script through the real zarn command with a time
# limit (the script target's instruction budget would hide a hang). Fails on
# any crash, leak, sanitizer report, timeout or signal, with two exceptions,
# each listed before the run goes on: a leak made only of records that refer
# to each other (a block or map that holds itself, which nothing frees yet),
# and a leak from an input that keeps values with `retain` (a value retained
# that nothing then holds is the script's to free). New inputs go to scratch
# folders, so the committed corpora stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
runs="${2:-0}"
dir=build/fuzz

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZELVANE_FUZZ=ON -DZELVANE_SANITIZE=ON -DZELVANE_TESTS=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$dir" --target fuzz_load_string fuzz_run_script zarn -j"${ZELVANE_JOBS:-$(nproc)}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# A request for more memory than the system gives comes back empty, as it
# does outside the sanitizer, so the script's out-of-memory error is what runs
# (a script may ask for a map or block of two billion values).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Whether a log's only report is a leak of records that all refer to each
# other: LeakSanitizer calls a leaked record direct when no other leaked
# record points at it, so a leak without one is a closed structure.
only_cycles() {
  grep -q "ERROR: LeakSanitizer" "$1" &&
    ! grep -q "Direct leak\|ERROR: AddressSanitizer\|runtime error\|ERROR: libFuzzer" "$1"
}

# Whether a log's only report is a leak and every input named after it uses
# the word retain: a value a script retains and then drops is its own to
# free, and stays until the process ends (the leak the language accepts).
kept_by_retain() {
  local log="$1"
  shift
  [ "$#" -gt 0 ] && grep -q "ERROR: LeakSanitizer" "$log" &&
    ! grep -q "ERROR: AddressSanitizer\|runtime error\|ERROR: libFuzzer" "$log" || return 1
  local input
  for input in "$@"; do
    [ -f "$input" ] && grep -qaw retain "$input" || return 1
  done
}

# fuzz TARGET CORPUS [options...]: runs the target until its time or its
# runs are spent; a run stopped by a leak of records that refer to each
# other, or by a leak from an input that retains values, starts again (its
# input is kept under the scratch folder's cycles/ or retained/).
# Prints the executions reached.
fuzz() {
  local target="$1" corpus="$2"
  shift 2
  local work="$scratch/$target" done_runs=0 start=$SECONDS
  mkdir -p "$work/corpus" "$work/cycles" "$work/retained"
  while :; do
    local limit
    if [ "$runs" -gt 0 ]; then
      limit=(-runs=$((runs - done_runs)))
    else
      limit=(-max_total_time=$((seconds - (SECONDS - start))))
    fi
    set +e
    "$dir/fuzz/$target" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/" "$@" "$work/corpus" "$corpus" >"$work/log" 2>&1
    local code=$?
    set -e
    local reached
    reached=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
    [ -n "$reached" ] || reached=$(grep -o "^#[0-9]*" "$work/log" | tail -1 | tr -d '#')
    done_runs=$((done_runs + ${reached:-0}))
    if [ "$code" -eq 0 ]; then
      echo "$target: $done_runs executions"
      return 0
    fi
    local leaks=("$work"/leak-*)
    if only_cycles "$work/log"; then
      for leak in "${leaks[@]}"; do
        echo "$target: a leak of records that refer to each other: $(basename "$leak")"
        mv "$leak" "$work/cycles/"
      done
    elif kept_by_retain "$work/log" "${leaks[@]}"; then
      for leak in "${leaks[@]}"; do
        echo "$target: a leak of values the input retained: $(basename "$leak")"
        mv "$leak" "$work/retained/"
      done
    else
      cat "$work/log"
      cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$PWD/$dir/" 2>/dev/null || true
      echo "$target: stopped after $done_runs executions"
      return 1
    fi
    if { [ "$runs" -gt 0 ] && [ "$done_runs" -ge "$runs" ]; } ||
       { [ "$runs" -le 0 ] && [ $((SECONDS - start)) -ge "$seconds" ]; }; then
      echo "$target: $done_runs executions"
      return 0
    fi
  done
}

failed=0
fuzz fuzz_load_string "$PWD/fuzz/corpus" || failed=1
fuzz fuzz_run_script "$PWD/fuzz/corpus-script" -close_fd_mask=3 || failed=1

# The replay: every committed script input through zarn, run from the
# resources folder as a user would, at most 10 s each.
zarn="$PWD/$dir/script/vm/zarn"
for input in fuzz/corpus-script/*; do
  set +e
  (cd resources && timeout 10 "$zarn" "../$input" >/dev/null 2>"$scratch/err")
  code=$?
  set -e
  if [ "$code" -ge 124 ] || { grep -q "Sanitizer\|runtime error" "$scratch/err" &&
      ! only_cycles "$scratch/err" && ! kept_by_retain "$scratch/err" "$input"; }; then
    echo "replay: $input ended with $code"
    cat "$scratch/err"
    failed=1
  fi
done
exit $failed
