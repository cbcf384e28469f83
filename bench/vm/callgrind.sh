#!/usr/bin/env bash
# callgrind.sh [ZARN]: machine instructions per loop pass and per fib call,
# for Zarn and for lua5.4, counted by callgrind over two sizes of the same
# script and differenced, so that start-up and everything else that does
# not grow with the work drops out. Slow (a minute or two); not part of CI.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
zarn="$(realpath "${1:-$here/../../build/release/script/vm/zarn}")"
lua="${LUA:-lua5.4}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cd "$here/../../resources"

# Total instructions of one run: program, script text, file suffix.
count() {
    printf '%s\n' "$2" > "$tmp/case.$3"
    valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" "$1" "$tmp/case.$3" \
        > /dev/null 2> "$tmp/cg.err"
    sed -n 's/^summary: *//p' "$tmp/cg.out"
}

per() {  # label, program, suffix, text at size A, text at size B, units between them
    local a b
    a=$(count "$2" "$4" "$3")
    b=$(count "$2" "$5" "$3")
    echo "$1: $(( (b - a) / $6 )) instructions each ($a and $b in all)"
}

small=100000 big=1100000
per "zarn loop pass (global)" "$zarn" z \
    "n: 0 while [n < $small] [n: n + 1]" "n: 0 while [n < $big] [n: n + 1]" $((big - small))
per "zarn loop pass (local)" "$zarn" z \
    "f: func [/local n] [n: 0 while [n < $small] [n: n + 1]] f" \
    "f: func [/local n] [n: 0 while [n < $big] [n: n + 1]] f" $((big - small))
per "lua loop pass (global)" "$lua" lua \
    "n = 0 while n < $small do n = n + 1 end" "n = 0 while n < $big do n = n + 1 end" $((big - small))
per "lua loop pass (local)" "$lua" lua \
    "local n = 0 while n < $small do n = n + 1 end" "local n = 0 while n < $big do n = n + 1 end" $((big - small))

# fib(n) makes 2 fib(n+1) - 1 calls: fib(20) 21891, fib(24) 150049.
calls=$((150049 - 21891))
fib_z='fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]]'
fib_l='local function fib(n) if n < 2 then return n else return fib(n - 1) + fib(n - 2) end end'
per "zarn fib call" "$zarn" z "$fib_z fib 20" "$fib_z fib 24" $calls
per "zarn fib call (warm)" "$zarn" z "$fib_z fib 2 fib 20" "$fib_z fib 2 fib 24" $calls
per "lua fib call" "$lua" lua "$fib_l fib(20)" "$fib_l fib(24)" $calls
