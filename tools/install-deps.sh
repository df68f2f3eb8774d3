#!/usr/bin/env bash
# Installs what building, testing and benchmarking need on Debian 12.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
  libjpeg62-turbo-dev libjpeg-turbo-progs jbigkit-bin libjbig-dev >/dev/null
