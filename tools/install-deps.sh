#!/usr/bin/env bash
# Installs what the README's commands use on Debian 12, and nothing else: compilers and
# build tools (clang with its runtime libraries, libclang-rt-14-dev, for the ASan+UBSan
# libFuzzer stage of tests/run_all.sh), libjpeg-turbo and libusb-1.0 (linked by the
# driver), cjpeg/djpeg and jbigkit (judges of JPEG and JBIG output in tests),
# GoogleTest/GoogleMock and Google Benchmark; and sane-utils, for bench/peer_scan.sh only
# (scanimage's test device is the peer that benchmark measures rzscan against).
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
packages=(
  cmake make g++ clang libclang-rt-14-dev binutils pkg-config
  libjpeg62-turbo-dev libjpeg-turbo-progs libusb-1.0-0-dev jbigkit-bin
  libgtest-dev libgmock-dev libbenchmark-dev
  sane-utils
)
# Nothing to fetch when every package is in already (the package lists' update alone takes
# minutes on a slow mirror).
installed=$(dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | grep -c ' installed$' || true)
if [ "$installed" -eq "${#packages[@]}" ]; then
  exit 0
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
