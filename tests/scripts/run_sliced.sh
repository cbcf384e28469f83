#!/usr/bin/env bash
# run_sliced.sh ZARN SCRIPT WORKDIR SLICE...: runs SCRIPT as the main task
# once per SLICE. A slice of 0 runs the script as it is; a slice of N > 0
# adds a first line "tasks/tick N", so that the task is preempted and
# resumed after every N instructions, at each instruction of every loop pass
# and call in turn for small N. Every run must print exactly what the
# script must print: NAME.out, NAME.code and NAME.err as for
# run_script.cmake. Machine addresses in the output (instruction listings
# print the cells they point at) differ from run to run: every run of 9 to
# 16 capital hex digits reads as "@" on both sides.
set -uo pipefail
zarn="$(realpath "$1")" script="$(realpath "$2")" workdir="$3"
shift 3
stem="${script%.z}"
want_code=0
[ -f "$stem.code" ] && want_code="$(head -n1 "$stem.code")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mask() { sed -E 's/\b[0-9A-F]{9,16}\b/@/g' "$1"; }
mask "$stem.out" > "$tmp/want"
status=0
for slice in "$@"; do
    if [ "$slice" = 0 ]; then
        cp "$script" "$tmp/run.z"
    else
        { printf 'tasks/tick %d\n' "$slice"; cat "$script"; } > "$tmp/run.z"
    fi
    (cd "$workdir" && timeout 60 "$zarn" "$tmp/run.z" first second > "$tmp/out" 2> "$tmp/err")
    code=$?
    if [ "$code" != "$want_code" ]; then
        echo "slice $slice: zarn ended with $code, expected $want_code"
        cat "$tmp/err"
        status=1
    fi
    mask "$tmp/out" > "$tmp/got"
    if ! cmp -s "$tmp/got" "$tmp/want"; then
        echo "slice $slice: output differs from $stem.out"
        diff "$tmp/want" "$tmp/got" | head -40
        status=1
    fi
    if [ -f "$stem.err" ]; then
        grep -v "WARNING: ASan doesn't fully support makecontext/swapcontext" "$tmp/err" > "$tmp/err.kept"
        if ! cmp -s "$tmp/err.kept" "$stem.err"; then
            echo "slice $slice: standard error differs from $stem.err"
            diff "$stem.err" "$tmp/err.kept" | head -20
            status=1
        fi
    fi
done
exit $status
