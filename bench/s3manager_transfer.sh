#!/usr/bin/env bash
# Moves 1 GiB up to and down from a loopback S3 gateway with kel's S3Manager (upload_file /
# download_file, the transfer queue's path: 10 MiB parts one after another, the download
# written to "name.kel-part", fsynced, renamed), and with the peers, in the same run:
#   curl download + fsync - one GET to a file, then an fsync of that file (`sync FILE`): the
#                 same durability as kel's
#   parts loop  - bench/parts_upload.py: CreateMultipartUpload, the file in 10 MiB UploadParts
#                 one after another on one kept-alive connection, Complete; UNSIGNED-PAYLOAD,
#                 and once more with each part's SHA-256 signed (what kel sent over http
#                 before it sent each part's MD5 instead)
#   curl upload / download, AWS CLI - one PUT and one GET, and `aws s3 cp`, for reference
# Prints the wall time, CPU seconds and peak resident memory of each (the best of ROUNDS).
# Before each download the page cache is emptied (as root) and the source file read back
# into it, so that no run pays for reclaiming the pages another run left behind.
# Targets: kel's download <= 1.1x curl + fsync in wall and CPU time, kel's upload <= 1.1x the
# parts loop in wall time.
#
#   bench/s3manager_transfer.sh [size-in-MiB]      (default 1024)
#
# Env: KEL_BENCH_BUILD_DIR (a Release tree, default build-s3m/release), ROUNDS (default 3),
# CLI (0: leave the AWS CLI out), BENCH_PREBUILT, BENCH_GATEWAY_ENV, BENCH_RESULTS (as in
# bench/listing.sh), WORK_DIR (default /tmp). Needs root for the gateway, as its start script
# does.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-1024}
build=$(realpath -m "${KEL_BENCH_BUILD_DIR:-$ROOT/build-s3m/release}")
rounds=${ROUNDS:-3}
with_cli=${CLI:-1}
bucket=bench
[ -x /usr/bin/time ] || bash "$ROOT/scripts/install-deps.sh"
# shellcheck source=bench/gateway.sh
. "$ROOT/bench/gateway.sh"

[ -n "${BENCH_PREBUILT:-}" ] || bench_release_build "$build" s3manager_transfer_bench
bench_bin=$build/bench/s3manager_transfer_bench

