#!/usr/bin/env bash
# Installs what Zelvane needs, builds the Release configuration and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DZELVANE_TESTS=OFF
cd resources
exec ../build/release/script/vm/zarn "$@"
