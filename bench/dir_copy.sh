#!/usr/bin/env bash
# A folder of FILES files of 4 KiB (default 1,000) uploaded to and downloaded from a throw-away
# loopback gateway three ways, in one run:
#   kel  - bench/dir_copy_bench: F5 and Enter through the real event loop, every entry through
#          the transfer queue (one at a time) until the last one ends
#   curl - a sequential loop, one curl PUT (then GET) per file
#   cli  - aws s3 cp --recursive
# Prints the wall times and kel's ratio to the curl loop; the goal is <= 1.5x.
#
# Usage: bench/dir_copy.sh   Env: BUILD_DIR (default build-dircopy), FILES (default 1000),
#        RGW_MEM_MB (default 4096), WORK_DIR (default /tmp), BENCH_GATEWAY_ENV (a gateway that
#        is up, see bench/gateway.sh). Needs root for the gateway.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-dircopy}
FILES=${FILES:-1000}
BUCKET=bench-dircopy
# shellcheck source=bench/gateway.sh
. "$ROOT/bench/gateway.sh"

bench_release_build "$BUILD" dir_copy_bench
BENCH=$BUILD/bench/dir_copy_bench

WORK=$(mktemp -d "${WORK_DIR:-/tmp}/kel-dircopy-bench.XXXXXX")
cleanup() {
  bench_gateway_down
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
bench_gateway_up "$WORK" "$BUCKET"

# kel's configuration: the profile's keys from the environment, the bucket on the gateway.
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config
bench_kel_config "$HOME" "$XDG_CONFIG_HOME" "$BUCKET"
CURLRC=$WORK/curlrc
bench_curlrc "$CURLRC" UNSIGNED-PAYLOAD

SRC=$WORK/src
mkdir -p "$SRC/files" "$WORK/kel-down" "$WORK/curl-down" "$WORK/cli-down"
for ((i = 0; i < FILES; i++)); do
  head -c 4096 /dev/urandom >"$SRC/files/$(printf 'f%05d.bin' "$i")"
done
names=()
for f in "$SRC"/files/*; do names+=("${f##*/}"); done

now() { date +%s.%N; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$2"; }
same_tree() {
  diff -r "$SRC/files" "$1" >/dev/null || { echo "$1 differs from the source" >&2; exit 1; }
}

echo "kel: upload and download through the queue" >&2
kel_up=$("$BENCH" up "$SRC" files default "$BUCKET" | awk '{print $4}')
kel_down=$("$BENCH" down default "$BUCKET" files "$WORK/kel-down" | awk '{print $4}')
same_tree "$WORK/kel-down/files"

echo "curl: a sequential loop" >&2
t0=$(now)
for n in "${names[@]}"; do
  curl -K "$CURLRC" -sSf -T "$SRC/files/$n" "$S3_ENDPOINT/$BUCKET/curl/$n" >/dev/null
done
t1=$(now)
for n in "${names[@]}"; do
  curl -K "$CURLRC" -sSf -o "$WORK/curl-down/$n" "$S3_ENDPOINT/$BUCKET/curl/$n"
done
t2=$(now)
curl_up=$(elapsed "$t0" "$t1")
curl_down=$(elapsed "$t1" "$t2")
same_tree "$WORK/curl-down"

echo "aws s3 cp --recursive" >&2
t0=$(now)
aws s3 cp --recursive --only-show-errors --endpoint-url "$S3_ENDPOINT" "$SRC/files" \
  "s3://$BUCKET/cli/"
t1=$(now)
aws s3 cp --recursive --only-show-errors --endpoint-url "$S3_ENDPOINT" "s3://$BUCKET/cli/" \
  "$WORK/cli-down"
t2=$(now)
cli_up=$(elapsed "$t0" "$t1")
cli_down=$(elapsed "$t1" "$t2")
same_tree "$WORK/cli-down"

python3 - "$FILES" "$kel_up" "$kel_down" "$curl_up" "$curl_down" "$cli_up" "$cli_down" <<'PY'
import sys
n = sys.argv[1]
ku, kd, cu, cd, au, ad = map(float, sys.argv[2:])
print(f"{n} files of 4 KiB through a loopback gateway (wall seconds)")
print(f"{'':<10}{'kel queue':>11}{'curl loop':>11}{'aws cli':>9}{'kel/curl':>10}")
print(f"{'upload':<10}{ku:>11.2f}{cu:>11.2f}{au:>9.2f}{ku / cu:>9.2f}x")
print(f"{'download':<10}{kd:>11.2f}{cd:>11.2f}{ad:>9.2f}{kd / cd:>9.2f}x")
PY
