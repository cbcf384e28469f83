#!/usr/bin/env bash
# Installs what Zelvane needs, builds a Release and an AddressSanitizer+UBSan
# configuration, fuzzes the reader, whole scripts and MIDI bytes, and runs every test of both
# configurations through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# intercept_tls_get_addr=0: the sanitizer runtime sizes the thread-local
# block of a library loaded at run time (one the GL tests load) from a
# header it guesses lies in front of the block. When the block happens to
# start 16 bytes into a page it reads a size from unrelated memory, and the
# leak check at exit crashes scanning that range ("Tracer caught signal
# 11"), now and then, after a test that passed. Such blocks are then not
# scanned for pointers; the program's own thread-locals and every thread's
# stack still are.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
echo "=== fuzz: the reader and whole scripts, 30 s each"
if ! bash scripts/fuzz.sh 30; then
  status=1
fi
echo "=== fuzz: MIDI bytes, 30 s"
if ! bash scripts/fuzz-midi.sh 30; then
  status=1
fi
echo "=== fuzz: the patch loader, 15 s per target"
if ! bash scripts/fuzz-patch.sh 15; then
  status=1
fi
for cfg in release asan; do
  echo "=== $cfg: build"
  if [ "$cfg" = release ]; then
    bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release
  else
    bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVANE_SANITIZE=ON
  fi
  echo "=== $cfg: test"
  if ! ctest --test-dir "build/$cfg" -j"$(nproc)" --output-on-failure --no-tests=error; then
    status=1
  fi
done
exit $status
