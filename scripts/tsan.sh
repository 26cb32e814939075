#!/usr/bin/env bash
# ThreadSanitizer run of the tests that use threads: runtime tasks and the one-shot channel, the
# HTTP connection cache, the S3 operations and their fault paths, the transfer queue and its
# byte counter, panel listings and picture loads. Builds into build-tsan/ (or
# $KEL_TSAN_BUILD_DIR) and fails on the first report.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${KEL_TSAN_BUILD_DIR:-build-tsan}
tests=(runtime_tests aws_unit_tests operations_s3_unit_tests operations_s3_fault_tests
  operations_s3_tests app_transfer_tests app_s3_tests app_preview_tests)
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$dir" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1" -DCMAKE_C_FLAGS="-fsanitize=thread -O1" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DKEL_SANITIZE=OFF -DKEL_WERROR=ON \
  -DKEL_BENCH=OFF -DKEL_FUZZ=OFF >/dev/null
cmake --build "$dir" --target "${tests[@]}"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
export AWS_EC2_METADATA_DISABLED=true
# ThreadSanitizer cannot map its shadow memory under the widest address randomisation.
run=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then run=(setarch "$(uname -m)" -R); fi
# A binary run as several tests (one per server) has a suffix to its name.
pattern=$(IFS='|'; echo "^(${tests[*]})(_[a-z]+)?\$")
"${run[@]}" ctest --test-dir "$dir" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-3}" -R "$pattern"
