#!/usr/bin/env bash
# Fails when a source file includes a header across a forbidden layer boundary.
#   check_layers.sh [ROOT]              check the tree at ROOT (default: the source root)
#   check_layers.sh --self-test [ROOT]  prove the tables: every pair of layers and every exception
#                                       planted in a scratch tree, the tables against their expected
#                                       shape, against docs/ARCHITECTURE.md and against ROOT
set -uo pipefail

# The layers, top to bottom in the order docs/ARCHITECTURE.md draws them: "layer  stands-on ...".
# A file includes headers of its own folder, the public headers (include/, named without a
# folder) and headers of the layers its row names, each listed below it. Every other pair of
# layers is forbidden.
LAYERS='
tests     api job device improc imaging core sim platform
bench     job device improc imaging core platform
tools
api       job device core
job       device improc imaging core
device    core platform
improc    core
imaging
core      platform
sim       platform
platform
'

# Stated exceptions, one header across a forbidden pair: "where  header  why". `where` is a
# layer folder (every file of it) or one file.
EXCEPTIONS='
api/driver_lifecycle.cpp  platform/alloc.h           the driver start hooks the heap the pool uses
api/device_list.cpp       platform/alloc.h           the device list is built on the hooked heap
job/pipe.cpp              platform/alloc.h           the pipe allocates its blocks on the hooked heap
job/background.cpp        platform/alloc.h           the background read allocates on the hooked heap
job/pipe.cpp              platform/block_cache.h     ... and takes them from the blocks the device keeps
job/job_pipes.cpp         platform/block_cache.h     the pipes of a job give their blocks back to the device
job/pipe.cpp              platform/memory_status.h   the pipe sizes itself from free memory
job/pipe.h                platform/temp_file.h       the pipe spills to a temporary file
device/scanner.h          improc/stage_descriptor.h  the stage lists the model builds
device/stage_planning.cpp improc/stage_ids.h         the stage ids the model plans
device/stage_records.h    improc/stage_params.h      the stage records the model fills
improc                    platform/alloc.h           the stages allocate on the hooked heap
bench                     sim/scanner_set.h          benchmarks stand up virtual scanners as tests do
bench                     sim/generated_page.h       ... check their pages against the generated formula
bench                     sim/inquiry_block.h        ... and build a model from the virtual inquiry block
bench                     sim/jpeg_page_stream.h     ... and encode its JPEG page as the default road reference
'

# What the tables must hold; a row added or removed without changing these fails the self-test.
EXPECTED_LAYERS='tests bench tools api job device improc imaging core sim platform'
EXPECTED_ALLOWED_PAIRS=26
EXPECTED_EXCEPTIONS=16

# Top-level folders with sources that are no layer: the public headers and the build's stubs.
NOT_LAYERS='include cmake'

