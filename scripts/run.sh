#!/usr/bin/env bash
# Installs what is missing, builds an optimised kel and starts it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
KEL_BUILD_DIR=build bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DKEL_TESTS=OFF -DKEL_BENCH=OFF -DKEL_FUZZ=OFF
exec ./build/application/kel "$@"
