#!/usr/bin/env bash
# kel against the tools a user would pick instead, every comparison in one run on one loopback
# gateway, and one table of kel's figures, the peers', their ratios and "ok" / "MISSED" against
# each goal:
#   listing     - 100,000 keys into a panel (bench/listing.sh) against a curl loop of a new
#                 connection per page; goal <= 0.75x; the rows' memory <= 300 B each beyond
#                 the key text
#   download    - 1 GiB to a file, made durable, against curl's GET + an fsync of the file
#                 (bench/s3manager_transfer.sh); goal <= 1.1x in wall and in CPU time
#   upload      - 1 GiB against a loop of 10 MiB UploadParts one after another on one
#                 kept-alive connection (bench/parts_upload.py); goal <= 1.1x in wall time
#   first frame - the real binary in tmux, from its exec to its header on screen
#                 (bench/startup.sh), less the same for a stand-in that prints the header at
#                 once (what watching the screen costs by itself); goal <= 150 ms
#   config      - a config.json of 200,000 bucket records read as the start reads it
#                 (bench/config_bench.cpp); goal <= 1 s
#
# Usage: bench/compare.sh   Env: BUILD_DIR (a Release tree, default build-compare), KEYS
#        (default 100000), SIZE_MIB (default 1024), RUNS (listing runs, default 5), ROUNDS
#        (transfer rounds, default 3), FRAME_RUNS (default 5), CLI (1: the AWS CLI too, for
#        reference; default 0), RGW_MEM_MB (default 4096), WORK_DIR (default /tmp).
# Needs root for the gateway, as its start script does.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath -m "${BUILD_DIR:-$ROOT/build-compare}")
SIZE_MIB=${SIZE_MIB:-1024}
CONFIG_BUCKETS=200000
# shellcheck source=bench/gateway.sh
. "$ROOT/bench/gateway.sh"

bench_release_build "$BUILD" kel listing_bench s3manager_transfer_bench config_bench

WORK=$(mktemp -d "${WORK_DIR:-/tmp}/kel-compare.XXXXXX")
cleanup() {
  bench_gateway_down
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
bench_gateway_up "$WORK" bench-listing bench-startup bench

RESULTS=$WORK/results
: >"$RESULTS"
export BENCH_GATEWAY_ENV=$BENCH_GATEWAY_DIR/env BENCH_PREBUILT=1 BENCH_RESULTS=$RESULTS
export WORK_DIR=$WORK

echo "== listing" >&2
BUILD_DIR=$BUILD bash "$ROOT/bench/listing.sh" >&2
echo "== first frame" >&2
BUILD_DIR=$BUILD OPEN_RUNS=0 bash "$ROOT/bench/startup.sh" >&2
echo "== config.json of $CONFIG_BUCKETS bucket records" >&2
"$BUILD/bench/config_bench" "$WORK/config" "$CONFIG_BUCKETS" | tee -a "$RESULTS" >&2
rm -rf "$WORK/config"
echo "== transfers of $SIZE_MIB MiB" >&2
KEL_BENCH_BUILD_DIR=$BUILD CLI=${CLI:-0} bash "$ROOT/bench/s3manager_transfer.sh" "$SIZE_MIB" >&2
LOAD=$(uptime)

python3 - "$RESULTS" "$SIZE_MIB" "$CONFIG_BUCKETS" "$LOAD" "${KEYS:-100000}" <<'PY'
import sys
v = {}
for line in open(sys.argv[1]):
    name, value = line.split()
    v[name] = float(value)
size, buckets, load, keys = sys.argv[2], int(sys.argv[3]), sys.argv[4].strip(), sys.argv[5]
rows = []
def add(work, kel_key, peer_name, peer_key, goal, digits=2):
    r = v[kel_key] / v[peer_key]
    rows.append((work, f"{v[kel_key]:.{digits}f}", peer_name, f"{v[peer_key]:.{digits}f}",
                 f"{r:.2f}x", f"<= {goal}x", "ok" if r <= goal else "MISSED"))
add(f"list {keys} keys ({v['listing_pages']:.0f} pages), s", "listing_kel",
    "curl, a connection per page", "listing_curl", 0.75, 3)
rows.append(("memory per row beyond the key, B", f"{v['listing_row_bytes']:.0f}", "-", "-", "-",
             "<= 300 B", "ok" if v["listing_row_bytes"] <= 300 else "MISSED"))
add(f"{size} MiB download, wall s", "down_kel_wall", "curl GET + fsync", "down_curl_fsync_wall", 1.1)
add(f"{size} MiB download, CPU s", "down_kel_cpu", "curl GET + fsync", "down_curl_fsync_cpu", 1.1)
add(f"{size} MiB upload, wall s", "up_kel_wall", "10 MiB parts loop, unsigned", "up_parts_wall",
    1.1)
r = v["up_kel_wall"] / v["up_parts_signed_wall"]
rows.append((f"{size} MiB upload, wall s", f"{v['up_kel_wall']:.2f}",
             "10 MiB parts loop, signed", f"{v['up_parts_signed_wall']:.2f}", f"{r:.2f}x",
             "(reference)", "-"))
# Not a goal: the CPU of the upload, each part's MD5 on kel's side against none in the loop.
r = v["up_kel_cpu"] / v["up_parts_cpu"]
rows.append((f"{size} MiB upload, CPU s", f"{v['up_kel_cpu']:.2f}", "10 MiB parts loop, unsigned",
             f"{v['up_parts_cpu']:.2f}", f"{r:.2f}x", "(reference)", "-"))
# What watching the screen costs by itself (tmux drawing the pane, capture-pane polled) is in
# both figures; the goal is kel's own start, what is left after it.
frame = v["first_frame"] - v["first_frame_floor"]
rows.append(("exec to first frame, net of watching, s", f"{frame:.3f}",
             "seen in tmux: kel / a stand-in", f"{v['first_frame']:.3f} / "
             f"{v['first_frame_floor']:.3f}", "-", "<= 0.150 s",
             "ok" if frame <= 0.150 else "MISSED"))
rows.append((f"read config.json of {buckets} buckets, s", f"{v['config']:.3f}", "-", "-", "-",
             "<= 1 s", "ok" if v["config"] <= 1.0 else "MISSED"))
heads = ("work", "kel", "peer", "peer's", "ratio", "goal", "")
widths = [max(len(str(r[i])) for r in rows + [heads]) for i in range(len(heads))]
print("| " + " | ".join(h.ljust(w) for h, w in zip(heads, widths)) + " |")
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for r in rows:
    print("| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |")
print(f"load at the end: {load}")
PY
