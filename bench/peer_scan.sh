#!/usr/bin/env bash
# Peer benchmark: rzscan against scanimage's test device (sane-utils, which
# tools/install-deps.sh installs for this script only) on the same page: Letter
# (215.9 x 279.4 mm) at 300 dpi, colour and gray, written as PNM into the same tmpfs
# folder. Each round runs the three one after the other (alternating, so load on a
# shared machine falls on all of them alike): scanimage; rzscan on the raw road (the
# registry file below sets LLDScanRealRaw); rzscan on the default road (the scanner sends
# JPEG, the driver decodes it). It prints pages/s of each and rzscan's ratio to
# scanimage: the median over the rounds, with the minimum and maximum.
#
# usage: bench/peer_scan.sh [ROUNDS [PAGES]]   (default 5 rounds of 10 pages)
# RZSCAN names the rzscan binary (default build/tools/rzscan); PEER_DIR the tmpfs folder
# to write into (default $XDG_RUNTIME_DIR, else /dev/shm).
# Page sizes: rzscan 2550 x 3300 pixels, scanimage 2549 x 3299; the bytes differ by less
# than 0.1 %.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
pages=${2:-10}
rzscan=${RZSCAN:-$src/build/tools/rzscan}
[ -x "$rzscan" ] || { echo "no rzscan at $rzscan (build it: cmake --build build --target rzscan)" >&2; exit 2; }
command -v scanimage >/dev/null || { echo "scanimage not found: bash tools/install-deps.sh installs sane-utils" >&2; exit 2; }
base=${PEER_DIR:-${XDG_RUNTIME_DIR:-/dev/shm}}
[ "$(stat -f -c %T "$base")" = tmpfs ] || echo "warning: $base is not a tmpfs folder; disk speed will count" >&2
work=$(mktemp -d "$base/rzdrv-peer.XXXXXX")
trap 'rm -rf "$work"' EXIT

# scanimage: only the test backend, with a scan area large enough for Letter and its
# read delay off.
mkdir -p "$work/sane.d"
echo test > "$work/sane.d/dll.conf"
printf '%s\n' "number_of_devices 1" "read-delay false" "geometry_min 0.0" "geometry_max 400.0" \
  "geometry_quant 0.0" > "$work/sane.d/test.conf"
export SANE_CONFIG_DIR=$work/sane.d

# rzscan: a virtual scanner with enough sheets, the trace off, private state and locks.
printf 'count = 1\nserial = PEER\nsheets = %s\n' "$pages" > "$work/scanner.txt"
head='Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Halvorn\TWAIN]
"DEBUGLEVEL"=dword:00000000'
printf '%s\n' "$head" '"LLDScanRealRaw"=dword:00000001' > "$work/raw.reg"
printf '%s\n' "$head" > "$work/default.reg"
mkdir -p "$work/state"

now() { date +%s.%N; }
# Runs one tool into a fresh folder; prints its pages/s after checking the page count.
run() {  # name command...
  local name=$1 out=$work/out start end n
  shift
  rm -rf "$out"
  mkdir "$out"
  start=$(now)
  "$@" >"$work/$name.log" 2>&1 || { echo "$name failed:" >&2; cat "$work/$name.log" >&2; exit 1; }
  end=$(now)
  n=$(find "$out" -maxdepth 1 -type f ! -name '.*' | wc -l)
  [ "$n" -eq "$pages" ] || { echo "$name wrote $n pages, not $pages:" >&2; cat "$work/$name.log" >&2; exit 1; }
  rm -rf "$out"
  awk -v n="$pages" -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", n / (b - a) }'
}
peer() {  # mode
  scanimage -d test --mode "$1" --resolution 300 -l 0 -t 0 -x 215.9 -y 279.4 --format=pnm \
    --batch="$work/out/p%d.pnm" --batch-count="$pages"
}
ours() {  # mode registry
  RZDRV_VIRTUAL_SCANNERS=$work/scanner.txt RZDRV_REGISTRY=$work/$2.reg XDG_STATE_HOME=$work/state \
    XDG_RUNTIME_DIR=$work/state "$rzscan" --mode "$1" --resolution 300 -x 215.9 -y 279.4 \
    --pages "$pages" -o "$work/out" --batch='p%d'
}
# Median, minimum and maximum of numbers on standard input.
summary() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}

echo "Letter, 300 dpi, $pages pages per run, $rounds rounds, into $base (tmpfs: $(stat -f -c %T "$base"))"
printf '%-6s %-22s %-22s %-22s %-22s %-22s\n' mode "scanimage pages/s" "rzscan raw pages/s" "raw / scanimage" \
  "rzscan JPEG pages/s" "JPEG / scanimage"
for mode in color gray; do
  peerMode=$([ "$mode" = color ] && echo Color || echo Gray)
  : >"$work/sc" ; : >"$work/raw" ; : >"$work/jpeg" ; : >"$work/rraw" ; : >"$work/rjpeg"
  for ((i = 0; i < rounds; ++i)); do
    sc=$(run scanimage peer "$peerMode")
    raw=$(run rzscan-raw ours "$mode" raw)
    jpeg=$(run rzscan-jpeg ours "$mode" default)
    echo "$sc" >>"$work/sc"
    echo "$raw" >>"$work/raw"
    echo "$jpeg" >>"$work/jpeg"
    awk -v a="$raw" -v b="$sc" 'BEGIN { printf "%.4f\n", a / b }' >>"$work/rraw"
    awk -v a="$jpeg" -v b="$sc" 'BEGIN { printf "%.4f\n", a / b }' >>"$work/rjpeg"
  done
  printf '%-6s %-22s %-22s %-22s %-22s %-22s\n' "$mode" "$(summary <"$work/sc")" "$(summary <"$work/raw")" \
    "$(summary <"$work/rraw")" "$(summary <"$work/jpeg")" "$(summary <"$work/rjpeg")"
done
