#!/usr/bin/env bash
# The boot script in the working folder, when it is not a readable script
# that finishes: a folder in its place is reported like any file that cannot
# be opened, and a boot script that never finishes is stopped with one line;
# either way the user's script runs afterwards.
# boot-script.sh ZARN
set -u
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'print "the script ran"\n' > "$scratch/script.z"
status=0
check() {  # check FOLDER EXPECTED-STDERR
  local out err
  out=$(cd "$1" && timeout 60 "$ZARN" "$scratch/script.z" 2>"$scratch/err")
  err=$(grep -v "WARNING: ASan doesn.t fully support makecontext" "$scratch/err")
  if [ "$out" != $'the script ran\r' ] || [ "$err" != "$2" ]; then
    echo "in $1: stdout [$out], stderr [$err]"
    status=1
  fi
}
ZARN=$1
mkdir -p "$scratch/folder/tessik.z" "$scratch/loop"
check "$scratch/folder" "libzarn: boot script: access/cannot-open: ./tessik.z"
printf 'while [true] []\n' > "$scratch/loop/tessik.z"
check "$scratch/loop" "libzarn: boot script: did not finish within 20000000 instructions"
exit $status
