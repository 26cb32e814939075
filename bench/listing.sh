#!/usr/bin/env bash
# One bucket folder of 100,000 keys (100 pages of ListObjectsV2 with delimiter "/") on a
# throw-away loopback gateway, listed two ways:
#   kel  - bench/listing_bench: start_s3_listing until poll_s3_listing has put every row in
#          the panel; also the heap the rows hold (mallinfo2), per row
#   curl - a loop that only fetches the same 100 pages, one curl per page, following
#          NextContinuationToken
# Prints the fill time, the median of RUNS runs of each, their ratio and the memory per row.
# Targets: kel <= 0.75x the curl loop (its kept-alive connection must not stall on delayed
# ACKs); rows <= 300 bytes each beyond the key text.
#
# Usage: bench/listing.sh   Env: BUILD_DIR (default build-nav), KEYS (default 100000),
#        RUNS (default 5), RGW_MEM_MB (default 4096), WORK_DIR (default /tmp),
#        BENCH_PREBUILT (set: BUILD_DIR is built already), BENCH_GATEWAY_ENV (a gateway that
#        is up, see bench/gateway.sh), BENCH_RESULTS (a file to which the figures are added
#        as "name value" lines, for bench/compare.sh).
# Needs root for the gateway, as its start script does.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath -m "${BUILD_DIR:-$ROOT/build-nav}")
KEYS=${KEYS:-100000}
RUNS=${RUNS:-5}
PREFIX=data/
BUCKET=bench-listing
# shellcheck source=bench/gateway.sh
. "$ROOT/bench/gateway.sh"

[ -n "${BENCH_PREBUILT:-}" ] || bench_release_build "$BUILD" listing_bench
BENCH=$BUILD/bench/listing_bench