SOURCE_GLOBS=(--include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.c')

rows() { printf '%s\n' "$1" | awk 'NF && $1 !~ /^#/'; }
layer_names() { rows "$LAYERS" | awk '{ print $1 }'; }

# Top-level folders of root that hold sources: in a git checkout the files git tracks or would
# track (build trees are ignored), elsewhere every folder but a build tree.
source_folders() {
    local root=$1 dir
    if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$root" && pwd -P)" ]; then
        git -C "$root" ls-files --cached --others --exclude-standard -- '*.h' '*.hpp' '*.cpp' '*.cc' '*.c' |
            awk -F/ 'NF > 1 { print $1 }' | sort -u
        return
    fi
    for dir in "$root"/*/; do
        dir=${dir%/}
        [ -e "$dir/CMakeCache.txt" ] || [ -d "$dir/CMakeFiles" ] && continue
        [ -n "$(find "$dir" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \
                    -o -name '*.c' \) -print -quit 2>/dev/null)" ] && basename "$dir"
    done
}

check_tree() {   # root -> prints each violation, returns 1 when there is one
    local root=${1%/} folders=() name
    for name in $(layer_names); do [ -d "$root/$name" ] && folders+=("$root/$name"); done
    local unplaced=() placed
    placed=" $(layer_names | tr '\n' ' ') $NOT_LAYERS "
    for name in $(source_folders "$root"); do
        case "$placed" in *" $name "*) ;; *) unplaced+=("$name") ;; esac
    done
    {
        [ ${#unplaced[@]} -eq 0 ] || printf 'UNPLACED %s\n' "${unplaced[@]}"
        [ ${#folders[@]} -eq 0 ] ||
            grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "${folders[@]}" "${SOURCE_GLOBS[@]}" 2>/dev/null
        true
    } | awk -v root="$root/" -v layers="$LAYERS" -v exceptions="$EXCEPTIONS" '
        # "a/b/../c.h" -> "a/c.h"; a path that climbs out of the root stays as it is.
        function normalise(path,    n, parts, out, k, i) {
            n = split(path, parts, "/")
            k = 0
            for (i = 1; i <= n; i++) {
                if (parts[i] == "." || parts[i] == "") continue
                if (parts[i] == "..") { if (k == 0) return path; k--; continue }
                out[++k] = parts[i]
            }
            path = out[1]
            for (i = 2; i <= k; i++) path = path "/" out[i]
            return path
        }
        BEGIN {
            n = split(layers, lines, "\n")
            for (i = 1; i <= n; i++) {
                k = split(lines[i], f, " ")
                if (k == 0 || f[1] ~ /^#/) continue
                layer[f[1]] = 1
                for (j = 2; j <= k; j++) stands[f[1] SUBSEP f[j]] = 1
            }
            n = split(exceptions, lines, "\n")
            for (i = 1; i <= n; i++) if (split(lines[i], f, " ") >= 2 && f[1] !~ /^#/) except[f[1] SUBSEP f[2]] = 1
        }
        $1 == "UNPLACED" { print "folder " $2 "/ holds sources but is no layer"; bad = 1; next }
        {
            colon = index($0, ":")
            file = substr($0, length(root) + 1, colon - length(root) - 1)
            header = substr($0, colon + 1)
            sub(/^[^"<]*["<]/, "", header)
            sub(/[">].*/, "", header)
            written = header
            if (header ~ /^\.\.?\//) {            # relative to the including file
                dir = file
                sub(/\/[^\/]*$/, "", dir)
                header = normalise(dir "/" header)
            }
            from = file
            sub(/\/.*/, "", from)
            slash = index(header, "/")
            if (!slash) next                      # a public or same-folder header
            target = substr(header, 1, slash - 1)
            if (!(target in layer) || target == from) next
            if ((from SUBSEP target) in stands || (from SUBSEP header) in except || (file SUBSEP header) in except) next
            print "forbidden include: " file " -> " written " (" from " must not include " target "/)"
            bad = 1
        }
        END { exit bad }'
}

# Cases named by the layering itself, beside the ones derived from the tables: "file  include
# expected" (1 fails, 0 passes). An include in <> is written as it stands.
NAMED_CASES='
core/a.cpp           job/end_job.h                 1
platform/a.cpp       device/scanner.h              1
device/a.cpp         imaging/JPGCommon.h           1
improc/a.cpp         platform/usb.h                1
bench/a.cpp          tests/device/model_fixtures.h 1
bench/a.cpp          tests/support/packet_reader.h 1
job/a.cpp            platform/usb.h                1
tools/a.cpp          core/status.h                 1
tools/a.cpp          platform/paths.h              1
imaging/a.cpp        core/status.h                 1
sim/a.cpp            device/io_object.h            1
platform/a.cpp       sim/scanner_set.h             1
core/a.cpp           ../job/end_job.h              1
core/b.cpp           <job/end_job.h>               1
device/sub/a.cpp     ../../imaging/JPGJpeg.h       1
job/a.cpp            imaging/JFIFJoiner.h          0
device/a.cpp         platform/usb.h                0
device/a.cpp         ../core/status.h              0
tests/a/a.cpp        sim/scanner_set.h             0
tools/a.cpp          rzdrv.h                       0
imaging/a.cpp        JPGCommon.h                   0
'

