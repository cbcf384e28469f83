#!/usr/bin/env bash
# A script that prints into a pipe whose reader has gone: with SIGPIPE
# ignored, the write error ends the run with exit code 1 and one line on
# standard error, instead of printing into nothing for ever.
# pipe-closed.sh ZARN WORKDIR
set -u
trap '' PIPE
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$2"
printf 'while [true] [print "line"]\n' > "$scratch/loop.z"
timeout 20 "$1" "$scratch/loop.z" 2>"$scratch/err" | head -n 1 >/dev/null
code=${PIPESTATUS[0]}
err=$(grep -v "WARNING: ASan doesn.t fully support makecontext" "$scratch/err")
if [ "$code" != 1 ] || [ "$err" != "** Error: standard output cannot be written: the script stops" ]; then
  echo "zarn ended with $code, standard error: $err"
  exit 1
fi
