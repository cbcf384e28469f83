#!/usr/bin/env bash
# regions.sh [ZARN] [warm|cold]: where the machine instructions of one fib
# call go inside the dispatch loop. callgrind counts every instruction of
# the loop at fib(20) and at fib(24); the difference, divided by the calls
# between the two, is each instruction's share of one call. Instructions
# that run one after the other in the program are joined into regions,
# listed with their share per call, most first, and with the source line of
# the region's first instruction when the build has debug information
# (-g). Takes some seconds; not part of CI.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
zarn="$(realpath "${1:-$here/../../build/release/script/vm/zarn}")"
mode="${2:-warm}"
case "$mode" in
    warm | cold) ;;
    *) echo "regions.sh: the second argument is warm or cold, not $mode" >&2; exit 2 ;;
esac
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cd "$here/../../resources"

fib='fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]]'
warmup=''
[ "$mode" = warm ] && warmup='fib 2'
for n in 20 24; do
    printf '%s\n%s\nfib %s\n' "$fib" "$warmup" "$n" > "$tmp/fib$n.z"
    valgrind --tool=callgrind --dump-instr=yes --callgrind-out-file="$tmp/cg$n" "$zarn" "$tmp/fib$n.z" \
        > /dev/null 2> "$tmp/err$n"
done
start=$(nm -C "$zarn" | awk '/ t .*::dispatch\(interpreter_state\*/ && !found {print $1; found = 1}')
[ -n "$start" ] || { echo "no dispatch loop in $zarn" >&2; exit 1; }
objdump -d --no-show-raw-insn -C "$zarn" --start-address="0x$start" > "$tmp/dis"

# fib(n) makes 2 fib(n+1) - 1 calls: fib(20) 21891, fib(24) 150049.
python3 - "$tmp/cg20" "$tmp/cg24" "$tmp/dis" "$zarn" $((150049 - 21891)) <<'EOF'
import re, subprocess, sys
small, big, dis, binary, calls = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])

def costs(path):
    # Ir per instruction address of the dispatch loop. Names are given once
    # by number, on fn= or cfn= lines; a cost line after calls= is the
    # call's inclusive cost and belongs to no instruction here.
    names, counts = {}, {}
    fn, addr, after_call = '', 0, False
    for line in open(path):
        m = re.match(r'c?fn=\((\d+)\)(?: (.*))?', line)
        if m:
            if m.group(2):
                names[m.group(1)] = m.group(2)
            if line.startswith('fn='):
                fn = names.get(m.group(1), '')
            continue
        if line.startswith('calls='):
            after_call = True
            continue
        if not line or line[0] not in '0123456789+-*':
            continue
        parts = line.split()
        a = parts[0]
        if a.startswith('0x'):
            addr = int(a, 16)
        elif a[0] in '+-':
            step = int(a[1:], 0)
            addr += step if a[0] == '+' else -step
        if after_call:
            after_call = False
            continue
        if '::dispatch(' in fn and len(parts) >= 3:
            counts[addr] = counts.get(addr, 0) + int(parts[2])
    return counts

a, b = costs(small), costs(big)
code = []
for line in open(dis):
    m = re.match(r'\s*([0-9a-f]+):\s', line)
    if m:
        code.append(int(m.group(1), 16))
    elif code and re.match(r'[0-9a-f]+ <', line):
        break  # the next function
regions, current = [], None
for addr in code:
    share = (b.get(addr, 0) - a.get(addr, 0)) / calls
    if share < 0.1:
        current = None
        continue
    if current is None:
        current = [addr, addr, 0, 0.0]
        regions.append(current)
    current[1], current[2], current[3] = addr, current[2] + 1, current[3] + share
total = sum(r[3] for r in regions)
regions.sort(key=lambda r: -r[3])
lines = subprocess.run(['addr2line', '-e', binary] + [hex(r[0]) for r in regions],
                       capture_output=True, text=True).stdout.split('\n')
print(f"{total:.0f} machine instructions per call in the dispatch loop")
print(f"{'region':>15} {'size':>5} {'per call':>9}  first line")
for r, where in zip(regions, lines):
    if r[3] >= 1:
        print(f"{r[0]:x}-{r[1]:x} {r[2]:5d} {r[3]:9.1f}  {where.split('/')[-1]}")
EOF
