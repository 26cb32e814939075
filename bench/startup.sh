#!/usr/bin/env bash
# The real kel binary in a tmux terminal (200x60), timed from the outside:
#   first frame - from the exec of kel (its start script notes the instant just before) to
#                 the header "Vorkan v2026-01-08" on screen, the program's own pause before
#                 its first frame included; median of FRAME_RUNS. Beside it, the same from
#                 the tmux session's start (tmux's own start in it), and both for a stand-in
#                 that prints the header at once: what the way of watching costs by itself
#   open bucket - from Enter on a bucket of 100,000 keys at its top to the first key in name
#                 order on screen, the way a user gets there (S3 Storage, the profile, the
#                 bucket row); median of OPEN_RUNS
# Runs in a throw-away HOME with its own configuration, against a throw-away loopback gateway;
# the gateway's keys reach kel through a 0600 environment file, never a command line.
#
# Usage: bench/startup.sh   Env: BUILD_DIR (default build-nav), KEYS (default 100000),
#        FRAME_RUNS (default 5), OPEN_RUNS (default 3), RGW_MEM_MB (default 4096),
#        WORK_DIR (default /tmp), BENCH_PREBUILT, BENCH_GATEWAY_ENV, BENCH_RESULTS (as in
#        bench/listing.sh). OPEN_RUNS=0 times the first frame alone (no bucket is filled).
#        Needs root for the gateway, as its start script does.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath -m "${BUILD_DIR:-$ROOT/build-nav}")
KEYS=${KEYS:-100000}
FRAME_RUNS=${FRAME_RUNS:-5}
OPEN_RUNS=${OPEN_RUNS:-3}
BUCKET=bench-startup
HEADER="Vorkan v2026-01-08"
FIRST_KEY=object-000000.bin  # what bench/fill_bucket.py names first
# shellcheck source=bench/gateway.sh
. "$ROOT/bench/gateway.sh"

[ -n "${BENCH_PREBUILT:-}" ] || bench_release_build "$BUILD" kel
KEL=$BUILD/application/kel

