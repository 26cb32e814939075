#!/usr/bin/env bash
# Installs the Debian packages that are missing (as root). With "run", only what building and
# running kel needs; with "test" (the default), also the test servers, the test and benchmark
# libraries and the tools the tests drive.
set -euo pipefail
mode=${1:-test}
run_pkgs=(
  g++ cmake ninja-build pkg-config ca-certificates
  libcurl4-openssl-dev libssl-dev libpugixml-dev nlohmann-json3-dev libsimdjson-dev libfmt-dev
  libutf8proc-dev libwebp-dev libpng-dev libjpeg62-turbo-dev libgif-dev
)
test_pkgs=(
  git libgtest-dev libgmock-dev libbenchmark-dev
  tmux curl uuid-runtime python3 python3-boto3 awscli time
  radosgw ceph-mon ceph-osd ceph-common
)
case "$mode" in
  run) pkgs=("${run_pkgs[@]}") ;;
  test) pkgs=("${run_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
