#!/usr/bin/env bash
# Moves 1 GiB up to and down from a fresh loopback S3 gateway with kel's S3Manager
# (upload_file / download_file), the AWS CLI and curl (one PUT, one GET, SigV4), and prints
# the wall time, CPU seconds and peak resident memory of each.
#
#   bench/s3manager_transfer.sh [size-in-MiB]      (default 1024)
#
# Builds a Release tree in $KEL_BENCH_BUILD_DIR (default build-s3m/release). Needs root for
# the gateway, as its start script does.
set -euo pipefail
cd "$(dirname "$0")/.."
GATEWAY_SCRIPTS=${KEL_S3_SERVER_DIR:-$(pwd)/../shared/s3-server}
size_mib=${1:-1024}
build=${KEL_BENCH_BUILD_DIR:-build-s3m/release}
[ -x /usr/bin/time ] || bash scripts/install-deps.sh

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_TESTS=OFF -DKEL_BENCH=ON \
  >/dev/null
ninja -C "$build" s3manager_transfer_bench >/dev/null
bench_bin=$build/bench/s3manager_transfer_bench

work=$(mktemp -d /tmp/kel-s3m-bench.XXXXXX)
gateway=$work/gateway
cleanup() {
  bash "$GATEWAY_SCRIPTS"/stop -d "$gateway" -r >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# A port p with p..p+30 free on loopback (the gateway's cluster binds them all).
port=$(python3 - <<'PY'
import random, socket
for _ in range(200):
    p = random.randrange(20000, 60000)
    try:
        socks = []
        for q in range(p, p + 31):
            s = socket.socket(); s.bind(("127.0.0.1", q)); socks.append(s)
        print(p); break
    except OSError:
        pass
    finally:
        for s in socks: s.close()
PY
)
RGW_MEM_MB=4096 bash "$GATEWAY_SCRIPTS"/start -p "$port" -d "$gateway" bench >/dev/null
set -a
# shellcheck disable=SC1091
. "$gateway/env"
set +a
export AWS_EC2_METADATA_DISABLED=true AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null
unset AWS_PROFILE AWS_SESSION_TOKEN AWS_ENDPOINT_URL AWS_ENDPOINT_URL_S3 || true

src=$work/source.bin
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$src"
cat "$src" >/dev/null  # every tool reads it from the page cache

sigv4="aws:amz:$AWS_DEFAULT_REGION:s3"
# The gateway wants the payload hash header; curl signs whatever value it is given.
curl_auth=(--user "$AWS_ACCESS_KEY_ID:$AWS_SECRET_ACCESS_KEY" --aws-sigv4 "$sigv4"
  -H "x-amz-content-sha256: UNSIGNED-PAYLOAD")

results=$work/results
: >"$results"
# measure <label> <command...>: one run under /usr/bin/time -v.
measure() {
  local label=$1
  shift
  if ! /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt"; then
    echo "$label failed:" >&2
    cat "$work/err.txt" >&2
    exit 1
  fi
  python3 - "$label" "$work/time.txt" >>"$results" <<'PY'
import sys
label, path = sys.argv[1], sys.argv[2]
v = {}
for line in open(path):
    k, _, rest = line.strip().rpartition(": ")
    v[k] = rest
wall = v["Elapsed (wall clock) time (h:mm:ss or m:ss)"].split(":")
secs = sum(float(x) * 60 ** i for i, x in enumerate(reversed(wall)))
cpu = float(v["User time (seconds)"]) + float(v["System time (seconds)"])
rss = int(v["Maximum resident set size (kbytes)"]) / 1024
print(f"{label}\t{secs:.2f}\t{cpu:.2f}\t{rss:.1f}")
PY
}
# same <file>: the download must be byte for byte the source.
same() {
  cmp -s "$src" "$1" || { echo "$1 differs from the source" >&2; exit 1; }
  rm -f "$1"
}
remove() { curl -sS --fail -X DELETE "${curl_auth[@]}" "$S3_ENDPOINT/bench/$1" >/dev/null; }

measure "kel upload" "$bench_bin" up "$src" bench kel.bin
measure "kel download" "$bench_bin" down bench kel.bin "$work/kel.out"
same "$work/kel.out"
remove kel.bin

measure "aws cli upload" aws s3 cp --only-show-errors --endpoint-url "$S3_ENDPOINT" "$src" \
  s3://bench/cli.bin
measure "aws cli download" aws s3 cp --only-show-errors --endpoint-url "$S3_ENDPOINT" \
  s3://bench/cli.bin "$work/cli.out"
same "$work/cli.out"
remove cli.bin

measure "curl upload" curl -sS --fail "${curl_auth[@]}" -T "$src" "$S3_ENDPOINT/bench/curl.bin"
measure "curl download" curl -sS --fail "${curl_auth[@]}" -o "$work/curl.out" \
  "$S3_ENDPOINT/bench/curl.bin"
same "$work/curl.out"
remove curl.bin

echo "$size_mib MiB through a loopback gateway (RGW_MEM_MB=4096)"
python3 - "$results" <<'PY'
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1])]
by = {r[0]: r for r in rows}
print(f"{'run':<18}{'wall s':>9}{'CPU s':>9}{'peak RSS MiB':>15}")
for r in rows:
    print(f"{r[0]:<18}{float(r[1]):>9.2f}{float(r[2]):>9.2f}{float(r[3]):>15.1f}")
for way in ("upload", "download"):
    k, c, a = by[f"kel {way}"], by[f"curl {way}"], by[f"aws cli {way}"]
    print(f"kel {way}: wall {float(k[1]) / float(c[1]):.2f}x curl, "
          f"CPU {float(k[2]) / float(a[2]):.2f}x the CLI, peak {float(k[3]):.1f} MiB")
PY
