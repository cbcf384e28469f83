#!/usr/bin/env bash
# stats/value of a callback! and of a node! prints addresses, which change
# from run to run: the lines are checked by their shape and by which of them
# must name the same record.
# stats-addresses.sh ZARN WORKDIR
set -u
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$2"
cat > "$scratch/stats.z" <<'ZARN'
cb: make callback! [[s [sint32 i]] [s/i]]
stats/value :cb
n: make node! [x: 1]
stats/value n
ZARN
# (The empty line after each record's lines is cut off at the end.)
out=$(timeout 20 "$1" "$scratch/stats.z") || { echo "zarn failed: $out"; exit 1; }
hex='0[0-9A-F]+h'
pattern="^type: callback!
user_data->Z: ($hex)
user_data->Z->C: ($hex)
P->C: ($hex)
P->C->parent: ($hex)

type: node!
C: ($hex)
G->root_C: ($hex)\$"
if ! [[ "$out" =~ $pattern ]]; then
  echo "unexpected output:"; echo "$out"; exit 1
fi
m=("${BASH_REMATCH[@]}")
fail() { echo "$1"; echo "$out"; exit 1; }
# The callback's function was made at the top level: its locals' parent is
# the running state's context. The child has come to rest in its root
# context, which is not the parent's.
[ "${m[4]}" = "${m[2]}" ] || fail "P->C->parent is not user_data->Z->C"
[ "${m[3]}" != "${m[2]}" ] || fail "P->C is the state's context"
[ "${m[5]}" = "${m[6]}" ] || fail "the child's C is not its root context"
[ "${m[6]}" != "${m[2]}" ] || fail "the child's root context is the parent's"
[ "${m[1]}" != "00h" ] || fail "no state"
exit 0
