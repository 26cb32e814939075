#!/usr/bin/env bash
# ThreadSanitizer run of the tests that use threads: runtime tasks and the one-shot channel, the
# HTTP connection cache, the S3 operations and their fault paths, the transfer queue and its
# byte counter, panel listings and picture loads; then kel itself, built the same way, through
# the end-to-end tests that end it by termination signals and by a closed terminal. Builds into
# build-tsan/ (or $KEL_TSAN_BUILD_DIR) and fails on the first report.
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
e2e=application_e2e_tests
cmake --build "$dir" --target "${tests[@]}" "$e2e"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
export AWS_EC2_METADATA_DISABLED=true
# ThreadSanitizer cannot map its shadow memory under the widest address randomisation.
run=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then run=(setarch "$(uname -m)" -R); fi
# A binary run as several tests (one per server) has a suffix to its name.
pattern=$(IFS='|'; echo "^(${tests[*]})(_[a-z]+)?\$")
"${run[@]}" ctest --test-dir "$dir" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-3}" -R "$pattern"
# kel's standard error is the terminal of its test, so its reports go to files of their own; a
# report also ends kel with another status, which fails its test.
reports="$dir/kel-reports"
rm -rf "$reports"
mkdir -p "$reports"
TSAN_OPTIONS="$TSAN_OPTIONS:log_path=$reports/report" "${run[@]}" "$dir/tests/application/$e2e" \
  --gtest_filter='*Signal*:*Hangup*:*Termination*:*TerminalClosed*'
if compgen -G "$reports/report*" >/dev/null; then
  cat "$reports"/report*
  exit 1
fi
