#!/usr/bin/env bash
# Fails when a source file includes a header across a forbidden layer boundary.
#   check_layers.sh [ROOT]     check the tree at ROOT (default: the source root)
#   check_layers.sh --self-test  check that every row of the table is enforced
set -uo pipefail

# Forbidden edges: "from-folder  to-folder ...". A header include "to/x.h" from a file
# under from/ fails unless an allowed row below names that header.
FORBIDDEN='
imaging   api core device job improc platform sim tools tests bench
improc    api device job imaging sim tools tests bench
device    api job sim tools tests bench
sim       api device job improc tools tests bench
tools     api core device job improc imaging platform sim tests bench
api       sim
core      sim
job       sim
bench     sim
job       platform
device    improc
'

# Allowed edges the code must take today: "from  to-header  why".
ALLOWED='
improc  platform/alloc.h               the stages allocate through the platform layer
job     platform/alloc.h               the pipe allocates its memory
job     platform/block_cache.h         ... and keeps its blocks per device
job     platform/memory_status.h       the pipe sizes itself from free memory
job     platform/temp_file.h           the pipe spills to temporary files
job     platform/files.h               dump files
device  improc/stage_descriptor.h      the stage vocabulary the model describes
device  improc/stage_ids.h             ... the stage ids the model plans
device  improc/stage_params.h          ... and the stage records the model fills
bench   sim/scanner_set.h              benchmarks stand up virtual scanners as tests do
bench   sim/generated_page.h           ... and check their pages against the generated formula
bench   sim/inquiry_block.h            ... and build a model from the virtual scanner inquiry block
bench   sim/jpeg_page_stream.h         ... and encode its JPEG page as the default road reference
'
# Folders allowed to include anything: platform (it hosts the virtual scanner) and tests.

forbidden_targets() {   # from -> list of forbidden folders
    printf '%s\n' "$FORBIDDEN" | awk -v f="$1" '$1 == f { for (i = 2; i <= NF; i++) print $i }'
}

allowed() {   # from header -> 0 when the table allows it
    printf '%s\n' "$ALLOWED" | awk -v f="$1" -v h="$2" '$1 == f && $2 == h { found = 1 } END { exit !found }'
}

check_tree() {   # root -> prints each violation, returns 1 when there is one
    local root=$1 bad=0 from file line header target
    for from in $(printf '%s\n' "$FORBIDDEN" | awk 'NF { print $1 }' | sort -u); do
        [ -d "$root/$from" ] || continue
        local targets
        targets=" $(forbidden_targets "$from" | tr '\n' ' ') "
        while IFS= read -r line; do
            file=${line%%:*}
            header=$(printf '%s' "$line" | sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/')
            target=${header%%/*}
            [ "$target" = "$header" ] && continue   # public or same-folder header
            case "$targets" in *" $target "*) ;; *) continue ;; esac
            allowed "$from" "$header" && continue
            echo "forbidden include: ${file#"$root"/} -> $header ($from must not include $target/)"
            bad=1
        done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/$from" \
                     --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.c' 2>/dev/null)
    done
    return $bad
}

self_test() {   # each row: file, include, expected result (0 passes, 1 fails)
    local tmp fails=0
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' RETURN
    while read -r file header expect; do
        [ -n "$file" ] || continue
        rm -rf "${tmp:?}"/*
        mkdir -p "$tmp/$(dirname "$file")"
        printf '#include "%s"\n' "$header" > "$tmp/$file"
        check_tree "$tmp" >/dev/null
        local got=$?
        if [ "$got" != "$expect" ]; then
            echo "self-test: $file including $header gave $got, expected $expect"
            fails=1
        fi
    done <<'CASES'
device/a.h        job/end_job.h              1
device/a.cpp      improc/stage_descriptor.h  0
device/a.cpp      improc/image_process_chain.h 1
device/a.cpp      platform/usb.h             0
imaging/a.cpp     core/status.h              1
imaging/a.cpp     JPGCommon.h                0
improc/a.cpp      device/scanner.h           1
improc/a.cpp      core/status.h              0
improc/a.cpp      platform/alloc.h           0
sim/a.cpp         device/io_object.h         1
sim/a.cpp         job/pipe.h                 1
sim/a.cpp         platform/registry.h        0
tools/a.cpp       rzdrv.h                    0
tools/a.cpp       core/status.h              1
tools/a.cpp       platform/paths.h           1
tools/a.cpp       platform/usb.h             1
job/a.cpp         sim/scanner_set.h          1
job/a.cpp         platform/usb.h             1
job/a.cpp         platform/temp_file.h       0
job/a.cpp         device/scanner.h           0
api/a.cpp         sim/scanner_set.h          1
bench/a.cpp       sim/scanner_set.h          0
bench/a.cpp       sim/virtual_scanner.h      1
platform/a.cpp    sim/scanner_set.h          0
tests/a/a.cpp     sim/scanner_set.h          0
CASES
    return $fails
}

if [ "${1:-}" = "--self-test" ]; then
    self_test && echo "layer check table enforced"
    exit $?
fi
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
check_tree "$root" && echo "no forbidden includes"
