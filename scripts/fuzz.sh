#!/usr/bin/env bash
# The long fuzzing runs: builds every fuzz target with clang-16 and libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer into build-fuzz/ (or $KEL_FUZZ_BUILD_DIR),
# then runs each for a while, a few at a time, starting from its seed corpus.
#   scripts/fuzz.sh [seconds per target (600)] [targets at once (3)] [target...]
# New interesting inputs go to build-fuzz/corpus/<target>/, crashes, leaks and slow inputs
# (over a second) to build-fuzz/artifacts/<target>/, each run's log to build-fuzz/logs/.
# After a crash the run goes on, so one known fault does not hide the others.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
jobs=${2:-3}
shift $(($# < 2 ? $# : 2))
all=(keys config_json aws_config s3_xml sts http_headers image utf8_window sigv4)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")
dir=${KEL_FUZZ_BUILD_DIR:-build-fuzz}

if ! command -v clang++-16 >/dev/null 2>&1 || ! ls /usr/lib/llvm-16/lib/clang/16/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  sudo=(); [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get install -y --no-install-recommends clang-16 libclang-rt-16-dev
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
# libstdc++ 12 shows <expected> only to compilers that announce C++20 concepts in full.
cmake -S . -B "$dir" -G Ninja "${launcher[@]}" \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS="-D__cpp_concepts=202002L -Wno-macro-redefined" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL_SANITIZE=ON -DKEL_LIBFUZZER=ON \
  -DKEL_TESTS=OFF -DKEL_BENCH=OFF >/dev/null
cmake --build "$dir" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export AWS_EC2_METADATA_DISABLED=true
run() {
  local t=$1
  mkdir -p "$dir/corpus/$t" "$dir/artifacts/$t" "$dir/logs"
  # -fork keeps fuzzing after a crash (-ignore_crashes); each crash is kept as an artifact.
  "$dir/fuzz/fuzz_$t" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2560 -max_len=8192 \
    -artifact_prefix="$dir/artifacts/$t/" "$dir/corpus/$t" "fuzz/corpus/$t" \
    >"$dir/logs/$t.log" 2>&1 || true
  local found
  found=$(find "$dir/artifacts/$t" -type f | wc -l)
  echo "$t: $(grep -o 'cov: [0-9]*' "$dir/logs/$t.log" | tail -1), $(grep -Eo '#[0-9]+' "$dir/logs/$t.log" | tail -1 | tr -d '#') runs, $found artifacts"
}
running=0
for t in "${targets[@]}"; do
  run "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait
