#!/usr/bin/env bash
# Times the VM benchmarks in Zarn, Lua 5.4 and Python 3 and prints each Zarn
# time as a ratio to Lua's (the goal is 1.5 or less) and to Python's.
# The Zarn side runs through the zarn command, booted from the resources
# folder as a user runs it; the time includes the boot.
# Usage: bench/vm/compare.sh path/to/zarn
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
zarn="$(realpath "${1:?usage: compare.sh path/to/zarn}")"
cd "$here/../../resources"

seconds() {  # wall time of a command, best of three
    local best=""
    for _ in 1 2 3; do
        local start end t
        start=$(date +%s.%N)
        "$@" >/dev/null
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    echo "$best"
}

printf '%-10s %10s %10s %10s %10s %10s\n' benchmark zarn lua python zarn/lua zarn/python
for name in fib loop strings; do
    z=$(seconds "$zarn" "$here/$name.z")
    l=$(seconds lua5.4 "$here/$name.lua")
    p=$(seconds python3 "$here/$name.py")
    printf '%-10s %10.3f %10.3f %10.3f %10.2f %10.2f\n' "$name" "$z" "$l" "$p" \
        "$(echo "$z / $l" | bc -l)" "$(echo "$z / $p" | bc -l)"
done
