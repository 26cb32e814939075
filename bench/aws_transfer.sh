#!/usr/bin/env bash
# Moves SIZE_MB (default 1024) MiB up to a throw-away loopback S3 gateway and back down with
# three clients, and prints the wall time, CPU seconds and peak memory of each:
#   kel   - bench/aws_transfer.cpp on kel's S3 client: multipart upload in 10 MiB parts,
#           one part in flight; the download streamed to a file
#   cli   - the AWS CLI, `aws s3 cp` with --endpoint-url
#   curl  - one PUT with --aws-sigv4 and one GET: the single-stream limit
#   curl-parts - for reference, the file as 10 MiB pieces PUT one after another over one
#           connection with their payload hash signed, as kel does over plain http: what
#           this gateway allows for one part in flight
# Targets: kel's upload wall time <= 1.3x curl's, download <= 1.2x curl's, CPU <= 1/4 of the
# CLI's, peak memory < 64 MiB.
#
# Usage: bench/aws_transfer.sh [BUILD_DIR]   (a Release build is made there; default
#        build-bench). Env: SIZE_MB, RGW_MEM_MB (default 4096), WORK_DIR (default /tmp),
#        BENCH_BIN (a ready aws_transfer_bench; then nothing is built), ROUNDS (default 2;
#        the best wall and CPU time of the rounds, and the highest peak memory, count).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-bench}
SIZE_MB=${SIZE_MB:-1024}
# shellcheck source=bench/gateway.sh
. "$ROOT/bench/gateway.sh"
WORK=$(mktemp -d "${WORK_DIR:-/tmp}/kel-aws-bench.XXXXXX")

BENCH=${BENCH_BIN:-$BUILD/bench/aws_transfer_bench}
if [ -z "${BENCH_BIN:-}" ]; then
  bench_release_build "$BUILD" aws_transfer_bench
fi

cleanup() {
  bench_gateway_down
  rm -rf "$WORK"
}
trap cleanup EXIT
bench_gateway_up "$WORK" bench

echo "writing $SIZE_MB MiB of random data" >&2
head -c "$((SIZE_MB * 1024 * 1024))" /dev/urandom >"$WORK/source"

RESULTS=$WORK/results
: >"$RESULTS"
# timed <tool> <direction> <command...>: one row of wall s, CPU s and peak RSS KiB.
timed() {
  local tool=$1 dir=$2
  shift 2
  /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "$@" >/dev/null
  read -r wall user sys rss <"$WORK/time"
  echo "$tool $dir $wall $user $sys $rss" >>"$RESULTS"
}
check() {
  cmp -s "$WORK/source" "$WORK/back" || { echo "$1: downloaded bytes differ" >&2; exit 1; }
  rm -f "$WORK/back"
}
SIG=(--aws-sigv4 "aws:amz:$AWS_DEFAULT_REGION:s3" --user "$AWS_ACCESS_KEY_ID:$AWS_SECRET_ACCESS_KEY"
     -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" -sSf)

mkdir "$WORK/parts"
split -b 10M -d -a 4 "$WORK/source" "$WORK/parts/p"
PIECES=()
for f in "$WORK/parts"/p*; do
  hash=$(sha256sum "$f" | cut -d' ' -f1)
  PIECES+=(--next --aws-sigv4 "aws:amz:$AWS_DEFAULT_REGION:s3"
           --user "$AWS_ACCESS_KEY_ID:$AWS_SECRET_ACCESS_KEY" -sSf
           -H "x-amz-content-sha256: $hash" -T "$f" "$S3_ENDPOINT/bench/piece-${f##*/}")
done

# Every client runs ROUNDS times; the best round counts, which keeps the noise of a busy
# machine and of a fresh gateway out of the comparison.
for round in $(seq "${ROUNDS:-2}"); do
  echo "round $round" >&2
  timed kel up "$BENCH" up "$WORK/source" bench kel-object
  timed kel down "$BENCH" down bench kel-object "$WORK/back"
  check kel
  aws --endpoint-url "$S3_ENDPOINT" s3 rm s3://bench/kel-object >/dev/null

  timed cli up aws --endpoint-url "$S3_ENDPOINT" --only-show-errors s3 cp "$WORK/source" s3://bench/cli-object
  timed cli down aws --endpoint-url "$S3_ENDPOINT" --only-show-errors s3 cp s3://bench/cli-object "$WORK/back"
  check cli
  aws --endpoint-url "$S3_ENDPOINT" s3 rm s3://bench/cli-object >/dev/null

  timed curl up curl "${SIG[@]}" -T "$WORK/source" "$S3_ENDPOINT/bench/curl-object"
  timed curl down curl "${SIG[@]}" -o "$WORK/back" "$S3_ENDPOINT/bench/curl-object"
  check curl
  curl "${SIG[@]}" -X DELETE "$S3_ENDPOINT/bench/curl-object" >/dev/null

  timed curl-parts up curl "${PIECES[@]:1}"
  for f in "$WORK/parts"/p*; do
    curl "${SIG[@]}" -X DELETE "$S3_ENDPOINT/bench/piece-${f##*/}" >/dev/null
  done
done

python3 - "$RESULTS" "$SIZE_MB" <<'PY'
import sys
rows = {}
for line in open(sys.argv[1]):
    tool, direction, wall, user, system, rss = line.split()
    run = (float(wall), float(user) + float(system), int(rss) / 1024)
    best = rows.get((tool, direction))
    rows[tool, direction] = run if best is None else (
        min(best[0], run[0]), min(best[1], run[1]), max(best[2], run[2]))
size = int(sys.argv[2])
print(f"{'client':10} {'dir':5} {'wall s':>8} {'MiB/s':>8} {'CPU s':>7} {'peak RSS MiB':>13}")
for (tool, direction), (wall, cpu, rss) in rows.items():
    if tool == "curl-parts":
        print(f"{tool:10} {direction:5} {wall:8.2f} {size / wall:8.0f} {'-':>7} {'-':>13}")
        continue
    print(f"{tool:10} {direction:5} {wall:8.2f} {size / wall:8.0f} {cpu:7.2f} {rss:13.1f}")
def ratio(a, b): return a / b if b else float("inf")
for d, limit in (("up", 1.3), ("down", 1.2)):
    r = ratio(rows["kel", d][0], rows["curl", d][0])
    print(f"kel {d} wall / curl: {r:.2f} (target <= {limit})")
    if d == "up":
        p = ratio(rows["kel", d][0], rows["curl-parts", d][0])
        print(f"kel up wall / curl-parts: {p:.2f}")
    c = ratio(rows["kel", d][1], rows["cli", d][1])
    print(f"kel {d} CPU / CLI: {c:.2f} (target <= 0.25)")
print(f"kel peak RSS: {max(rows['kel', d][2] for d in ('up', 'down')):.1f} MiB (target < 64)")
PY
