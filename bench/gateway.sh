# The loopback gateway that every bench script runs against, sourced (never run) by them:
#
#   . "$ROOT/bench/gateway.sh"
#   bench_gateway_up WORK_DIR BUCKET...   # a gateway with these buckets, its keys exported
#   bench_gateway_down                    # in the script's EXIT trap
#
# When BENCH_GATEWAY_ENV names the env file of a gateway that is already up (bench/compare.sh
# starts one for all of its comparisons), that one is used: the buckets are made on it if
# missing, and bench_gateway_down leaves it running. Otherwise a fresh gateway is started on
# free ports, with an STS port beside it, and stopped by bench_gateway_down.
# The keys reach the programs through the environment, never through a command line.
# bench_kel_config and bench_curlrc write what kel and curl need to reach a bucket on it.
# Env: KEL_S3_SERVER_DIR (the gateway's scripts), RGW_MEM_MB (default 4096).

BENCH_ROOT=${BENCH_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
GATEWAY_SCRIPTS=${KEL_S3_SERVER_DIR:-$BENCH_ROOT/../shared/s3-server}
BENCH_GATEWAY_DIR=
BENCH_GATEWAY_OWNED=0

# Prints "PORT STS_PORT": PORT..PORT+30 free on loopback (the gateway's cluster binds them
# all) and PORT+31 free for STS. The block lies outside the kernel's range of ports for outgoing
# connections (/proc/sys/net/ipv4/ip_local_port_range), where any client could take a port
# between this check and the gateway's bind, and after a run of many connections TIME_WAIT
# holds most of them. Blocks sit on the tests' grid, and one a test harness has claimed is
# passed over. Says why on stderr and fails when no block is free.
bench_free_ports() {
  python3 - <<'PY'
import random, socket, sys
SIZE = 32
try:
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        lo, hi = (int(v) for v in f.read().split()[:2])
except (OSError, ValueError):
    lo, hi = 32768, 60999
# Below the range when it leaves room there, else above it, as the tests pick.
if lo - 20000 >= 64 * SIZE:
    first, end = 20000, lo
elif 65500 - (hi + 1) >= 64 * SIZE:
    first, end = hi + 1, 65500
else:
    first, end = 20000, 65500
def binds(port, addr):
    s = socket.socket()
    try:
        s.bind((addr, port))
        return True
    except OSError:
        return False
    finally:
        s.close()
def claimed(port):
    s = socket.socket(socket.AF_UNIX)
    try:
        s.bind("\0kel-s3-test-ports-%d" % port)
        return False
    except OSError:
        return True
    finally:
        s.close()
# Every block once, in random order, so that two benches started together seldom meet.
blocks = [first + i * SIZE for i in range((end - first) // SIZE)]
random.shuffle(blocks)
for p in blocks:
    if claimed(p):
        continue
    if all(binds(q, "127.0.0.1") and binds(q, "0.0.0.0") for q in range(p, p + SIZE)):
        print(p, p + SIZE - 1)
        sys.exit(0)
print("no free block of %d loopback ports in %d..%d (outside the ephemeral range %d..%d)"
      % (SIZE, first, end - 1, lo, hi), file=sys.stderr)
sys.exit(1)
PY
}

bench_export_gateway_env() {
  set -a
  # shellcheck disable=SC1090
  . "$1"
  set +a
  export AWS_EC2_METADATA_DISABLED=true AWS_CONFIG_FILE=/dev/null
  export AWS_SHARED_CREDENTIALS_FILE=/dev/null
  # The gateway refuses flexible-checksum trailers; the CLI sends them unless told not to.
  export AWS_REQUEST_CHECKSUM_CALCULATION=when_required
  export AWS_RESPONSE_CHECKSUM_VALIDATION=when_required
  unset AWS_PROFILE AWS_SESSION_TOKEN AWS_ENDPOINT_URL AWS_ENDPOINT_URL_S3 || true
}

bench_gateway_up() {
  local work=$1
  shift
  export RGW_MEM_MB=${RGW_MEM_MB:-4096}
  if [ -n "${BENCH_GATEWAY_ENV:-}" ]; then
    bench_export_gateway_env "$BENCH_GATEWAY_ENV"
    local bucket
    for bucket in "$@"; do
      python3 - "$bucket" <<'PY'
import os, sys, boto3
s3 = boto3.client("s3", endpoint_url=os.environ["S3_ENDPOINT"])
try:
    s3.create_bucket(Bucket=sys.argv[1])
except (s3.exceptions.BucketAlreadyOwnedByYou, s3.exceptions.BucketAlreadyExists):
    pass
PY
    done
    return 0
  fi
  local ports port sts_port
  # Not through `read < <(...)`: under `set -e` a read that meets no line ends the script
  # before anything is said.
  ports=$(bench_free_ports) || { echo "cannot start the gateway: no free ports" >&2; return 1; }
  read -r port sts_port <<<"$ports"
  BENCH_GATEWAY_DIR=$work/gateway
  BENCH_GATEWAY_OWNED=1
  echo "starting the gateway on 127.0.0.1:$port (RGW_MEM_MB=$RGW_MEM_MB)" >&2
  bash "$GATEWAY_SCRIPTS"/start -p "$port" -s "$sts_port" -d "$BENCH_GATEWAY_DIR" "$@" >/dev/null
  bench_export_gateway_env "$BENCH_GATEWAY_DIR/env"
}

bench_gateway_down() {
  if [ "$BENCH_GATEWAY_OWNED" = 1 ]; then
    bash "$GATEWAY_SCRIPTS"/stop -d "$BENCH_GATEWAY_DIR" -r >/dev/null 2>&1 || true
    BENCH_GATEWAY_OWNED=0
  fi
}

# bench_kel_config HOME_DIR CONFIG_DIR BUCKET: kel's configuration for BUCKET on the gateway.
# The profile "default" has no keys of its own in HOME_DIR/.aws/credentials: kel takes them
# from the environment. CONFIG_DIR is the folder kel reads as XDG_CONFIG_HOME (or the roaming
# folder); its kel/config.json names the bucket, path-style, on the gateway.
bench_kel_config() {
  local home=$1 config=$2 bucket=$3
  mkdir -p "$config/kel" "$home/.aws"
  printf '[default]\n' >"$home/.aws/credentials"
  cat >"$config/kel/config.json" <<EOF
{"profiles":[{"name":"default","buckets":[{"name":"$bucket","region":"$AWS_DEFAULT_REGION",
 "endpoint_url":"$S3_ENDPOINT","path_style":true}]}]}
EOF
}

# bench_curlrc FILE PAYLOAD_HASH: a curl config (curl -K FILE) that signs every request with
# the gateway's keys and sends PAYLOAD_HASH as x-amz-content-sha256, which the gateway wants.
# The keys stay in a file only this user can read, off curl's command line.
bench_curlrc() {
  (
    umask 077
    printf 'user = "%s:%s"\naws-sigv4 = "aws:amz:%s:s3"\n' "$AWS_ACCESS_KEY_ID" \
      "$AWS_SECRET_ACCESS_KEY" "$AWS_DEFAULT_REGION" >"$1"
    printf 'header = "x-amz-content-sha256: %s"\n' "$2" >>"$1"
  )
}

# bench_release_build BUILD_DIR TARGET...: a Release tree without tests or fuzz targets, the
# targets built (through ccache when there is one).
bench_release_build() {
  local build=$1
  shift
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  echo "building $* (Release) in $build" >&2
  cmake -S "$BENCH_ROOT" -B "$build" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DKEL_TESTS=OFF -DKEL_FUZZ=OFF -DKEL_WERROR=OFF -DKEL_SANITIZE=OFF -DKEL_BENCH=ON >/dev/null
  # cmake --build honours CMAKE_BUILD_PARALLEL_LEVEL, which a shared machine sets.
  cmake --build "$build" --target "$@" >/dev/null
}
