#!/usr/bin/env bash
# fuzz-patch.sh [SECONDS] [extra libFuzzer options...]: builds the patch
# loader's two fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a bounded time (15 s by
# default):
#   fuzz_patch        patch files through the real boot script, over fuzz/patch-seeds
#   fuzz_patch_slots  the cabinet's side (types, settings, wire codes) past the
#                     script's checks, over fuzz/patch-slots-seeds
# Fails on any crash, leak, sanitizer report or inconsistent cabinet. New
# inputs go to scratch folders, so the committed corpora stay as they are.
# A patch input may grow to 512 KiB (half the boot script's file limit),
# as deep and wide as the seeds deep-* and wide.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-15}"
shift || true
dir="$PWD/build/fuzz"  # absolute: the targets work from resources/

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZELVANE_FUZZ=ON -DZELVANE_SANITIZE=ON -DZELVANE_TESTS=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$dir" --target fuzz_patch fuzz_patch_slots -j"${ZELVANE_JOBS:-$(nproc)}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# A request for more memory than the system gives comes back empty, as it
# does outside the sanitizer, so the script's out-of-memory error is what runs
# (a script may ask for a map or block of two billion values).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export SDL_AUDIODRIVER=dummy
for target in fuzz_patch fuzz_patch_slots; do
  corpus="$PWD/fuzz/patch-seeds"
  [ "$target" = fuzz_patch_slots ] && corpus="$PWD/fuzz/patch-slots-seeds"
  mkdir -p "$scratch/$target"
  length=()
  [ "$target" = fuzz_patch ] && length=(-max_len=524288)
  "$dir/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${length[@]}" \
    -artifact_prefix="$dir/$target-" "$@" "$scratch/$target" "$corpus"
done
