#!/usr/bin/env bash
# jack_bench.sh BUILD_DIR [seconds]: starts a private JACK server (dummy back
# end, 96000 Hz, block 128), plays the module patch live through the JACK
# client for `seconds` (default 60) and reports xruns and DSP load, then
# stops the server. BUILD_DIR is a build configured with -DZELVANE_BENCH=ON.
set -euo pipefail
build="$1"
seconds="${2:-60}"
name="zelvane-bench-$$"
log="$(mktemp)"
JACK_NO_AUDIO_RESERVATION=1 jackd -n "$name" -d dummy -r 96000 -p 128 -w 1333 >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$log"' EXIT
export JACK_DEFAULT_SERVER="$name"
for _ in $(seq 1 200); do
  if jack_lsp -s "$name" >/dev/null 2>&1; then break; fi
  if ! kill -0 "$server" 2>/dev/null; then cat "$log"; exit 1; fi
  sleep 0.05
done
"$build/bench/engine/bench_engine" --jack "$seconds"
