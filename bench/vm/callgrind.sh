#!/usr/bin/env bash
# callgrind.sh [ZARN] [ONLY]: machine instructions per loop pass and per
# call, for Zarn and for lua5.4, counted by callgrind over two sizes of the
# same script and differenced, so that start-up and everything else that
# does not grow with the work drops out: the counting loops and fib, then a
# pass of the loop of each kind of ordinary program in bench_vm's suite.
# ONLY: just the lines whose label contains it. Slow (a few minutes); not
# part of CI.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
zarn="$(realpath "${1:-$here/../../build/release/script/vm/zarn}")"
only="${2:-}"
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
    [[ -z "$only" || "$1" == *"$only"* ]] || return 0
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

# One pass of a loop of each kind: Zarn text, Lua text, with N for the
# number of passes.
pair() {  # label, zarn text, lua text
    local s=20000 b=120000
    per "zarn $1 pass" "$zarn" z "${2//N/$s}" "${2//N/$b}" $((b - s))
    per "lua $1 pass" "$lua" lua "${3//N/$s}" "${3//N/$b}" $((b - s))
}
pair reals 's: 0.0 i: 0 while [i < N] [i: i + 1 s: s + (i / 4) + (i * 0.25)]' \
    'local s, i = 0.0, 0 while i < N do i = i + 1 s = s + i / 4 + i * 0.25 end'
pair int-math 'h: 0 i: 0 while [i < N] [i: i + 1 h: h * 31 + i // 1000003]' \
    'local h, i = 0, 0 while i < N do i = i + 1 h = (h * 31 + i) % 1000003 end'
pair blocks 'b: make block! 16 i: 0 while [i < N] [i: i + 1 append b i] i: 0 while [i < N] [i: i + 1 poke b i (pick b i) + 1]' \
    'local b, i = {}, 0 while i < N do i = i + 1 b[#b + 1] = i end i = 0 while i < N do i = i + 1 b[i] = b[i] + 1 end'
pair maps 'm: make map! [] i: 0 while [i < 1000] [i: i + 1 poke m i i] s: 0 i: 0 while [i < N] [i: i + 1 if v: select m i // 2000 [s: s + v]]' \
    'local m, i = {}, 0 while i < 1000 do i = i + 1 m[i] = i end local s = 0 i = 0 while i < N do i = i + 1 local v = m[i % 2000] if v then s = s + v end end'
pair objects 'o: make context! [n: 0 bump: func [k] [n: n + k]] i: 0 while [i < N] [i: i + 1 o/bump i]' \
    'local o = {n = 0} function o.bump(self, k) self.n = self.n + k end local i = 0 while i < N do i = i + 1 o:bump(i) end'
pair text 'w: "the quick brown fox" o: copy "" i: 0 while [i < N] [i: i + 1 append o copy/part find w "fox" 2]' \
    'local w, o, i = "the quick brown fox", {}, 0 while i < N do i = i + 1 local p = string.find(w, "fox", 1, true) o[#o + 1] = string.sub(w, p, p + 1) end'
pair calls 'f: func [a /twice /local t] [t: a + 1 either twice [t * 2] [t]] s: 0 i: 0 while [i < N] [i: i + 1 s: s + f/twice i]' \
    'local function f(a, twice) local t = a + 1 if twice then return t * 2 else return t end end local s, i = 0, 0 while i < N do i = i + 1 s = s + f(i, true) end'
pair branches 's: 0 i: 0 while [i < N] [i: i + 1 s: either i // 3 = 0 [s + 2] [s - 1]]' \
    'local s, i = 0, 0 while i < N do i = i + 1 if i % 3 == 0 then s = s + 2 else s = s - 1 end end'
