#!/usr/bin/env bash
# The soak through a faulty network: starts a fresh loopback S3 gateway, runs bench/soak.cpp
# (2,000 transfers by default through its faulty proxy), then asks the gateway, through
# boto3, for multipart uploads left unaborted. Prints the figures; fails when a transfer ends
# without a final status or a message, a completed destination differs from its source, a
# "*.kel-part" file or an unaborted upload stays behind.
#
#   bench/soak.sh [transfers (2000)] [workers (4)] [seed (13)]
#
# Builds a Release tree in $KEL_SOAK_BUILD_DIR (default build-soak), or uses the soak binary
# named by $KEL_SOAK_BIN. Needs root for the gateway, as its start script does.
set -euo pipefail
cd "$(dirname "$0")/.."
GATEWAY_SCRIPTS=${KEL_S3_SERVER_DIR:-$(pwd)/../shared/s3-server}
transfers=${1:-2000}
workers=${2:-4}
seed=${3:-13}
if [ -z "${KEL_SOAK_BIN:-}" ]; then
  build=${KEL_SOAK_BUILD_DIR:-build-soak}
  launcher=()
  if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
  cmake -S . -B "$build" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release -DKEL_TESTS=OFF -DKEL_FUZZ=OFF \
    -DKEL_BENCH=ON >/dev/null
  cmake --build "$build" --target soak >/dev/null
  KEL_SOAK_BIN=$build/bench/soak
fi

work=$(mktemp -d /tmp/kel-soak.XXXXXX)
gateway=$work/gateway
cleanup() {
  bash "$GATEWAY_SCRIPTS"/stop -d "$gateway" -r >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# A port p with p..p+30 free on loopback (the gateway's cluster binds them all).
port=$(python3 -c '
import random, socket
def free(q):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", q)); return True
    except OSError:
        return False
    finally:
        s.close()
for _ in range(200):
    p = random.randrange(30000, 60000)
    if all(free(q) for q in range(p, p + 31)):
        print(p); break
')
RGW_MEM_MB=${RGW_MEM_MB:-3072} bash "$GATEWAY_SCRIPTS"/start -p "$port" -d "$gateway" soak >/dev/null
set -a
# shellcheck disable=SC1091
. "$gateway/env"
set +a
export AWS_EC2_METADATA_DISABLED=true AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null
unset AWS_PROFILE AWS_SESSION_TOKEN AWS_ENDPOINT_URL AWS_ENDPOINT_URL_S3 || true

status=0
"$KEL_SOAK_BIN" "$work/files" soak "$transfers" "$workers" "$seed" | tee "$work/figures" || status=$?
python3 - <<'PY' || status=1
import os, boto3
s3 = boto3.client("s3", endpoint_url=os.environ["S3_ENDPOINT"],
                  region_name=os.environ["AWS_DEFAULT_REGION"])
uploads = s3.list_multipart_uploads(Bucket="soak").get("Uploads", [])
print(f"unaborted_multipart_uploads {len(uploads)}")
for u in uploads[:10]:
    print(f"unaborted {u['Key']} {u['UploadId']}")
raise SystemExit(1 if uploads else 0)
PY
exit "$status"