WORK=$(mktemp -d "${WORK_DIR:-/tmp}/kel-listing-bench.XXXXXX")
cleanup() {
  bench_gateway_down
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
bench_gateway_up "$WORK" "$BUCKET"

echo "filling $BUCKET/$PREFIX with $KEYS keys" >&2
FILL_S=$(python3 "$ROOT/bench/fill_bucket.py" "$BUCKET" --prefix "$PREFIX" --count "$KEYS")

# kel's configuration: the profile's keys from the environment, the bucket on the gateway.
ROAMING=$WORK/roaming
HOME_DIR=$WORK/home
bench_kel_config "$HOME_DIR" "$ROAMING" "$BUCKET"
CURLRC=$WORK/curlrc
bench_curlrc "$CURLRC" e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855

# Percent-encoding with upper-case digits, done here: curl 7.88 signs the query as written and
# would turn its own --data-urlencode output into lower-case digits, which the gateway's
# canonical form does not match.
urlencode() {
  local s=$1 out="" c i
  local LC_ALL=C
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    case $c in
      [A-Za-z0-9._~-]) out+=$c ;;
      *) printf -v c '%%%02X' "'$c"; out+=$c ;;
    esac
  done
  REPLY=$out
}
xml_unescape() {
  local s=$1
  s=${s//&lt;/<}; s=${s//&gt;/>}; s=${s//&quot;/\"}; s=${s//&apos;/\'}; s=${s//&amp;/&}
  REPLY=$s
}

# One pass over every page; prints the number of pages. The query parameters are in sorted
# order, as curl 7.88 signs them unsorted.
PAGE=$WORK/page.xml
TOKEN_RE='<NextContinuationToken>([^<]*)</NextContinuationToken>'
curl_pass() {
  local token="" pages=0 query head body
  local LC_ALL=C
  urlencode "$PREFIX"
  local prefix_q=$REPLY
  while :; do
    query="delimiter=%2F&list-type=2&prefix=$prefix_q"
    if [ -n "$token" ]; then
      urlencode "$token"
      query="continuation-token=$REPLY&$query"
    fi
    curl -K "$CURLRC" -sSf -o "$PAGE" "$S3_ENDPOINT/$BUCKET?$query"
    pages=$((pages + 1))
    # The flag leads the answer. Bash matches bytes (C locale) and runs no program but curl:
    # on a busy machine a process start alone costs several ms, 1 s over the 100 pages.
    head=""
    read -r -N 1024 head <"$PAGE" || true
    [[ $head == *"<IsTruncated>"* ]] || head=$(<"$PAGE")
    [[ $head == *"<IsTruncated>true</IsTruncated>"* ]] || break
    body=$(<"$PAGE")
    [[ $body =~ $TOKEN_RE ]] || { echo "a truncated page without a token" >&2; return 1; }
    xml_unescape "${BASH_REMATCH[1]}"
    token=$REPLY
  done
  echo "$pages"
}

RESULTS=$WORK/results
: >"$RESULTS"
echo "warming the gateway with one untimed pass" >&2
pages=$(curl_pass)
echo "pages $pages" >>"$RESULTS"

echo "kel: $RUNS listings" >&2
"$BENCH" "$ROAMING" "$HOME_DIR" default "$BUCKET" "$PREFIX" "$RUNS" "$((KEYS + 1))" |
  sed 's/^run /kel /' >>"$RESULTS"

echo "curl: $RUNS passes" >&2
for _ in $(seq "$RUNS"); do
  start=$EPOCHREALTIME
  pages=$(curl_pass)
  end=$EPOCHREALTIME
  [ "$pages" = "$(awk '/^pages/ {print $2}' "$RESULTS")" ] || { echo "page count changed" >&2; exit 1; }
  echo "curl $(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}')" >>"$RESULTS"
done
LOAD=$(uptime)

python3 - "$RESULTS" "$KEYS" "$FILL_S" "$LOAD" "${BENCH_RESULTS:-}" <<'PY'
import statistics, sys
runs = {"kel": [], "curl": []}
info = {}
for line in open(sys.argv[1]):
    kind, *rest = line.split()
    if kind in runs:
        runs[kind].append(float(rest[0]))
    elif kind == "key":
        info[rest[0]] = float(rest[1])
    elif kind == "pages":
        info["pages"] = int(rest[0])
keys, fill, load = int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
print(f"keys {keys} in one folder, {info['pages']} pages; fill {fill:.1f} s "
      f"({keys / fill:.0f} PUT/s, 64 connections)")
print(f"{'client':6} {'median s':>9} {'min s':>7} {'max s':>7}  runs")
med = {}
for name, xs in runs.items():
    med[name] = statistics.median(xs)
    print(f"{name:6} {med[name]:9.3f} {min(xs):7.3f} {max(xs):7.3f}  "
          + " ".join(f"{x:.3f}" for x in xs))
ratio = med["kel"] / med["curl"]
print(f"kel / curl: {ratio:.2f} (target <= 0.75) {'ok' if ratio <= 0.75 else 'MISSED'}")
rows = info["rows"]
per_row = info["rows_heap_bytes"] / rows
net = per_row - info["avg_key_len"]
print(f"rows in the panel {rows:.0f}; heap they hold (mallinfo2) {info['rows_heap_bytes'] / 2**20:.1f}"
      f" MiB = {per_row:.0f} B/row; sizeof(PanelEntry) {info['row_struct_bytes']:.0f} B")
print(f"average key {info['avg_key_len']:.1f} B, row name {info['avg_name_len']:.1f} B; "
      f"beyond the key text {net:.0f} B/row (target <= 300) {'ok' if net <= 300 else 'MISSED'}")
print(f"for reference, over the {len(runs['kel'])} listings: heap growth "
      f"{info['heap_growth_bytes'] / rows:.0f} B/row, RSS growth {info['rss_growth_bytes'] / rows:.0f} B/row")
print(f"load: {load.strip()}")
if len(sys.argv) > 5 and sys.argv[5]:
    with open(sys.argv[5], "a") as out:
        out.write(f"listing_kel {med['kel']:.4f}\nlisting_curl {med['curl']:.4f}\n"
                  f"listing_pages {info['pages']}\nlisting_row_bytes {net:.1f}\n")
PY