self_test() {   # root
    local root=${1%/} tmp fails=0 from target header expect where row
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' RETURN
    local -a names
    mapfile -t names < <(layer_names)
    local -A stands
    while read -r from rest; do stands[$from]=" $rest "; done < <(rows "$LAYERS")

    # The tables' shape against what they must hold.
    if [ "${names[*]}" != "$EXPECTED_LAYERS" ]; then
        echo "self-test: layers are '${names[*]}', expected '$EXPECTED_LAYERS'"; fails=1
    fi
    local pairs=0 excepts
    for from in "${names[@]}"; do for target in ${stands[$from]}; do pairs=$((pairs + 1)); done; done
    [ "$pairs" = "$EXPECTED_ALLOWED_PAIRS" ] ||
        { echo "self-test: $pairs allowed pairs of layers, expected $EXPECTED_ALLOWED_PAIRS"; fails=1; }
    excepts=$(rows "$EXCEPTIONS" | wc -l)
    [ "$excepts" = "$EXPECTED_EXCEPTIONS" ] ||
        { echo "self-test: $excepts exceptions, expected $EXPECTED_EXCEPTIONS"; fails=1; }

    # The list is ordered: a layer stands only on layers listed below it.
    local below=" "
    for ((row = ${#names[@]} - 1; row >= 0; row--)); do
        from=${names[row]}
        for target in ${stands[$from]}; do
            case "$below" in *" $target "*) ;; *)
                echo "self-test: $from stands on $target, which is not a layer below it"; fails=1 ;; esac
        done
        below="$below$from "
    done

    # Plant every pair of layers, every exception with the boundaries next to it, and the named
    # cases; each planted file is one case.
    local expected=$tmp/expected
    : > "$expected"
    plant() {   # file include expect
        [ -d "$tmp/tree/${1%/*}" ] || mkdir -p "$tmp/tree/${1%/*}"
        case "$2" in
            \<*) printf '#include %s\n' "$2" >> "$tmp/tree/$1" ;;
            *) printf '#include "%s"\n' "$2" >> "$tmp/tree/$1" ;;
        esac
        local written=${2#<}
        printf '%s %s %s\n' "$1" "$3" "${written%>}" >> "$expected"
    }
    for from in "${names[@]}"; do
        for target in "${names[@]}"; do
            [ "$from" = "$target" ] && continue
            case "${stands[$from]}" in
                *" $target "*) plant "$from/pair.cpp" "$target/probe.h" 0 ;;
                *) plant "$from/pair.cpp" "$target/probe.h" 1 ;;
            esac
        done
    done
    while read -r where header _; do
        from=${where%%/*}
        if [ "$where" = "$from" ]; then
            plant "$where/excepted.cpp" "$header" 0
            plant "$where/sub/excepted.cpp" "$header" 0
            plant "$where/other.cpp" "${header%%/*}/not_excepted.h" 1
        else
            plant "$where" "$header" 0
            plant "$where" "${header%%/*}/not_excepted.h" 1
            plant "${where%/*}/not_excepted_${where##*/}" "$header" 1
        fi
    done < <(rows "$EXCEPTIONS")
    while read -r where header expect; do plant "$where" "$header" "$expect"; done < <(rows "$NAMED_CASES")
    local report
    report=$(check_tree "$tmp/tree")
    while read -r file expect header; do
        local got=0
        case "$report" in *"forbidden include: $file -> $header ("*) got=1 ;; esac
        if [ "$got" != "$expect" ]; then
            echo "self-test: $file including $header gave $got, expected $expect"
            fails=1
        fi
    done < "$expected"

    # The drawing in docs/ARCHITECTURE.md lists the same layers in the same order.
    local drawn
    drawn=$(awk '/^## Layers/ { on = 1 } on && /^```/ { if (open) exit; open = 1; next }
                 open && match($0, /^ [a-z]+\//) { printf "%s ", substr($0, 2, RLENGTH - 2) }' \
                "$root/docs/ARCHITECTURE.md" 2>/dev/null)
    [ "${drawn% }" = "${names[*]}" ] ||
        { echo "self-test: docs/ARCHITECTURE.md draws '${drawn% }', the table lists '${names[*]}'"; fails=1; }

    # The tables against the tree: every layer a folder, every exception taken, no forbidden
    # include and no folder of sources left out.
    for from in "${names[@]}"; do
        [ -d "$root/$from" ] || { echo "self-test: layer $from has no folder in $root"; fails=1; }
    done
    while read -r where header _; do
        grep -rqE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$header\"" "$root/$where" "${SOURCE_GLOBS[@]}" 2>/dev/null ||
            { echo "self-test: exception $where -> $header is taken by no file"; fails=1; }
    done < <(rows "$EXCEPTIONS")
    if ! check_tree "$root" > "$tmp/tree-report"; then
        sed 's/^/self-test: /' "$tmp/tree-report"
        fails=1
    fi
    return $fails
}

default_root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--self-test" ]; then
    self_test "${2:-$default_root}" && echo "layer check tables enforced"
    exit $?
fi
root=${1:-$default_root}
check_tree "$root" && echo "no forbidden includes"
