#!/usr/bin/env bash
# compare-zarn.sh ZARN_A ZARN_B [DIR...]: runs every .z script of the DIRs
# (default: fuzz/corpus-script and tests/scripts) through two zarn commands,
# once as it is and once with the instruction trace on (a first line "trace
# true"), each run limited to LIMIT seconds (default 20), and lists every
# script whose standard output, standard error or exit code differs between
# the two. Addresses of cells in instruction listings differ from run to run
# and read as "@" on both sides. Ends with 1 when anything differs.
set -uo pipefail
if [ $# -lt 2 ]; then
    echo "usage: compare-zarn.sh ZARN_A ZARN_B [DIR...]" >&2
    exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
a="$(realpath "$1")" b="$(realpath "$2")"
shift 2
dirs=("$@")
[ ${#dirs[@]} -eq 0 ] && dirs=("$root/fuzz/corpus-script" "$root/tests/scripts")
limit="${LIMIT:-20}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# run ZARN SCRIPT OUT: the run's output, error and exit code in OUT.*.
run() {
    (cd "$root/resources" && timeout "$limit" "$1" "$2" first second > "$3.out" 2> "$3.err" < /dev/null)
    echo $? > "$3.code"
    sed -i -E 's/\b[0-9A-F]{9,16}\b/@/g' "$3.out" "$3.err"
    # The sanitizer's note about the tasks' own stacks is not the script's.
    sed -i "/WARNING: ASan doesn't fully support makecontext\/swapcontext/d" "$3.err"
}

differ=0 total=0
for dir in "${dirs[@]}"; do
    for script in "$dir"/*.z; do
        [ -f "$script" ] || continue
        for mode in plain trace; do
            if [ "$mode" = trace ]; then
                { echo "trace true"; cat "$script"; } > "$tmp/run.z"
            else
                cp "$script" "$tmp/run.z"
            fi
            run "$a" "$tmp/run.z" "$tmp/a"
            run "$b" "$tmp/run.z" "$tmp/b"
            total=$((total + 1))
            what=()
            cmp -s "$tmp/a.code" "$tmp/b.code" || what+=("exit code $(cat "$tmp/a.code") vs $(cat "$tmp/b.code")")
            cmp -s "$tmp/a.out" "$tmp/b.out" || what+=("output")
            cmp -s "$tmp/a.err" "$tmp/b.err" || what+=("error")
            if [ ${#what[@]} -gt 0 ]; then
                differ=$((differ + 1))
                echo "$script ($mode): ${what[*]}"
                if [ -n "${VERBOSE:-}" ]; then
                    diff "$tmp/a.out" "$tmp/b.out" | head -20
                    diff "$tmp/a.err" "$tmp/b.err" | head -10
                fi
            fi
        done
    done
done
echo "$differ of $total runs differ"
[ "$differ" -eq 0 ]
