#!/usr/bin/env bash
# Installs what the build, the tests and the fuzz stage use on Debian 12, and nothing else:
# compilers and build tools (clang for the fuzz stage), libjpeg-turbo and libusb-1.0 (linked
# by the driver), cjpeg/djpeg and jbigkit (judges of JPEG and JBIG output in tests), GoogleTest/GoogleMock and
# Google Benchmark.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  cmake make g++ clang binutils pkg-config \
  libjpeg62-turbo-dev libjpeg-turbo-progs libusb-1.0-0-dev jbigkit-bin \
  libgtest-dev libgmock-dev libbenchmark-dev >/dev/null