WORK=$(mktemp -d "${WORK_DIR:-/tmp}/kel-startup-bench.XXXXXX")
SOCKETS=()
cleanup() {
  for s in "${SOCKETS[@]}"; do tmux -L "$s" -f /dev/null kill-server >/dev/null 2>&1 || true; done
  bench_gateway_down
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
bench_gateway_up "$WORK" "$BUCKET"

FILL_S=0
if [ "$OPEN_RUNS" -gt 0 ]; then
  echo "filling $BUCKET with $KEYS keys at its top" >&2
  FILL_S=$(python3 "$ROOT/bench/fill_bucket.py" "$BUCKET" --count "$KEYS")
fi

# The throw-away home: one profile without keys of its own, one bucket on the gateway.
HOME_DIR=$WORK/home
bench_kel_config "$HOME_DIR" "$HOME_DIR/.config" "$BUCKET"
mkdir -p "$WORK/cwd"
(
  umask 077
  {
    printf 'export HOME=%q XDG_CONFIG_HOME=%q\n' "$HOME_DIR" "$HOME_DIR/.config"
    printf 'export AWS_ACCESS_KEY_ID=%q AWS_SECRET_ACCESS_KEY=%q\n' "$AWS_ACCESS_KEY_ID" \
      "$AWS_SECRET_ACCESS_KEY"
    printf 'export AWS_CONFIG_FILE=/dev/null AWS_EC2_METADATA_DISABLED=true\n'
    printf 'unset AWS_PROFILE AWS_SESSION_TOKEN AWS_ENDPOINT_URL AWS_ENDPOINT_URL_S3 AWS_SHARED_CREDENTIALS_FILE\n'
    printf 'export TERM=xterm-256color TZ=UTC\n'
  } >"$WORK/env.sh"
  # bash for $EPOCHREALTIME: the instant is written just before the exec
  printf '#!/bin/bash\n. %q\ncd %q\necho "$EPOCHREALTIME" >%q\nexec %q\n' \
    "$WORK/env.sh" "$WORK/cwd" "$WORK/exec-at" "$KEL" >"$WORK/run.sh"
  printf '#!/bin/bash\necho "$EPOCHREALTIME" >%q\necho %q\nexec sleep 600\n' \
    "$WORK/exec-at" "$HEADER" >"$WORK/stand-in.sh"
  chmod 700 "$WORK/run.sh" "$WORK/stand-in.sh"
)

SOCKET=
start_session() {
  SOCKET=kel-startup-$$-${#SOCKETS[@]}
  SOCKETS+=("$SOCKET")
  tmux -L "$SOCKET" -f /dev/null new-session -d -s kel -x 200 -y 60 "${1:-$WORK/run.sh}"
}
stop_session() { tmux -L "$SOCKET" -f /dev/null kill-server >/dev/null 2>&1 || true; }
keys() {
  tmux -L "$SOCKET" -f /dev/null send-keys -t kel "$@"
  sleep 0.15  # one key per pass of the program's loop, as a person types
}
screen() { tmux -L "$SOCKET" -f /dev/null capture-pane -p -t kel; }
# Polls the screen without pause until TEXT shows (or, with "gone", until it has left).
wait_screen() {
  local text=$1 want=${2:-shown} give_up=$((SECONDS + ${3:-60})) s
  while ((SECONDS < give_up)); do
    s=$(screen 2>/dev/null || true)
    if [ "$want" = shown ]; then [[ $s == *"$text"* ]] && return 0; else [[ $s != *"$text"* ]] && return 0; fi
  done
  echo "the screen never got to '$text' ($want):" >&2
  screen >&2 || true
  return 1
}
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", b - a}'; }

RESULTS=$WORK/results
: >"$RESULTS"
echo "first frame: $FRAME_RUNS starts" >&2
for _ in $(seq "$FRAME_RUNS"); do
  for who in kel stand-in; do
    script=$WORK/run.sh
    [ "$who" = kel ] || script=$WORK/stand-in.sh
    rm -f "$WORK/exec-at"
    start=$EPOCHREALTIME
    start_session "$script"
    wait_screen "$HEADER"
    seen=$EPOCHREALTIME
    echo "$who-session $(elapsed "$start" "$seen")" >>"$RESULTS"
    echo "$who-exec $(elapsed "$(cat "$WORK/exec-at")" "$seen")" >>"$RESULTS"
    stop_session
  done
done

if ((OPEN_RUNS > 0)); then
  echo "open bucket: $OPEN_RUNS listings of $KEYS keys" >&2
  start_session
  wait_screen "S3 Storage"
  keys Down Enter
  wait_screen default
  keys Down Enter
  wait_screen "$BUCKET"
  for run in $(seq "$OPEN_RUNS"); do
    keys Down
    start=$EPOCHREALTIME
    tmux -L "$SOCKET" -f /dev/null send-keys -t kel Enter
    wait_screen "$FIRST_KEY" shown 120
    echo "open $(elapsed "$start" "$EPOCHREALTIME")" >>"$RESULTS"
    if [ "$run" -lt "$OPEN_RUNS" ]; then
      keys Enter  # ".." at the top of the bucket: back to the bucket list
      wait_screen "$FIRST_KEY" gone
      wait_screen "$BUCKET"
    fi
  done
  if [[ $(screen) == *"Error"* ]]; then
    echo "kel shows an error:" >&2
    screen >&2
    exit 1
  fi
  stop_session
fi
LOAD=$(uptime)

python3 - "$RESULTS" "$KEYS" "$FILL_S" "$LOAD" "${BENCH_RESULTS:-}" <<'PY'
import statistics, sys
runs = {"kel-exec": [], "kel-session": [], "stand-in-exec": [], "stand-in-session": [],
        "open": []}
for line in open(sys.argv[1]):
    kind, value = line.split()
    runs[kind].append(float(value))
keys, fill, load = int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
if runs["open"]:
    print(f"bucket of {keys} keys filled in {fill:.1f} s")
labels = {"kel-exec": "exec to first frame", "kel-session": "  from the session's start",
          "stand-in-exec": "stand-in: exec to header", "stand-in-session":
          "  from the session's start", "open": f"Enter to rows ({keys} keys)"}
print(f"{'measure':28} {'median s':>9} {'min s':>7} {'max s':>7}  runs")
for kind, xs in runs.items():
    if not xs:
        continue
    print(f"{labels[kind]:28} {statistics.median(xs):9.3f} {min(xs):7.3f} {max(xs):7.3f}  "
          + " ".join(f"{x:.3f}" for x in xs))
print(f"load: {load.strip()}")
if len(sys.argv) > 5 and sys.argv[5]:
    with open(sys.argv[5], "a") as out:
        out.write(f"first_frame {statistics.median(runs['kel-exec']):.4f}\n")
        out.write(f"first_frame_floor {statistics.median(runs['stand-in-exec']):.4f}\n")
PY
