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
#        RGW_MEM_MB (default 4096), WORK_DIR (default /tmp). Needs root for the gateway.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
GATEWAY_SCRIPTS=${KEL_S3_SERVER_DIR:-$ROOT/../shared/s3-server}
BUILD=${BUILD_DIR:-$ROOT/build-dircopy}
FILES=${FILES:-1000}
BUCKET=bench-dircopy
export RGW_MEM_MB=${RGW_MEM_MB:-4096}

echo "building dir_copy_bench (Release) in $BUILD" >&2
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_TESTS=OFF -DKEL_BENCH=ON \
  -DKEL_WERROR=OFF -DKEL_SANITIZE=OFF >/dev/null
ninja -C "$BUILD" dir_copy_bench >/dev/null
BENCH=$BUILD/bench/dir_copy_bench

WORK=$(mktemp -d "${WORK_DIR:-/tmp}/kel-dircopy-bench.XXXXXX")
GATEWAY=$WORK/gateway
cleanup() {
  bash "$GATEWAY_SCRIPTS"/stop -d "$GATEWAY" -r >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A port p with p..p+30 free on loopback (the gateway's cluster binds them all).
PORT=$(python3 - <<'PY'
import random, socket
for _ in range(300):
    p = random.randrange(20000, 60000)
    socks = []
    try:
        for q in range(p, p + 31):
            s = socket.socket(); socks.append(s); s.bind(("127.0.0.1", q))
        print(p); break
    except OSError:
        pass
    finally:
        for s in socks: s.close()
PY
)
[ -n "$PORT" ] || { echo "no free ports" >&2; exit 1; }
echo "starting the gateway on 127.0.0.1:$PORT (RGW_MEM_MB=$RGW_MEM_MB)" >&2
bash "$GATEWAY_SCRIPTS"/start -p "$PORT" -d "$GATEWAY" "$BUCKET" >/dev/null
# The keys reach every program through the environment, never through a command line.
set -a
# shellcheck disable=SC1091
. "$GATEWAY/env"
set +a
export AWS_EC2_METADATA_DISABLED=true AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null
unset AWS_PROFILE AWS_SESSION_TOKEN AWS_ENDPOINT_URL AWS_ENDPOINT_URL_S3 || true

# kel's configuration: the profile's keys from the environment, the bucket on the gateway.
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config
mkdir -p "$XDG_CONFIG_HOME/kel" "$HOME/.aws"
printf '[default]\n' >"$HOME/.aws/credentials"
cat >"$XDG_CONFIG_HOME/kel/config.json" <<JSON
{"profiles":[{"name":"default","buckets":[{"name":"$BUCKET","region":"$AWS_DEFAULT_REGION",
 "endpoint_url":"$S3_ENDPOINT","path_style":true}]}]}
JSON

# curl reads the keys from a file only this user can read.
CURLRC=$WORK/curlrc
(
  umask 077
  printf 'user = "%s:%s"\naws-sigv4 = "aws:amz:%s:s3"\n' "$AWS_ACCESS_KEY_ID" \
    "$AWS_SECRET_ACCESS_KEY" "$AWS_DEFAULT_REGION" >"$CURLRC"
  printf 'header = "x-amz-content-sha256: UNSIGNED-PAYLOAD"\n' >>"$CURLRC"
)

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
