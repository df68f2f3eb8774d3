#!/usr/bin/env bash
# Installs a build into a temporary prefix, stripped as the README installs it, and checks
# what an application developer gets: the export list, every shipped header under C99,
# the udev rule, and the docs/API.md example built with pkg-config and with find_package,
# both run against the virtual scanner.
# usage: check-package.sh BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'librzdrv.so' -print -quit)")
[ -n "$libdir" ] || { echo "librzdrv.so not installed"; exit 1; }

"$src/tools/ci/check-exports.sh" "$libdir/librzdrv.so" "$prefix/include/rzdrv.h"
for h in "$prefix"/include/*.h; do
  echo "#include \"$(basename "$h")\"" |
    gcc -std=c99 -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$prefix/include" -x c -
  echo "C99 OK: $(basename "$h")"
done
[ -x "$prefix/bin/rzscan" ] && [ -e "$libdir/rzdrv/librzdrv-virtual.so" ] && [ -e "$libdir/librzdrv.so.1" ]
if readelf -S "$libdir/librzdrv.so.1" | grep -qE '\.(symtab|debug_info)'; then
  echo "librzdrv.so.1 is not stripped"; exit 1
fi
# What the README says of --strip: in a build with debugging information (RelWithDebInfo,
# Debug) that information is most of the library; a Release or MinSizeRel build has only its
# symbol table to lose.
built=$(stat -L -c %s "$build/librzdrv.so") stripped=$(stat -L -c %s "$libdir/librzdrv.so.1")
if readelf -S "$build/librzdrv.so" | grep -q '\.debug_info'; then
  [ "$((stripped * 2))" -lt "$built" ] || { echo "stripping kept $stripped of $built bytes"; exit 1; }
else
  [ "$stripped" -lt "$built" ] || { echo "stripping took nothing of $built bytes"; exit 1; }
fi
grep -q 'ATTR{idVendor}=="2f1a", ATTR{idProduct}=="0640", TAG+="uaccess"' "$prefix/lib/udev/rules.d/70-rzdrv.rules" ||
  { echo "udev rule not installed"; exit 1; }
# The rule works on a machine without a scanner group (a bare Debian 12 has none).
if grep -v '^#' "$prefix/lib/udev/rules.d/70-rzdrv.rules" | grep -q 'GROUP='; then
  echo "the udev rule needs a group"; exit 1
fi

"$src/tools/ci/extract-example.sh" "$src/docs/API.md" "$work/scan_example.c"
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
gcc -std=c99 -Wall -Wextra -pedantic -Werror -o "$work/example-pc" "$work/scan_example.c" \
    $(pkg-config --cflags --libs rzdrv) -lpthread -Wl,-rpath,"$libdir"
cmake -S "$src/tools/ci/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
      -DEXAMPLE_SOURCE="$work/scan_example.c" -DCMAKE_C_FLAGS="-std=c99 -Wall -Wextra -pedantic -Werror" >/dev/null
cmake --build "$work/consumer" >/dev/null

# Private state and lock folders: other tests scan the same virtual serials meanwhile.
export RZDRV_VIRTUAL_SCANNERS=1 RZDRV_REGISTRY=$src/tools/rzscan.reg XDG_STATE_HOME=$work/state XDG_RUNTIME_DIR=$work
# Each build runs one way; a hang fails the check instead of stalling it.
for run in "$work/example-pc 4" "$work/consumer/scan_example 4 simplex"; do
  # shellcheck disable=SC2086
  out=$(timeout 120 $run) || { echo "$run failed ($?):"; echo "$out"; exit 1; }
  echo "$out" | grep -q '^4 pages scanned$' || { echo "$run:"; echo "$out"; exit 1; }
  echo "example OK: $run"
done
listing=$("$prefix/bin/rzscan" --list-devices) || { echo "installed rzscan failed: $listing"; exit 1; }
grep -q 'Scanners found: 1' <<<"$listing" || { echo "installed rzscan finds no scanner: $listing"; exit 1; }
echo "package OK"
