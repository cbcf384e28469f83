#!/usr/bin/env bash
# Installs what Zelvane needs, builds the Release configuration and starts the
# synthesizer from the resources folder, where its boot script, layouts,
# skins and font are. Arguments are passed on.
#
# Without a display, run it under a virtual one:
#     xvfb-run -s '-screen 0 1280x800x24' bash scripts/run.sh
# The script runner and console is the `zarn` command
# (build/release/script/vm/zarn, run from resources/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DZELVANE_TESTS=OFF
cd resources
exec ../build/release/app/zelvane "$@"
