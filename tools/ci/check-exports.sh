#!/usr/bin/env bash
# The shared library must export exactly the RZ functions its public header declares.
# usage: check-exports.sh LIBRARY HEADER
set -euo pipefail
lib=$1 header=$2
want=$(grep -o 'RZ_API[^(]*\bRZ[A-Za-z0-9_]*(' "$header" | grep -o 'RZ[A-Za-z0-9_]*($' | tr -d '(' | sort -u)
have=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
if [ "$want" != "$have" ]; then
  echo "export list of $lib differs from $header (< declared, > exported):"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
echo "exports OK: $(echo "$have" | wc -l) RZ functions"
