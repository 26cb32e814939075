#!/usr/bin/env bash
# Installs every Debian package kel needs to build, test and benchmark (as root).
set -euo pipefail
pkgs=(
  g++ cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev libpugixml-dev nlohmann-json3-dev libsimdjson-dev libfmt-dev
  libutf8proc-dev libwebp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  tmux curl uuid-runtime python3 python3-boto3 awscli time
  radosgw ceph-mon ceph-osd ceph-common
  libpng-dev libjpeg62-turbo-dev libgif-dev
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
