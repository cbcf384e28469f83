#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the fuzz targets with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) and runs each for a bounded
# time (45 s by default) from its seed corpus:
#   fuzz_load_string  the reader, over fuzz/corpus
#   fuzz_run_script   whole scripts through the real boot, over fuzz/corpus-script
# then replays fuzz/corpus-script through the real zarn command with a time
# limit (the script target's instruction budget would hide a hang). Fails on
# any crash, leak, sanitizer report, timeout or signal. New inputs go to
# scratch folders, so the committed corpora stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-45}"
dir=build/fuzz

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZELVANE_FUZZ=ON -DZELVANE_SANITIZE=ON -DZELVANE_TESTS=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$dir" --target fuzz_load_string fuzz_run_script zarn -j"${ZELVANE_JOBS:-$(nproc)}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$scratch/reader" "$scratch/script"
"$dir/fuzz/fuzz_load_string" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$dir/" "$scratch/reader" fuzz/corpus
"$dir/fuzz/fuzz_run_script" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -close_fd_mask=3 -artifact_prefix="$PWD/$dir/" "$scratch/script" "$PWD/fuzz/corpus-script"

# The replay: every committed script input through zarn, run from the
# resources folder as a user would, at most 10 s each.
zarn="$PWD/$dir/script/vm/zarn"
failed=0
for input in fuzz/corpus-script/*; do
  set +e
  (cd resources && timeout 10 "$zarn" "../$input" >/dev/null 2>"$scratch/err")
  code=$?
  set -e
  if [ "$code" -ge 124 ] || grep -q "Sanitizer\|runtime error" "$scratch/err"; then
    echo "replay: $input ended with $code"
    cat "$scratch/err"
    failed=1
  fi
done
exit $failed
