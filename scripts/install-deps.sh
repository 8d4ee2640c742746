#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need; only what is missing.
set -euo pipefail
PKGS=(
  cmake g++ make pkg-config ccache
  libjpeg62-turbo-dev zlib1g-dev libdeflate-dev liblcms2-dev libpugixml-dev qt6-base-dev libgl-dev
  fonts-wqy-zenhei fonts-dejavu-core
  clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
  liblzma-dev libzstd-dev libwebp-dev libjbig-dev liblerc-dev
  libtiff-tools libtiff-dev libjpeg-turbo-progs libimage-exiftool-perl imagemagick python3-pil
  xvfb x11-utils
  time libvips-tools gdal-bin graphicsmagick strace util-linux valgrind
  slurm-wlm munge parallel
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
