#!/usr/bin/env bash
# The soak through a faulty network: starts a fresh loopback S3 gateway, runs bench/soak.cpp
# (2,000 transfers by default through its faulty proxy), then asks the gateway, through
# boto3, for multipart uploads left unaborted. Prints the figures; fails when a transfer ends
# without a final status or a message, a completed destination differs from its source, a
# "*.kel-part" file stays behind, or a multipart upload stays unless every try of its abort met
# one of the proxy's faults (those are counted apart).
#
#   bench/soak.sh [transfers (2000)] [workers (4)] [seed (13)]
#
# Builds a Release tree in $KEL_SOAK_BUILD_DIR (default build-soak), or uses the soak binary
# named by $KEL_SOAK_BIN. Needs root for the gateway, as its start script does.
set -euo pipefail
cd "$(dirname "$0")/.."
transfers=${1:-2000}
workers=${2:-4}
seed=${3:-13}
# shellcheck source=bench/gateway.sh
. bench/gateway.sh
if [ -z "${KEL_SOAK_BIN:-}" ]; then
  build=${KEL_SOAK_BUILD_DIR:-build-soak}
  bench_release_build "$build" soak
  KEL_SOAK_BIN=$build/bench/soak
fi

work=$(mktemp -d /tmp/kel-soak.XXXXXX)
cleanup() {
  bench_gateway_down
  rm -rf "$work"
}
trap cleanup EXIT
# A gateway of its own, whatever BENCH_GATEWAY_ENV says: uploads left over from other runs
# would count as unaborted.
unset BENCH_GATEWAY_ENV
RGW_MEM_MB=${RGW_MEM_MB:-3072} bench_gateway_up "$work" soak

status=0
"$KEL_SOAK_BIN" "$work/files" soak "$transfers" "$workers" "$seed" | tee "$work/figures" || status=$?
FIGURES="$work/figures" python3 - <<'PY' || status=1
import os, boto3
s3 = boto3.client("s3", endpoint_url=os.environ["S3_ENDPOINT"],
                  region_name=os.environ["AWS_DEFAULT_REGION"])
# kel tries an abort again after a 500, a 503 or a dropped connection: only an upload whose
# every abort try the proxy answered with such an error or dropped may stay, as it would on a
# real network; it is counted apart, and any other upload left is a failure.
kept = set()
with open(os.environ["FIGURES"]) as f:
    for line in f:
        if line.startswith("abort_kept "):
            kept.add(line.split(" ", 1)[1].strip())
uploads = s3.list_multipart_uploads(Bucket="soak").get("Uploads", [])
unexplained = [u for u in uploads if u["UploadId"] not in kept]
print(f"multipart_uploads_left {len(uploads)}")
print(f"multipart_uploads_left_by_a_kept_abort {len(uploads) - len(unexplained)}")
print(f"unaborted_multipart_uploads {len(unexplained)}")
for u in unexplained[:10]:
    print(f"unaborted {u['Key']} {u['UploadId']}")
raise SystemExit(1 if unexplained else 0)
PY
exit "$status"