work=$(mktemp -d "${WORK_DIR:-/tmp}/kel-s3m-bench.XXXXXX")
cleanup() {
  bench_gateway_down
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
bench_gateway_up "$work" "$bucket"

src=$work/source.bin
echo "writing $size_mib MiB of random data" >&2
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$src"
cat "$src" >/dev/null  # every tool reads it from the page cache

# The gateway wants the payload hash header; curl signs whatever value it is given.
bench_curlrc "$work/curlrc" UNSIGNED-PAYLOAD
curl_auth=(-K "$work/curlrc")

results=$work/results
: >"$results"
# measure <label> <command...>: one run under /usr/bin/time.
measure() {
  local label=$1
  shift
  if ! /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt"; then
    echo "$label failed:" >&2
    cat "$work/err.txt" "$work/time.txt" >&2
    exit 1
  fi
  local wall user sys rss
  read -r wall user sys rss < <(tail -1 "$work/time.txt")
  printf '%s\t%s\t%s\t%s\n' "$label" "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}')" \
    "$rss" >>"$results"
}
# measure_parts <label> [--signed]: the parts loop, its wall time the loop's own (from
# CreateMultipartUpload to the end of Complete), without the interpreter's start.
measure_parts() {
  local label=$1
  shift
  PARTS_TIME_FILE=$work/parts.txt measure "$label" python3 "$ROOT/bench/parts_upload.py" "$src" \
    "$bucket" parts.bin "$@"
  local loop
  loop=$(<"$work/parts.txt")
  python3 - "$results" "$loop" <<'PY'
import sys
path, loop = sys.argv[1], sys.argv[2]
lines = open(path).read().splitlines()
label, _, cpu, rss = lines[-1].split("\t")
lines[-1] = "\t".join((label, loop, cpu, rss))
open(path, "w").write("\n".join(lines) + "\n")
PY
  remove parts.bin
}
# same <file>: the download must be byte for byte the source.
same() {
  cmp -s "$src" "$1" || { echo "$1 differs from the source" >&2; exit 1; }
  rm -f "$1"
}
remove() { curl -sS --fail -X DELETE "${curl_auth[@]}" "$S3_ENDPOINT/$bucket/$1" >/dev/null; }
# The downloads land in fresh files: the old ones' pages are dropped before each run.
drop_old() {
  rm -f "$work"/*.out
  sync
  if [ -w /proc/sys/vm/drop_caches ]; then
    echo 1 >/proc/sys/vm/drop_caches
    cat "$src" >/dev/null  # the uploads that follow read it from the cache, as the first did
  fi
}

for round in $(seq "$rounds"); do
  echo "round $round of $rounds" >&2
  measure "kel upload" "$bench_bin" up "$src" "$bucket" kel.bin
  drop_old
  measure "kel download" "$bench_bin" down "$bucket" kel.bin "$work/kel.out"
  same "$work/kel.out"

  drop_old
  measure "curl download+fsync" sh -c 'out=$1; shift; curl -sS --fail -o "$out" "$@" && sync "$out"' \
    sh "$work/curl.out" "${curl_auth[@]}" "$S3_ENDPOINT/$bucket/kel.bin"
  same "$work/curl.out"
  remove kel.bin

  measure_parts "parts loop upload"
  measure_parts "parts signed upload" --signed

  measure "curl upload" curl -sS --fail "${curl_auth[@]}" -T "$src" "$S3_ENDPOINT/$bucket/curl.bin"
  drop_old
  measure "curl download" curl -sS --fail "${curl_auth[@]}" -o "$work/curl.out" \
    "$S3_ENDPOINT/$bucket/curl.bin"
  same "$work/curl.out"
  remove curl.bin

  if [ "$with_cli" != 0 ]; then
    measure "aws cli upload" aws s3 cp --only-show-errors --endpoint-url "$S3_ENDPOINT" "$src" \
      "s3://$bucket/cli.bin"
    drop_old
    measure "aws cli download" aws s3 cp --only-show-errors --endpoint-url "$S3_ENDPOINT" \
      "s3://$bucket/cli.bin" "$work/cli.out"
    same "$work/cli.out"
    remove cli.bin
  fi
done

echo "$size_mib MiB through a loopback gateway (RGW_MEM_MB=$RGW_MEM_MB), best of $rounds rounds"
python3 - "$results" "${BENCH_RESULTS:-}" <<'PY'
import sys
best = {}
for line in open(sys.argv[1]):
    label, wall, cpu, rss = line.rstrip("\n").split("\t")
    run = (float(wall), float(cpu), int(rss) / 1024)
    old = best.get(label)
    best[label] = run if old is None else (min(old[0], run[0]), min(old[1], run[1]),
                                           max(old[2], run[2]))
print(f"{'run':<22}{'wall s':>9}{'CPU s':>9}{'peak RSS MiB':>15}")
for label, (wall, cpu, rss) in best.items():
    print(f"{label:<22}{wall:>9.2f}{cpu:>9.2f}{rss:>15.1f}")
ku, kd = best["kel upload"], best["kel download"]
pu, cd = best["parts loop upload"], best["curl download+fsync"]
ps = best["parts signed upload"]
verdict = lambda r, goal: "ok" if r <= goal else "MISSED"
r = kd[0] / cd[0]; c = kd[1] / cd[1]
print(f"kel download: wall {r:.2f}x curl + fsync ({verdict(r, 1.1)}), CPU {c:.2f}x ({verdict(c, 1.1)})")
r = ku[0] / pu[0]
print(f"kel upload: wall {r:.2f}x the parts loop ({verdict(r, 1.1)}), "
      f"{ku[0] / ps[0]:.2f}x the parts loop with signed payloads")
if len(sys.argv) > 2 and sys.argv[2]:
    with open(sys.argv[2], "a") as out:
        for key, (wall, cpu, _) in (("up_kel", ku), ("up_parts", pu), ("up_parts_signed", ps),
                                    ("down_kel", kd), ("down_curl_fsync", cd)):
            out.write(f"{key}_wall {wall:.3f}\n{key}_cpu {cpu:.3f}\n")
PY
