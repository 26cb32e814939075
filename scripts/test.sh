#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer and
# -Werror, and runs every test (unit, loopback S3 gateway, terminal).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
export KEL_BUILD_DIR=${KEL_BUILD_DIR:-build-test}
bash scripts/build.sh -DCMAKE_BUILD_TYPE=Debug -DKEL_SANITIZE=ON -DKEL_WERROR=ON -DKEL_BENCH=OFF
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export AWS_EC2_METADATA_DISABLED=true
ctest --test-dir "$KEL_BUILD_DIR" --output-on-failure -j "$(nproc)"
