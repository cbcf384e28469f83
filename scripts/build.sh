#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures and builds one configuration.
# ZELVANE_JOBS caps the parallel compiles (default: every core). ccache is
# used when it is installed; it only speeds rebuilds, the output is the same.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="$1"; shift
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" -j"${ZELVANE_JOBS:-$(nproc)}"
